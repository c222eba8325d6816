/*
 * Holds the finite minimax search to one outcome, bit for bit, however it is run: with different
 * thread counts, in compact form, split into ranges and merged, or on a reused workspace. A shared
 * list of workloads feeds most of the comparisons, and a slow plan-by-plan search anchors them:
 * the default search is checked against it, and the other ways of running are checked against the
 * default search. The comparison helpers go from outcome to record to set, and check variant
 * indices and sizes before they read members. The remaining tests cover what a caller sees during
 * a run: callbacks and their thread, stops, refused options, exceptions and the worker pool
 * underneath.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <limits>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "builders.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/planning/search.hpp"
#include "qor/planning/workspace.hpp"
#include "qor/planning/worst_case.hpp"
#include "qor/testing/matchers.hpp"
#include "qor/testing/random_problems.hpp"

namespace qor::planning {
namespace {

using namespace qor::planning::testing;
using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;

// ---- Exact comparison of outcomes -----------------------------------------------------------------

std::vector<std::uint64_t> bits(const std::vector<double>& v) {
  // Bit patterns compare more strictly than doubles do: 0.0 and -0.0 are equal as doubles but
  // differ here, while a NaN matches a NaN with the same bits, though it never equals itself as a
  // double.
  std::vector<std::uint64_t> out;
  for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  return out;
}

// Vertices are compared only when both sets are stored as vertex matrices. For other
// representations the check ends after the id and the labels.
void expect_same_set(const Set& a, const Set& b) {
  EXPECT_EQ(a.stored_description().id, b.stored_description().id);
  EXPECT_EQ(a.stored_description().labels, b.stored_description().labels);
  const auto* va = std::get_if<sets::VRepresentation>(&a.stored_representation());
  const auto* vb = std::get_if<sets::VRepresentation>(&b.stored_representation());
  // Either both pointers are null or neither is, so once va is known to be non-null, vb can be
  // dereferenced too.
  ASSERT_EQ(va == nullptr, vb == nullptr);
  if (va == nullptr) return;
  // The shapes must agree first, because the loops take their bounds from a and use them to index
  // b. Row order counts: the same vertices listed in another order fail.
  ASSERT_EQ(va->V.rows(), vb->V.rows());
  ASSERT_EQ(va->V.cols(), vb->V.cols());
  for (std::size_t i = 0; i < va->V.rows(); ++i) {
    for (std::size_t j = 0; j < va->V.cols(); ++j) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(va->V.at(i, j)), std::bit_cast<std::uint64_t>(vb->V.at(i, j)));
    }
  }
}

// The violating successor is compared by bits, so both searches must have found the same point by
// the same arithmetic, not merely rejected the plan at the same stage.
void expect_same_rejected(const RejectedPlan& a, const RejectedPlan& b) {
  EXPECT_EQ(a.action_indices, b.action_indices);
  EXPECT_EQ(a.stage, b.stage);
  EXPECT_EQ(bits(a.violating_successor), bits(b.violating_successor));
}

// Serves full and compact records alike. The terminal set is read under if constexpr because only
// the full record carries one; an ordinary if would not compile for the compact type.
template <class Evaluated>
void expect_same_evaluated(const Evaluated& a, const Evaluated& b) {
  EXPECT_EQ(a.action_indices, b.action_indices);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(a.value), std::bit_cast<std::uint64_t>(b.value));
  EXPECT_EQ(bits(a.maximizer), bits(b.maximizer));
  EXPECT_EQ(a.evaluated_vertices, b.evaluated_vertices);
  if constexpr (std::is_same_v<Evaluated, EvaluatedPlan>) expect_same_set(a.terminal_set, b.terminal_set);
}

// Relies on both record variants having the evaluated plan as alternative 0 and the rejected plan
// as alternative 1, which is why it reads them by index and not by type.
template <class Record>
void expect_same_records(const std::vector<Record>& a, const std::vector<Record>& b) {
  // A failed ASSERT returns from this helper only, not from the test that called it, so the
  // remaining workloads are still compared and reported.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE("plan " + std::to_string(i));
    // Without this check a mismatch in kind would make std::get throw std::bad_variant_access
    // below, instead of reporting which plan differs.
    ASSERT_EQ(a[i].index(), b[i].index());
    if (a[i].index() == 0) {
      expect_same_evaluated(std::get<0>(a[i]), std::get<0>(b[i]));
    } else {
      expect_same_rejected(std::get<1>(a[i]), std::get<1>(b[i]));
    }
  }
}

// Outcomes of either record kind: the same alternative and the same members, bit for bit.
template <class Outcome>
void expect_same(const Outcome& a, const Outcome& b, bool compare_records = true) {
  // After this check one switch on a's index is valid for both outcomes. Alternatives 2 and 3 fall
  // to the default, where agreeing on the alternative is all that is compared.
  ASSERT_EQ(a.index(), b.index());
  switch (a.index()) {
    case 0: {
      const auto& x = std::get<0>(a);
      const auto& y = std::get<0>(b);
      EXPECT_EQ(x.problem_id, y.problem_id);
      EXPECT_EQ(x.request_id, y.request_id);
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x.value), std::bit_cast<std::uint64_t>(y.value));
      EXPECT_EQ(x.minimizing_plan_indices, y.minimizing_plan_indices);
      // Callers pass false when the search ran with keep_records off: its plans list is then empty
      // while the expected one is full, yet the value and the minimizing indices must still agree.
      if (compare_records) expect_same_records(x.plans, y.plans);
      break;
    }
    case 1: {
      const auto& x = std::get<1>(a);
      const auto& y = std::get<1>(b);
      EXPECT_EQ(x.problem_id, y.problem_id);
      // The rejected plans are records as well, so they are left out under the same flag as the
      // optimum's plans.
      if (!compare_records) break;
      ASSERT_EQ(x.rejected_plans.size(), y.rejected_plans.size());
      for (std::size_t i = 0; i < x.rejected_plans.size(); ++i)
        expect_same_rejected(x.rejected_plans[i], y.rejected_plans[i]);
      break;
    }
    case 4: EXPECT_EQ(std::get<4>(a), std::get<4>(b)); break;
    case 5:
      EXPECT_EQ(std::get<5>(a).reason, std::get<5>(b).reason);
      EXPECT_EQ(std::get<5>(a).message, std::get<5>(b).message);
      break;
    default: break;
  }
}

// Builds the compact outcome to expect from a full one. Only the optimum holds full records and
// needs converting; the other alternatives are types common to both outcome variants and pass
// through as they are.
CompactMinimaxOutcome compacted(const FiniteMinimaxOutcome& full) {
  if (const auto* optimal = std::get_if<NumericalOptimal>(&full)) {
    std::vector<CompactPlanRecord> plans;
    for (const auto& record : optimal->plans) plans.push_back(compact_record(record));
    return CompactOptimal{optimal->problem_id, optimal->request_id, optimal->value, std::move(plans),
                          optimal->minimizing_plan_indices, optimal->assurance};
  }
  return std::visit(
      [](const auto& alternative) -> CompactMinimaxOutcome {
        // std::visit instantiates the lambda for each alternative, including the optimum, which
        // does not convert to a compact outcome. This branch exists so that the instantiation
        // compiles; the early return above keeps it from running.
        if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, NumericalOptimal>) {
          return EmptyCatalogue{};  // handled above
        } else {
          return alternative;
        }
      },
      full);
}

// ---- Problems ------------------------------------------------------------------------------------

using qor::testing::workloads::random_mixed_workload;
using qor::testing::workloads::Workload;

// The catalogue's four-stage B08 problem with a safe band of the given half-width around the
// first coordinate's initial value that rejects the plans drifting out of it.
Workload four_stage_workload(double band) {
  // The problem has 625 plans, five actions over four stages, and the first limit below is exactly
  // that number, so the whole catalogue is just admitted.
  FiniteMinimaxProblem problem = qor::testing::workloads::four_stage_problem();
  const double x0 = 1182.074;
  for (std::size_t k = 0; k < problem.safe.size(); ++k) {
    // Only the first coordinate is really constrained; the others get bounds of a billion either
    // way. A band of 20 allows 1162.074 to 1202.074, and a band of 0.001 allows 1182.073 to
    // 1182.075.
    problem.safe[k] = box("s" + std::to_string(k), {x0 - band, -1e9, -1e9, -1e9}, {x0 + band, 1e9, 1e9, 1e9});
  }
  return {"four-stage " + std::to_string(band), std::move(problem), SearchLimits{625, 256, 1e-8}, RunControl{}};
}

// Gives 123 workloads in a fixed order. The seeds are constants, so a failure named by the trace
// can be repeated, and the random ones come first, which the shared-workspace test relies on when
// it takes the first twelve.
std::vector<Workload> workloads() {
  std::vector<Workload> all;
  for (std::uint64_t seed = 1; seed <= 120; ++seed) all.push_back(random_mixed_workload(seed));
  all.push_back(four_stage_workload(1e9));   // every plan evaluated
  all.push_back(four_stage_workload(20.0));  // a mix
  all.push_back(four_stage_workload(1e-3));  // every plan rejected
  return all;
}

// Changes the thread count alone; the other options keep their defaults, and callers adjust the
// returned copy when they need more.
SearchOptions threads(std::size_t count) {
  SearchOptions options;
  options.threads = count;
  return options;
}

// ---- Tests ---------------------------------------------------------------------------------------

// The search written out plan by plan from the two analyses it is made of, one full propagation
// and one worst-case evaluation per plan, as a reference for the shared-prefix evaluation.
FiniteMinimaxOutcome reference_search(const Workload& w) {
  // A count that fails holds a second variant with the reason. The visit turns whichever reason it
  // is into the matching outcome, before any plan is tried.
  const auto& problem = w.problem;
  const auto counted = count_plans(problem, w.limits);
  if (counted.index() != 0)
    return std::visit([](const auto& e) -> FiniteMinimaxOutcome { return e; }, std::get<1>(counted));
  const std::size_t count = std::get<0>(counted), T = problem.system.horizon(), K = problem.actions.size();
  std::vector<PlanRecord> plans;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t N = 0; N < count; ++N) {
    std::vector<std::size_t> indices(T);
    // Reads N as a number in base K, filling the last stage first. With K = 5 and T = 4, plan 7
    // gives 7 % 5 = 2 for stage 3, then 1 for stage 2, then zeros: {0, 0, 1, 2}. Neighbouring
    // plans therefore tend to differ only in their last stages, which is what makes shared
    // prefixes possible.
    for (std::size_t k = T, rest = N; k-- > 0; rest /= K) indices[k] = rest % K;
    FixedPlanProblem request{problem.system, problem.initial, {}, problem.disturbances, problem.safe,
                             problem.request_id + "/plan/" + std::to_string(N)};
    for (std::size_t k = 0; k < T; ++k) request.controls.push_back(problem.actions[indices[k]]);
    auto outcome = propagate_fixed_plan(request, w.limits.max_points_per_stage, w.control);
    // Returning at once makes the lowest-numbered plan with an error or a stop decide the outcome,
    // and drops the records gathered so far. A parallel search has to reproduce this rule.
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) return *d;
    if (auto* stop = std::get_if<StopReport>(&outcome)) return *stop;
    const bool known_empty = problem.initial.is_known_empty() ||
                             std::any_of(problem.disturbances.begin(), problem.disturbances.end(),
                                         [](const Set& s) { return s.is_known_empty(); });
    // The order of the checks matters: an error or a stop in plan 0 wins over a known empty set,
    // and a known empty set wins over a safety violation in the same plan.
    if ((N == 0 && known_empty) || outcome.index() == 2) return NoScenarios{};
    // A violation ends this plan, not the search. Its record still takes the plan's place in the
    // list, so position and plan number stay equal.
    if (auto* v = std::get_if<SafetyViolation>(&outcome)) {
      plans.push_back(RejectedPlan{indices, v->stage, v->violating_successor});
      continue;
    }
    // The last reachable set is the one the objective is maximized over, and it is also kept in
    // the record for comparison with the search's own terminal set.
    const Set terminal = std::get<PropagatedPlan>(outcome).reachable.back();
    auto worst = evaluate_worst_case(terminal, problem.objective, w.limits.max_points_per_stage, w.control);
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&worst)) return *d;
    if (auto* stop = std::get_if<StopReport>(&worst)) return *stop;
    if (worst.index() == 1) return NoScenarios{};
    const auto& found = std::get<WorstCaseValue>(worst);
    // The minimum over plans of the worst value within each plan. Rejected plans have already
    // continued past this line and never influence it.
    best = std::min(best, found.value);
    plans.push_back(EvaluatedPlan{indices, found.value, found.maximizer, found.evaluated_vertices, terminal});
  }
  // Infinity is only the starting value, so best still holds it when every plan was rejected. Each
  // record is then a RejectedPlan, as std::get requires.
  if (best == std::numeric_limits<double>::infinity()) {
    std::vector<RejectedPlan> rejected;
    for (auto& p : plans) rejected.push_back(std::get<RejectedPlan>(p));
    return Infeasible{problem.problem_id, problem.request_id, rejected, Assurance::numerical};
  }
  // This needs a second pass, since best is not final until the last plan is seen. The tolerance
  // is inclusive: with best 1.0 and tolerance 0.5, a value of 1.5 is listed and 1.75 is not.
  // Subtracting best, rather than adding the tolerance to it, matters at the edge, because the two
  // forms can round differently and the index lists must match exactly.
  std::vector<std::size_t> minimizing;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto* e = std::get_if<EvaluatedPlan>(&plans[i]);
    if (e != nullptr && w.limits.near_optimal_tolerance >= e->value - best) minimizing.push_back(i);
  }
  return NumericalOptimal{problem.problem_id, problem.request_id, best, plans, minimizing, Assurance::numerical};
}

// This comparison gives the other tests their footing, since they take the result of
// solve_finite_minimax as the expected outcome.
TEST(Search, SharedPrefixesGiveTheRecordsOfOnePropagationPerPlan) {
  for (const Workload& w : workloads()) {
    SCOPED_TRACE(w.name);
    expect_same(solve_finite_minimax(w.problem, w.limits, w.control), reference_search(w));
  }
}


TEST(Search, EveryThreadCountGivesTheOutcomeOfTheSingleThreadSearch) {
  // Counts workloads by the alternative they end in. Alternative 2 has a slot, but the check at
  // the end does not ask for it.
  std::size_t seen[6] = {};
  for (const Workload& w : workloads()) {
    SCOPED_TRACE(w.name);
    const auto expected = solve_finite_minimax(w.problem, w.limits, w.control);
    ++seen[expected.index()];
    for (std::size_t t : {1U, 2U, 3U, 8U}) {
      SCOPED_TRACE("threads " + std::to_string(t));
      expect_same(search_finite_minimax(w.problem, w.limits, w.control, threads(t)), expected);
    }
  }
  // Every kind of ending must be reached for the comparison to mean something.
  for (std::size_t kind : {0U, 1U, 3U, 4U, 5U}) EXPECT_GT(seen[kind], 0U) << kind;
}

// The expected side is converted from the full search, so this covers the arithmetic of the
// compact search as well as the layout of its records.
TEST(Search, CompactRecordsAgreeWithFullOnesButTheTerminalSet) {
  for (const Workload& w : workloads()) {
    SCOPED_TRACE(w.name);
    const auto full = solve_finite_minimax(w.problem, w.limits, w.control);
    for (std::size_t t : {1U, 3U}) {
      expect_same(search_finite_minimax_compact(w.problem, w.limits, w.control, threads(t)), compacted(full));
    }
  }
}

TEST(Search, RangesMergeIntoTheWholeSearch) {
  // One generator with a fixed seed runs through all workloads, so the cuts of a workload depend
  // on its position: adding or moving workloads changes the cuts of those after it.
  std::mt19937_64 rng(42);
  for (const Workload& w : workloads()) {
    SCOPED_TRACE(w.name);
    const auto expected = solve_finite_minimax(w.problem, w.limits, w.control);
    const auto counted = count_plans(w.problem, w.limits);
    // When counting fails there is no total to divide, but the ranges must still merge into the
    // same refusal. Three is just a small number of plans to cut up.
    const std::size_t total = counted.index() == 0 ? std::get<0>(counted) : 3;
    // Random cut points; the ranges are handed over in reverse to show that order does not matter.
    std::vector<std::size_t> cuts = {0, total};
    // Cuts may coincide with each other or with the ends, so ranges of zero plans occur too and
    // must merge without effect.
    for (int i = 0; i < 3; ++i) cuts.push_back(std::uniform_int_distribution<std::size_t>(0, total)(rng));
    // Sorting keeps the unsigned differences below from wrapping around.
    std::sort(cuts.begin(), cuts.end());
    std::vector<PlanRangeResult<PlanRecord>> full;
    std::vector<PlanRangeResult<CompactPlanRecord>> compact;
    // Five cuts give four ranges, taken from the last to the first. Cuts {0, 100, 100, 400, 625}
    // produce first and count {400, 225}, {100, 300}, {100, 0} and {0, 100}.
    for (std::size_t i = cuts.size() - 1; i-- > 0;) {
      const PlanRange range{cuts[i], cuts[i + 1] - cuts[i]};
      full.push_back(evaluate_plan_range(w.problem, w.limits, w.control, range));
      compact.push_back(evaluate_plan_range_compact(w.problem, w.limits, w.control, range));
    }
    expect_same(merge_plan_ranges(w.problem, w.limits, std::move(full)), expected);
    expect_same(merge_plan_ranges(w.problem, w.limits, std::move(compact)), compacted(expected));
  }
}

TEST(Search, MergeNeedsCoverageFromPlanZeroUpToTheFirstEnd) {
  const Workload w = four_stage_workload(1e9);
  const auto piece = [&](std::size_t first, std::size_t count) {
    return evaluate_plan_range(w.problem, w.limits, w.control, PlanRange{first, count});
  };
  const auto uncovered =
      HasDiagnostic(DiagnosticKind::invalid_input, "finite_minimax.merge",
                    "Plan ranges must cover every plan from 0 in order, up to the first range that ends the search.");
  // The three refusals differ in kind: here plan 100 is missing between the pieces, next plans 50
  // to 99 are covered twice, and then the last 25 of the 625 plans are absent.
  EXPECT_THAT(merge_plan_ranges(w.problem, w.limits, {piece(0, 100), piece(101, 524)}), uncovered);
  EXPECT_THAT(merge_plan_ranges(w.problem, w.limits, {piece(0, 100), piece(50, 575)}), uncovered);
  EXPECT_THAT(merge_plan_ranges(w.problem, w.limits, {piece(0, 600)}), uncovered);
  // With no element to show the record kind, the vector type has to be spelled out.
  EXPECT_THAT(merge_plan_ranges(w.problem, w.limits, std::vector<PlanRangeResult<PlanRecord>>{}), uncovered);
  // A range past the last plan holds nothing and costs nothing.
  EXPECT_EQ(merge_plan_ranges(w.problem, w.limits, {piece(0, 625), piece(625, 10)}).index(), 0U);

  // The end at the lowest plan decides; what follows it is ignored, even a gap.
  auto ended = piece(0, 10);
  // Keeps the records of plans 0 to 3, so the stop set below belongs to plan 4. The piece starting
  // at plan 300 then leaves a gap that would be refused if the search had not already ended.
  ended.records.erase(ended.records.begin() + 4, ended.records.end());
  ended.end = SearchEnd{StopReport{StopReason::cancelled, "Fixed-plan propagation cancelled."}};
  EXPECT_THAT(merge_plan_ranges(w.problem, w.limits, {std::move(ended), piece(300, 5)}),
              HasStopReport(StopReason::cancelled, "Fixed-plan propagation cancelled."));

  // A range of a search whose own checks fail ends at its first plan.
  auto bad = w.problem;
  // Clearing the identity makes the problem itself invalid, so the range fails before plan 7 is
  // looked at. It still reports 7 as its first plan, which tells a merge where the end lies.
  bad.problem_id.clear();
  const auto range = evaluate_plan_range(bad, w.limits, w.control, PlanRange{7, 3});
  EXPECT_EQ(range.first, 7U);
  EXPECT_TRUE(range.records.empty());
  ASSERT_TRUE(range.end.has_value());
  EXPECT_EQ(range.end->index(), 2U);
}

// With keep_records off the sink is the only way to obtain the records, so the test rebuilds the
// whole list from it and compares that with a search that kept them.
TEST(Search, SinkReceivesEveryRecordInPlanOrderOnTheCallersThread) {
  for (const Workload& w : {four_stage_workload(20.0), four_stage_workload(1e9)}) {
    const auto expected = solve_finite_minimax(w.problem, w.limits, w.control);
    ASSERT_EQ(expected.index(), 0U);
    const auto& all = std::get<NumericalOptimal>(expected).plans;
    for (std::size_t t : {1U, 4U}) {
      std::vector<PlanRecord> received;
      const auto caller = std::this_thread::get_id();
      bool other_thread = false;
      auto options = threads(t);
      options.keep_records = false;
      const RecordSink<PlanRecord> sink = [&](std::size_t plan, const PlanRecord& record) {
        // Comparing the plan number with the count received so far catches gaps, repeats and swaps
        // at the first wrong call.
        EXPECT_EQ(plan, received.size());
        // The flag stays set once any call comes from another thread. The sink writes to plain
        // variables without a lock, which is correct only because calls are made on the caller's
        // thread.
        other_thread = other_thread || std::this_thread::get_id() != caller;
        received.push_back(record);
      };
      const auto outcome = search_finite_minimax(w.problem, w.limits, w.control, options, sink);
      EXPECT_FALSE(other_thread);
      ASSERT_EQ(outcome.index(), 0U);
      EXPECT_TRUE(std::get<NumericalOptimal>(outcome).plans.empty());
      // Records are left out here because the outcome holds none; the next line compares those the
      // sink received.
      expect_same(outcome, expected, false);
      expect_same_records(received, all);
    }
  }
}

TEST(Search, ProgressIsMonotoneOnTheCallersThreadAndEndsAtTheTotal) {
  const Workload w = four_stage_workload(1e9);
  for (std::size_t t : {1U, 4U}) {
    std::vector<SearchProgress> calls;
    const auto caller = std::this_thread::get_id();
    bool other_thread = false;
    auto options = threads(t);
    // A very short interval makes several calls likely in a brief search. Their number depends on
    // timing, so the test requires only that there is at least one.
    options.progress_interval = std::chrono::microseconds(50);
    options.progress = [&](const SearchProgress& p) {
      other_thread = other_thread || std::this_thread::get_id() != caller;
      calls.push_back(p);
    };
    EXPECT_EQ(search_finite_minimax_compact(w.problem, w.limits, w.control, options).index(), 0U);
    EXPECT_FALSE(other_thread);
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].plans_total, 625U);
      if (i > 0) {
        EXPECT_GE(calls[i].plans_done, calls[i - 1].plans_done);
      }
    }
    // The last call must report the full total even if no interval has elapsed since the one
    // before.
    EXPECT_EQ(calls.back().plans_done, 625U);
  }
}

// 4^8 = 65536 plans of 8 stages: far longer than the delay before the stop.
FiniteMinimaxProblem long_problem() {
  const std::size_t T = 8;
  std::vector<Set> disturbances;
  // There is one safe set more than there are stages: the first is for the initial state and each
  // stage adds one for its successor. Being universal, they reject nothing, so all plans run to
  // full length.
  std::vector<Set> safe{universal("s", 1)};
  for (std::size_t k = 0; k < T; ++k) {
    disturbances.push_back(points("w", 1, {{0.0}, {0.5}}));
    safe.push_back(universal("s", 1));
  }
  return FiniteMinimaxProblem{"p", "r", integrator(T), singleton("x0", {0.0}), 1, {{0.0}, {0.1}, {0.2}, {0.3}},
                              disturbances, safe, affine({1.0}, 0.0)};
}

// More plans than the ring of result slots holds, so that workers wait for the caller to take
// results: 4^7 = 16,384 small plans, some rejected.
TEST(Search, MorePlansThanSlotsKeepPlanOrder) {
  const std::size_t T = 7;
  std::vector<Set> safe{universal("s", 1)};
  for (std::size_t k = 0; k < T; ++k) safe.push_back(box("s", {-0.9}, {0.9}));
  const FiniteMinimaxProblem problem{"p",
                                     "r",
                                     integrator(T),
                                     singleton("x0", {0.0}),
                                     1,
                                     {{0.3}, {-0.2}, {0.1}, {0.25}},
                                     std::vector<Set>(T, points("w", 1, {{0.0}, {0.05}})),
                                     safe,
                                     affine({1.0}, 0.0)};
  // Both limits are 1,048,576, well above the 16,384 plans, so neither cuts the search short.
  const SearchLimits limits{1U << 20, 1U << 20, 0.01};
  const auto expected = solve_finite_minimax(problem, limits, RunControl{});
  ASSERT_EQ(expected.index(), 0U);
  const auto& all = std::get<NumericalOptimal>(expected).plans;
  for (std::size_t t : {3U, 8U}) {
    expect_same(search_finite_minimax(problem, limits, RunControl{}, threads(t)), expected);
    auto options = threads(t);
    options.keep_records = false;
    std::size_t next = 0;
    const RecordSink<CompactPlanRecord> sink = [&](std::size_t plan, const CompactPlanRecord& record) {
      // The counter advances even when the check fails, so one misplaced record does not make each
      // later one fail as well. ASSERT is allowed here because the lambda returns nothing.
      ASSERT_EQ(plan, next++);
      EXPECT_EQ(record.index(), all[plan].index());
    };
    expect_same(search_finite_minimax_compact(problem, limits, RunControl{}, options, sink), compacted(expected),
                false);
    // Catches records missing at the end, which the order check inside the sink cannot notice.
    EXPECT_EQ(next, all.size());
  }
}

TEST(Search, StopFromAnotherThreadEndsEveryWorker) {
  const auto problem = long_problem();
  std::stop_source source;
  RunControl control;
  control.stop_token = source.get_token();
  // Declared after the source it refers to, so it is destroyed, and thereby joined, before the
  // source goes away.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.request_stop();
  });
  const auto outcome = search_finite_minimax(problem, SearchLimits{1U << 20, 1U << 20, 0.0}, control, threads(4));
  ASSERT_EQ(outcome.index(), 5U);
  const auto& stop = std::get<StopReport>(outcome);
  EXPECT_EQ(stop.reason, StopReason::cancelled);
  // The stop arrives at an arbitrary moment, so the plan that reports it may be in either of its
  // two analyses. Both messages are accepted; the reason must be the same.
  EXPECT_TRUE(stop.message == "Fixed-plan propagation cancelled." ||
              stop.message == "Worst-case vertex evaluation cancelled.")
      << stop.message;

  // Requested before the call, the stop is reported by the first plan, whatever the thread count.
  std::stop_source early;
  early.request_stop();
  control.stop_token = early.get_token();
  // The deadline has passed as well, so this also fixes the precedence: a requested stop is
  // reported as cancelled, not as an expired deadline.
  control.deadline = std::chrono::steady_clock::now();
  EXPECT_THAT(search_finite_minimax(problem, SearchLimits{1U << 20, 1U << 20, 0.0}, control, threads(8)),
              HasStopReport(StopReason::cancelled, "Fixed-plan propagation cancelled."));
  RunControl late;
  late.deadline = std::chrono::steady_clock::now();
  EXPECT_THAT(search_finite_minimax(problem, SearchLimits{1U << 20, 1U << 20, 0.0}, late, threads(8)),
              HasStopReport(StopReason::deadline_expired, "Fixed-plan propagation deadline expired."));
}

TEST(Search, OptionsAreCheckedBeforeAnyWork) {
  const Workload w = four_stage_workload(1e9);
  struct Case {
    const char* name;
    SearchOptions options;
    const char* field;
    const char* message;
  };
  // One more than the largest count accepted; the largest itself, 1024, is used successfully at
  // the end of this test.
  SearchOptions too_many = threads(1025);
  SearchOptions no_interval;
  no_interval.progress_interval = std::chrono::nanoseconds(0);
  SearchOptions negative_interval;
  negative_interval.progress_interval = std::chrono::nanoseconds(-5);
  for (const Case& c :
       {Case{"threads", too_many, "finite_minimax.threads",
             "Thread count must be at most 1024 (0 selects every hardware thread)."},
        Case{"zero interval", no_interval, "finite_minimax.progress_interval", "Progress interval must be positive."},
        Case{"negative interval", negative_interval, "finite_minimax.progress_interval",
             "Progress interval must be positive."}}) {
    SCOPED_TRACE(c.name);
    // Before the search's own checks, too.
    auto bad = w.problem;
    // The problem now has a fault of its own. Getting the option's diagnostic back, and not one
    // about the identity, shows which check runs first.
    bad.problem_id.clear();
    EXPECT_THAT(search_finite_minimax(bad, w.limits, w.control, c.options),
                HasDiagnostic(DiagnosticKind::invalid_input, c.field, c.message));
    EXPECT_THAT(search_finite_minimax_compact(w.problem, w.limits, w.control, c.options),
                HasDiagnostic(DiagnosticKind::invalid_input, c.field, c.message));
  }
  // 0 is every hardware thread, and more threads than plans is no error.
  expect_same(search_finite_minimax(w.problem, w.limits, w.control, threads(0)),
              solve_finite_minimax(w.problem, w.limits, w.control));
  const auto two_plans = random_mixed_workload(2);
  expect_same(search_finite_minimax(two_plans.problem, two_plans.limits, two_plans.control, threads(1024)),
              solve_finite_minimax(two_plans.problem, two_plans.limits, two_plans.control));
}

TEST(Search, AThrowingCallbackPropagatesAfterEveryWorkerIsJoined) {
  const auto problem = long_problem();
  const SearchLimits limits{1U << 20, 1U << 20, 0.0};
  for (std::size_t t : {1U, 4U}) {
    SCOPED_TRACE(t);
    std::size_t delivered = 0;
    const RecordSink<PlanRecord> sink = [&delivered](std::size_t, const PlanRecord&) {
      // Throws at the hundredth delivery, well inside the 65,536 plans, so with four threads there
      // is still plenty of work left when the exception starts.
      if (++delivered == 100) throw std::runtime_error("sink full");
    };
    EXPECT_THROW((void)search_finite_minimax(problem, limits, RunControl{}, threads(t), sink), std::runtime_error);
    // Exactly 100 means the sink was not called again after it threw, although other workers may
    // have had results ready.
    EXPECT_EQ(delivered, 100U);

    auto options = threads(t);
    options.progress_interval = std::chrono::microseconds(1);
    options.progress = [](const SearchProgress& p) {
      // Waits until some plans are done, so that the exception interrupts a search under way and
      // not a first call reporting zero.
      if (p.plans_done > 0) throw std::runtime_error("no more progress");
    };
    EXPECT_THROW((void)search_finite_minimax_compact(problem, limits, RunControl{}, options), std::runtime_error);
  }
}

// One workspace for searches of every shape, kind of ending, record kind and thread count, in an
// order that makes each reuse storage another grew: every outcome is that of a fresh search.
// A search that a callback ends leaves the workspace as usable as before.
TEST(Search, AWorkspaceReusedAcrossSearchesGivesTheirOutcomes) {
  SearchWorkspace workspace;
  // The counts rotate by workload, so the workspace goes from three threads to one, then eight,
  // then two, and has to serve a smaller search after a larger one as well as the reverse.
  const std::size_t counts[] = {3U, 1U, 8U, 2U};
  std::size_t round = 0;
  for (const Workload& w : workloads()) {
    SCOPED_TRACE(w.name);
    const auto expected = solve_finite_minimax(w.problem, w.limits, w.control);
    const std::size_t t = counts[round++ % 4];
    SCOPED_TRACE("threads " + std::to_string(t));
    expect_same(search_finite_minimax(w.problem, w.limits, w.control, threads(t), workspace), expected);
    auto options = threads(t);
    options.keep_records = false;
    // The full and the compact search of a workload run back to back on the same workspace, so
    // storage used for one record kind is followed directly by the other.
    expect_same(search_finite_minimax_compact(w.problem, w.limits, w.control, options, workspace),
                compacted(expected), false);
  }
  // The pool has kept the threads of the largest request, eight, through the smaller ones. The
  // caller is not among them, just as in the pool test below, where four tasks leave three
  // threads.
  EXPECT_EQ(workspace.pool().threads(), 8U);

  const auto problem = long_problem();
  const SearchLimits limits{1U << 20, 1U << 20, 0.0};
  const auto expected = solve_finite_minimax(problem, limits, RunControl{});
  const RecordSink<PlanRecord> sink = [](std::size_t plan, const PlanRecord&) {
    // Keyed to the plan number and not to a count of calls; as plans arrive in order, plans 0 to
    // 99 have been delivered by then.
    if (plan == 100) throw std::runtime_error("sink full");
  };
  EXPECT_THROW((void)search_finite_minimax(problem, limits, RunControl{}, threads(4), workspace, sink),
               std::runtime_error);
  // The workspace is moved right after the failed search, so the final comparison covers both its
  // recovery from the exception and its use under a new owner.
  SearchWorkspace moved = std::move(workspace);
  expect_same(search_finite_minimax(problem, limits, RunControl{}, threads(4), moved), expected);
}

// Searches from two threads on one workspace take turns, each with its own outcome.
TEST(Search, AWorkspaceSharedByTwoCallersServesThemInTurn) {
  const auto all = workloads();
  // The first twelve are random mixed workloads, which leaves out the larger four-stage ones at
  // the end of the list.
  const std::vector<Workload> some(all.begin(), all.begin() + 12);
  std::vector<FiniteMinimaxOutcome> expected;
  for (const Workload& w : some) expected.push_back(solve_finite_minimax(w.problem, w.limits, w.control));
  SearchWorkspace workspace;
  // Both inner vectors exist before the threads start, and each caller appends only to its own, so
  // the results need no lock.
  std::vector<std::vector<FiniteMinimaxOutcome>> got(2);
  {
    // The enclosing block ends the lifetime of these threads, which joins them before the results
    // are read.
    std::vector<std::jthread> callers;
    for (std::size_t c = 0; c < 2; ++c) {
      // The index is captured by value because the loop changes it while earlier callers are
      // already running. Caller 0 searches with one thread and caller 1 with two.
      callers.emplace_back([&, c] {
        for (const Workload& w : some) {
          got[c].push_back(search_finite_minimax(w.problem, w.limits, w.control, threads(1 + c), workspace));
        }
      });
    }
  }
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(got[c].size(), some.size());
    for (std::size_t i = 0; i < some.size(); ++i) {
      SCOPED_TRACE(some[i].name + ", caller " + std::to_string(c));
      expect_same(got[c][i], expected[i]);
    }
  }
}

// Answers are told from refusals and stops by type, and the alternative numbers a rank learns
// agree with the outcomes they number.
TEST(Search, AnswersAreOptimaInfeasibilityEmptyCataloguesAndNoScenarios) {
  // Listed in the order of the variant's alternatives, because the compact outcomes below look up
  // their expected answer here by index.
  const std::vector<std::pair<FiniteMinimaxOutcome, bool>> full{
      {NumericalOptimal{}, true},         {Infeasible{}, true},       {EmptyCatalogue{}, true},
      {NoScenarios{}, true},              {std::vector<Diagnostic>{}, false}, {StopReport{}, false}};
  for (const auto& [outcome, answer] : full) EXPECT_EQ(is_answer(outcome), answer) << outcome.index();
  const std::vector<CompactMinimaxOutcome> compact{CompactOptimal{}, Infeasible{}, EmptyCatalogue{},
                                                   NoScenarios{},    std::vector<Diagnostic>{}, StopReport{}};
  for (const auto& outcome : compact) {
    EXPECT_EQ(is_answer(outcome), full[outcome.index()].second) << outcome.index();
    EXPECT_EQ(is_answer_alternative(outcome.index()), is_answer(outcome)) << outcome.index();
  }
  // The size is one past the last alternative, so a number that names no outcome must not count as
  // an answer.
  EXPECT_FALSE(is_answer_alternative(compact.size()));
}

// Tasks of a pool run at once (each waits for all the others) on threads kept between runs; an
// exception leaves run after every task has returned.
TEST(WorkerPool, RunsEveryTaskAtOnceOnThreadsKeptBetweenRuns) {
  WorkerPool pool;
  // Grows the pool, shrinks the demand to one and to three, then asks for four again, which the
  // threads already kept can meet.
  for (std::size_t count : {4U, 1U, 3U, 4U}) {
    // Acts as a barrier: each task spins until all have arrived. If tasks ran one after another,
    // the first would wait forever and the test would hang instead of failing.
    std::atomic<std::size_t> arrived{0};
    std::vector<std::thread::id> ids(count);
    pool.run(count, [&](std::size_t i) {
      ids[i] = std::this_thread::get_id();
      ++arrived;
      while (arrived.load() < count) std::this_thread::yield();
    });
    // Task 0 runs on the calling thread, so a run of four needs only three threads from the pool,
    // the number checked after the loop.
    EXPECT_EQ(ids[0], std::this_thread::get_id());
    EXPECT_EQ(std::set<std::thread::id>(ids.begin(), ids.end()).size(), count);
  }
  EXPECT_EQ(pool.threads(), 3U);

  std::atomic<std::size_t> returned{0};
  EXPECT_THROW(pool.run(3,
                        [&](std::size_t i) {
                          // Task 2 fails at once while the other two are still asleep. A count of
                          // two after the throw therefore shows that run waited for them, which it
                          // must, since they refer to locals of the caller.
                          if (i == 2) throw std::runtime_error("task failed");
                          std::this_thread::sleep_for(std::chrono::milliseconds(5));
                          ++returned;
                        }),
               std::runtime_error);
  EXPECT_EQ(returned.load(), 2U);
}

}  // namespace
}  // namespace qor::planning
