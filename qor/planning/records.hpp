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
  std::string problem_id;                    // the problem's identity
  std::string request_id;                    // prefix of every per-plan request id
  model::System system;                      // the dynamics over T stages
  sets::Set initial;                         // the initial states
  std::size_t action_dimension;              // m: the length of every action
  std::vector<std::vector<double>> actions;  // the catalogue, offered at every stage
  std::vector<sets::Set> disturbances;       // one per stage
  std::vector<sets::Set> safe;               // one per state time
  optimization::Objective objective;         // its worst terminal value is minimised
};

// The caller's limits of a search.
struct SearchLimits {
  std::size_t max_plans;             // the most plans (catalogue size to the power T) accepted
  std::size_t max_points_per_stage;  // points per set, scenarios per plan, terminal vertices
  double near_optimal_tolerance;     // plans this close to the least worst value are minimisers
};

// Shared by every analysis and every analysis it calls.
struct RunControl {
  std::stop_token stop_token{};  // a stop requested on its source stops the analysis
  // None: no deadline.
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  double absolute_tolerance = 1e-8;  // slack of the safe-set containment test
  double relative_tolerance = 1e-8;  // times the magnitude, added to the slack
};

// The request of one fixed-plan propagation.
struct FixedPlanProblem {
  model::System system;  // the dynamics over T stages
  sets::Set initial;     // the initial states
  std::vector<std::vector<double>> controls;  // one per stage
  std::vector<sets::Set> disturbances;        // one per stage
  std::vector<sets::Set> safe;                // one per state time
  std::string request_id;                     // enters the identity of every created set
};

// A plan whose every reachable state stayed safe.
struct PropagatedPlan {
  std::vector<sets::Set> reachable;  // T + 1 sets: the initial set, then one V set per stage
  Assurance assurance;               // numerical
};
// The first state time at which a reachable state left its safe set, and that state.
struct SafetyViolation {
  std::size_t stage;                        // 0: an initial point; k + 1: a successor of stage k
  std::vector<double> violating_successor;  // the state outside
};
// A set without points where one was needed.
struct NoScenarioPoints {
  std::size_t stage;  // 0: the initial set; k + 1: the disturbance set of stage k
};
// The outcome of propagate_fixed_plan.
using FixedPlanOutcome =
    std::variant<PropagatedPlan, SafetyViolation, NoScenarioPoints, std::vector<Diagnostic>, StopReport>;

// The largest objective value over a set's vertices.
struct WorstCaseValue {
  double value;                    // the largest value
  std::vector<double> maximizer;   // the first vertex attaining the value
  std::size_t evaluated_vertices;  // the number of vertices evaluated
  Assurance assurance;             // numerical
};
// The set has no vertices.
struct EmptyVertexSet {};
// The outcome of evaluate_worst_case.
using WorstCaseOutcome = std::variant<WorstCaseValue, EmptyVertexSet, std::vector<Diagnostic>, StopReport>;

// The record of a plan that stayed safe.
struct EvaluatedPlan {
  std::vector<std::size_t> action_indices;  // the catalogue row of every stage
  double value;                             // its worst terminal value
  std::vector<double> maximizer;            // the first terminal vertex attaining it
  std::size_t evaluated_vertices;           // the number of terminal vertices evaluated
  sets::Set terminal_set;                   // the V set of its terminal states
};
// The record of a plan under which a reachable state left its safe set.
struct RejectedPlan {
  std::vector<std::size_t> action_indices;  // the catalogue row of every stage
  std::size_t stage;                        // the state time of the violation: 0 initial, k + 1 after stage k
  std::vector<double> violating_successor;  // the state outside
};
// The full record of one plan.
using PlanRecord = std::variant<EvaluatedPlan, RejectedPlan>;

// The least worst value and the plans that attain it within the near-optimal tolerance.
struct NumericalOptimal {
  std::string problem_id;                            // the problem's
  std::string request_id;                            // the problem's
  double value;                                      // the least worst terminal value
  std::vector<PlanRecord> plans;                     // one per plan, in plan-number order
  std::vector<std::size_t> minimizing_plan_indices;  // the minimising plan numbers, ascending
  Assurance assurance;                               // numerical
};
// Every plan was rejected.
struct Infeasible {
  std::string problem_id;                    // the problem's
  std::string request_id;                    // the problem's
  std::vector<RejectedPlan> rejected_plans;  // one per plan, in plan-number order
  Assurance assurance;                       // numerical
};
// The catalogue holds no actions: there is no plan.
struct EmptyCatalogue {};
// The initial set or a disturbance set has no points: there is no scenario.
struct NoScenarios {};
// The outcome of the finite minimax search.
using FiniteMinimaxOutcome = std::variant<NumericalOptimal, Infeasible, EmptyCatalogue, NoScenarios,
                                          std::vector<Diagnostic>, StopReport>;

// Whether a search's outcome answers its question (an optimum, infeasibility, an empty catalogue
// or no scenarios) rather than refusing the request (its Diagnostics) or stopping (a StopReport).
// Callers ask this instead of comparing alternative numbers.
[[nodiscard]] bool is_answer(const FiniteMinimaxOutcome& outcome) noexcept;

// The StopReport of a run whose control asks it to stop: cancelled (with cancelled_message) when
// a stop was requested, else deadline_expired (with deadline_message).
[[nodiscard]] StopReport make_stop(const RunControl& control, const char* cancelled_message,
                                   const char* deadline_message);

// Cancellation wins over the deadline; the clock is read only when a deadline is set.
[[nodiscard]] inline std::optional<StopReport> poll_run_control(const RunControl& control,
                                                                const char* cancelled_message,
                                                                const char* deadline_message) {
  if (control.stop_token.stop_requested() ||
      (control.deadline && std::chrono::steady_clock::now() >= *control.deadline)) {
    return make_stop(control, cancelled_message, deadline_message);
  }
  return std::nullopt;
}

}  // namespace qor::planning
