/*
 * Scans the values for a NaN or infinity before copying them into one shared immutable block, so
 * an empty span gives a vector of size zero.
 */
#include "qor/numeric/vector.hpp"

#include "qor/numeric/finite.hpp"

namespace qor::numeric {

std::variant<Vector, Diagnostic> Vector::create(std::span<const double> values) {
  for (const double v : values) {
    if (!is_finite(v)) {
      return invalid_input("numeric.values", "Vector values must be finite doubles.");
    }
  }
  return Vector(std::make_shared<const detail::VectorStorage>(
      detail::VectorStorage{std::vector<double>(values.begin(), values.end())}));
}

}  // namespace qor::numeric
