#include "qor/planning/search.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/record_collector_internal.hpp"
#include "qor/planning/search_rules_internal.hpp"
#include "qor/planning/workspace.hpp"

namespace qor::planning {
namespace detail {
namespace {

enum : std::uint8_t { slot_empty = 0, slot_record = 1, slot_end = 2 };

template <class Record>
struct Slot {
  std::atomic<std::uint8_t> state{slot_empty};
  std::optional<Record> record;
};

// The result slots of a threaded run, kept between runs: every slot is empty between runs.
template <class Record>
struct SlotRing {
  std::unique_ptr<Slot<Record>[]> slots;
  std::size_t capacity = 0;

  Slot<Record>* reserve(std::size_t window) {
    if (capacity < window) {
      slots = std::make_unique<Slot<Record>[]>(window);
      capacity = window;
    }
    return slots.get();
  }
};

// What a search reuses from one call to the next: the threads, one evaluator per thread (index
// 0 is the caller's) and the result slots of each record kind.
struct SearchResources {
  WorkerPool pool;
  std::vector<PlanEvaluator> evaluators;
  SlotRing<PlanRecord> full_slots;
  SlotRing<CompactPlanRecord> compact_slots;

  std::vector<PlanEvaluator>& evaluators_for(std::size_t threads) {
    if (evaluators.size() < threads) evaluators.resize(threads);
    return evaluators;
  }
  template <class Record>
  SlotRing<Record>& slots() {
    if constexpr (std::is_same_v<Record, PlanRecord>) {
      return full_slots;
    } else {
      return compact_slots;
    }
  }
};

// A worker stops at the first plan that ends the search for it, so it holds at most one end.
struct WorkerEnd {
  std::size_t plan = std::numeric_limits<std::size_t>::max();
  std::optional<SearchEnd> end;
  std::exception_ptr error;  // what escaped the plan's evaluation (exhausted memory)
};

// Workers claim chunks of plan numbers from one atomic counter and write each result into the
// slot of its plan; the caller's thread takes the results in plan order. Slots form a ring of
// `window` plans ahead of the caller (every plan of a small search), so memory does not grow with
// the plan count when records are not kept, and workers of a small search never wait for it. A
// plan above the lowest plan that ended the search is not needed, so workers stop there, but every
// plan below it is evaluated, because one of them may end the search first.
template <class Record>
class ThreadedRun {
 public:
  // Worker t evaluates with evaluators[t + 1] (0 is the caller's).
  ThreadedRun(const PreparedSearch& search, std::size_t first, std::size_t count, const RunControl& control,
              std::size_t threads, SearchResources& resources)
      : search_(&search),
        first_(first),
        count_(count),
        threads_(threads),
        chunk_(std::clamp<std::size_t>(count / (threads * 8), 1, 16)),
        window_(std::min(count, std::max<std::size_t>(4096, threads * chunk_ * 4))),
        pool_(&resources.pool),
        evaluators_(&resources.evaluators_for(threads + 1)),
        slots_(resources.slots<Record>().reserve(window_)),
        ends_(threads),
        control_(control) {
    // Workers poll their own stop state, so that the caller can end them early (after an end or an
    // exception); the caller's own stop request is passed on to it.
    control_.stop_token = stop_.get_token();
  }

  // Every worker has returned: the slots are left empty for the next run, and what workers
  // evaluated past the end is freed now.
  ~ThreadedRun() {
    for (std::size_t i = 0; i < window_; ++i) {
      slots_[i].record.reset();
      slots_[i].state.store(slot_empty, std::memory_order_relaxed);
    }
  }
  ThreadedRun(const ThreadedRun&) = delete;
  ThreadedRun& operator=(const ThreadedRun&) = delete;

