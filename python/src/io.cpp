// Problem and outcome files: reading a problem file into descriptions, writing problems and
// outcomes back as JSON text (or files).

#include <pybind11/pybind11.h>

#include <filesystem>
#include <string>
#include <utility>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "outcomes.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/io/problem_file.hpp"

namespace qor::python {
namespace {

py::dict limits_dict(const planning::SearchLimits& limits) {
  py::dict out;
  out["max_plans"] = limits.max_plans;
  out["max_points_per_stage"] = limits.max_points_per_stage;
  out["near_optimal_tolerance"] = limits.near_optimal_tolerance;
  return out;
}

// Named as the keyword arguments of search_finite_minimax, so that a file's settings can be
// passed on with **file.search.
py::dict search_dict(const io::SearchSettings& search) {
  py::dict out;
  out["threads"] = search.threads;
  out["compact"] = search.records == io::RecordDetail::compact;
  out["absolute_tolerance"] = search.absolute_tolerance;
  out["relative_tolerance"] = search.relative_tolerance;
  return out;
}

io::ProblemFile take(io::ReadResult result) {
  if (auto* file = std::get_if<io::ProblemFile>(&result)) return std::move(*file);
  const auto& e = std::get<io::ReadError>(result);
  throw RaisedReadError{e.diagnostic, e.source, e.pointer, e.line, e.column, io::to_string(e)};
}

std::filesystem::path path_of(py::handle path, const char* argument) {
  if (!py::isinstance<py::str>(path) && !py::hasattr(path, "__fspath__")) {
    raise_type(argument, "a str or path", type_name(path).c_str());
  }
  return std::filesystem::path(py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>());
}

// The text, after writing it to `path` when one is given.
py::str written(const std::string& text, py::handle path) {
  py::str out(text);
  if (!path.is_none()) {
    py::module_::import("pathlib").attr("Path")(py::str(path_of(path, "path").string())).attr("write_text")(out, "utf-8");
  }
  return out;
}

template <class T>
T pick(py::handle value, T fallback, T (*convert)(py::handle, const char*), const char* argument) {
  return value.is_none() ? fallback : convert(value, argument);
}

bool to_flag(py::handle value, const char* argument) {
  if (!PyBool_Check(value.ptr())) raise_type(argument, "a bool", type_name(value).c_str());
  return value.ptr() == Py_True;
}

py::str write_problem(py::object what, py::object max_plans, py::object max_points_per_stage,
                      py::object near_optimal_tolerance, py::object threads, py::object compact,
                      py::object absolute_tolerance, py::object relative_tolerance, py::object path) {
  io::ProblemFile file = [&] {
    if (py::isinstance<io::ProblemFile>(what)) return what.cast<io::ProblemFile>();
    const auto& problem = to_object<planning::FiniteMinimaxProblem>(what, "problem", "qor.MinimaxProblem or qor.ProblemFile");
    return io::ProblemFile{problem, planning::SearchLimits{1000000, 1000000, 0.0}, io::SearchSettings{}};
  }();
  file.limits.max_plans = pick(max_plans, file.limits.max_plans, &to_count, "max_plans");
  file.limits.max_points_per_stage = pick(max_points_per_stage, file.limits.max_points_per_stage, &to_count, "max_points_per_stage");
  file.limits.near_optimal_tolerance =
      pick(near_optimal_tolerance, file.limits.near_optimal_tolerance, &to_double, "near_optimal_tolerance");
  file.search.threads = pick(threads, file.search.threads, &to_count, "threads");
  if (!compact.is_none()) file.search.records = to_flag(compact, "compact") ? io::RecordDetail::compact : io::RecordDetail::full;
  file.search.absolute_tolerance = pick(absolute_tolerance, file.search.absolute_tolerance, &to_double, "absolute_tolerance");
  file.search.relative_tolerance = pick(relative_tolerance, file.search.relative_tolerance, &to_double, "relative_tolerance");
  return written(unwrap(io::write_problem(file)), path);
}

py::str write_outcome(py::object problem, py::object outcome, py::object path) {
  const auto& p = py::isinstance<io::ProblemFile>(problem)
                      ? problem.cast<const io::ProblemFile&>().problem
                      : to_object<planning::FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem or qor.ProblemFile");
  const auto source = minimax_source(outcome);
  if (!source) raise_type("outcome", "a minimax result object", type_name(outcome).c_str());
  const std::string text = std::visit([&](const auto& kept) { return io::write_outcome(p, *kept); }, *source);
  return written(text, path);
}

}  // namespace

void bind_io(py::module_& m) {
  py::class_<io::ProblemFile>(m, "ProblemFile", "A problem file: the problem, its search limits and its search settings.")
      .def_readonly("problem", &io::ProblemFile::problem)
      .def_property_readonly("limits", [](const io::ProblemFile& f) { return limits_dict(f.limits); },
                             "max_plans, max_points_per_stage, near_optimal_tolerance")
      .def_property_readonly("search", [](const io::ProblemFile& f) { return search_dict(f.search); },
                             "threads, compact, absolute_tolerance, relative_tolerance")
      .def("__repr__", [](const io::ProblemFile& f) {
        return "<qor.ProblemFile " + py::repr(py::str(f.problem.problem_id)).cast<std::string>() + ": " +
               std::to_string(f.problem.actions.size()) + " actions over " + std::to_string(f.problem.system.horizon()) +
               " stages, at most " + std::to_string(f.limits.max_plans) + " plans>";
      });
  m.def(
      "read_problem", [](py::object text, py::object source) {
        return take(io::read_problem(to_text(text, "text"), to_text(source, "source")));
      },
      py::arg("text"), py::arg("source") = "<text>", "A problem file's JSON text; qor.ReadError says where it is wrong.");
  m.def(
      "read_problem_file", [](py::object path) { return take(io::read_problem_file(path_of(path, "path"))); },
      py::arg("path"), "A problem file; qor.ReadError names the file, line, column and JSON Pointer of the fault.");
  m.def("write_problem", &write_problem, py::arg("problem"), py::kw_only(), py::arg("max_plans") = py::none(),
        py::arg("max_points_per_stage") = py::none(), py::arg("near_optimal_tolerance") = py::none(),
        py::arg("threads") = py::none(), py::arg("compact") = py::none(), py::arg("absolute_tolerance") = py::none(),
        py::arg("relative_tolerance") = py::none(), py::arg("path") = py::none(),
        "The problem file text of a qor.MinimaxProblem (with these limits and settings) or of a qor.ProblemFile "
        "(its own, unless given); written to path too when one is given.");
  m.def("write_outcome", &write_outcome, py::arg("problem"), py::arg("outcome"), py::kw_only(), py::arg("path") = py::none(),
        "The outcome file text of a minimax result; written to path too when one is given.");
}

}  // namespace qor::python
