/*
 * Holds the pruned minimax search to the exhaustive one: a problem goes through both, and the
 * outcomes must agree in alternative, value, minimisers and candidate records down to the bits of
 * the doubles. The expect_ helpers carry these comparisons, either against the exhaustive outcome
 * or between two pruned runs that differ in threads or rounding mode. Several tests then pass the
 * result to check_pruned, and one feeds it altered copies that it has to refuse. The others cover
 * the summary text, replayed evidence, progress, deadlines, options and names.
 */
#include "qor/pruning/pruned_search.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include "qor/planning/finite_minimax.hpp"
#include "qor/pruning/checker.hpp"
#include "qor/pruning/interval_internal.hpp"
#include "qor/pruning/summary.hpp"
#include "qor/pruning/test/random_problems.hpp"

namespace qor::pruning {
namespace {

using namespace qor::pruning::testing;

// Comparing bit patterns is stricter than == on doubles: 0.0 and -0.0 differ here, two values one
// ulp apart differ, and a NaN equals a NaN with the same bits.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// The size assertion has to come first, since the loop indexes both vectors by the length of a. An
// ASSERT_ failure returns from this helper alone; the calling test goes on.
void expect_same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(bits(a[i]), bits(b[i])) << "entry " << i;
}

// The exhaustive record picks the branch, and the equal indices asserted first guarantee that
// std::get on the pruned record finds the same alternative instead of throwing.
void expect_same_record(const planning::PlanRecord& pruned, const planning::PlanRecord& exhaustive) {
  ASSERT_EQ(pruned.index(), exhaustive.index());
  if (const auto* e = std::get_if<planning::EvaluatedPlan>(&exhaustive)) {
    const auto& p = std::get<planning::EvaluatedPlan>(pruned);
    EXPECT_EQ(p.action_indices, e->action_indices);
    EXPECT_EQ(bits(p.value), bits(e->value));
    expect_same_doubles(p.maximizer, e->maximizer);
    // The amount of work has to agree as well as the value: a candidate that was evaluated over
    // fewer vertices than in the exhaustive search fails here even if its maximum is right.
    EXPECT_EQ(p.evaluated_vertices, e->evaluated_vertices);
    EXPECT_EQ(p.terminal_set.stored_description().id, e->terminal_set.stored_description().id);
    // Vertices are compared row by row in stored order, so the same terminal set with its vertices
    // permuted counts as a difference. Both terminal sets must be stored as vertices, or std::get
    // throws.
    const auto& pv = std::get<sets::VRepresentation>(p.terminal_set.stored_representation()).V;
    const auto& ev = std::get<sets::VRepresentation>(e->terminal_set.stored_representation()).V;
    ASSERT_EQ(pv.rows(), ev.rows());
    for (std::size_t i = 0; i < pv.rows(); ++i) {
      for (std::size_t j = 0; j < pv.cols(); ++j) EXPECT_EQ(bits(pv.at(i, j)), bits(ev.at(i, j)));
    }
    return;
  }
  // Reaching this point means the exhaustive record is a rejection, and by the index check so is
  // the pruned one. Stage and successor must both agree: a candidate's rejection names the same
  // violation as the exhaustive search, not just some violation.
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
  // Both variants list their endings in the same order, so an equal index means the same kind of
  // ending, and the std::get calls on the pruned outcome below cannot throw.
  ASSERT_EQ(pruned.index(), exhaustive.index());
  const PruningReport* report = nullptr;
  // Looks up plan N's exhaustive record. It may be called only for an optimal or infeasible
  // outcome, which is why the branches for the other endings return before the loops that use it.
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
    // The decisions are indexed by plan number, so their count must equal the exhaustive plan
    // count before the loop below may look up record N for decision N.
    ASSERT_EQ(report->decisions.size(), e->plans.size());
  } else if (const auto* e = std::get_if<planning::Infeasible>(&exhaustive)) {
    report = &std::get<PrunedInfeasible>(pruned).pruning;
    ASSERT_EQ(report->decisions.size(), e->rejected_plans.size());
  } else if (const auto* d = std::get_if<std::vector<Diagnostic>>(&exhaustive)) {
    // For refused input the number of diagnostics is compared, then the field and message of the
    // first one. This makes the order of the checks visible: with two faults in the input, both
    // searches must report the same one first.
    const auto& pd = std::get<std::vector<Diagnostic>>(pruned);
    ASSERT_EQ(pd.size(), d->size());
    EXPECT_EQ(pd[0].field, (*d)[0].field);
    EXPECT_EQ(pd[0].message, (*d)[0].message);
    return;
  } else if (const auto* s = std::get_if<StopReport>(&exhaustive)) {
    EXPECT_EQ(std::get<StopReport>(pruned).message, s->message);
    return;
  } else {
    // The endings left over, an empty catalogue or no scenarios, are compared by their index
    // alone, and there is no report to go through.
    return;
  }
  // A candidate's record may be a rejection as well as an evaluation, so both kinds go through the
  // full record comparison.
  for (const Candidate& c : report->candidates) expect_same_record(c.record, record_of(c.plan));
  for (std::size_t N = 0; N < report->decisions.size(); ++N) {
    const PlanDecision& d = report->decisions[N];
    const planning::PlanRecord r = record_of(N);
    if (d.decision == Decision::rejected) {
      EXPECT_TRUE(std::holds_alternative<planning::RejectedPlan>(r)) << "plan " << N;
    } else if (d.decision == Decision::pruned) {
      // A pruned plan may turn out to be rejected in the exhaustive search: it could not have been
      // a minimiser either way, so that passes. In an infeasible outcome no record is an evaluated
      // plan, so the std::get of PrunedOptimal below is not reached.
      if (const auto* e = std::get_if<planning::EvaluatedPlan>(&r)) {
        EXPECT_LE(d.lower_bound, e->value) << "plan " << N;
        // The comparison is strict because a plan whose gap equals the tolerance still belongs
        // among the minimisers. In integrator_problem(3), a plan whose controls sum to 0 has the
        // worst value 2.25 squared, 5.0625; its gap to 1.5625 is 3.5, so with tolerance 0 it may
        // be pruned.
        EXPECT_GT(e->value - std::get<PrunedOptimal>(pruned).value, tolerance) << "plan " << N;
      }
    }
  }
}

