/*
 * Turns the bounds of a box into a set, either as inequalities or as corners: flat row-by-row
 * arrays are filled first and then passed through the checking factories, and the first Diagnostic
 * met is returned in place of a set.
 */
#include "qor/io/box.hpp"

#include <cstddef>
#include <utility>

namespace qor::io {
namespace {

// Returns true with the value in out, or false with the diagnostic in failure. The || chains below
// rely on this: they stop at the first refusal, so failure holds that one and no empty optional is
// read.
template <class Result, class T>
bool unpack(Result&& result, std::optional<T>& out, Diagnostic& failure) {
  if (auto* d = std::get_if<Diagnostic>(&result)) {
    failure = std::move(*d);
    return false;
  }
  out.emplace(std::get<T>(std::forward<Result>(result)));
  return true;
}

}  // namespace

std::variant<sets::Set, Diagnostic> box_as_h_set(const sets::SetHeader& header, const std::vector<double>& lower,
                                                 const std::vector<double>& upper) {
  const std::size_t n = lower.size();
  std::vector<double> a(2 * n * n, 0.0);
  std::vector<double> b(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // Row i bounds coordinate i from above and row n + i bounds it from below. With n = 2 and i =
    // 1 the entries set are a[3] = 1 and a[7] = -1.
    a[i * n + i] = 1.0;
    b[i] = upper[i];
    a[(n + i) * n + i] = -1.0;
    b[n + i] = -lower[i];
  }
  Diagnostic failure{};
  std::optional<numeric::Matrix> A, A_eq;
  std::optional<numeric::Vector> vb, vb_eq;
  if (!unpack(numeric::Matrix::create(numeric::AuthoredMatrix{2 * n, n, std::move(a)}), A, failure) ||
      !unpack(numeric::Vector::create(b), vb, failure) ||
      !unpack(numeric::Matrix::create(numeric::AuthoredMatrix{0, n, {}}), A_eq, failure) ||
      !unpack(numeric::Vector::create(std::vector<double>{}), vb_eq, failure)) {
    return failure;
  }
  return sets::Set::h_polyhedron(header, sets::HRepresentation{*A, *vb, *A_eq, *vb_eq});
}

std::variant<sets::Set, Diagnostic> box_as_v_set(const sets::SetHeader& header, const std::vector<double>& lower,
                                                 const std::vector<double>& upper) {
  const std::size_t n = lower.size();
  // The shift needs n below the bit width of size_t, which the callers' limit on 2^n has to
  // ensure.
  const std::size_t corners = std::size_t{1} << n;
  std::vector<double> v(corners * n);
  for (std::size_t j = 0; j < corners; ++j) {
    // For n = 2, corner j = 1 takes the lower bound of coordinate 0 and the upper bound of
    // coordinate 1.
    for (std::size_t i = 0; i < n; ++i) v[j * n + i] = ((j >> (n - 1 - i)) & 1U) != 0 ? upper[i] : lower[i];
  }
  Diagnostic failure{};
  std::optional<numeric::Matrix> V, R;
  if (!unpack(numeric::Matrix::create(numeric::AuthoredMatrix{corners, n, std::move(v)}), V, failure) ||
      !unpack(numeric::Matrix::create(numeric::AuthoredMatrix{0, n, {}}), R, failure)) {
    return failure;
  }
  return sets::Set::v_polyhedron(header, sets::VRepresentation{*V, *R});
}

}  // namespace qor::io
