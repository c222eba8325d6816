// The certified search and the replay of its decisions. A result object keeps the library's
// outcome with the limits and tolerances it was computed under, so that check_pruned replays it
// under the same ones, and, when asked, the decision stream as rows of a numpy structured array
// (at long horizons the stream has tens of millions of decisions, so it is kept only on request).

#include "pruning.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

namespace qor::python {
namespace {

using planning::FiniteMinimaxProblem;

// Wraps the certified search for Python: search_pruned checks its arguments, runs the search, and
// certified_to_python stores the answer in one of these runs. The run sits behind a shared pointer
// to const, so the result object, its report view and the numpy view of its decisions share one
// unchanging copy, and the last of them to go frees it. check_pruned takes the run back out of the
// result and feeds its rows, or an array the caller gives, to the library's replay under the
// stored limits.
struct CertifiedRun {
  pruning::CertifiedMinimaxOutcome outcome;
  std::optional<CertifiedLimits> limits;              // none when read from an outcome file
  std::optional<std::vector<DecisionRow>> decisions;  // the stream, when it was kept
  bool terminal_sets;                                 // the candidates carry their full records
};
using Held = std::shared_ptr<const CertifiedRun>;

// Needs an outcome that holds one of the two answers; with any other alternative std::get throws
// std::bad_variant_access. certified_to_python keeps this rule by raising or returning for the
// other alternatives before it builds a run.
const pruning::CertifiedReport& report_of(const CertifiedRun& run) {
  if (const auto* optimal = std::get_if<pruning::CertifiedOptimal>(&run.outcome)) return optimal->report;
  return std::get<pruning::CertifiedInfeasible>(run.outcome).report;
}

// Holds Python objects that are already converted, so an entry taken out of the tuple stays usable
// without the run it came from.
struct CandidateEntry {
  std::size_t plan;
  py::object record;  // CompactEvaluatedPlan or RejectedPlan
  py::object full;    // EvaluatedPlan or RejectedPlan, or None
};

// The report of a result; the candidates become Python objects on first use, once.
struct ReportView {
  // A share of the run, so a report kept by Python code outlives the result object it was read
  // from.
  Held held;
  // A null object means not converted yet. It is mutable because the const accessor below fills
  // it.
  mutable py::object candidates_cache{};
  [[nodiscard]] const pruning::CertifiedReport& report() const { return report_of(*held); }
  // Converts on the first call and returns the same tuple afterwards. With many candidates the
  // conversion is costly, so reading another property of the report does not trigger it.
  [[nodiscard]] py::object candidates() const {
    if (!candidates_cache) {
      const auto& list = report().candidates;
      py::tuple out(list.size());
      for (std::size_t i = 0; i < list.size(); ++i) {
        out[i] = py::cast(CandidateEntry{list[i].plan, record_to_python(list[i].record),
                                         list[i].full ? record_to_python(*list[i].full) : py::none()});
      }
      // Set after the loop has ended, so a conversion that throws leaves the cache null and the
      // next access starts again instead of returning a half-filled tuple.
      candidates_cache = out;
    }
    return candidates_cache;
  }
};

// Answer must be the alternative the held outcome really contains, otherwise get() throws.
// certified_to_python chooses the instantiation by looking at the outcome, so the Python class and
// the C++ alternative agree.
template <class Answer>
struct CertifiedResult {
  Held held;
  mutable py::object report_cache{};
  [[nodiscard]] const Answer& get() const { return std::get<Answer>(held->outcome); }
  [[nodiscard]] py::object report() const {
    // The view is cached as well as its candidates: a new view on each access would have an empty
    // candidates cache, and reading result.report.candidates in a loop would convert the whole
    // list every time.
    if (!report_cache) report_cache = py::cast(ReportView{held});
    return report_cache;
  }
};
using OptimalResult = CertifiedResult<pruning::CertifiedOptimal>;
using InfeasibleResult = CertifiedResult<pruning::CertifiedInfeasible>;

// Tests the type before each cast, so an unrelated Python object gives nullopt rather than a cast
// error and the caller can raise its own message. The returned pointer is a further share of the
// run.
std::optional<Held> held_of(py::handle result) {
  if (py::isinstance<OptimalResult>(result)) return result.cast<const OptimalResult&>().held;
  if (py::isinstance<InfeasibleResult>(result)) return result.cast<const InfeasibleResult&>().held;
  return std::nullopt;
}

// Makes a new array at each call, so Python code that writes into it changes its own copy and not
// the report.
py::array_t<std::uint64_t> counts_array(const std::vector<std::size_t>& counts) {
  py::array_t<std::uint64_t> out(static_cast<py::ssize_t>(counts.size()));
  std::uint64_t* to = out.mutable_data();
  for (const std::size_t c : counts) *to++ = static_cast<std::uint64_t>(c);
  return out;
}

// A read-only view of the kept rows that keeps the result's storage alive.
py::object decisions_array(const Held& held) {
  // None means the stream was not kept. A stream that was kept but has no rows gives an array of
  // length 0 instead.
  if (!held->decisions) return py::none();
  const auto& rows = *held->decisions;
  // A heap copy of the shared pointer, owned by the capsule. numpy holds the capsule as the
  // array's base, so the rows stay allocated until the last array or slice over them is gone, and
  // the deleter then gives up this share.
  auto* keep = new Held(held);
  py::capsule base(keep, [](void* p) { delete static_cast<Held*>(p); });
  // Because a base is passed, pybind11 wraps the existing storage instead of copying it. The
  // stride is the full struct size, padding included.
  py::array_t<DecisionRow> out({static_cast<py::ssize_t>(rows.size())}, {static_cast<py::ssize_t>(sizeof(DecisionRow))},
                               rows.data(), base);
  // pybind11 marks an array with such a base writeable. The rows belong to the shared const run
  // that check_pruned replays, so a write from Python would alter the result itself.
  out.attr("setflags")(py::arg("write") = false);
  return out;
}

// The rows, gathered in blocks while the search runs so that the stream never sits in memory
// twice (a growing vector copies itself at every doubling, 2.5 GB for 1.3 GB of rows), then
// joined block by block, each freed once copied: the joined array's pages are touched only as
// they are written.
class RowCollector {
 public:
  // Starts a new block when there is none or the last is full: rows 1 to 65536 go to the first
  // block and row 65537 opens the second. Rows already written do not move, since growing the
  // outer vector moves only the block pointers.
  void add(const pruning::SubtreeDecision& d) {
    if (blocks_.empty() || used_ == block_rows) {
      blocks_.push_back(std::make_unique<DecisionRow[]>(block_rows));
      used_ = 0;
    }
    const DecisionRow row = row_of(d);
    // A plain assignment may leave padding bytes unset, so the zeros that row_of puts there are
    // carried over by copying bytes.
    std::memcpy(static_cast<void*>(&blocks_.back()[used_++]), &row, sizeof row);  // padding included
  }
  // Empties the collector, so a second call returns no rows. No collected rows gives an empty
  // vector, which the result still treats as a kept stream.
  [[nodiscard]] std::vector<DecisionRow> join() {
    std::vector<DecisionRow> rows;
    if (blocks_.empty()) return rows;
    // The exact total, reserved once so that the inserts below do not reallocate. For 70000 rows
    // there are two blocks with used_ at 4464, giving 65536 + 4464 = 70000.
    rows.reserve((blocks_.size() - 1) * block_rows + used_);
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      // Every block but the last is full; the last holds used_ rows, and its remaining slots must
      // not be copied.
      const std::size_t n = b + 1 == blocks_.size() ? used_ : block_rows;
      rows.insert(rows.end(), blocks_[b].get(), blocks_[b].get() + n);
      blocks_[b].reset();
    }
    blocks_.clear();
    return rows;
  }