// Two pruned results decided every plan the same way, with the same evidence, bounds and U*.
void expect_same_report(const PrunedMinimaxOutcome& a, const PrunedMinimaxOutcome& b) {
  ASSERT_EQ(a.index(), b.index());
  // Indices above 1 are endings without a pruning report, for which the equal alternative is the
  // whole comparison.
  if (a.index() > 1) return;
  const PruningReport& x = a.index() == 0 ? std::get<PrunedOptimal>(a).pruning : std::get<PrunedInfeasible>(a).pruning;
  const PruningReport& y = b.index() == 0 ? std::get<PrunedOptimal>(b).pruning : std::get<PrunedInfeasible>(b).pruning;
  ASSERT_EQ(x.decisions.size(), y.decisions.size());
  for (std::size_t N = 0; N < x.decisions.size(); ++N) {
    SCOPED_TRACE("plan " + std::to_string(N));
    // The four fields are compared for each plan whatever its decision, so a field that does not
    // matter to a decision must still hold the same value on each run and thread count.
    EXPECT_EQ(x.decisions[N].decision, y.decisions[N].decision);
    EXPECT_EQ(x.decisions[N].scenario, y.decisions[N].scenario);
    EXPECT_EQ(bits(x.decisions[N].lower_bound), bits(y.decisions[N].lower_bound));
    EXPECT_EQ(x.decisions[N].rejection, y.decisions[N].rejection);
  }
  // Rejections are compared by position, and the decisions above by their index into this list.
  // Threads that stored the same evidence in another order would therefore fail.
  ASSERT_EQ(x.rejections.size(), y.rejections.size());
  for (std::size_t i = 0; i < x.rejections.size(); ++i) {
    EXPECT_EQ(x.rejections[i].scenario, y.rejections[i].scenario);
    EXPECT_EQ(x.rejections[i].stage, y.rejections[i].stage);
    expect_same_doubles(x.rejections[i].violating_successor, y.rejections[i].violating_successor);
  }
  EXPECT_EQ(bits(x.threshold.value), bits(y.threshold.value));
  EXPECT_EQ(x.threshold.source, y.threshold.source);
  EXPECT_EQ(x.threshold.plan, y.threshold.plan);
  ASSERT_EQ(x.candidates.size(), y.candidates.size());
  for (std::size_t i = 0; i < x.candidates.size(); ++i) {
    EXPECT_EQ(x.candidates[i].plan, y.candidates[i].plan);
    expect_same_record(x.candidates[i].record, y.candidates[i].record);
  }
}

