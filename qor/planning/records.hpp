#pragma once
// Requests and outcomes of the planning analyses. Every record is a plain value; members that are
// handles share immutable descriptions, so copying a record never copies coefficients. The
// alternative order of every outcome variant is part of the interface.

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qor/model/system.hpp"
#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/stop_report.hpp"
#include "qor/optimization/objective.hpp"
#include "qor/sets/set.hpp"

namespace qor::planning {

using optimization::Assurance;

// The request of the finite minimax search.
struct FiniteMinimaxProblem {
  std::string problem_id;
  std::string request_id;  // prefix of every per-plan request id
  model::System system;
  sets::Set initial;
  std::size_t action_dimension;
  std::vector<std::vector<double>> actions;  // the catalogue, offered at every stage
  std::vector<sets::Set> disturbances;       // one per stage
  std::vector<sets::Set> safe;               // one per state time
  optimization::Objective objective;
};

struct SearchLimits {
  std::size_t max_plans;
  std::size_t max_points_per_stage;  // points per set, scenarios per plan, terminal vertices
  double near_optimal_tolerance;
};

// Shared by every analysis and every analysis it calls.
struct RunControl {
  std::stop_token stop_token{};
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  double absolute_tolerance = 1e-8;  // slack of the safe-set containment test
  double relative_tolerance = 1e-8;
};

// The request of one fixed-plan propagation.
struct FixedPlanProblem {
  model::System system;
  sets::Set initial;
  std::vector<std::vector<double>> controls;  // one per stage
  std::vector<sets::Set> disturbances;        // one per stage
  std::vector<sets::Set> safe;                // one per state time
  std::string request_id;                     // enters the identity of every created set
};

struct PropagatedPlan {
  std::vector<sets::Set> reachable;  // T + 1 sets: the initial set, then one V set per stage
  Assurance assurance;
};
struct SafetyViolation {
  std::size_t stage;  // 0: an initial point; k + 1: a successor of stage k
  std::vector<double> violating_successor;
};
struct NoScenarioPoints {
  std::size_t stage;  // 0: the initial set; k + 1: the disturbance set of stage k
};
using FixedPlanOutcome =
    std::variant<PropagatedPlan, SafetyViolation, NoScenarioPoints, std::vector<Diagnostic>, StopReport>;

struct WorstCaseValue {
  double value;
  std::vector<double> maximizer;  // the first vertex attaining the value
  std::size_t evaluated_vertices;
  Assurance assurance;
};
struct EmptyVertexSet {};
using WorstCaseOutcome = std::variant<WorstCaseValue, EmptyVertexSet, std::vector<Diagnostic>, StopReport>;

struct EvaluatedPlan {
  std::vector<std::size_t> action_indices;
  double value;
  std::vector<double> maximizer;
  std::size_t evaluated_vertices;
  sets::Set terminal_set;
};
struct RejectedPlan {
  std::vector<std::size_t> action_indices;
  std::size_t stage;
  std::vector<double> violating_successor;
};
using PlanRecord = std::variant<EvaluatedPlan, RejectedPlan>;

struct NumericalOptimal {
  std::string problem_id;
  std::string request_id;
  double value;
  std::vector<PlanRecord> plans;  // one per plan, in plan-number order
  std::vector<std::size_t> minimizing_plan_indices;
  Assurance assurance;
};
struct Infeasible {
  std::string problem_id;
  std::string request_id;
  std::vector<RejectedPlan> rejected_plans;  // one per plan, in plan-number order
  Assurance assurance;
};
struct EmptyCatalogue {};
struct NoScenarios {};
using FiniteMinimaxOutcome = std::variant<NumericalOptimal, Infeasible, EmptyCatalogue, NoScenarios,
                                          std::vector<Diagnostic>, StopReport>;

namespace detail {
// The one-element list of an outcome, taking over a Diagnostic passed on unchanged.
[[nodiscard]] inline std::vector<Diagnostic> as_list(Diagnostic d) {
  std::vector<Diagnostic> list;
  list.push_back(std::move(d));
  return list;
}

[[nodiscard]] StopReport make_stop(const RunControl& control, const char* cancelled_message,
                                   const char* deadline_message);
}

// Cancellation wins over the deadline; the clock is read only when a deadline is set.
[[nodiscard]] inline std::optional<StopReport> poll_run_control(const RunControl& control,
                                                                const char* cancelled_message,
                                                                const char* deadline_message) {
  if (control.stop_token.stop_requested() ||
      (control.deadline && std::chrono::steady_clock::now() >= *control.deadline)) {
    return detail::make_stop(control, cancelled_message, deadline_message);
  }
  return std::nullopt;
}

}  // namespace qor::planning
