#pragma once
// Worst-case vertex evaluation: the largest objective value over the vertices of a bounded set
// (a singleton or a V-polyhedron without rays) and the first vertex attaining it.

#include <cstddef>

#include "qor/planning/records.hpp"

namespace qor::planning {

// The set and the objective must have one dimension ("worst_case.dimension"); a set with rays,
// an H set or the whole space, and more than max_vertices vertices ("worst_case.capacity") are
// refused as unsupported before any vertex is evaluated.
[[nodiscard]] WorstCaseOutcome evaluate_worst_case(const sets::Set& set, const optimization::Objective& objective,
                                                   std::size_t max_vertices, const RunControl& control);

}  // namespace qor::planning
