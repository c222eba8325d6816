#pragma once
// Short ways to the common sets: boxes, intervals and points. Each builder checks its own bounds
// (equal lengths, lower <= upper), then calls the Set factory and returns its result unchanged,
// so NaN, infinite bounds, an empty id or bad labels are refused exactly as the factory refuses
// them. Labels are optional: none, or one per coordinate.
//
// Which form to build: the analyses read initial and disturbance sets as points (V sets or
// points) and test safe sets as constraints (H sets, points, whole space or empty), so a box is
// offered both ways.

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/sets/set.hpp"

namespace qor::sets {

// lower <= x <= upper as an H-polyhedron of 2n rows: x_i <= upper_i for i = 0..n-1, then
// -x_i <= -lower_i for i = 0..n-1; no equality rows.
[[nodiscard]] std::variant<Set, Diagnostic> box(std::string id, const std::vector<double>& lower,
                                                const std::vector<double>& upper,
                                                std::vector<std::string> labels = {});

// The same box as a V-polyhedron of its 2^n corners, no rays. Corner k (k = 0 .. 2^n - 1) takes
// upper_i where bit i of k is set and lower_i elsewhere, so coordinate 0 alternates fastest:
// in two dimensions (l0,l1), (u0,l1), (l0,u1), (u0,u1). Refused (unsupported, before anything
// is allocated) when 2^n exceeds max_corners.
[[nodiscard]] std::variant<Set, Diagnostic> box_corners(std::string id, const std::vector<double>& lower,
                                                        const std::vector<double>& upper, std::size_t max_corners,
                                                        std::vector<std::string> labels = {});

// [lower, upper] on the line: the one-dimensional box, as constraints and as its two end points.
[[nodiscard]] std::variant<Set, Diagnostic> interval(std::string id, double lower, double upper,
                                                     std::vector<std::string> labels = {});
// The V set of the interval's two end points, lower first.
[[nodiscard]] std::variant<Set, Diagnostic> interval_corners(std::string id, double lower, double upper,
                                                             std::vector<std::string> labels = {});

// The single point with these coordinates.
[[nodiscard]] std::variant<Set, Diagnostic> point(std::string id, const std::vector<double>& coordinates,
                                                  std::vector<std::string> labels = {});

}  // namespace qor::sets
