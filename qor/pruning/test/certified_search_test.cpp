/*
 * Runs the certified search beside the exhaustive one and requires the same answer from both, with
 * doubles compared bit for bit. The shared helper collects the certified search's stream of
 * subtree decisions, walks it against the exhaustive record of each plan, then hands outcome and
 * stream to check_certified for a replay. Tallies carried across calls let the tests insist that
 * pruning, rejection and the different endings really occurred. The remaining tests cover optional
 * terminal sets, deadlines, refused options, and a replay that must turn down altered streams or
 * values.
 */
#include "qor/pruning/certified_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "qor/planning/plan_kernel_internal.hpp"
#include "qor/planning/search.hpp"
#include "qor/planning/search_rules_internal.hpp"
#include "qor/pruning/test/random_problems.hpp"
#include "qor/testing/random_problems.hpp"
#include "qor/testing/sanitizers.hpp"
#include "qor/testing/workloads.hpp"

namespace qor::pruning {
namespace {

using planning::CompactEvaluatedPlan;
using planning::CompactPlanRecord;
using planning::RejectedPlan;

// Comparing bit patterns is stricter than ==: 0.0 and -0.0 differ here, while a NaN equals a NaN
// with the same bits.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expect_same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
  // The size check must be fatal, since the loop indexes b by a's length. ASSERT leaves only this
  // helper; the caller carries on.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(bits(a[i]), bits(b[i])) << "entry " << i;
}

// The alternatives must match before anything else, because the std::get calls on `got` throw when
// it holds a different one than `want`.
void expect_same_record(const CompactPlanRecord& got, const CompactPlanRecord& want) {
  ASSERT_EQ(got.index(), want.index());
  if (const auto* e = std::get_if<CompactEvaluatedPlan>(&want)) {
    const auto& p = std::get<CompactEvaluatedPlan>(got);
    EXPECT_EQ(p.action_indices, e->action_indices);
    EXPECT_EQ(bits(p.value), bits(e->value));
    expect_same_doubles(p.maximizer, e->maximizer);
    EXPECT_EQ(p.evaluated_vertices, e->evaluated_vertices);
    return;
  }
  // Reached only when `want` is not an evaluated plan; the index check above then makes both of
  // these gets valid.
  const auto& e = std::get<RejectedPlan>(want);
  const auto& p = std::get<RejectedPlan>(got);
  EXPECT_EQ(p.action_indices, e.action_indices);
  EXPECT_EQ(p.stage, e.stage);
  expect_same_doubles(p.violating_successor, e.violating_successor);
}

// Running totals over many calls. `pruned` and `rejected` count subtrees, `candidates` counts
// plans, and `ended` counts problems that finished as neither optimal nor infeasible.
struct Seen {
  std::size_t optimal = 0, infeasible = 0, ended = 0, pruned = 0, rejected = 0, candidates = 0;
};

// The certified search against the exhaustive one: the same ending, value and minimisers; every
// candidate's record the exhaustive record of its plan; the decisions cover every plan once, in
// order, and each agrees with the exhaustive records (rejected plans are rejected there, pruned
// plans are not near-optimal there).
void expect_exhaustive(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                       const planning::RunControl& control, Seen& seen) {
  const planning::CompactMinimaxOutcome want = planning::search_finite_minimax_compact(problem, limits, control, {});
  std::vector<SubtreeDecision> stream;
  // Each decision is copied as it arrives, so the vector keeps the order of emission, which the
  // coverage walk below depends on.
  const CertifiedMinimaxOutcome got = search_certified_minimax(problem, limits, control, {}, {},
                                                               [&](const SubtreeDecision& d) { stream.push_back(d); });
  ASSERT_EQ(got.index(), want.index());
  if (const auto* d = std::get_if<std::vector<Diagnostic>>(&want)) {
    EXPECT_EQ(std::get<std::vector<Diagnostic>>(got), *d);
    ++seen.ended;
    return;
  }
  if (const auto* stop = std::get_if<StopReport>(&want)) {
    EXPECT_EQ(std::get<StopReport>(got), *stop);
    ++seen.ended;
    return;
  }
  // What follows handles an optimal or an infeasible outcome, so those two must hold indices 0 and
  // 1. For a later alternative not matched above, only the equal index has been checked.
  if (want.index() > 1) {
    ++seen.ended;
    return;
  }
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  // The number of plans is K^T: five actions over six stages give 5^6 = 15,625.
  std::size_t total = 1;
  for (std::size_t k = 0; k < T; ++k) total *= K;
  // Every plan's exhaustive record, and the best value.
  std::vector<CompactPlanRecord> records;
  // Stays +inf for an infeasible problem. Its records are then rejections without exception, so
  // the near-optimality test below does not run against it.
  double best = std::numeric_limits<double>::infinity();
  const CertifiedReport* report = nullptr;
  if (const auto* o = std::get_if<planning::CompactOptimal>(&want)) {
    records = o->plans;
    best = o->value;
    const auto& g = std::get<CertifiedOptimal>(got);
    EXPECT_EQ(bits(g.value), bits(o->value));
    EXPECT_EQ(g.minimizing_plan_indices, o->minimizing_plan_indices);
    report = &g.report;
    ++seen.optimal;
  } else {
    // Infeasible means that no plan survived, so the rejected list alone must supply one record
    // per plan, in plan order.
    for (const RejectedPlan& r : std::get<planning::Infeasible>(want).rejected_plans) records.emplace_back(r);
    report = &std::get<CertifiedInfeasible>(got).report;
    ++seen.infeasible;
  }
  // From here records[N] is read as the record of plan N, which needs exactly one entry per plan.
  ASSERT_EQ(records.size(), total);
  // `next` is the first plan not yet covered by a decision; `candidate` is the position in the
  // report's candidate list that the next candidate plan must fill.
  std::size_t next = 0, candidate = 0;
  for (const SubtreeDecision& d : stream) {
    // A gap or an overlap between neighbouring subtrees shows up here, because each must start
    // exactly where the one before it stopped.
    ASSERT_EQ(d.first_plan, next);
    // Fixing the first `depth` actions leaves K^(T - depth) plans. With K = 5 and T = 6, a
    // decision at depth 2 covers 5^4 = 625 plans, and one at depth 6 covers a single plan.
    std::size_t expected_count = 1;
    for (std::size_t k = d.depth; k < T; ++k) expected_count *= K;
    ASSERT_EQ(d.count, expected_count);
    for (std::size_t N = d.first_plan; N < d.first_plan + d.count; ++N) {
      if (d.kind == SubtreeKind::rejected) {
        EXPECT_TRUE(std::holds_alternative<RejectedPlan>(records[N])) << "plan " << N;
      } else if (d.kind == SubtreeKind::pruned) {
        // A pruned subtree may contain plans that the exhaustive search rejected. They have no
        // value to compare and cannot be minimisers, so a null pointer here is no failure.
        const auto* p = std::get_if<CompactEvaluatedPlan>(&records[N]);
        if (p != nullptr) {
          // The bound has to hold for every evaluated plan under the subtree, not just for the
          // best of them.
          EXPECT_GE(p->value, d.bound) << "plan " << N;
          EXPECT_FALSE(planning::detail::near_optimal(limits.near_optimal_tolerance, p->value, best)) << "plan " << N;
        }
      } else {
        // Fatal, because the next lines index the report; a stream with more candidates than the
        // report must stop here.
        ASSERT_LT(candidate, report->candidates.size());
        EXPECT_EQ(report->candidates[candidate].plan, N);
        expect_same_record(report->candidates[candidate].record, records[N]);
        ++candidate;
      }
    }
    // Adds one per subtree, however many plans it covers.
    seen.pruned += d.kind == SubtreeKind::pruned;
    seen.rejected += d.kind == SubtreeKind::rejected;
    next += d.count;
  }
  // The loop proves the decisions contiguous; this proves that they reach the last plan. The line
  // after catches report candidates that the stream did not mention.
  EXPECT_EQ(next, total);
  EXPECT_EQ(candidate, report->candidates.size());
  // The replay receives the same problem, limits and control as the search, and must accept the
  // untouched stream.
  const CertifiedCheck check = check_certified(problem, limits, control, got, stream);
  EXPECT_TRUE(check.confirmed) << check.failure;
  // These three report fields count plans, not subtrees, and together they must account for each
  // plan once.
  EXPECT_EQ(report->candidate_plans + report->rejected_plans + report->pruned_plans, total);
  seen.candidates += candidate;
}

TEST(CertifiedSearch, CatalogueWorkloadsGiveTheExhaustiveAnswer) {
  using namespace qor::testing::workloads;
  Seen seen;
  for (std::size_t T = 1; T <= 6; ++T) {
    SCOPED_TRACE("T = " + std::to_string(T));
    expect_exhaustive(double_integrator_problem(T), limits_for(T), {}, seen);
    if (T <= 5) expect_exhaustive(close_plans_problem(T), close_plans_limits(T), {}, seen);
    if (T <= 4) expect_exhaustive(b08_problem(T), limits_for(T), {}, seen);
  }
  expect_exhaustive(four_stage_problem(), limits_for(4), {}, seen);
  expect_exhaustive(five_stage_problem(), limits_for(5), {}, seen);
  // Without a pruned and a rejected subtree somewhere, the matching branches of the helper would
  // not have run and the test would pass while checking little.
  EXPECT_GT(seen.pruned, 0u);
  EXPECT_GT(seen.rejected, 0u);
}

TEST(CertifiedSearch, SeededRandomFamiliesGiveTheExhaustiveAnswer) {
  using namespace qor::testing::workloads;
  Seen seen;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    // Three families for each of 200 seeds make 600 problems, each compared in full.
    for (const Workload& c : {random_tie_workload(seed), random_mixed_workload(seed), random_corner_workload(seed)}) {
      SCOPED_TRACE(c.name + " seed " + std::to_string(seed));
      expect_exhaustive(c.problem, c.limits, c.control, seen);
      // An ASSERT in the helper leaves only the helper, so the failure state is tested here.
      // Stopping at the first bad problem keeps the report to one family and seed.
      if (::testing::Test::HasFailure()) return;
    }
  }
  // Shows that the seeds reach each kind of ending and both kinds of cut; a change to the
  // generators that loses one of them fails here.
  EXPECT_GT(seen.optimal, 0u);
  EXPECT_GT(seen.infeasible, 0u);
  EXPECT_GT(seen.ended, 0u);
  EXPECT_GT(seen.pruned, 0u);
  EXPECT_GT(seen.rejected, 0u);
}

