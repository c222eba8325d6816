#include "qor/planning/finite_minimax.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "qor/numeric/finite.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/planning/worst_case.hpp"

namespace qor::planning {
namespace {

std::vector<Diagnostic> reject(DiagnosticKind kind, const char* field, const char* message) {
  return single_diagnostic(field, message, static_cast<std::int32_t>(kind));
}

// Validation of the search's own request, in order; an empty optional means it passed.
std::optional<std::vector<Diagnostic>> validate(const FiniteMinimaxProblem& problem, const SearchLimits& limits) {
  const auto dims = problem.system.dimensions();
  const std::size_t T = problem.system.horizon();
  if (problem.problem_id.empty() || problem.request_id.empty()) {
    return reject(DiagnosticKind::invalid_input, "finite_minimax.identity",
                  "Nonempty problem and request identities are required.");
  }
  if (!is_finite(limits.near_optimal_tolerance) || limits.near_optimal_tolerance < 0.0) {
    return reject(DiagnosticKind::invalid_input, "finite_minimax.tolerance",
                  "Near-optimal tolerance must be finite and nonnegative.");
  }
  if (problem.action_dimension != dims.control_dim || problem.disturbances.size() != T ||
      problem.safe.size() != T + 1 || problem.objective.dimension() != dims.state_dim) {
    return reject(DiagnosticKind::invalid_input, "finite_minimax.dimension",
                  "Action, stage, or objective dimensions differ from the model.");
  }
  for (const auto& row : problem.actions) {
    if (row.size() != dims.control_dim) {
      return reject(DiagnosticKind::invalid_input, "finite_minimax.action", "Action row has the wrong dimension.");
    }
    if (!std::all_of(row.begin(), row.end(), [](double v) { return is_finite(v); })) {
      return reject(DiagnosticKind::invalid_input, "finite_minimax.action", "Action rows must be finite.");
    }
  }
  return std::nullopt;
}

// K^T, refused when it exceeds max_plans; the divisions keep the product from overflowing.
std::optional<std::size_t> plan_count(std::size_t K, std::size_t T, std::size_t max_plans) {
  std::size_t count = 1;
  for (std::size_t k = 0; k < T; ++k) {
    if (count > max_plans / K) return std::nullopt;
    count *= K;
  }
  if (count > max_plans) return std::nullopt;
  return count;
}

bool any_known_empty(const FiniteMinimaxProblem& problem) {
  return problem.initial.is_known_empty() ||
         std::any_of(problem.disturbances.begin(), problem.disturbances.end(),
                     [](const sets::Set& w) { return w.is_known_empty(); });
}

void set_plan_request_id(std::string& id, std::size_t prefix_length, std::size_t plan) {
  char digits[std::numeric_limits<std::size_t>::digits10 + 1];
  const auto end = std::to_chars(digits, digits + sizeof digits, plan).ptr;
  id.resize(prefix_length);
  id.append(digits, end);
}

}  // namespace

FiniteMinimaxOutcome solve_finite_minimax(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                          const RunControl& control) {
  if (auto rejected = validate(problem, limits)) return std::move(*rejected);
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  if (T > 0 && K == 0) return EmptyCatalogue{};
  const auto count = plan_count(K, T, limits.max_plans);
  if (!count) {
    return reject(DiagnosticKind::unsupported, "finite_minimax.capacity", "Action product exceeds the caller plan limit.");
  }

  std::vector<PlanRecord> plans;
  plans.reserve(*count);
  std::vector<std::size_t> odometer(T, 0);
  double best = std::numeric_limits<double>::infinity();

  // One request object serves every plan: only its controls and its request id change.
  FixedPlanProblem request{problem.system, problem.initial, {}, problem.disturbances, problem.safe,
                           problem.request_id + "/plan/"};
  const std::size_t prefix_length = request.request_id.size();
  request.controls.resize(T);
  // The scenario points depend only on the sets, and the per-plan checks that precede them hold for
  // every plan once they hold for the first (catalogue rows are validated above), so the first
  // plan's validation serves all plans.
  detail::ScenarioPoints points;

  for (std::size_t N = 0; N < *count; ++N) {
    for (std::size_t k = 0; k < T; ++k) request.controls[k] = problem.actions[odometer[k]];
    set_plan_request_id(request.request_id, prefix_length, N);
    if (N == 0) {
      auto validated = detail::validate_fixed_plan(request, limits.max_points_per_stage, control);
      if (auto* d = std::get_if<Diagnostic>(&validated)) return detail::as_list(std::move(*d));
      points = std::get<detail::ScenarioPoints>(std::move(validated));
    }
    FixedPlanOutcome outcome = detail::propagate_validated(request, points, control);

    if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) return std::move(*d);
    if (auto* stop = std::get_if<StopReport>(&outcome)) return std::move(*stop);
    if (N == 0 && any_known_empty(problem)) return NoScenarios{};
    if (std::holds_alternative<NoScenarioPoints>(outcome)) return NoScenarios{};
    if (auto* violation = std::get_if<SafetyViolation>(&outcome)) {
      plans.push_back(RejectedPlan{odometer, violation->stage, std::move(violation->violating_successor)});
    } else {
      const sets::Set& terminal = std::get<PropagatedPlan>(outcome).reachable.back();
      WorstCaseOutcome worst = evaluate_worst_case(terminal, problem.objective, limits.max_points_per_stage, control);
      if (auto* d = std::get_if<std::vector<Diagnostic>>(&worst)) return std::move(*d);
      if (auto* stop = std::get_if<StopReport>(&worst)) return std::move(*stop);
      if (std::holds_alternative<EmptyVertexSet>(worst)) return NoScenarios{};
      auto& found = std::get<WorstCaseValue>(worst);
      best = std::min(best, found.value);
      plans.push_back(EvaluatedPlan{odometer, found.value, std::move(found.maximizer), found.evaluated_vertices, terminal});
    }

    for (std::size_t i = T; i-- > 0;) {
      if (++odometer[i] < K) break;
      odometer[i] = 0;
    }
  }

  if (best == std::numeric_limits<double>::infinity()) {
    std::vector<RejectedPlan> rejected;
    rejected.reserve(plans.size());
    for (auto& record : plans) rejected.push_back(std::get<RejectedPlan>(std::move(record)));
    return Infeasible{problem.problem_id, problem.request_id, std::move(rejected), Assurance::numerical};
  }
  std::vector<std::size_t> minimizing;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto* evaluated = std::get_if<EvaluatedPlan>(&plans[i]);
    if (evaluated != nullptr && limits.near_optimal_tolerance >= evaluated->value - best) minimizing.push_back(i);
  }
  return NumericalOptimal{problem.problem_id, problem.request_id, best, std::move(plans), std::move(minimizing),
                          Assurance::numerical};
}

}  // namespace qor::planning
