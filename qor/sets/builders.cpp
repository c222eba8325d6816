/*
 * Turns plain bounds or coordinates into sets in one of three forms: rows of inequalities, a list
 * of corners, or a single point. Refusals come back as a Diagnostic in the returned variant. Both
 * box forms check their bounds first, then fill a row-major array and pass it through the matrix
 * factory before a Set is built. The interval functions are the one-dimensional case of the box
 * functions, while a point needs only the vector factory.
 */
#include "qor/sets/builders.hpp"

#include <limits>
#include <optional>
#include <utility>

#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"

namespace qor::sets {
namespace {

using numeric::AuthoredMatrix;
using numeric::Matrix;
using numeric::Vector;

// The bounds of a box: equal lengths, then lower_i <= upper_i for each i. A NaN bound passes
// here (every comparison with it is false) and is refused by the factory as nonfinite.
std::optional<Diagnostic> check_bounds(const std::vector<double>& lower, const std::vector<double>& upper) {
  // Lengths are compared first because the loop below indexes both vectors by the size of lower.
  if (lower.size() != upper.size()) {
    return invalid_input("sets.box.upper", "Upper bounds have " + std::to_string(upper.size()) +
                                               " entries where lower bounds have " + std::to_string(lower.size()) +
                                               ".");
  }
  for (std::size_t i = 0; i < lower.size(); ++i) {
    // Equal bounds pass, so a box may be flat in some coordinates.
    if (lower[i] > upper[i]) {
      return invalid_input("sets.box.bounds",
                           "Lower bound " + std::to_string(i) + " exceeds upper bound " + std::to_string(i) + ".");
    }
  }
  return std::nullopt;
}

// Both arguments of the Matrix factory come from shapes built here, so the only possible
// refusals are the factory's value checks; they are passed on.
template <class Build>
std::variant<Set, Diagnostic> with_matrix(const AuthoredMatrix& authored, Build build) {
  // build runs at most once, and only on an accepted matrix, so callers may move their captures
  // inside it.
  auto made = Matrix::create(authored);
  if (auto* d = std::get_if<Diagnostic>(&made)) return std::move(*d);
  return build(std::get<Matrix>(std::move(made)));
}

}  // namespace

std::variant<Set, Diagnostic> box(std::string id, const std::vector<double>& lower, const std::vector<double>& upper,
                                  std::vector<std::string> labels) {
  if (auto d = check_bounds(lower, upper)) return *std::move(d);
  const std::size_t n = lower.size();
  // Row i states x_i <= upper_i and row n + i states -x_i <= -lower_i. For lower {1, -1} and upper
  // {2, 3}, the rows are (1, 0), (0, 1), (-1, 0), (0, -1) and b is {2, 3, -1, 1}.
  AuthoredMatrix a{2 * n, n, std::vector<double>(2 * n * n, 0.0)};
  std::vector<double> b(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    a.values[i * n + i] = 1.0;
    b[i] = upper[i];
    a.values[(n + i) * n + i] = -1.0;
    b[n + i] = -lower[i];
  }
  // A refused b returns here, so the lambda below can take the Vector out without testing it.
  auto b_vector = Vector::create(b);
  if (auto* d = std::get_if<Diagnostic>(&b_vector)) return std::move(*d);
  return with_matrix(a, [&](Matrix A) -> std::variant<Set, Diagnostic> {
    return Set::h_polyhedron(SetHeader{std::move(id), n, std::move(labels)},
                             HRepresentation{std::move(A), std::get<Vector>(std::move(b_vector)),
                                             std::get<Matrix>(Matrix::create(AuthoredMatrix{0, n, {}})),
                                             std::get<Vector>(Vector::create({}))});
  });
}

std::variant<Set, Diagnostic> box_corners(std::string id, const std::vector<double>& lower,
                                          const std::vector<double>& upper, std::size_t max_corners,
                                          std::vector<std::string> labels) {
  if (auto d = check_bounds(lower, upper)) return *std::move(d);
  const std::size_t n = lower.size();
  const std::size_t digits = std::numeric_limits<std::size_t>::digits;
  // Shifting by the full width of size_t or more is undefined, so 0 stands in and n >= digits
  // refuses that case.
  const std::size_t corners = n < digits ? std::size_t{1} << n : 0;
  // The last test keeps corners * n within what a vector can hold, so the product cannot wrap.
  // With n = 0 there is one corner without coordinates, and the division is skipped.
  if (n >= digits || corners > max_corners || (n != 0 && corners > std::vector<double>().max_size() / n)) {
    return unsupported("sets.box.corners", "A box in " + std::to_string(n) + " dimensions has 2^" + std::to_string(n) +
                                               " corners, more than max_corners (" + std::to_string(max_corners) +
                                               ").");
  }
  AuthoredMatrix v{corners, n, std::vector<double>(corners * n)};
  for (std::size_t k = 0; k < corners; ++k) {
    // Bit i of k picks the bound for coordinate i: in two dimensions k = 2 gives (lower[0],
    // upper[1]). A flat coordinate yields repeated corners, which are kept here.
    for (std::size_t i = 0; i < n; ++i) v.values[k * n + i] = ((k >> i) & 1U) != 0 ? upper[i] : lower[i];
  }
  return with_matrix(v, [&](Matrix V) {
    return Set::v_polyhedron(SetHeader{std::move(id), n, std::move(labels)},
                             VRepresentation{std::move(V), std::get<Matrix>(Matrix::create(AuthoredMatrix{0, n, {}}))});
  });
}

std::variant<Set, Diagnostic> interval(std::string id, double lower, double upper, std::vector<std::string> labels) {
  return box(std::move(id), {lower}, {upper}, std::move(labels));
}

std::variant<Set, Diagnostic> interval_corners(std::string id, double lower, double upper,
                                               std::vector<std::string> labels) {
  // One dimension has exactly 2^1 = 2 corners, so this limit never refuses.
  return box_corners(std::move(id), {lower}, {upper}, 2, std::move(labels));
}

std::variant<Set, Diagnostic> point(std::string id, const std::vector<double>& coordinates,
                                    std::vector<std::string> labels) {
  auto made = Vector::create(coordinates);
  if (auto* d = std::get_if<Diagnostic>(&made)) return std::move(*d);
  return Set::singleton(SetHeader{std::move(id), coordinates.size(), std::move(labels)},
                        std::get<Vector>(std::move(made)));
}

}  // namespace qor::sets
