#pragma once
// Points of a disturbance set for the plant of a closed loop: a seeded generator whose stream is
// the same on every platform (no standard distribution, whose algorithms the standard leaves
// open), draws from a bounded set, and the containment test of a given disturbance.
//
// A draw from a set, by its representation:
// - a point: that point;
// - a V set whose vertices are exactly the corners of an axis-aligned box (the form a box takes
//   in a problem file): every coordinate independently uniform between its bounds,
//   lower + u (upper - lower) with u = (next() >> 11) * 2^-53, clamped into the bounds, in
//   coordinate order (a coordinate with lower = upper is that value and takes no draw);
// - any other V set of c vertices: the convex combination sum_i lambda_i v_i with lambda uniform
//   on the simplex: c - 1 draws u are sorted and lambda are the gaps between 0, the sorted draws
//   and 1; the sum runs over the vertices in row order.
// A set of one vertex is its vertex; the generator is not advanced for a point or a single vertex.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qor/sets/set.hpp"

namespace qor::simulation {

// xoshiro256** seeded by four outputs of splitmix64 from the seed.
class Generator {
 public:
  // The generator that seed gives; equal seeds give equal streams.
  explicit Generator(std::uint64_t seed) noexcept;
  // The next 64 bits of the stream.
  [[nodiscard]] std::uint64_t next() noexcept;
  // Uniform on [0, 1) with 53 random bits.
  [[nodiscard]] double unit() noexcept;

 private:
  std::uint64_t s_[4];
};

// The bounds of a V set whose vertex rows are exactly the 2^d distinct corners of a box (d the
// number of coordinates with lower < upper), in any order; none for every other set.
struct Box {
  std::vector<double> lower;  // the lower bound of each coordinate
  std::vector<double> upper;  // the upper bound of each coordinate
};
// The box whose corners the set's vertices are, if they are.
[[nodiscard]] std::optional<Box> as_box(const sets::Set& set);

// Whether draw() can take points of the set: a point, or a V set with vertices and no rays.
[[nodiscard]] bool can_draw(const sets::Set& set);

// Precondition can_draw(set).
[[nodiscard]] std::vector<double> draw(const sets::Set& set, Generator& generator);

// Whether a disturbance lies in its set, or cannot be told.
enum class Membership : std::uint8_t { inside = 0, outside = 1, unknown = 2 };

// For a point and a box, the tolerant test of the safe sets (relative * max(1, |x|, |bound|) +
// absolute per coordinate); a V set of another shape is `unknown`.
[[nodiscard]] Membership disturbance_membership(const sets::Set& set, std::span<const double> w,
                                                double absolute_tolerance, double relative_tolerance);

}  // namespace qor::simulation
