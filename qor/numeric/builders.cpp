#include "qor/numeric/builders.hpp"

#include <limits>
#include <string>
#include <utility>

namespace qor::numeric {
namespace {

// The authored matrix of a rows x cols shape filled by `fill`, or the Diagnostic of a shape that
// cannot be stored. An overflowing product is passed to the factory so that its own message
// reports it; a representable product beyond what a vector can hold is refused here.
template <class Fill>
std::variant<Matrix, Diagnostic> filled(std::size_t rows, std::size_t cols, Fill fill) {
  if (cols != 0 && rows > std::numeric_limits<std::size_t>::max() / cols) {
    return Matrix::create(AuthoredMatrix{rows, cols, {}});
  }
  const std::size_t count = rows * cols;
  if (count > std::vector<double>().max_size()) {
    return unsupported("numeric.shape", "Rows times columns exceeds the largest storable matrix.");
  }
  AuthoredMatrix authored{rows, cols, std::vector<double>(count, 0.0)};
  fill(authored);
  return Matrix::create(authored);
}

}  // namespace

std::variant<AuthoredMatrix, Diagnostic> authored_from_rows(const Rows& rows, const std::string& field) {
  const std::size_t cols = rows.empty() ? 0 : rows.front().size();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (rows[i].size() != cols) {
      return invalid_input(field, "Row " + std::to_string(i) + " has " + std::to_string(rows[i].size()) +
                                      " values where row 0 has " + std::to_string(cols) + ".");
    }
  }
  AuthoredMatrix authored{rows.size(), cols, {}};
  authored.values.reserve(rows.size() * cols);
  for (const auto& row : rows) authored.values.insert(authored.values.end(), row.begin(), row.end());
  return authored;
}

std::variant<Matrix, Diagnostic> matrix_from_rows(const Rows& rows) {
  auto authored = authored_from_rows(rows, "numeric.rows");
  if (auto* d = std::get_if<Diagnostic>(&authored)) return std::move(*d);
  return Matrix::create(std::get<AuthoredMatrix>(authored));
}

std::variant<Vector, Diagnostic> vector_from(const std::vector<double>& values) { return Vector::create(values); }

std::variant<Matrix, Diagnostic> identity(std::size_t n) {
  return filled(n, n, [n](AuthoredMatrix& m) {
    for (std::size_t i = 0; i < n; ++i) m.values[i * n + i] = 1.0;
  });
}

std::variant<Matrix, Diagnostic> zeros(std::size_t rows, std::size_t cols) {
  return filled(rows, cols, [](AuthoredMatrix&) {});
}

}  // namespace qor::numeric
