#pragma once
// The finite minimax search spread over the ranks of an MPI communicator. Every rank evaluates
// its share of the plan numbers (interleaved chunks, on `threads` threads of its own); the
// records travel in compact form to rank 0, which merges them by the plan-range merge rule and
// holds an outcome identical, record for record and bit for bit, to the compact form of
// solve_finite_minimax's, including which Diagnostic, NoScenarios or StopReport ends the search:
// the one at the lowest plan number. Full terminal sets never leave the rank that made them:
// only compact records are offered.
//
// Every rank calls the same function with the same problem, limits and options (the digests in
// the options are compared first); the call is collective and returns on every rank once rank 0
// holds the outcome. A stop requested on any rank's run control, or a deadline passing there,
// ends every rank within about one plan's work plus a message's latency.
//
// MPI must be initialised with at least MPI_THREAD_FUNNELED and the call made on the thread that
// initialised it: only that thread calls MPI; the worker threads never do.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <mpi.h>

#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::mpi {

// A SHA-256 digest.
using Digest = std::array<std::uint8_t, 32>;

// A rank that could not take part: it holds a different problem or build than rank 0, MPI was
// initialised without thread support there, or its search failed (an exception such as
// std::bad_alloc inside a worker, a throwing progress callback on rank 0). The same value on
// every rank.
struct RankFailure {
  int rank;             // the rank that failed
  std::string message;  // what failed there

  friend bool operator==(const RankFailure&, const RankFailure&) = default;
};

// What every rank but 0 is told at the end: the alternative rank 0's outcome holds, so that
// every rank's program can end the same way.
struct WorkerEnd {
  std::size_t outcome_index;  // the index of rank 0's outcome alternative

  friend bool operator==(const WorkerEnd&, const WorkerEnd&) = default;
};

// Whether rank 0's outcome is an answer (see planning::is_answer).
[[nodiscard]] bool is_answer(const WorkerEnd& end) noexcept;

// Rank 0 holds the outcome; the others a WorkerEnd; every rank the same RankFailure.
using DistributedOutcome = std::variant<planning::CompactMinimaxOutcome, WorkerEnd, RankFailure>;

// How the ranks share the search.
struct DistributedOptions {
  // Threads per rank; 0: every hardware thread of the rank's machine. Clamped to the hardware.
  std::size_t threads = 1;
  // Plans per chunk; 0: chosen from the plan count, the ranks and the threads.
  std::size_t chunk_plans = 0;
  // SHA-256 of the problem as this rank read it, and of the program this rank runs; a rank whose
  // digests differ from rank 0's fails the call on every rank.
  Digest problem_digest{};
  Digest build_digest{};  // of the program
  // Rank 0 only, on the calling thread: plans done on every rank, about every progress_interval
  // and once at the end. A callback that throws fails the call as a failure of rank 0.
  std::function<void(const planning::SearchProgress&)> progress{};
  std::chrono::nanoseconds progress_interval = std::chrono::milliseconds(100);  // positive
};

// The search over the ranks of comm (see the header's opening comment); collective.
[[nodiscard]] DistributedOutcome search_finite_minimax_distributed(MPI_Comm comm,
                                                                   const planning::FiniteMinimaxProblem& problem,
                                                                   const planning::SearchLimits& limits,
                                                                   const planning::RunControl& control,
                                                                   const DistributedOptions& options);

// Collective: the failure of the lowest-numbered rank that reports one, on every rank; nullopt
// when no rank does. For the steps before the search (reading and validating the problem), so
// that a file one rank cannot read fails every rank with the same message.
[[nodiscard]] std::optional<RankFailure> first_failure(MPI_Comm comm, const std::optional<std::string>& local_failure);

}  // namespace qor::mpi
