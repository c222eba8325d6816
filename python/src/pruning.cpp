// The pruned (certified) search and its checker. A result object keeps the library's outcome
// with the limits and tolerances it was computed under, so that check_pruned replays it under the
// same ones.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "analyses.hpp"
#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "outcomes.hpp"
#include "pruning.hpp"
#include "qor/pruning/checker.hpp"
#include "qor/pruning/pruned_search.hpp"

namespace qor::python {
namespace {

using planning::FiniteMinimaxProblem;

// One plan's decision as a numpy record.
struct DecisionRow {
  std::uint8_t decision;
  std::uint64_t scenario;
  double lower_bound;
  std::uint64_t rejection;
};

struct PrunedRun {
  pruning::PrunedMinimaxOutcome outcome;
  std::optional<PrunedLimits> limits;  // none when read from an outcome file
};
using Held = std::shared_ptr<const PrunedRun>;

const pruning::PruningReport& report_of(const PrunedRun& run) {
  if (const auto* optimal = std::get_if<pruning::PrunedOptimal>(&run.outcome)) return optimal->pruning;
  return std::get<pruning::PrunedInfeasible>(run.outcome).pruning;
}

struct ReportView {
  Held held;
  mutable py::object decisions_cache{};
  mutable py::object candidates_cache{};
  [[nodiscard]] const pruning::PruningReport& report() const { return report_of(*held); }
};

struct PrunedOptimalResult {
  Held held;
  [[nodiscard]] const pruning::PrunedOptimal& get() const { return std::get<pruning::PrunedOptimal>(held->outcome); }
};
struct PrunedInfeasibleResult {
  Held held;
  [[nodiscard]] const pruning::PrunedInfeasible& get() const {
    return std::get<pruning::PrunedInfeasible>(held->outcome);
  }
};

py::tuple decision_kinds() {
  py::tuple kinds(std::size(pruning::all_decisions));
  for (const auto d : pruning::all_decisions) kinds[static_cast<std::size_t>(d)] = pruning::to_string(d);
  return kinds;
}

py::object decisions_array(const pruning::PruningReport& report) {
  py::array_t<DecisionRow> out(static_cast<py::ssize_t>(report.decisions.size()));
  DecisionRow* row = out.mutable_data();
  // Zeroed first and set field by field, so that the padding bytes are zero too: equal decisions
  // then give equal bytes.
  std::memset(static_cast<void*>(row), 0, report.decisions.size() * sizeof(DecisionRow));
  for (const auto& d : report.decisions) {
    row->decision = static_cast<std::uint8_t>(d.decision);
    row->scenario = static_cast<std::uint64_t>(d.scenario);
    row->lower_bound = d.lower_bound;
    row->rejection = static_cast<std::uint64_t>(d.rejection);
    ++row;
  }
  return out;
}

std::optional<Held> held_of(py::handle result) {
  if (py::isinstance<PrunedOptimalResult>(result)) return result.cast<const PrunedOptimalResult&>().held;
  if (py::isinstance<PrunedInfeasibleResult>(result)) return result.cast<const PrunedInfeasibleResult&>().held;
  return std::nullopt;
}

std::chrono::nanoseconds interval_of(py::handle seconds_value) {
  const double seconds = to_double(seconds_value, "progress_interval");
  if (std::isnan(seconds)) raise_argument("progress_interval", "Expected a number of seconds, not NaN.");
  const double clamped = std::min(seconds, 86400.0);
  if (clamped <= 0.0) return std::chrono::nanoseconds::zero();
  return std::max(std::chrono::nanoseconds(1),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(clamped)));
}

py::object search_pruned(py::object problem, py::object max_plans, py::object max_points_per_stage,
                         py::object near_optimal_tolerance, py::object threads, py::object progress,
                         py::object progress_interval, py::object deadline, py::object absolute_tolerance,
                         py::object relative_tolerance) {
  const auto& p = to_object<FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem");
  const planning::SearchLimits limits{to_count(max_plans, "max_plans"), to_count(max_points_per_stage, "max_points_per_stage"),
                                      to_double(near_optimal_tolerance, "near_optimal_tolerance")};
  planning::SearchOptions options;
  options.threads = to_count(threads, "threads");
  options.progress_interval = interval_of(progress_interval);
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    raise_type("progress", "a callable or None", type_name(progress).c_str());
  }
  const auto control = run_control(deadline, absolute_tolerance, relative_tolerance);
  std::stop_source source;
  std::optional<py::error_already_set> raised;
  if (!progress.is_none()) {
    // On the search's thread: the GIL is taken for the call; a raise or False asks for a stop.
    options.progress = [&, source](const planning::SearchProgress& s) mutable {
      py::gil_scoped_acquire gil;
      if (raised) return;
      try {
        if (progress(s.plans_done, s.plans_total).ptr() == Py_False) source.request_stop();
      } catch (py::error_already_set& e) {
        raised.emplace(std::move(e));
        source.request_stop();
      }
    };
  }
  auto outcome = run_with_signals(
      control,
      [&](const planning::RunControl& c) { return pruning::search_pruned_minimax(p, limits, c, options); }, source);
  if (raised) {
    raised->restore();
    throw py::error_already_set();
  }
  return pruned_to_python(std::move(outcome), PrunedLimits{limits, control.absolute_tolerance, control.relative_tolerance});
}

