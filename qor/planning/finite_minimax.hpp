#pragma once
// Finite minimax search: every open-loop plan of the action product is propagated over all
// scenarios; among the plans that stay safe, those with the least worst terminal value win.

#include "qor/planning/records.hpp"

namespace qor::planning {

// The search on the caller's thread with full records: search_finite_minimax with default
// options.
[[nodiscard]] FiniteMinimaxOutcome solve_finite_minimax(const FiniteMinimaxProblem& problem,
                                                        const SearchLimits& limits, const RunControl& control);

}  // namespace qor::planning
