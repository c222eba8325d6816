#pragma once
// Closed intervals of doubles whose every operation widens its round-to-nearest result by one
// unit in the last place on each side. The widening is done on the bit pattern, so the enclosure
// does not depend on the rounding mode, on libm or on compiler flags. A nonfinite endpoint is
// kept as it is (never stepped back into the finite range), so an interval that overflowed stays
// visibly nonfinite through every later operation.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "qor/numeric/finite.hpp"

namespace qor::pruning {

// The next double above x; x itself for NaN and both infinities.
[[nodiscard]] inline double next_up(double x) noexcept {
  if (!is_finite(x)) return x;
  if (x == 0.0) return std::numeric_limits<double>::denorm_min();
  const auto bits = std::bit_cast<std::uint64_t>(x);
  return std::bit_cast<double>(x > 0.0 ? bits + 1 : bits - 1);
}
// The next double below x; x itself for NaN and both infinities.
[[nodiscard]] inline double next_down(double x) noexcept { return -next_up(-x); }

// The closed interval [lo, hi].
struct Interval {
  double lo;  // the lower end
  double hi;  // the upper end

  // [x, x].
  [[nodiscard]] static Interval point(double x) noexcept { return {x, x}; }
  // Both ends finite.
  [[nodiscard]] bool finite() const noexcept { return is_finite(lo) && is_finite(hi); }
  // The largest |x| over the interval.
  [[nodiscard]] double magnitude() const noexcept { return std::max(std::fabs(lo), std::fabs(hi)); }
  // A point near the middle, computed without overflow.
  [[nodiscard]] double midpoint() const noexcept { return 0.5 * lo + 0.5 * hi; }
  // lo <= x <= hi.
  [[nodiscard]] bool contains(double x) const noexcept { return lo <= x && x <= hi; }
};

// [lo, hi] widened by one ulp on each side.
[[nodiscard]] inline Interval widened(double lo, double hi) noexcept { return {next_down(lo), next_up(hi)}; }

// The sum, widened.
[[nodiscard]] inline Interval operator+(Interval a, Interval b) noexcept { return widened(a.lo + b.lo, a.hi + b.hi); }
// The difference with a number, widened.
[[nodiscard]] inline Interval operator-(Interval a, double b) noexcept { return widened(a.lo - b, a.hi - b); }

// A coefficient times an interval; a zero coefficient gives exactly the product the point
// computation forms, +0.0 or -0.0, so no width is invented where there is none.
[[nodiscard]] inline Interval operator*(double m, Interval x) noexcept {
  if (m == 0.0 && x.finite()) return {-0.0, 0.0};
  return m >= 0.0 ? widened(m * x.lo, m * x.hi) : widened(m * x.hi, m * x.lo);
}

// The product, widened; the whole line when a product of ends is not finite.
[[nodiscard]] inline Interval operator*(Interval a, Interval b) noexcept {
  const double p1 = a.lo * b.lo;
  const double p2 = a.lo * b.hi;
  const double p3 = a.hi * b.lo;
  const double p4 = a.hi * b.hi;
  // NaN (an infinity times zero) must survive the min and max: fmin would drop it.
  if (!is_finite(p1) || !is_finite(p2) || !is_finite(p3) || !is_finite(p4)) {
    return {-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  }
  return widened(std::min({p1, p2, p3, p4}), std::max({p1, p2, p3, p4}));
}

// |x| is exact, so only the endpoints' order needs care.
[[nodiscard]] inline Interval abs(Interval x) noexcept {
  if (x.lo >= 0.0) return x;
  if (x.hi <= 0.0) return {-x.hi, -x.lo};
  return {0.0, std::max(-x.lo, x.hi)};
}

// Upper bound of the computed hypot(a, b) over the two intervals. glibc documents at most one ulp
// of error for hypot on the platforms we build for; the result of the call at the largest
// magnitudes is widened by four ulps, which covers the error of the bounding call and that of
// every call inside the box (both at most one ulp of values below the bound).
[[nodiscard]] inline double hypot_upper(Interval a, Interval b) noexcept {
  double h = std::hypot(a.magnitude(), b.magnitude());
  for (int i = 0; i < 4; ++i) h = next_up(h);
  return h;
}

// The least |x| over the interval.
[[nodiscard]] inline double mignitude(Interval x) noexcept {
  if (x.lo >= 0.0) return x.lo;
  if (x.hi <= 0.0) return -x.hi;
  return 0.0;
}

// Lower bound of the computed hypot(a, b) over the two intervals (the margin of hypot_upper).
[[nodiscard]] inline double hypot_lower(Interval a, Interval b) noexcept {
  double h = std::hypot(mignitude(a), mignitude(b));
  for (int i = 0; i < 4; ++i) h = next_down(h);
  return std::max(h, 0.0);
}

}  // namespace qor::pruning
