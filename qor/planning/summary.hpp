#pragma once
// A short account of a finite minimax outcome for people: what happened, the value, the
// minimising plans with the action rows they choose, and how many plans each state time
// rejected. For reading and logging only; programs switch on the outcome itself.

#include <string>

#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::planning {

// `problem` is the request the outcome answers; it supplies the action rows the plans index.
// Numbers are written in their shortest round-trip form. Example:
//   optimal: worst terminal value 0.5 over 125 plans (47 safe, 78 rejected)
//   minimising plan 62: stage 0 (0), stage 1 (1), stage 2 (-1)
//   rejected at state time 2: 30 plans
//   rejected at state time 3: 48 plans
[[nodiscard]] std::string summary(const FiniteMinimaxProblem& problem, const FiniteMinimaxOutcome& outcome);
// The same for the compact search; without kept records only the value and the minimising plan
// numbers are known.
[[nodiscard]] std::string summary(const FiniteMinimaxProblem& problem, const CompactMinimaxOutcome& outcome);

}  // namespace qor::planning
