/*
 * Solves tiny planning problems and compares the whole text summary makes of each outcome, so
 * wording, line order and singular or plural forms are all pinned. The problems are small enough
 * to work by hand: one state, a few actions, and an objective that is least at x = 1. The table
 * covers one-stage outcomes, and the later tests cover two-stage plans and the compact search with
 * and without its plan records.
 */
#include "qor/planning/summary.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "qor/model/builders.hpp"
#include "qor/numeric/error.hpp"
#include "qor/numeric/to_string.hpp"
#include "qor/optimization/builders.hpp"
#include "qor/planning/builders.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/search.hpp"
#include "qor/sets/builders.hpp"

namespace qor::planning {
namespace {

// x1 = x0 + u + w from x0 = 0 with w in {0, 2}, safe in [-10, 10] and then [-bound, bound];
// objective (x - 1)^2.
FiniteMinimaxProblem integrator(std::vector<std::vector<double>> actions, double bound = 2.5) {
  // The quadratic term counts by half: 0.5 * 2 * x^2 - 2 * x + 1 is (x - 1)^2.
  auto problem = minimax_problem(unwrap(model::time_invariant_system({{1}}, {{1}}, 1)), unwrap(sets::point("x0", {0})),
                                 std::move(actions), unwrap(sets::interval_corners("w", 0, 2)),
                                 unwrap(sets::interval("safe", -10, 10)),
                                 unwrap(optimization::quadratic_objective({{2}}, std::vector<double>{-2}, 1.0)));
  problem.safe[1] = unwrap(sets::interval("terminal", -bound, bound));
  return problem;
}

const SearchLimits limits{1000, 1000, 0.0};

TEST(Summary, EachOutcome) {
  std::stop_source stopped;
  stopped.request_stop();
  struct Case {
    std::string name;
    FiniteMinimaxProblem problem;
    bool stop;
    std::string expected;  // empty: built from the outcome's own report below
  };
  auto no_ids = integrator({{0}});
  no_ids.problem_id.clear();
  auto empty_disturbance = integrator({{0}});
  empty_disturbance.disturbances[0] = unwrap(sets::Set::empty(sets::SetHeader{"none", 1, {}}));
  // Under action 0 the state ends at 0 or 2, both worth 1. Action 1 can reach 3 and action -3 can
  // reach -3, both outside 2.5, while -1 is safe but worth 4 at -1. In the tied case 0.5 can reach
  // exactly 2.5, which still counts as safe, and its worst value is 2.25.
  const std::vector<Case> cases = {
      {"optimal, rejections counted", integrator({{0}, {1}, {-3}, {-1}}), false,
       "optimal: worst terminal value 1 over 4 plans (2 safe, 2 rejected)\n"
       "minimising plan 0: stage 0 (0)\n"
       "rejected at state time 1: 2 plans\n"},
      {"tied minimisers", integrator({{0}, {0.5}, {0}}), false,
       "optimal: worst terminal value 1 over 3 plans (3 safe, 0 rejected)\n"
       "minimising plan 0: stage 0 (0)\n"
       "minimising plan 2: stage 0 (0)\n"},
      {"infeasible", integrator({{0}, {1}}, 0.5), false,
       "infeasible: every one of 2 plans leaves a safe set\n"
       "rejected at state time 1: 2 plans\n"},
      {"empty catalogue", integrator({}), false, "empty catalogue: there are no actions to plan with\n"},
      {"no scenarios", empty_disturbance, false, "no scenarios: the initial set or a disturbance set has no points\n"},
      {"refused", no_ids, false,
       "refused: finite_minimax.identity: Nonempty problem and request identities are required. (invalid_input)\n"},
      {"stopped", integrator({{0}}), true, ""},
  };
  for (const auto& c : cases) {
    // The stop was requested before the loop, so the stopped case starts with its token already
    // set.
    const auto outcome =
        solve_finite_minimax(c.problem, limits, c.stop ? RunControl{stopped.get_token()} : RunControl{});
    std::string expected = c.expected;
    if (const auto* s = std::get_if<StopReport>(&outcome)) expected = "stopped: " + to_string(*s) + "\n";
    EXPECT_EQ(summary(c.problem, outcome), expected) << c.name;
  }
}

// The second action component has coefficient 0 in the dynamics, so 7 and -0.25 show up only in
// the printed stages. The first stage is the leading digit of a plan number: plan 1 takes action 0
// and then action 1. Plan 3 reaches 1 and then 2, past 1.5.
TEST(Summary, MultiStagePlansListEveryStage) {
  auto problem =
      minimax_problem(unwrap(model::time_invariant_system({{1}}, {{1, 0}}, 2)), unwrap(sets::point("x0", {0})),
                      {{0, 7}, {1, -0.25}}, unwrap(sets::point("w", {0})), unwrap(sets::interval("safe", -1, 1.5)),
                      unwrap(optimization::quadratic_objective({{2}}, std::vector<double>{-2}, 1.0)));
  // Plans in number order: (0,0) ends at 0, (0,1) and (1,0) at 1, (1,1) leaves the set at time 2.
  EXPECT_EQ(summary(problem, solve_finite_minimax(problem, limits, {})),
            "optimal: worst terminal value 0 over 4 plans (3 safe, 1 rejected)\n"
            "minimising plan 1: stage 0 (0, 7), stage 1 (1, -0.25)\n"
            "minimising plan 2: stage 0 (1, -0.25), stage 1 (0, 7)\n"
            "rejected at state time 2: 1 plan\n");
}

TEST(Summary, CompactOutcomes) {
  // Plans 0 and 3 tie at 1, and plans 1 and 2 are rejected.
  const auto problem = integrator({{0}, {1}, {-3}, {0}});
  const auto full = summary(problem, solve_finite_minimax(problem, limits, {}));
  EXPECT_EQ(summary(problem, search_finite_minimax_compact(problem, limits, {}, {})), full);
  // Without records the text has no safe or rejected counts, stage actions or rejection times,
  // just the value and the plan numbers.
  EXPECT_EQ(summary(problem, search_finite_minimax_compact(problem, limits, {}, {.keep_records = false})),
            "optimal: worst terminal value 1 (plan records not kept)\n"
            "minimising plan 0\n"
            "minimising plan 3\n");
}

}  // namespace
}  // namespace qor::planning