// The double integrator against the exhaustive search on every hardware thread, up to the horizon
// a sanitizer build can afford (T = 7: 78,125 plans of 16,384 scenarios each).
TEST(CertifiedSearch, AgreesWithTheExhaustiveSearch) {
#ifdef QOR_SANITIZED
  // The loop starts at 5, so a sanitizer build runs that one horizon: 5^5 = 3,125 plans.
  constexpr std::size_t last = 5;
#else
  constexpr std::size_t last = 7;
#endif
  planning::SearchOptions every_thread;
  every_thread.threads = 0;
  for (std::size_t T = 5; T <= last; ++T) {
    SCOPED_TRACE("T = " + std::to_string(T));
    const auto problem = workloads::double_integrator_problem(T);
    const auto limits = workloads::limits_for(T);
    const auto exhaustive = planning::search_finite_minimax_compact(problem, limits, {}, every_thread);
    const auto certified = search_certified_minimax(problem, limits, {});
    // std::get throws if either search ended any other way, which GoogleTest reports as a failure
    // of this test.
    const auto& p = std::get<planning::CompactOptimal>(exhaustive);
    const auto& c = std::get<CertifiedOptimal>(certified);
    EXPECT_EQ(bits(c.value), bits(p.value));
    EXPECT_EQ(c.minimizing_plan_indices, p.minimizing_plan_indices);
    // A candidate carries its plan number, which is also its position in the exhaustive list.
    // Unlike the helper above, this loop checks candidates only, not the cut subtrees.
    for (const CertifiedCandidate& cc : c.report.candidates) expect_same_record(cc.record, p.plans[cc.plan]);
    // Guards the strength of the pruning as well as its correctness: at T = 7 at most 999 of the
    // 78,125 plans may be left as candidates.
    EXPECT_LT(c.report.candidates.size(), 1000u);
  }
}

