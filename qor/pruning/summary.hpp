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
//   optimal (pruned search): worst terminal value 0.5525000000000003 over 125 plans
//   minimising plan 38: stage 0 (-0.5), stage 1 (0), stage 2 (0.5)
//   decided: 1 candidates evaluated, 29 pruned in 17 subtrees, 95 rejected by evidence in 19 subtrees
//   U* 0.5525000000000003 from evaluated plan 38
//   depth 1: 50 rejected, 0 pruned
//   depth 2: 35 rejected, 15 pruned
//   depth 3: 10 rejected, 14 pruned
[[nodiscard]] std::string summary(const planning::FiniteMinimaxProblem& problem,
                                  const CertifiedMinimaxOutcome& outcome);

}  // namespace qor::pruning
