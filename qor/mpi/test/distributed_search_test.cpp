// Run under mpiexec: every rank builds the same problems from the same literals and seeds, calls
// the distributed search, and rank 0 compares its outcome with the single-thread search's, record
// for record and bit for bit. Assertions come after each collective call, so that a failing rank
// never leaves the others waiting inside one.

#include <gtest/gtest.h>
#include <mpi.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <random>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "qor/mpi/distributed_search.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/mpi/test/outcomes.hpp"

namespace qor::mpi {
namespace {

using namespace testing;
using planning::RunControl;
using planning::SearchLimits;

int world_rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int world_size() {
  int s = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &s);
  return s;
}

// Copies the WorkerEnd out, or gives nullopt for any other alternative. Comparing the optional
// with an expected WorkerEnd then fails as an ordinary expectation, where std::get would throw out
// of the test body and skip the collective calls still to come on this rank.
std::optional<WorkerEnd> worker_end(const DistributedOutcome& got) {
  if (const auto* end = std::get_if<WorkerEnd>(&got)) return *end;
  return std::nullopt;
}
// Works as worker_end() does, for the refusals: an outcome that is no RankFailure compares unequal
// instead of throwing.
std::optional<RankFailure> failure(const DistributedOutcome& got) {
  if (const auto* f = std::get_if<RankFailure>(&got)) return *f;
  return std::nullopt;
}

// On rank 0 the outcome itself; elsewhere a WorkerEnd naming rank 0's alternative.
void expect_outcome(const DistributedOutcome& got, const CompactMinimaxOutcome& want, const std::string& name) {
  // The ASSERT below returns from this helper only, so a failing rank still goes on to the next
  // collective call in the caller's loop and stays in step with the others.
  if (world_rank() == 0) {
    const auto* outcome = std::get_if<CompactMinimaxOutcome>(&got);
    ASSERT_NE(outcome, nullptr) << name << ": alternative " << got.index();
    EXPECT_EQ(difference(*outcome, want), "") << name;
  } else {
    EXPECT_EQ(worker_end(got), WorkerEnd{want.index()}) << name;
  }
}

DistributedOptions options(std::size_t threads, std::size_t chunk) {
  DistributedOptions o;
  o.threads = threads;
  o.chunk_plans = chunk;
  return o;
}

// ---- outcomes equal to the single-thread search's ----------------------------------------------

TEST(DistributedSearch, RandomProblemsGiveTheSingleThreadOutcome) {
  // Each rank solves the reference itself, since the ranks above 0 need want.index() too. All must
  // run the same seeds and pairs in the same order: 24 seeds times 4 pairs are 96 matching
  // collective calls.
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    const Workload p = random_corner_workload(seed);
    const CompactMinimaxOutcome want = compact(planning::solve_finite_minimax(p.problem, p.limits, RunControl{}));
    for (const auto& [threads, chunk] : {std::pair{1, 1}, {1, 3}, {3, 2}, {2, 0}}) {
      const DistributedOutcome got =
          search_finite_minimax_distributed(MPI_COMM_WORLD, p.problem, p.limits, RunControl{}, options(threads, chunk));
      expect_outcome(got, want,
                     "seed " + std::to_string(seed) + ", threads " + std::to_string(threads) + ", chunk " +
                         std::to_string(chunk));
    }
  }
}

TEST(DistributedSearch, B08GivesTheSingleThreadOutcome) {
  const FiniteMinimaxProblem problem = four_stage_problem();
  // The first limit, 625, is exactly the problem's plan count, so this also covers a search that
  // fills its plan limit without exceeding it.
  const SearchLimits limits{625, 256, 1e-8};
  const CompactMinimaxOutcome want = compact(planning::solve_finite_minimax(problem, limits, RunControl{}));
  // Two searches that ended early in the same way would also compare equal, so the reference must
  // be a full solution first. Every rank computes the same reference, so if this fails they all
  // leave before the first collective call.
  ASSERT_EQ(want.index(), 0u);
  // Chunks of 7 do not divide 625: 89 full chunks are followed by one of 2 plans. Chunks of 25
  // divide it evenly into 25.
  for (const auto& [threads, chunk] : {std::pair{1, 0}, {2, 7}, {4, 25}}) {
    const DistributedOutcome got =
        search_finite_minimax_distributed(MPI_COMM_WORLD, problem, limits, RunControl{}, options(threads, chunk));
    expect_outcome(got, want, "b08, threads " + std::to_string(threads) + ", chunk " + std::to_string(chunk));
  }
}

