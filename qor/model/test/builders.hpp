/*
 * Assembles inputs for System::create from plain lists of values, and wraps the call for tests
 * that need a working system. The builders check nothing, so a list of the wrong length reaches
 * the library's own validation unchanged.
 */
#pragma once
// Small builders for the model tests: authored dynamics, system descriptions and a system that must exist.

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "qor/model/system.hpp"

namespace qor::model::test {

using numeric::AuthoredMatrix;

inline AuthoredMatrix authored(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return AuthoredMatrix{rows, cols, std::move(values)};
}

inline AuthoredDynamics dynamics(std::size_t n, std::size_t m, std::size_t p, std::vector<double> A,
                                 std::vector<double> B, std::vector<double> E, std::vector<double> c) {
  return AuthoredDynamics{AuthoredMatrix{n, n, std::move(A)}, AuthoredMatrix{n, m, std::move(B)},
                          AuthoredMatrix{n, p, std::move(E)}, std::move(c)};
}

// Zero coefficients of the right shapes.
inline AuthoredDynamics zero_dynamics(std::size_t n, std::size_t m, std::size_t p) {
  return dynamics(n, m, p, std::vector<double>(n * n, 0.0), std::vector<double>(n * m, 0.0),
                  std::vector<double>(n * p, 0.0), std::vector<double>(n, 0.0));
}

inline SystemSpec system_spec(SystemDimensions dims, IndexedCoefficients<AuthoredDynamics> d,
                       std::vector<ObservationChannelSpec> channels = {}) {
  return SystemSpec{dims, TimeDomain::discrete, std::move(d), std::move(channels)};
}

// Gives horizon + 1 times, one more than there are transitions: grid(2) is {0, 1, 2} and grid(0)
// is {0}.
inline std::vector<double> grid(std::size_t horizon) {
  std::vector<double> times;
  for (std::size_t k = 0; k <= horizon; ++k) times.push_back(static_cast<double>(k));
  return times;
}

inline System make_system(const SystemSpec& s, const std::vector<double>& times) {
  auto result = System::create(s, times);
  if (const auto* d = std::get_if<Diagnostic>(&result)) {
    // This records the failure with its field and message but does not leave the function. The
    // std::get below then throws, since there is no System to return.
    ADD_FAILURE() << "System::create failed: " << d->field << ": " << d->message;
  }
  return std::get<System>(std::move(result));
}

}  // namespace qor::model::test
