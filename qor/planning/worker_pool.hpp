#pragma once
// WorkerPool: threads started once and reused, so that a caller making many small searches (a
// closed loop, a service) does not pay a thread start per thread per call.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qor::planning {

// Threads started once and reused (see the header's opening comment).
class WorkerPool {
 public:
  // No thread is started until a run needs one.
  WorkerPool() = default;
  // Stops and joins every thread; no run may be in progress.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(i) for every i in [0, count): task(0) on the calling thread and each other one on a
  // pool thread of its own, all at once, so tasks may wait for one another. Threads are started
  // the first time a run needs so many and kept for later runs. Returns when every task has
  // returned; if tasks threw, the first exception (the caller's own before any other) is rethrown
  // then. If starting a thread fails, that exception leaves before any task ran. One run at a
  // time: a task must not call run on its own pool, and concurrent callers are served in turn.
  void run(std::size_t count, const std::function<void(std::size_t)>& task);

  // The pool threads started so far.
  [[nodiscard]] std::size_t threads() const;

 private:
  void serve(std::size_t index, std::size_t seen);

  std::mutex run_mutex_;  // one run at a time
  std::mutex mutex_;
  std::condition_variable start_cv_;
  std::condition_variable done_cv_;
  std::vector<std::thread> threads_;  // changed only by run, under run_mutex_
  std::atomic<std::size_t> started_{0};
  // Guarded by mutex_: the run in progress.
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t generation_ = 0;
  std::size_t wanted_ = 0;     // pool threads the run uses: indices 0 .. wanted_ - 1 take tasks 1 .. wanted_
  std::size_t remaining_ = 0;  // pool tasks of the run not yet returned
  std::exception_ptr error_;
  bool stopping_ = false;
};

}  // namespace qor::planning
