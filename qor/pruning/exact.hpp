#pragma once
// The exhaustive search's own steps, shared by the pruned search and its checker: its checks
// before the first plan, and the evaluation of one plan with exactly the request it builds.

#include <cstddef>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qor/planning/fixed_plan_internal.hpp"
#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::pruning::detail {

// A search whose own checks and the first plan's request checks passed: its plan count and the
// scenario points every plan shares.
struct Prepared {
  std::size_t count;
  planning::detail::ScenarioPoints points;
};

// How the exhaustive search ends before its plans could differ: its checks, an empty catalogue,
// the first plan's request checks, and (when a scenario set is known to be empty) the first plan.
using EarlyEnd = planning::SearchEnd;

[[nodiscard]] std::variant<Prepared, EarlyEnd> prepare(const planning::FiniteMinimaxProblem& problem,
                                                       const planning::SearchLimits& limits,
                                                       const planning::RunControl& control);

// Plan number N as its T catalogue row indices, most significant first.
void plan_digits(std::size_t N, std::size_t K, std::span<std::size_t> digits) noexcept;

// What the exhaustive search makes of plan N: its record, or the ending it reports at that plan.
using PlanResult = std::variant<planning::PlanRecord, std::vector<Diagnostic>, StopReport, planning::NoScenarios>;
[[nodiscard]] PlanResult evaluate_plan(const planning::FiniteMinimaxProblem& problem,
                                       const planning::SearchLimits& limits, const planning::RunControl& control,
                                       const planning::detail::ScenarioPoints& points, std::size_t N,
                                       std::span<const std::size_t> digits);

}  // namespace qor::pruning::detail
