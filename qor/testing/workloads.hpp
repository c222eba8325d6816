#pragma once
// The one catalogue of benchmark and test workloads, used by the benchmarks and by every suite that
// needs them: the B08 four-state system at any horizon (five actions, four disturbance corners
// per stage, residual-norm objective), its four-stage form of 625 plans with 256 scenarios (the
// driver's B08 problem, bit for bit) and a five-stage form of 7,776 plans with 4,096 terminal
// vertices; the double integrator x' = [1 1; 0 1] x + [0.5; 1] u + w with |w|inf <= 0.1,
// x2 <= 2, x0 = (-5, -2), five input levels in [-1, 1] and terminal cost x'x, and the same
// system without its constraint; and a problem of many close plans, whose controls barely move
// the terminal cost. The seeded random families are in random_problems.hpp beside this file.

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qor/planning/records.hpp"

namespace qor::testing::workloads {

template <class T, class R>
inline T unwrap(R&& result) {
  if (!std::holds_alternative<T>(result)) throw std::runtime_error("benchmark problem failed to build");
  return std::get<T>(std::forward<R>(result));
}

inline numeric::Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return unwrap<numeric::Matrix>(numeric::Matrix::create(numeric::AuthoredMatrix{rows, cols, std::move(values)}));
}

inline numeric::Vector vec(const std::vector<double>& values) {
  return unwrap<numeric::Vector>(numeric::Vector::create(values));
}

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
  auto initial =
      unwrap<sets::Set>(sets::Set::singleton({"b08-x0", 4, {}}, unwrap<numeric::Vector>(numeric::Vector::create(x0))));
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) {
    const double stage = static_cast<double>(k);
    disturbances.push_back(corners(named("b08-w", k), stage * 0.1 + 0.1, stage * 0.3 + 0.1));
  }
  std::vector<sets::Set> safe;
  for (std::size_t k = 0; k <= T; ++k)
    safe.push_back(unwrap<sets::Set>(sets::Set::universal({named("b08-safe", k), 4, {}})));
  optimization::ResidualNormDefinition residual;
  residual.map = {4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  residual.target = {1200.0, 0.0, 450.0, 0.0};
  auto objective = unwrap<optimization::Objective>(
      optimization::Objective::create(residual, {optimization::Assurance::numerical, 1e-8, 1e-8}));
  return planning::FiniteMinimaxProblem{
      "b08", "bench-b08", system, initial, 1, {{0.6}, {0.3}, {0.0}, {-0.3}, {-0.6}}, disturbances, safe, objective};
}

namespace detail {

// The double integrator over T stages from x0, with the velocity bound x2 <= 2 at every state
// time or no state constraint at all.
inline planning::FiniteMinimaxProblem double_integrator(std::size_t T, std::string problem_id,
                                                        const std::vector<double>& x0, bool bounded) {
  model::AuthoredDynamics dynamics;
  dynamics.A = {2, 2, {1, 1, 0, 1}};
  dynamics.B = {2, 1, {0.5, 1}};
  dynamics.E = {2, 2, {1, 0, 0, 1}};
  dynamics.offset = {0, 0};
  const model::SystemSpec system_spec{{2, 1, 2}, model::TimeDomain::discrete, dynamics, {}};
  auto system = unwrap<model::System>(model::System::create(system_spec, state_times(T)));
  auto initial = unwrap<sets::Set>(sets::Set::singleton({"di-x0", 2, {}}, vec(x0)));
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) disturbances.push_back(corners(named("di-w", k), 0.1, 0.1));
  std::vector<sets::Set> safe;
  const std::vector<double> bound = {2.0};
  const std::vector<double> none;
  for (std::size_t k = 0; k <= T; ++k) {
    if (!bounded) {
      safe.push_back(unwrap<sets::Set>(sets::Set::universal({named("di-safe", k), 2, {}})));
      continue;
    }
    safe.push_back(unwrap<sets::Set>(
        sets::Set::h_polyhedron({named("di-safe", k), 2, {}},
                                sets::HRepresentation{matrix(1, 2, {0, 1}), vec(bound), matrix(0, 2, {}), vec(none)})));
  }
  optimization::QuadraticDefinition cost;  // x'x as 0.5 x'(2I)x
  cost.quadratic = {2, 2, {2, 0, 0, 2}};
  cost.linear = {0, 0};
  cost.offset = 0.0;
  auto objective = unwrap<optimization::Objective>(
      optimization::Objective::create(cost, {optimization::Assurance::numerical, 1e-8, 1e-8}));
  return planning::FiniteMinimaxProblem{
      std::move(problem_id), "bench-di", system,   initial, 1, {{-1.0}, {-0.5}, {0.0}, {0.5}, {1.0}},
      disturbances,          safe,       objective};
}

}  // namespace detail

