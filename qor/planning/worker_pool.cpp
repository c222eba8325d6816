/*
 * Hands each run to waiting threads through a generation counter. run publishes the task and its
 * counts under mutex_, raises the generation, does task 0 itself and sleeps until the last helper
 * brings remaining_ to zero. Helpers loop in serve and remember the generation they last took, so
 * none takes a run twice. Exceptions are held until every task has returned, because the helpers
 * use a pointer to the caller's function.
 */
#include "qor/planning/worker_pool.hpp"

#include <utility>

namespace qor::planning {

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  start_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::size_t WorkerPool::threads() const { return started_.load(std::memory_order_relaxed); }

void WorkerPool::serve(std::size_t index, std::size_t seen) {
  for (;;) {
    const std::function<void(std::size_t)>* task = nullptr;
    {
      std::unique_lock lock(mutex_);
      // Surplus threads sleep on: with four threads and a count of 3, wanted_ is 2, so indices 2
      // and 3 sit this run out.
      start_cv_.wait(lock, [&] { return stopping_ || (generation_ != seen && index < wanted_); });
      if (stopping_) return;
      seen = generation_;
      task = task_;
    }
    std::exception_ptr error;
    try {
      (*task)(index + 1);
    } catch (...) {
      error = std::current_exception();
    }
    bool last = false;
    {
      const std::lock_guard lock(mutex_);
      if (error && !error_) error_ = std::move(error);
      last = --remaining_ == 0;
    }
    if (last) done_cv_.notify_one();
  }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  const std::lock_guard serial(run_mutex_);
  const std::size_t helpers = count - 1;
  if (threads_.size() < helpers) {
    threads_.reserve(helpers);
    // A thread started here takes part from the next generation on, which is this run's.
    std::size_t current = 0;
    {
      const std::lock_guard lock(mutex_);
      current = generation_;
    }
    // wanted_ is 0 between runs, so a new thread waits until the run is published below, even if
    // starting a later one throws.
    while (threads_.size() < helpers) {
      const std::size_t index = threads_.size();
      threads_.emplace_back([this, index, current] { serve(index, current); });
      started_.store(threads_.size(), std::memory_order_relaxed);
    }
  }
  {
    const std::lock_guard lock(mutex_);
    task_ = &task;
    wanted_ = helpers;
    remaining_ = helpers;
    error_ = nullptr;
    ++generation_;
  }
  if (helpers != 0) start_cv_.notify_all();
  std::exception_ptr own;
  try {
    task(0);
  } catch (...) {
    own = std::current_exception();
  }
  std::exception_ptr other;
  {
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return remaining_ == 0; });
    task_ = nullptr;
    wanted_ = 0;
    other = std::move(error_);
  }
  if (own) std::rethrow_exception(own);
  if (other) std::rethrow_exception(other);
}

}  // namespace qor::planning
