/*
 * Checks the scenario search plan by plan against the exhaustive evaluator, which serves as the
 * reference, and demands identical records and endings down to the bits of each double. The shared
 * helper prepares a problem once, builds both evaluators on the same prepared search, runs them
 * over the plan numbers and tallies how the plans ended. The tests feed it catalogue problems,
 * seeded random families, extreme magnitudes and a loose tolerance. Two further kinds of test look
 * at what a record cannot show: how many scenarios the walk visited, and how it ends on a stop
 * request or a deadline. The prepared object must outlive both evaluators, which work on the
 * search inside it.
 */
#include "qor/pruning/scenario_search_internal.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <stop_token>
#include <string>

#include "qor/pruning/exact_internal.hpp"
#include "qor/pruning/test/random_problems.hpp"
#include "qor/testing/random_problems.hpp"
#include "qor/testing/workloads.hpp"

namespace qor::pruning {
namespace {

using namespace qor::pruning::testing;
using planning::CompactEvaluatedPlan;
using planning::CompactPlanRecord;
using planning::RejectedPlan;
using planning::SearchEnd;

// Comparing representations is stricter than ==: 0.0 and -0.0 count as different, and a NaN equals
// a NaN with the same bits.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expect_same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
  // The fatal size check leaves this helper before the loop could index past the shorter vector.
  // It does not end the calling test, so callers look at HasFailure themselves.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(bits(a[i]), bits(b[i])) << "entry " << i;
}

// The scenario search's answer for a plan against the exhaustive evaluator's, bit for bit.
void expect_same(const detail::ScenarioEvaluation& got, planning::detail::PlanEvaluation&& want) {
  // The reference decides which branch applies. If it ended without a record, the scenario search
  // must have ended too, and with the same alternative; diagnostics and stop reports are then
  // compared in full, other endings by alternative alone.
  if (auto* end = std::get_if<SearchEnd>(&want)) {
    ASSERT_TRUE(std::holds_alternative<SearchEnd>(got));
    const auto& e = std::get<SearchEnd>(got);
    ASSERT_EQ(e.index(), end->index());
    if (const auto* d = std::get_if<std::vector<Diagnostic>>(end)) {
      EXPECT_EQ(std::get<std::vector<Diagnostic>>(e), *d);
    }
    if (const auto* stop = std::get_if<StopReport>(end)) {
      EXPECT_EQ(std::get<StopReport>(e), *stop);
    }
    return;
  }
  // The evaluator hands out a full record while the scenario search gives a compact one, so the
  // full record is reduced first. It is moved from, which is why the parameter is an rvalue
  // reference.
  const CompactPlanRecord expected = planning::detail::compact_record(std::get<planning::PlanRecord>(std::move(want)));
  ASSERT_TRUE(std::holds_alternative<CompactPlanRecord>(got));
  const auto& record = std::get<CompactPlanRecord>(got);
  // Must stay fatal: the std::get calls below take the alternative from the expected record and
  // would throw if the other record held the other one.
  ASSERT_EQ(record.index(), expected.index());
  if (const auto* e = std::get_if<CompactEvaluatedPlan>(&expected)) {
    const auto& p = std::get<CompactEvaluatedPlan>(record);
    EXPECT_EQ(p.action_indices, e->action_indices);
    EXPECT_EQ(bits(p.value), bits(e->value)) << p.value << " vs " << e->value;
    expect_same_doubles(p.maximizer, e->maximizer);
    EXPECT_EQ(p.evaluated_vertices, e->evaluated_vertices);
    return;
  }
  const auto& e = std::get<RejectedPlan>(expected);
  const auto& p = std::get<RejectedPlan>(record);
  EXPECT_EQ(p.action_indices, e.action_indices);
  EXPECT_EQ(p.stage, e.stage);
  expect_same_doubles(p.violating_successor, e.violating_successor);
}

// A problem that prepare turns down adds one to ended, just as a plan does that ends without a
// record, so ended is not purely a count of plans.
struct Tally {
  std::size_t evaluated = 0, rejected = 0, ended = 0;
};

// Every plan of the problem (at most max_plans of them), both ways. Returns what the plans gave.
Tally expect_every_plan_same(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                             const planning::RunControl& control = {}, std::size_t max_plans = 100000,
                             std::size_t stride = 1) {
  Tally tally;
  auto prepared = detail::prepare(problem, limits, control);
  if (!std::holds_alternative<detail::Prepared>(prepared)) {
    ++tally.ended;
    return tally;
  }
  // A reference into prepared, not a copy; both evaluators are built on it, so prepared has to
  // stay alive until the loop is over.
  const auto& search = std::get<detail::Prepared>(prepared).search;
  planning::detail::PlanEvaluator exhaustive(search);
  detail::ScenarioSearch scenario(search, control);
  // max_plans bounds the plan number, not how many plans are run. With max_plans 7776 and stride
  // 37 the numbers are 0, 37, ..., 7770, which makes at most 211 plans.
  for (std::size_t plan = 0; plan < search.plan_count && plan < max_plans; plan += stride) {
    SCOPED_TRACE("plan " + std::to_string(plan));
    // One ScenarioSearch object serves the whole loop, so anything it carried over wrongly from
    // one plan to the next would show up as a difference from the exhaustive record.
    const auto got = scenario.evaluate(plan, control);
    if (const auto* r = std::get_if<CompactPlanRecord>(&got)) {
      ++(std::holds_alternative<CompactEvaluatedPlan>(*r) ? tally.evaluated : tally.rejected);
    } else {
      ++tally.ended;
    }
    expect_same(got, exhaustive.evaluate(plan, control));
    // One differing plan is enough to report; without the break a systematic difference would
    // repeat its message for each remaining plan.
    if (::testing::Test::HasFailure()) break;
  }
  return tally;
}

TEST(ScenarioSearch, EveryPlanOfTheCatalogueWorkloadsIsTheExhaustiveOne) {
  struct Case {
    const char* name;
    planning::FiniteMinimaxProblem problem;
    planning::SearchLimits limits;
  };
  const Case cases[] = {
      {"b08 T=4", workloads::four_stage_problem(), workloads::limits_for(4)},
      {"b08 T=2", workloads::b08_problem(2), workloads::limits_for(2)},
      {"double integrator T=1", workloads::double_integrator_problem(1), workloads::limits_for(1)},
      {"double integrator T=4", workloads::double_integrator_problem(4), workloads::limits_for(4)},
      {"double integrator T=5", workloads::double_integrator_problem(5), workloads::limits_for(5)},
      {"close plans T=4", workloads::close_plans_problem(4), workloads::close_plans_limits(4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tally tally = expect_every_plan_same(c.problem, c.limits, {}, 3125);
    // A case that prepare turned down would compare nothing and still pass, so each case must
    // yield at least one record.
    EXPECT_GT(tally.evaluated + tally.rejected, 0u);
  }
}

TEST(ScenarioSearch, PlansSpreadOverLargerCataloguesAreTheExhaustiveOnes) {
  // Four initial vertices at five stages (B08), and 16,384 scenarios a plan at seven (the double
  // integrator).
  const planning::SearchLimits limits{1u << 20, 1u << 20, 0.0};
  // Stride 37 below plan number 7776 compares at most 211 plans, and stride 389 below 78125 at
  // most 201, which keeps the exhaustive side affordable.
  const Tally b08 = expect_every_plan_same(workloads::five_stage_problem(), limits, {}, 7776, 37);
  EXPECT_GT(b08.evaluated, 0u);
  const Tally di = expect_every_plan_same(workloads::double_integrator_problem(7), limits, {}, 78125, 389);
  EXPECT_GT(di.evaluated, 0u);
}

TEST(ScenarioSearch, SeededRandomFamiliesGiveTheExhaustiveRecordsAndEnds) {
  using namespace qor::testing::workloads;
  Tally all;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    // Three families for each of 200 seeds give 600 problems. Each runs under its own control,
    // which reaches prepare and both evaluators alike.
    for (const Workload& c : {random_tie_workload(seed), random_mixed_workload(seed), random_corner_workload(seed)}) {
      SCOPED_TRACE(c.name + " seed " + std::to_string(seed));
      const Tally t = expect_every_plan_same(c.problem, c.limits, c.control);
      all.evaluated += t.evaluated;
      all.rejected += t.rejected;
      all.ended += t.ended;
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The totals over all seeds must contain evaluated plans, rejected plans and endings; otherwise
  // one branch of the comparison would have gone unused without notice.
  EXPECT_GT(all.evaluated, 0u);
  EXPECT_GT(all.rejected, 0u);
  EXPECT_GT(all.ended, 0u);
}

// Problems whose magnitudes run from subnormal to the edge of overflow: steps, containment tests
// and objective values that overflow in some plans and some scenarios but not in others, and
// states that leave their safe sets at different times along different scenarios.
RandomCase magnitude_case(std::uint32_t seed) {
  // The seed and the order of the draws fix the problem, so adding, removing or moving a draw
  // changes what each seed produces from there on. The distributions may also give other values
  // under another standard library.
  std::mt19937 rng(seed);
  auto pick = [&](std::size_t lo, std::size_t hi) { return std::uniform_int_distribution<std::size_t>(lo, hi)(rng); };
  auto grid = [&](int lo, int hi) {
    return 0.5 * static_cast<double>(std::uniform_int_distribution<int>(lo, hi)(rng));
  };
  // The smallest scale is subnormal, and the largest lies just under the greatest double, about
  // 1.797e308: one action of 1.5e308 is finite, while the sum of two overflows.
  const double scales[] = {4e-320, 1e-300, 1.0, 1e150, 1e300, 1.5e308};
  const double scale = scales[pick(0, 5)];
  const std::size_t n = pick(1, 2);
  const std::size_t T = pick(1, 4);
  const std::size_t K = pick(2, 3);
  std::vector<double> A(n * n), B(n), E(n * n), c(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // The grid steps in halves, so the diagonal is 0.5, 1, 1.5 or 2 and the other entries are
      // -0.5, 0 or 0.5. A state can therefore shrink or grow from stage to stage.
      A[i * n + j] = i == j ? grid(1, 4) : grid(-1, 1);
      E[i * n + j] = i == j ? 1.0 : 0.0;
    }
    B[i] = grid(-2, 2);
  }
  std::vector<std::vector<double>> actions;
  for (std::size_t a = 0; a < K; ++a) actions.push_back({grid(-2, 2) * scale});
  std::vector<std::vector<double>> x0(pick(1, 2), std::vector<double>(n));
  for (auto& pt : x0) {
    for (double& v : pt) v = grid(-2, 2) * scale;
  }
  std::vector<sets::Set> disturbances;
  for (std::size_t k = 0; k < T; ++k) {
    std::vector<std::vector<double>> w(pick(1, 3), std::vector<double>(n));
    for (auto& pt : w) {
      for (double& v : pt) v = grid(-2, 2) * 0.25 * scale;
    }
    disturbances.push_back(points(named("w", k), n, w));
  }
  std::vector<sets::Set> safe;
  const bool bounded = pick(0, 2) != 0;
  for (std::size_t t = 0; t <= T; ++t) {
    // Drawn even when the bounds go unused, so that the later draws do not depend on that choice.
    // The factor runs from 1 to 6: at scale 1.5e308 a factor of 1.5 already gives infinity, and
    // the set then becomes universal instead of a box with infinite sides.
    const double half = grid(2, 12) * scale;
    if (!bounded || t == 0 || !std::isfinite(half)) {
      safe.push_back(universal(named("s", t), n));
    } else {
      safe.push_back(box(named("s", t), std::vector<double>(n, -half), std::vector<double>(n, half)));
    }
  }
  std::vector<double> q(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) q[i * n + i] = 2.0;
  // Both objectives are needed: squaring a state near 1e300 overflows, while the affine sum of the
  // same state stays finite.
  optimization::Objective objective =
      pick(0, 1) == 0
          ? take<optimization::Objective>(optimization::Objective::create(
                optimization::QuadraticDefinition{AuthoredMatrix{n, n, q}, std::vector<double>(n, 0.0), 0.0}, policy()))
          : affine(std::vector<double>(n, 1.0), 0.0);
  planning::FiniteMinimaxProblem problem{named("magnitude-", seed),
                                         "req",
                                         system(n, 1, n, A, B, E, c, T),
                                         points("x0", n, x0),
                                         1,
                                         actions,
                                         disturbances,
                                         safe,
                                         objective};
  // The name is copied before the problem is moved from, since the elements of a braced list are
  // initialised from left to right.
  return RandomCase{problem.problem_id, std::move(problem), planning::SearchLimits{1000, 1000, 0.0}, {}};
}

TEST(ScenarioSearch, MagnitudesFromSubnormalToOverflowGiveTheExhaustiveEnds) {
  Tally all;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomCase c = magnitude_case(seed);
    const Tally t = expect_every_plan_same(c.problem, c.limits);
    all.evaluated += t.evaluated;
    all.rejected += t.rejected;
    all.ended += t.ended;
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(all.evaluated, 0u);
  EXPECT_GT(all.rejected, 0u);
  EXPECT_GT(all.ended, 0u);
}

// x' = x + u + w1 - w2 over disturbance points with w1 = w2: every scenario of a plan reaches the
// same state and ties, while the enclosures, which see w1 and w2 apart, can neither certify the
// safe bounds |x_t| <= t + 0.5 nor leave a subtree out: the walk visits every scenario.
planning::FiniteMinimaxProblem cancelling_problem(std::size_t T) {
  std::vector<sets::Set> disturbances, safe{universal("s0", 1)};
  for (std::size_t k = 0; k < T; ++k) {
    disturbances.push_back(points(named("w", k), 2, {{0.0, 0.0}, {0.5, 0.5}, {-0.25, -0.25}}));
    // The actions are -1 and 1 and the disturbances cancel, so |x_t| is at most t and the bound t
    // + 0.5 holds for each plan. Taken apart, w1 - w2 spans -0.75 to 0.75, so after action 1 the
    // first state seems to reach 1.75, past its bound of 1.5.
    const double half = static_cast<double>(k + 1) + 0.5;
    safe.push_back(box(named("s", k + 1), {-half}, {half}));
  }
  return planning::FiniteMinimaxProblem{"cancelling",
                                        "req",
                                        system(1, 1, 2, {1}, {1}, {1, -1}, {0}, T),
                                        points("x0", 1, {{0.0}}),
                                        1,
                                        {{-1.0}, {1.0}},
                                        disturbances,
                                        safe,
                                        affine({1.0}, 0.0)};
}

TEST(ScenarioSearch, ScenariosTheEnclosuresCannotDecideAreWalkedOneByOne) {
  const auto problem = cancelling_problem(6);
  const planning::SearchLimits limits{1000, 1000, 0.0};
  expect_every_plan_same(problem, limits);
  auto prepared = detail::prepare(problem, limits, {});
  detail::ScenarioSearch scenario(std::get<detail::Prepared>(prepared).search, {});
  ASSERT_TRUE(std::holds_alternative<planning::CompactPlanRecord>(scenario.evaluate(5, {})));
  // Three disturbance points at each of six stages make 3^6 = 729 scenarios. A smaller count would
  // mean that some were left out, a larger one that some were walked twice.
  EXPECT_EQ(scenario.counts().leaves, 729u);
}

TEST(ScenarioSearch, TolerancesOfTheControlDecideContainmentAsTheyDoExhaustively) {
  // The double integrator's x2 <= 2 is reached by some plans within a loose tolerance only.
  planning::RunControl loose;
  // With the relative tolerance at zero the absolute one is the only slack. The same control goes
  // to prepare, to the search and to both evaluations, so the two sides decide with equal
  // tolerances.
  loose.absolute_tolerance = 0.05;
  loose.relative_tolerance = 0.0;
  expect_every_plan_same(workloads::double_integrator_problem(4), workloads::limits_for(4), loose);
}

TEST(ScenarioSearch, LongHorizonPlansNeedFewScenarios) {
  const auto problem = workloads::double_integrator_problem(9);
  const auto limits = workloads::limits_for(9);
  auto prepared = detail::prepare(problem, limits, {});
  const auto& search = std::get<detail::Prepared>(prepared).search;
  detail::ScenarioSearch scenario(search, {});
  planning::detail::PlanEvaluator exhaustive(search);
  // A few plans spread over the catalogue, each against the exhaustive record.
  for (const std::size_t plan : {0ul, 987654ul, 1234567ul, search.plan_count - 1}) {
    SCOPED_TRACE("plan " + std::to_string(plan));
    const auto got = scenario.evaluate(plan, {});
    // The leaf count has to be checked apart from the record, because a walk that left nothing out
    // would return the same record, only far more slowly.
    EXPECT_LT(scenario.counts().leaves, 4096u);
    expect_same(got, exhaustive.evaluate(plan, {}));
  }
}

TEST(ScenarioSearch, StopsAndDeadlinesEndTheEvaluationAsTheExhaustiveOneEnds) {
  const auto problem = workloads::double_integrator_problem(9);
  const auto limits = workloads::limits_for(9);
  auto prepared = detail::prepare(problem, limits, {});
  const auto& search = std::get<detail::Prepared>(prepared).search;
  detail::ScenarioSearch scenario(search, {});
  planning::detail::PlanEvaluator exhaustive(search);

  planning::RunControl expired;
  // Already a second in the past, so the outcome does not depend on how fast the machine is. The
  // search itself was built with a default control; only the evaluation sees this deadline.
  expired.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  expect_same(scenario.evaluate(7, expired), exhaustive.evaluate(7, expired));

  std::stop_source source;
  source.request_stop();
  planning::RunControl cancelled;
  cancelled.stop_token = source.get_token();
  expect_same(scenario.evaluate(7, cancelled), exhaustive.evaluate(7, cancelled));

  // A deadline met during a long walk (3^13 scenarios, none left out) ends it promptly, in the
  // safety pass or in the objective pass, with the deadline's report.
  const auto long_problem = cancelling_problem(13);
  // The walk has 3^13 = 1,594,323 scenarios, more than 2^20 = 1,048,576, so the second limit is
  // raised to 2^22 = 4,194,304 to let the problem through prepare.
  const planning::SearchLimits long_limits{1u << 20, 1u << 22, 0.0};
  auto long_prepared = detail::prepare(long_problem, long_limits, {});
  ASSERT_TRUE(std::holds_alternative<detail::Prepared>(long_prepared));
  detail::ScenarioSearch long_walk(std::get<detail::Prepared>(long_prepared).search, {});
  for (const auto budget : {std::chrono::microseconds(500), std::chrono::microseconds(20000)}) {
    SCOPED_TRACE(budget.count());
    planning::RunControl soon;
    // The deadline and the elapsed time are counted from one reading of the clock, so the margin
    // below measures only the overrun.
    const auto start = std::chrono::steady_clock::now();
    soon.deadline = start + budget;
    const auto got = long_walk.evaluate(0, soon);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(std::holds_alternative<SearchEnd>(got));
    const auto& end = std::get<SearchEnd>(got);
    ASSERT_TRUE(std::holds_alternative<StopReport>(end));
    EXPECT_EQ(std::get<StopReport>(end).reason, StopReason::deadline_expired);
    // Generous against a loaded machine or a sanitizer; a walk that polled only at its end would
    // have returned its value instead of the deadline's report.
    EXPECT_LT(elapsed, budget + std::chrono::milliseconds(250));
  }
}

}  // namespace
}  // namespace qor::pruning
