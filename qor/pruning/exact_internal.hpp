#pragma once
// The exhaustive search's own steps, shared by the certified search and its replay: its checks
// before the first plan (and the first plan's request checks), after which plans are evaluated
// by the exhaustive search's own evaluator, planning::detail::PlanEvaluator.

#include <cstddef>
#include <span>
#include <variant>

#include "qor/planning/plan_kernel_internal.hpp"
#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::pruning::detail {

// A search whose own checks and the first plan's request checks passed: its plan count and the
// scenario points every plan shares, ready for the evaluator. It refers to the problem and the
// limits it was prepared from.
struct Prepared {
  planning::detail::PreparedSearch search;
};

// How the exhaustive search ends before its plans could differ: its checks, an empty catalogue,
// the first plan's request checks, and (when a scenario set is known to be empty) the first plan.
using EarlyEnd = planning::SearchEnd;

[[nodiscard]] std::variant<Prepared, EarlyEnd> prepare(const planning::FiniteMinimaxProblem& problem,
                                                       const planning::SearchLimits& limits,
                                                       const planning::RunControl& control);

// Plan number N as its T catalogue row indices, most significant first.
void plan_digits(std::size_t N, std::size_t K, std::span<std::size_t> digits) noexcept;

}  // namespace qor::pruning::detail
