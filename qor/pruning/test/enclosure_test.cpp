/*
 * Tests the interval enclosures and lower bounds behind pruning by setting them against points
 * that are actually computed. Endpoint rounding comes first, then the boxes of single plans, which
 * must hold the vertices found by exact propagation. Last come bounds shared by the completions of
 * a plan prefix: sampled scenarios and completions supply terminal states and worst values that
 * the boxes must contain and the bounds must not exceed. Counters at the end of the sampling tests
 * make sure enough comparisons took place.
 */
#include "qor/pruning/enclosure_internal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "qor/planning/fixed_plan.hpp"
#include "qor/pruning/certified_search_internal.hpp"
#include "qor/pruning/exact_internal.hpp"
#include "qor/pruning/test/random_problems.hpp"
#include "qor/testing/workloads.hpp"

namespace qor::pruning {
namespace {

using namespace qor::pruning::testing;

// Widening has to move outward by one representable step, through zero into the subnormals and
// past the largest double to infinity. An infinite endpoint must stay put: std::nextafter from
// +inf towards -inf would give the largest finite double and hide an overflow.
TEST(Interval, WideningStepsOneUlpAndKeepsNonfiniteEndpoints) {
  EXPECT_EQ(next_up(1.0), std::nextafter(1.0, 2.0));
  EXPECT_EQ(next_down(1.0), std::nextafter(1.0, 0.0));
  EXPECT_EQ(next_up(-1.0), std::nextafter(-1.0, 0.0));
  EXPECT_EQ(next_up(0.0), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(next_down(0.0), -std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(next_up(std::numeric_limits<double>::max()), std::numeric_limits<double>::infinity());
  EXPECT_EQ(next_down(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  EXPECT_EQ(next_up(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(next_up(std::nan(""))));
  // In IEEE arithmetic infinity times zero is NaN. The product must therefore report itself as not
  // finite instead of passing for an ordinary interval.
  const Interval product = Interval{-std::numeric_limits<double>::infinity(), 1.0} * Interval{0.0, 0.0};
  EXPECT_FALSE(product.finite());
}

// Every state the exact propagation computes lies in the plan's enclosure, and every objective
// value at a terminal vertex is at most the enclosure's bound.
TEST(Enclosure, ContainsEveryComputedPointOnRandomProblems) {
  std::size_t checked = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomCase c = random_case(seed);
    // Universal safe sets, so that every plan propagates to its last stage.
    for (sets::Set& s : c.problem.safe) s = universal("all", c.problem.system.dimensions().state_dim);
    const planning::RunControl control;
    auto prepared = detail::prepare(c.problem, c.limits, control);
    ASSERT_TRUE(std::holds_alternative<detail::Prepared>(prepared));
    const std::size_t count = std::get<detail::Prepared>(prepared).search.plan_count;
    const auto& points = std::get<detail::Prepared>(prepared).search.points;
    const detail::PlanModel model(c.problem, points, control);
    const std::size_t n = model.states();
    const std::size_t T = model.horizon();
    // Holds one action index per stage; the plan number N is unpacked into it for each plan.
    std::vector<std::size_t> digits(T);
    for (std::size_t N = 0; N < count; ++N) {
      detail::plan_digits(N, model.actions(), digits);
      // boxes[t] encloses the states at time t, so T stages need T + 1 boxes, and each step reads
      // one and fills the next.
      std::vector<std::vector<Interval>> boxes(T + 1, std::vector<Interval>(n));
      model.initial_box(boxes[0]);
      for (std::size_t k = 0; k < T; ++k) ASSERT_TRUE(model.step_box(k, boxes[k], digits[k], boxes[k + 1]));
      const auto upper = model.objective_upper(boxes[T]);
      ASSERT_TRUE(upper.has_value());

      // The same plan is rebuilt as a fixed-plan request with its actual action values, so the
      // reference points come from the planner and not from the model under test.
      planning::FixedPlanProblem request{c.problem.system, c.problem.initial, {}, c.problem.disturbances,
                                         c.problem.safe, "req"};
      for (const std::size_t d : digits) request.controls.push_back(c.problem.actions[d]);
      auto outcome = planning::propagate_fixed_plan(request, 1000, control);
      const auto& reachable = std::get<planning::PropagatedPlan>(outcome).reachable;
      // Starts at 1 because the boxes produced by step_box are what is being tested; the initial
      // box is not compared.
      for (std::size_t t = 1; t <= T; ++t) {
        // Each row of V is a vertex and each column a state coordinate.
        const auto& V = std::get<sets::VRepresentation>(reachable[t].stored_representation()).V;
        for (std::size_t i = 0; i < V.rows(); ++i) {
          std::vector<double> x(n);
          for (std::size_t j = 0; j < n; ++j) {
            x[j] = V.at(i, j);
            EXPECT_TRUE(boxes[t][j].contains(x[j])) << "time " << t << " coordinate " << j;
          }
          if (t == T) {
            // The upper bound was taken over the whole terminal box, so it must cover the
            // objective at each vertex inside it.
            EXPECT_LE(*model.objective_at(x), *upper);
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 1000u);
}

// The bound over scenarios that share a completion: every terminal state that a completion of a
// prefix computes under a scenario lies in that scenario's terminal box, and the bound over a few
// scenarios is at most the worst of their computed objective values for every completion (+inf for
// a rejected one), whatever threshold or budget stops its subdivision. Real coefficients (random systems, the
// double integrator over a longer horizon) exercise the rounding radius.
TEST(SharedBound, EnclosesEveryComputedTerminalStateAndBoundsEveryCompletion) {
  std::vector<workloads::Workload> cases;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) cases.push_back(workloads::random_mixed_workload(seed));
  for (const std::size_t T : {6, 9}) {
    cases.push_back({"double integrator", workloads::double_integrator_problem(T), workloads::limits_for(T)});
  }
  std::size_t contained = 0, bounded = 0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(cases[c].name + " " + std::to_string(c));
    const planning::FiniteMinimaxProblem& problem = cases[c].problem;
    const planning::RunControl control = cases[c].control;
    auto prepared = detail::prepare(problem, cases[c].limits, control);
    // Some random problems end during preparation and leave no model to bound, so they are
    // skipped; the totals at the end guard against skipping too many.
    if (!std::holds_alternative<detail::Prepared>(prepared)) continue;
    const auto& points = std::get<detail::Prepared>(prepared).search.points;
    const detail::PlanModel model(problem, points, control);
    const detail::HullModel hull(problem, points);
    detail::SharedBound shared(problem, points, hull, control);
    const std::size_t n = model.states(), T = model.horizon(), K = model.actions();
    // Must come before any draw: below(0) would compute 0 - 1, which wraps to the largest size_t.
    if (K == 0 || model.scenarios() == 0) continue;
    // Seeding with the case index gives each case its own repeatable draws, whatever the other
    // cases consumed.
    std::mt19937_64 rng(c);
    auto below = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng); };
    for (std::size_t trial = 0; trial < 12; ++trial) {
      // Ranges over 0 to T inclusive: 0 leaves every stage open, T fixes the whole plan.
      const std::size_t depth = below(T + 1);
      std::vector<std::size_t> plan(T);
      for (auto& a : plan) a = below(K);
      std::vector<std::vector<Interval>> boxes(T + 1, std::vector<Interval>(n));
      model.initial_box(boxes[0]);
      bool finite = true;
      for (std::size_t k = 0; k < depth && finite; ++k) finite = model.step_box(k, boxes[k], plan[k], boxes[k + 1]);
      std::vector<Interval> completion, x = boxes[depth], y(n);
      // From the prefix's box onwards each step covers all actions at once. `completion` stores
      // the boxes for times depth to T - 1 end to end, n intervals each: with n = 2 and depth = 2,
      // coordinate 1 at time 3 sits at index (3 - 2) * 2 + 1 = 3. The box for time T is not
      // stored.
      for (std::size_t k = depth; k < T && finite; ++k) {
        completion.insert(completion.end(), x.begin(), x.end());
        finite = hull.step(k, x, hull.action_hull(), hull.disturbance_box(k), y) &&
                 model.classify(k + 1, y, nullptr) != detail::Safety::overflow;
        // The new box becomes the input of the next stage, and the old one is reused as its output
        // buffer.
        std::swap(x, y);
      }
      if (!finite) continue;
      const std::size_t S = 1 + below(4);  // as many as a pruned decision names
      std::vector<std::vector<std::size_t>> digits(S, std::vector<std::size_t>(T + 1));
      std::vector<std::vector<double>> starts(S);
      std::vector<detail::SharedBound::Scenario> scenarios;
      std::vector<double> states;
      for (std::size_t s = 0; s < S && finite; ++s) {
        model.decode(below(model.scenarios()), digits[s]);
        finite = model.scenario_states(plan, digits[s], depth, states);
        // `states` lists the states from time 0 on, n numbers each, so the tail from depth * n is
        // the state where the open stages begin.
        starts[s].assign(states.begin() + static_cast<std::ptrdiff_t>(depth * n), states.end());
        scenarios.push_back({digits[s], starts[s]});
      }
      if (!finite) continue;
      // Completions of the prefix: the worst over the scenarios of each, and the least of those.
      double least = std::numeric_limits<double>::infinity();
      std::vector<Interval> box(n);
      for (std::size_t completion_trial = 0; completion_trial < 6 && finite; ++completion_trial) {
        // Only the open stages are redrawn. The prefix has to stay as it was, since `starts` and
        // `completion` were computed from it.
        for (std::size_t k = depth; k < T; ++k) plan[k] = below(K);
        double worst = -std::numeric_limits<double>::infinity();
        for (std::size_t s = 0; s < S && finite; ++s) {
          finite = model.scenario_states(plan, digits[s], T, states);
          if (!finite) break;
          // The all-completions enclosures (the rounding radius's magnitudes) hold every state.
          for (std::size_t t = depth; t < T; ++t) {
            for (std::size_t i = 0; i < n; ++i) {
              EXPECT_TRUE(completion[(t - depth) * n + i].contains(states[t * n + i])) << "time " << t;
            }
          }
          const std::span<const double> terminal(states.data() + T * n, n);
          const auto value = model.objective_at(terminal);
          finite = value.has_value() && shared.terminal_box(depth, completion, scenarios[s], box);
          if (!finite) break;
          for (std::size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(box[i].contains(terminal[i])) << "depth " << depth << " scenario " << s << " coordinate " << i;
          }
          ++contained;
          // A scenario leaving its safe set rejects the plan: its worst value is +inf.
          worst = std::max(worst, model.first_violation(states, T) ? std::numeric_limits<double>::infinity() : *value);
        }
        // If the inner loop broke off early, `worst` covers only some scenarios, but `finite` is
        // then false and the whole trial is dropped below before `least` is used.
        least = std::min(least, worst);
      }
      if (!finite) continue;
      const double tolerance = cases[c].limits.near_optimal_tolerance;
      for (const std::size_t budget : {std::size_t{1}, std::size_t{9}, std::size_t{33}}) {
        // The thresholds sit around the sampled minimum so that the search for a bound can stop
        // early or run on. When each sampled completion is rejected, `least` is +inf and so are
        // all four thresholds.
        for (const double threshold : {0.5 * least, least - 1e-6, least, least + 1.0}) {
          for (const bool give_up : {true, false}) {
            const auto lower = shared.lower(depth, completion, scenarios, threshold, tolerance, give_up, budget);
            // No value means that no bound is claimed, so there is nothing to compare.
            if (!lower) continue;
            // `least` covers just the six sampled completions. A bound valid for every completion
            // cannot exceed it, so a larger value disproves the bound.
            EXPECT_LE(*lower, least) << "depth " << depth << " threshold " << threshold << " budget " << budget;
            ++bounded;
          }
        }
      }
    }
  }
  // Many trials are skipped for overflow or a missing bound; these floors fail the test if too few
  // comparisons remain.
  EXPECT_GT(contained, 2000u);
  EXPECT_GT(bounded, 500u);
}

}  // namespace
}  // namespace qor::pruning
