#pragma once
// Small constructors shared by the objective suites; a failed creation fails the calling test.

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "qor/optimization/objective.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::optimization::test {

// Definitions built from whole arguments rather than nested braces (which trip g++ 12's
// maybe-uninitialized analysis of partially built aggregates at -O3).
inline AffineDefinition affine(std::vector<double> coefficients, double offset) {
  return AffineDefinition{std::move(coefficients), offset};
}
inline QuadraticDefinition quadratic(std::size_t rows, std::size_t cols, std::vector<double> values,
                                     std::vector<double> linear, double offset) {
  return QuadraticDefinition{numeric::AuthoredMatrix{rows, cols, std::move(values)}, std::move(linear), offset};
}
inline ResidualNormDefinition residual(std::size_t rows, std::size_t cols, std::vector<double> values,
                                       std::vector<double> target) {
  return ResidualNormDefinition{numeric::AuthoredMatrix{rows, cols, std::move(values)}, std::move(target)};
}

inline constexpr ObjectivePolicy default_policy{Assurance::numerical, 1e-8, 1e-8};

inline Objective make_objective(const ObjectiveDefinition& definition, const ObjectivePolicy& policy = default_policy) {
  auto created = Objective::create(definition, policy);
  if (const auto* d = std::get_if<Diagnostic>(&created)) ADD_FAILURE() << ::testing::PrintToString(*d);
  if (const auto* s = std::get_if<StopReport>(&created)) ADD_FAILURE() << ::testing::PrintToString(*s);
  return std::get<Objective>(std::move(created));
}

inline numeric::Matrix make_matrix(numeric::AuthoredMatrix authored) {
  auto created = numeric::Matrix::create(authored);
  if (const auto* d = std::get_if<Diagnostic>(&created)) ADD_FAILURE() << ::testing::PrintToString(*d);
  return std::get<numeric::Matrix>(std::move(created));
}

}  // namespace qor::optimization::test
