// The builders: the common sets, the time-invariant system, the two usual objectives and the
// minimax problem from one safe and one disturbance set, each one call over the C++ builder.

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "qor/model/builders.hpp"
#include "qor/optimization/builders.hpp"
#include "qor/planning/builders.hpp"
#include "qor/sets/builders.hpp"

namespace qor::python {
namespace {

// One row at a time, so that rows of different lengths reach the builder, whose Diagnostic
// names the argument.
numeric::Rows rows_of(py::handle value, const char* argument) {
  // A numpy array is converted in one go by to_rows, which wants two dimensions; the one exception
  // is an empty one-dimensional array, which counts as no rows.
  if (py::isinstance<py::array>(value)) return to_rows(value, argument);
  // A str is itself a Python sequence, so without its own test "12" would be walked character by
  // character and the error would speak of a row, not of the argument.
  if (value.is_none() || py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) {
    raise_type(argument, "a 2-D array or a list of rows", type_name(value).c_str());
  }
  numeric::Rows rows;
  // With [[1, 2], [3]] this yields rows of 2 and 1 values, where converting the whole list through
  // to_rows could end in its refusal of ragged input. An empty list yields no rows.
  for (py::handle row : value) rows.push_back(to_values(row, argument));
  return rows;
}

// None and an empty list stay apart: None gives no value, so the builder applies its default,
// while [] gives a present matrix of zero rows that is checked like one.
std::optional<numeric::Rows> optional_rows(py::handle value, const char* argument) {
  if (value.is_none()) return std::nullopt;
  return rows_of(value, argument);
}

std::optional<std::vector<double>> optional_values(py::handle value, const char* argument) {
  if (value.is_none()) return std::nullopt;
  return to_values(value, argument);
}

// Starts from the library's default policy and overwrites only the tolerances that were given, so
// passing one of them leaves the other at its default.
optimization::ObjectivePolicy policy_of(py::handle absolute_tolerance, py::handle relative_tolerance) {
  auto policy = optimization::default_objective_policy();
  if (!absolute_tolerance.is_none()) policy.absolute_tolerance = to_double(absolute_tolerance, "absolute_tolerance");
  if (!relative_tolerance.is_none()) policy.relative_tolerance = to_double(relative_tolerance, "relative_tolerance");
  return policy;
}

// No rows count as rectangular: front() is read only inside the loop, which then never runs.
bool rectangular(const numeric::Rows& rows) {
  for (const auto& row : rows) {
    if (row.size() != rows.front().size()) return false;
  }
  return true;
}

// The column count is that of the first row, so the text is right only for rows that passed
// rectangular(). No rows read as "0 x 0".
std::string dims(const numeric::Rows& rows) {
  return std::to_string(rows.size()) + " x " + std::to_string(rows.empty() ? 0 : rows.front().size());
}

// The shapes of x+ = A x + B u + E w + c, said as the file reader says them; ragged rows are
// left to the builder, whose Diagnostic names the matrix.
void check_system_shapes(const numeric::Rows& A, const numeric::Rows& B, const std::optional<numeric::Rows>& E,
                         const std::optional<std::vector<double>>& c) {
  // This return also skips the length check of c. Past it the first row speaks for the whole
  // matrix, which the column test of A and the calls to dims depend on.
  if (!rectangular(A) || !rectangular(B) || (E && !rectangular(*E))) return;
  const std::size_t n = A.size();
  auto refuse = [](const std::string& message) {
    raise(Diagnostic{DiagnosticKind::invalid_input, "model.dynamics.coefficients", message});
  };
  // The n > 0 test comes first because front() on an empty vector is undefined. An A without rows
  // passes here, and B, E and c must then be empty too.
  if (n > 0 && A.front().size() != n) refuse("A is " + dims(A) + "; expected a square matrix (n x n).");
  // Only the rows of B and E are held against A; their columns are free, being the numbers of
  // controls and disturbances. With a 2 x 2 A, a 3 x 1 B is refused as "B is 3 x 1; expected 2
  // rows (those of A)."
  if (B.size() != n) refuse("B is " + dims(B) + "; expected " + std::to_string(n) + " rows (those of A).");
  if (E && E->size() != n) refuse("E is " + dims(*E) + "; expected " + std::to_string(n) + " rows (those of A).");
  if (c && c->size() != n) {
    refuse("c has " + std::to_string(c->size()) + (c->size() == 1 ? " value" : " values") + "; expected " + std::to_string(n) + " (one per state).");
  }
}

}  // namespace

// The lambdas take plain py::object arguments and convert them inside, so that a bad value is
// reported under its argument's name instead of as pybind11's general signature mismatch.
void bind_builders(py::module_& m) {
  m.def(
      "box",
      [](py::object id, py::object lower, py::object upper, py::object labels) {
        // The conversions are arguments of one call, and C++ leaves their order open: with two bad
        // arguments, either may be the one reported.
        return unwrap(sets::box(to_text(id, "id"), to_values(lower, "lower"), to_values(upper, "upper"),
                                to_labels(labels, "labels")));
      },
      py::arg("id"), py::arg("lower"), py::arg("upper"), py::kw_only(), py::arg("labels") = py::none(),
      "lower <= x <= upper as an H-polyhedron (x_i <= upper_i for every i, then -x_i <= -lower_i): "
      "the form of a safe set.");
  m.def(
      "box_corners",
      [](py::object id, py::object lower, py::object upper, py::object max_corners, py::object labels) {
        // The default limit 1 << 20 is 1048576, the corner count of a box with 20 coordinates.
        // to_count takes integers only, so a limit written as 1e6, a float, is refused.
        return unwrap(sets::box_corners(to_text(id, "id"), to_values(lower, "lower"), to_values(upper, "upper"),
                                        to_count(max_corners, "max_corners"), to_labels(labels, "labels")));
      },
      py::arg("id"), py::arg("lower"), py::arg("upper"), py::kw_only(), py::arg("max_corners") = std::size_t{1} << 20,
      py::arg("labels") = py::none(),
      "The box as a V-polyhedron of its 2^n corners, coordinate 0 alternating fastest: the form of an "
      "initial or disturbance set.");
  m.def(
      "interval",
      [](py::object id, py::object lower, py::object upper, py::object labels) {
        // The bounds are single numbers here, read by to_double, so a list such as [0.0] is
        // refused where box would take it.
        return unwrap(sets::interval(to_text(id, "id"), to_double(lower, "lower"), to_double(upper, "upper"),
                                     to_labels(labels, "labels")));
      },
      py::arg("id"), py::arg("lower"), py::arg("upper"), py::kw_only(), py::arg("labels") = py::none());
  m.def(
      "interval_corners",
      [](py::object id, py::object lower, py::object upper, py::object labels) {
        return unwrap(sets::interval_corners(to_text(id, "id"), to_double(lower, "lower"), to_double(upper, "upper"),
                                             to_labels(labels, "labels")));
      },
      py::arg("id"), py::arg("lower"), py::arg("upper"), py::kw_only(), py::arg("labels") = py::none());
  m.def(
      "point",
      [](py::object id, py::object coordinates, py::object labels) {
        return unwrap(sets::point(to_text(id, "id"), to_values(coordinates, "coordinates"), to_labels(labels, "labels")));
      },
      py::arg("id"), py::arg("coordinates"), py::kw_only(), py::arg("labels") = py::none());
  m.def(
      "time_invariant_system",
      [](py::object A, py::object B, py::object stages, py::object E, py::object c) {
        // The matrices are converted into locals because check_system_shapes must see them
        // together before they are moved into the builder. `stages` is converted only in the final
        // call, so a shape error is reported ahead of a bad stage count.
        auto a = rows_of(A, "A");
        auto b = rows_of(B, "B");
        auto e = optional_rows(E, "E");
        auto offset = optional_values(c, "c");
        check_system_shapes(a, b, e, offset);
        return unwrap(model::time_invariant_system(std::move(a), std::move(b), to_count(stages, "stages"), std::move(e),
                                                   std::move(offset)));
      },
      py::arg("A"), py::arg("B"), py::arg("stages"), py::kw_only(), py::arg("E") = py::none(), py::arg("c") = py::none(),
      "x+ = A x + B u + E w + c over `stages` stages at state times 0..stages; E defaults to the "
      "identity, c to zero.");
  m.def(
      "quadratic_objective",
      [](py::object Q, py::object q, py::object offset, py::object absolute_tolerance, py::object relative_tolerance) {
        // Q goes through rows_of, so ragged rows reach the builder, and a missing q is passed on
        // as absent instead of being filled with zeros here.
        return unwrap(optimization::quadratic_objective(rows_of(Q, "Q"), optional_values(q, "q"),
                                                        to_double(offset, "offset"),
                                                        policy_of(absolute_tolerance, relative_tolerance)));
      },
      py::arg("Q"), py::arg("q") = py::none(), py::arg("offset") = 0.0, py::kw_only(),
      py::arg("absolute_tolerance") = py::none(), py::arg("relative_tolerance") = py::none(),
      "0.5*x'Q*x + q'x + offset, q zero unless given; Q is checked symmetric and positive semidefinite "
      "within 1e-8 absolute and relative tolerance unless given others.");
  m.def(
      "residual_norm_objective",
      [](py::object C, py::object target, py::object absolute_tolerance, py::object relative_tolerance, py::kwargs rest) {
        // r was this argument's old name; problem files call it target.
        if (rest.contains("r")) raise_argument("r", "The residual's target is named target, as in problem files.");
        // py::kwargs collects any keyword that matches no argument. Without this test a misspelled
        // name would be dropped silently and the call would run with defaults.
        if (rest.size() > 0) throw py::type_error("residual_norm_objective() got an unexpected keyword argument");
        return unwrap(optimization::residual_norm_objective(rows_of(C, "C"), optional_values(target, "target"),
                                                            policy_of(absolute_tolerance, relative_tolerance)));
      },
      py::arg("C"), py::arg("target") = py::none(), py::kw_only(), py::arg("absolute_tolerance") = py::none(),
      py::arg("relative_tolerance") = py::none(), "||C x - target||_2, target zero unless given.");
  m.def(
      "minimax_problem",
      [](py::object system, py::object initial, py::object actions, py::object disturbance, py::object safe,
         py::object objective, py::object problem_id, py::object request_id) {
        // `safe` is read with to_object and so may be an H-polyhedron, while `initial` and
        // `disturbance` go through vertex_set, which refuses one. These helpers return references
        // into the Python objects, which the lambda's own parameters keep alive during the call.
        return planning::minimax_problem(
            to_object<model::System>(system, "system", "qor.System"), vertex_set(initial, "initial"),
            rows_of(actions, "actions"), vertex_set(disturbance, "disturbance"),
            to_object<sets::Set>(safe, "safe", "qor.Set"),
            to_object<optimization::Objective>(objective, "objective", "qor.Objective"), to_text(problem_id, "problem_id"),
            to_text(request_id, "request_id"));
      },
      py::arg("system"), py::arg("initial"), py::arg("actions"), py::arg("disturbance"), py::arg("safe"),
      py::arg("objective"), py::kw_only(), py::arg("problem_id") = planning::default_problem_id,
      py::arg("request_id") = planning::default_request_id,
      "A minimax problem with `disturbance` at every stage and `safe` at every state time; each row "
      "of `actions` is one control offered at every stage.");
}

}  // namespace qor::python
