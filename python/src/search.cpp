// The search with options: threads, compact records, a record sink and progress. The GIL is
// released while it runs; the progress and sink callbacks take it back on the caller's thread,
// where the progress callback also runs Python's signal handlers, so Ctrl-C ends the search.

#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "analyses.hpp"
#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "outcomes.hpp"
#include "qor/planning/search.hpp"

namespace qor::python {
namespace {

using planning::FiniteMinimaxProblem;

// Thrown through the search from a callback that raised (or saw a signal), so that the search
// stops its workers at once and the Python exception can be raised again after it.
struct CallbackRaised {};

// None passes through unchanged, and the code below tests is_none() before each call. Anything
// else that is not callable raises here, before the search starts, and not at the first call from
// inside it.
py::object optional_callable(py::object value, const char* argument) {
  if (!value.is_none() && !PyCallable_Check(value.ptr())) raise_type(argument, "a callable or None", type_name(value).c_str());
  return value;
}

// Every argument is converted while the GIL is still held, so bad input raises before the search
// begins. The callbacks below capture locals by reference, which holds because the search runs to
// its end inside this call.
py::object search(py::object problem, py::object max_plans, py::object max_points_per_stage,
                  py::object near_optimal_tolerance, py::object threads, py::object compact, py::object keep_records,
                  py::object progress, py::object progress_interval, py::object sink, py::object deadline,
                  py::object absolute_tolerance, py::object relative_tolerance) {
  const auto& p = to_object<FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem");
  const planning::SearchLimits limits{to_count(max_plans, "max_plans"), to_count(max_points_per_stage, "max_points_per_stage"),
                                      to_double(near_optimal_tolerance, "near_optimal_tolerance")};
  const bool compact_records = to_flag(compact, "compact");
  planning::SearchOptions options;
  options.threads = to_count(threads, "threads");
  options.keep_records = to_flag(keep_records, "keep_records");
  options.progress_interval = interval_of(progress_interval);
  const py::object on_progress = optional_callable(progress, "progress");
  const py::object on_record = optional_callable(sink, "sink");

  planning::RunControl control = run_control(deadline, absolute_tolerance, relative_tolerance);
  // One stop source serves the whole run: its token travels in control, and the progress callback
  // requests the stop when Python returns False.
  std::stop_source source;
  control.stop_token = source.get_token();
  // Holds the Python error while CallbackRaised unwinds through the search, which runs without the
  // GIL. It is filled only under the GIL, since taking over a Python error touches reference
  // counts.
  std::optional<py::error_already_set> raised;

  options.progress = [&](const planning::SearchProgress& s) {
    py::gil_scoped_acquire gil;
    // Signals come before the test for None, so Ctrl-C is seen even when no progress callable was
    // given. emplace() then takes over the error that the signal handler set.
    if (PyErr_CheckSignals() != 0) {
      raised.emplace();
      throw CallbackRaised{};
    }
    if (on_progress.is_none()) return;
    // The result is compared with the False object itself, so a callback that returns None or 0
    // lets the search go on.
    try {
      // Returning False asks for a stop, which the search reports as cancelled.
      if (on_progress(s.plans_done, s.plans_total).ptr() == Py_False) source.request_stop();
    } catch (py::error_already_set& e) {
      raised.emplace(std::move(e));
      throw CallbackRaised{};
    }
  };
  // The argument is a null pointer whose type alone matters: it picks the record type, so one
  // generic lambda serves both the compact and the full search.
  auto sink_for = [&](auto* record_type) {
    using Record = std::remove_pointer_t<decltype(record_type)>;
    planning::RecordSink<Record> forward;
    // The sink is handed on empty when none was given, so no record costs a GIL round trip or a
    // conversion here.
    if (on_record.is_none()) return forward;
    forward = [&](std::size_t plan, const Record& record) {
      py::gil_scoped_acquire gil;
      try {
        on_record(plan, record_to_python(record));
      } catch (py::error_already_set& e) {
        raised.emplace(std::move(e));
        throw CallbackRaised{};
      }
    };
    return forward;
  };

  try {
    if (compact_records) {
      const auto forward = sink_for(static_cast<planning::CompactPlanRecord*>(nullptr));
      planning::CompactMinimaxOutcome outcome = [&] {
        // The release is confined to this lambda. The GIL is held again before to_python builds
        // objects from the outcome, and also when an exception leaves the search, as the handler
        // below needs it.
        py::gil_scoped_release release;
        return planning::search_finite_minimax_compact(p, limits, control, options, forward);
      }();
      return to_python(std::move(outcome));
    }
    const auto forward = sink_for(static_cast<planning::PlanRecord*>(nullptr));
    planning::FiniteMinimaxOutcome outcome = [&] {
      py::gil_scoped_release release;
      return planning::search_finite_minimax(p, limits, control, options, forward);
    }();
    return to_python(std::move(outcome));
  } catch (const CallbackRaised&) {
    // restore() makes the error Python's current one again, and the new error_already_set picks it
    // up for pybind11 to raise at the caller.
    raised->restore();
    throw py::error_already_set();
  }
}

}  // namespace

void bind_search(py::module_& m) {
  m.def("search_finite_minimax", &search, py::arg("problem"), py::kw_only(), py::arg("max_plans") = 1000000,
        py::arg("max_points_per_stage") = 1000000, py::arg("near_optimal_tolerance") = 0.0, py::arg("threads") = 1,
        py::arg("compact") = false, py::arg("keep_records") = true, py::arg("progress") = py::none(),
        py::arg("progress_interval") = 0.1, py::arg("sink") = py::none(), py::arg("deadline") = py::none(),
        py::arg("absolute_tolerance") = 1e-8, py::arg("relative_tolerance") = 1e-8,
        "The finite minimax search with options; its outcome is that of solve_finite_minimax for every\n"
        "thread count. threads: 1 the calling thread only, 0 every hardware thread. compact: records\n"
        "without terminal sets (CompactOptimal, CompactEvaluatedPlan). keep_records=False keeps none\n"
        "(the value and minimisers stay). progress(plans_done, plans_total) is called about every\n"
        "progress_interval seconds and once at the end; returning False stops the search (qor.Stopped),\n"
        "raising ends it with that exception. sink(plan, record) receives every record in plan order.\n"
        "Ctrl-C is seen at the same rate as progress and raises KeyboardInterrupt.");
}

}  // namespace qor::python
