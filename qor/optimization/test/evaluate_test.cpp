/*
 * Pins down what Objective::evaluate returns for affine, quadratic and residual-norm objectives: a
 * double on success, a diagnostic for a bad point, or a stop report when a finite point leads to
 * nonfinite arithmetic. The tests move from rejected points through ordinary and extreme values to
 * the exact bits of the result, so the order of floating-point operations is part of the contract.
 * The last test holds detail::evaluate_rows to the same answers, with evaluate itself as the
 * reference. Small objectives shared by the tests live in the fixture, which GoogleTest builds
 * afresh for each one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "qor/optimization/evaluate_internal.hpp"
#include "qor/optimization/test/builders.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::optimization {
namespace {

using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;
using test::affine;
using test::make_objective;
using test::quadratic;
using test::residual;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class ObjectiveEvaluate : public ::testing::Test {
 protected:
  // In order: x0 + x1, x^2, and the Euclidean length of the point. A quadratic is half of x'Qx
  // plus its linear term and offset, so Q = [[2]] gives x^2.
  const Objective affine2 = make_objective(affine({1, 1}, 0.0));
  const Objective quadratic1 = make_objective(quadratic(1, 1, {2}, {0}, 0.0));
  const Objective identity_residual = make_objective(residual(2, 2, {1, 0, 0, 1}, {0, 0}));
};

// After recording the failure it returns NaN, so a table loop can carry on to its other cases;
// EXPECT_DOUBLE_EQ fails on NaN as well.
double value_of(const EvaluationResult& result) {
  if (const auto* v = std::get_if<double>(&result)) return *v;
  ADD_FAILURE() << "no value but " << ::testing::PrintToString(result);
  return nan;
}

TEST_F(ObjectiveEvaluate, RejectsPointsLengthFirst) {
  const std::string length = "Point dimension does not match objective.";
  const std::string finite = "Point must be finite.";
  struct Case {
    std::string name;
    const Objective* objective;
    std::vector<double> point;
    std::string message;
  };
  // The first case breaks both rules, one NaN where two coordinates are needed, and must report
  // the length. The table stores pointers to objectives, which stay valid because the fixture
  // outlives the loop.
  const std::vector<Case> cases = {
      {"too short and NaN", &affine2, {nan}, length},
      {"too long", &quadratic1, {1, 2}, length},
      {"empty", &identity_residual, {}, length},
      {"NaN", &affine2, {1, nan}, finite},
      {"infinity in a quadratic point", &quadratic1, {-inf}, finite},
      {"infinity in a residual point", &identity_residual, {inf, 0}, finite},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.objective->evaluate(c.point),
                HasDiagnostic(DiagnosticKind::invalid_input, "objective.point", c.message))
        << c.name;
  }
}

TEST_F(ObjectiveEvaluate, Values) {
  const Objective empty_affine = make_objective(affine({}, -2.5));
  // A 0x3 map still has dimension 3, taken from its columns, so the point needs three coordinates
  // although no residual is formed.
  const Objective empty_residual = make_objective(residual(0, 3, {}, {}));
  const Objective shifted = make_objective(quadratic(1, 1, {2}, {-2}, 1.0));  // (x - 1)^2
  struct Case {
    std::string name;
    const Objective* objective;
    std::vector<double> point;
    double expected;
  };
  // At 3 the quadratic gives 0.5 * 3 * (2 * 3) = 9, and the shifted one at 2 gives 0.5 * 2 * 4 - 4
  // + 1 = 1. Squaring 1e200 would overflow to infinity and squaring 3e-200 would underflow to
  // zero, so those two residual cases pass only if the norm avoids the plain squares.
  const std::vector<Case> cases = {
      {"affine", &affine2, {2, -0.5}, 1.5},
      {"affine without coordinates", &empty_affine, {}, -2.5},
      {"Q = [[2]] at 3", &quadratic1, {3}, 9.0},
      {"(x - 1)^2 at 2", &shifted, {2}, 1.0},
      {"(x - 1)^2 at 1", &shifted, {1}, 0.0},
      {"residual at (3, 4)", &identity_residual, {3, 4}, 5.0},
      {"residual at (1e200, 1e200) does not overflow", &identity_residual, {1e200, 1e200}, 1.4142135623730951e200},
      {"residual below the square's underflow", &identity_residual, {3e-200, 4e-200}, 5e-200},
      {"residual of a map without rows", &empty_residual, {1, 2, 3}, 0.0},
  };
  for (const auto& c : cases) {
    // Allows four units in the last place; exact bits are checked separately below.
    EXPECT_DOUBLE_EQ(value_of(c.objective->evaluate(c.point)), c.expected) << c.name;
  }
}

TEST_F(ObjectiveEvaluate, NonfiniteArithmeticStops) {
  // At (1, 1) the row sum is 2e308, beyond the largest double of about 1.8e308, though each
  // product still fits.
  const Objective big_residual = make_objective(residual(1, 2, {1e308, 1e308}, {0}));
  // Maps of at most as many rows as columns, and one with more.
  const Objective square2 = make_objective(residual(2, 2, {0.7, -1.3, 2.1, 0.4}, {0.3, -0.2}));
  const Objective wide3 = make_objective(residual(2, 3, {0.7, -1.3, 2.1, 0.4, -0.9, 1.7}, {0.3, -0.2}));
  const std::string quadratic_message = "Nonrepresentable objective arithmetic or eigensolver failure.";
  struct Case {
    std::string name;
    const Objective* objective;
    std::vector<double> point;
    std::string message;
  };
  // The two quadratic cases overflow at different steps. At 1e308 the row sum 2 * 1e308 is already
  // infinite; at 1e155 the row sum 2e155 is finite and only 0.5 * 1e155 * 2e155 = 1e310 overflows.
  // The points themselves are finite, so the outcome is a stop report and not a rejected point.
  const std::vector<Case> cases = {
      {"affine sum", &affine2, {1e308, 1e308}, "Nonfinite objective arithmetic."},
      {"quadratic row sum", &quadratic1, {1e308}, quadratic_message},
      {"quadratic running value", &quadratic1, {1e155}, quadratic_message},
      {"residual row", &big_residual, {1, 1}, "Nonfinite residual arithmetic."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.objective->evaluate(c.point), HasStopReport(StopReason::numerical_failure, c.message)) << c.name;
  }
}

// Each input is chosen so that contracting into fused multiply-adds, or regrouping the sums,
// changes the last bit; the alternatives are computed here to show that they do.
TEST_F(ObjectiveEvaluate, FollowsTheWrittenOperationOrderBitForBit) {
  const Objective affine_objective = make_objective(affine({0.13, 2.39}, 3.87));
  const Objective quadratic_objective = make_objective(quadratic(2, 2, {2.9, 0.93, 0.93, 1.65}, {-5.62, -3.37}, -3.53));
  const Objective residual_objective = make_objective(residual(1, 2, {9.13, -2.73}, {4.48}));

  const double qx0 = 3.2, qx1 = -2.01;
  // Starts from the offset and adds, coordinate by coordinate, the half product and then the
  // linear term, with each multiply-add rounded once instead of twice.
  auto quadratic_fused = [&] {
    const double s0 = std::fma(0.93, qx1, 2.9 * qx0);
    const double s1 = std::fma(1.65, qx1, 0.93 * qx0);
    const double v0 = std::fma(-5.62, qx0, std::fma(qx0 * 0.5, s0, -3.53));
    return std::fma(-3.37, qx1, std::fma(qx1 * 0.5, s1, v0));
  };
  // Sums the quadratic part and the linear part on their own and adds the offset last, which is
  // the same value in exact arithmetic but rounds differently.
  auto quadratic_regrouped = [&] {
    const double s0 = 2.9 * qx0 + 0.93 * qx1;
    const double s1 = 0.93 * qx0 + 1.65 * qx1;
    return 0.5 * (qx0 * s0 + qx1 * s1) + (-5.62 * qx0 + -3.37 * qx1) + -3.53;
  };

  struct Case {
    std::string name;
    const Objective* objective;
    std::vector<double> point;
    // Expected result as a bit pattern, since a tolerance would hide the last-bit differences the
    // test is about.
    std::uint64_t bits;
    std::vector<double> other_orders;
  };
  // With one row the norm is the absolute value of the residual, so the residual alternatives use
  // std::fabs. One starts from minus the target and fuses each product in; the other adds the
  // products first and subtracts the target afterwards.
  const std::vector<Case> cases = {
      {"affine", &affine_objective, {5.52, -4.73}, 0xc01ade4f765fd8b0,
       {std::fma(2.39, -4.73, std::fma(0.13, 5.52, 3.87)), 3.87 + (0.13 * 5.52 + 2.39 * -4.73)}},
      {"quadratic", &quadratic_objective, {qx0, qx1}, 0xc00453ec02f2f98c, {quadratic_fused(), quadratic_regrouped()}},
      {"residual", &residual_objective, {5.42, 9.72}, 0x40327810624dd2f0,
       {std::fabs(std::fma(-2.73, 9.72, std::fma(9.13, 5.42, -4.48))),
        std::fabs((9.13 * 5.42 + -2.73 * 9.72) - 4.48)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(value_of(c.objective->evaluate(c.point))), c.bits) << c.name;
    // A case whose alternative gave the same bits would pass under either order and prove nothing,
    // so that counts as a failure too.
    for (const double other : c.other_orders) {
      EXPECT_NE(std::bit_cast<std::uint64_t>(other), c.bits) << c.name << " does not discriminate";
    }
  }
}

// The batch gives evaluate's value for every point, bit for bit, and stops at the first point
// whose evaluation is not a value, with that result; rows may be strided.
TEST_F(ObjectiveEvaluate, RowBatchIsEvaluatePointByPoint) {
  const Objective residual3 = make_objective(residual(3, 2, {0.7, -1.3, 2.1, 0.4, -0.9, 1.7}, {0.3, -0.2, 1.1}));
  const Objective big_residual = make_objective(residual(1, 2, {1e308, 1e308}, {0}));
  // Maps of at most as many rows as columns, and one with more.
  const Objective square2 = make_objective(residual(2, 2, {0.7, -1.3, 2.1, 0.4}, {0.3, -0.2}));
  const Objective wide3 = make_objective(residual(2, 3, {0.7, -1.3, 2.1, 0.4, -0.9, 1.7}, {0.3, -0.2}));
  // Rows lie three doubles apart whatever the dimension. Two-coordinate objectives skip the third
  // value, quadratic1 reads only the first, and wide3 uses all three, so for it the -77.0 is a
  // real coordinate.
  struct Case {
    std::string name;
    const Objective* objective;
    std::vector<double> rows;  // three coordinates per row, the last one padding
    std::size_t failing;       // the index of the first failing row, or rows / 3
  };
  std::vector<double> many;
  for (int i = 0; i < 90; ++i) many.insert(many.end(), {0.37 * i - 9.1, 5.3 - 0.11 * i, -77.0});
  std::vector<double> late_nan = many;
  // Second coordinate of row 41, flat index 124. The objectives run on late_nan have at least two
  // coordinates, so they do read this value.
  late_nan[3 * 41 + 1] = nan;
  // In the overflow case row 1 is (1, 1) and sums to 2e308, while row 2 would evaluate normally
  // again: the batch must stop at 1 and not skip over the failing row.
  const std::vector<Case> cases = {
      {"residual", &residual3, many, 90},
      {"residual, nonfinite point", &residual3, late_nan, 41},
      {"residual, overflow", &big_residual, {0, 0, 0, 1, 1, 0}, 1},
      {"square residual", &square2, many, 90},
      {"square residual, nonfinite point", &square2, late_nan, 41},
      {"residual of three coordinates", &wide3, many, 90},
      {"residual of three coordinates, nonfinite point", &wide3, late_nan, 41},
      {"affine", &affine2, many, 90},
      {"affine, nonfinite point", &affine2, late_nan, 41},
      {"quadratic", &quadratic1, {1, 0, 0, 2, 0, 0, inf, 0, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.objective->dimension();
    const std::size_t count = c.rows.size() / 3;
    // A norm is never negative, so for the residual cases a slot the batch left unwritten cannot
    // pass for a result.
    std::vector<double> values(count, -1.0);
    const auto failure = detail::evaluate_rows(*c.objective, c.rows.data(), 3, count, values.data());
    // Only rows before the failure are compared; slots from the failing row on are not looked at.
    for (std::size_t i = 0; i < std::min(c.failing, count); ++i) {
      const auto expected = c.objective->evaluate(std::span<const double>(c.rows.data() + 3 * i, n));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(values[i]), std::bit_cast<std::uint64_t>(value_of(expected))) << i;
    }
    if (c.failing == count) {
      EXPECT_FALSE(failure.has_value());
      continue;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->index, c.failing);
    // Compares printed text, which covers whichever alternative, diagnostic or stop report, the
    // single evaluation returns for that row.
    EXPECT_EQ(
        ::testing::PrintToString(failure->result),
        ::testing::PrintToString(c.objective->evaluate(std::span<const double>(c.rows.data() + 3 * c.failing, n))));
  }
}

}  // namespace
}  // namespace qor::optimization
