#pragma once
// Worst-case vertex evaluation: the largest objective value over the vertices of a bounded set
// (a singleton or a V-polyhedron without rays) and the first vertex attaining it.

#include <cstddef>

#include "qor/planning/records.hpp"

namespace qor::planning {

[[nodiscard]] WorstCaseOutcome evaluate_worst_case(const sets::Set& set, const optimization::Objective& objective,
                                                   std::size_t max_vertices, const RunControl& control);

}  // namespace qor::planning
