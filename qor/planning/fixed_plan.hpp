#pragma once
// Fixed-plan propagation: push every scenario (an initial point and one disturbance point per
// stage) through the system under one plan, test every state against the safe set of its state
// time, and return the reachable states of every stage as V-polyhedra.

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qor/model/coefficients.hpp"
#include "qor/planning/records.hpp"

namespace qor::planning {

// Points of one set, stored flat: point i is coordinates[i * dimension, (i + 1) * dimension).
struct PointList {
  std::size_t dimension = 0;        // coordinates per point
  std::size_t count = 0;            // the number of points
  std::vector<double> coordinates;  // count * dimension values

  // Point i; precondition i < count, not checked.
  [[nodiscard]] std::span<const double> point(std::size_t i) const noexcept {
    return std::span<const double>(coordinates).subspan(i * dimension, dimension);
  }
};

// The result of the containment test: inside, outside, a nonfinite deviation, or a set or point
// the test does not take.
enum class Containment : std::int32_t { inside = 0, outside = 1, nonfinite = 2, unsupported = 3 };

// The points of an empty set, a singleton or a bounded V-polyhedron, at most `limit` of them.
[[nodiscard]] std::variant<PointList, Diagnostic> enumerate_points(const sets::Set& set, std::size_t limit);

// The tolerant test: a deviation counts as inside up to relative * scale + absolute. A point whose
// length differs from the set's ambient dimension cannot be tested: it is `unsupported`, whatever
// the set, and nothing of the set is read.
[[nodiscard]] Containment safe_contains(const sets::Set& safe, std::span<const double> point,
                                        double absolute_tolerance, double relative_tolerance);

// The V set of the successors of `stage`; their coordinates are taken over.
[[nodiscard]] std::variant<sets::Set, Diagnostic> make_reachable_set(const FixedPlanProblem& problem,
                                                                     std::size_t stage, PointList successors);

// Propagates every scenario under the problem's controls, at most max_points_per_stage points per
// set and scenarios in all; the first state outside its safe set ends it with a SafetyViolation.
[[nodiscard]] FixedPlanOutcome propagate_fixed_plan(const FixedPlanProblem& problem,
                                                    std::size_t max_points_per_stage,
                                                    const RunControl& control);

}  // namespace qor::planning
