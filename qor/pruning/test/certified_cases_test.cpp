// The certified search case by case against the exhaustive search: ties and near-ties at the
// tolerance, rejected plans, every plan infeasible, overflow in some plans, magnitudes from
// subnormal to 1e300, every way the search ends, stops and deadlines that end the walk at once,
// the checks of the options, the progress reports and the caller's rounding mode.

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/search_rules_internal.hpp"
#include "qor/pruning/certified_search.hpp"
#include "qor/pruning/interval_internal.hpp"
#include "qor/pruning/summary.hpp"
#include "qor/pruning/test/random_problems.hpp"

namespace qor::pruning {
namespace {

using namespace qor::pruning::testing;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expect_same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(bits(a[i]), bits(b[i])) << "entry " << i;
}

void expect_same_record(const planning::CompactPlanRecord& got, const planning::CompactPlanRecord& want) {
  ASSERT_EQ(got.index(), want.index());
  if (const auto* e = std::get_if<planning::CompactEvaluatedPlan>(&want)) {
    const auto& p = std::get<planning::CompactEvaluatedPlan>(got);
    EXPECT_EQ(p.action_indices, e->action_indices);
    EXPECT_EQ(bits(p.value), bits(e->value));
    expect_same_doubles(p.maximizer, e->maximizer);
    EXPECT_EQ(p.evaluated_vertices, e->evaluated_vertices);
    return;
  }
  const auto& e = std::get<planning::RejectedPlan>(want);
  const auto& p = std::get<planning::RejectedPlan>(got);
  EXPECT_EQ(p.action_indices, e.action_indices);
  EXPECT_EQ(p.stage, e.stage);
  expect_same_doubles(p.violating_successor, e.violating_successor);
}

// A walk of the certified search with the stream its sink received.
struct Walk {
  CertifiedMinimaxOutcome outcome;
  std::vector<SubtreeDecision> stream;
};
Walk run(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
         const planning::RunControl& control = {}, const planning::SearchOptions& options = {}) {
  Walk r{EmptyCatalogue{}, {}};
  r.outcome = search_certified_minimax(problem, limits, control, options, {},
                                       [&](const SubtreeDecision& d) { r.stream.push_back(d); });
  return r;
}

// The certified result against the exhaustive one: the same alternative, value, minimisers and
// candidate records bit for bit, every other ending the same, and every decided subtree
// consistent with the exhaustive records; an answer is confirmed by the replay.
void expect_matches_exhaustive(const Walk& got, const planning::FiniteMinimaxProblem& problem,
                               const planning::SearchLimits& limits, const planning::RunControl& control,
                               const planning::CompactMinimaxOutcome& exhaustive) {
  ASSERT_EQ(got.outcome.index(), exhaustive.index());
  const double tolerance = limits.near_optimal_tolerance;
  const CertifiedReport* report = nullptr;
  const std::vector<planning::CompactPlanRecord>* records = nullptr;
  std::vector<planning::CompactPlanRecord> rejected;
  double best = std::numeric_limits<double>::infinity();
  if (const auto* e = std::get_if<planning::CompactOptimal>(&exhaustive)) {
    const auto& c = std::get<CertifiedOptimal>(got.outcome);
    EXPECT_EQ(bits(c.value), bits(e->value));
    EXPECT_EQ(c.minimizing_plan_indices, e->minimizing_plan_indices);
    EXPECT_EQ(c.problem_id, e->problem_id);
    EXPECT_EQ(c.request_id, e->request_id);
    report = &c.report;
    records = &e->plans;
    best = e->value;
  } else if (const auto* e = std::get_if<planning::Infeasible>(&exhaustive)) {
    report = &std::get<CertifiedInfeasible>(got.outcome).report;
    for (const auto& r : e->rejected_plans) rejected.emplace_back(r);
    records = &rejected;
  } else if (const auto* d = std::get_if<std::vector<Diagnostic>>(&exhaustive)) {
    const auto& cd = std::get<std::vector<Diagnostic>>(got.outcome);
    ASSERT_EQ(cd.size(), d->size());
    EXPECT_EQ(cd[0].field, (*d)[0].field);
    EXPECT_EQ(cd[0].message, (*d)[0].message);
    return;
  } else if (const auto* s = std::get_if<StopReport>(&exhaustive)) {
    EXPECT_EQ(std::get<StopReport>(got.outcome).reason, s->reason);
    EXPECT_EQ(std::get<StopReport>(got.outcome).message, s->message);
    return;
  } else {
    return;
  }
  for (const CertifiedCandidate& c : report->candidates) {
    SCOPED_TRACE("candidate " + std::to_string(c.plan));
    expect_same_record(c.record, (*records)[c.plan]);
  }
  std::size_t next = 0;
  for (const SubtreeDecision& d : got.stream) {
    SCOPED_TRACE("subtree at plan " + std::to_string(d.first_plan));
    EXPECT_EQ(d.first_plan, next);
    for (std::size_t N = d.first_plan; N < d.first_plan + d.count; ++N) {
      const auto* e = std::get_if<planning::CompactEvaluatedPlan>(&(*records)[N]);
      if (d.kind == SubtreeKind::rejected) {
        EXPECT_EQ(e, nullptr) << "plan " << N;
      } else if (d.kind == SubtreeKind::pruned && e != nullptr) {
        EXPECT_LE(d.bound, e->value) << "plan " << N;
        EXPECT_FALSE(planning::detail::near_optimal(tolerance, e->value, best)) << "plan " << N;
      }
    }
    next += d.count;
  }
  EXPECT_EQ(next, records->size());
  const CertifiedCheck check = check_certified(problem, limits, control, got.outcome, got.stream);
  EXPECT_TRUE(check.confirmed) << check.failure;
}

void expect_matches_exhaustive(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                               const planning::RunControl& control = {}) {
  expect_matches_exhaustive(run(problem, limits, control), problem, limits, control,
                            planning::search_finite_minimax_compact(problem, limits, control, {}));
}

// Two runs that decided every subtree the same way, with the same evidence, bounds and U*.
void expect_same_run(const Walk& a, const Walk& b) {
  ASSERT_EQ(a.outcome.index(), b.outcome.index());
  ASSERT_EQ(a.stream.size(), b.stream.size());
  for (std::size_t i = 0; i < a.stream.size(); ++i) {
    const SubtreeDecision& x = a.stream[i];
    const SubtreeDecision& y = b.stream[i];
    SCOPED_TRACE("decision " + std::to_string(i));
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.first_plan, y.first_plan);
    EXPECT_EQ(x.count, y.count);
    EXPECT_EQ(x.scenario, y.scenario);
    EXPECT_EQ(x.stage, y.stage);
    EXPECT_EQ(bits(x.bound), bits(y.bound));
    EXPECT_EQ(bits(x.threshold), bits(y.threshold));
  }
  if (const auto x = claim_of(a.outcome)) {
    const auto y = claim_of(b.outcome);
    EXPECT_EQ(bits(x->value), bits(y->value));
    EXPECT_EQ(bits(x->threshold.value), bits(y->threshold.value));
    EXPECT_EQ(x->threshold.source, y->threshold.source);
    EXPECT_EQ(x->threshold.plan, y->threshold.plan);
    EXPECT_EQ(x->minimizing_plan_indices, y->minimizing_plan_indices);
  }
}

