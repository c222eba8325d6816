#pragma once
// A short account of a certified (pruned) search's outcome for people. For reading and logging
// only; programs switch on the outcome itself.

#include <string>

#include "qor/pruning/certified_search.hpp"

namespace qor::pruning {

// `problem` is the request the outcome answers: planning::summary's lines for the value and the
// minimising plans, then the counts per kind (in plans and in the subtrees that decided them), U*
// and its source, the plans each depth of the plan tree rejected and pruned, and how many
// candidates each state time rejected when they were evaluated. Endings other than an optimum or
// infeasibility are the exhaustive search's and read as planning::summary gives them. Example:
//   optimal (pruned search): worst terminal value 0.5 over 125 plans
//   minimising plan 62: stage 0 (0), stage 1 (1), stage 2 (-1)
//   decided: 9 candidates evaluated, 38 pruned in 4 subtrees, 78 rejected by evidence in 6 subtrees
//   U* 0.5 from evaluated plan 62
//   depth 1: 25 rejected, 25 pruned
//   rejected at state time 2: 3 plans
[[nodiscard]] std::string summary(const planning::FiniteMinimaxProblem& problem,
                                  const CertifiedMinimaxOutcome& outcome);

}  // namespace qor::pruning
