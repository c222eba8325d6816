#pragma once
// Fixed-plan propagation: push every scenario (an initial point and one disturbance point per
// stage) through the system under one plan, test every state against the safe set of its state
// time, and return the reachable states of every stage as V-polyhedra.

#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "qor/planning/records.hpp"

namespace qor::planning {

// Points of one set, stored flat: point i is coordinates[i * dimension, (i + 1) * dimension).
struct PointList {
  std::size_t dimension = 0;
  std::size_t count = 0;
  std::vector<double> coordinates;

  [[nodiscard]] std::span<const double> point(std::size_t i) const noexcept {
    return std::span<const double>(coordinates).subspan(i * dimension, dimension);
  }
};

enum class Containment : std::int32_t { inside = 0, outside = 1, nonfinite = 2, unsupported = 3 };

// The points of an empty set, a singleton or a bounded V-polyhedron, at most `limit` of them.
[[nodiscard]] std::variant<PointList, Diagnostic> enumerate_points(const sets::Set& set, std::size_t limit);

// The tolerant test: a deviation counts as inside up to relative * scale + absolute.
[[nodiscard]] Containment safe_contains(const sets::Set& safe, std::span<const double> point,
                                        double absolute_tolerance, double relative_tolerance);

// The V set of the successors of `stage`; their coordinates are taken over.
[[nodiscard]] std::variant<sets::Set, Diagnostic> make_reachable_set(const FixedPlanProblem& problem,
                                                                     std::size_t stage, PointList successors);

[[nodiscard]] FixedPlanOutcome propagate_fixed_plan(const FixedPlanProblem& problem,
                                                    std::size_t max_points_per_stage,
                                                    const RunControl& control);

namespace detail {

// The scenario points of a validated request, built once; they depend only on the initial and
// disturbance sets, not on the plan.
struct ScenarioPoints {
  PointList initial;
  std::vector<PointList> disturbances;
};

// Every request check, in order, ending with the point enumeration and the successor capacity.
[[nodiscard]] std::variant<ScenarioPoints, Diagnostic> validate_fixed_plan(const FixedPlanProblem& problem,
                                                                           std::size_t max_points_per_stage,
                                                                           const RunControl& control);

// Propagation of a request that validate_fixed_plan accepted with these points.
[[nodiscard]] FixedPlanOutcome propagate_validated(const FixedPlanProblem& problem, const ScenarioPoints& points,
                                                   const RunControl& control);

}  // namespace detail

}  // namespace qor::planning