py::object check(py::object problem, py::object result) {
  const auto& p = to_object<FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem");
  const auto held = held_of(result);
  if (!held) raise_type("result", "a qor.PrunedOptimal or qor.PrunedInfeasible", type_name(result).c_str());
  const PrunedRun& run = **held;
  if (!run.limits) {
    raise_argument("result", "A pruned outcome read from a file holds no decisions to replay; check its certificate "
                             "with qor.check_certificate.");
  }
  auto control = run_control(py::none(), py::float_(run.limits->absolute_tolerance), py::float_(run.limits->relative_tolerance));
  const auto report = run_with_signals(control, [&](const planning::RunControl& c) {
    return pruning::check_pruned(p, run.limits->limits, c, run.outcome);
  });
  return py::cast(report);
}

template <class Result>
void bind_common(py::class_<Result>& c) {
  c.def_property_readonly("problem_id", [](const Result& r) { return r.get().problem_id; })
      .def_property_readonly("request_id", [](const Result& r) { return r.get().request_id; })
      .def_property_readonly("pruning", [](const Result& r) { return ReportView{r.held}; },
                             "How every plan was decided: a qor.PruningReport.")
      .def_property_readonly("assurance", [](const Result& r) { return optimization::to_string(r.get().assurance); })
      .def_property_readonly("limits",
                             [](const Result& r) -> py::object {
                               if (!r.held->limits) return py::none();
                               const auto& l = *r.held->limits;
                               py::dict out;
                               out["max_plans"] = l.limits.max_plans;
                               out["max_points_per_stage"] = l.limits.max_points_per_stage;
                               out["near_optimal_tolerance"] = l.limits.near_optimal_tolerance;
                               out["absolute_tolerance"] = l.absolute_tolerance;
                               out["relative_tolerance"] = l.relative_tolerance;
                               return out;
                             },
                             "The limits and tolerances of the search, which check_pruned replays under (None for\n"
                             "a result read from an outcome file).");
}

}  // namespace

// Outcomes other than the two pruned answers are the exhaustive search's, so they become the
// same Python objects.
py::object pruned_to_python(pruning::PrunedMinimaxOutcome outcome, std::optional<PrunedLimits> limits) {
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) raise(std::move(*d));
  if (auto* s = std::get_if<StopReport>(&outcome)) raise(std::move(*s));
  if (std::holds_alternative<planning::EmptyCatalogue>(outcome)) {
    return to_python(planning::FiniteMinimaxOutcome{planning::EmptyCatalogue{}});
  }
  if (std::holds_alternative<planning::NoScenarios>(outcome)) {
    return to_python(planning::FiniteMinimaxOutcome{planning::NoScenarios{}});
  }
  const bool optimal = std::holds_alternative<pruning::PrunedOptimal>(outcome);
  auto held = std::make_shared<const PrunedRun>(PrunedRun{std::move(outcome), limits});
  if (optimal) return py::cast(PrunedOptimalResult{std::move(held)});
  return py::cast(PrunedInfeasibleResult{std::move(held)});
}