 private:
  static constexpr std::size_t block_rows = std::size_t{1} << 16;  // 6 MiB
  std::vector<std::unique_ptr<DecisionRow[]>> blocks_;
  // Rows filled in the last block. It has no meaning while blocks_ is empty, which is why add
  // tests for that first.
  std::size_t used_ = 0;
};

// The parameters are plain Python objects converted by hand, so that an error can name the
// argument at fault. The order matters: arguments are checked first, then the certificate is
// opened, the search runs, errors raise by cause, the certificate is finished, and last the
// outcome is moved into the result.
py::object search_pruned(py::object problem, py::object max_plans, py::object max_points_per_stage,
                         py::object near_optimal_tolerance, py::object terminal_sets, py::object keep_decisions,
                         py::object certificate, py::object progress, py::object progress_interval, py::object deadline,
                         py::object absolute_tolerance, py::object relative_tolerance) {
  const auto& p = to_object<FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem");
  const planning::SearchLimits limits{to_count(max_plans, "max_plans"), to_count(max_points_per_stage, "max_points_per_stage"),
                                      to_double(near_optimal_tolerance, "near_optimal_tolerance")};
  pruning::CertifiedSettings settings;
  settings.terminal_sets = to_flag(terminal_sets, "terminal_sets");
  const bool keep = to_flag(keep_decisions, "decisions");
  planning::SearchOptions options;
  options.progress_interval = interval_of(progress_interval);
  // Checked before the search starts; otherwise a value that cannot be called would show up at the
  // first progress report, on the search's thread.
  if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
    raise_type("progress", "a callable or None", type_name(progress).c_str());
  }
  const auto control = run_control(deadline, absolute_tolerance, relative_tolerance);
  // The one stop state shared by the progress callback, the certificate sink and the signal
  // handling. The callback captures a copy, but copies of a stop_source refer to the same state.
  std::stop_source source;
  // Carries an exception from the progress callback across the library's search, to be raised once
  // the search has returned.
  std::optional<py::error_already_set> raised;
  if (!progress.is_none()) {
    // On the search's thread: the GIL is taken for the call; a raise or False asks for a stop.
    options.progress = [&, source](const planning::SearchProgress& s) mutable {
      py::gil_scoped_acquire gil;
      // The search may report again before it notices the stop. The callback is not called a
      // second time then, so the first exception is the one the caller sees.
      if (raised) return;
      try {
        // Compares with the False object itself, so a callback that returns nothing (None) or 0
        // lets the search go on.
        if (progress(s.plans_done, s.plans_total).ptr() == Py_False) source.request_stop();
      } catch (py::error_already_set& e) {
        raised.emplace(std::move(e));
        source.request_stop();
      }
    };
  }
  // The certificate and the result object both receive this value, so each is replayed under the
  // limits and tolerances of this search.
  const CertifiedLimits kept{limits, control.absolute_tolerance, control.relative_tolerance};
  std::unique_ptr<CertificateStream> stream;
  if (!certificate.is_none()) {
#ifdef QOR_PYTHON_WITH_IO
    stream = open_certificate(certificate, p, kept, settings.terminal_sets);
    if (stream->failure()) {
      // The header is refused when the search ends before its plans; the search's own refusal (a
      // capacity, a tolerance) says why, and a run that stops at its first poll finds it at once.
      planning::RunControl probe = control;
      // A deadline already past, set on a copy so that the real control keeps its own. The probe
      // is given no sink, so it adds nothing to the stream or the file.
      probe.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
      auto early = pruning::search_certified_minimax(p, limits, probe, options, settings);
      // Diagnostics from the search are preferred because they name the cause. With any other
      // outcome of the probe the writer's own failure is raised below.
      if (auto* d = std::get_if<std::vector<Diagnostic>>(&early)) raise(std::move(*d));
      raise(*stream->failure());
    }
#else
    // Raised before any search, so a caller who asked for a certificate does not wait for a long
    // run that would not write one.
    raise(unsupported("python.certificate", "This module is built without qor::io, so it writes no certificates."));
#endif
  }
  RowCollector collector;
  // Stays empty when neither a certificate nor the decisions are wanted, and the search then hands
  // its decisions to nobody.
  pruning::SubtreeSink sink;
  if (stream) {
    // The search runs under the settings the stream hands back, and the result's terminal_sets
    // flag is read from them too, so the file, the search and the result agree.
    settings = stream->settings();
    // A line that cannot be written (a full disk) stops the search rather than letting it run on
    // for a certificate that can no longer be made.
    sink = [keep, &collector, &source, file = stream.get(),
            to_file = stream->sink()](const pruning::SubtreeDecision& d) {
      // The line is written first and the failure read straight after it, so a failed write asks
      // for the stop at that very decision. The raw file pointer stays valid because stream is
      // declared before sink and so is destroyed after it.
      to_file(d);
      if (file->failure()) source.request_stop();
      if (keep) collector.add(d);
    };
  } else if (keep) {
    sink = [&collector](const pruning::SubtreeDecision& d) { collector.add(d); };
  }
  auto outcome = run_with_signals(
      control,
      [&](const planning::RunControl& c) {
        return pruning::search_certified_minimax(p, limits, c, options, settings, sink);
      },
      source);
  // Comes before the outcome is looked at: the callback's exception also requested a stop, and
  // without this test the caller would get qor.Stopped instead of the exception.
  if (raised) {
    // Puts the exception back as Python's current error, which the newly built error_already_set
    // then picks up with its original type and traceback.
    raised->restore();
    throw py::error_already_set();
  }
  // A failed write stopped the search as well, so it is raised here, before the conversion could
  // report a mere stop.
  if (stream && stream->failure()) raise(*stream->failure());
  // A stop or a refusal raises below, and the unfinished certificate is removed with its stream.
  if (stream && pruning::is_answer(outcome)) stream->finish(outcome);
  std::optional<std::vector<DecisionRow>> rows;
  // Rows are joined for an answer alone; a stopped or refused search has no result to hold them,
  // and joining a long stream would be wasted work.
  if (keep && pruning::is_answer(outcome)) rows = collector.join();
  // Moves the outcome away, so whatever reads it, such as finishing the certificate, must come
  // earlier.
  return certified_to_python(std::move(outcome), kept, std::move(rows), settings.terminal_sets);
}

