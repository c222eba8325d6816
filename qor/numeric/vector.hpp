#pragma once
// Vector: an immutable, shared handle over finite doubles, copied from the caller at creation.
// Moving a Vector copies the handle: a moved-from Vector is still the same vector.

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"

namespace qor::numeric {

namespace detail {
struct VectorStorage {
  std::vector<double> values;
};
}  // namespace detail

// An immutable vector of finite doubles (see the header's opening comment).
class Vector {
 public:
  // Declared so that no move operations are: a move is this copy, which shares the immutable
  // payload and leaves the source a valid handle (a stolen pointer would leave it null).
  Vector(const Vector&) noexcept = default;
  Vector& operator=(const Vector&) noexcept = default;

  // Copies the values; a nonfinite one is the invalid_input Diagnostic "numeric.values".
  [[nodiscard]] static std::variant<Vector, Diagnostic> create(std::span<const double> values);

  // The number of values.
  [[nodiscard]] std::size_t size() const noexcept { return storage_->values.size(); }
  // Precondition i < size(); not checked.
  [[nodiscard]] double at(std::size_t i) const noexcept { return storage_->values[i]; }
  // Every value, in order, for as long as this handle (or a copy) lives.
  [[nodiscard]] std::span<const double> values() const noexcept { return storage_->values; }

 private:
  explicit Vector(std::shared_ptr<const detail::VectorStorage> storage) : storage_(std::move(storage)) {}
  std::shared_ptr<const detail::VectorStorage> storage_;
};

}  // namespace qor::numeric
