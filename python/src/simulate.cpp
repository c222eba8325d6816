// The closed loop: qor.simulate runs the planner in receding horizon and returns the trajectory
// document (qor.trajectory/1) as a dict, the same document the qor-simulate command writes.

#include <pybind11/pybind11.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <utility>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/io/trajectory_file.hpp"
#include "qor/simulation/closed_loop.hpp"

namespace qor::python {
namespace {

// Copies the fields of the reader's error, with its text form, into the exception type of the
// bindings. It never returns, so callers may take the other alternative of their variant straight
// after it.
[[noreturn]] void raise_read(const io::ReadError& e) {
  throw RaisedReadError{e.diagnostic, e.source, e.pointer, e.line, e.column, io::to_string(e)};
}

std::string path_text(py::handle path) {
  // os.fspath turns a path object into its string and raises TypeError for anything that is not a
  // path.
  auto text = py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
  // The system would read the name only up to the NUL, another file.
  if (text.find('\0') != std::string::npos) throw py::value_error("path: embedded null byte");
  return text;
}

bool is_path(py::handle value) { return py::isinstance<py::str>(value) || py::hasattr(value, "__fspath__"); }

// Binary mode keeps the bytes as they are on disk, with no line-end translation, so that a hash
// taken from them is that of the file itself. The argument name goes into the diagnostic, as in
// python.problem.
std::string read_bytes(const std::string& path, const char* argument) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  if (!in || !(buffer << in.rdbuf())) {
    raise(Diagnostic{DiagnosticKind::invalid_input, std::string("python.") + argument, path + ": cannot be read"});
  }
  return std::move(buffer).str();
}

// What load() hands to simulate(): the problem with its limits and search settings, and the hash
// that goes into the trajectory document.
struct Loaded {
  io::ProblemFile file;
  std::string sha256;
};

// A problem file's path (its bytes are hashed, as by the command), a qor.ProblemFile or a
// qor.MinimaxProblem (hashed as the problem file text write_problem gives).
Loaded load(py::handle problem, py::handle max_plans, py::handle max_points_per_stage, py::handle tolerance) {
  // A path returns from this branch, so the limit arguments apply only to problems given as
  // objects. The hash is of the text just parsed, not of a second read, so the two belong together
  // even if the file changes meanwhile.
  if (is_path(problem)) {
    const std::string path = path_text(problem);
    const std::string text = read_bytes(path, "problem");
    auto read = io::read_problem(text, path);
    if (auto* e = std::get_if<io::ReadError>(&read)) raise_read(*e);
    return {std::get<io::ProblemFile>(std::move(read)), io::sha256_hex(text)};
  }
  io::ProblemFile file = [&] {
    // The cast makes a copy, so the overrides below change this run only and not the caller's
    // qor.ProblemFile.
    if (py::isinstance<io::ProblemFile>(problem)) return problem.cast<io::ProblemFile>();
    const auto& p = to_object<planning::FiniteMinimaxProblem>(problem, "problem",
                                                              "a problem file path, qor.ProblemFile or qor.MinimaxProblem");
    // A bare problem has no limits of its own; these are the defaults that search_finite_minimax
    // is bound with.
    return io::ProblemFile{p, planning::SearchLimits{1000000, 1000000, 0.0}, io::SearchSettings{}};
  }();
  if (!max_plans.is_none()) file.limits.max_plans = to_count(max_plans, "max_plans");
  if (!max_points_per_stage.is_none()) file.limits.max_points_per_stage = to_count(max_points_per_stage, "max_points_per_stage");
  if (!tolerance.is_none()) file.limits.near_optimal_tolerance = to_double(tolerance, "near_optimal_tolerance");
  // The text is written after the overrides, so what is hashed is the problem file as this run
  // uses it.
  auto text = io::write_problem(file);
  if (auto* d = std::get_if<Diagnostic>(&text)) raise(std::move(*d));
  return {std::move(file), io::sha256_hex(std::get<std::string>(text))};
}

// "random:SEED", "worst", "file:W.json", or the disturbances themselves (one row per step).
simulation::DisturbanceSource disturbance_of(py::handle value, bool allow_outside, std::string& source) {
  if (py::isinstance<py::str>(value)) {
    const std::string choice = value.cast<std::string>();
    if (choice == "worst") return simulation::WorstDisturbance{};
    if (choice.rfind("random:", 0) == 0) {
      const std::string digits = choice.substr(7);
      std::uint64_t seed = 0;
      std::size_t used = 0;
      try {
        // stoull itself would accept leading blanks and a sign, and it wraps a minus: -1 would
        // become 18446744073709551615. Asking for a digit in front rules these out.
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') throw std::invalid_argument(digits);
        seed = std::stoull(digits, &used);
      } catch (const std::exception&) {
        // A seed too large for 64 bits makes stoull throw and ends here as well; zero characters
        // used marks the failure for the test below.
        used = 0;
      }
      // Every character has to be consumed: for 12a stoull stops after 2 of 3 characters, and the
      // seed is refused.
      if (used == 0 || used != digits.size()) {
        raise_argument("disturbance", ("random:SEED needs a seed from 0 to 18446744073709551615, not \"" + digits + "\"").c_str());
      }
      return simulation::RandomDisturbance{seed};
    }
    // The bare prefix has length 5 and names no file, so it falls through to the general message.
    if (choice.rfind("file:", 0) == 0 && choice.size() > 5) {
      source = choice.substr(5);
      auto read = io::read_disturbances(read_bytes(source, "disturbance"), source);
      if (auto* e = std::get_if<io::ReadError>(&read)) raise_read(*e);
      return simulation::GivenDisturbance{std::get<0>(std::move(read)), allow_outside};
    }
    raise_argument(
        "disturbance",
        ("Expected \"random:SEED\", \"worst\", \"file:W.json\" or a sequence of disturbances, not \"" + choice + "\"")
            .c_str());
  }
  // source is set only for given disturbances, to the file name or to this marker; for random and
  // worst it stays as the caller passed it.
  source = "<python>";
  return simulation::GivenDisturbance{to_rows(value, "disturbance"), allow_outside};
}

struct Interrupted {};

// Input is checked and loaded first, then the loop runs without the GIL. Its result is rendered
// once to text, and that one text is both written to path and parsed into the returned dict, so
// the two hold the same document.
py::object simulate(py::object problem, py::object steps, py::object disturbance, py::object method, py::object threads,
                    py::object initial_state, py::object allow_outside, py::object max_plans,
                    py::object max_points_per_stage, py::object near_optimal_tolerance, py::object path) {
  Loaded loaded = load(problem, max_plans, max_points_per_stage, near_optimal_tolerance);
  const io::ProblemFile& file = loaded.file;
  simulation::SimulationOptions options;
  options.steps = to_count(steps, "steps");
  const std::string method_name = to_text(method, "method");
  if (method_name == "pruned") {
    options.method = simulation::Method::pruned;
  } else if (method_name == "exhaustive") {
    options.method = simulation::Method::exhaustive;
  } else {
    raise_argument("method", ("Expected \"exhaustive\" or \"pruned\", not \"" + method_name + "\"").c_str());
  }
  options.search.threads = threads.is_none() ? file.search.threads : to_count(threads, "threads");
  if (!initial_state.is_none()) options.initial_state = to_values(initial_state, "initial_state");
  // Only a real bool passes, so the comparisons with Py_True below tell True from False exactly.
  if (!PyBool_Check(allow_outside.ptr())) raise_type("allow_outside", "a bool", type_name(allow_outside).c_str());
  std::string source;
  options.disturbance = disturbance_of(disturbance, allow_outside.ptr() == Py_True, source);
  if (allow_outside.ptr() == Py_True && !std::holds_alternative<simulation::GivenDisturbance>(options.disturbance)) {
    raise_argument("allow_outside", "Applies to given disturbances only.");
  }

  // Ctrl-C is looked at after every step; the loop then ends after that step, as the command's.
  std::stop_source stop;
  bool interrupted = false;
  std::optional<py::error_already_set> raised;  // the KeyboardInterrupt, held while the file is written
  planning::RunControl control;
  control.stop_token = stop.get_token();
  control.absolute_tolerance = file.search.absolute_tolerance;
  control.relative_tolerance = file.search.relative_tolerance;
  // Called while the GIL is released, so it takes it back for the signal check. It does not throw
  // but requests a stop, so that the trajectory up to this step comes back as an ordinary outcome
  // and can still be written.
  const auto after_step = [&](const simulation::StepRecord&) {
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      raised.emplace();
      interrupted = true;
      stop.request_stop();
    }
  };
  simulation::SimulationOutcome outcome = [&] {
    py::gil_scoped_release release;
    return simulation::simulate(file.problem, file.limits, control, options, after_step);
  }();
  if (auto* d = std::get_if<Diagnostic>(&outcome)) raise(std::move(*d));
  io::TrajectoryDocument document = io::describe_run(file.problem, options, loaded.sha256, source);
  document.trajectory = std::get<simulation::Trajectory>(std::move(outcome));
  // If the signal came during the last step, the loop may have ended by itself; the document is
  // then not marked as interrupted, though KeyboardInterrupt is still raised below.
  document.interrupted = interrupted && document.trajectory.ending == simulation::Ending::stopped;
  const std::string text = io::write_trajectory(document, file.problem.safe[1]);
  if (!path.is_none()) {
    // Through a temporary beside the target, renamed at the end: the path never holds a partial file.
    const std::filesystem::path target = path_text(path);
    py::module_ os = py::module_::import("os");
    // The process id in the name keeps two processes that write the same target from sharing one
    // temporary.
    const std::string temporary = target.string() + ".tmp-" + std::to_string(py::module_::import("os").attr("getpid")().cast<long>());
    py::module_::import("pathlib").attr("Path")(temporary).attr("write_text")(py::str(text), "utf-8");
    // os.replace also overwrites an existing target. The temporary lies in the same directory, so
    // the rename does not have to cross file systems.
    os.attr("replace")(temporary, target.string());
  }
  // Raised only now, after the file is in place, so an interrupted run with a path still leaves
  // its trajectory behind.
  if (raised) {
    raised->restore();
    throw py::error_already_set();
  }
  return py::module_::import("json").attr("loads")(py::str(text));
}

}  // namespace

