/*
 * Validates dense input and copies it into shared immutable storage, and looks up single entries
 * of compressed rows. An AuthoredMatrix is checked for shape and count, then passed on as a
 * row-major DenseView, so both forms end in the same checks. Those run in a fixed order: layout
 * and stride signs, empty shapes, overlap, extent, storage size and finally values. Later steps
 * rely on earlier ones, as the gcd needs positive strides and the reads need a covered extent.
 */
#include "qor/numeric/matrix.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

#include "qor/numeric/finite.hpp"
#include "qor/numeric/matrix_internal.hpp"

namespace qor::numeric {
namespace {

constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

Diagnostic stride_diagnostic(const char* message) { return unsupported("numeric.dense.stride", message); }

// Stein's binary gcd; both arguments positive.
std::size_t binary_gcd(std::size_t a, std::size_t b) {
  // Counts the factors of two common to both, which the final shift restores: 12 and 8 become 3
  // and 2 with shift 2, the loop ends at 1, and the result is 4.
  int shift = 0;
  while (((a | b) & 1U) == 0) {
    a >>= 1U;
    b >>= 1U;
    ++shift;
  }
  while ((a & 1U) == 0) a >>= 1U;
  while (b != 0) {
    while ((b & 1U) == 0) b >>= 1U;
    if (a > b) std::swap(a, b);
    // Both are odd here and a <= b, so the difference is even and cannot wrap.
    b -= a;
  }
  return a << shift;
}

// Row-major and column-major allow padding between lines: a 2 x 3 row-major view may have row
// stride 4. A strided view passes here and is left to the overlap check.
bool layout_rule_holds(DenseLayout layout, std::size_t rows, std::size_t cols, std::size_t rs,
                       std::size_t cs) {
  switch (layout) {
    case DenseLayout::row_major: return cs == 1 && rs >= cols;
    case DenseLayout::column_major: return rs == 1 && cs >= rows;
    case DenseLayout::strided: return true;
  }
  return false;
}


}  // namespace

namespace detail {

double compressed_at(const CompressedRowStorage& s, std::size_t i, std::size_t j) noexcept {
  const auto first = s.column_indices.begin() + static_cast<std::ptrdiff_t>(s.row_offsets[i]);
  const auto last = s.column_indices.begin() + static_cast<std::ptrdiff_t>(s.row_offsets[i + 1]);
  // The binary search needs column indices sorted within the row. A column that is not stored
  // reads as 0.0.
  const auto it = std::lower_bound(first, last, j);
  if (it == last || *it != j) return 0.0;
  return s.values[static_cast<std::size_t>(it - s.column_indices.begin())];
}

}  // namespace detail

double Matrix::compressed_at(std::size_t i, std::size_t j) const noexcept {
  // Call only on compressed storage: std::get throws for another alternative, and noexcept turns
  // that into termination.
  return detail::compressed_at(std::get<detail::CompressedRowStorage>(*storage_), i, j);
}

namespace {

// The exponent field plus one carries into the sign bit exactly when the exponent is all ones
// (an infinity or a NaN); or-ing those sums keeps every step independent, so the loop vectorises.
bool any_nonfinite(const double* values, std::size_t count) noexcept {
  constexpr std::uint64_t exponent_mask = 0x7ff0000000000000ULL;
  constexpr std::uint64_t exponent_one = 0x0010000000000000ULL;
  std::uint64_t carried = 0;
  for (std::size_t k = 0; k < count; ++k) {
    // For 1.0 the exponent 0x3ff becomes 0x400 and the top bit stays clear; for an infinity 0x7ff
    // becomes 0x800, which sets it.
    carried |= (std::bit_cast<std::uint64_t>(values[k]) & exponent_mask) + exponent_one;
  }
  return (carried & 0x8000000000000000ULL) != 0;
}

}  // namespace

std::variant<Matrix, Diagnostic> Matrix::create(const DenseView& view) {
  if (view.layout < 0 || view.layout > 2) {
    return unsupported("numeric.dense.layout", "Unknown dense layout.");
  }
  if (view.row_stride < 0 || view.col_stride < 0) {
    return stride_diagnostic("Negative strides are unsupported.");
  }
  const auto layout = static_cast<DenseLayout>(view.layout);
  // Empty shapes need no data, so pointer, size and positive strides go unchecked, and the strides
  // are stored as 0.
  if (view.rows == 0 || view.cols == 0) {
    return Matrix(std::make_shared<const detail::MatrixStorage>(
        detail::DenseStorage{view.rows, view.cols, 0, 0, layout, {}}));
  }
  if (view.row_stride == 0 || view.col_stride == 0) {
    return stride_diagnostic("Nonempty shapes require positive strides.");
  }
  const auto rs = static_cast<std::size_t>(view.row_stride);
  const auto cs = static_cast<std::size_t>(view.col_stride);
  if (!layout_rule_holds(layout, view.rows, view.cols, rs, cs)) {
    return stride_diagnostic("Strides are inconsistent with the declared layout.");
  }
  // Two index pairs share an address exactly when |i - i'| can reach cs / g and |j - j'| can
  // reach rs / g.
  const std::size_t g = binary_gcd(rs, cs);
  // With strides 2 and 3, g is 1, so a 4 x 3 view is refused: entries (3, 0) and (0, 2) both lie
  // at offset 6.
  if (cs / g < view.rows && rs / g < view.cols) {
    return stride_diagnostic("Overlapping coefficient addresses are unsupported.");
  }
  const std::size_t rows_m1 = view.rows - 1;
  const std::size_t cols_m1 = view.cols - 1;
  // Tested by division, before the products below could wrap.
  if (rows_m1 > size_max / rs || cols_m1 > size_max / cs) {
    return invalid_input("numeric.dense.extent", "Dense addressed extent overflows size_t.");
  }
  const std::size_t a = rs * rows_m1;
  const std::size_t b = cs * cols_m1;
  // The second test keeps the + 1 for the extent from wrapping to 0.
  if (a > size_max - b || a + b == size_max) {
    return invalid_input("numeric.dense.extent", "Dense addressed extent overflows size_t.");
  }
  const std::size_t extent = a + b + 1;
  // A null pointer has no readable doubles, whatever size claims.
  if (view.data == nullptr || view.size < extent) {
    return invalid_input("numeric.dense.storage", "Dense storage does not cover the addressed extent.");
  }
  // No two elements share an address, so an extent of rows * cols doubles holds nothing but
  // elements, and one branch-free pass over it tells whether any is nonfinite; only then is the
  // element walk below needed.
  bool walk = true;
  // A 2 x 3 view with row stride 3 has extent 6 and is packed. With row stride 4 the extent is 7,
  // and the gap may hold a NaN that must not count, so only the elements are walked.
  if (extent / view.rows == view.cols && extent % view.rows == 0) {
    walk = any_nonfinite(view.data, extent);
  }
  for (std::size_t i = 0; walk && i < view.rows; ++i) {
    const double* row = view.data + i * rs;
    for (std::size_t j = 0; j < view.cols; ++j) {
      if (!is_finite(row[j * cs])) {
        return invalid_input("numeric.values", "Numeric coefficients must be finite doubles.");
      }
    }
  }
  // The whole addressed extent is copied, gaps included, so the strides remain valid for the copy
  // and the caller's buffer is no longer needed.
  return Matrix(std::make_shared<const detail::MatrixStorage>(
      detail::DenseStorage{view.rows, view.cols, view.row_stride, view.col_stride, layout,
                           std::vector<double>(view.data, view.data + extent)}));
}

std::variant<Matrix, Diagnostic> Matrix::create(const AuthoredMatrix& authored) {
  const std::size_t rows = authored.rows;
  const std::size_t cols = authored.cols;
  if (cols != 0 && rows > size_max / cols) {
    return invalid_input("numeric.dense.shape", "Dense shape product overflows size_t.");
  }
  const std::size_t count = rows * cols;
  if (count != authored.values.size()) {
    return invalid_input("numeric.dense.storage", "Authored dense storage must equal rows times columns.");
  }
  if (count == 0) {
    return create(DenseView{nullptr, 0, rows, cols, 0, 0, static_cast<std::int32_t>(DenseLayout::row_major)});
  }
  // A larger column count would turn negative in the cast to the signed stride.
  if (cols > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return invalid_input("numeric.dense.extent", "Row-major stride cannot be represented by ptrdiff_t.");
  }
  return create(DenseView{authored.values.data(), count, rows, cols, static_cast<std::ptrdiff_t>(cols), 1,
                          static_cast<std::int32_t>(DenseLayout::row_major)});
}

}  // namespace qor::numeric
