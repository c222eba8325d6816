#pragma once
// One rank's share of a distributed search: worker threads take the rank's chunks in order from
// an atomic counter and evaluate each as a plan range; the rank's MPI thread collects what they
// finish. Workers never call MPI.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "qor/mpi/schedule_internal.hpp"
#include "qor/planning/search.hpp"

namespace qor::mpi::detail {

using Range = planning::PlanRangeResult<planning::CompactPlanRecord>;

// What one worker did with one chunk: a range, a failure, or nothing (skipped because a stop or
// an earlier end made it irrelevant).
struct Completion {
  std::size_t chunk = 0;
  std::optional<Range> range;
  std::optional<std::string> failure;
};

// A cancellation or a deadline: the stops that end every rank, unlike the ends that belong to one
// plan (a Diagnostic, NoScenarios, a numerical failure), after which the plans beyond still run.
[[nodiscard]] bool is_stop(const planning::SearchEnd& end);

class LocalSearch {
 public:
  LocalSearch(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
              const planning::RunControl& control, const Schedule& schedule, std::size_t rank, std::size_t threads);
  LocalSearch(const LocalSearch&) = delete;
  LocalSearch& operator=(const LocalSearch&) = delete;
  ~LocalSearch();

  // What finished since the last call, waiting up to `timeout` for the first of it.
  [[nodiscard]] std::vector<Completion> collect(std::chrono::microseconds timeout);
  // Every owned chunk has been handed out by collect().
  [[nodiscard]] bool all_collected() const noexcept { return collected_ == owned_; }

  // A stop learned from elsewhere: the running chunks end at their next poll, their StopReports
  // become `report`, and the chunks not begun are skipped. Only the first call counts.
  void stop(const StopReport& report);
  // An end at plan `plan`: chunks that begin after it are skipped.
  void lower_bound(std::size_t plan) noexcept;

 private:
  enum Origin : int { none = 0, caller = 1, elsewhere = 2 };
  struct CallerStop {
    LocalSearch* self;
    void operator()() const noexcept;
  };

  void work();
  Range evaluate(std::size_t chunk);

  const planning::FiniteMinimaxProblem& problem_;
  const planning::SearchLimits& limits_;
  const Schedule schedule_;
  const std::size_t rank_;
  const std::size_t owned_;

  std::stop_source source_;
  std::atomic<int> origin_{none};
  StopReport remote_report_{};  // written once, before origin_ becomes `elsewhere`
  bool stop_called_ = false;    // MPI thread only
  planning::RunControl control_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> bound_;

  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<Completion> finished_;
  std::size_t collected_ = 0;  // MPI thread only

  std::optional<std::stop_callback<CallerStop>> caller_stop_;
  std::vector<std::jthread> threads_;
};

}  // namespace qor::mpi::detail
