// One rank's worker threads without MPI: what they collect merges into the single-thread
// outcome, a stop from elsewhere replaces the cancellations it causes, an end skips the chunks
// after it. Also built under ThreadSanitizer by scripts/test.

#include "qor/mpi/local_search_internal.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "qor/mpi/test/outcomes.hpp"
#include "qor/planning/finite_minimax.hpp"

namespace qor::mpi::detail {
namespace {

using namespace mpi::testing;
using planning::RunControl;

// Everything the rank's threads finish, in chunk order; failures fail the test.
std::vector<std::optional<Range>> collect_all(LocalSearch& local, std::size_t chunks) {
  std::vector<std::optional<Range>> ranges(chunks);
  while (!local.all_collected()) {
    for (Completion& c : local.collect(std::chrono::milliseconds(1))) {
      EXPECT_FALSE(c.failure.has_value()) << *c.failure;
      ranges.at(c.chunk) = std::move(c.range);
    }
  }
  return ranges;
}

std::vector<Range> present(std::vector<std::optional<Range>> ranges) {
  std::vector<Range> out;
  for (auto& r : ranges) {
    if (r) out.push_back(std::move(*r));
  }
  return out;
}

TEST(LocalSearch, EveryChunkOnOneRankMergesIntoTheSingleThreadOutcome) {
  const FiniteMinimaxProblem problem = four_stage_problem();
  const SearchLimits limits{625, 256, 1e-8};
  const CompactMinimaxOutcome want = compact(planning::solve_finite_minimax(problem, limits, RunControl{}));
  for (std::size_t threads : {1, 3, 8}) {
    const Schedule schedule{625, 7, 1};
    LocalSearch local(problem, limits, RunControl{}, schedule, 0, threads);
    auto ranges = present(collect_all(local, schedule.chunks()));
    EXPECT_EQ(ranges.size(), schedule.chunks());
    EXPECT_EQ(difference(planning::merge_plan_ranges(problem, limits, std::move(ranges)), want), "") << threads;
  }
}

// Rank 1 of 3 owns chunks 1, 4, 7, ... and nothing else.
TEST(LocalSearch, ARankEvaluatesOnlyItsOwnChunks) {
  const FiniteMinimaxProblem problem = four_stage_problem();
  const SearchLimits limits{625, 256, 1e-8};
  const Schedule schedule{625, 25, 3};
  LocalSearch local(problem, limits, RunControl{}, schedule, 1, 4);
  const auto ranges = collect_all(local, schedule.chunks());
  for (std::size_t c = 0; c < ranges.size(); ++c) {
    EXPECT_EQ(ranges[c].has_value(), c % 3 == 1) << c;
    if (ranges[c]) {
      EXPECT_EQ(ranges[c]->first, c * 25);
      EXPECT_EQ(ranges[c]->records.size(), 25u);
    }
  }
}

// A stop from another rank while the threads run: the chunks it interrupts end with that
// rank's report, not with a cancellation of their own, and the chunks not begun are skipped.
TEST(LocalSearch, AStopFromElsewhereEndsTheRunningChunksWithItsReport) {
  const FiniteMinimaxProblem problem = unconstrained_double_integrator_problem(6);
  const SearchLimits limits{20000, 5000, 0.0};
  const Schedule schedule{15625, 25, 1};
  LocalSearch local(problem, limits, RunControl{}, schedule, 0, 4);
  const StopReport elsewhere{StopReason::deadline_expired, "Worst-case vertex evaluation deadline expired."};
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  local.stop(elsewhere);
  const auto ranges = collect_all(local, schedule.chunks());
  std::size_t stopped = 0, skipped = 0;
  for (const auto& r : ranges) {
    if (!r) {
      ++skipped;
    } else if (r->end) {
      ++stopped;
      EXPECT_EQ(std::get<StopReport>(*r->end), elsewhere);
    }
  }
  EXPECT_GT(skipped, 0u);
  EXPECT_LE(stopped, 4u);
}

// The caller's own Ctrl-C, from its own thread, reads as the search's own cancellation.
TEST(LocalSearch, TheCallersStopIsTheSearchsOwnCancellation) {
  const FiniteMinimaxProblem problem = unconstrained_double_integrator_problem(6);
  const SearchLimits limits{20000, 5000, 0.0};
  const Schedule schedule{15625, 25, 1};
  std::stop_source source;
  RunControl control;
  control.stop_token = source.get_token();
  LocalSearch local(problem, limits, control, schedule, 0, 3);
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    source.request_stop();
  });
  const auto ranges = collect_all(local, schedule.chunks());
  std::size_t stopped = 0;
  for (const auto& r : ranges) {
    if (r && r->end) {
      ++stopped;
      const auto& stop = std::get<StopReport>(*r->end);
      EXPECT_EQ(stop.reason, StopReason::cancelled);
      EXPECT_TRUE(stop.message == "Fixed-plan propagation cancelled." ||
                  stop.message == "Worst-case vertex evaluation cancelled.")
          << stop.message;
    }
  }
  EXPECT_GE(stopped, 1u);
}

// An end at plan 100, announced right after the threads start, skips the chunks that begin
// after it and none before. Chunks claimed before the announcement still run, and how many
// depends on scheduling; over 15,625 plans of about a millisecond's work per chunk, a run that
// skipped nothing would need the announcing thread held up for the whole search.
TEST(LocalSearch, AnEndSkipsTheChunksThatBeginAfterIt) {
  const FiniteMinimaxProblem problem = unconstrained_double_integrator_problem(6);
  const SearchLimits limits{15625, 4096, 1e-8};
  const Schedule schedule{15625, 10, 1};
  LocalSearch local(problem, limits, RunControl{}, schedule, 0, 2);
  local.lower_bound(100);
  const auto ranges = collect_all(local, schedule.chunks());
  std::size_t present_after = 0;
  for (std::size_t c = 0; c < ranges.size(); ++c) {
    if (c * 10 <= 100) {
      EXPECT_TRUE(ranges[c].has_value()) << c;
    } else if (ranges[c]) {
      ++present_after;
    }
  }
  EXPECT_LT(present_after, schedule.chunks() / 2);
}

}  // namespace
}  // namespace qor::mpi::detail