  std::optional<SearchEnd> run(const RunControl& control, RecordCollector<Record>& out, ProgressClock& progress,
                               std::size_t& done) {
    std::optional<std::size_t> ended_at;
    {
      const std::stop_callback forward(control.stop_token, [this] { stop_.request_stop(); });
      running_ = threads_;
      // Task 0 is the caller's: whatever ends it, the workers are told to stop before the pool
      // waits for them.
      pool_->run(threads_ + 1, [&](std::size_t task) {
        if (task != 0) {
          work(ends_[task - 1], (*evaluators_)[task]);
          return;
        }
        const struct Abandon {
          ThreadedRun* run;
          ~Abandon() { run->abandon(); }
        } abandon_on_exit{this};
        ended_at = collect(out, progress, done);
      });
    }
    if (!ended_at) return std::nullopt;
    for (WorkerEnd& end : ends_) {
      if (end.plan != *ended_at) continue;
      if (end.error) std::rethrow_exception(end.error);
      return std::move(end.end);
    }
    return std::nullopt;  // unreachable: the slot of an end is marked by the worker that holds it
  }

 private:
  Slot<Record>& slot_of(std::size_t p) { return slots_[p % window_]; }

  void abandon() {
    {
      const std::lock_guard lock(mutex_);
      abandoned_.store(true);
    }
    stop_.request_stop();
    window_cv_.notify_all();
  }

  // The next chunk [start, start + length), or nothing when every plan is claimed.
  bool claim(std::size_t& start, std::size_t& length) {
    std::size_t current = next_.load(std::memory_order_relaxed);
    do {
      if (current >= count_) return false;
      length = std::min(chunk_, count_ - current);
    } while (!next_.compare_exchange_weak(current, current + length, std::memory_order_relaxed));
    start = current;
    return true;
  }

  bool wanted(std::size_t p) const { return !abandoned_.load() && p <= end_at_.load(); }

  // Waits until plan p's slot is free (the caller has taken plan p - window); false if the plan
  // is no longer wanted.
  bool wait_for_slot(std::size_t p) {
    if (p < consumed_.load() + window_) return true;
    std::unique_lock lock(mutex_);
    // The caller takes results only when it must: tell it that a worker waits.
    waiting_.fetch_add(1);
    caller_cv_.notify_one();
    window_cv_.wait(lock, [&] { return !wanted(p) || p < consumed_.load() + window_; });
    waiting_.fetch_sub(1);
    return wanted(p);
  }

  void lower_end(std::size_t p) {
    std::size_t current = end_at_.load();
    while (p < current && !end_at_.compare_exchange_weak(current, p)) {
    }
    {
      const std::lock_guard lock(mutex_);
    }
    window_cv_.notify_all();
  }

  void work(WorkerEnd& mine, PlanEvaluator& evaluator) {
    const numeric::FloatEnvironmentGuard environment;
    evaluator.reset(*search_);
    std::size_t start = 0;
    std::size_t length = 0;
    bool ended = false;
    while (!ended && claim(start, length)) {
      for (std::size_t p = start; p < start + length; ++p) {
        if (!wanted(p) || !wait_for_slot(p)) {
          ended = true;
          break;
        }
        Slot<Record>& slot = slot_of(p);
        try {
          PlanEvaluationOf<Record> result = evaluator.evaluate_as<Record>(first_ + p, control_);
          if (auto* end = std::get_if<SearchEnd>(&result)) {
            mine.end.emplace(std::move(*end));
            ended = true;
          } else {
            slot.record.emplace(std::get<Record>(std::move(result)));
          }
        } catch (...) {
          mine.error = std::current_exception();
          ended = true;
        }
        if (ended) mine.plan = p;
        slot.state.store(ended ? slot_end : slot_record);
        if (ended) lower_end(p);
        // Waking the caller costs a worker its time slice on a busy machine, so the caller is woken
        // for a result only when a worker waits for the slot it would free.
        if (waiting_.load() > 0 && p == consumed_.load()) {
          const std::lock_guard lock(mutex_);
          caller_cv_.notify_one();
        }
        if (ended) break;
      }
    }
    {
      const std::lock_guard lock(mutex_);
      --running_;
    }
    caller_cv_.notify_one();
  }

