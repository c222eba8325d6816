/*
 * Checks what the numeric factories accept, refuse and store. The factory tests pass in a view,
 * authored values or a vector, then either match the kind, field and message of the diagnostic or
 * read the result back through the handle. Some inputs break two rules at once, so the diagnostic
 * they get shows which check comes first. The compressed lookup runs on a storage built by hand,
 * and the last test covers handles that have been moved from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/finite.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/matrix_internal.hpp"
#include "qor/numeric/vector.hpp"
#include "qor/testing/matchers.hpp"
#include "qor/testing/moved_from.hpp"

namespace qor::numeric {
namespace {

using qor::testing::HasDiagnostic;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr auto unsupported = DiagnosticKind::unsupported;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

TEST(IsFinite, ExponentBits) {
  // The extremes of the finite range must pass: both signed zeros, the largest magnitudes and the
  // smallest subnormal, whose exponent bits are all zero.
  for (double x : {0.0, -0.0, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min(), 1.0}) {
    EXPECT_TRUE(is_finite(x)) << x;
  }
  // A double is nonfinite exactly when its exponent bits are all ones. The two bit patterns are
  // NaNs with other payloads and signs than quiet_NaN() gives, so comparing against one known NaN
  // pattern would miss them.
  for (double x : {inf, -inf, nan, -nan, std::bit_cast<double>(0x7ff0000000000001ULL),
                   std::bit_cast<double>(0xfff8000000000123ULL)}) {
    EXPECT_FALSE(is_finite(x)) << x;
  }
}

TEST(SingleDiagnostic, HoldsExactlyOne) {
  const auto list = single_diagnostic("finite_minimax.capacity", "Action product exceeds the caller plan limit.", 1);
  // Fatal, since indexing an empty list on the next line would be undefined.
  ASSERT_EQ(list.size(), 1U);
  EXPECT_EQ(list[0],
            (Diagnostic{unsupported, "finite_minimax.capacity", "Action product exceeds the caller plan limit."}));
}

struct ViewCase {
  std::string name;
  DenseView view;
  DiagnosticKind kind;
  std::string field;
  std::string message;
};

// Shared backing store for the views below. It has namespace scope so that the pointers kept in
// the case tables stay valid, and no view on it may declare more than 12 doubles.
const std::vector<double> twelve(12, 1.0);

// A view with several faults must report the first one in check order. Layout 5 with stride -1
// reports the layout, and an overlapping view of size 0 reports the overlap and not the short
// storage. Reordering the checks in create changes these answers.
TEST(MatrixFromView, RejectionsInCheckOrder) {
  const double* d = twelve.data();
  // The extent is (rows - 1) * row_stride + (cols - 1) * col_stride + 1. For 3x3 with strides (2,
  // 3) that is 4 + 6 + 1 = 11, so 10 doubles are one short. For 4x3 with the same strides, (3, 0)
  // and (0, 2) both land on address 6, which is the overlap. Null data counts as size 0 whatever
  // size is claimed, so the last case cannot cover its extent of 4.
  const std::vector<ViewCase> cases = {
      {"layout before negative stride",
       {d, 12, 2, 2, -1, 1, 5},
       unsupported,
       "numeric.dense.layout",
       "Unknown dense layout."},
      {"negative layout code", {d, 12, 2, 2, 2, 1, -1}, unsupported, "numeric.dense.layout", "Unknown dense layout."},
      {"negative stride on empty shape",
       {nullptr, 0, 0, 3, -1, 3, 0},
       unsupported,
       "numeric.dense.stride",
       "Negative strides are unsupported."},
      {"zero stride",
       {d, 12, 2, 2, 0, 1, 2},
       unsupported,
       "numeric.dense.stride",
       "Nonempty shapes require positive strides."},
      {"row-major short row stride",
       {d, 12, 2, 3, 2, 1, 0},
       unsupported,
       "numeric.dense.stride",
       "Strides are inconsistent with the declared layout."},
      {"row-major col stride not one",
       {d, 12, 2, 3, 3, 2, 0},
       unsupported,
       "numeric.dense.stride",
       "Strides are inconsistent with the declared layout."},
      {"column-major 3x2 strides (1, 2)",
       {d, 12, 3, 2, 1, 2, 1},
       unsupported,
       "numeric.dense.stride",
       "Strides are inconsistent with the declared layout."},
      {"strided 4x3 (2, 3) overlaps",
       {d, 12, 4, 3, 2, 3, 2},
       unsupported,
       "numeric.dense.stride",
       "Overlapping coefficient addresses are unsupported."},
      {"overlap before storage",
       {d, 0, 4, 3, 2, 3, 2},
       unsupported,
       "numeric.dense.stride",
       "Overlapping coefficient addresses are unsupported."},
      {"extent product overflow",
       {d, 12, 4, 1, PTRDIFF_MAX, 1, 2},
       invalid,
       "numeric.dense.extent",
       "Dense addressed extent overflows size_t."},
      {"storage short",
       {d, 10, 3, 3, 2, 3, 2},
       invalid,
       "numeric.dense.storage",
       "Dense storage does not cover the addressed extent."},
      {"null data claiming a size",
       {nullptr, 12, 2, 2, 2, 1, 0},
       invalid,
       "numeric.dense.storage",
       "Dense storage does not cover the addressed extent."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Matrix::create(c.view), HasDiagnostic(c.kind, c.field, c.message)) << c.name;
  }
}

// The extent arithmetic can overflow in the stride products, in their sum or in the final + 1. The
// table above covers a product; these views cover the other two, plus one that stays just inside
// the limit.
TEST(MatrixFromView, ExtentOverflowNearSizeMax) {
  // a + b fits exactly in SIZE_MAX but the final + 1 does not.
  const auto half = static_cast<std::ptrdiff_t>(size_max / 2);  // 2^63 - 1
  // rows 2, cols 2, strides (half, half + ?) must not overlap: use strides (half, 1) in strided layout.
  // a = half, b = 1: extent half + 2 fits.
  const DenseView fits{twelve.data(), 12, 2, 2, half, 1, 2};
  // Being refused for storage is the proof that the extent passed: the two checks report different
  // fields, and 12 doubles cannot cover an extent of half + 2.
  EXPECT_THAT(Matrix::create(fits), HasDiagnostic(invalid, "numeric.dense.storage",
                                                  "Dense storage does not cover the addressed extent."));
  // rows 3, strides (half, 1): a = 2 * half = SIZE_MAX - 1, b = 1, a + b = SIZE_MAX, + 1 overflows.
  const DenseView plus_one{twelve.data(), 12, 3, 2, half, 1, 2};
  EXPECT_THAT(Matrix::create(plus_one), HasDiagnostic(invalid, "numeric.dense.extent",
                                                      "Dense addressed extent overflows size_t."));
  // a + b itself overflows: rows 3, cols 3, strides (half, 2).
  const DenseView sum{twelve.data(), 12, 3, 3, half, 2, 2};
  // Here a = SIZE_MAX - 1 and b = 2 * 2 = 4, so the sum would wrap to 2. Without an overflow
  // check, such a small extent would seem to fit in the 12 doubles.
  EXPECT_THAT(Matrix::create(sum), HasDiagnostic(invalid, "numeric.dense.extent",
                                                 "Dense addressed extent overflows size_t."));
}

TEST(MatrixFromView, NonfiniteAddressedElementRejectedButGapCopied) {
  // 2x2 with strides (3, 1): addresses 0, 1, 3, 4; position 2 is a gap.
  const std::vector<double> gap_nan = {1.0, 2.0, nan, 3.0, 4.0};
  // The finiteness rule covers addressed elements only. A NaN in the gap must not cause a refusal,
  // and it is copied along because the payload keeps the whole extent, gaps included, so that the
  // strides stay valid.
  const auto ok = Matrix::create(DenseView{gap_nan.data(), 5, 2, 2, 3, 1, 2});
  ASSERT_EQ(ok.index(), 0U);
  const auto& m = std::get<Matrix>(ok);
  EXPECT_EQ(m.at(0, 0), 1.0);
  EXPECT_EQ(m.at(0, 1), 2.0);
  EXPECT_EQ(m.at(1, 0), 3.0);
  EXPECT_EQ(m.at(1, 1), 4.0);
  ASSERT_NE(m.dense(), nullptr);
  ASSERT_EQ(m.dense()->values.size(), 5U);
  // NaN compares unequal to itself, so the copy is recognised by isnan and not by equality.
  EXPECT_TRUE(std::isnan(m.dense()->values[2]));

  // The infinity sits at position 3, which is element (1, 0) under strides (3, 1), so this time it
  // is addressed.
  const std::vector<double> addressed_inf = {1.0, 2.0, 0.0, -inf, 4.0};
  EXPECT_THAT(Matrix::create(DenseView{addressed_inf.data(), 5, 2, 2, 3, 1, 2}),
              HasDiagnostic(invalid, "numeric.values", "Numeric coefficients must be finite doubles."));
}

// Every element of a matrix whose extent holds nothing but elements is tested, whatever its
// position, layout or kind of nonfinite value; the largest finite values and subnormals pass.
TEST(MatrixFromView, EveryElementOfAGaplessExtentIsTested) {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double signalling = std::numeric_limits<double>::signaling_NaN();
  // 3x5 row-major (strides 5, 1) and column-major (strides 1, 3), 15 doubles each.
  const std::vector<std::pair<std::ptrdiff_t, std::ptrdiff_t>> layouts = {{5, 1}, {1, 3}};
  for (const auto& [rs, cs] : layouts) {
    std::vector<double> values(15);
    // Cycles through -max, the smallest subnormal and max, so a check that judged by magnitude
    // would wrongly refuse these values.
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = k % 3 == 0 ? -max : (k % 3 == 1 ? tiny : max);
    // The declared layout must agree with the strides, or create would refuse the view before
    // looking at its values.
    const std::int32_t layout = cs == 1 ? 0 : 1;
    // The unspoiled values must be accepted first; otherwise the refusals below would not show
    // that the single bad value caused them.
    EXPECT_EQ(Matrix::create(DenseView{values.data(), 15, 3, 5, rs, cs, layout}).index(), 0U);
    for (const double bad : {nan, -nan, inf, -inf, signalling}) {
      // First, middle and last position. Position 7 is element (1, 2) in both layouts: 1 * 5 + 2 *
      // 1 and 1 * 1 + 2 * 3.
      for (const std::size_t k : {std::size_t{0}, std::size_t{7}, std::size_t{14}}) {
        // A fresh copy each time, so exactly one element is nonfinite and a check that skips its
        // position cannot pass by finding another.
        std::vector<double> with_bad = values;
        with_bad[k] = bad;
        EXPECT_THAT(Matrix::create(DenseView{with_bad.data(), 15, 3, 5, rs, cs, layout}),
                    HasDiagnostic(invalid, "numeric.values", "Numeric coefficients must be finite doubles."))
            << "strides " << rs << ", " << cs << ", position " << k << ", value " << bad;
      }
    }
  }
}

// An empty shape addresses nothing, so null data is accepted and the given strides 7 and 3 are
// stored as 0. The column count 4 and the declared layout survive.
TEST(MatrixFromView, EmptyShapesIgnoreDataAndZeroTheStrides) {
  const auto m = Matrix::create(DenseView{nullptr, 0, 0, 4, 7, 3, 2});
  ASSERT_EQ(m.index(), 0U);
  const auto* d = std::get<Matrix>(m).dense();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->rows, 0U);
  EXPECT_EQ(d->cols, 4U);
  EXPECT_EQ(d->row_stride, 0);
  EXPECT_EQ(d->col_stride, 0);
  EXPECT_EQ(d->layout, DenseLayout::strided);
  EXPECT_TRUE(d->values.empty());
}

TEST(MatrixFromView, ValidLayoutsAddressElements) {
  std::vector<double> data(11);
  // Each element holds its own index, so a value read through at() tells which address was used.
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<double>(k);
  struct Case {
    std::size_t rows, cols;
    std::ptrdiff_t rs, cs;
    std::int32_t layout;
    std::size_t extent;
  };
  // The 3x3 case with strides (2, 3) interleaves rows and columns yet reaches nine distinct
  // addresses, the last being 10, hence extent 11. In the 2x3 case row stride 4 leaves a gap at
  // address 3, giving 4 + 2 + 1 = 7. For 1x1 both strides are multiplied by 0, so the extent is 1.
  for (const Case c :
       {Case{3, 2, 1, 3, 1, 6}, Case{3, 3, 2, 3, 2, 11}, Case{2, 3, 4, 1, 0, 7}, Case{1, 1, 5, 9, 2, 1}}) {
    const auto r = Matrix::create(DenseView{data.data(), data.size(), c.rows, c.cols, c.rs, c.cs, c.layout});
    ASSERT_EQ(r.index(), 0U) << c.rows << "x" << c.cols;
    const auto& m = std::get<Matrix>(r);
    EXPECT_EQ(m.rows(), c.rows);
    EXPECT_EQ(m.cols(), c.cols);
    EXPECT_EQ(m.dense()->values.size(), c.extent);
    for (std::size_t i = 0; i < c.rows; ++i) {
      for (std::size_t j = 0; j < c.cols; ++j) {
        EXPECT_EQ(m.at(i, j), data[i * static_cast<std::size_t>(c.rs) + j * static_cast<std::size_t>(c.cs)]);
      }
    }
  }
}

// Brute force: do two different index pairs share an address?
bool overlaps_brute_force(std::size_t rows, std::size_t cols, std::size_t rs, std::size_t cs) {
  std::set<std::size_t> seen;
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      // insert reports false in second when the address is already in the set, so the first
      // collision settles the answer.
      if (!seen.insert(i * rs + j * cs).second) return true;
    }
  }
  return false;
}

TEST(MatrixFromView, OverlapTestAgreesWithBruteForce) {
  // The largest extent in the sweep is 5 * 12 + 5 * 12 + 1 = 121, so 200 doubles always cover it
  // and no view is refused for its storage.
  const std::vector<double> data(200, 0.5);
  for (std::size_t rows = 1; rows <= 6; ++rows) {
    for (std::size_t cols = 1; cols <= 6; ++cols) {
      for (std::ptrdiff_t rs = 1; rs <= 12; ++rs) {
        for (std::ptrdiff_t cs = 1; cs <= 12; ++cs) {
          const bool expected =
              overlaps_brute_force(rows, cols, static_cast<std::size_t>(rs), static_cast<std::size_t>(cs));
          // The strided layout puts no rule of its own on the relation between strides and shape,
          // so overlap is the only reason left for a refusal.
          const auto r = Matrix::create(DenseView{data.data(), data.size(), rows, cols, rs, cs, 2});
          const auto* d = std::get_if<Diagnostic>(&r);
          const bool reported = d != nullptr && d->message == "Overlapping coefficient addresses are unsupported.";
          EXPECT_EQ(reported, expected) << rows << "x" << cols << " strides " << rs << "," << cs;
          // Without overlap the view must be accepted outright; a refusal with some other message
          // would otherwise go unnoticed.
          if (!expected) {
            EXPECT_EQ(r.index(), 0U);
          }
        }
      }
    }
  }
}

TEST(MatrixFromAuthored, RejectionsAndShapes) {
  // 2^33 * 2^32 is 2^65, which wraps to 0 and would then match the empty value list. The product
  // must therefore be checked for overflow before it is compared with the number of values.
  EXPECT_THAT(Matrix::create(AuthoredMatrix{std::size_t{1} << 33, std::size_t{1} << 32, {}}),
              HasDiagnostic(invalid, "numeric.dense.shape", "Dense shape product overflows size_t."));
  EXPECT_THAT(Matrix::create(AuthoredMatrix{2, 3, {1, 2, 3, 4, 5}}),
              HasDiagnostic(invalid, "numeric.dense.storage", "Authored dense storage must equal rows times columns."));
  EXPECT_THAT(Matrix::create(AuthoredMatrix{1, 2, {1.0, nan}}),
              HasDiagnostic(invalid, "numeric.values", "Numeric coefficients must be finite doubles."));

  // No values are needed for 0 x 5, but the shape is kept. The row stride is 0 here and not the
  // column count, as for an empty view.
  const auto empty = Matrix::create(AuthoredMatrix{0, 5, {}});
  ASSERT_EQ(empty.index(), 0U);
  const auto& e = std::get<Matrix>(empty);
  EXPECT_EQ(e.rows(), 0U);
  EXPECT_EQ(e.cols(), 5U);
  EXPECT_EQ(e.dense()->row_stride, 0);
  EXPECT_EQ(e.dense()->layout, DenseLayout::row_major);

  const auto m = Matrix::create(AuthoredMatrix{2, 3, {1, 2, 3, 4, 5, 6}});
  ASSERT_EQ(m.index(), 0U);
  const auto& a = std::get<Matrix>(m);
  // Row-major storage puts (1, 2) at 1 * 3 + 2 = 5, the sixth value.
  EXPECT_EQ(a.at(1, 2), 6.0);
  EXPECT_EQ(a.at(0, 1), 2.0);
  EXPECT_EQ(a.dense()->values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(MatrixCompressed, MissingColumnReadsZero) {
  // [[0, 7, 0, 8], [0, 0, 0, 0], [9, 0, 0, 0]]
  const detail::CompressedRowStorage s{3, 4, {0, 2, 2, 3}, {1, 3, 0}, {7.0, 8.0, 9.0}};
  // The absent columns of row 0 lie before its first entry and between its two entries; in row 2
  // column 3 lies past the last one. A lookup must stop at the end of its row: (1, 3) reads zero
  // although row 0 stores that column.
  EXPECT_EQ(detail::compressed_at(s, 0, 0), 0.0);
  EXPECT_EQ(detail::compressed_at(s, 0, 1), 7.0);
  EXPECT_EQ(detail::compressed_at(s, 0, 2), 0.0);
  EXPECT_EQ(detail::compressed_at(s, 0, 3), 8.0);
  EXPECT_EQ(detail::compressed_at(s, 1, 3), 0.0);
  EXPECT_EQ(detail::compressed_at(s, 2, 0), 9.0);
  EXPECT_EQ(detail::compressed_at(s, 2, 3), 0.0);
}

TEST(VectorCreate, FiniteOnlyAndCopied) {
  const std::vector<double> bad = {1.0, nan, inf};
  EXPECT_THAT(Vector::create(bad), HasDiagnostic(invalid, "numeric.values", "Vector values must be finite doubles."));
  const auto empty = Vector::create({});
  ASSERT_EQ(empty.index(), 0U);
  EXPECT_EQ(std::get<Vector>(empty).size(), 0U);
  std::vector<double> source = {-0.0, 2.5};
  const auto v = Vector::create(source);
  // Changing the source after creation must not reach the vector, which still reads 2.5 below.
  source[1] = 9.0;
  ASSERT_EQ(v.index(), 0U);
  EXPECT_EQ(std::get<Vector>(v).at(1), 2.5);
  // -0.0 == 0.0 holds, so only the sign bit shows that the negative zero was kept.
  EXPECT_TRUE(std::signbit(std::get<Vector>(v).at(0)));
  EXPECT_EQ(std::get<Vector>(v).values().size(), 2U);
}

TEST(MovedFromHandles, StayTheMatrixOrVectorTheyWere) {
  const auto matrix = [](std::size_t rows, std::size_t cols, std::vector<double> values) {
    return std::get<Matrix>(Matrix::create(AuthoredMatrix{rows, cols, std::move(values)}));
  };
  // Reads everything a caller can see into one comparable tuple: the shape, the stored form and
  // each element in row order.
  const auto elements = [](const Matrix& m) {
    std::vector<double> all;
    for (std::size_t i = 0; i < m.rows(); ++i) {
      for (std::size_t j = 0; j < m.cols(); ++j) all.push_back(m.at(i, j));
    }
    return std::tuple(m.rows(), m.cols(), m.dense() != nullptr, all);
  };
  // The payload's address tells sharing from copying: a moved-to handle with equal elements but
  // another address would have duplicated the storage.
  const auto matrix_payload = [](const Matrix& m) { return &m.storage(); };
  testing::ExpectMovesKeepTheSource(matrix(2, 3, {1, 2, 3, 4, 5, 6}), matrix(1, 1, {7}), matrix_payload, elements);
  // With no elements to compare, a 0x4 matrix can show a lost source only through its shape, form
  // and payload.
  testing::ExpectMovesKeepTheSource(matrix(0, 4, {}), matrix(1, 1, {7}), matrix_payload, elements);

  const auto vector = [](std::vector<double> values) { return std::get<Vector>(Vector::create(values)); };
  testing::ExpectMovesKeepTheSource(
      vector({-0.0, 2.5, 3.0}), vector({1.0}), [](const Vector& v) { return v.values().data(); },
      [](const Vector& v) {
        // v.at(0) is read directly as well as through values(), so the vectors passed to this
        // check must not be empty.
        return std::tuple(v.size(), v.at(0), std::vector<double>(v.values().begin(), v.values().end()));
      });
}

}  // namespace
}  // namespace qor::numeric
