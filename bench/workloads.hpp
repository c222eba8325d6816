#pragma once
// The workloads the search benchmarks share: the four-stage problem of 625 plans with 256
// scenarios each, and a larger one of 7,776 plans with 4,096 terminal vertices each.

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qor/planning/records.hpp"

namespace qor::bench {

template <class T, class R>
inline T unwrap(R&& result) {
  if (!std::holds_alternative<T>(result)) throw std::runtime_error("benchmark problem failed to build");
  return std::get<T>(std::forward<R>(result));
}

inline numeric::Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return unwrap<numeric::Matrix>(numeric::Matrix::create(numeric::AuthoredMatrix{rows, cols, std::move(values)}));
}

inline planning::FiniteMinimaxProblem four_stage_problem() {
  const std::vector<double> times = {0.0, 1.0, 2.0, 3.0, 4.0};
  model::AuthoredDynamics dynamics;
  dynamics.A = {4, 4, {1, 0, 0, 0, -25, 1, 0, 0, 0, 0, 1, 0, 0, 0, -25, 1}};
  dynamics.B = {4, 1, {20.073, 0, -10.473, 0}};
  dynamics.E = {4, 2, {1, 0, 0, 0, 0, -1, 0, 0}};
  dynamics.offset = {0, 0, 0, 0};
  const model::SystemSpec system_spec{{4, 1, 2}, model::TimeDomain::discrete, dynamics, {}};
  auto system = unwrap<model::System>(model::System::create(system_spec, times));
  const std::vector<double> x0 = {1182.074, 119560.0, 459.832, 45260.0};
  auto initial = unwrap<sets::Set>(
      sets::Set::singleton({"b08-x0", 4, {}}, unwrap<numeric::Vector>(numeric::Vector::create(x0))));
  std::vector<sets::Set> disturbances;
  for (int k = 0; k < 4; ++k) {
    const double a = static_cast<double>(k) * 0.1 + 0.1;
    const double b = static_cast<double>(k) * 0.3 + 0.1;
    disturbances.push_back(unwrap<sets::Set>(sets::Set::v_polyhedron(
        {"b08-w" + std::to_string(k), 2, {}},
        sets::VRepresentation{matrix(4, 2, {-a, -b, -a, b, a, -b, a, b}), matrix(0, 2, {})})));
  }
  std::vector<sets::Set> safe;
  for (int k = 0; k <= 4; ++k) {
    safe.push_back(unwrap<sets::Set>(sets::Set::universal({"b08-safe" + std::to_string(k), 4, {}})));
  }
  optimization::ResidualNormDefinition residual;
  residual.map = {4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  residual.target = {1200.0, 0.0, 450.0, 0.0};
  auto objective = unwrap<optimization::Objective>(
      optimization::Objective::create(residual, {optimization::Assurance::numerical, 1e-8, 1e-8}));
  return planning::FiniteMinimaxProblem{"b08-displayed-rounded", "issue3-report-b08", system, initial, 1,
                                        {{0.6}, {0.3}, {0.0}, {-0.3}, {-0.6}}, disturbances, safe, objective};
}

// Five stages of the same system with six actions, four initial vertices and four disturbance
// corners per stage: 6^5 = 7,776 plans, each with 4 * 4^5 = 4,096 terminal vertices.
inline planning::FiniteMinimaxProblem five_stage_problem() {
  auto problem = four_stage_problem();
  const std::vector<double> times = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
  model::AuthoredDynamics dynamics;
  dynamics.A = {4, 4, {1, 0, 0, 0, -25, 1, 0, 0, 0, 0, 1, 0, 0, 0, -25, 1}};
  dynamics.B = {4, 1, {20.073, 0, -10.473, 0}};
  dynamics.E = {4, 2, {1, 0, 0, 0, 0, -1, 0, 0}};
  dynamics.offset = {0, 0, 0, 0};
  problem.system = unwrap<model::System>(
      model::System::create(model::SystemSpec{{4, 1, 2}, model::TimeDomain::discrete, dynamics, {}}, times));
  const double x0[4] = {1182.074, 119560.0, 459.832, 45260.0};
  std::vector<double> corners;
  for (int v = 0; v < 4; ++v) {
    for (int i = 0; i < 4; ++i) corners.push_back(x0[i] + ((v >> (i % 2)) & 1 ? 0.5 : -0.5));
  }
  problem.initial = unwrap<sets::Set>(sets::Set::v_polyhedron(
      {"x0-box", 4, {}}, sets::VRepresentation{matrix(4, 4, corners), matrix(0, 4, {})}));
  problem.disturbances.push_back(problem.disturbances.back());
  problem.safe.push_back(problem.safe.back());
  problem.actions = {{0.6}, {0.36}, {0.12}, {-0.12}, {-0.36}, {-0.6}};
  problem.request_id = "five-stage";
  return problem;
}

}  // namespace qor::bench
