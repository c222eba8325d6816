#include "qor/planning/finite_minimax.hpp"

#include "qor/planning/search.hpp"

namespace qor::planning {

// The search with default options is this search: one thread (the caller's), every record kept,
// no sink and no progress, so both share one evaluation path.
FiniteMinimaxOutcome solve_finite_minimax(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                          const RunControl& control) {
  return search_finite_minimax(problem, limits, control, SearchOptions{});
}

}  // namespace qor::planning
