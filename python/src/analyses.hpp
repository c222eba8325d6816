#pragma once
// Shared by the analysis bindings: the run control from keyword arguments, and running a long
// call with the GIL released while the calling thread still answers Ctrl-C.

#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "qor/planning/records.hpp"

namespace qor::python {

namespace py = pybind11;

// deadline: seconds from now, or None for no deadline.
[[nodiscard]] planning::RunControl run_control(py::handle deadline, py::handle absolute_tolerance,
                                               py::handle relative_tolerance);

// Runs `run(control)` on a helper thread with the GIL released, polling for signals on the
// calling thread; a signal (Ctrl-C) requests a stop, waits for the call to end and raises the
// signal handler's exception. The library call sees the stop only through its run control, so
// its result is that of an undisturbed call whenever no signal arrives. `source` may be shared with
// a callback that asks for a stop itself.
template <class Run>
auto run_with_signals(planning::RunControl control, Run run, std::stop_source source = {}) -> decltype(run(control)) {
  using Outcome = decltype(run(control));
  control.stop_token = source.get_token();
  std::optional<Outcome> outcome;
  std::exception_ptr failure;
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::optional<py::error_already_set> interrupted;
  {
    py::gil_scoped_release release;
    std::jthread worker([&] {
      try {
        auto result = run(control);
        std::lock_guard lock(mutex);
        outcome.emplace(std::move(result));
      } catch (...) {
        std::lock_guard lock(mutex);
        failure = std::current_exception();
      }
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_one();
    });
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
      if (interrupted) continue;
      lock.unlock();
      {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
          interrupted.emplace();
          source.request_stop();
        }
      }
      lock.lock();
    }
  }
  if (interrupted) {
    interrupted->restore();
    throw py::error_already_set();
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*outcome);
}

}  // namespace qor::python
