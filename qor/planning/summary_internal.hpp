#pragma once
// The pieces of planning::summary that other searches' summaries share, so that every account
// uses the same words, number form and checks.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "qor/planning/search.hpp"

namespace qor::planning::detail {

// The shortest round-trip form of x.
[[nodiscard]] std::string summary_number(double x);
// "1 plan", "27 plans".
[[nodiscard]] std::string plan_count(std::size_t count);
// "minimising plan 8: stage 0 (-1), stage 1 (1)\n": the catalogue rows `indices` choose; an index
// outside the catalogue is shown as such rather than read.
[[nodiscard]] std::string plan_line(const FiniteMinimaxProblem& problem, std::size_t plan,
                                    const std::vector<std::size_t>& indices);
// One line per state time that rejected plans (state time -> plans), in state-time order.
[[nodiscard]] std::string rejected_lines(const std::map<std::size_t, std::size_t>& counts);

}  // namespace qor::planning::detail
