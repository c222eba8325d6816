/*
 * Draws points from a disturbance set and tests whether a given point lies in one. Both start from
 * the set's stored representation: a singleton is answered directly, while a V set with vertices
 * and no rays goes through as_box, whose result selects coordinate-wise draws or a convex
 * combination, and a bound test or no verdict. The generator passed by the caller is the only
 * state that changes, so a result depends on the seed and on all earlier draws. can_draw has to
 * hold before draw is called.
 */
#include "qor/simulation/disturbance_points.hpp"

#include <algorithm>
#include <cmath>

namespace qor::simulation {

namespace {

std::uint64_t splitmix64(std::uint64_t& x) noexcept {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// k must lie in 1 .. 63, since k = 0 would shift by 64, which is undefined.
std::uint64_t rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

const sets::VRepresentation* bounded_vertices(const sets::Set& set) {
  const auto* v = std::get_if<sets::VRepresentation>(&set.stored_representation());
  if (v == nullptr || v->R.rows() != 0 || v->V.rows() == 0) return nullptr;
  return v;
}

bool within(double x, double lo, double hi, double absolute, double relative) {
  // An infinite x needs its own test: it makes the scale infinite too, and with a positive
  // relative tolerance the comparison inf <= inf would accept it.
  if (!std::isfinite(x)) return false;
  const double scale_lo = std::max({1.0, std::fabs(x), std::fabs(lo)});
  const double scale_hi = std::max({1.0, std::fabs(x), std::fabs(hi)});
  return lo - x <= relative * scale_lo + absolute && x - hi <= relative * scale_hi + absolute;
}

}  // namespace

Generator::Generator(std::uint64_t seed) noexcept {
  // Each call advances the local copy of the seed. The four internal values differ and the mixing
  // is one-to-one, so at most one word is zero and the state is not the all-zero one that xoshiro
  // cannot leave.
  for (auto& word : s_) word = splitmix64(seed);
}

std::uint64_t Generator::next() noexcept {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  // Taken before s_[1] changes below; the order of these updates defines the stream.
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double Generator::unit() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

std::optional<Box> as_box(const sets::Set& set) {
  const auto* v = bounded_vertices(set);
  if (v == nullptr) return std::nullopt;
  const std::size_t rows = v->V.rows();
  const std::size_t n = set.stored_description().ambient_dimension;
  Box box{std::vector<double>(n), std::vector<double>(n)};
  std::size_t spread = 0;
  for (std::size_t j = 0; j < n; ++j) {
    double lo = v->V.at(0, j);
    double hi = lo;
    for (std::size_t i = 1; i < rows; ++i) {
      lo = std::min(lo, v->V.at(i, j));
      hi = std::max(hi, v->V.at(i, j));
    }
    box.lower[j] = lo;
    box.upper[j] = hi;
    if (lo < hi) ++spread;
  }
  // The bound on spread is tested first so that the shift stays defined. A square has spread 2 and
  // needs 4 rows, so a triangle stops here; a single vertex has spread 0 and passes with 1 row.
  if (spread >= 63 || rows != (std::size_t{1} << spread)) return std::nullopt;
  // Each row names a corner by the bits of the coordinates at their upper bound; 2^d rows that
  // are all corners and pairwise different are every corner.
  std::vector<std::uint64_t> corners(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    std::uint64_t bits = 0;
    std::size_t bit = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const double x = v->V.at(i, j);
      // Exact comparison works because the bounds are copies of entries in this column.
      if (x != box.lower[j] && x != box.upper[j]) return std::nullopt;
      if (box.lower[j] < box.upper[j]) {
        if (x == box.upper[j]) bits |= std::uint64_t{1} << bit;
        ++bit;
      }
    }
    corners[i] = bits;
  }
  // Sorting makes repeated corners adjacent. Codes 0, 0, 1, 3 have the right count for a square
  // but miss corner 2, so they are refused.
  std::sort(corners.begin(), corners.end());
  if (std::adjacent_find(corners.begin(), corners.end()) != corners.end()) return std::nullopt;
  return box;
}

bool can_draw(const sets::Set& set) {
  return std::holds_alternative<sets::SingletonRepresentation>(set.stored_representation()) ||
         bounded_vertices(set) != nullptr;
}

std::vector<double> draw(const sets::Set& set, Generator& generator) {
  if (const auto* p = std::get_if<sets::SingletonRepresentation>(&set.stored_representation())) {
    const auto values = p->point.values();
    return {values.begin(), values.end()};
  }
  const auto& V = bounded_vertices(set)->V;
  const std::size_t n = set.stored_description().ambient_dimension;
  std::vector<double> w(n, 0.0);
  if (V.rows() == 1) {
    for (std::size_t j = 0; j < n; ++j) w[j] = V.at(0, j);
    return w;
  }
  if (const auto box = as_box(set)) {
    for (std::size_t j = 0; j < n; ++j) {
      const double lo = box->lower[j];
      const double hi = box->upper[j];
      // The clamp catches a sum that rounding carries past a bound.
      w[j] = lo == hi ? lo : std::clamp(lo + generator.unit() * (hi - lo), lo, hi);
    }
    return w;
  }
  const std::size_t c = V.rows();
  std::vector<double> cuts(c - 1);
  for (auto& u : cuts) u = generator.unit();
  std::sort(cuts.begin(), cuts.end());
  double previous = 0.0;
  for (std::size_t i = 0; i < c; ++i) {
    // The last gap ends at 1: for three vertices, sorted cuts 0.2 and 0.7 give the weights 0.2,
    // 0.5 and 0.3.
    const double next = i + 1 < c ? cuts[i] : 1.0;
    const double lambda = next - previous;
    previous = next;
    for (std::size_t j = 0; j < n; ++j) w[j] += lambda * V.at(i, j);
  }
  return w;
}

Membership disturbance_membership(const sets::Set& set, std::span<const double> w, double absolute_tolerance,
                                  double relative_tolerance) {
  const std::size_t n = set.stored_description().ambient_dimension;
  // The loops below index w by the set's dimension, so the length is settled first.
  if (w.size() != n) return Membership::outside;
  if (const auto* p = std::get_if<sets::SingletonRepresentation>(&set.stored_representation())) {
    for (std::size_t j = 0; j < n; ++j) {
      if (!within(w[j], p->point.at(j), p->point.at(j), absolute_tolerance, relative_tolerance)) return Membership::outside;
    }
    return Membership::inside;
  }
  const auto box = as_box(set);
  if (!box) return Membership::unknown;
  for (std::size_t j = 0; j < n; ++j) {
    if (!within(w[j], box->lower[j], box->upper[j], absolute_tolerance, relative_tolerance)) return Membership::outside;
  }
  return Membership::inside;
}

}  // namespace qor::simulation