// The random tie family: exact ties, near-ties inside the tolerance, rejected plans and problems
// where every plan is rejected; the outcome does not depend on the thread count.
TEST(CertifiedCases, RandomProblemsMatchTheExhaustiveSearchAndAreConfirmed) {
  std::size_t optimal = 0, infeasible = 0, pruned = 0, rejected = 0, ties = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomCase c = random_case(seed);
    const planning::RunControl control;
    const Walk result = run(c.problem, c.limits, control);
    expect_matches_exhaustive(result, c.problem, c.limits, control,
                              planning::search_finite_minimax_compact(c.problem, c.limits, control, {}));
    planning::SearchOptions threaded;
    threaded.threads = 3;
    expect_same_run(run(c.problem, c.limits, control, threaded), result);
    if (const auto* o = std::get_if<CertifiedOptimal>(&result.outcome)) {
      ++optimal;
      pruned += o->report.pruned_plans;
      rejected += o->report.rejected_plans;
      ties += o->minimizing_plan_indices.size() > 1 ? 1 : 0;
    }
    infeasible += result.outcome.index() == 1 ? 1 : 0;
  }
  // The generator must keep reaching the cases that matter, or the comparison above proves little.
  EXPECT_GT(optimal, 100u);
  EXPECT_GT(infeasible, 10u);
  EXPECT_GT(pruned, 100u);
  EXPECT_GT(rejected, 100u);
  EXPECT_GT(ties, 20u);
}

