#pragma once
// Shared by the MPI tests: the compact form of a single-thread outcome, the first difference
// between two outcomes bit for bit, and the problems the tests search.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "qor/planning/search.hpp"
#include "qor/planning/test/builders.hpp"
#include "qor/testing/workloads.hpp"

namespace qor::mpi::testing {

using namespace planning::testing;
using planning::CompactEvaluatedPlan;
using planning::CompactMinimaxOutcome;
using planning::CompactOptimal;
using planning::CompactPlanRecord;
using planning::FiniteMinimaxProblem;
using planning::RejectedPlan;
using planning::SearchLimits;

inline CompactMinimaxOutcome compact(planning::FiniteMinimaxOutcome outcome) {
  if (auto* optimal = std::get_if<planning::NumericalOptimal>(&outcome)) {
    std::vector<CompactPlanRecord> plans;
    for (const auto& record : optimal->plans) plans.push_back(planning::compact_record(record));
    return CompactOptimal{optimal->problem_id, optimal->request_id, optimal->value, std::move(plans),
                          optimal->minimizing_plan_indices, optimal->assurance};
  }
  return std::visit(
      [](auto&& v) -> CompactMinimaxOutcome {
        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, planning::NumericalOptimal>) {
          return planning::EmptyCatalogue{};  // handled above
        } else {
          return std::move(v);
        }
      },
      std::move(outcome));
}

inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_bits(a[i], b[i])) return false;
  }
  return true;
}

inline std::string record_difference(const CompactPlanRecord& a, const CompactPlanRecord& b) {
  if (a.index() != b.index()) return "record kind";
  if (const auto* x = std::get_if<CompactEvaluatedPlan>(&a)) {
    const auto& y = std::get<CompactEvaluatedPlan>(b);
    if (x->action_indices != y.action_indices) return "action indices";
    if (!same_bits(x->value, y.value)) return "value";
    if (!same_bits(x->maximizer, y.maximizer)) return "maximizer";
    if (x->evaluated_vertices != y.evaluated_vertices) return "evaluated vertices";
    return {};
  }
  const auto& x = std::get<RejectedPlan>(a);
  const auto& y = std::get<RejectedPlan>(b);
  if (x.action_indices != y.action_indices) return "action indices";
  if (x.stage != y.stage) return "stage";
  if (!same_bits(x.violating_successor, y.violating_successor)) return "violating successor";
  return {};
}

// The first difference between two outcomes, or "" when they are the same bit for bit.
inline std::string difference(const CompactMinimaxOutcome& got, const CompactMinimaxOutcome& want) {
  if (got.index() != want.index()) {
    return "alternative " + std::to_string(got.index()) + " instead of " + std::to_string(want.index());
  }
  if (const auto* g = std::get_if<CompactOptimal>(&got)) {
    const auto& w = std::get<CompactOptimal>(want);
    if (g->problem_id != w.problem_id || g->request_id != w.request_id) return "ids";
    if (!same_bits(g->value, w.value)) return "value";
    if (g->minimizing_plan_indices != w.minimizing_plan_indices) return "minimizing plans";
    if (g->assurance != w.assurance) return "assurance";
    if (g->plans.size() != w.plans.size()) return "plan count";
    for (std::size_t i = 0; i < g->plans.size(); ++i) {
      if (auto d = record_difference(g->plans[i], w.plans[i]); !d.empty())
        return "plan " + std::to_string(i) + ": " + d;
    }
  } else if (const auto* g = std::get_if<planning::Infeasible>(&got)) {
    const auto& w = std::get<planning::Infeasible>(want);
    if (g->problem_id != w.problem_id || g->request_id != w.request_id) return "ids";
    if (g->rejected_plans.size() != w.rejected_plans.size()) return "plan count";
    for (std::size_t i = 0; i < g->rejected_plans.size(); ++i) {
      if (auto d = record_difference(g->rejected_plans[i], w.rejected_plans[i]); !d.empty()) {
        return "plan " + std::to_string(i) + ": " + d;
      }
    }
  } else if (const auto* g = std::get_if<std::vector<Diagnostic>>(&got)) {
    if (*g != std::get<std::vector<Diagnostic>>(want)) return "diagnostic " + g->front().field;
  } else if (const auto* g = std::get_if<StopReport>(&got)) {
    if (*g != std::get<StopReport>(want)) return "stop report " + g->message;
  }
  return {};
}

// ---- problems ---------------------------------------------------------------------------------

// A random affine system over two or three stages with two to four actions, box-shaped initial
// and disturbance sets given by their corners, and safe boxes tight enough to reject some plans.
struct RandomProblem {
  FiniteMinimaxProblem problem;
  SearchLimits limits;
};

inline RandomProblem random_problem(std::uint64_t seed) {
  std::mt19937_64 bits(seed);
  auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * static_cast<double>(bits() >> 11) * 0x1p-53; };
  const std::size_t n = 1 + bits() % 2;
  const std::size_t T = 2 + bits() % 2;
  const std::size_t K = 2 + bits() % 3;
  std::vector<double> A(n * n), B(n), E(n), c(n, 0.0);
  for (double& a : A) a = uniform(-1.1, 1.1);
  for (double& b : B) b = uniform(-1.0, 1.0);
  for (double& e : E) e = uniform(-0.5, 0.5);

  std::vector<std::vector<double>> corners;
  for (std::size_t j = 0; j < (std::size_t{1} << n); ++j) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = ((j >> i) & 1) != 0 ? 0.1 : -0.1;
    corners.push_back(x);
  }
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) {
    const double w = uniform(0.01, 0.2);
    disturbances.push_back(points("w" + std::to_string(k), 1, {{-w}, {w}}));
  }
  std::vector<sets::Set> safe{universal("s0", n)};
  for (std::size_t k = 1; k <= T; ++k) {
    const double r = uniform(0.8, 3.0);
    safe.push_back(box("s" + std::to_string(k), std::vector<double>(n, -r), std::vector<double>(n, r)));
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

  FiniteMinimaxProblem problem{"random-" + std::to_string(seed), "req",
                               system(n, 1, 1, A, B, E, c, T), points("x0", n, corners), 1, actions,
                               disturbances, safe, objective};
  return {std::move(problem), SearchLimits{1000, 1000, 1e-9}};
}

// The four-stage benchmark of the catalogue: 625 plans, 256 scenarios each.
inline FiniteMinimaxProblem b08() { return qor::testing::workloads::four_stage_problem(); }

// The double integrator x' = [1 1; 0 1] x + [0.5; 1] u + w, |w|inf <= 0.1, five inputs in [-1, 1],
// over `stages` stages: a search long enough to be stopped while it runs.
inline FiniteMinimaxProblem double_integrator(std::size_t stages) {
  std::vector<sets::Set> disturbances(stages, points("w", 2, {{-0.1, -0.1}, {-0.1, 0.1}, {0.1, -0.1}, {0.1, 0.1}}));
  std::vector<sets::Set> safe(stages + 1, universal("safe", 2));
  auto objective = take<optimization::Objective>(optimization::Objective::create(
      optimization::QuadraticDefinition{AuthoredMatrix{2, 2, {2, 0, 0, 2}}, {0, 0}, 0.0}, policy()));
  return FiniteMinimaxProblem{"double-integrator", "di",
                              system(2, 1, 2, {1, 1, 0, 1}, {0.5, 1}, {1, 0, 0, 1}, {0, 0}, stages),
                              singleton("x0", {1.0, 0.0}), 1, {{-1.0}, {-0.5}, {0.0}, {0.5}, {1.0}},
                              disturbances, safe, objective};
}

}  // namespace qor::mpi::testing
