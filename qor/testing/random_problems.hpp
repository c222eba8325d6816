#pragma once
// The seeded random families of the catalogue, each small enough for the exhaustive search and
// each a function of its seed alone, so that every suite drawing seed s searches the same problem:
//   random_mixed_workload   a mix of evaluated and rejected plans, and every few seeds a problem
//                           that ends early (a refused request, no scenarios, overflow, capacity);
//   random_corner_workload  box-shaped initial and disturbance sets given by their corners and
//                           safe boxes tight enough to reject some plans;
//   random_tie_workload     exact ties (symmetric catalogues), near-ties inside the tolerance,
//                           rejected plans and problems where every plan is rejected.
// Test-only: the builders fail the running test when a factory refuses.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "qor/planning/test/builders.hpp"
#include "qor/testing/workloads.hpp"

namespace qor::testing::workloads {

// A problem with the limits and run control it is searched under.
struct Workload {
  std::string name;
  planning::FiniteMinimaxProblem problem;
  planning::SearchLimits limits;
  planning::RunControl control{};
};

// A random linear system over up to three stages with box or universal safe sets, V or singleton
// scenario sets and random catalogues: a mix of evaluated and rejected plans, and every few seeds
// a problem that ends early (a rejected request, a known-empty stage, or overflowing arithmetic at
// a later plan).
inline Workload random_mixed_workload(std::uint64_t seed) {
  using namespace planning::testing;
  std::mt19937_64 rng(seed);
  auto pick = [&rng](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  std::uniform_real_distribution<double> coef(-1.5, 1.5);
  auto fill = [&](std::size_t count) {
    std::vector<double> v(count);
    for (auto& x : v) x = coef(rng);
    return v;
  };
  const std::size_t n = pick(1, 3), m = pick(1, 2), p = pick(1, 2), T = pick(0, 3);
  const std::size_t K = pick(1, 4);
  auto sys = system(n, m, p, fill(n * n), fill(n * m), fill(n * p), fill(n), T);
  std::vector<std::vector<double>> x0;
  for (std::size_t i = 0, c = pick(1, 3); i < c; ++i) x0.push_back(fill(n));
  std::vector<Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) {
    std::vector<std::vector<double>> pts;
    for (std::size_t i = 0, c = pick(1, 3); i < c; ++i) pts.push_back(fill(p));
    disturbances.push_back(pts.size() == 1 ? singleton(named("w", k), pts[0]) : points("w", p, pts));
  }
  std::vector<Set> safe;
  for (std::size_t t = 0; t <= T; ++t) {
    const double half = 1.0 + 6.0 * std::uniform_real_distribution<double>(0, 1)(rng);
    safe.push_back(pick(0, 2) == 0 ? universal("s", n)
                                   : box("s", std::vector<double>(n, -half), std::vector<double>(n, half)));
  }
  std::vector<std::vector<double>> actions;
  for (std::size_t a = 0; a < K; ++a) actions.push_back(fill(m));
  planning::FiniteMinimaxProblem problem{"p",     "r",          sys,  points("x0", n, x0), m,
                                         actions, disturbances, safe, affine(fill(n), 0.5)};
  planning::SearchLimits limits{1000, 1000, pick(0, 1) == 0 ? 0.0 : 0.3};
  planning::RunControl control;
  switch (seed % 11) {
    case 3: control.absolute_tolerance = -1.0; break;  // fixed_plan.numerical
    case 5:
      if (T > 0) problem.disturbances.back() = empty("none", p);
      break;  // NoScenarios
    case 7:   // overflow at the last action
      if (T > 0) {
        problem.actions.back() = std::vector<double>(m, 1e308);
        problem.safe = std::vector<Set>(T + 1, universal("s", n));
      }
      break;
    case 9: limits.max_points_per_stage = 1; break;  // capacity, unless every set is one point
    default: break;
  }
  return {named("seed ", seed), std::move(problem), limits, control};
}

// A random affine system over two or three stages with two to four actions, box-shaped initial
// and disturbance sets given by their corners, and safe boxes tight enough to reject some plans.
inline Workload random_corner_workload(std::uint64_t seed) {
  using namespace planning::testing;
  std::mt19937_64 bits(seed);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(bits() >> 11) * 0x1p-53; };
  const std::size_t n = 1 + bits() % 2;
  const std::size_t T = 2 + bits() % 2;
  const std::size_t K = 2 + bits() % 3;
  std::vector<double> A(n * n), B(n), E(n), c(n, 0.0);
  for (double& a : A) a = uniform(-1.1, 1.1);
  for (double& b : B) b = uniform(-1.0, 1.0);
  for (double& e : E) e = uniform(-0.5, 0.5);