// The double integrator from x0 = (-5, -2) under x2 <= 2: plans that speed up too early are
// rejected, the others evaluated over all 4^T scenarios.
inline planning::FiniteMinimaxProblem double_integrator_problem(std::size_t T) {
  return detail::double_integrator(T, "double-integrator", {-5, -2}, true);
}

// The same dynamics from x0 = (1, 0) with no state constraint: every plan is evaluated over all
// 4^T scenarios (15,625 plans of 4,096 terminal vertices at T = 6), a uniform load for the
// scaling benchmark and for searches long enough to be stopped while they run.
inline planning::FiniteMinimaxProblem unconstrained_double_integrator_problem(std::size_t T) {
  return detail::double_integrator(T, "double-integrator-unconstrained", {1, 0}, false);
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

// The four-stage B08 problem under the identities of its first report: 625 plans, 256 scenarios.
inline planning::FiniteMinimaxProblem four_stage_problem() {
  planning::FiniteMinimaxProblem problem = b08_problem(4);
  problem.problem_id = "b08-displayed-rounded";
  problem.request_id = "issue3-report-b08";
  return problem;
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
  problem.initial = unwrap<sets::Set>(
      sets::Set::v_polyhedron({"x0-box", 4, {}}, sets::VRepresentation{matrix(4, 4, corners), matrix(0, 4, {})}));
  problem.disturbances.push_back(problem.disturbances.back());
  problem.safe.push_back(problem.safe.back());
  problem.actions = {{0.6}, {0.36}, {0.12}, {-0.12}, {-0.36}, {-0.6}};
  problem.request_id = "five-stage";
  return problem;
}

// Many close plans: x' = x + 0.001 [1; 1] u + w with |w|inf <= 0.1 over T stages, five input
// levels in [-1, 1], x0 = (1, 1), no safe-set constraint and terminal cost x'x. The inputs move the
// terminal state by at most 0.001 T per coordinate while the disturbances move it by 0.1 T, so the
// worst values of all plans lie within a few percent of each other: under close_plans_limits'
// tolerance most plans are near-optimal and must be evaluated exactly.
inline planning::FiniteMinimaxProblem close_plans_problem(std::size_t T) {
  model::AuthoredDynamics dynamics;
  dynamics.A = {2, 2, {1, 0, 0, 1}};
  dynamics.B = {2, 1, {0.001, 0.001}};
  dynamics.E = {2, 2, {1, 0, 0, 1}};
  dynamics.offset = {0, 0};
  const model::SystemSpec system_spec{{2, 1, 2}, model::TimeDomain::discrete, dynamics, {}};
  auto system = unwrap<model::System>(model::System::create(system_spec, state_times(T)));
  auto initial = unwrap<sets::Set>(sets::Set::singleton({"close-x0", 2, {}}, vec({1.0, 1.0})));
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) disturbances.push_back(corners(named("close-w", k), 0.1, 0.1));
  std::vector<sets::Set> safe;
  for (std::size_t k = 0; k <= T; ++k)
    safe.push_back(unwrap<sets::Set>(sets::Set::universal({named("close-safe", k), 2, {}})));
  optimization::QuadraticDefinition cost;  // x'x as 0.5 x'(2I)x
  cost.quadratic = {2, 2, {2, 0, 0, 2}};
  cost.linear = {0, 0};
  cost.offset = 0.0;
  auto objective = unwrap<optimization::Objective>(
      optimization::Objective::create(cost, {optimization::Assurance::numerical, 1e-8, 1e-8}));
  return planning::FiniteMinimaxProblem{
      "close-plans", "bench-close", system,   initial, 1, {{-1.0}, {-0.5}, {0.0}, {0.5}, {1.0}},
      disturbances,  safe,          objective};
}

// Every plan, scenario and terminal vertex of the close-plans problem at horizon T, with a
// near-optimal tolerance of 0.01.
inline planning::SearchLimits close_plans_limits(std::size_t T) {
  planning::SearchLimits limits = limits_for(T);
  limits.near_optimal_tolerance = 0.01;
  return limits;
}

}  // namespace qor::testing::workloads
