/*
 * Each comparison returns an AssertionResult, so a failing expectation says what differed. Vectors
 * go straight to same_bits; matrices must first agree in storage form and structure, and only then
 * are their stored values compared.
 */
#pragma once
// Test-only comparison of two handles by what they store: the storage form and every value bit
// for bit, so that -0.0 and +0.0 or a different layout are told apart.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"

namespace qor::testing {

inline ::testing::AssertionResult same_bits(std::span<const double> a, std::span<const double> b) {
  // Must come before the loop, which indexes b by the size of a.
  if (a.size() != b.size()) {
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Comparing bits also lets a NaN match a NaN with the same bits, which == on doubles would
    // refuse.
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) {
      return ::testing::AssertionFailure() << "value " << i << ": " << a[i] << " and " << b[i];
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_vector(const numeric::Vector& a, const numeric::Vector& b) {
  return same_bits(a.values(), b.values());
}

inline ::testing::AssertionResult same_matrix(const numeric::Matrix& a, const numeric::Matrix& b) {
  // The code below relies on this check: once the forms agree, b.dense() is not null when
  // a.dense() is not, and std::get finds the same form in both.
  if (a.storage().index() != b.storage().index()) return ::testing::AssertionFailure() << "storage forms differ";
  if (const auto* x = a.dense()) {
    const auto* y = b.dense();
    if (x->rows != y->rows || x->cols != y->cols || x->row_stride != y->row_stride ||
        x->col_stride != y->col_stride || x->layout != y->layout) {
      return ::testing::AssertionFailure() << "dense shape " << x->rows << "x" << x->cols << " strides "
                                           << x->row_stride << "," << x->col_stride << " and " << y->rows << "x"
                                           << y->cols << " strides " << y->row_stride << "," << y->col_stride;
    }
    return same_bits(x->values, y->values);
  }
  const auto& x = std::get<numeric::detail::CompressedRowStorage>(a.storage());
  const auto& y = std::get<numeric::detail::CompressedRowStorage>(b.storage());
  // An explicitly stored zero in only one matrix counts as a difference here, even though both
  // represent the same entries.
  if (x.rows != y.rows || x.cols != y.cols || x.row_offsets != y.row_offsets || x.column_indices != y.column_indices) {
    return ::testing::AssertionFailure() << "compressed structure differs";
  }
  return same_bits(x.values, y.values);
}

}  // namespace qor::testing