void bind_simulate(py::module_& m) {
  m.def("simulate", &simulate, py::arg("problem"), py::arg("steps"), py::kw_only(), py::arg("disturbance") = "random:0",
        py::arg("method") = "pruned", py::arg("threads") = py::none(), py::arg("initial_state") = py::none(),
        py::arg("allow_outside") = false, py::arg("max_plans") = py::none(), py::arg("max_points_per_stage") = py::none(),
        py::arg("near_optimal_tolerance") = py::none(), py::arg("path") = py::none(),
        "The planner in closed loop for `steps` steps: at each step the measured state is the initial point,\n"
        "the problem is solved and the first action of the least minimising plan is applied; the plant then\n"
        "steps with that step's disturbance. problem: a problem file path (its bytes give problem_sha256, as\n"
        "with qor-simulate), a qor.ProblemFile or a qor.MinimaxProblem (with max_plans, max_points_per_stage\n"
        "and near_optimal_tolerance; hashed as write_problem's text). disturbance: \"random:SEED\", \"worst\"\n"
        "(the worst scenario of the applied plan), \"file:W.json\" (qor.disturbances/1) or the disturbances\n"
        "themselves, one row per step; allow_outside=True accepts given ones outside the disturbance set.\n"
        "method: \"pruned\" or \"exhaustive\"; threads: None takes the file's setting. Returns the\n"
        "qor.trajectory/1 document as a dict (also written to path when given). Bad input raises qor.Error\n"
        "before the first solve; Ctrl-C ends the loop after the current step, writes the trajectory so far\n"
        "(marked interrupted) to path and raises KeyboardInterrupt.");
}

}  // namespace qor::python