// The scalar integrator x' = x + u + w over `horizon` stages with a symmetric catalogue, the
// base of the edge cases below.
planning::FiniteMinimaxProblem integrator_problem(std::size_t horizon) {
  std::vector<sets::Set> w, safe;
  for (std::size_t k = 0; k < horizon; ++k) w.push_back(points(named("w", k), 1, {{-0.25}, {0.25}}));
  for (std::size_t t = 0; t <= horizon; ++t) safe.push_back(box(named("s", t), {-3.0}, {3.0}));
  return planning::FiniteMinimaxProblem{
      "p", "r",  integrator(horizon),      points("x0", 1, {{0.5}, {-0.5}}), 1, {{-1.0}, {0.0}, {1.0}},
      w,   safe, squared_distance_to_one()};
}

// The account people read: the value and minimising plans in planning::summary's words, then how
// the plans were decided; the exhaustive search's endings read as that search's summary.
TEST(CertifiedCases, Summary) {
  planning::FiniteMinimaxProblem infeasible = integrator_problem(3);
  infeasible.safe[2] = box("s2", {5.0}, {6.0});
  planning::FiniteMinimaxProblem empty = integrator_problem(3);
  empty.actions.clear();
  const std::pair<planning::FiniteMinimaxProblem, std::string> cases[] = {
      {integrator_problem(3),
       "optimal (pruned search): worst terminal value 1.5625 over 27 plans\n"
       "minimising plan 8: stage 0 (-1), stage 1 (1), stage 2 (1)\n"
       "minimising plan 14: stage 0 (0), stage 1 (0), stage 2 (1)\n"
       "minimising plan 16: stage 0 (0), stage 1 (1), stage 2 (0)\n"
       "minimising plan 20: stage 0 (1), stage 1 (-1), stage 2 (1)\n"
       "minimising plan 22: stage 0 (1), stage 1 (0), stage 2 (0)\n"
       "minimising plan 24: stage 0 (1), stage 1 (1), stage 2 (-1)\n"
       "decided: 6 candidates evaluated, 17 pruned in 11 subtrees, 4 rejected by evidence in 4 subtrees\n"
       "U* 1.5625 from evaluated plan 16\n"
       "depth 2: 0 rejected, 9 pruned\n"
       "depth 3: 4 rejected, 8 pruned\n"},
      {workloads::double_integrator_problem(4),
       "optimal (pruned search): worst terminal value 40.752499999999976 over 625 plans\n"
       "minimising plan 623: stage 0 (1), stage 1 (1), stage 2 (1), stage 3 (0.5)\n"
       "decided: 1 candidates evaluated, 623 pruned in 15 subtrees, 1 rejected by evidence in 1 subtrees\n"
       "U* 40.752499999999976 from evaluated plan 623\n"
       "depth 1: 0 rejected, 500 pruned\n"
       "depth 2: 0 rejected, 100 pruned\n"
       "depth 3: 0 rejected, 20 pruned\n"
       "depth 4: 1 rejected, 3 pruned\n"},
      {infeasible,
       "infeasible (pruned search): every one of 27 plans leaves a safe set\n"
       "decided: 0 candidates evaluated, 0 pruned in 0 subtrees, 27 rejected by evidence in 9 subtrees\n"
       "U* none\n"
       "depth 2: 27 rejected, 0 pruned\n"},
      {empty, "empty catalogue: there are no actions to plan with\n"},
  };
  const auto limits = workloads::limits_for(4);
  for (const auto& [problem, expected] : cases) {
    EXPECT_EQ(summary(problem, search_certified_minimax(problem, limits, {})), expected);
  }
}