struct CheckVerdict {
  bool confirmed = false;
  std::string failure;  // the first false statement; empty when confirmed
};

// The rows to replay: the given array (exactly the dtype of a result's decisions, one
// dimension), else the result's own stream; `keep` holds the given array while it is read.
struct Stream {
  const DecisionRow* rows = nullptr;
  std::size_t count = 0;
  // Left empty for the result's own stream, whose rows are kept alive by the run the caller holds.
  py::object keep{};
};

// The same field names in the same order, each of the same type, whatever the offsets.
bool same_fields(const py::dtype& given, const py::dtype& expected) {
  const py::object names = given.attr("names");
  // A dtype without fields has None for its names, so a plain array of numbers is refused here
  // before its fields are looked up.
  if (names.is_none() || !names.equal(expected.attr("names"))) return false;
  const py::dict a = given.attr("fields"), b = expected.attr("fields");
  for (const py::handle name : names) {
    // numpy describes each field by a tuple that begins with its type and then its offset, so
    // index 0 compares the type alone.
    if (!a[name].cast<py::tuple>()[0].equal(b[name].cast<py::tuple>()[0])) return false;
  }
  return true;
}

// A given array takes precedence even when the result kept its own stream. The returned pointer is
// valid as long as both the run and the returned Stream live.
Stream stream_of(const CertifiedRun& run, py::handle given) {
  if (!given.is_none()) {
    const py::dtype expected = py::dtype::of<DecisionRow>();
    if (!py::isinstance<py::array>(given) || !same_fields(given.cast<py::array>().dtype(), expected)) {
      raise_type("decisions", "a numpy array of the dtype of a result's decisions", type_name(given).c_str());
    }
    // Another layout of the same fields (numpy packs them when it concatenates) is copied into ours.
    const py::object ours = given.cast<py::array>().dtype().equal(expected) ? py::reinterpret_borrow<py::object>(given)
                                                                            : given.attr("astype")(expected);
    // The replay walks a bare pointer, so the rows must be contiguous. A slice with a step, such
    // as rows[::2], is copied into a packed array here, while an array that already fits is used
    // as it is.
    auto array = py::array_t<DecisionRow, py::array::c_style>::ensure(ours);
    if (!array) throw py::error_already_set();
    if (array.ndim() != 1) raise_argument("decisions", "Expected a 1-D array of decisions.");
    // The array is stored with its pointer because it may be a fresh copy that nothing else owns;
    // without it the rows would be freed on return.
    return Stream{array.data(), static_cast<std::size_t>(array.shape(0)), array};
  }
  if (!run.decisions) {
    raise_argument("result",
                   "The result keeps no decision stream to replay: search with decisions=True (or check "
                   "the certificate written while searching with qor.check_certificate).");
  }
  return Stream{run.decisions->data(), run.decisions->size()};
}

