#pragma once
// The one validation procedure for indexed coefficients, used by the dynamics and by every
// observation channel: a single set is validated as it is, a sequence must have the expected
// length and is validated element by element, the first failure returned unchanged.

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "qor/model/coefficients.hpp"
#include "qor/numeric/diagnostic.hpp"

namespace qor::model::detail {

// validate_one: const Authored& -> std::variant<Validated, Diagnostic>.
template <class Validated, class Authored, class ValidateOne>
[[nodiscard]] std::variant<IndexedCoefficients<Validated>, Diagnostic> validate_indexed(
    const IndexedCoefficients<Authored>& authored, std::size_t expected_count, const char* field,
    ValidateOne&& validate_one) {
  using Result = std::variant<IndexedCoefficients<Validated>, Diagnostic>;
  if (const auto* single = std::get_if<0>(&authored)) {
    auto validated = validate_one(*single);
    if (auto* d = std::get_if<Diagnostic>(&validated)) return Result(std::move(*d));
    return Result(std::in_place_index<0>, std::in_place_index<0>, std::get<0>(std::move(validated)));
  }
  const auto& sequence = std::get<1>(authored);
  if (sequence.size() != expected_count) {
    return Result(invalid_input(field, "Indexed coefficient count must match its stages or samples"));
  }
  std::vector<Validated> elements;
  elements.reserve(sequence.size());
  for (const auto& element : sequence) {
    auto validated = validate_one(element);
    if (auto* d = std::get_if<Diagnostic>(&validated)) return Result(std::move(*d));
    elements.push_back(std::get<0>(std::move(validated)));
  }
  return Result(std::in_place_index<0>, std::in_place_index<1>, std::move(elements));
}

}  // namespace qor::model::detail