TEST(CertifiedSearch, TerminalSetsAreKeptOnlyWhenAskedFor) {
  const auto problem = workloads::double_integrator_problem(4);
  const auto limits = workloads::limits_for(4);
  // The non-compact search keeps each plan's full record, terminal set included, and so serves as
  // the reference.
  const auto full = planning::search_finite_minimax(problem, limits, {}, {});
  const auto& want = std::get<planning::NumericalOptimal>(full);
  const auto lean = search_certified_minimax(problem, limits, {});
  for (const auto& c : std::get<CertifiedOptimal>(lean).report.candidates) EXPECT_FALSE(c.full.has_value());
  const auto kept = search_certified_minimax(problem, limits, {}, {}, CertifiedSettings{true});
  const auto& got = std::get<CertifiedOptimal>(kept);
  // An empty candidate list would let the loop below pass without comparing anything.
  ASSERT_FALSE(got.report.candidates.empty());
  for (const auto& c : got.report.candidates) {
    ASSERT_TRUE(c.full.has_value());
    // Both full records go through the same compact_record reduction, so the bitwise comparison
    // used elsewhere applies here too.
    expect_same_record(planning::detail::compact_record(planning::PlanRecord(*c.full)),
                       planning::detail::compact_record(planning::PlanRecord(want.plans[c.plan])));
    // Only an evaluated plan has a terminal set to look at. The check compares which kind of
    // representation is stored, not its contents.
    if (const auto* e = std::get_if<planning::EvaluatedPlan>(&*c.full)) {
      const auto& w = std::get<planning::EvaluatedPlan>(want.plans[c.plan]);
      EXPECT_EQ(e->terminal_set.stored_representation().index(), w.terminal_set.stored_representation().index());
    }
  }
}

