#pragma once
// Matrix: an immutable, shared handle over validated dense (or compressed-row) coefficients.
// Creation copies the caller's values, so a handle never refers to caller memory; every stored
// addressed element is finite and no two index pairs share an address. Moving a Matrix copies
// the handle: a moved-from Matrix is still the same matrix, and every operation on it is valid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"

namespace qor::numeric {

// How a DenseView's strides are declared: row-major, column-major, or any strides.
enum class DenseLayout : std::int32_t { row_major = 0, column_major = 1, strided = 2 };

// Borrowed caller memory, read only during Matrix::create.
struct DenseView {
  const double* data;  // may be null when the shape is empty; null covers no extent
  std::size_t size;    // doubles readable from data (read as 0 when data is null)
  std::size_t rows;    // the number of rows, 0 allowed
  std::size_t cols;    // the number of columns, 0 allowed
  std::ptrdiff_t row_stride;  // elements between (i, j) and (i + 1, j)
  std::ptrdiff_t col_stride;  // elements between (i, j) and (i, j + 1)
  std::int32_t layout;        // a DenseLayout; other values are rejected
};

// The input form of every matrix of the system: rows x cols values in row-major order.
struct AuthoredMatrix {
  std::size_t rows;            // the number of rows
  std::size_t cols;            // the number of columns
  std::vector<double> values;  // rows * cols values, row after row
};

namespace detail {

struct DenseStorage {
  std::size_t rows;
  std::size_t cols;
  std::ptrdiff_t row_stride;  // both 0 for an empty shape
  std::ptrdiff_t col_stride;
  DenseLayout layout;
  std::vector<double> values;  // exactly the addressed extent
};

struct CompressedRowStorage {
  std::size_t rows;
  std::size_t cols;
  std::vector<std::size_t> row_offsets;     // rows + 1 entries, nondecreasing
  std::vector<std::size_t> column_indices;  // ascending within each row
  std::vector<double> values;               // one per column index
};

using MatrixStorage = std::variant<DenseStorage, CompressedRowStorage>;

}  // namespace detail

// An immutable matrix (see the header's opening comment).
class Matrix {
 public:
  // Declared so that no move operations are: a move is this copy, which shares the immutable
  // payload and leaves the source a valid handle (a stolen pointer would leave it null).
  Matrix(const Matrix&) noexcept = default;
  Matrix& operator=(const Matrix&) noexcept = default;

  // Copies the addressed elements of the view, or the authored values, after checking the
  // layout, the strides (no two index pairs at one address), the extent against the storage, and
  // that every element is finite; each refusal has its "numeric.*" field code.
  [[nodiscard]] static std::variant<Matrix, Diagnostic> create(const DenseView& view);
  [[nodiscard]] static std::variant<Matrix, Diagnostic> create(const AuthoredMatrix& authored);

  // The number of rows.
  [[nodiscard]] std::size_t rows() const noexcept {
    return std::visit([](const auto& s) { return s.rows; }, *storage_);
  }
  // The number of columns.
  [[nodiscard]] std::size_t cols() const noexcept {
    return std::visit([](const auto& s) { return s.cols; }, *storage_);
  }

  // Preconditions i < rows() and j < cols(); not checked.
  [[nodiscard]] double at(std::size_t i, std::size_t j) const noexcept {
    if (const auto* d = std::get_if<detail::DenseStorage>(storage_.get())) {
      return d->values[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) * d->row_stride +
                                                static_cast<std::ptrdiff_t>(j) * d->col_stride)];
    }
    return compressed_at(i, j);
  }

  // The dense payload, or null for the compressed form; lets inner loops hoist the form test.
  [[nodiscard]] const detail::DenseStorage* dense() const noexcept {
    return std::get_if<detail::DenseStorage>(storage_.get());
  }
  // The stored form, dense or compressed, for the library's own loops.
  [[nodiscard]] const detail::MatrixStorage& storage() const noexcept { return *storage_; }

 private:
  explicit Matrix(std::shared_ptr<const detail::MatrixStorage> storage) : storage_(std::move(storage)) {}
  // at() of the compressed form.
  [[nodiscard]] double compressed_at(std::size_t i, std::size_t j) const noexcept;
  std::shared_ptr<const detail::MatrixStorage> storage_;
};

}  // namespace qor::numeric