  // Takes the results in plan order; returns the plan that ended the search, if one did. The
  // caller wakes when a worker waits for a slot, when a worker is done, when progress is due, and
  // every `stream_period` while a sink receives the records.
  std::optional<std::size_t> collect(RecordCollector<Record>& out, ProgressClock& progress, std::size_t& done) {
    constexpr auto stream_period = std::chrono::milliseconds(2);
    std::size_t consumed = 0;
    std::vector<Record> batch;
    for (;;) {
      const std::size_t start = consumed;
      std::optional<std::size_t> ended_at;
      while (consumed < count_) {
        Slot<Record>& slot = slot_of(consumed);
        const std::uint8_t state = slot.state.load();
        if (state == slot_empty) break;
        if (state == slot_end) {
          ended_at = consumed;
          break;
        }
        batch.push_back(std::move(*slot.record));
        slot.record.reset();
        slot.state.store(slot_empty);
        ++consumed;
      }
      if (consumed != start) {
        {
          const std::lock_guard lock(mutex_);
          consumed_.store(consumed);
        }
        if (waiting_.load() > 0) window_cv_.notify_all();
      }
      for (std::size_t i = 0; i < batch.size(); ++i) {
        out.take(first_ + start + i, std::move(batch[i]));
        done = start + i + 1;
        if (done == 1) out.reserve(count_);
      }
      batch.clear();
      if (ended_at) return ended_at;
      if (consumed == count_) return std::nullopt;
      progress.tick(consumed);

      std::unique_lock lock(mutex_);
      const auto wake = [&] {
        return running_ == 0 || (waiting_.load() > 0 && slot_of(consumed).state.load() != slot_empty);
      };
      auto until = std::chrono::steady_clock::time_point::max();
      if (progress.active()) until = progress.next_due();
      if (out.streams()) until = std::min(until, std::chrono::steady_clock::now() + stream_period);
      if (until == std::chrono::steady_clock::time_point::max()) {
        caller_cv_.wait(lock, wake);
      } else {
        caller_cv_.wait_until(lock, until, wake);
      }
    }
  }

