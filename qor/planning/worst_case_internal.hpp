#pragma once
// The worst case of vertices held in place, for the search's compact records, which need no set.
// Internal to the library (never installed).

#include <cstddef>

#include "qor/planning/worst_case.hpp"

namespace qor::planning::detail {

// evaluate_worst_case of a V set without rays whose `count` vertices of n coordinates lie one
// after another at `vertices` (the objective's dimension being n): the same outcome, from the
// capacity check on, without building the set.
[[nodiscard]] WorstCaseOutcome worst_case_of_rows(const double* vertices, std::size_t count, std::size_t n,
                                                  const optimization::Objective& objective, std::size_t max_vertices,
                                                  const RunControl& control);

}  // namespace qor::planning::detail