// Runs 300 seeded problems through both searches, repeats the pruned one on three threads and has
// the checker confirm the results that carry a report. The counters record which situations the
// seeds reached.
TEST(PrunedSearch, RandomProblemsMatchTheExhaustiveSearchAndPassTheChecker) {
  std::size_t optimal = 0, infeasible = 0, pruned = 0, rejected = 0, ties = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomCase c = random_case(seed);
    const planning::RunControl control;
    const auto exhaustive = planning::solve_finite_minimax(c.problem, c.limits, control);
    const auto result = search_pruned_minimax(c.problem, c.limits, control);
    expect_matches_exhaustive(result, exhaustive, c.limits.near_optimal_tolerance);
    planning::SearchOptions threaded;
    threaded.threads = 3;
    // The single result already compared with the exhaustive search serves as the reference, so
    // the threaded run is tied to the exhaustive answer through it.
    expect_same_report(search_pruned_minimax(c.problem, c.limits, control, threaded), result);
    if (result.index() <= 1) {
      const CheckReport check = check_pruned(c.problem, c.limits, control, result);
      EXPECT_TRUE(check.confirmed) << check.failure;
    }
    if (const auto* o = std::get_if<PrunedOptimal>(&result)) {
      ++optimal;
      pruned += o->pruning.pruned_count;
      rejected += o->pruning.rejected_count;
      // Counts problems with more than one minimiser, not the minimisers themselves, while the two
      // sums above add up plans over the optimal problems.
      ties += o->minimizing_plan_indices.size() > 1 ? 1 : 0;
    }
    infeasible += result.index() == 1 ? 1 : 0;
  }
  // The generator must keep reaching the cases that matter, or the comparison above proves little.
  EXPECT_GT(optimal, 100u);
  // These floors guard the generator: if a change to random_case stopped producing infeasible
  // problems, pruned plans or ties, the comparisons would still pass while testing much less.
  EXPECT_GT(infeasible, 10u);
  EXPECT_GT(pruned, 1000u);
  EXPECT_GT(rejected, 100u);
  EXPECT_GT(ties, 20u);
}


// The scalar integrator x' = x + u + w over `horizon` stages with a symmetric catalogue, the
// base of the edge cases below.
planning::FiniteMinimaxProblem integrator_problem(std::size_t horizon) {
  // Disturbance k acts between state times k and k + 1, and a safe set applies at each state time,
  // the initial one included. A horizon of 3 thus needs 3 disturbance sets and 4 safe sets.
  std::vector<sets::Set> w, safe;
  // The initial points, controls and disturbances are multiples of 1/4, so their sums are exact in
  // doubles. Over three stages the state spreads by 0.5 + 3 * 0.25 = 1.25 on either side of the
  // sum of the controls.
  for (std::size_t k = 0; k < horizon; ++k) w.push_back(points(named("w", k), 1, {{-0.25}, {0.25}}));
  for (std::size_t t = 0; t <= horizon; ++t) safe.push_back(box(named("s", t), {-3.0}, {3.0}));
  return planning::FiniteMinimaxProblem{"p", "r", integrator(horizon), points("x0", 1, {{0.5}, {-0.5}}), 1,
                                        {{-1.0}, {0.0}, {1.0}}, w, safe, squared_distance_to_one()};
}

// The account people read: the value and minimising plans in planning::summary's words, then how
// the plans were decided; the exhaustive search's endings read as that search's summary.
TEST(PrunedSearch, Summary) {
  // At time 2 the largest state is 0.5 + 2 * 1 + 2 * 0.25 = 3, short of the box from 5 to 6, so
  // the 27 plans are all rejected there.
  planning::FiniteMinimaxProblem infeasible = integrator_problem(3);
  infeasible.safe[2] = box("s2", {5.0}, {6.0});
  planning::FiniteMinimaxProblem empty = integrator_problem(3);
  empty.actions.clear();
  // Plan numbers are base 3 with stage 0 as the leading digit: 8 = 0 * 9 + 2 * 3 + 2 gives actions
  // -1, 1, 1. A control sum of 1 leaves the state at most 1.25 from 1, hence the value 1.5625 and
  // six tied plans. A sum of 2 or more in size reaches at least 3.25, past the box at 3, which
  // rejects eight plans and leaves 13 to be pruned.
  const std::pair<planning::FiniteMinimaxProblem, std::string> cases[] = {
      {integrator_problem(3),
       "optimal (pruned search): worst terminal value 1.5625 over 27 plans\n"
       "minimising plan 8: stage 0 (-1), stage 1 (1), stage 2 (1)\n"
       "minimising plan 14: stage 0 (0), stage 1 (0), stage 2 (1)\n"
       "minimising plan 16: stage 0 (0), stage 1 (1), stage 2 (0)\n"
       "minimising plan 20: stage 0 (1), stage 1 (-1), stage 2 (1)\n"
       "minimising plan 22: stage 0 (1), stage 1 (0), stage 2 (0)\n"
       "minimising plan 24: stage 0 (1), stage 1 (1), stage 2 (-1)\n"
       "decided: 6 candidates evaluated, 13 pruned, 8 rejected by evidence\n"
       "U* 1.5625 from evaluated plan 8; coverage bounded\n"
       "rejected at state time 3: 8 plans\n"},
      {workloads::double_integrator_problem(4),
       "optimal (pruned search): worst terminal value 40.752499999999976 over 625 plans\n"
       "minimising plan 623: stage 0 (1), stage 1 (1), stage 2 (1), stage 3 (0.5)\n"
       "decided: 1 candidates evaluated, 623 pruned, 1 rejected by evidence\n"
       "U* 40.752499999999976 from evaluated plan 623; coverage bounded\n"
       "rejected at state time 4: 1 plan\n"},
      {infeasible,
       "infeasible (pruned search): every one of 27 plans leaves a safe set\n"
       "decided: 0 candidates evaluated, 0 pruned, 27 rejected by evidence\n"
       "U* none; coverage bounded\n"
       "rejected at state time 2: 27 plans\n"},
      {empty, "empty catalogue: there are no actions to plan with\n"},
  };
  const auto limits = workloads::limits_for(4);
  for (const auto& [problem, expected] : cases) {
    EXPECT_EQ(summary(problem, search_pruned_minimax(problem, limits, {})), expected);
  }
}

