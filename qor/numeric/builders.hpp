#pragma once
// Short ways to the common matrices and vectors. Each builder calls Matrix::create or
// Vector::create and returns its result unchanged; it adds only the checks of its own input
// form (rows of equal length, a storable size).

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"

namespace qor::numeric {

// A matrix written row by row: rows[i][j] is entry (i, j).
using Rows = std::vector<std::vector<double>>;

// The rows as an authored (row-major) matrix; every row must have as many values as the first,
// otherwise the Diagnostic carries `field`, which names the caller's argument. No rows give a
// 0 x 0 matrix (zeros(0, n) is the 0 x n one).
[[nodiscard]] std::variant<AuthoredMatrix, Diagnostic> authored_from_rows(const Rows& rows, const std::string& field);

// {{1, 2}, {3, 4}} is the 2 x 2 matrix with first row 1 2. Ragged rows: field "numeric.rows".
[[nodiscard]] std::variant<Matrix, Diagnostic> matrix_from_rows(const Rows& rows);

// {1, 2, 3}: the vector of those values.
[[nodiscard]] std::variant<Vector, Diagnostic> vector_from(const std::vector<double>& values);

// The n x n identity and the rows x cols zero matrix, dense row-major. A shape whose element
// count does not fit in memory is refused before anything is allocated.
[[nodiscard]] std::variant<Matrix, Diagnostic> identity(std::size_t n);
// The rows x cols zero matrix.
[[nodiscard]] std::variant<Matrix, Diagnostic> zeros(std::size_t rows, std::size_t cols);

}  // namespace qor::numeric
