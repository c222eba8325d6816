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
  std::size_t state_dim;
  std::size_t control_dim;
  std::size_t external_dim;

  friend bool operator==(const SystemDimensions&, const SystemDimensions&) = default;
};

// Alternative 0: one T used everywhere; alternative 1: one T per stage (or sample), in order.
template <class T>
using IndexedCoefficients = std::variant<T, std::vector<T>>;

// Caller input for one transition x' = A x + B u + E w + offset, expected n x n, n x m, n x p, n.
struct AuthoredDynamics {
  numeric::AuthoredMatrix A;
  numeric::AuthoredMatrix B;
  numeric::AuthoredMatrix E;
  std::vector<double> offset;
};

// One validated transition: the shapes are exactly n x n, n x m, n x p and n; every value finite.
struct Dynamics {
  numeric::Matrix A;
  numeric::Matrix B;
  numeric::Matrix E;
  numeric::Vector offset;
};

}  // namespace qor::model