// Every way the search ends, with the exhaustive search's outcome as the expectation.
TEST(PrunedSearch, EndsExactlyAsTheExhaustiveSearch) {
  // Each change is applied to a fresh integrator_problem(3) that is valid as it stands, so the
  // ending can be put down to that one change.
  struct Case {
    const char* name;
    std::function<void(planning::FiniteMinimaxProblem&, planning::SearchLimits&)> change;
    std::size_t alternative;  // of the exhaustive outcome, so that each case reaches its ending
    bool cancelled = false;
  };
  // The capacities sit one below what the problem needs: 3 actions over 3 stages make 27 plans
  // against a limit of 26, and 2 initial points times 2 disturbances at each of 3 stages make 16
  // points against a limit of 15.
  const Case cases[] = {
      {"empty identity", [](auto& p, auto&) { p.problem_id.clear(); }, 4},
      {"negative tolerance", [](auto&, auto& l) { l.near_optimal_tolerance = -1.0; }, 4},
      {"wrong stage count", [](auto& p, auto&) { p.safe.pop_back(); }, 4},
      {"nonfinite action", [](auto& p, auto&) { p.actions[1][0] = std::numeric_limits<double>::infinity(); }, 4},
      {"empty catalogue", [](auto& p, auto&) { p.actions.clear(); }, 2},
      {"plan capacity", [](auto&, auto& l) { l.max_plans = 26; }, 4},
      {"point capacity", [](auto&, auto& l) { l.max_points_per_stage = 15; }, 4},
      {"V safe set", [](auto& p, auto&) { p.safe[2] = points("v", 1, {{0.0}}); }, 4},
      {"empty disturbance set", [](auto& p, auto&) { p.disturbances[1] = empty("e", 1); }, 3},
      {"empty initial set", [](auto& p, auto&) { p.initial = empty("e", 1); }, 3},
      {"initial point outside", [](auto& p, auto&) { p.safe[0] = box("s0", {0.0}, {3.0}); }, 1},
      {"empty safe set at time 2", [](auto& p, auto&) { p.safe[2] = empty("e", 1); }, 1},
      {"every plan leaves", [](auto& p, auto&) { p.safe[3] = box("s3", {5.0}, {6.0}); }, 1},
      {"some plans leave", [](auto& p, auto&) { p.safe[2] = box("s2", {-1.0}, {1.6}); }, 0},
      {"singleton safe set", [](auto& p, auto&) { p.safe[1] = singleton("one", {0.75}); }, 1},
      {"wide tolerance", [](auto&, auto& l) { l.near_optimal_tolerance = 2.5; }, 0},
      {"no stages", [](auto& p, auto&) { p = integrator_problem(0); }, 0},
      {"step overflow",
       [](auto& p, auto&) {
         // 1e300 * 1e9 exceeds the largest double, so the first step already overflows. The safe
         // sets become universal because 1e9 lies outside the box from -3 to 3, and the plans
         // would otherwise be rejected at time 0 before any step is taken.
         p.system = system(1, 1, 1, {1e300}, {1}, {1}, {0}, 3);
         p.initial = points("x0", 1, {{1.0}, {1e9}});
         for (auto& s : p.safe) s = universal("u", 1);
       }, 5},
      {"objective overflow",
       [](auto& p, auto&) {
         // Here the steps stay finite and the squared distance overflows, about 1e400. As above,
         // the universal sets keep the large initial point from being rejected first.
         p.initial = points("x0", 1, {{1e200}, {1.0}});
         for (auto& s : p.safe) s = universal("u", 1);
       }, 5},
      {"cancelled", [](auto&, auto&) {}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    planning::FiniteMinimaxProblem problem = integrator_problem(3);
    // The point limit of 16 is exactly what the unchanged problem needs, so reaching a limit is
    // accepted and only passing it is an error.
    planning::SearchLimits limits{1000, 16, 0.0};
    c.change(problem, limits);
    std::stop_source source;
    planning::RunControl control;
    if (c.cancelled) {
      // The stop is requested before either search starts, which makes the ending independent of
      // timing.
      source.request_stop();
      control.stop_token = source.get_token();
    }
    const auto exhaustive = planning::solve_finite_minimax(problem, limits, control);
    EXPECT_EQ(exhaustive.index(), c.alternative);
    const auto result = search_pruned_minimax(problem, limits, control);
    expect_matches_exhaustive(result, exhaustive, limits.near_optimal_tolerance);
    if (result.index() <= 1) {
      const CheckReport check = check_pruned(problem, limits, control, result);
      EXPECT_TRUE(check.confirmed) << check.failure;
    }
  }
}

// The benchmark workloads at a horizon the exhaustive search finishes quickly: B08 has three
// minimisers within the tolerance, the double integrator rejected plans.
TEST(PrunedSearch, WorkloadsMatchTheExhaustiveSearch) {
  struct Case {
    const char* name;
    planning::FiniteMinimaxProblem problem;
    std::size_t minimizers;
  };
  const Case cases[] = {{"b08", workloads::b08_problem(4), 3}, {"double integrator", workloads::double_integrator_problem(4), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto limits = workloads::limits_for(4);
    const auto exhaustive = planning::solve_finite_minimax(c.problem, limits, {});
    const auto result = search_pruned_minimax(c.problem, limits, {});
    expect_matches_exhaustive(result, exhaustive, limits.near_optimal_tolerance);
    const auto& optimal = std::get<PrunedOptimal>(result);
    EXPECT_EQ(optimal.minimizing_plan_indices.size(), c.minimizers);
    // Matching the exhaustive search does not show that anything was pruned. This bound does: the
    // double integrator has 625 plans here, and a search that evaluated them all would fail.
    EXPECT_LT(optimal.pruning.candidate_count, 10u);
    EXPECT_TRUE(check_pruned(c.problem, limits, {}, result).confirmed);
  }
}

// A rejection's scenario, decoded for a caller and pushed through the step plan by plan, reaches
// the recorded successor.
TEST(PrunedSearch, ScenarioDigitsReplayTheEvidence) {
  planning::FiniteMinimaxProblem problem = integrator_problem(3);
  // After two stages the state lies within 1 of the sum of the first two controls. A sum of 1 can
  // reach 2, past 1.6, and a sum of -1 can reach -2, so only the 9 plans whose first two controls
  // cancel stay inside; the other 18 supply the evidence to replay.
  problem.safe[2] = box("s2", {-1.0}, {1.6});
  const auto result = search_pruned_minimax(problem, {1000, 16, 0.0}, {});
  const PruningReport& report = std::get<PrunedOptimal>(result).pruning;
  ASSERT_FALSE(report.rejections.empty());
  std::size_t replayed = 0;
  for (std::size_t N = 0; N < report.decisions.size(); ++N) {
    const PlanDecision& d = report.decisions[N];
    if (d.decision != Decision::rejected) continue;
    const Rejection& r = report.rejections[d.rejection];
    // Digit 0 picks the initial point and digit k + 1 the disturbance of stage k, so three stages
    // give four digits.
    const std::vector<std::size_t> digits = scenario_digits(problem, d.scenario);
    ASSERT_EQ(digits.size(), 4u);
    // Splits the plan number into its base-3 digits, stage 0 first: plan 14 gives 1, 1, 2, which
    // are the actions 0, 0, 1.
    const std::vector<std::size_t> plan = {N / 9, N / 3 % 3, N % 3};
    double x = std::get<sets::VRepresentation>(problem.initial.stored_representation()).V.at(digits[0], 0);
    // The recorded stage is the state time of the violation, so that many steps lead to it. For a
    // violation at time 2 the loop runs for k = 0 and 1, and the last digit goes unused.
    for (std::size_t k = 0; k < r.stage; ++k) {
      const auto& w = std::get<sets::VRepresentation>(problem.disturbances[k].stored_representation()).V;
      x = x + problem.actions[plan[k]][0] + w.at(digits[k + 1], 0);
    }
    // Exact equality is justified because the sums of quarters here carry no rounding error.
    EXPECT_EQ(x, r.violating_successor[0]) << "plan " << N;
    ++replayed;
  }
  // Without this count the test would pass if no decision were a rejection and the loop body never
  // got past its continue.
  EXPECT_GT(replayed, 0u);
}

// Collects the progress reports and looks at the last. It must show 27 of 27 plans done, so plans
// that were pruned or rejected have to count as done along with the evaluated ones.
TEST(PrunedSearch, ProgressEndsWithEveryPlanDecided) {
  std::vector<planning::SearchProgress> seen;
  planning::SearchOptions options;
  options.progress = [&](const planning::SearchProgress& p) { seen.push_back(p); };
  const auto result = search_pruned_minimax(integrator_problem(3), {1000, 16, 0.0}, {}, options);
  ASSERT_EQ(result.index(), 0u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().plans_done, 27u);
  EXPECT_EQ(seen.back().plans_total, 27u);
}

// Where the bounds decide nothing, every plan is evaluated and the result says why.
TEST(PrunedSearch, UnboundedProblemsAreEvaluatedInFullAndSaySo) {
  struct Case {
    const char* name;
    planning::FiniteMinimaxProblem problem;
    const char* reason;
  };
  // States a few ulps below the largest double: the exact arithmetic absorbs every control and
  // disturbance, while the widened enclosures step past the largest double.
  planning::FiniteMinimaxProblem huge = integrator_problem(2);
  const double top = next_down(next_down(std::numeric_limits<double>::max()));
  // The objective becomes affine because squaring a state this large would overflow and stop the
  // search, and the safe sets become universal because the state is far outside the box from -3 to
  // 3.
  huge.initial = points("x0", 1, {{top}});
  huge.objective = affine({1.0}, 0.0);
  for (auto& s : huge.safe) s = universal("u", 1);
  const Case cases[] = {
      {"no stages", integrator_problem(0), "A plan without stages has nothing to bound."},
      {"every enclosure overflows", huge, "No enclosure bounded a plan: every plan was evaluated."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const planning::SearchLimits limits{1000, 16, 0.0};
    const auto result = search_pruned_minimax(c.problem, limits, {});
    expect_matches_exhaustive(result, planning::solve_finite_minimax(c.problem, limits, {}), 0.0);
    const auto& optimal = std::get<PrunedOptimal>(result);
    // The coverage, its reason and the counts must tell the same story: as many candidates as
    // decisions means that no plan was pruned or rejected by evidence.
    EXPECT_EQ(optimal.pruning.coverage, Coverage::every_plan_candidate);
    EXPECT_EQ(optimal.pruning.coverage_reason, c.reason);
    EXPECT_EQ(optimal.pruning.candidate_count, optimal.pruning.decisions.size());
  }
}

// About a million plans of four states, each rejected only at its last stage: the walk decides
// every plan without reaching a leaf, and takes about a second in an optimised build.
planning::FiniteMinimaxProblem rejected_at_the_last_stage() {
  // Four actions over ten stages make 4^10 = 1048576 plans, and one initial point with two
  // disturbances per stage makes 2^10 = 1024 scenarios.
  constexpr std::size_t n = 4, T = 10;
  std::vector<double> A(n * n, 0.0);
  // A is stored row by row, so entry i * n + i is the diagonal and A is the identity: each of the
  // four states simply adds up the controls and disturbances.
  for (std::size_t i = 0; i < n; ++i) A[i * n + i] = 1.0;
  std::vector<sets::Set> w, safe;
  for (std::size_t k = 0; k < T; ++k) w.push_back(points(named("w", k), 1, {{-0.1}, {0.1}}));
  // The sets before the last time are universal so that nothing is rejected early, which would cut
  // off whole groups of plans and shorten the walk. No state can get beyond 10 * 1.5 + 10 * 0.1 =
  // 16, far from the last box at 100.
  for (std::size_t t = 0; t < T; ++t) safe.push_back(universal(named("s", t), n));
  safe.push_back(box("far", std::vector<double>(n, 100.0), std::vector<double>(n, 101.0)));
  return planning::FiniteMinimaxProblem{"p", "r", system(n, 1, 1, A, std::vector<double>(n, 1.0),
                                                         std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), T),
                                        points("x0", n, {std::vector<double>(n, 0.0)}), 1,
                                        {{-1.5}, {-0.5}, {0.5}, {1.5}}, w, safe, affine(std::vector<double>(n, 1.0), 0.0)};
}

// A deadline ends the walk within milliseconds, whatever the plans end in, on any thread count.
TEST(PrunedSearch, ADeadlineEndsTheWalkWhereNoPlanReachesALeaf) {
  const planning::FiniteMinimaxProblem problem = rejected_at_the_last_stage();
  // The limits of 2097152 plans and 2048 points leave room for the 1048576 plans and 1024
  // scenarios, so the deadline and not a capacity check ends the search.
  const planning::SearchLimits limits{1U << 21, 1U << 11, 0.0};
  for (const std::size_t threads : {1U, 3U}) {
    SCOPED_TRACE(threads);
    planning::SearchOptions options;
    options.threads = threads;
    planning::RunControl control;
    // The start is taken before the deadline is set, and both use the steady clock, so the
    // measured time includes the 30 ms allowed.
    const auto start = std::chrono::steady_clock::now();
    control.deadline = start + std::chrono::milliseconds(30);
    const auto result = search_pruned_minimax(problem, limits, control, options);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result.index(), 5u);
    EXPECT_EQ(std::get<StopReport>(result).reason, StopReason::deadline_expired);
    EXPECT_EQ(std::get<StopReport>(result).message, "Fixed-plan propagation deadline expired.");
    // Generous for sanitizer builds on a loaded machine; without polls the walk ran to its end.
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
  }
}

// The options are refused as the exhaustive search refuses them, before anything else.
TEST(PrunedSearch, OptionsAreCheckedAsTheExhaustiveSearchChecksThem) {
  struct Case {
    const char* name;
    std::size_t threads;
    std::chrono::nanoseconds interval;
  };
  // 1025 is the first thread count over the accepted maximum, checked from the other side by the
  // 1024 at the end of the test. The progress interval must be positive, so zero is refused as
  // well as negative values.
  const Case cases[] = {{"1025 threads", 1025, std::chrono::milliseconds(100)},
                        {"100000 threads", 100000, std::chrono::milliseconds(100)},
                        {"zero interval", 1, std::chrono::nanoseconds(0)},
                        {"negative interval", 1, std::chrono::nanoseconds(-5)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    planning::SearchOptions options;
    options.threads = c.threads;
    options.progress_interval = c.interval;
    planning::FiniteMinimaxProblem problem = integrator_problem(3);
    for (const bool valid : {true, false}) {
      // With both the options and the identity wrong, the first diagnostic must still match the
      // exhaustive search's, which shows which check comes first.
      if (!valid) problem.problem_id.clear();  // the options come before the search's own checks
      const auto exhaustive = planning::search_finite_minimax(problem, {1000, 16, 0.0}, {}, options);
      const auto result = search_pruned_minimax(problem, {1000, 16, 0.0}, {}, options);
      ASSERT_EQ(exhaustive.index(), 4u);
      expect_matches_exhaustive(result, exhaustive, 0.0);
    }
  }
  // 1024 threads and 0 (every hardware thread) are accepted.
  for (const std::size_t threads : {0U, 1024U}) {
    planning::SearchOptions options;
    options.threads = threads;
    EXPECT_EQ(search_pruned_minimax(integrator_problem(3), {1000, 16, 0.0}, {}, options).index(), 0u);
  }
}

// The caller's rounding mode changes nothing, on any thread count, and is the caller's again after.
TEST(PrunedSearch, TheCallersRoundingModeChangesNothing) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomCase c = random_case(seed);
    // The reference run is made in the mode the test starts in, before any change of mode, and the
    // runs below must reproduce its report bit for bit.
    const auto nearest = search_pruned_minimax(c.problem, c.limits, {});
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
      for (const std::size_t threads : {1U, 3U}) {
        planning::SearchOptions options;
        options.threads = threads;
        ASSERT_EQ(std::fesetround(mode), 0);
        const auto result = search_pruned_minimax(c.problem, c.limits, {}, options);
        const bool confirmed = result.index() > 1 || check_pruned(c.problem, c.limits, {}, result).confirmed;
        // The mode is read after both the search and the checker have run, so a change left behind
        // by either shows up. It is then set back to nearest before the expectations, so that
        // neither they nor the next reference run work in a directed mode.
        const int after = std::fegetround();
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(after, mode);
        EXPECT_TRUE(confirmed);
        expect_same_report(result, nearest);
      }
    }
  }
}