// Every way the search ends, with the exhaustive search's outcome as the expectation.
TEST(CertifiedCases, EndsExactlyAsTheExhaustiveSearch) {
  struct Case {
    const char* name;
    std::function<void(planning::FiniteMinimaxProblem&, planning::SearchLimits&)> change;
    std::size_t alternative;  // of the exhaustive outcome, so that each case reaches its ending
    bool cancelled = false;
  };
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
      {"ties", [](auto&, auto&) {}, 0},
      {"near-ties inside the tolerance",
       [](auto& p, auto& l) {
         p.actions = {{-1.0}, {1e-10}, {1.0}};
         l.near_optimal_tolerance = 1e-9;
       },
       0},
      {"near-ties just outside the tolerance",
       [](auto& p, auto& l) {
         p.actions = {{-1.0}, {1e-8}, {1.0}};
         l.near_optimal_tolerance = 1e-9;
       },
       0},
      {"wide tolerance", [](auto&, auto& l) { l.near_optimal_tolerance = 2.5; }, 0},
      {"no stages", [](auto& p, auto&) { p = integrator_problem(0); }, 0},
      {"step overflow",
       [](auto& p, auto&) {
         p.system = system(1, 1, 1, {1e300}, {1}, {1}, {0}, 3);
         p.initial = points("x0", 1, {{1.0}, {1e9}});
         for (auto& s : p.safe) s = universal("u", 1);
       },
       5},
      {"objective overflow",
       [](auto& p, auto&) {
         p.initial = points("x0", 1, {{1e200}, {1.0}});
         for (auto& s : p.safe) s = universal("u", 1);
       },
       5},
      {"overflow in the plans a safe set rejects first",
       [](auto& p, auto&) {
         p.system = system(1, 1, 1, {1.0}, {1e300}, {1}, {0}, 3);
         p.actions = {{-1.0}, {0.0}, {1.0}};
         p.initial = points("x0", 1, {{0.0}});
       },
       0},
      {"cancelled", [](auto&, auto&) {}, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    planning::FiniteMinimaxProblem problem = integrator_problem(3);
    planning::SearchLimits limits{1000, 16, 0.0};
    c.change(problem, limits);
    std::stop_source source;
    planning::RunControl control;
    if (c.cancelled) {
      source.request_stop();
      control.stop_token = source.get_token();
    }
    const auto exhaustive = planning::search_finite_minimax_compact(problem, limits, control, {});
    EXPECT_EQ(exhaustive.index(), c.alternative);
    expect_matches_exhaustive(run(problem, limits, control), problem, limits, control, exhaustive);
  }
}

// Every number of the problem scaled by powers of ten from the subnormal range to 1e300: the
// answer (or the ending, where the arithmetic overflows) is the exhaustive search's.
TEST(CertifiedCases, MagnitudesFromSubnormalTo1e300) {
  for (const double scale : {4.9e-324, 1e-310, 1e-300, 1e-150, 1e-20, 1.0, 1e20, 1e150, 1e300}) {
    SCOPED_TRACE(scale);
    planning::FiniteMinimaxProblem problem = integrator_problem(3);
    problem.actions = {{-scale}, {0.0}, {scale}};
    problem.initial = points("x0", 1, {{0.5 * scale}, {-0.5 * scale}});
    for (std::size_t k = 0; k < 3; ++k)
      problem.disturbances[k] = points(named("w", k), 1, {{-0.25 * scale}, {0.25 * scale}});
    for (std::size_t t = 0; t <= 3; ++t) problem.safe[t] = box(named("s", t), {-3.0 * scale}, {3.0 * scale});
    problem.objective = affine({1.0}, 0.0);
    expect_matches_exhaustive(problem, {1000, 16, 0.0});
    problem.objective = squared_distance_to_one();
    expect_matches_exhaustive(problem, {1000, 16, 0.0});
  }
}

