/*
 * Evaluates the chunks one rank owns on a set of threads and hands the results to the thread that
 * calls `collect`. The threads draw chunk indices from a shared counter and queue a completion for
 * each under `mutex_`. A stop source and an atomic bound, both settable from outside, make them
 * skip chunks no longer needed.
 */
#include "qor/mpi/local_search_internal.hpp"

#include <exception>
#include <limits>
#include <utility>
#include <variant>

#include "qor/numeric/float_environment.hpp"

namespace qor::mpi::detail {

// A StopReport with any other reason counts as an ordinary end at its plan, not as an order to
// halt.
bool is_stop(const planning::SearchEnd& end) {
  const auto* stop = std::get_if<StopReport>(&end);
  return stop != nullptr && (stop->reason == StopReason::cancelled || stop->reason == StopReason::deadline_expired);
}

// Runs on whichever thread requests the stop. The exchange succeeds only from `none`, so the first
// cause of a stop is the one kept.
void LocalSearch::CallerStop::operator()() const noexcept {
  int expected = none;
  self->origin_.compare_exchange_strong(expected, caller, std::memory_order_acq_rel);
  self->source_.request_stop();
}

LocalSearch::LocalSearch(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                         const planning::RunControl& control, const Schedule& schedule, std::size_t rank,
                         std::size_t threads)
    : problem_(problem),
      limits_(limits),
      schedule_(schedule),
      rank_(rank),
      owned_(schedule.owned(rank)),
      control_{source_.get_token(), control.deadline, control.absolute_tolerance, control.relative_tolerance},
      bound_(std::numeric_limits<std::size_t>::max()) {
  // The caller's token reaches the workers through the rank's own source, which a stop from
  // another rank can trigger too.
  caller_stop_.emplace(control.stop_token, CallerStop{this});
  // No more threads than chunks: 8 threads for 3 chunks gives 3.
  const std::size_t n = std::max<std::size_t>(1, std::min(threads, owned_));
  if (owned_ == 0) return;
  threads_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
}

// Without the stop request, the join would wait for every remaining chunk.
LocalSearch::~LocalSearch() {
  source_.request_stop();
  threads_.clear();  // joins
}

// The report is stored before `origin_` is published, so a thread that reads `elsewhere` also sees
// the whole report. `stop_called_` is a plain flag, so calls must come from one thread.
void LocalSearch::stop(const StopReport& report) {
  if (stop_called_) return;
  stop_called_ = true;
  remote_report_ = report;
  int expected = none;
  origin_.compare_exchange_strong(expected, elsewhere, std::memory_order_acq_rel);
  source_.request_stop();
}

// A failed exchange reloads `current`, so the loop ends once the bound is at or below `plan`; it
// never rises.
void LocalSearch::lower_bound(std::size_t plan) noexcept {
  std::size_t current = bound_.load(std::memory_order_relaxed);
  while (plan < current && !bound_.compare_exchange_weak(current, plan, std::memory_order_relaxed)) {
  }
}

Range LocalSearch::evaluate(std::size_t chunk) {
  Range range = planning::evaluate_plan_range_compact(
      problem_, limits_, control_, planning::PlanRange{schedule_.first(chunk), schedule_.count(chunk)});
  // A stop that came from elsewhere reads as a cancellation here; the run reports the stop that
  // started it.
  if (range.end) {
    auto* stop = std::get_if<StopReport>(&*range.end);
    if (stop != nullptr && stop->reason == StopReason::cancelled &&
        origin_.load(std::memory_order_acquire) == elsewhere) {
      *stop = remote_report_;
    }
  }
  return range;
}

void LocalSearch::work() {
  // The floating-point environment belongs to a thread, so each one needs its own guard.
  const numeric::FloatEnvironmentGuard environment;
  for (;;) {
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= owned_) return;
    Completion done;
    done.chunk = schedule_.owned_chunk(rank_, i);
    // A skipped chunk still queues a completion, so the count of collected ones can reach
    // `owned_`. A stale bound only costs extra work.
    if (!source_.stop_requested() && schedule_.first(done.chunk) <= bound_.load(std::memory_order_relaxed)) {
      try {
        done.range = evaluate(done.chunk);
      } catch (const std::exception& e) {
        done.failure = e.what();
      } catch (...) {
        done.failure = "unknown exception";
      }
    }
    {
      const std::lock_guard lock(mutex_);
      finished_.push_back(std::move(done));
    }
    ready_.notify_one();
  }
}

// Returns everything queued, or an empty vector on timeout.
std::vector<Completion> LocalSearch::collect(std::chrono::microseconds timeout) {
  std::vector<Completion> out;
  {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return !finished_.empty(); });
    out.swap(finished_);
  }
  collected_ += out.size();
  return out;
}

}  // namespace qor::mpi::detail