// A result with pruned and rejected plans, altered one way at a time: the checker refuses each.
TEST(Checker, RefusesTamperedResults) {
  std::optional<RandomCase> found;
  PrunedMinimaxOutcome result;
  // The loop stops as soon as a case is found, so result still belongs to the problem kept in
  // found. The conditions ensure that the alterations below have a pruned plan, a candidate and a
  // piece of evidence to work on.
  for (std::uint32_t seed = 1; seed <= 300 && !found; ++seed) {
    RandomCase c = random_case(seed);
    result = search_pruned_minimax(c.problem, c.limits, {});
    const auto* o = std::get_if<PrunedOptimal>(&result);
    if (o != nullptr && o->pruning.pruned_count > 3 && o->pruning.rejected_count > 0 && o->pruning.candidate_count > 1) {
      found = std::move(c);
    }
  }
  ASSERT_TRUE(found);
  // The untouched result must be confirmed first; otherwise a checker that refused everything
  // would pass this test.
  ASSERT_TRUE(check_pruned(found->problem, found->limits, {}, result).confirmed);
  // Returns a reference into the report so that the alterations change it in place. There must be
  // a decision of the requested kind, since the end iterator would be dereferenced otherwise; the
  // search above provides for pruned and candidate.
  auto first = [](PruningReport& r, Decision d) -> PlanDecision& {
    return *std::find_if(r.decisions.begin(), r.decisions.end(), [d](const PlanDecision& x) { return x.decision == d; });
  };
  struct Tamper {
    const char* name;
    std::function<void(PrunedOptimal&)> change;
  };
  // Several alterations move a number by a single step between neighbouring doubles. A bound
  // lowered by one step is still below the plan's value, yet it must be refused, so the checker
  // has to hold the recorded number to the exact one and not merely accept a valid bound.
  const Tamper tampers[] = {
      {"lowered bound", [&](PrunedOptimal& o) { auto& d = first(o.pruning, Decision::pruned); d.lower_bound = next_down(d.lower_bound); }},
      {"other bound scenario", [&](PrunedOptimal& o) { first(o.pruning, Decision::pruned).scenario ^= 1; }},
      {"lowered U*", [](PrunedOptimal& o) { o.pruning.threshold.value = next_down(o.pruning.threshold.value); }},
      {"wrong evidence point", [](PrunedOptimal& o) { o.pruning.rejections[0].violating_successor[0] += 0.5; }},
      {"wrong evidence stage", [](PrunedOptimal& o) { o.pruning.rejections[0].stage += 1; }},
      {"candidate called pruned",
       [&](PrunedOptimal& o) {
         first(o.pruning, Decision::candidate).decision = Decision::pruned;
       }},
      {"pruned called rejected", [&](PrunedOptimal& o) { first(o.pruning, Decision::pruned).decision = Decision::rejected; }},
      {"lowered value", [](PrunedOptimal& o) { o.value = next_down(o.value); }},
      {"dropped minimiser", [](PrunedOptimal& o) { o.minimizing_plan_indices.pop_back(); }},
      {"altered record",
       [](PrunedOptimal& o) {
         // A candidate may have been rejected when it was evaluated, and such a record has no
         // maximiser, so the loop looks for the first evaluated one and alters just that.
         for (Candidate& c : o.pruning.candidates) {
           if (auto* e = std::get_if<planning::EvaluatedPlan>(&c.record)) {
             e->maximizer[0] = next_up(e->maximizer[0]);
             return;
           }
         }
       }},
      {"miscounted", [](PrunedOptimal& o) { ++o.pruning.pruned_count; }},
  };
  for (const Tamper& t : tampers) {
    SCOPED_TRACE(t.name);
    // Each alteration works on its own copy, so a refusal is owed to that change and not to an
    // earlier one.
    PrunedMinimaxOutcome copy = result;
    t.change(std::get<PrunedOptimal>(copy));
    const CheckReport check = check_pruned(found->problem, found->limits, {}, copy);
    EXPECT_FALSE(check.confirmed);
    EXPECT_FALSE(check.failure.empty());
  }
}