  std::vector<std::vector<double>> x0;
  for (std::size_t j = 0; j < (std::size_t{1} << n); ++j) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = ((j >> i) & 1) != 0 ? 0.1 : -0.1;
    x0.push_back(x);
  }
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) {
    const double w = uniform(0.01, 0.2);
    disturbances.push_back(points(named("w", k), 1, {{-w}, {w}}));
  }
  std::vector<sets::Set> safe{universal("s0", n)};
  for (std::size_t k = 1; k <= T; ++k) {
    const double r = uniform(0.8, 3.0);
    safe.push_back(box(named("s", k), std::vector<double>(n, -r), std::vector<double>(n, r)));
  }
  std::vector<std::vector<double>> actions;
  for (std::size_t a = 0; a < K; ++a) actions.push_back({uniform(-1.0, 1.0)});

  optimization::Objective objective = [&] {
    if (bits() % 2 == 0) {
      std::vector<double> Q(n * n, 0.0), q(n);
      for (std::size_t i = 0; i < n; ++i) Q[i * n + i] = uniform(0.5, 2.0);
      for (double& v : q) v = uniform(-1.0, 1.0);
      return take<optimization::Objective>(optimization::Objective::create(
          optimization::QuadraticDefinition{AuthoredMatrix{n, n, Q}, q, uniform(-1.0, 1.0)}, policy()));
    }
    std::vector<double> map(n * n, 0.0), target(n);
    for (std::size_t i = 0; i < n; ++i) map[i * n + i] = 1.0;
    for (double& v : target) v = uniform(-1.0, 1.0);
    return take<optimization::Objective>(optimization::Objective::create(
        optimization::ResidualNormDefinition{AuthoredMatrix{n, n, map}, target}, policy()));
  }();

  planning::FiniteMinimaxProblem problem{named("random-", seed), "req", system(n, 1, 1, A, B, E, c, T),
                                         points("x0", n, x0),    1,     actions,
                                         disturbances,           safe,  objective};
  return {named("seed ", seed), std::move(problem), planning::SearchLimits{1000, 1000, 1e-9}};
}

// Coefficients on a coarse grid, so that different plans often reach equal values exactly;
// symmetric catalogues for exact ties, safe boxes that some plans leave and, sometimes, boxes so
// far away that every plan does; tolerances from 0 to 1.
inline Workload random_tie_workload(std::uint32_t seed) {
  using namespace planning::testing;
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  auto grid = [&](int lo, int hi) {
    return 0.5 * static_cast<double>(std::uniform_int_distribution<int>(lo, hi)(rng));
  };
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
        return take<optimization::Objective>(optimization::Objective::create(
            optimization::ResidualNormDefinition{AuthoredMatrix{n, n, map}, target}, policy()));
      }
    }
  }();
  const double tolerances[] = {0.0, 1e-8, 0.25, 1.0};
  planning::FiniteMinimaxProblem problem{named("random-", seed), "req", system(n, 1, p, A, B, E, c, T),
                                         points("x0", n, x0),    1,     actions,
                                         disturbances,           safe,  objective};
  return {named("seed ", seed), std::move(problem), planning::SearchLimits{1000, 1000, tolerances[pick(0, 3)]}};
}

}  // namespace qor::testing::workloads