TEST(CertifiedSearch, DeadlinesAndBadOptionsEndItAsTheyEndTheExhaustiveSearch) {
  // Twelve stages of five actions give 5^12 = 244,140,625 plans, so the search can finish in time
  // only by cutting large subtrees.
  const auto problem = workloads::double_integrator_problem(12);
  const auto limits = workloads::limits_for(12);
  planning::RunControl control;
  control.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  const auto start = std::chrono::steady_clock::now();
  const auto got = search_certified_minimax(problem, limits, control);
  // The deadline falls 20 ms in, so this leaves roughly 480 ms for the search to notice it and
  // return. Work added between deadline checks counts against that margin.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  // Both endings are accepted because the outcome depends on the machine's speed. The message is
  // compared whole, so rewording it breaks the test.
  if (const auto* stop = std::get_if<StopReport>(&got)) {
    EXPECT_EQ(stop->message, "Fixed-plan propagation deadline expired.");
  } else {
    EXPECT_TRUE(std::holds_alternative<CertifiedOptimal>(got));  // finished within the 20 ms
  }
  planning::SearchOptions bad;
  // A request for 1,048,576 threads, which both searches must refuse with identical diagnostics.
  bad.threads = 1u << 20;
  const auto refused = search_certified_minimax(problem, limits, {}, bad);
  const auto expected = planning::search_finite_minimax_compact(problem, limits, {}, bad);
  ASSERT_TRUE(std::holds_alternative<std::vector<Diagnostic>>(refused));
  EXPECT_EQ(std::get<std::vector<Diagnostic>>(refused), std::get<std::vector<Diagnostic>>(expected));
}

