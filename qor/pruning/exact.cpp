#include "qor/pruning/exact.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "qor/planning/search.hpp"
#include "qor/planning/worst_case.hpp"

namespace qor::pruning::detail {
namespace {

using planning::FiniteMinimaxProblem;

bool any_known_empty(const FiniteMinimaxProblem& problem) {
  return problem.initial.is_known_empty() ||
         std::any_of(problem.disturbances.begin(), problem.disturbances.end(),
                     [](const sets::Set& w) { return w.is_known_empty(); });
}

planning::FixedPlanProblem plan_request(const FiniteMinimaxProblem& problem, std::size_t N,
                                        std::span<const std::size_t> digits) {
  planning::FixedPlanProblem request{problem.system, problem.initial, {}, problem.disturbances, problem.safe,
                                     problem.request_id + "/plan/" + std::to_string(N)};
  request.controls.reserve(digits.size());
  for (const std::size_t d : digits) request.controls.push_back(problem.actions[d]);
  return request;
}

}  // namespace

void plan_digits(std::size_t N, std::size_t K, std::span<std::size_t> digits) noexcept {
  for (std::size_t i = digits.size(); i-- > 0;) {
    digits[i] = N % K;
    N /= K;
  }
}

std::variant<Prepared, EarlyEnd> prepare(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                                         const planning::RunControl& control) {
  // The search's own checks, then the first plan's request checks, which hold for every plan.
  auto counted = planning::count_plans(problem, limits);
  if (auto* end = std::get_if<planning::SearchEnd>(&counted)) return std::move(*end);
  const std::size_t count = std::get<std::size_t>(counted);
  const std::size_t T = problem.system.horizon();
  const std::vector<std::size_t> first(T, 0);
  const planning::FixedPlanProblem request = plan_request(problem, 0, first);
  auto validated = planning::detail::validate_fixed_plan(request, limits.max_points_per_stage, control);
  if (auto* d = std::get_if<Diagnostic>(&validated)) return as_list(std::move(*d));
  Prepared prepared{count, std::get<planning::detail::ScenarioPoints>(std::move(validated))};
  if (any_known_empty(problem)) {
    // The first plan ends the search: with its own failure if it has one, else with NoScenarios.
    PlanResult result = evaluate_plan(problem, limits, control, prepared.points, 0, first);
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&result)) return std::move(*d);
    if (auto* stop = std::get_if<StopReport>(&result)) return std::move(*stop);
    return planning::NoScenarios{};
  }
  return prepared;
}

PlanResult evaluate_plan(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                         const planning::RunControl& control, const planning::detail::ScenarioPoints& points,
                         std::size_t N, std::span<const std::size_t> digits) {
  const planning::FixedPlanProblem request = plan_request(problem, N, digits);
  planning::FixedPlanOutcome outcome = planning::detail::propagate_validated(request, points, control);
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) return std::move(*d);
  if (auto* stop = std::get_if<StopReport>(&outcome)) return std::move(*stop);
  if (std::holds_alternative<planning::NoScenarioPoints>(outcome)) return planning::NoScenarios{};
  const std::vector<std::size_t> indices(digits.begin(), digits.end());
  // Records are built in place: g++ 12 takes a moved nested variant for an uninitialised one.
  if (auto* violation = std::get_if<planning::SafetyViolation>(&outcome)) {
    return PlanResult(std::in_place_type<planning::PlanRecord>, std::in_place_type<planning::RejectedPlan>,
                      planning::RejectedPlan{indices, violation->stage, std::move(violation->violating_successor)});
  }
  const sets::Set& terminal = std::get<planning::PropagatedPlan>(outcome).reachable.back();
  planning::WorstCaseOutcome worst =
      planning::evaluate_worst_case(terminal, problem.objective, limits.max_points_per_stage, control);
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&worst)) return std::move(*d);
  if (auto* stop = std::get_if<StopReport>(&worst)) return std::move(*stop);
  if (std::holds_alternative<planning::EmptyVertexSet>(worst)) return planning::NoScenarios{};
  auto& found = std::get<planning::WorstCaseValue>(worst);
  return PlanResult(std::in_place_type<planning::PlanRecord>, std::in_place_type<planning::EvaluatedPlan>,
                    planning::EvaluatedPlan{indices, found.value, std::move(found.maximizer), found.evaluated_vertices,
                                            terminal});
}

}  // namespace qor::pruning::detail
