/*
 * Two tables drive the builders, one of calls that must succeed and one of calls that must be
 * refused. Successful results are compared through same_set with sets assembled directly from
 * matrices and vectors, so the expected row and corner order is written out rather than computed.
 * Refusals are compared by kind, field and full message, including those that come from the
 * vector, matrix and set factories underneath.
 */
#include "qor/sets/builders.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "qor/testing/matchers.hpp"
#include "qor/testing/same_values.hpp"

namespace qor::sets {
namespace {

using numeric::AuthoredMatrix;
using numeric::Matrix;
using numeric::Vector;
using qor::testing::HasDiagnostic;
using qor::testing::same_matrix;
using qor::testing::same_vector;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr auto unsupported = DiagnosticKind::unsupported;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Values are listed row after row. If the factory refuses them, std::get throws, so faulty test
// data cannot pass for a result.
Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return std::get<Matrix>(Matrix::create(AuthoredMatrix{rows, cols, std::move(values)}));
}
Vector vector(const std::vector<double>& values) { return std::get<Vector>(Vector::create(values)); }
Set take(std::variant<Set, Diagnostic> made) { return std::get<Set>(std::move(made)); }

// Same description, same representation alternative, and the same stored values bit for bit.
::testing::AssertionResult same_set(const Set& a, const Set& b) {
  // Covers id, dimension, tag, versions, boundedness, labels and the affine-dimension fact, which
  // leaves only the stored numbers to compare below.
  if (!(a.stored_description() == b.stored_description()))
    return ::testing::AssertionFailure() << "descriptions differ";
  const auto& x = a.stored_representation();
  const auto& y = b.stored_representation();
  // Must come before the branches below: they call std::get on y with the alternative found in x,
  // which would throw if the two differed.
  if (x.index() != y.index()) {
    return ::testing::AssertionFailure() << "representations " << x.index() << " and " << y.index();
  }
  if (const auto* h = std::get_if<HRepresentation>(&x)) {
    const auto& g = std::get<HRepresentation>(y);
    // The four comparisons are made while the list is built; the loop then returns the first that
    // failed, with its own explanation.
    for (auto r :
         {same_matrix(h->A, g.A), same_vector(h->b, g.b), same_matrix(h->A_eq, g.A_eq), same_vector(h->b_eq, g.b_eq)}) {
      if (!r) return r;
    }
  } else if (const auto* v = std::get_if<VRepresentation>(&x)) {
    const auto& w = std::get<VRepresentation>(y);
    if (auto r = same_matrix(v->V, w.V); !r) return r;
    return same_matrix(v->R, w.R);
  } else if (const auto* p = std::get_if<SingletonRepresentation>(&x)) {
    return same_vector(p->point, std::get<SingletonRepresentation>(y).point);
  }
  // The empty set and the whole space reach this line without a comparison of values, because they
  // store none.
  return ::testing::AssertionSuccess();
}

// The equality part has no rows but still n columns, as the set factory demands.
Set h_by_hand(const std::string& id, std::size_t n, std::size_t rows, std::vector<double> a,
              const std::vector<double>& b, std::vector<std::string> labels = {}) {
  return take(
      Set::h_polyhedron(SetHeader{id, n, std::move(labels)},
                        HRepresentation{matrix(rows, n, std::move(a)), vector(b), matrix(0, n, {}), vector({})}));
}
Set v_by_hand(const std::string& id, std::size_t n, std::size_t rows, std::vector<double> v,
              std::vector<std::string> labels = {}) {
  return take(Set::v_polyhedron(SetHeader{id, n, std::move(labels)},
                                VRepresentation{matrix(rows, n, std::move(v)), matrix(0, n, {})}));
}

// The built side stays a variant, so a refused call is reported under its case name instead of
// throwing while the table is set up.
struct SameCase {
  std::string name;
  std::variant<Set, Diagnostic> built;
  Set by_hand;
};

TEST(SetBuilders, EqualTheSetBuiltByHand) {
  // In the first case lower is (-1, -2) and upper is (1, 3). The rows read x0 <= 1, x1 <= 3, -x0
  // <= 1, -x1 <= 2, so the right-hand side is 1, 3, 1, 2. In the flat case the lower bound 0.0 is
  // negated, which is why -0.0 is expected: the comparison tells the two zeros apart. In R^0 a box
  // has no rows, while its corners are 2^0 = 1 point without coordinates.
  const std::vector<SameCase> cases = {
      {"box: upper rows, then lower rows", box("safe", {-1.0, -2.0}, {1.0, 3.0}, {"p", "v"}),
       h_by_hand("safe", 2, 4, {1, 0, 0, 1, -1, 0, 0, -1}, {1.0, 3.0, 1.0, 2.0}, {"p", "v"})},
      {"box with a flat side", box("flat", {0.5, 0.0}, {0.5, 1.0}),
       h_by_hand("flat", 2, 4, {1, 0, 0, 1, -1, 0, 0, -1}, {0.5, 1.0, -0.5, -0.0})},
      {"box of R^0", box("origin", {}, {}), h_by_hand("origin", 0, 0, {}, {})},
      {"corners: coordinate 0 alternates fastest", box_corners("w", {-1.0, -2.0}, {1.0, 3.0}, 4, {"a", "b"}),
       v_by_hand("w", 2, 4, {-1, -2, 1, -2, -1, 3, 1, 3}, {"a", "b"})},
      {"corners in three dimensions", box_corners("x0", {0, 10, 20}, {1, 11, 21}, 8),
       v_by_hand("x0", 3, 8, {0, 10, 20, 1, 10, 20, 0, 11, 20, 1, 11, 20, 0, 10, 21, 1, 10, 21, 0, 11, 21, 1, 11, 21})},
      {"corners of R^0: one empty point", box_corners("o", {}, {}, 1), v_by_hand("o", 0, 1, {})},
      {"interval", interval("s", -0.5, 2.0, {"x"}), h_by_hand("s", 1, 2, {1, -1}, {2.0, 0.5}, {"x"})},
      {"interval end points", interval_corners("w", -0.5, 2.0), v_by_hand("w", 1, 2, {-0.5, 2.0})},
      {"point", point("x0", {1.0, -0.0}), take(Set::singleton(SetHeader{"x0", 2, {}}, vector({1.0, -0.0})))},
  };
  for (const auto& c : cases) {
    const auto* s = std::get_if<Set>(&c.built);
    // ASSERT rather than EXPECT, because the next line dereferences s.
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_TRUE(same_set(*s, c.by_hand)) << c.name;
  }
}

struct ErrorCase {
  std::string name;
  std::variant<Set, Diagnostic> built;
  DiagnosticKind kind;
  std::string field;
  std::string message;
};

TEST(SetBuilders, Errors) {
  constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();
  // Equal bounds in 64 dimensions pass the order check, so the corner count is what gets refused.
  // 2^64 is one more than a 64-bit size_t can hold, so even the largest limit cannot admit it.
  const std::vector<double> wide(64, 0.0);
  // The numbers in the "exceeds" messages are coordinate indices, not bound values. A NaN bound
  // gets past the order check, since comparisons with NaN are false, and is refused later by the
  // vector factory. The case with max_corners 1 has both a reversed bound and 8 corners, which
  // fixes that bounds are checked first. Four dimensions give 16 corners, just over the limit of
  // 15.
  const std::vector<ErrorCase> cases = {
      {"lengths differ", box("b", {0, 0}, {1}), invalid, "sets.box.upper",
       "Upper bounds have 1 entries where lower bounds have 2."},
      {"corner lengths differ", box_corners("b", {0}, {1, 1}, 4), invalid, "sets.box.upper",
       "Upper bounds have 2 entries where lower bounds have 1."},
      {"lower above upper", box("b", {0, 2}, {1, 1}), invalid, "sets.box.bounds",
       "Lower bound 1 exceeds upper bound 1."},
      {"interval reversed", interval("i", 1.0, 0.0), invalid, "sets.box.bounds",
       "Lower bound 0 exceeds upper bound 0."},
      {"reversed before too many corners", box_corners("b", {0, 0, 1}, {1, 1, 0}, 1), invalid, "sets.box.bounds",
       "Lower bound 2 exceeds upper bound 2."},
      {"corners over the limit", box_corners("b", {0, 0, 0, 0}, {1, 1, 1, 1}, 15), unsupported, "sets.box.corners",
       "A box in 4 dimensions has 2^4 corners, more than max_corners (15)."},
      {"corners beyond size_t", box_corners("b", wide, wide, size_max), unsupported, "sets.box.corners",
       "A box in 64 dimensions has 2^64 corners, more than max_corners (18446744073709551615)."},
      {"NaN bound, from the vector factory", box("b", {nan}, {1}), invalid, "numeric.values",
       "Vector values must be finite doubles."},
      {"infinite bound, from the vector factory", box("b", {-inf}, {1}), invalid, "numeric.values",
       "Vector values must be finite doubles."},
      {"infinite corner, from the matrix factory", box_corners("b", {0}, {inf}, 2), invalid, "numeric.values",
       "Numeric coefficients must be finite doubles."},
      {"NaN point, from the vector factory", point("p", {nan}), invalid, "numeric.values",
       "Vector values must be finite doubles."},
      {"empty id, from the set factory", box("", {0}, {1}), invalid, "sets.id", "Set identity must be nonempty."},
      {"label count, from the set factory", box_corners("b", {0, 0}, {1, 1}, 4, {"x"}), invalid, "sets.labels",
       "Supply no labels or one label per ambient coordinate."},
      {"point labels, from the set factory", point("p", {0, 0}, {"x", "x"}), invalid, "sets.labels",
       "Coordinate labels must be nonempty and unique."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.built, HasDiagnostic(c.kind, c.field, c.message)) << c.name;
  }
}

}  // namespace
}  // namespace qor::sets
