/*
 * Checks the seeded generator, the recognition of boxes from vertex lists, random draws from a set
 * and the membership test against small sets written out by hand. One helper turns flat
 * coordinates into vertex sets, which the tests hand to as_box, draw, can_draw and
 * disturbance_membership. The seeds are fixed, so the bounds on sampled values are checked against
 * the same streams on every run.
 */
#include "qor/simulation/disturbance_points.hpp"

#include <gtest/gtest.h>

#include "qor/testing/workloads.hpp"

namespace qor::simulation {
namespace {

using namespace qor::testing::workloads;

// `values` lists one vertex after another: (2, 2, {1, -1, 1, 1}) is the points (1, -1) and (1, 1).
// The second matrix has no rows, so the vertices alone describe the set.
sets::Set vertices(std::size_t rows, std::size_t n, std::vector<double> values) {
  return unwrap<sets::Set>(sets::Set::v_polyhedron({"w", n, {}}, {matrix(rows, n, std::move(values)), matrix(0, n, {})}));
}

TEST(Generator, TheSameSeedGivesTheSameStreamAndOthersDiffer) {
  Generator a(5), b(5), c(6);
  for (int i = 0; i < 100; ++i) {
    const auto x = a.next();
    EXPECT_EQ(x, b.next());
    // Compares draws at the same position, so seeds 5 and 6 must not coincide at any of the 100
    // positions.
    EXPECT_NE(x, c.next());
  }
  Generator u(1);
  for (int i = 0; i < 1000; ++i) {
    const double x = u.unit();
    ASSERT_GE(x, 0.0);
    ASSERT_LT(x, 1.0);
  }
}

TEST(Box, CornersInAnyOrderAreABoxAndOtherVertexListsAreNot) {
  struct Case {
    const char* name;
    sets::Set set;
    bool box;
  };
  // The flat box has first coordinate 1 at both vertices, so two corners describe it instead of
  // four. The repeated corner list has four rows as well, but (1, 0) twice and (0, 1) missing, so
  // counting rows would not reject it.
  const std::vector<Case> cases = {
      {"corners", vertices(4, 2, {0.1, -0.2, -0.1, -0.2, 0.1, 0.2, -0.1, 0.2}), true},
      {"flat box", vertices(2, 2, {1, -1, 1, 1}), true},
      {"one vertex", vertices(1, 2, {1, 2}), true},
      {"triangle", vertices(3, 2, {0, 0, 1, 0, 0, 1}), false},
      {"repeated corner", vertices(4, 2, {0, 0, 1, 0, 1, 0, 1, 1}), false},
      {"corners and centre", vertices(5, 2, {0, 0, 1, 0, 0, 1, 1, 1, 0.5, 0.5}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(as_box(c.set).has_value(), c.box) << c.name;
  const auto box = as_box(cases[0].set);
  EXPECT_EQ(box->lower, (std::vector<double>{-0.1, -0.2}));
  EXPECT_EQ(box->upper, (std::vector<double>{0.1, 0.2}));
}

TEST(Draw, BoxesAreFilledCoordinatewiseAndOtherSetsByConvexCombinations) {
  const auto box = vertices(4, 2, {-1, -2, -1, 2, 1, -2, 1, 2});
  const auto triangle = vertices(3, 2, {0, 0, 1, 0, 0, 1});
  Generator g(42);
  // The extremes start at the wrong ends of [-1, 1], so the first draw replaces both.
  double box_min = 1, box_max = -1, corner_sum = 0;
  for (int i = 0; i < 2000; ++i) {
    const auto w = draw(box, g);
    ASSERT_EQ(w.size(), 2u);
    ASSERT_LE(std::abs(w[0]), 1.0);
    ASSERT_LE(std::abs(w[1]), 2.0);
    box_min = std::min(box_min, w[0]);
    box_max = std::max(box_max, w[0]);
    const auto t = draw(triangle, g);
    ASSERT_GE(t[0], 0.0);
    ASSERT_GE(t[1], 0.0);
    // The slack of 1e-15 allows for rounding in the weighted sums.
    ASSERT_LE(t[0] + t[1], 1.0 + 1e-15);
    corner_sum += t[0];
  }
  // Spread over the whole box; the triangle's mean first coordinate is 1/3.
  EXPECT_LT(box_min, -0.95);
  EXPECT_GT(box_max, 0.95);
  EXPECT_NEAR(corner_sum / 2000, 1.0 / 3.0, 0.03);
  const auto point = unwrap<sets::Set>(sets::Set::singleton({"w", 2, {}}, vec({0.5, -0.5})));
  Generator h(42), untouched(42);
  EXPECT_EQ(draw(point, h), (std::vector<double>{0.5, -0.5}));
  // Drawing from a single point must consume no random number: h continues like a generator that
  // was never used.
  EXPECT_EQ(h.next(), untouched.next());
  EXPECT_FALSE(can_draw(unwrap<sets::Set>(sets::Set::empty({"w", 2, {}}))));
  EXPECT_FALSE(can_draw(vertices(0, 2, {})));
}

TEST(Membership, PointsAndBoxesAreTestedWithTheToleranceOthersAreUnknown) {
  const auto box = vertices(2, 1, {-0.1, 0.1});
  const auto point = unwrap<sets::Set>(sets::Set::singleton({"w", 1, {}}, vec({0.0})));
  const auto triangle = vertices(3, 2, {0, 0, 1, 0, 0, 1});
  struct Case {
    const sets::Set* set;
    std::vector<double> w;
    Membership expected;
  };
  // With both tolerances at 1e-8, 0.1 + 5e-9 passes the bound by less than either, while 0.1 +
  // 3e-8 exceeds even their sum. A w of the wrong length is outside, and the triangle gives
  // unknown although (0.1, 0.1) lies in it.
  const std::vector<Case> cases = {
      {&box, {0.1}, Membership::inside},    {&box, {0.1 + 5e-9}, Membership::inside},
      {&box, {0.1 + 3e-8}, Membership::outside}, {&box, {-0.2}, Membership::outside},
      {&box, {0.0, 0.0}, Membership::outside},   {&point, {0.0}, Membership::inside},
      {&point, {1e-3}, Membership::outside},     {&triangle, {0.1, 0.1}, Membership::unknown},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(disturbance_membership(*cases[i].set, cases[i].w, 1e-8, 1e-8), cases[i].expected) << i;
  }
}

}  // namespace
}  // namespace qor::simulation
