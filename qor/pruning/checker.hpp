#pragma once
// Replays a pruned search's result: every evidence scenario and every lower bound is recomputed
// with the exhaustive search's own step, containment test and objective evaluation, every
// enclosure that a decision relies on is recomputed, every candidate is evaluated again (its
// whole record, terminal set included), and each decision is confirmed against U*. Every field
// is bound: the identities are the problem's, the assurance is numerical, the coverage is the one
// the decisions show, scenario numbers are below the scenario count, a field a decision does not
// use holds its default, and every rejection is used, once, in order (see PruningReport). State
// time 0 is tested exactly, as the exhaustive search tests it. A result that passes has the
// exhaustive search's value and minimising plan indices and states nothing false; a refused one
// is named by its first false or unbound statement.

#include <string>

#include "qor/pruning/pruned_search.hpp"

namespace qor::pruning {

// The checker's verdict.
struct CheckReport {
  bool confirmed = false;  // every check passed
  std::string failure;     // the first check that failed; empty when confirmed
};

// Replays outcome, a result of search_pruned_minimax for this problem, limits and run control.
[[nodiscard]] CheckReport check_pruned(const planning::FiniteMinimaxProblem& problem,
                                       const planning::SearchLimits& limits, const planning::RunControl& control,
                                       const PrunedMinimaxOutcome& outcome);

}  // namespace qor::pruning