// Two plans over up to four ranks: the ranks without a chunk take part and stay idle.
TEST(DistributedSearch, MoreRanksThanPlans) {
  // The workload supplies the ids and limits; the lines below replace the parts that set the size.
  // One disturbance stage with two actions makes 2 plans, so chunks of 1 plan give 2 chunks, and
  // with four ranks Schedule::owned() is 0 for ranks 2 and 3.
  Workload p = random_corner_workload(3);
  p.problem.system = integrator(1);
  p.problem.initial = singleton("x0", {0.0});
  p.problem.disturbances = {points("w", 1, {{-0.1}, {0.1}})};
  p.problem.safe = {universal("s0", 1), universal("s1", 1)};
  p.problem.actions = {{0.5}, {-0.25}};
  p.problem.objective = squared_distance_to_one();
  const CompactMinimaxOutcome want = compact(planning::solve_finite_minimax(p.problem, p.limits, RunControl{}));
  const DistributedOutcome got =
      search_finite_minimax_distributed(MPI_COMM_WORLD, p.problem, p.limits, RunControl{}, options(2, 1));
  expect_outcome(got, want, "two plans");
}

// ---- searches that end early: the same end as the single-thread search ------------------------

struct EndCase {
  std::string name;
  FiniteMinimaxProblem problem;
  SearchLimits limits;
  RunControl control;
};

// Each case copies one workload and changes what its name says. No expected end is written down
// here: the single-thread search, run on the same case, decides what the distributed one must
// return.
std::vector<EndCase> end_cases() {
  std::vector<EndCase> cases;
  const Workload base = random_corner_workload(5);
  {
    EndCase c{"identity", base.problem, base.limits, {}};
    c.problem.problem_id.clear();
    cases.push_back(c);
  }
  {
    EndCase c{"plan capacity", base.problem, base.limits, {}};
    c.limits.max_plans = 3;
    cases.push_back(c);
  }
  {
    EndCase c{"empty catalogue", base.problem, base.limits, {}};
    c.problem.actions.clear();
    cases.push_back(c);
  }
  {
    // The scenario count exceeds the point limit: refused at the first plan of every range.
    EndCase c{"point capacity", base.problem, base.limits, {}};
    c.limits.max_points_per_stage = 1;
    cases.push_back(c);
  }
  {
    EndCase c{"no scenarios", base.problem, base.limits, {}};
    // Stage 1 rather than stage 0 is emptied, so the base workload must have at least two
    // disturbance stages.
    c.problem.disturbances[1] = empty("w1", 1);
    cases.push_back(c);
  }
  {
    // Every plan leaves a tiny safe set at once.
    EndCase c{"infeasible", base.problem, base.limits, {}};
    // Starts at 1 because safe[0] belongs to the initial state and stays as it was; the sets from
    // 1 on apply to the states after each step. The rejections therefore come from successors, not
    // from the start.
    for (std::size_t k = 1; k < c.problem.safe.size(); ++k) {
      const std::size_t n = c.problem.system.dimensions().state_dim;
      c.problem.safe[k] = box("tight", std::vector<double>(n, -1e-3), std::vector<double>(n, 1e-3));
    }
    cases.push_back(c);
  }
  {
    // x' = x + u with u = 1e308 overflows the second time it is used, so plan 8 (actions 0 2 2)
    // ends the search with a numerical failure, after plans that other ranks evaluate.
    EndCase c{"numerical failure at plan 8", base.problem, base.limits, {}};
    c.problem.system = system(1, 1, 1, {1}, {1}, {0}, {0}, 3);
    c.problem.initial = singleton("x0", {0.0});
    c.problem.disturbances = std::vector<sets::Set>(3, singleton("w", {0.0}));
    // Universal safe sets keep a state of 1e308 from being rejected, so plan 8 gets as far as its
    // second addition.
    c.problem.safe = std::vector<sets::Set>(4, universal("s", 1));
    // Plan numbers are base-3 digits with stage 0 first: 8 = 0*9 + 2*3 + 2. Plans 2, 5, 6 and 7
    // use 1e308 once and stay finite; plan 8 adds it twice, and 2e308 is above the largest double,
    // about 1.8e308.
    c.problem.actions = {{0.0}, {0.5}, {1e308}};
    // The objective has to stay finite at 1e308, because plan 2 (actions 0 0 2) ends there and
    // must not end the search before plan 8. A squared value would already overflow.
    c.problem.objective = take<optimization::Objective>(optimization::Objective::create(
        optimization::ResidualNormDefinition{AuthoredMatrix{1, 1, {1}}, {0.0}}, policy()));
    cases.push_back(c);
  }
  {
    EndCase c{"cancelled before the search", base.problem, base.limits, {}};
    std::stop_source source;
    // The source dies at the end of this block, but the token shares its stop state. Because the
    // request is made first, the token still reads as stopped in every later search.
    source.request_stop();
    c.control.stop_token = source.get_token();
    cases.push_back(c);
  }
  {
    EndCase c{"deadline already passed", base.problem, base.limits, {}};
    // The deadline is a fixed point in time, one second back when the case is built, so it has
    // passed on every rank however long the earlier cases take.
    c.control.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    cases.push_back(c);
  }
  return cases;
}