// The library's replay over the rows in place; a stop (Ctrl-C, whose exception replaces this
// verdict) is seen between decisions.
CheckVerdict replay(const FiniteMinimaxProblem& problem, const CertifiedRun& run, const Stream& stream,
                    const planning::RunControl& control) {
  // Position of the next row to hand out. The lambda below yields one decision per call and
  // nullopt at the end, so no second decoded copy of the stream is built.
  std::size_t next = 0;
  const auto rows = [&]() -> std::optional<pruning::SubtreeDecision> {
    if (next == stream.count) return std::nullopt;
    return decision_of(stream.rows[next++]);
  };
  // Dereferences the limits without testing them: check has already refused a run that has none.
  const pruning::CertifiedCheck check =
      pruning::check_certified(problem, run.limits->limits, control, run.outcome, rows);
  return CheckVerdict{check.confirmed, check.failure};
}

CheckVerdict check(py::object problem, py::object result, py::object decisions) {
  const auto& p = to_object<FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem");
  const auto held = held_of(result);
  if (!held) raise_type("result", "a qor.CertifiedOptimal or qor.CertifiedInfeasible", type_name(result).c_str());
  const CertifiedRun& run = **held;
  // Tested before the stream is chosen, so a result read from a file is refused even when the
  // caller passes decisions, as there would be no limits to replay them under.
  if (!run.limits) {
    raise_argument("result",
                   "A certified outcome read from a file holds no limits or decisions to replay; check its "
                   "certificate with qor.check_certificate.");
  }
  const Stream stream = stream_of(run, decisions);
  // No deadline is set for the replay. The tolerances go back through Python floats because
  // run_control takes the same Python arguments here as in search_pruned; a Python float is a
  // double, so their values do not change.
  auto control =
      run_control(py::none(), py::float_(run.limits->absolute_tolerance), py::float_(run.limits->relative_tolerance));
  // The local stream stays in scope until this call returns, which keeps a given array alive while
  // the replay reads its rows.
  return run_with_signals(control, [&](const planning::RunControl& c) { return replay(p, run, stream, c); });
}