// The benchmark workloads at a horizon the exhaustive search finishes quickly: B08 has three
// minimisers within the tolerance, the double integrator rejected plans; most plans are decided
// without being evaluated.
TEST(CertifiedCases, WorkloadsMatchTheExhaustiveSearch) {
  struct Case {
    const char* name;
    planning::FiniteMinimaxProblem problem;
    std::size_t minimizers;
  };
  const Case cases[] = {{"b08", workloads::b08_problem(4), 3},
                        {"double integrator", workloads::double_integrator_problem(4), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto limits = workloads::limits_for(4);
    const Walk result = run(c.problem, limits);
    expect_matches_exhaustive(result, c.problem, limits, {},
                              planning::search_finite_minimax_compact(c.problem, limits, {}, {}));
    const auto& optimal = std::get<CertifiedOptimal>(result.outcome);
    EXPECT_EQ(optimal.minimizing_plan_indices.size(), c.minimizers);
    EXPECT_LT(optimal.report.candidate_plans * 5, std::get<std::size_t>(planning::count_plans(c.problem, limits)));
  }
}

// A rejection's scenario, decoded for a caller and pushed through the step, reaches a successor
// outside the safe set of its stage.
TEST(CertifiedCases, ScenarioDigitsReplayTheEvidence) {
  planning::FiniteMinimaxProblem problem = integrator_problem(3);
  problem.safe[2] = box("s2", {-1.0}, {1.6});
  const Walk result = run(problem, {1000, 16, 0.0});
  ASSERT_EQ(result.outcome.index(), 0u);
  std::size_t replayed = 0;
  for (const SubtreeDecision& d : result.stream) {
    if (d.kind != SubtreeKind::rejected) continue;
    const std::vector<std::size_t> digits = scenario_digits(problem, d.scenario);
    ASSERT_EQ(digits.size(), 4u);
    const std::size_t N = d.first_plan;
    const std::vector<std::size_t> plan = {N / 9, N / 3 % 3, N % 3};
    double x = std::get<sets::VRepresentation>(problem.initial.stored_representation()).V.at(digits[0], 0);
    for (std::size_t k = 0; k < d.stage; ++k) {
      const auto& w = std::get<sets::VRepresentation>(problem.disturbances[k].stored_representation()).V;
      x = x + problem.actions[plan[k]][0] + w.at(digits[k + 1], 0);
    }
    EXPECT_TRUE(x < -1.0 || x > 1.6) << "plan " << N << " reaches " << x;
    for (std::size_t i = d.stage + 1; i < digits.size(); ++i) EXPECT_EQ(digits[i], 0u);
    ++replayed;
  }
  EXPECT_GT(replayed, 0u);
}

// Progress counts decided plans, whole subtrees at once: never falling, ending with every plan.
TEST(CertifiedCases, ProgressIsMonotoneAndEndsWithEveryPlanDecided) {
  for (const auto& [name, problem] : {std::pair{"integrator", integrator_problem(3)},
                                      std::pair{"double integrator", workloads::double_integrator_problem(6)}}) {
    SCOPED_TRACE(name);
    std::vector<planning::SearchProgress> seen;
    planning::SearchOptions options;
    options.progress_interval = std::chrono::nanoseconds(1);
    options.progress = [&](const planning::SearchProgress& p) { seen.push_back(p); };
    const auto result = search_certified_minimax(problem, workloads::limits_for(6), {}, options);
    ASSERT_EQ(result.index(), 0u);
    ASSERT_FALSE(seen.empty());
    const std::size_t total = seen.back().plans_total;
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_LE(seen[i - 1].plans_done, seen[i].plans_done);
      EXPECT_EQ(seen[i].plans_total, total);
    }
    EXPECT_EQ(seen.back().plans_done, total);
  }
}

