/*
 * Reduces a comparison of two search outcomes to a string that a test expects to be empty and that
 * otherwise says where they part. compact() first brings a single-thread result into the type the
 * distributed search returns. difference() then checks the alternative, the ids, the summary
 * values and the records in that order, leaving each pair of records to record_difference().
 * Doubles are compared through their bits, so 0.0 and -0.0 differ while a NaN equals another with
 * the same payload. Nothing here keeps state.
 */
#pragma once
// Shared by the MPI tests: the compact form of a single-thread outcome, the first difference
// between two outcomes bit for bit, and the catalogue's problems the tests search.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qor/planning/search.hpp"
#include "qor/planning/test/builders.hpp"
#include "qor/testing/random_problems.hpp"

namespace qor::mpi::testing {

using namespace planning::testing;
using planning::CompactEvaluatedPlan;
using planning::CompactMinimaxOutcome;
using planning::CompactOptimal;
using planning::CompactPlanRecord;
using planning::FiniteMinimaxProblem;
using planning::RejectedPlan;
using planning::SearchLimits;

// Only the optimal outcome changes form, record by record through compact_record(). The other
// alternatives are moved across unchanged, which is why the outcome is taken by value.
inline CompactMinimaxOutcome compact(planning::FiniteMinimaxOutcome outcome) {
  if (auto* optimal = std::get_if<planning::NumericalOptimal>(&outcome)) {
    std::vector<CompactPlanRecord> plans;
    for (const auto& record : optimal->plans) plans.push_back(planning::compact_record(record));
    return CompactOptimal{optimal->problem_id, optimal->request_id, optimal->value, std::move(plans),
                          optimal->minimizing_plan_indices, optimal->assurance};
  }
  return std::visit(
      [](auto&& v) -> CompactMinimaxOutcome {
        // std::visit compiles the lambda for every alternative, so the optimal one needs a branch
        // of its own type even though it has returned before this point.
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

// Returns the name of the first field that differs, or an empty string. Since the kinds are
// compared first, the std::get calls on b cannot throw.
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
  // Must come first: once the indices match, each std::get on want below finds the alternative
  // that got holds.
  if (got.index() != want.index()) {
    return "alternative " + std::to_string(got.index()) + " instead of " + std::to_string(want.index());
  }
  if (const auto* g = std::get_if<CompactOptimal>(&got)) {
    const auto& w = std::get<CompactOptimal>(want);
    if (g->problem_id != w.problem_id || g->request_id != w.request_id) return "ids";
    if (!same_bits(g->value, w.value)) return "value";
    if (g->minimizing_plan_indices != w.minimizing_plan_indices) return "minimizing plans";
    if (g->assurance != w.assurance) return "assurance";
    // The counts must agree before the loop, which indexes both vectors by the length of the
    // first.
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
  // An alternative without a branch above, such as EmptyCatalogue, counts as equal as soon as the
  // indices match.
  return {};
}

// ---- problems: the catalogue's -----------------------------------------------------------------

using qor::testing::workloads::four_stage_problem;
using qor::testing::workloads::random_corner_workload;
using qor::testing::workloads::unconstrained_double_integrator_problem;
using qor::testing::workloads::Workload;

}  // namespace qor::mpi::testing
