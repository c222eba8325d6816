#pragma once
// What the certified search's decisions are stated in terms of: U*, the bound a pruning bound is
// compared with, and where it comes from; and the numbering of scenarios.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qor/planning/search.hpp"

namespace qor::pruning {

using planning::EmptyCatalogue;
using planning::NoScenarios;

// Where U*, the bound every pruned subtree's lower bound is compared with, comes from.
enum class ThresholdSource : std::uint8_t {
  none = 0,       // no plan was certified: nothing is pruned
  enclosure = 1,  // the enclosure bound of a subtree certified safe
  evaluated = 2,  // the worst value of an evaluated candidate
};
// Every ThresholdSource, in value order (readers map names back through to_string of these).
inline constexpr ThresholdSource all_threshold_sources[] = {ThresholdSource::none, ThresholdSource::enclosure,
                                                            ThresholdSource::evaluated};
// "none", "enclosure", "evaluated": the names files and summaries use; any other code as
// "ThresholdSource(7)".
[[nodiscard]] std::string to_string(ThresholdSource source);

// U* and where it comes from.
struct Threshold {
  double value = std::numeric_limits<double>::infinity();  // U*
  ThresholdSource source = ThresholdSource::none;          // what gave it
  std::size_t plan = 0;                                    // the plan that gave it (the subtree's first)
};

// The T + 1 point indices of a scenario number: the initial point, then one per stage. Scenarios
// are numbered in mixed radix, the initial point index most significant.
[[nodiscard]] std::vector<std::size_t> scenario_digits(const planning::FiniteMinimaxProblem& problem,
                                                       std::size_t scenario);

}  // namespace qor::pruning
