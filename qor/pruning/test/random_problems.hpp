#pragma once
// Seeded random minimax problems small enough for the exhaustive search, built to produce exact
// ties (symmetric catalogues), near-ties inside the tolerance, rejected plans and problems where
// every plan is rejected.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "qor/planning/test/builders.hpp"

namespace qor::pruning::testing {

using namespace qor::planning::testing;

// GCC 12 warns falsely about "literal" + std::to_string(k); appending avoids it.
inline std::string named(const char* prefix, std::size_t k) {
  std::string s(prefix);
  s += std::to_string(k);
  return s;
}

struct RandomCase {
  planning::FiniteMinimaxProblem problem;
  planning::SearchLimits limits;
};

inline RandomCase random_case(std::uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  // Coefficients on a coarse grid, so that different plans often reach equal values exactly.
  auto grid = [&](int lo, int hi) { return 0.5 * static_cast<double>(std::uniform_int_distribution<int>(lo, hi)(rng)); };
  const std::size_t n = pick(1, 3);
  const std::size_t p = pick(1, 2);
  const std::size_t T = pick(1, 3);
  const std::size_t K = pick(2, 4);
  std::vector<double> A(n * n), B(n), E(n * p), c(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) A[i * n + j] = i == j ? 1.0 : grid(-1, 1);
    B[i] = grid(-2, 2);
    c[i] = pick(0, 3) == 0 ? grid(-1, 1) : 0.0;
    for (std::size_t j = 0; j < p; ++j) E[i * p + j] = grid(-1, 1) * 0.2;
  }
  const bool symmetric = pick(0, 1) == 0;
  std::vector<std::vector<double>> actions;
  for (std::size_t a = 0; a < K; ++a) {
    actions.push_back({symmetric ? static_cast<double>(a) - 0.5 * static_cast<double>(K - 1) : grid(-4, 4)});
  }
  std::vector<std::vector<double>> x0;
  const std::size_t initial_points = pick(1, 2);
  for (std::size_t q = 0; q < initial_points; ++q) {
    std::vector<double> pt(n);
    for (double& v : pt) v = symmetric ? 0.1 * static_cast<double>(q) : grid(-4, 4);
    x0.push_back(pt);
  }
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) {
    std::vector<std::vector<double>> w;
    const std::size_t count = pick(1, 3);
    for (std::size_t q = 0; q < count; ++q) {
      std::vector<double> pt(p);
      for (double& v : pt) v = grid(-2, 2) * 0.1;
      w.push_back(pt);
    }
    disturbances.push_back(points(named("w", k), p, w));
  }
  // Safe boxes that some plans leave; sometimes so tight that every plan does.
  std::vector<sets::Set> safe;
  const int kind = static_cast<int>(pick(0, 3));
  for (std::size_t t = 0; t <= T; ++t) {
    if (t == 0 || kind == 0) {
      safe.push_back(universal(named("s", t), n));
      continue;
    }
    const double half = kind == 3 ? 0.05 : grid(2, 10);
    safe.push_back(box(named("s", t), std::vector<double>(n, -half - (kind == 3 ? 100.0 : 0.0)),
                       std::vector<double>(n, half - (kind == 3 ? 100.0 : 0.0))));
  }
  optimization::Objective objective = [&] {
    switch (pick(0, 2)) {
      case 0: {
        std::vector<double> coefficients(n);
        for (double& v : coefficients) v = grid(-2, 2);
        return affine(coefficients, 0.0);
      }
      case 1: {
        std::vector<double> q(n * n, 0.0);
        for (std::size_t i = 0; i < n; ++i) q[i * n + i] = 2.0;
        return take<optimization::Objective>(optimization::Objective::create(
            optimization::QuadraticDefinition{AuthoredMatrix{n, n, q}, std::vector<double>(n, 0.0), 0.0}, policy()));
      }
      default: {
        std::vector<double> map(n * n, 0.0), target(n);
        for (std::size_t i = 0; i < n; ++i) map[i * n + i] = 1.0;
        for (double& v : target) v = grid(-2, 2);
        return take<optimization::Objective>(
            optimization::Objective::create(optimization::ResidualNormDefinition{AuthoredMatrix{n, n, map}, target}, policy()));
      }
    }
  }();
  const double tolerances[] = {0.0, 1e-8, 0.25, 1.0};
  planning::FiniteMinimaxProblem problem{named("random-", seed),
                                         "req",
                                         system(n, 1, p, A, B, E, c, T),
                                         points("x0", n, x0),
                                         1,
                                         actions,
                                         disturbances,
                                         safe,
                                         objective};
  return RandomCase{std::move(problem), planning::SearchLimits{1000, 1000, tolerances[pick(0, 3)]}};
}

}  // namespace qor::pruning::testing