// Where the bounds decide nothing (no stages; enclosures that overflow while the exact
// arithmetic does not), every plan is evaluated, plan by plan, with the exhaustive answer.
TEST(CertifiedCases, UnboundedProblemsAreEvaluatedPlanByPlan) {
  planning::FiniteMinimaxProblem huge = integrator_problem(2);
  const double top = next_down(next_down(std::numeric_limits<double>::max()));
  huge.initial = points("x0", 1, {{top}});
  huge.objective = affine({1.0}, 0.0);
  for (auto& s : huge.safe) s = universal("u", 1);
  for (const auto& [name, problem] :
       {std::pair{"no stages", integrator_problem(0)}, std::pair{"every enclosure overflows", huge}}) {
    SCOPED_TRACE(name);
    const planning::SearchLimits limits{1000, 16, 0.0};
    const Walk result = run(problem, limits);
    expect_matches_exhaustive(result, problem, limits, {},
                              planning::search_finite_minimax_compact(problem, limits, {}, {}));
    const auto& optimal = std::get<CertifiedOptimal>(result.outcome);
    EXPECT_EQ(optimal.report.candidate_plans, std::get<std::size_t>(planning::count_plans(problem, limits)));
    EXPECT_EQ(optimal.report.pruned_plans + optimal.report.rejected_plans, 0u);
  }
}

// About a million plans of four states, each rejected only at its last stage.
planning::FiniteMinimaxProblem rejected_at_the_last_stage() {
  constexpr std::size_t n = 4, T = 10;
  std::vector<double> A(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) A[i * n + i] = 1.0;
  std::vector<sets::Set> w, safe;
  for (std::size_t k = 0; k < T; ++k) w.push_back(points(named("w", k), 1, {{-0.1}, {0.1}}));
  for (std::size_t t = 0; t < T; ++t) safe.push_back(universal(named("s", t), n));
  safe.push_back(box("far", std::vector<double>(n, 100.0), std::vector<double>(n, 101.0)));
  return planning::FiniteMinimaxProblem{
      "p",
      "r",
      system(n, 1, 1, A, std::vector<double>(n, 1.0), std::vector<double>(n, 1.0), std::vector<double>(n, 0.0), T),
      points("x0", n, {std::vector<double>(n, 0.0)}),
      1,
      {{-1.5}, {-0.5}, {0.5}, {1.5}},
      w,
      safe,
      affine(std::vector<double>(n, 1.0), 0.0)};
}

// A deadline or a stop request ends the walk within milliseconds, whatever the plans end in:
// rejected at their last stage, or pruned and evaluated over a long horizon.
TEST(CertifiedCases, StopsAndDeadlinesEndTheWalkAtOnce) {
  const std::pair<planning::FiniteMinimaxProblem, planning::SearchLimits> problems[] = {
      {rejected_at_the_last_stage(), {1U << 21, 1U << 11, 0.0}},
      {workloads::double_integrator_problem(12), workloads::limits_for(12)},
  };
  for (const auto& [problem, limits] : problems) {
    for (const bool deadline : {true, false}) {
      SCOPED_TRACE(deadline ? "deadline" : "stop request");
      planning::RunControl control;
      std::stop_source source;
      control.stop_token = source.get_token();
      const auto start = std::chrono::steady_clock::now();
      std::jthread stopper;
      if (deadline) {
        control.deadline = start + std::chrono::milliseconds(30);
      } else {
        stopper = std::jthread([&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          source.request_stop();
        });
      }
      const auto result = search_certified_minimax(problem, limits, control);
      const auto elapsed = std::chrono::steady_clock::now() - start;
      ASSERT_EQ(result.index(), 5u);
      const StopReport& stop = std::get<StopReport>(result);
      EXPECT_EQ(stop.reason, deadline ? StopReason::deadline_expired : StopReason::cancelled);
      // The walk's message, or the evaluation's when the stop lands inside a candidate's.
      const std::string suffix = deadline ? " deadline expired." : " cancelled.";
      EXPECT_TRUE(stop.message == "Fixed-plan propagation" + suffix ||
                  stop.message == "Worst-case vertex evaluation" + suffix)
          << stop.message;
      // Generous for sanitizer builds on a loaded machine; without polls the walk ran to its end.
      EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    }
  }
}