// The replay refuses a stream with one entry changed, naming what is false.
TEST(CertifiedReplay, RefusesTamperedStreams) {
  const auto problem = workloads::double_integrator_problem(6);
  const auto limits = workloads::limits_for(6);
  std::vector<SubtreeDecision> stream;
  const auto outcome =
      search_certified_minimax(problem, limits, {}, {}, {}, [&](const SubtreeDecision& d) { stream.push_back(d); });
  // Gives an index, not an iterator, because the cases edit copies of the stream. With no such
  // decision it returns stream.size(), which the assertions below turn into a failure.
  auto first = [&](SubtreeKind kind) {
    return static_cast<std::size_t>(
        std::find_if(stream.begin(), stream.end(), [&](const SubtreeDecision& d) { return d.kind == kind; }) -
        stream.begin());
  };
  const std::size_t pruned = first(SubtreeKind::pruned);
  const std::size_t rejected = first(SubtreeKind::rejected);
  const std::size_t candidate = first(SubtreeKind::candidate);
  ASSERT_LT(pruned, stream.size());
  ASSERT_LT(rejected, stream.size());
  ASSERT_LT(candidate, stream.size());
  // Several cases write at partners[partner_count] and then raise the count. This leaves room for
  // one more, so they are refused for their own reason and not for naming too many scenarios.
  ASSERT_LT(stream[pruned].partner_count, max_bound_scenarios - 1);
  std::size_t scenario_count = 1;  // one initial point, four disturbance corners per stage
  // The product is 4^6 = 4096, so scenarios run from 0 to 4095 and 4096 is the first index that
  // does not exist.
  for (std::size_t k = 0; k < 6; ++k) scenario_count *= 4;
  // One edit and the verdict it must produce. An empty `expected` asks for confirmation; other
  // text must occur somewhere in the reported failure.
  struct Case {
    const char* name;
    std::function<void(std::vector<SubtreeDecision>&)> tamper;
    const char* expected;
  };
  // The edits are as small as they can be. The raised bound moves by one ulp, so the replay has to
  // compare exactly; flipping the scenario's lowest bit, say 6 to 7, still names an existing
  // scenario.
  const Case cases[] = {
      {"untouched", [](auto&) {}, ""},
      {"bound raised", [&](auto& s) { s[pruned].bound = std::nextafter(s[pruned].bound, 1e300); },
       "the lower bound is not the scenarios'."},
      {"other scenario", [&](auto& s) { s[pruned].scenario ^= 1; }, "the lower bound is not the scenarios'."},
      {"rejection stage", [&](auto& s) { s[rejected].stage = s[rejected].stage > 1 ? 1 : 0; }, "Subtree at plan"},
      {"candidate value", [&](auto& s) { s[candidate].bound -= 1.0; },
       "the candidate's value differs from its evaluation."},
      {"dropped", [&](auto& s) { s.erase(s.begin() + static_cast<std::ptrdiff_t>(pruned)); },
       "it does not start where the last one ended."},
      {"pruned becomes rejected", [&](auto& s) { s[pruned].kind = SubtreeKind::rejected; }, "Subtree at plan"},
      {"too many partners", [&](auto& s) { s[pruned].partner_count = max_bound_scenarios; },
       "its bound names more scenarios than it may."},
      {"partners on a candidate", [&](auto& s) { s[candidate].partner_count = 1; },
       "its bound names more scenarios than it may."},
      {"unused partner entry", [&](auto& s) { s[pruned].partners[s[pruned].partner_count] = 1; },
       "its bound names scenarios it does not use."},
      {"partner out of range",
       [&](auto& s) {
         s[pruned].partners[s[pruned].partner_count] = scenario_count;
         ++s[pruned].partner_count;
       },
       "a partner scenario does not exist."},
      {"partner added to a bound its scenario reaches alone",
       [&](auto& s) {
         // The modulo wraps the last scenario round to 0, so the partner exists and differs from
         // the scenario already named.
         s[pruned].partners[s[pruned].partner_count] = (s[pruned].scenario + 1) % scenario_count;
         ++s[pruned].partner_count;
       },
       ""},
      {"partner repeats the scenario",
       [&](auto& s) {
         s[pruned].partners[s[pruned].partner_count] = s[pruned].scenario;
         ++s[pruned].partner_count;
       },
       "a partner scenario is named twice."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps edits from piling up and keeps the three indices valid, even
    // after the case that erases an entry.
    auto tampered = stream;
    c.tamper(tampered);
    const CertifiedCheck check = check_certified(problem, limits, {}, outcome, tampered);
    if (std::string(c.expected).empty()) {
      EXPECT_TRUE(check.confirmed) << check.failure;
    } else {
      EXPECT_FALSE(check.confirmed);
      EXPECT_NE(check.failure.find(c.expected), std::string::npos) << check.failure;
    }
  }
  // A value other than the one the stream shows.
  auto changed = outcome;
  // Here the stream is intact and the outcome is altered, so the replay must tie the claimed value
  // to the candidates in the stream.
  std::get<CertifiedOptimal>(changed).value += 1e-3;
  const CertifiedCheck check = check_certified(problem, limits, {}, changed, stream);
  EXPECT_FALSE(check.confirmed);
  EXPECT_EQ(check.failure, "The value is not the least candidate value.");
}

// Over a longer horizon some bounds need several scenarios; the replay forms them again from the
// scenarios named, and refuses the stream when the partners are dropped (the search names them
// only when its first scenario alone does not carry the bound beyond U*).
TEST(CertifiedReplay, ReplaysBoundsOverSeveralScenarios) {
  const std::size_t T = 10;
  const auto problem = workloads::double_integrator_problem(T);
  const auto limits = workloads::limits_for(T);
  std::vector<SubtreeDecision> stream;
  const auto outcome =
      search_certified_minimax(problem, limits, {}, {}, {}, [&](const SubtreeDecision& d) { stream.push_back(d); });
  // The iterator points into `stream` itself, so the later edits through it change the stream in
  // place. That is why the honest replay has to run first.
  const auto partnered = std::find_if(stream.begin(), stream.end(), [](const SubtreeDecision& d) {
    return d.kind == SubtreeKind::pruned && d.partner_count > 0;
  });
  ASSERT_NE(partnered, stream.end());
  const CertifiedCheck honest = check_certified(problem, limits, {}, outcome, stream);
  EXPECT_TRUE(honest.confirmed) << honest.failure;
  // Entries and count are cleared together: a leftover entry beyond the count would be refused for
  // naming an unused scenario, and the bound itself would go untested.
  partnered->partners = {};
  partnered->partner_count = 0;
  const CertifiedCheck dropped = check_certified(problem, limits, {}, outcome, stream);
  EXPECT_FALSE(dropped.confirmed);
  EXPECT_NE(dropped.failure.find("the lower bound is not the scenarios'."), std::string::npos) << dropped.failure;
}

}  // namespace
}  // namespace qor::pruning