// The names are those of the files; every value of each list has its own, and an unknown code is
// shown by number rather than taken for a known one.
TEST(PrunedSearch, EnumerationNamesAndAnswers) {
  std::vector<std::string> names;
  for (Decision d : all_decisions) names.push_back(to_string(d));
  EXPECT_EQ(names, (std::vector<std::string>{"candidate", "rejected", "pruned"}));
  names.clear();
  for (ThresholdSource t : all_threshold_sources) names.push_back(to_string(t));
  EXPECT_EQ(names, (std::vector<std::string>{"none", "enclosure", "evaluated"}));
  names.clear();
  for (Coverage c : all_coverages) names.push_back(to_string(c));
  EXPECT_EQ(names, (std::vector<std::string>{"bounded", "every_plan_candidate"}));
  EXPECT_EQ(to_string(static_cast<Decision>(7)), "Decision(7)");
  EXPECT_EQ(to_string(static_cast<ThresholdSource>(7)), "ThresholdSource(7)");
  EXPECT_EQ(to_string(static_cast<Coverage>(7)), "Coverage(7)");

  // An empty catalogue and a problem without scenarios count as answers, since they settle the
  // question asked. Diagnostics and a stop report do not: the search was refused or ended early.
  const std::pair<PrunedMinimaxOutcome, bool> outcomes[] = {
      {PrunedOptimal{}, true}, {PrunedInfeasible{}, true},         {EmptyCatalogue{}, true},
      {NoScenarios{}, true},   {std::vector<Diagnostic>{}, false}, {StopReport{}, false},
  };
  for (const auto& [outcome, answer] : outcomes) EXPECT_EQ(is_answer(outcome), answer) << outcome.index();
}

}  // namespace
}  // namespace qor::pruning
