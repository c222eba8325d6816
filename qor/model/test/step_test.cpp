/*
 * Exercises the affine transition x' = A*x + B*u + E*w + offset, checking which requests are
 * refused, which overflow is reported and which exact bits come out. The tests are mostly tables
 * of cases: a row builds a System from authored coefficients and a time grid, runs a step and
 * compares the variant result. The nonfinite and bit-exact tables send the same data through
 * System::step, detail::step_into, detail::StageStep and its batch call each, because these routes
 * have to agree to the last bit and on the failure message. The later tests call accumulate_affine
 * directly, with strided matrices, long term lists and an empty offset.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "qor/model/step_internal.hpp"
#include "qor/model/system.hpp"
#include "qor/model/test/builders.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::model {
namespace {

using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;
using test::dynamics;
using test::grid;
using test::make_system;
using test::system_spec;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr auto numerical_failure = StopReason::numerical_failure;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Turns doubles into their bit patterns so that a comparison is exact. Comparing with == would
// accept -0.0 for +0.0, a difference that the signed-zero case below has to catch.
std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

// Both inputs stay untouched. The batch tests use it to lay vectors end to end, which is the
// contiguous layout that each reads its states and externals from.
template <class T>
std::vector<T> concat(const std::vector<T>& a, const std::vector<T>& b) {
  std::vector<T> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// n = 2, m = 1, p = 1, T = 2.
System small_system() {
  return make_system(system_spec({2, 1, 1}, dynamics(2, 1, 1, {1, 0, 0, 1}, {1, 1}, {1, 1}, {0, 0})), grid(2));
}

// Rows with two faults pin the order of checks: stage, then x, then u, then w. With k = 2, a short
// x and NaN in u and w, the stage is what must be reported. Swapping two checks in step would
// change the field and message of such a row.
TEST(Step, RejectedRequestsInCheckOrder) {
  const System s = small_system();
  // One state time means T = 0, so [0,T) is empty and even k = 0 must be refused.
  const System t0 = make_system(system_spec({2, 1, 1}, dynamics(2, 1, 1, {1, 0, 0, 1}, {1, 1}, {1, 1}, {0, 0})), {0.0});
  const std::vector<double> x{1, 2}, u{1}, w{1};
  const std::vector<double> short_x{1}, inf_x{1, inf}, nan_u{nan}, long_u{1, 1}, empty{}, nan_w{nan};
  struct Case {
    std::string name;
    const System* system;
    std::size_t k;
    // The spans do not own their data. They view the named vectors above, which have to stay alive
    // until the loop has finished.
    std::span<const double> x, u, w;
    std::string field;
    std::string message;
  };
  const std::string stage = "Expected a transition stage in [0,T)";
  const std::string state = "Expected a finite state vector of dimension n";
  // On the two-transition grid the valid stages are 0 and 1, so k = 2 is the first one refused.
  // The largest size_t guards against a bound check that wraps, such as one written as k + 1 > T.
  const std::vector<Case> cases = {
      {"k = T", &s, 2, x, u, w, "model.stage", stage},
      {"k far off the grid", &s, std::numeric_limits<std::size_t>::max(), x, u, w, "model.stage", stage},
      {"any k when T = 0", &t0, 0, x, u, w, "model.stage", stage},
      {"stage before vectors", &s, 2, short_x, nan_u, nan_w, "model.stage", stage},
      {"x of length n-1", &s, 0, short_x, u, w, "model.step.state", state},
      {"x with an infinity", &s, 1, inf_x, u, w, "model.step.state", state},
      {"bad x before bad u", &s, 0, inf_x, nan_u, w, "model.step.state", state},
      {"u with a NaN", &s, 0, x, nan_u, w, "model.step.control", "Expected a finite control vector of dimension m"},
      {"u of length m+1 before bad w", &s, 0, x, long_u, nan_w, "model.step.control",
       "Expected a finite control vector of dimension m"},
      {"empty w when p = 1", &s, 0, x, u, empty, "model.step.external",
       "Expected a finite external vector of dimension p"},
      {"w with a NaN", &s, 1, x, u, nan_w, "model.step.external", "Expected a finite external vector of dimension p"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.system->step(c.k, c.x, c.u, c.w), HasDiagnostic(invalid, c.field, c.message)) << c.name;
  }
}

// The largest double is about 1.8e308, so 1e308 is finite while 1e308 + 1e308 and 1e308 * 1e308
// overflow. Each row places such an overflow at a chosen point and expects the message to name the
// operation, the term, the row and, for a product, the column.
TEST(Step, NonfiniteArithmeticReportsTheFirstFailure) {
  constexpr double big = 1e308;
  struct Case {
    std::string name;
    SystemDimensions dims;
    AuthoredDynamics d;
    std::vector<double> x, u, w;
    std::string message;
  };
  // The order is row by row: a row runs through A*x, B*u, E*w and its offset before the next row
  // starts. Several cases hold a second overflow that must stay unreported. With A = [[0, 0],
  // [1e308, 0]], x = (1e308, 0) and E*w overflowing in row 0, the message names E*w row 0,
  // although A*x would overflow in row 1. In the last case 1e308 + 0.5e308 is still finite, and
  // adding another 0.5e308 gives the overflow.
  const std::vector<Case> cases = {
      {"product", {1, 0, 0}, dynamics(1, 0, 0, {big}, {}, {}, {0}), {big}, {}, {},
       "step nonfinite product in A*x row 0 column 0"},
      {"sum of two finite products", {2, 0, 0}, dynamics(2, 0, 0, {big, big, 0, 0}, {}, {}, {0, 0}), {1, 1}, {}, {},
       "step nonfinite sum in A*x row 0"},
      {"B*u row 0 column 1", {1, 2, 1}, dynamics(1, 2, 1, {1}, {1, big}, {big}, {0}), {1}, {1, big}, {big},
       "step nonfinite product in B*u row 0 column 1"},
      {"A*x row 2", {3, 0, 0}, dynamics(3, 0, 0, {0, 0, 1, 0, 0, 1, 1, 1, 0}, {}, {}, {0, 0, 0}), {big, big, 1},
       {}, {}, "step nonfinite sum in A*x row 2"},
      {"offset sum", {1, 1, 1}, dynamics(1, 1, 1, {1}, {1}, {1}, {big}), {big}, {0}, {0},
       "step nonfinite offset sum at row 0"},
      // Every partial sum is tested, not only the row's end: the third product would bring it back.
      {"transient overflow", {3, 0, 0}, dynamics(3, 0, 0, {big, big, -big, 0, 0, 0, 0, 0, 0}, {}, {}, {0, 0, 0}),
       {1, 1, 1}, {}, {}, "step nonfinite sum in A*x row 0"},
      {"product before its own sum", {2, 0, 0}, dynamics(2, 0, 0, {big, big, 0, 0}, {}, {}, {0, 0}), {1, big}, {},
       {}, "step nonfinite product in A*x row 0 column 1"},
      {"a row's last term before the next row", {2, 0, 1}, dynamics(2, 0, 1, {0, 0, big, 0}, {}, {big, 0}, {0, 0}),
       {big, 0}, {}, {big}, "step nonfinite product in E*w row 0 column 0"},
      {"a row's offset before the next row", {2, 1, 0}, dynamics(2, 1, 0, {1, 0, big, 0}, {1, 1}, {}, {big, 0}),
       {big, 0}, {0}, {}, "step nonfinite offset sum at row 0"},
      {"E*w sum after finite A*x and B*u", {1, 1, 1}, dynamics(1, 1, 1, {1}, {1}, {1}, {0}), {big}, {big / 2},
       {big / 2}, "step nonfinite sum in E*w row 0"},
  };
  for (const auto& c : cases) {
    const System s = make_system(system_spec(c.dims, c.d), grid(1));
    EXPECT_THAT(s.step(0, c.x, c.u, c.w), HasStopReport(numerical_failure, c.message)) << c.name;
    // The buffer routine of the analyses takes its unchecked path first and must name the same failure.
    std::vector<double> out(c.dims.state_dim);
    // The successor goes into a caller's buffer of n entries, and the return value is empty on
    // success or holds the stop report. The stage is passed directly, so no stage index is
    // involved here.
    const auto stop = detail::step_into(s.stored_stage(0), c.x, c.u, c.w, out);
    ASSERT_TRUE(stop.has_value()) << c.name;
    EXPECT_THAT(*stop, HasStopReport(numerical_failure, c.message)) << c.name;
    // StageStep is built from a stage and a control, then called with a state and an external, so
    // one object can serve many (x, w) pairs.
    const auto staged = detail::StageStep(s.stored_stage(0), c.u)(c.x, c.w, out);
    ASSERT_TRUE(staged.has_value()) << c.name;
    EXPECT_THAT(*staged, HasStopReport(numerical_failure, c.message)) << c.name;
    // A batch stops at its first pair, with the same report.
    const std::vector<double> ws = concat(c.w, c.w);
    std::vector<double> outs(2 * c.dims.state_dim);
    // The arguments are the states and their count, then the externals, their count and their
    // width, then the output. Here one state meets two copies of w, so outs needs room for two
    // successors of n entries.
    auto batch = detail::StageStep(s.stored_stage(0), c.u).each(c.x.data(), 1, ws.data(), 2, c.w.size(), outs.data());
    // done counts the pairs completed before the stop, so a failure in the first pair leaves it at
    // 0.
    EXPECT_EQ(batch.done, 0U) << c.name;
    ASSERT_TRUE(batch.stop.has_value()) << c.name;
    EXPECT_THAT(*batch.stop, HasStopReport(numerical_failure, c.message)) << c.name;
  }
}

// A batch writes each pair's successor as one step would, and stops at the first failing pair,
// whether the stage takes the unrolled path (dense, at most four rows) or the checked one.
TEST(Step, BatchStopsAtTheFirstFailingPair) {
  constexpr double big = 1e308;
  struct Case {
    std::string name;
    std::size_t n;
    std::vector<double> ws;  // p = 1
    std::size_t done;
  };
  // A state size of 2 or 3 takes the unrolled path and 5 the checked one. Each row computes 0.5 *
  // 1e308 + 0.5 + w + 0.25. For w = 1.7e308 the sum reaches about 2.2e308 and overflows, although
  // w itself is finite, so the pair fails in the arithmetic.
  const std::vector<Case> cases = {
      {"all finite, unrolled", 2, {0.1, -0.3, 0.7}, 3},
      {"all finite, checked", 5, {0.1, -0.3, 0.7}, 3},
      {"second pair fails, unrolled", 2, {0.1, 1.7 * big, 0.2}, 1},
      {"second pair fails, checked", 5, {0.1, 1.7 * big, 0.2}, 1},
      {"last pair fails", 3, {0.1, 0.2, 1.7 * big}, 2},
      {"no pairs", 2, {}, 0},
  };
  for (const auto& c : cases) {
    // A is 0.5 times the identity, stored dense with its zeros. The column of ones called E is
    // passed below as both B and E, which fits because m = p = 1.
    std::vector<double> A(c.n * c.n, 0.0), E(c.n, 1.0), offset(c.n, 0.25);
    for (std::size_t i = 0; i < c.n; ++i) A[i * c.n + i] = 0.5;
    const System s = make_system(system_spec({c.n, 1, 1}, dynamics(c.n, 1, 1, A, E, E, offset)), grid(1));
    const std::vector<double> x(c.n, big), u = {0.5};
    const detail::StageStep step(s.stored_stage(0), u);
    std::vector<double> outs(c.ws.size() * c.n, 42.0);
    auto batch = step.each(x.data(), 1, c.ws.data(), c.ws.size(), 1, outs.data());
    EXPECT_EQ(batch.done, c.done) << c.name;
    // A stop report must be present exactly when the batch ended early. For the row with no pairs,
    // done and the pair count are both 0, so no report is expected.
    EXPECT_EQ(batch.stop.has_value(), c.done < c.ws.size()) << c.name;
    // Visits the completed pairs and then the first failing one, if there is one. With three pairs
    // and done = 1, j = 0 compares successors and j = 1 compares stop reports. The second bound
    // keeps j inside ws when nothing failed.
    for (std::size_t j = 0; j <= c.done && j < c.ws.size(); ++j) {
      std::vector<double> one(c.n);
      const auto stop = step(x, std::span<const double>(&c.ws[j], 1), one);
      if (j < c.done) {
        EXPECT_FALSE(stop.has_value()) << c.name << " pair " << j;
        // The successor of pair j occupies entries j*n up to (j+1)*n of outs, so with n = 2 pair 1
        // is found at entries 2 and 3.
        EXPECT_EQ(bits(std::vector<double>(outs.begin() + static_cast<std::ptrdiff_t>(j * c.n),
                                           outs.begin() + static_cast<std::ptrdiff_t>((j + 1) * c.n))),
                  bits(one))
            << c.name << " pair " << j;
      } else {
        ASSERT_TRUE(stop.has_value()) << c.name;
        EXPECT_EQ(*batch.stop, *stop) << c.name;
      }
    }
    // Two states: the second's pairs follow the first's, and a failure in the first ends the batch.
    const std::vector<double> two_x = concat(x, x);
    std::vector<double> two_outs(2 * c.ws.size() * c.n, 42.0);
    auto both = step.each(two_x.data(), 2, c.ws.data(), c.ws.size(), 1, two_outs.data());
    // With three externals and no failure both states complete, giving 6. If the second external
    // fails, the first state already stops the batch and done stays at 1, so the second state is
    // not started.
    EXPECT_EQ(both.done, c.done < c.ws.size() ? c.done : 2 * c.ws.size()) << c.name;
    if (c.done == c.ws.size()) {
      EXPECT_EQ(bits(two_outs), bits(concat(outs, outs))) << c.name;
    }
  }
}

// Expected patterns are those of strict left-to-right rounding; each case notes the pattern a
// fused multiply-add or a regrouped sum would give instead.
TEST(Step, BitExactOperationOrder) {
  struct Case {
    std::string name;
    SystemDimensions dims;
    AuthoredDynamics d;
    std::vector<double> x, u, w;
    std::vector<std::uint64_t> expected;
  };
  // Each row's sum starts at +0.0, rounds a product before adding it, runs through the columns of
  // A, B and E in turn, and adds the offset last. In the square case (1 + 2^-30)^2 is 1 + 2^-29 +
  // 2^-60, which rounds to 1 + 2^-29 and cancels the first product exactly. In the offset case 1 +
  // 1e16 rounds to 1e16, so subtracting 1e16 leaves 0.
  const std::vector<Case> cases = {
      // fma(0.3, 0.9, 0.1 * 0.7) + 0.1 gives ...c28; 0.07 + (0.27 + 0.1) gives ...c29.
      {"two products and an offset", {2, 0, 0}, dynamics(2, 0, 0, {0.1, 0.3, 0, 0}, {}, {}, {0.1, 0}), {0.7, 0.9},
       {}, {}, {0x3fdc28f5c28f5c2aULL, 0x0ULL}},
      // fma(x1, x1, -(1 + 2^-29)) leaves 2^-60 (0x3c30000000000000).
      {"cancellation of a rounded square", {2, 0, 0},
       dynamics(2, 0, 0, {-(1.0 + 0x1p-29), 1.0 + 0x1p-30, 0, 0}, {}, {}, {0, 0}), {1.0, 1.0 + 0x1p-30}, {}, {},
       {0x0ULL, 0x0ULL}},
      // 0.1 + (0.2 + 0.3) across the three terms gives 0x3fe3333333333333.
      {"across A*x, B*u and E*w", {1, 1, 1}, dynamics(1, 1, 1, {1}, {1}, {1}, {0}), {0.1}, {0.2}, {0.3},
       {0x3fe3333333333334ULL}},
      // Summing B*u on its own first gives 0.1 + 0.5 = 0x3fe3333333333333.
      {"a term's columns continue the running sum", {1, 2, 0}, dynamics(1, 2, 0, {1}, {1, 1}, {}, {0}), {0.1},
       {0.2, 0.3}, {}, {0x3fe3333333333334ULL}},
      // Row 0: adding B*u to the offset first gives 1.0; row 1: starting from the offset gives 1.0.
      {"offset last", {2, 1, 0}, dynamics(2, 1, 0, {1, 0, 0, 1}, {1e16, 1}, {}, {-1e16, -1e16}), {1, 1e16}, {1}, {},
       {0x0ULL, 0x0ULL}},
      // Starting from -0.0, or from the first product, would keep the sign: 0x8000000000000000.
      {"negative zero row gives +0.0", {1, 1, 1}, dynamics(1, 1, 1, {-1}, {1}, {-0.0}, {-0.0}), {0.0}, {-0.0}, {5},
       {0x0ULL}},
  };
  for (const auto& c : cases) {
    const System s = make_system(system_spec(c.dims, c.d), grid(1));
    auto result = s.step(0, c.x, c.u, c.w);
    ASSERT_EQ(result.index(), 0U) << c.name;
    EXPECT_EQ(bits(std::get<0>(result)), c.expected) << c.name;

    // The planning path must give the same bits through its own buffer.
    std::vector<double> out(c.dims.state_dim, 42.0);
    EXPECT_FALSE(detail::step_into(s.stored_stage(0), c.x, c.u, c.w, out).has_value()) << c.name;
    EXPECT_EQ(bits(out), c.expected) << c.name;
    // Refilled with 42 so that values left by step_into cannot pass for output of the StageStep
    // call.
    std::fill(out.begin(), out.end(), 42.0);
    EXPECT_FALSE(detail::StageStep(s.stored_stage(0), c.u)(c.x, c.w, out).has_value()) << c.name;
    EXPECT_EQ(bits(out), c.expected) << c.name;
    // And so does every pair of a batch.
    const std::vector<double> ws = concat(c.w, c.w);
    std::vector<double> outs(2 * c.dims.state_dim, 42.0);
    const auto batch =
        detail::StageStep(s.stored_stage(0), c.u).each(c.x.data(), 1, ws.data(), 2, c.w.size(), outs.data());
    EXPECT_EQ(batch.done, 2U) << c.name;
    EXPECT_EQ(bits(outs), concat(c.expected, c.expected)) << c.name;
  }
}

// A dimension of zero drops its term without disturbing the others: with m = 0 the result is 2*1 +
// 3*1 + 1 = 6. With n = 0 the step succeeds and returns an empty vector. Stage 2 is the last one
// on a grid with three transitions.
TEST(Step, EmptyDimensions) {
  struct Case {
    std::string name;
    SystemDimensions dims;
    AuthoredDynamics d;
    std::vector<double> x, u, w;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"m = 0", {1, 0, 1}, dynamics(1, 0, 1, {2}, {}, {3}, {1}), {1}, {}, {1}, {6}},
      {"p = 0", {1, 1, 0}, dynamics(1, 1, 0, {2}, {3}, {}, {1}), {1}, {1}, {}, {6}},
      {"n = 0", {0, 1, 1}, dynamics(0, 1, 1, {}, {}, {}, {}), {}, {1}, {1}, {}},
      {"all zero", {0, 0, 0}, dynamics(0, 0, 0, {}, {}, {}, {}), {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    const System s = make_system(system_spec(c.dims, c.d), grid(3));
    auto result = s.step(2, c.x, c.u, c.w);
    ASSERT_EQ(result.index(), 0U) << c.name;
    EXPECT_EQ(std::get<0>(result), c.expected) << c.name;
  }
}

// The three stages have different coefficients, so reading a neighbouring stage gives a wrong
// number. With x = 4 and u = 5 they yield 4 + 5 = 9, 2*4 + 0*5 + 10 = 18 and -4 + 15 + 0.5 = 11.5,
// all exact in binary, so plain equality is enough.
TEST(Step, UsesTheCoefficientsOfStageK) {
  std::vector<AuthoredDynamics> stages{dynamics(1, 1, 0, {1}, {1}, {}, {0}), dynamics(1, 1, 0, {2}, {0}, {}, {10}),
                                       dynamics(1, 1, 0, {-1}, {3}, {}, {0.5})};
  const System s = make_system(system_spec({1, 1, 0}, stages), grid(3));
  const std::vector<double> x{4}, u{5}, w{};
  const std::vector<double> expected{9, 18, -4 + 15 + 0.5};
  for (std::size_t k = 0; k < 3; ++k) {
    auto result = s.step(k, x, u, w);
    ASSERT_EQ(result.index(), 0U) << k;
    EXPECT_EQ(std::get<0>(result), std::vector<double>{expected[k]}) << k;
  }
}

// EXPECT records a rejected view without leaving the function, since ASSERT cannot be used where a
// value is returned. The std::get that follows then throws, so a bad view does not reach the
// tests.
numeric::Matrix matrix(const numeric::DenseView& view) {
  auto result = numeric::Matrix::create(view);
  EXPECT_EQ(result.index(), 0U);
  return std::get<numeric::Matrix>(std::move(result));
}

numeric::Vector vector(std::vector<double> v) { return std::get<numeric::Vector>(numeric::Vector::create(v)); }

TEST(AccumulateAffine, ReadsStridedLayoutsAndNamesItsContext) {
  // The same 2 x 3 matrix [[0.1, 0.3, 1], [2, 3, 4]] in column-major and in a padded strided form.
  const std::vector<double> column_major{0.1, 2, 0.3, 3, 1, 4};
  const std::vector<double> strided{0.1, -9, 2, -9, 0.3, -9, 3, -9, 1, -9, 4};  // (row, col) strides (2, 4)
  const numeric::Matrix M1 = matrix({column_major.data(), column_major.size(), 2, 3, 1, 2, 1});
  // Entry (r, c) sits at index 2r + 4c, so (1, 2) is found at index 10, which holds 4. The -9
  // entries are padding; reading one would change the sums below.
  const numeric::Matrix M2 = matrix({strided.data(), strided.size(), 2, 3, 2, 4, 2});
  const numeric::Vector c = vector({0.1, 0.5});
  const std::vector<double> v{0.7, 0.9, 0.0};
  for (const numeric::Matrix* M : {&M1, &M2}) {
    const AffineTerm terms[] = {{*M, v, "M*v"}};
    auto result = accumulate_affine(c, terms, "probe");
    ASSERT_EQ(result.index(), 0U);
    // Row 0 is 0.07 + 0.27 + 0 + 0.1, with the same bits as the two-product case of the step test.
    // Row 1 is 1.4 + 2.7 + 0 + 0.5, about 4.6. Both layouts must give the same patterns.
    EXPECT_EQ(bits(std::get<0>(result)), (std::vector<std::uint64_t>{0x3fdc28f5c28f5c2aULL, 0x4012666666666666ULL}));
  }

  // A term with fewer values than matrix columns reads only those columns.
  const std::vector<double> big{5e307, 5e307};  // row 0 stays finite, row 1 sums 1e308 + 1.5e308
  // The first term has no values and so adds nothing. The second reads two of its three columns:
  // row 0 gives 0.5e307 + 1.5e307, while row 1 exceeds the largest double. The message must carry
  // the caller's prefix and the label of the failing term.
  const AffineTerm overflow[] = {{M1, {}, "none"}, {M2, big, "M*big"}};
  EXPECT_THAT(accumulate_affine(c, overflow, "probe"),
              HasStopReport(numerical_failure, "probe nonfinite sum in M*big row 1"));
  std::vector<double> out(2);
  const auto stop = detail::accumulate_affine_into(c, overflow, "probe", out);
  ASSERT_TRUE(stop.has_value());
  EXPECT_THAT(*stop, HasStopReport(numerical_failure, "probe nonfinite sum in M*big row 1"));
}

TEST(AccumulateAffine, LongTermListsKeepTheOrder) {
  // More terms than the step has: five one-column terms summed left to right, then the offset.
  const std::vector<double> unit{1.0};
  const numeric::Matrix one = matrix({unit.data(), 1, 1, 1, 1, 1, 0});
  const std::vector<double> v0{0.1}, v1{0.2}, v2{0.3}, v3{-0.6}, v4{inf};
  const numeric::Vector c = vector({0.0});
  // The leftover 2^-53 equals 8 units in the last place of 0.1, so the final sum ends in a2 where
  // 0.1 itself ends in 9a. Reordering the terms could lose this remainder.
  const AffineTerm finite[] = {{one, v0, "t0"}, {one, v1, "t1"}, {one, v2, "t2"}, {one, v3, "t3"}, {one, v0, "t4"}};
  auto result = accumulate_affine(c, finite, "long");
  ASSERT_EQ(result.index(), 0U);
  // (0.1 + 0.2 + 0.3) rounds to 0.6000000000000001, so -0.6 leaves 2^-53 before the last 0.1.
  EXPECT_EQ(bits(std::get<0>(result)), (std::vector<std::uint64_t>{0x3fb99999999999a2ULL}));

  // The infinity sits in the fifth term, so the checks have to cover the whole list. It is
  // reported as a nonfinite product, not as invalid input.
  const AffineTerm failing[] = {{one, v0, "t0"}, {one, v1, "t1"}, {one, v2, "t2"}, {one, v3, "t3"}, {one, v4, "t4"}};
  EXPECT_THAT(accumulate_affine(c, failing, "long"),
              HasStopReport(numerical_failure, "long nonfinite product in t4 row 0 column 0"));
}

// The offset's length sets the number of rows. With no rows and no terms the call still succeeds
// and returns an empty vector.
TEST(AccumulateAffine, EmptyOffsetGivesAnEmptyResult) {
  const numeric::Vector c = vector({});
  auto result = accumulate_affine(c, {}, "step");
  ASSERT_EQ(result.index(), 0U);
  EXPECT_TRUE(std::get<0>(result).empty());
}

}  // namespace
}  // namespace qor::model
