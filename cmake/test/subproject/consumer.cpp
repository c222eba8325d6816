#include "consumer.hpp"

#include <variant>
#include <vector>

#include "qor/numeric/vector.hpp"

// Counts the values of a vector made by the library, so the shared library really calls into it.
int consumer_vector_size(int n) {
  const std::vector<double> values(static_cast<std::size_t>(n), 1.0);
  const auto made = qor::numeric::Vector::create(values);
  const auto* vector = std::get_if<qor::numeric::Vector>(&made);
  return vector == nullptr ? -1 : static_cast<int>(vector->size());
}