// The check of a long stream ends at a stop too, between decisions, with its own message.
TEST(CertifiedCases, ChecksStopBetweenDecisions) {
  const auto problem = workloads::double_integrator_problem(11);
  const auto limits = workloads::limits_for(11);
  std::vector<SubtreeDecision> stream;
  const auto outcome =
      search_certified_minimax(problem, limits, {}, {}, {}, [&](const SubtreeDecision& d) { stream.push_back(d); });
  ASSERT_TRUE(check_certified(problem, limits, {}, outcome, stream).confirmed);
  planning::RunControl expired;
  expired.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_EQ(check_certified(problem, limits, expired, outcome, stream).failure, "Replay deadline expired.");
  std::stop_source source;
  planning::RunControl stopped;
  stopped.stop_token = source.get_token();
  std::size_t given = 0;
  const auto check = check_certified(problem, limits, stopped, outcome, [&]() -> std::optional<SubtreeDecision> {
    if (given == 2000) source.request_stop();  // mid-stream, as Ctrl-C would
    if (given == stream.size()) return std::nullopt;
    return stream[given++];
  });
  ASSERT_GT(stream.size(), 4096u);
  EXPECT_EQ(check.failure, "Replay cancelled.");
  EXPECT_LE(given, 3072u);
}

// The options are refused as the exhaustive search refuses them, before anything else.
TEST(CertifiedCases, OptionsAreCheckedAsTheExhaustiveSearchChecksThem) {
  struct Case {
    const char* name;
    std::size_t threads;
    std::chrono::nanoseconds interval;
  };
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
      if (!valid) problem.problem_id.clear();  // the options come before the search's own checks
      const auto exhaustive = planning::search_finite_minimax_compact(problem, {1000, 16, 0.0}, {}, options);
      ASSERT_EQ(exhaustive.index(), 4u);
      expect_matches_exhaustive(run(problem, {1000, 16, 0.0}, {}, options), problem, {1000, 16, 0.0}, {}, exhaustive);
    }
  }
  // 1024 threads and 0 (every hardware thread) are accepted.
  for (const std::size_t threads : {0U, 1024U}) {
    planning::SearchOptions options;
    options.threads = threads;
    EXPECT_EQ(search_certified_minimax(integrator_problem(3), {1000, 16, 0.0}, {}, options).index(), 0u);
  }
}

// The caller's rounding mode changes nothing, and is the caller's again after.
TEST(CertifiedCases, TheCallersRoundingModeChangesNothing) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomCase c = random_case(seed);
    const Walk nearest = run(c.problem, c.limits);
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
      ASSERT_EQ(std::fesetround(mode), 0);
      const Walk result = run(c.problem, c.limits);
      const bool confirmed = result.outcome.index() > 1 ||
                             check_certified(c.problem, c.limits, {}, result.outcome, result.stream).confirmed;
      const int after = std::fegetround();
      std::fesetround(FE_TONEAREST);
      EXPECT_EQ(after, mode);
      EXPECT_TRUE(confirmed);
      expect_same_run(result, nearest);
    }
  }
}

// The names are those of the files; every value of each list has its own, and an unknown code is
// shown by number rather than taken for a known one.
TEST(CertifiedCases, EnumerationNamesAndAnswers) {
  std::vector<std::string> names;
  for (SubtreeKind k : all_subtree_kinds) names.push_back(to_string(k));
  EXPECT_EQ(names, (std::vector<std::string>{"candidate", "rejected", "pruned"}));
  names.clear();
  for (ThresholdSource t : all_threshold_sources) names.push_back(to_string(t));
  EXPECT_EQ(names, (std::vector<std::string>{"none", "enclosure", "evaluated"}));
  EXPECT_EQ(to_string(static_cast<SubtreeKind>(7)), "SubtreeKind(7)");
  EXPECT_EQ(to_string(static_cast<ThresholdSource>(7)), "ThresholdSource(7)");

  const std::pair<CertifiedMinimaxOutcome, bool> outcomes[] = {
      {CertifiedOptimal{}, true}, {CertifiedInfeasible{}, true},      {EmptyCatalogue{}, true},
      {NoScenarios{}, true},      {std::vector<Diagnostic>{}, false}, {StopReport{}, false},
  };
  for (const auto& [outcome, answer] : outcomes) {
    EXPECT_EQ(is_answer(outcome), answer) << outcome.index();
    EXPECT_EQ(claim_of(outcome).has_value(), outcome.index() <= 1) << outcome.index();
  }
}

}  // namespace
}  // namespace qor::pruning
