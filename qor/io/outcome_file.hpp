#pragma once
// Outcome files: the result of a finite minimax search as one JSON object tagged
// "qor.outcome/1". Every double is written in the shortest form that reads back to the same
// bits; plans are numbered as the search numbers them.

#include <string>

#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"
#include "qor/pruning/certified_search.hpp"

namespace qor::io {

// The schema member of every outcome file.
inline constexpr const char* outcome_schema = "qor.outcome/1";

// The problem supplies the ids of outcomes that carry none and the action rows of the
// minimising plans.
[[nodiscard]] std::string write_outcome(const planning::FiniteMinimaxProblem& problem,
                                        const planning::FiniteMinimaxOutcome& outcome);
[[nodiscard]] std::string write_outcome(const planning::FiniteMinimaxProblem& problem,
                                        const planning::CompactMinimaxOutcome& outcome);

// The certified search's outcome: "method": "pruned", the value and minimising plans, the
// candidates' records (full when the search kept terminal sets, else compact) and a summary of
// the decisions (counts per kind and per depth of the plan tree, U* and its source). The
// decisions themselves and their evidence go to a certificate.
[[nodiscard]] std::string write_outcome(const planning::FiniteMinimaxProblem& problem,
                                        const pruning::CertifiedMinimaxOutcome& outcome);

// The status member for each alternative of an outcome, in alternative order.
inline constexpr const char* outcome_status_names[] = {"optimal",      "infeasible", "empty_catalogue",
                                                       "no_scenarios", "rejected",   "stopped"};

}  // namespace qor::io
