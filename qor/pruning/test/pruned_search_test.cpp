#include "qor/pruning/pruned_search.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <stop_token>

#include "qor/planning/finite_minimax.hpp"
#include "qor/pruning/checker.hpp"
#include "qor/pruning/test/random_problems.hpp"

namespace qor::pruning {
namespace {

using namespace qor::pruning::testing;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expect_same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(bits(a[i]), bits(b[i])) << "entry " << i;
}

void expect_same_record(const planning::PlanRecord& pruned, const planning::PlanRecord& exhaustive) {
  ASSERT_EQ(pruned.index(), exhaustive.index());
  if (const auto* e = std::get_if<planning::EvaluatedPlan>(&exhaustive)) {
    const auto& p = std::get<planning::EvaluatedPlan>(pruned);
    EXPECT_EQ(p.action_indices, e->action_indices);
    EXPECT_EQ(bits(p.value), bits(e->value));
    expect_same_doubles(p.maximizer, e->maximizer);
    EXPECT_EQ(p.evaluated_vertices, e->evaluated_vertices);
    EXPECT_EQ(p.terminal_set.stored_description().id, e->terminal_set.stored_description().id);
    const auto& pv = std::get<sets::VRepresentation>(p.terminal_set.stored_representation()).V;
    const auto& ev = std::get<sets::VRepresentation>(e->terminal_set.stored_representation()).V;
    ASSERT_EQ(pv.rows(), ev.rows());
    for (std::size_t i = 0; i < pv.rows(); ++i) {
      for (std::size_t j = 0; j < pv.cols(); ++j) EXPECT_EQ(bits(pv.at(i, j)), bits(ev.at(i, j)));
    }
    return;
  }
  const auto& e = std::get<planning::RejectedPlan>(exhaustive);
  const auto& p = std::get<planning::RejectedPlan>(pruned);
  EXPECT_EQ(p.action_indices, e.action_indices);
  EXPECT_EQ(p.stage, e.stage);
  expect_same_doubles(p.violating_successor, e.violating_successor);
}

// The pruned result against the exhaustive one: the same alternative, value, minimisers and
// candidate records bit for bit, and every other plan decided consistently with its exhaustive record.
void expect_matches_exhaustive(const PrunedMinimaxOutcome& pruned, const planning::FiniteMinimaxOutcome& exhaustive,
                               double tolerance) {
  ASSERT_EQ(pruned.index(), exhaustive.index());
  const PruningReport* report = nullptr;
  auto record_of = [&](std::size_t N) -> planning::PlanRecord {
    if (const auto* o = std::get_if<planning::NumericalOptimal>(&exhaustive)) return o->plans[N];
    return std::get<planning::Infeasible>(exhaustive).rejected_plans[N];
  };
  if (const auto* e = std::get_if<planning::NumericalOptimal>(&exhaustive)) {
    const auto& p = std::get<PrunedOptimal>(pruned);
    EXPECT_EQ(bits(p.value), bits(e->value));
    EXPECT_EQ(p.minimizing_plan_indices, e->minimizing_plan_indices);
    EXPECT_EQ(p.problem_id, e->problem_id);
    EXPECT_EQ(p.request_id, e->request_id);
    report = &p.pruning;
    ASSERT_EQ(report->decisions.size(), e->plans.size());
  } else if (const auto* e = std::get_if<planning::Infeasible>(&exhaustive)) {
    report = &std::get<PrunedInfeasible>(pruned).pruning;
    ASSERT_EQ(report->decisions.size(), e->rejected_plans.size());
  } else if (const auto* d = std::get_if<std::vector<Diagnostic>>(&exhaustive)) {
    const auto& pd = std::get<std::vector<Diagnostic>>(pruned);
    ASSERT_EQ(pd.size(), d->size());
    EXPECT_EQ(pd[0].field, (*d)[0].field);
    EXPECT_EQ(pd[0].message, (*d)[0].message);
    return;
  } else if (const auto* s = std::get_if<StopReport>(&exhaustive)) {
    EXPECT_EQ(std::get<StopReport>(pruned).message, s->message);
    return;
  } else {
    return;
  }
  for (const Candidate& c : report->candidates) expect_same_record(c.record, record_of(c.plan));
  for (std::size_t N = 0; N < report->decisions.size(); ++N) {
    const PlanDecision& d = report->decisions[N];
    const planning::PlanRecord r = record_of(N);
    if (d.decision == Decision::rejected) {
      EXPECT_TRUE(std::holds_alternative<planning::RejectedPlan>(r)) << "plan " << N;
    } else if (d.decision == Decision::pruned) {
      if (const auto* e = std::get_if<planning::EvaluatedPlan>(&r)) {
        EXPECT_LE(d.lower_bound, e->value) << "plan " << N;
        EXPECT_GT(e->value - std::get<PrunedOptimal>(pruned).value, tolerance) << "plan " << N;
      }
    }
  }
}

TEST(PrunedSearch, RandomProblemsMatchTheExhaustiveSearchAndPassTheChecker) {
  std::size_t optimal = 0, infeasible = 0, pruned = 0, rejected = 0, ties = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomCase c = random_case(seed);
    const planning::RunControl control;
    const auto exhaustive = planning::solve_finite_minimax(c.problem, c.limits, control);
    const auto result = search_pruned_minimax(c.problem, c.limits, control);
    expect_matches_exhaustive(result, exhaustive, c.limits.near_optimal_tolerance);
    if (result.index() <= 1) {
      const CheckReport check = check_pruned(c.problem, c.limits, control, result);
      EXPECT_TRUE(check.confirmed) << check.failure;
    }
    if (const auto* o = std::get_if<PrunedOptimal>(&result)) {
      ++optimal;
      pruned += o->pruning.pruned_count;
      rejected += o->pruning.rejected_count;
      ties += o->minimizing_plan_indices.size() > 1 ? 1 : 0;
    }
    infeasible += result.index() == 1 ? 1 : 0;
  }
  // The generator must keep reaching the cases that matter, or the comparison above proves little.
  EXPECT_GT(optimal, 100u);
  EXPECT_GT(infeasible, 10u);
  EXPECT_GT(pruned, 1000u);
  EXPECT_GT(rejected, 100u);
  EXPECT_GT(ties, 20u);
}

}  // namespace
}  // namespace qor::pruning
