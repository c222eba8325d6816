/*
 * Checks the short-form matrix and vector builders against what the factories make of the same
 * values. Expected matrices are spelled out row by row and passed through Matrix::create, so a
 * builder is right when its result equals the hand-written one. Two tables drive the matrix tests:
 * one pairs each built result with its expected matrix, the other with the diagnostic that must
 * refuse it.
 */
#include "qor/numeric/builders.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "qor/testing/matchers.hpp"
#include "qor/testing/same_values.hpp"

namespace qor::numeric {
namespace {

using qor::testing::HasDiagnostic;
using qor::testing::same_matrix;
using qor::testing::same_vector;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// std::get throws std::bad_variant_access if the factory refuses, so the values given here must be
// finite and number exactly rows * cols.
Matrix authored(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return std::get<Matrix>(Matrix::create(AuthoredMatrix{rows, cols, std::move(values)}));
}

struct MatrixCase {
  std::string name;
  // Holds the builder's whole result, so a refusal becomes a named failure in the loop and not an
  // exception while the table is built.
  std::variant<Matrix, Diagnostic> built;
  Matrix by_hand;
};

TEST(MatrixBuilders, EqualTheAuthoredMatrix) {
  // Empty shapes keep both dimensions: two empty rows give 2x0 and zeros(0, 4) gives 0x4, neither
  // collapsing to 0x0.
  const std::vector<MatrixCase> cases = {
      {"rows", matrix_from_rows({{1.0, 2.0, 3.0}, {4.0, -0.0, 6.0}}), authored(2, 3, {1, 2, 3, 4, -0.0, 6})},
      {"one column", matrix_from_rows({{1.0}, {2.0}}), authored(2, 1, {1, 2})},
      {"no rows", matrix_from_rows({}), authored(0, 0, {})},
      {"empty rows keep their count", matrix_from_rows({{}, {}}), authored(2, 0, {})},
      {"identity", identity(3), authored(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})},
      {"identity of R^0", identity(0), authored(0, 0, {})},
      {"zeros", zeros(2, 3), authored(2, 3, {0, 0, 0, 0, 0, 0})},
      {"zero rows", zeros(0, 4), authored(0, 4, {})},
  };
  for (const auto& c : cases) {
    const auto* m = std::get_if<Matrix>(&c.built);
    // Fatal because the next check dereferences m; it ends the test, so later cases do not run.
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_TRUE(same_matrix(*m, c.by_hand)) << c.name;
  }
}

TEST(VectorBuilder, EqualsTheFactoryVector) {
  const std::vector<double> values{1.5, -0.0, 3.0};
  const auto built = vector_from({1.5, -0.0, 3.0});
  ASSERT_TRUE(std::holds_alternative<Vector>(built));
  EXPECT_TRUE(same_vector(std::get<Vector>(built), std::get<Vector>(Vector::create(values))));
}

struct ErrorCase {
  std::string name;
  std::variant<Matrix, Diagnostic> built;
  DiagnosticKind kind;
  std::string field;
  std::string message;
};

TEST(MatrixBuilders, Errors) {
  constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();
  // The two kinds of too-large shape differ: identity(2^33) needs 2^66 elements, which overflows
  // size_t, while size_max / 2 times 1 fits in size_t and is refused as unsupported instead.
  const std::vector<ErrorCase> cases = {
      {"ragged second row", matrix_from_rows({{1, 2}, {3}}), invalid, "numeric.rows",
       "Row 1 has 1 values where row 0 has 2."},
      {"ragged later row", matrix_from_rows({{1}, {2}, {3, 4, 5}}), invalid, "numeric.rows",
       "Row 2 has 3 values where row 0 has 1."},
      {"nonfinite value, from the factory", matrix_from_rows({{1, nan}}), invalid, "numeric.values",
       "Numeric coefficients must be finite doubles."},
      {"overflowing shape, from the factory", zeros(size_max, 2), invalid, "numeric.dense.shape",
       "Dense shape product overflows size_t."},
      {"overflowing identity, from the factory", identity(size_t{1} << 33), invalid, "numeric.dense.shape",
       "Dense shape product overflows size_t."},
      {"unstorable shape", zeros(size_max / 2, 1), DiagnosticKind::unsupported, "numeric.shape",
       "Rows times columns exceeds the largest storable matrix."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.built, HasDiagnostic(c.kind, c.field, c.message)) << c.name;
  }
  EXPECT_THAT(vector_from({1.0, nan}),
              HasDiagnostic(invalid, "numeric.values", "Vector values must be finite doubles."));
}

}  // namespace
}  // namespace qor::numeric