// Python's repr gives the shortest text that reads back as the same double: 0.1 prints as 0.1 and
// 1e-9 as 1e-09, where std::to_string would give 0.100000 and 0.000000.
std::string float_repr(double value) { return py::repr(py::float_(value)).cast<std::string>(); }

std::string counts_text(const pruning::CertifiedReport& r) {
  return std::to_string(r.candidate_plans) + " candidates, " + std::to_string(r.pruned_plans) + " pruned, " +
         std::to_string(r.rejected_plans) + " rejected";
}

// The three counts do not overlap, since rejected_plans leaves out plans that were evaluated;
// those count as candidates even when their evaluation rejects them.
std::size_t plans_of(const pruning::CertifiedReport& r) {
  return r.candidate_plans + r.pruned_plans + r.rejected_plans;
}

// Adds the properties both answers share. Result must offer get(), report() and held, and its
// answer type must have problem_id, request_id and assurance, so a missing one fails at compile
// time.
template <class Result>
void bind_common(py::class_<Result>& c) {
  c.def_property_readonly("problem_id", [](const Result& r) { return r.get().problem_id; })
      .def_property_readonly("request_id", [](const Result& r) { return r.get().request_id; })
      .def_property_readonly("report", &Result::report, "How the plans were decided: a qor.CertifiedReport.")
      .def_property_readonly("assurance", [](const Result& r) { return optimization::to_string(r.get().assurance); })
      .def_property_readonly(
          "decisions", [](const Result& r) { return decisions_array(r.held); },
          "The decision stream, one row per decided subtree in plan order (a read-only numpy structured array;\n"
          "kind is a code of qor.subtree_kinds), or None unless the search was asked for it with decisions=True.")
      .def_property_readonly(
          "limits",
          [](const Result& r) -> py::object {
            if (!r.held->limits) return py::none();
            const auto& l = *r.held->limits;
            // Built anew at each access, so editing the returned dict does not change the limits
            // check_pruned uses.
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

// Registers the classes that report values are cast to. py::cast looks a type up when it runs, so
// a type left out here would compile and then raise when its property is first read.
void bind_report(py::module_& m) {
  py::class_<pruning::Threshold>(m, "Threshold", "U*, the bound every pruning bound is compared with.")
      .def_readonly("value", &pruning::Threshold::value)
      .def_property_readonly(
          "source", [](const pruning::Threshold& t) { return pruning::to_string(t.source); },
          "none, enclosure (a plan certified safe) or evaluated (a candidate's worst value)")
      .def_readonly("plan", &pruning::Threshold::plan, "The plan the bound comes from.")
      .def("__repr__", [](const pruning::Threshold& t) {
        return "<qor.Threshold: U* = " + float_repr(t.value) + " from " + pruning::to_string(t.source) + " (plan " +
               std::to_string(t.plan) + ")>";
      });
  py::class_<CandidateEntry>(m, "CertifiedCandidate", "A plan that was evaluated exactly.")
      .def_readonly("plan", &CandidateEntry::plan, "Its number.")
      .def_readonly("record", &CandidateEntry::record, "Exactly the exhaustive search's compact record of the plan.")
      .def_readonly("full", &CandidateEntry::full,
                    "The full record (with its terminal set) when the search kept terminal sets, else None.")
      .def("__repr__", [](const CandidateEntry& c) {
        return "<qor.CertifiedCandidate " + std::to_string(c.plan) + ": " + py::repr(c.record).cast<std::string>() +
               ">";
      });
  py::class_<ReportView>(m, "CertifiedReport", "How the certified search decided the plans, in plans and in subtrees.")
      .def_property_readonly(
          "candidate_plans", [](const ReportView& v) { return v.report().candidate_plans; }, "Plans evaluated exactly.")
      .def_property_readonly(
          "rejected_plans", [](const ReportView& v) { return v.report().rejected_plans; },
          "Plans rejected by evidence without evaluation.")
      .def_property_readonly(
          "pruned_plans", [](const ReportView& v) { return v.report().pruned_plans; }, "Plans pruned by a bound.")
      .def_property_readonly(
          "rejected_subtrees", [](const ReportView& v) { return v.report().rejected_subtrees; }, "Rejected decisions.")
      .def_property_readonly(
          "pruned_subtrees", [](const ReportView& v) { return v.report().pruned_subtrees; }, "Pruned decisions.")
      .def_property_readonly(
          "rejected_by_depth", [](const ReportView& v) { return counts_array(v.report().rejected_by_depth); },
          "T + 1 counts (uint64): the plans rejected at each deciding depth (actions taken).")
      .def_property_readonly(
          "pruned_by_depth", [](const ReportView& v) { return counts_array(v.report().pruned_by_depth); },
          "T + 1 counts (uint64): the plans pruned at each deciding depth (actions taken).")
      .def_property_readonly(
          "nodes", [](const ReportView& v) { return v.report().nodes; }, "Prefixes whose bounds were formed.")
      .def_property_readonly("candidates", &ReportView::candidates,
                             "Every candidate (qor.CertifiedCandidate), in plan order.")
      .def_property_readonly(
          "threshold", [](const ReportView& v) { return v.report().threshold; }, "The final U*.")
      .def("__repr__", [](const ReportView& v) {
        const auto& r = v.report();
        return "<qor.CertifiedReport: " + std::to_string(plans_of(r)) + " plans, " + counts_text(r) + ", " +
               std::to_string(r.nodes) + " nodes>";
      });
  // The __bool__ below makes the object's truth follow the verdict. Without it Python would treat
  // every report as true, and code such as "if check_pruned(...)" would accept a refused result.
  py::class_<CheckVerdict>(m, "CheckReport", "The replay's verdict on a certified search's result.")
      .def_readonly("confirmed", &CheckVerdict::confirmed)
      .def_readonly("failure", &CheckVerdict::failure, "The first false statement; empty when confirmed.")
      .def("__bool__", [](const CheckVerdict& v) { return v.confirmed; })
      .def("__repr__", [](const CheckVerdict& v) {
        return v.confirmed ? std::string("<qor.CheckReport: confirmed>")
                           : "<qor.CheckReport: refused: " + v.failure + ">";
      });
}

}  // namespace

// The inverse of decision_of. A field added to the decision must be added to DecisionRow, to both
// functions and to the dtype list in bind_pruning, or it is lost between the search and the
// replay.
DecisionRow row_of(const pruning::SubtreeDecision& d) noexcept {
  DecisionRow row;
  // Zeroed first and set field by field, so that the padding bytes are zero too: equal decisions
  // then give equal bytes.
  std::memset(static_cast<void*>(&row), 0, sizeof row);
  row.kind = static_cast<std::uint8_t>(d.kind);
  row.first_plan = d.first_plan;
  row.count = d.count;
  row.depth = d.depth;
  row.scenario = d.scenario;
  row.stage = d.stage;
  row.bound = d.bound;
  row.threshold = d.threshold;
  // Copies every slot and not just the first partner_count, so a decision converted to a row and
  // back has the same array.
  for (std::size_t i = 0; i < d.partners.size(); ++i) row.partners[i] = d.partners[i];
  row.partner_count = d.partner_count;
  return row;
}

// Undoes row_of for the replay. The casts back to std::size_t lose nothing for rows made by row_of
// on the same platform, since the values came from that type.
pruning::SubtreeDecision decision_of(const DecisionRow& row) noexcept {
  pruning::SubtreeDecision d;
  d.kind = static_cast<pruning::SubtreeKind>(row.kind);
  d.first_plan = static_cast<std::size_t>(row.first_plan);
  d.count = static_cast<std::size_t>(row.count);
  d.depth = static_cast<std::size_t>(row.depth);
  d.scenario = static_cast<std::size_t>(row.scenario);
  d.stage = static_cast<std::size_t>(row.stage);
  d.bound = row.bound;
  d.threshold = row.threshold;
  for (std::size_t i = 0; i < d.partners.size(); ++i) d.partners[i] = static_cast<std::size_t>(row.partners[i]);
  d.partner_count = static_cast<std::size_t>(row.partner_count);
  return d;
}

// Outcomes other than the two certified answers are the exhaustive search's, so they become the
// same Python objects.
py::object certified_to_python(pruning::CertifiedMinimaxOutcome outcome, std::optional<CertifiedLimits> limits,
                               std::optional<std::vector<DecisionRow>> decisions, bool terminal_sets) {
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) raise(std::move(*d));
  if (auto* s = std::get_if<StopReport>(&outcome)) raise(std::move(*s));
  if (std::holds_alternative<planning::EmptyCatalogue>(outcome)) {
    return to_python(planning::FiniteMinimaxOutcome{planning::EmptyCatalogue{}});
  }
  if (std::holds_alternative<planning::NoScenarios>(outcome)) {
    return to_python(planning::FiniteMinimaxOutcome{planning::NoScenarios{}});
  }
  // Read before the outcome is moved into the run below; afterwards the moved-from variant should
  // not be relied on to choose the class.
  const bool optimal = std::holds_alternative<pruning::CertifiedOptimal>(outcome);
  auto held = std::make_shared<const CertifiedRun>(
      CertifiedRun{std::move(outcome), limits, std::move(decisions), terminal_sets});
  if (optimal) return py::cast(OptimalResult{std::move(held)});
  return py::cast(InfeasibleResult{std::move(held)});
}

// The pointers lead into the run owned by the Python result, and the local share ends on return.
// The caller must therefore keep the result object alive while it uses them.
std::optional<CertifiedSource> certified_source(py::handle result) {
  const auto held = held_of(result);
  if (!held) return std::nullopt;
  return CertifiedSource{&(*held)->outcome, &(*held)->limits, &(*held)->decisions, (*held)->terminal_sets};
}

void bind_pruning(py::module_& m) {
  // Must run before a numpy array or dtype of DecisionRow is made. numpy sees the fields listed
  // here under these names, and same_fields compares names in this order.
  PYBIND11_NUMPY_DTYPE(DecisionRow, kind, first_plan, count, depth, scenario, stage, bound, threshold, partners,
                       partner_count);
  py::tuple kinds(std::size(pruning::all_subtree_kinds));
  // Places each name at its numeric code, so subtree_kinds[row["kind"]] gives the name of a row's
  // kind. This relies on the codes running from 0 without gaps.
  for (const auto kind : pruning::all_subtree_kinds) kinds[static_cast<std::size_t>(kind)] = pruning::to_string(kind);
  m.attr("subtree_kinds") = kinds;
  bind_report(m);

  py::class_<OptimalResult> optimal(
      m, "CertifiedOptimal", "The certified search's answer: the exhaustive search's value and minimising plans.");
  optimal.def_property_readonly("status", [](const OptimalResult&) { return "optimal"; })
      .def_property_readonly("value", [](const OptimalResult& r) { return r.get().value; })
      .def_property_readonly("minimizing_plan_indices",
                             [](const OptimalResult& r) { return tuple_of(r.get().minimizing_plan_indices); });
  bind_common(optimal);
  optimal.def("__repr__", [](const OptimalResult& r) {
    const auto& o = r.get();
    // repr of the string adds quotes and escapes, so an id with a line break or a quote still
    // prints on one readable line.
    return "<qor.CertifiedOptimal " + py::repr(py::str(o.problem_id)).cast<std::string>() + ": value " +
           float_repr(o.value) + ", " + std::to_string(o.minimizing_plan_indices.size()) + " minimising of " +
           std::to_string(plans_of(o.report)) + " plans (" + counts_text(o.report) + ")>";
  });
  py::class_<InfeasibleResult> infeasible(m, "CertifiedInfeasible",
                                          "Every plan is rejected, by evidence or by its exact evaluation.");
  infeasible.def_property_readonly("status", [](const InfeasibleResult&) { return "infeasible"; });
  bind_common(infeasible);
  infeasible.def("__repr__", [](const InfeasibleResult& r) {
    // Prints the total rather than rejected_plans, because candidates rejected by their evaluation
    // count too: 3 candidates, 0 pruned and 5 rejected print as 8 plans rejected.
    const auto& o = r.get();
    return "<qor.CertifiedInfeasible " + py::repr(py::str(o.problem_id)).cast<std::string>() + ": " +
           std::to_string(plans_of(o.report)) + " plans rejected (" + counts_text(o.report) + ")>";
  });

  // pybind11 pairs these names with the parameters of search_pruned by position. Since those all
  // have the type py::object, two names in the wrong order would still compile and pass values to
  // the wrong parameter. The defaults go through the same conversions as values given by the
  // caller.
  m.def("search_pruned_minimax", &search_pruned, py::arg("problem"), py::kw_only(), py::arg("max_plans") = 1000000,
        py::arg("max_points_per_stage") = 1000000, py::arg("near_optimal_tolerance") = 0.0,
        py::arg("terminal_sets") = false, py::arg("decisions") = false, py::arg("certificate") = py::none(),
        py::arg("progress") = py::none(), py::arg("progress_interval") = 0.1, py::arg("deadline") = py::none(),
        py::arg("absolute_tolerance") = 1e-8, py::arg("relative_tolerance") = 1e-8,
        "The certified search: the value and minimising plans of search_finite_minimax without evaluating\n"
        "every plan. The plan tree is walked depth first and whole subtrees are decided at once: rejected\n"
        "by a scenario leaving a safe set, or pruned by a bound valid for every completion; the plans left\n"
        "are evaluated exactly. Its memory does not grow with the number of plans. Returns CertifiedOptimal\n"
        "or CertifiedInfeasible (EmptyCatalogue and NoScenarios as the exhaustive search). terminal_sets\n"
        "keeps every candidate's full record too; decisions keeps the decision stream (one row per decided\n"
        "subtree, which check_pruned replays); certificate=PATH writes the certificate there as the search\n"
        "runs, byte for byte what qor-solve --method pruned --certificate writes (through a temporary\n"
        "renamed at the end, removed when the search stops or fails). progress(plans_done, plans_total) is called "
        "about every\n"
        "progress_interval seconds; returning False stops the search (qor.Stopped), raising ends it with\n"
        "that exception. The GIL is released; Ctrl-C stops it.");
  // The default None for decisions selects the stream kept in the result; with no stream there
  // either, the call raises and returns no verdict.
  m.def("check_pruned", &check, py::arg("problem"), py::arg("result"), py::kw_only(), py::arg("decisions") = py::none(),
        "Replay a certified search's decision stream against its result under the limits and tolerances it\n"
        "was computed with: every rejection, bound and candidate is recomputed, the decisions must cover\n"
        "every plan once, in order, and the value, minimisers and counts must follow from them. The stream\n"
        "is the result's own (kept with decisions=True) or the array given as decisions. Returns a\n"
        "CheckReport (true when confirmed; failure names the first false statement). The GIL is released;\n"
        "Ctrl-C stops it.");
}

}  // namespace qor::python
