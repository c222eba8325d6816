#pragma once
// The coefficient vocabulary shared by the dynamics and the observation channels of a system:
// its dimensions, one stage of transition coefficients (authored and validated), and the choice
// between one coefficient set for every stage (or sample) and one set per stage (per sample).

#include <cstddef>
#include <variant>
#include <vector>

#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"

namespace qor::model {

// n, m, p; zero is allowed for each.
struct SystemDimensions {
  std::size_t state_dim;     // n, the length of x
  std::size_t control_dim;   // m, the length of u
  std::size_t external_dim;  // p, the length of w

  friend bool operator==(const SystemDimensions&, const SystemDimensions&) = default;
};

// Alternative 0: one T used everywhere; alternative 1: one T per stage (or sample), in order.
template <class T>
using IndexedCoefficients = std::variant<T, std::vector<T>>;

// Caller input for one transition x' = A x + B u + E w + offset, expected n x n, n x m, n x p, n.
struct AuthoredDynamics {
  numeric::AuthoredMatrix A;   // n x n
  numeric::AuthoredMatrix B;   // n x m
  numeric::AuthoredMatrix E;   // n x p
  std::vector<double> offset;  // n: the constant term c
};

// One validated transition: the shapes are exactly n x n, n x m, n x p and n; every value finite.
struct Dynamics {
  numeric::Matrix A;       // n x n
  numeric::Matrix B;       // n x m
  numeric::Matrix E;       // n x p
  numeric::Vector offset;  // n: the constant term c
};

}  // namespace qor::model
