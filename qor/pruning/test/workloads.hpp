#pragma once
// The two workloads of the pruned search's benchmark at any horizon: the B08 four-state system
// (five actions, four disturbance corners per stage, residual-norm objective) and the double
// integrator x' = [1 1; 0 1] x + [0.5; 1] u + w with |w|inf <= 0.1, x2 <= 2, x0 = (-5, -2), five
// input levels in [-1, 1] and terminal cost x'x. Shared by the benchmark and the tests.

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qor/planning/records.hpp"

namespace qor::pruning::workloads {

template <class T, class R>
inline T unwrap(R&& result) {
  if (!std::holds_alternative<T>(result)) throw std::runtime_error("benchmark problem failed to build");
  return std::get<T>(std::forward<R>(result));
}

inline numeric::Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return unwrap<numeric::Matrix>(numeric::Matrix::create(numeric::AuthoredMatrix{rows, cols, std::move(values)}));
}

inline numeric::Vector vec(const std::vector<double>& values) { return unwrap<numeric::Vector>(numeric::Vector::create(values)); }

inline std::string named(const char* prefix, std::size_t k) {
  std::string s(prefix);
  s += std::to_string(k);
  return s;
}

inline std::vector<double> state_times(std::size_t T) {
  std::vector<double> times;
  for (std::size_t k = 0; k <= T; ++k) times.push_back(static_cast<double>(k));
  return times;
}

inline sets::Set corners(const std::string& id, double a, double b) {
  return unwrap<sets::Set>(sets::Set::v_polyhedron(
      {id, 2, {}}, sets::VRepresentation{matrix(4, 2, {-a, -b, -a, b, a, -b, a, b}), matrix(0, 2, {})}));
}

inline planning::FiniteMinimaxProblem b08_problem(std::size_t T) {
  model::AuthoredDynamics dynamics;
  dynamics.A = {4, 4, {1, 0, 0, 0, -25, 1, 0, 0, 0, 0, 1, 0, 0, 0, -25, 1}};
  dynamics.B = {4, 1, {20.073, 0, -10.473, 0}};
  dynamics.E = {4, 2, {1, 0, 0, 0, 0, -1, 0, 0}};
  dynamics.offset = {0, 0, 0, 0};
  const model::SystemSpec system_spec{{4, 1, 2}, model::TimeDomain::discrete, dynamics, {}};
  auto system = unwrap<model::System>(model::System::create(system_spec, state_times(T)));
  const std::vector<double> x0 = {1182.074, 119560.0, 459.832, 45260.0};
  auto initial = unwrap<sets::Set>(
      sets::Set::singleton({"b08-x0", 4, {}}, unwrap<numeric::Vector>(numeric::Vector::create(x0))));
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) {
    const double stage = static_cast<double>(k);
    disturbances.push_back(corners(named("b08-w", k), stage * 0.1 + 0.1, stage * 0.3 + 0.1));
  }
  std::vector<sets::Set> safe;
  for (std::size_t k = 0; k <= T; ++k) safe.push_back(unwrap<sets::Set>(sets::Set::universal({named("b08-safe", k), 4, {}})));
  optimization::ResidualNormDefinition residual;
  residual.map = {4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  residual.target = {1200.0, 0.0, 450.0, 0.0};
  auto objective = unwrap<optimization::Objective>(
      optimization::Objective::create(residual, {optimization::Assurance::numerical, 1e-8, 1e-8}));
  return planning::FiniteMinimaxProblem{"b08", "bench-b08", system, initial, 1,
                                        {{0.6}, {0.3}, {0.0}, {-0.3}, {-0.6}}, disturbances, safe, objective};
}

inline planning::FiniteMinimaxProblem double_integrator_problem(std::size_t T) {
  model::AuthoredDynamics dynamics;
  dynamics.A = {2, 2, {1, 1, 0, 1}};
  dynamics.B = {2, 1, {0.5, 1}};
  dynamics.E = {2, 2, {1, 0, 0, 1}};
  dynamics.offset = {0, 0};
  const model::SystemSpec system_spec{{2, 1, 2}, model::TimeDomain::discrete, dynamics, {}};
  auto system = unwrap<model::System>(model::System::create(system_spec, state_times(T)));
  const std::vector<double> x0 = {-5, -2};
  auto initial = unwrap<sets::Set>(sets::Set::singleton({"di-x0", 2, {}}, vec(x0)));
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) disturbances.push_back(corners(named("di-w", k), 0.1, 0.1));
  std::vector<sets::Set> safe;
  const std::vector<double> bound = {2.0};
  const std::vector<double> none;
  for (std::size_t k = 0; k <= T; ++k) {
    safe.push_back(unwrap<sets::Set>(sets::Set::h_polyhedron(
        {named("di-safe", k), 2, {}},
        sets::HRepresentation{matrix(1, 2, {0, 1}), vec(bound),
                              matrix(0, 2, {}), vec(none)})));
  }
  optimization::QuadraticDefinition cost;  // x'x as 0.5 x'(2I)x
  cost.quadratic = {2, 2, {2, 0, 0, 2}};
  cost.linear = {0, 0};
  cost.offset = 0.0;
  auto objective = unwrap<optimization::Objective>(
      optimization::Objective::create(cost, {optimization::Assurance::numerical, 1e-8, 1e-8}));
  return planning::FiniteMinimaxProblem{"double-integrator", "bench-di", system, initial, 1,
                                        {{-1.0}, {-0.5}, {0.0}, {0.5}, {1.0}}, disturbances, safe, objective};
}

// Every plan, every scenario and every terminal vertex of horizon T; tolerance 1e-8.
inline planning::SearchLimits limits_for(std::size_t T) {
  std::size_t plans = 1, scenarios = 1;
  for (std::size_t k = 0; k < T; ++k) {
    plans *= 5;
    scenarios *= 4;
  }
  return {plans, scenarios < 4 ? 4 : scenarios, 1e-8};
}

}  // namespace qor::pruning::workloads