TEST(DistributedSearch, EarlyEndsAreThoseOfTheSingleThreadSearch) {
  for (const EndCase& c : end_cases()) {
    // The reference runs under the case's own control, so the cancelled and expired cases stop the
    // single-thread search as well and supply the exact report to match.
    const CompactMinimaxOutcome want = compact(planning::solve_finite_minimax(c.problem, c.limits, c.control));
    // With chunks of 2, the failing plan 8 opens chunk 4, which two ranks leave to rank 0, while
    // chunk 5 with plans 10 and 11 goes to rank 1. The end at plan 8 must win whichever of them
    // finishes first.
    for (const auto& [threads, chunk] : {std::pair{1, 1}, {2, 2}, {3, 0}}) {
      const DistributedOutcome got =
          search_finite_minimax_distributed(MPI_COMM_WORLD, c.problem, c.limits, c.control, options(threads, chunk));
      expect_outcome(got, want, c.name + ", threads " + std::to_string(threads) + ", chunk " + std::to_string(chunk));
    }
  }
}

// ---- stops during the search ------------------------------------------------------------------

// A stop requested on the last rank only, while every rank is busy, ends every rank and rank 0
// reports the cancellation.
TEST(DistributedSearch, StopOnOneRankEndsEveryRank) {
  const FiniteMinimaxProblem problem = unconstrained_double_integrator_problem(6);
  const SearchLimits limits{20000, 5000, 0.0};
  // Every rank has its own source, but only the last rank's is ever triggered. The others hold a
  // token that never fires, so they can learn of the stop only through the search.
  std::stop_source source;
  RunControl control;
  control.stop_token = source.get_token();
  // Declared after the source so that it is destroyed first: the jthread joins before the source
  // it refers to goes away, also when an ASSERT leaves the test early.
  std::jthread stopper;
  if (world_rank() == world_size() - 1) {
    stopper = std::jthread([&source] {
      // The delay has to end while the search is still running; a search that finished sooner
      // would give a solution instead of a StopReport.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      source.request_stop();
    });
  }
  const DistributedOutcome got =
      search_finite_minimax_distributed(MPI_COMM_WORLD, problem, limits, control, options(2, 0));
  if (world_rank() == 0) {
    const auto* outcome = std::get_if<CompactMinimaxOutcome>(&got);
    ASSERT_NE(outcome, nullptr);
    const auto* stop = std::get_if<StopReport>(outcome);
    ASSERT_NE(stop, nullptr) << "alternative " << outcome->index();
    EXPECT_EQ(stop->reason, StopReason::cancelled);
    // The stop is noticed at whichever poll comes next, in propagation or in vertex evaluation, so
    // either message is right.
    EXPECT_TRUE(stop->message == "Fixed-plan propagation cancelled." ||
                stop->message == "Worst-case vertex evaluation cancelled.")
        << stop->message;
  } else {
    // 5 is the index of StopReport in CompactMinimaxOutcome, the alternative rank 0 is required to
    // hold above.
    EXPECT_EQ(worker_end(got), WorkerEnd{5});
  }
}

TEST(DistributedSearch, DeadlineOnOneRankEndsEveryRankWithTheDeadlineReport) {
  const FiniteMinimaxProblem problem = unconstrained_double_integrator_problem(6);
  const SearchLimits limits{20000, 5000, 0.0};
  RunControl control;
  // The other ranks keep a control without this deadline, so rank 0 can report it only after
  // hearing of it from the last rank. On a single rank the two are the same.
  if (world_rank() == world_size() - 1)
    control.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  const DistributedOutcome got =
      search_finite_minimax_distributed(MPI_COMM_WORLD, problem, limits, control, options(1, 0));
  if (world_rank() == 0) {
    const auto* outcome = std::get_if<CompactMinimaxOutcome>(&got);
    ASSERT_NE(outcome, nullptr);
    const auto* stop = std::get_if<StopReport>(outcome);
    ASSERT_NE(stop, nullptr) << "alternative " << outcome->index();
    // The reason must survive the trip between ranks. Chunks interrupted elsewhere take over the
    // report passed to LocalSearch::stop(), so a plain cancellation here would mean that the
    // original report was lost.
    EXPECT_EQ(stop->reason, StopReason::deadline_expired);
    EXPECT_TRUE(stop->message == "Fixed-plan propagation deadline expired." ||
                stop->message == "Worst-case vertex evaluation deadline expired.")
        << stop->message;
  } else {
    EXPECT_EQ(worker_end(got), WorkerEnd{5});
  }
}