std::optional<PrunedSource> pruned_source(py::handle result) {
  const auto held = held_of(result);
  if (!held) return std::nullopt;
  return PrunedSource{&(*held)->outcome, &(*held)->limits};
}

void bind_pruning(py::module_& m) {
  PYBIND11_NUMPY_DTYPE(DecisionRow, decision, scenario, lower_bound, rejection);
  py::class_<pruning::Rejection>(m, "Rejection", "A successor outside its safe set, shared by every plan with the prefix.")
      .def_readonly("scenario", &pruning::Rejection::scenario, "The scenario number (digits after the stage are zero).")
      .def_readonly("stage", &pruning::Rejection::stage, "The state time of the successor, as in a RejectedPlan.")
      .def_property_readonly("violating_successor", [](const pruning::Rejection& r) { return array_of(r.violating_successor); })
      .def("__repr__", [](const pruning::Rejection& r) {
        return "<qor.Rejection: scenario " + std::to_string(r.scenario) + " at state time " + std::to_string(r.stage) + ">";
      });
  py::class_<pruning::Threshold>(m, "Threshold", "U*, the bound every pruned plan's lower bound is compared with.")
      .def_readonly("value", &pruning::Threshold::value)
      .def_property_readonly(
          "source", [](const pruning::Threshold& t) { return pruning::to_string(t.source); },
          "none, enclosure (a plan certified safe) or evaluated (a candidate's worst value)")
      .def_readonly("plan", &pruning::Threshold::plan, "The plan the bound comes from.")
      .def("__repr__", [](const pruning::Threshold& t) {
        return std::string("<qor.Threshold: U* = ") + py::repr(py::float_(t.value)).cast<std::string>() + " from " +
               pruning::to_string(t.source) + " (plan " + std::to_string(t.plan) + ")>";
      });
  py::class_<pruning::CheckReport>(m, "CheckReport", "The checker's verdict on a pruned search's result.")
      .def_readonly("confirmed", &pruning::CheckReport::confirmed)
      .def_readonly("failure", &pruning::CheckReport::failure, "The first check that failed; empty when confirmed.")
      .def("__bool__", [](const pruning::CheckReport& r) { return r.confirmed; })
      .def("__repr__", [](const pruning::CheckReport& r) {
        return r.confirmed ? std::string("<qor.CheckReport: confirmed>")
                           : "<qor.CheckReport: refused: " + r.failure + ">";
      });

  py::class_<ReportView>(m, "PruningReport", "How the pruned search decided every plan.")
      .def_property_readonly_static(
          "decision_kinds", [](py::object) { return decision_kinds(); },
          "The name of each decision code: decision_kinds[code].")
      .def_property_readonly(
          "decisions",
          [](const ReportView& v) {
            if (!v.decisions_cache) v.decisions_cache = decisions_array(v.report());
            return v.decisions_cache;
          },
          "One record per plan in plan-number order, a numpy structured array with fields\n"
          "decision (a code of decision_kinds), scenario, lower_bound and rejection.")
      .def_property_readonly("rejections",
                             [](const ReportView& v) { return py::tuple(py::cast(v.report().rejections)); })
      .def_property_readonly(
          "candidates",
          [](const ReportView& v) {
            if (!v.candidates_cache) {
              const auto& list = v.report().candidates;
              py::tuple out(list.size());
              for (std::size_t i = 0; i < list.size(); ++i) {
                out[i] = py::make_tuple(list[i].plan, record_to_python(list[i].record));
              }
              v.candidates_cache = out;
            }
            return v.candidates_cache;
          },
          "(plan, record) of every candidate in plan-number order; each record is the exhaustive\n"
          "search's record of that plan.")
      .def_property_readonly("threshold", [](const ReportView& v) { return v.report().threshold; })
      .def_property_readonly(
          "coverage", [](const ReportView& v) { return pruning::to_string(v.report().coverage); },
          "bounded, or every_plan_candidate when the bounds do not apply (coverage_reason says why)")
      .def_property_readonly("coverage_reason", [](const ReportView& v) { return v.report().coverage_reason; })
      .def_property_readonly("candidate_count", [](const ReportView& v) { return v.report().candidate_count; })
      .def_property_readonly("pruned_count", [](const ReportView& v) { return v.report().pruned_count; })
      .def_property_readonly(
          "rejected_count", [](const ReportView& v) { return v.report().rejected_count; },
          "Plans rejected by evidence, not counting rejected candidates.")
      .def("__repr__", [](const ReportView& v) {
        const auto& r = v.report();
        return "<qor.PruningReport: " + std::to_string(r.decisions.size()) + " plans, " +
               std::to_string(r.candidate_count) + " candidates, " + std::to_string(r.pruned_count) + " pruned, " +
               std::to_string(r.rejected_count) + " rejected>";
      });

  py::class_<PrunedOptimalResult> optimal(m, "PrunedOptimal",
                                          "The pruned search's answer: the exhaustive search's value and minimising plans.");
  optimal.def_property_readonly("status", [](const PrunedOptimalResult&) { return "optimal"; })
      .def_property_readonly("value", [](const PrunedOptimalResult& r) { return r.get().value; })
      .def_property_readonly("minimizing_plan_indices",
                             [](const PrunedOptimalResult& r) { return tuple_of(r.get().minimizing_plan_indices); });
  bind_common(optimal);
  optimal.def("__repr__", [](const PrunedOptimalResult& r) {
    const auto& o = r.get();
    return "<qor.PrunedOptimal " + py::repr(py::str(o.problem_id)).cast<std::string>() + ": value " +
           py::repr(py::float_(o.value)).cast<std::string>() + ", " + std::to_string(o.minimizing_plan_indices.size()) +
           " minimising of " + std::to_string(o.pruning.decisions.size()) + " plans>";
  });
  py::class_<PrunedInfeasibleResult> infeasible(m, "PrunedInfeasible",
                                                "Every plan is rejected, by evidence or by its exact evaluation.");
  infeasible.def_property_readonly("status", [](const PrunedInfeasibleResult&) { return "infeasible"; });
  bind_common(infeasible);
  infeasible.def("__repr__", [](const PrunedInfeasibleResult& r) {
    return "<qor.PrunedInfeasible " + py::repr(py::str(r.get().problem_id)).cast<std::string>() + ": " +
           std::to_string(r.get().pruning.decisions.size()) + " plans rejected>";
  });

  m.def("search_pruned_minimax", &search_pruned, py::arg("problem"), py::kw_only(), py::arg("max_plans") = 1000000,
        py::arg("max_points_per_stage") = 1000000, py::arg("near_optimal_tolerance") = 0.0, py::arg("threads") = 1,
        py::arg("progress") = py::none(), py::arg("progress_interval") = 0.1, py::arg("deadline") = py::none(),
        py::arg("absolute_tolerance") = 1e-8, py::arg("relative_tolerance") = 1e-8,
        "The pruned search: the value and minimising plans of search_finite_minimax without evaluating\n"
        "every plan. Every plan is bounded; plans that can be neither minimal nor near-optimal are\n"
        "pruned, plans with a successor outside a safe set rejected, and the rest evaluated exactly.\n"
        "Returns PrunedOptimal or PrunedInfeasible (EmptyCatalogue and NoScenarios as the exhaustive\n"
        "search). threads: 1 the calling thread only, 0 every hardware thread. progress(plans_done,\n"
        "plans_total) is called about every progress_interval seconds; returning False stops the search\n"
        "(qor.Stopped), raising ends it with that exception. The GIL is released; Ctrl-C stops it.");
  m.def("check_pruned", &check, py::arg("problem"), py::arg("result"),
        "Replay a pruned search's result against the problem under the limits and tolerances it was\n"
        "computed with: every piece of evidence, bound and candidate is recomputed. Returns a\n"
        "CheckReport (true when confirmed; failure names the first check that failed). The GIL is\n"
        "released; the checker runs to its end, so Ctrl-C raises KeyboardInterrupt only then.");
}

}  // namespace qor::python
