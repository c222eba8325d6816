#include "qor/pruning/exact_internal.hpp"

#include <algorithm>
#include <utility>

namespace qor::pruning::detail {
namespace {

bool any_known_empty(const planning::FiniteMinimaxProblem& problem) {
  return problem.initial.is_known_empty() ||
         std::any_of(problem.disturbances.begin(), problem.disturbances.end(),
                     [](const sets::Set& w) { return w.is_known_empty(); });
}

}  // namespace

void plan_digits(std::size_t N, std::size_t K, std::span<std::size_t> digits) noexcept {
  for (std::size_t i = digits.size(); i-- > 0;) {
    digits[i] = N % K;
    N /= K;
  }
}

std::variant<Prepared, EarlyEnd> prepare(const planning::FiniteMinimaxProblem& problem,
                                         const planning::SearchLimits& limits, const planning::RunControl& control) {
  // The search's own checks, then the first plan's request checks, which hold for every plan.
  auto counted = planning::detail::check_search(problem, limits);
  if (auto* end = std::get_if<planning::SearchEnd>(&counted)) return std::move(*end);
  auto prepared = planning::detail::prepare_search(problem, limits, control, std::get<std::size_t>(counted), 0);
  if (auto* d = std::get_if<Diagnostic>(&prepared)) return as_list(std::move(*d));
  Prepared out{std::get<planning::detail::PreparedSearch>(std::move(prepared))};
  if (any_known_empty(problem)) {
    // The first plan ends the search: with its own failure if it has one, else with NoScenarios.
    planning::detail::PlanEvaluator evaluator(out.search);
    planning::detail::PlanEvaluation result = evaluator.evaluate(0, control);
    if (auto* end = std::get_if<planning::SearchEnd>(&result)) return std::move(*end);
    return planning::NoScenarios{};
  }
  return out;
}

}  // namespace qor::pruning::detail