// ---- refusals --------------------------------------------------------------------------------

TEST(DistributedSearch, RanksHoldingDifferentProblemsOrBuildsAreRefusedOnEveryRank) {
  // With one rank there is nobody to differ from. All ranks see the same size, so they skip
  // together and none waits in a collective call.
  if (world_size() < 2) GTEST_SKIP() << "needs two ranks";
  const Workload p = random_corner_workload(7);
  const int last = world_size() - 1;
  struct Case {
    std::string name;
    bool build;
    std::string message;
  };
  const Case cases[] = {
      {"problem", false, "holds a different problem than rank 0 (the SHA-256 digests differ)."},
      {"build", true, "runs a different build of the program than rank 0."},
  };
  for (const Case& c : cases) {
    DistributedOptions o = options(1, 0);
    // The problem itself is the same everywhere; only the last rank's digest is altered, so the
    // refusal must come from comparing digests. Index 31 is the last byte of a 32-byte SHA-256
    // digest, which a comparison that stopped short would miss.
    if (world_rank() == last) (c.build ? o.build_digest : o.problem_digest)[31] = 1;
    const DistributedOutcome got =
        search_finite_minimax_distributed(MPI_COMM_WORLD, p.problem, p.limits, RunControl{}, o);
    // The outcome names the differing rank and is the same on all of them, including rank 0 and
    // the differing rank itself.
    EXPECT_EQ(failure(got), (RankFailure{last, c.message})) << c.name;
  }
}

TEST(DistributedSearch, ThrowingProgressCallbackFailsEveryRankAsRankZero) {
  const FiniteMinimaxProblem problem = four_stage_problem();
  DistributedOptions o = options(1, 1);
  // A zero interval leaves no waiting time between reports, so the callback gets its chance to
  // throw while the 625 one-plan chunks are being worked through.
  o.progress_interval = std::chrono::nanoseconds(0);
  o.progress = [](const planning::SearchProgress&) { throw std::runtime_error("progress display failed"); };
  const DistributedOutcome got =
      search_finite_minimax_distributed(MPI_COMM_WORLD, problem, SearchLimits{625, 256, 1e-8}, RunControl{}, o);
  EXPECT_EQ(failure(got), (RankFailure{0, "progress display failed"}));
}

TEST(DistributedSearch, ProgressCountsEveryRanksPlansAndEndsAtTheTotal) {
  const FiniteMinimaxProblem problem = four_stage_problem();
  std::vector<planning::SearchProgress> seen;
  DistributedOptions o = options(1, 5);
  o.progress_interval = std::chrono::nanoseconds(0);
  o.progress = [&seen](const planning::SearchProgress& p) { seen.push_back(p); };
  const DistributedOutcome got =
      search_finite_minimax_distributed(MPI_COMM_WORLD, problem, SearchLimits{625, 256, 1e-8}, RunControl{}, o);
  if (world_rank() != 0) {
    // The callback is set on every rank, but only rank 0 may call it.
    EXPECT_TRUE(seen.empty());
    return;
  }
  ASSERT_FALSE(seen.empty());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].plans_total, 625u);
    if (i > 0) {
      // Equal neighbours are allowed, since a report may come when no further plan has finished;
      // the count must just never fall.
      EXPECT_GE(seen[i].plans_done, seen[i - 1].plans_done);
    }
  }
  EXPECT_EQ(seen.back().plans_done, 625u);
  // This is the index within DistributedOutcome, one level above the CompactMinimaxOutcome index
  // checked in the B08 test.
  EXPECT_EQ(got.index(), 0u);
}

TEST(FirstFailure, TheLowestFailingRanksMessageReachesEveryRank) {
  const int size = world_size();
  const int rank = world_rank();
  // The call is collective even when nothing went wrong: each rank passes its nullopt, and each
  // gets nullopt back.
  EXPECT_EQ(first_failure(MPI_COMM_WORLD, std::nullopt), std::nullopt);
  for (int failing = 0; failing < size; ++failing) {
    // Rank `failing` and every rank above it fail; the lowest one's message wins.
    std::optional<std::string> mine;
    // With four ranks and failing = 2, ranks 2 and 3 pass a message, ranks 0 and 1 pass none, and
    // all four must get back rank 2's.
    if (rank >= failing) mine = "cannot read problem.json on rank " + std::to_string(rank);
    EXPECT_EQ(first_failure(MPI_COMM_WORLD, mine),
              (RankFailure{failing, "cannot read problem.json on rank " + std::to_string(failing)}));
  }
}

}  // namespace
}  // namespace qor::mpi