  const PreparedSearch* search_;
  std::size_t first_;
  std::size_t count_;
  std::size_t threads_;
  std::size_t chunk_;
  std::size_t window_;
  WorkerPool* pool_;
  std::vector<PlanEvaluator>* evaluators_;
  Slot<Record>* slots_;
  std::vector<WorkerEnd> ends_;
  std::stop_source stop_;
  RunControl control_;

  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> end_at_{std::numeric_limits<std::size_t>::max()};
  std::atomic<std::size_t> consumed_{0};
  std::atomic<bool> abandoned_{false};
  std::atomic<std::size_t> waiting_{0};  // workers waiting for a slot
  std::mutex mutex_;
  std::condition_variable caller_cv_;  // a result for the caller, or a worker gone
  std::condition_variable window_cv_;  // a slot freed, an end found, or the run abandoned
  std::size_t running_ = 0;            // guarded by mutex_
};

template <class Record>
OutcomeOf<Record> search(const FiniteMinimaxProblem& problem, const SearchLimits& limits, const RunControl& control,
                         const SearchOptions& options, const RecordSink<Record>& sink, SearchResources& resources) {
  using Outcome = OutcomeOf<Record>;
  if (auto d = validate_options(options)) return Outcome{as_list(std::move(*d))};
  auto counted = check_search(problem, limits);
  if (auto* end = std::get_if<SearchEnd>(&counted)) return outcome_of<Outcome>(std::move(*end));
  const std::size_t count = std::get<std::size_t>(counted);
  auto prepared = prepare_search(problem, limits, control, count, 0);
  if (auto* d = std::get_if<Diagnostic>(&prepared)) return Outcome{as_list(std::move(*d))};
  const PreparedSearch& search = std::get<PreparedSearch>(prepared);

  RecordCollector<Record> out(options.keep_records, &sink);
  ProgressClock progress(options, count);
  std::size_t done = 0;
  const std::size_t threads = resolve_threads(options.threads, count);
  std::optional<SearchEnd> end;
  if (threads == 1) {
    PlanEvaluator& evaluator = resources.evaluators_for(1)[0];
    evaluator.reset(search);
    end = run_inline(evaluator, 0, count, control, out, progress, done);
  } else {
    ThreadedRun<Record> run(search, 0, count, control, threads, resources);
    end = run.run(control, out, progress, done);
  }
  progress.finish(done);
  if (end) return outcome_of<Outcome>(std::move(*end));
  return std::move(out).finish(problem, limits);
}

}  // namespace
}  // namespace detail

namespace {

template <std::size_t... I>
constexpr bool answers_at(std::size_t index, std::index_sequence<I...>) noexcept {
  // An alternative answers unless it is the list of Diagnostics or the StopReport.
  return ((index == I &&
           !std::is_same_v<std::variant_alternative_t<I, CompactMinimaxOutcome>, std::vector<Diagnostic>> &&
           !std::is_same_v<std::variant_alternative_t<I, CompactMinimaxOutcome>, StopReport>) ||
          ...);
}

}  // namespace

bool is_answer(const CompactMinimaxOutcome& outcome) noexcept {
  return !std::holds_alternative<std::vector<Diagnostic>>(outcome) && !std::holds_alternative<StopReport>(outcome);
}

bool is_answer_alternative(std::size_t index) noexcept {
  return answers_at(index, std::make_index_sequence<std::variant_size_v<CompactMinimaxOutcome>>{});
}

struct SearchWorkspace::State {
  std::mutex in_use;  // one search at a time: the evaluators and slots are not shared
  detail::SearchResources resources;
};

// The searches' way into a workspace's resources.
struct WorkspaceAccess {
  static detail::SearchResources& resources(SearchWorkspace& workspace) { return workspace.state_->resources; }
  static std::mutex& in_use(SearchWorkspace& workspace) { return workspace.state_->in_use; }
};

SearchWorkspace::SearchWorkspace() : state_(std::make_unique<State>()) {}
SearchWorkspace::~SearchWorkspace() = default;
SearchWorkspace::SearchWorkspace(SearchWorkspace&&) noexcept = default;
SearchWorkspace& SearchWorkspace::operator=(SearchWorkspace&&) noexcept = default;
WorkerPool& SearchWorkspace::pool() { return state_->resources.pool; }

std::variant<std::size_t, SearchEnd> count_plans(const FiniteMinimaxProblem& problem, const SearchLimits& limits) {
  const numeric::FloatEnvironmentGuard environment;
  return detail::check_search(problem, limits);
}

namespace {

// Every form of the search enters here, in the library's environment; without a workspace, a
// search has its own for the call.
template <class Record>
detail::OutcomeOf<Record> enter(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                const RunControl& control, const SearchOptions& options, SearchWorkspace* workspace,
                                const RecordSink<Record>& sink) {
  const numeric::FloatEnvironmentGuard environment;
  if (workspace == nullptr) {
    detail::SearchResources resources;
    return detail::search<Record>(problem, limits, control, options, sink, resources);
  }
  const std::lock_guard serial(WorkspaceAccess::in_use(*workspace));
  return detail::search<Record>(problem, limits, control, options, sink, WorkspaceAccess::resources(*workspace));
}

}  // namespace

FiniteMinimaxOutcome search_finite_minimax(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                           const RunControl& control, const SearchOptions& options,
                                           const RecordSink<PlanRecord>& sink) {
  return enter<PlanRecord>(problem, limits, control, options, nullptr, sink);
}

CompactMinimaxOutcome search_finite_minimax_compact(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                                    const RunControl& control, const SearchOptions& options,
                                                    const RecordSink<CompactPlanRecord>& sink) {
  return enter<CompactPlanRecord>(problem, limits, control, options, nullptr, sink);
}

FiniteMinimaxOutcome search_finite_minimax(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                           const RunControl& control, const SearchOptions& options,
                                           SearchWorkspace& workspace, const RecordSink<PlanRecord>& sink) {
  return enter<PlanRecord>(problem, limits, control, options, &workspace, sink);
}

CompactMinimaxOutcome search_finite_minimax_compact(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                                    const RunControl& control, const SearchOptions& options,
                                                    SearchWorkspace& workspace,
                                                    const RecordSink<CompactPlanRecord>& sink) {
  return enter<CompactPlanRecord>(problem, limits, control, options, &workspace, sink);
}

}  // namespace qor::planning
