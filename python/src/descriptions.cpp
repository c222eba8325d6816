// Sets, systems, objectives and the minimax problem: their factories, read access and repr.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <variant>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "qor/model/system.hpp"
#include "qor/optimization/objective.hpp"
#include "qor/planning/records.hpp"
#include "qor/sets/set.hpp"

namespace qor::python {
namespace {

using optimization::Objective;
using planning::FiniteMinimaxProblem;
using sets::Set;
using sets::SetHeader;

// Inherits the call operators of several lambdas, so that std::visit picks one by the type of the
// stored alternative. An alternative without a matching lambda fails to compile, which points out
// each visit to extend when a variant grows.
template <class... F>
struct overloaded : F... {
  using F::operator()...;
};
// Lets overloaded{...} deduce its template arguments from the lambdas, whose types cannot be
// written out.
template <class... F>
overloaded(F...) -> overloaded<F...>;

// These strings are the values Python reads from Set.kind, so renaming one breaks scripts that
// compare against it.
const char* set_kind(const Set& set) {
  return std::visit(overloaded{[](const sets::HRepresentation&) { return "h_polyhedron"; },
                               [](const sets::VRepresentation&) { return "v_polyhedron"; },
                               [](const sets::EmptyRepresentation&) { return "empty"; },
                               [](const sets::UniversalRepresentation&) { return "universal"; },
                               [](const sets::SingletonRepresentation&) { return "singleton"; }},
                    set.stored_representation());
}

// The factories pass in a dimension they have taken from their data or converted themselves; the
// id and the labels are converted here, so errors in them are worded alike for every kind of set.
SetHeader header_of(py::handle id, std::size_t dimension, py::handle labels) {
  return SetHeader{to_text(id, "id"), dimension, to_labels(labels, "labels")};
}

// Only a count of exactly 1 takes the singular; 0 reads "0 vertices".
std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string dims(std::size_t rows, std::size_t cols) { return std::to_string(rows) + " x " + std::to_string(cols); }

// A refusal that says which argument, what it should have been and what it was, with the
// library's own field code for that fault.
[[noreturn]] void refuse_shape(const char* field, const std::string& message) {
  raise(Diagnostic{DiagnosticKind::invalid_input, field, message});
}

// `why` explains the expected length and ends up in parentheses. For a 2 x 3 A and one value in b
// the message is "b has 1 value; expected 2 (one per row of A, which is 2 x 3)."
void check_length(const char* field, const char* name, std::size_t found, std::size_t expected, const std::string& why) {
  if (found == expected) return;
  refuse_shape(field, std::string(name) + " has " + std::to_string(found) + (found == 1 ? " value" : " values") +
                          "; expected " + std::to_string(expected) + " (" + why + ").");
}

// Shows the size of the representation rather than its numbers, except for a point. A set named
// safe with four inequalities in the plane reads <qor.Set 'safe': H-polyhedron in R^2, 4
// inequalities>.
std::string set_repr(const Set& set) {
  const auto& d = set.stored_description();
  const std::string space = "R^" + std::to_string(d.ambient_dimension);
  // std::visit needs one return type from all the lambdas, here std::string. A new branch that
  // returned a bare literal would not compile.
  const std::string body = std::visit(
      overloaded{[&](const sets::HRepresentation& h) {
                   std::string text = "H-polyhedron in " + space + ", " + plural(h.A.rows(), "inequality", "inequalities");
                   // Equations, like rays below, are mentioned only when there are some, since
                   // most readers of the text need just the main count.
                   if (h.A_eq.rows() > 0) text += ", " + plural(h.A_eq.rows(), "equation", "equations");
                   return text;
                 },
                 [&](const sets::VRepresentation& v) {
                   std::string text = "V-polyhedron in " + space + ", " + plural(v.V.rows(), "vertex", "vertices");
                   if (v.R.rows() > 0) text += ", " + plural(v.R.rows(), "ray", "rays");
                   return text;
                 },
                 [&](const sets::EmptyRepresentation&) { return "empty set in " + space; },
                 [&](const sets::UniversalRepresentation&) { return "whole space " + space; },
                 [&](const sets::SingletonRepresentation& p) {
                   // The values pass through a Python list into a tuple so that Python formats
                   // them: (1.0, 2.0), or (1.0,) in one dimension.
                   const std::vector<double> point(p.point.values().begin(), p.point.values().end());
                   return "point " + py::repr(py::tuple(py::cast(point))).cast<std::string>() + " in " + space;
                 }},
      set.stored_representation());
  // Taking the repr of the id adds quotes and escapes special characters, so an id with a line
  // break still prints on one line.
  return "<qor.Set " + py::repr(py::str(d.id)).cast<std::string>() + ": " + body + ">";
}

// One stored part of a set of representation R as an array, or None for a set of another kind.
template <class R, class Part>
py::object set_part(const Set& set, Part R::*part) {
  // Both template types follow from the member pointer: &HRepresentation::A names the alternative
  // to look for and picks the matrix form of array_of. get_if gives null for another kind of set,
  // which becomes None instead of an exception. The array is a copy, so writing to it in Python
  // leaves the set unchanged.
  const auto* r = std::get_if<R>(&set.stored_representation());
  if (r == nullptr) return py::none();
  return array_of(r->*part);
}

// No constructor is bound, so Python obtains a Set from the static factories here or from
// functions that return one. The properties have no setters, which keeps a set unchanged once it
// exists.
void bind_set(py::module_& m) {
  py::class_<Set>(m, "Set", "An immutable set of R^n: H- or V-polyhedron, empty, whole space or one point.")
      .def_static(
          "h_polyhedron",
          [](py::object id, py::object A, py::object b, py::object A_eq, py::object b_eq, py::object labels) {
            // A is converted first because its columns give the dimension n that A_eq, the header
            // and the error texts all use. n is a copy, so it stays valid after the matrix has
            // been moved.
            auto a = to_matrix(A, "A");
            auto bv = to_vector(b, "b");
            const std::size_t n = a.cols();
            check_length("sets.h.shape", "b", bv.size(), a.rows(), "one per row of A, which is " + dims(a.rows(), n));
            auto a_eq = to_matrix_or_empty(A_eq, "A_eq", n);
            // The width is compared only when there are rows: A_eq given as [] converts to 0 x 0,
            // and its missing columns are no error, whereas None has already become 0 x n.
            if (a_eq.cols() != n && a_eq.rows() > 0) {
              refuse_shape("sets.h.shape", "A_eq is " + dims(a_eq.rows(), a_eq.cols()) + "; expected " +
                                               std::to_string(n) + " columns (those of A, which is " + dims(a.rows(), n) + ").");
            }
            // A missing b_eq becomes an empty vector, and the length check below then does double
            // duty: with an A_eq of one row and no b_eq it reports 0 values where 1 was expected.
            auto b_eq_v = b_eq.is_none() ? unwrap(numeric::Vector::create({})) : to_vector(b_eq, "b_eq");
            check_length("sets.h.shape", "b_eq", b_eq_v.size(), a_eq.rows(),
                         "one per row of A_eq, which is " + dims(a_eq.rows(), a_eq.cols()));
            // The shapes have been checked by now, which must happen before the moves, as they
            // leave the local matrices in an unspecified state.
            return unwrap(Set::h_polyhedron(header_of(id, n, labels),
                                            sets::HRepresentation{std::move(a), std::move(bv), std::move(a_eq), std::move(b_eq_v)}));
          },
          py::arg("id"), py::arg("A"), py::arg("b"), py::arg("A_eq") = py::none(), py::arg("b_eq") = py::none(),
          py::arg("labels") = py::none(), "All x with A x <= b and A_eq x = b_eq; the dimension is the columns of A.")
      .def_static(
          "v_polyhedron",
          [](py::object id, py::object V, py::object R, py::object labels) {
            // Each row of V is one vertex, so a single vertex is written [[1, 2]]; the flat list
            // [1, 2] is refused as one-dimensional.
            auto v = to_matrix(V, "V");
            const std::size_t n = v.cols();
            auto r = to_matrix_or_empty(R, "R", n);
            // R follows the same rule as A_eq: None is 0 x n, an explicit [] is 0 x 0 and passes,
            // and the width counts only once there is a ray.
            if (r.rows() > 0 && r.cols() != n) {
              refuse_shape("sets.v.shape", "R is " + dims(r.rows(), r.cols()) + "; expected " + std::to_string(n) +
                                               " columns (those of V, which is " + dims(v.rows(), n) + ").");
            }
            return unwrap(Set::v_polyhedron(header_of(id, n, labels), sets::VRepresentation{std::move(v), std::move(r)}));
          },
          py::arg("id"), py::arg("V"), py::arg("R") = py::none(), py::arg("labels") = py::none(),
          "conv(rows of V) + cone(rows of R); the dimension is the columns of V.")
      .def_static(
          "empty", [](py::object id, py::object dimension, py::object labels) {
            // An empty set has no coefficients to read a dimension from, so it must be given; the
            // same holds for the whole space.
            return unwrap(Set::empty(header_of(id, to_count(dimension, "dimension"), labels)));
          },
          py::arg("id"), py::arg("dimension"), py::arg("labels") = py::none())
      .def_static(
          "universal", [](py::object id, py::object dimension, py::object labels) {
            return unwrap(Set::universal(header_of(id, to_count(dimension, "dimension"), labels)));
          },
          py::arg("id"), py::arg("dimension"), py::arg("labels") = py::none())
      .def_static(
          "singleton",
          [](py::object id, py::object point, py::object labels) {
            auto p = to_vector(point, "point");
            // The size is taken before the call because p is moved inside it and C++ does not fix
            // the order in which the arguments are evaluated.
            const std::size_t n = p.size();
            return unwrap(Set::singleton(header_of(id, n, labels), std::move(p)));
          },
          py::arg("id"), py::arg("point"), py::arg("labels") = py::none())
      .def_property_readonly("id", [](const Set& s) { return s.stored_description().id; })
      .def_property_readonly("dimension", [](const Set& s) { return s.stored_description().ambient_dimension; })
      .def_property_readonly("labels", [](const Set& s) { return py::tuple(py::cast(s.stored_description().labels)); })
      .def_property_readonly("kind", &set_kind,
                             "h_polyhedron, v_polyhedron, empty, universal or singleton")
      .def_property_readonly("representation_tag", [](const Set& s) { return s.stored_description().representation_tag; })
      .def_property_readonly("boundedness",
                             [](const Set& s) { return sets::to_string(s.stored_description().boundedness); })
      .def_property_readonly("is_known_empty", &Set::is_known_empty)
      .def_property_readonly("A", [](const Set& s) { return set_part(s, &sets::HRepresentation::A); })
      .def_property_readonly("b", [](const Set& s) { return set_part(s, &sets::HRepresentation::b); })
      .def_property_readonly("A_eq", [](const Set& s) { return set_part(s, &sets::HRepresentation::A_eq); })
      .def_property_readonly("b_eq", [](const Set& s) { return set_part(s, &sets::HRepresentation::b_eq); })
      .def_property_readonly("V", [](const Set& s) { return set_part(s, &sets::VRepresentation::V); })
      .def_property_readonly("R", [](const Set& s) { return set_part(s, &sets::VRepresentation::R); })
      .def_property_readonly("point", [](const Set& s) { return set_part(s, &sets::SingletonRepresentation::point); })
      .def("__repr__", &set_repr);
}

std::string shape_text(std::size_t rows, std::size_t cols) { return std::to_string(rows) + " x " + std::to_string(cols); }

// The shape of one coefficient against the one its state and input dimensions require.
void check_shape(const char* name, std::size_t stage, std::size_t rows, std::size_t cols, std::size_t want_rows,
                 std::size_t want_cols, const char* rule) {
  // Both dimensions are compared at once and shown together. If stage 0 has a 2 x 2 B and stage 1
  // a 2 x 1 one, the text is "B of stage 1 is 2 x 1; expected 2 x 2 (n x m, as in stage 0)."
  if (rows == want_rows && cols == want_cols) return;
  raise(Diagnostic{DiagnosticKind::invalid_input, "model.dynamics.coefficients",
                   std::string(name) + " of stage " + std::to_string(stage) + " is " + shape_text(rows, cols) +
                       "; expected " + shape_text(want_rows, want_cols) + " (" + rule + ")."});
}

// The state, control and disturbance dimensions, as read from the first stage.
struct Widths {
  std::size_t n, m, p;
};

// One stage of coefficients from a mapping with A, B, E and c, the names of problem files: E
// (the disturbance map) is the identity when absent, c (the offset) zero. `widths` holds the
// dimensions of the first stage, which every later stage repeats.
model::AuthoredDynamics dynamics_of(py::handle stage, std::size_t index, std::optional<Widths>& widths) {
  if (!py::isinstance<py::dict>(stage)) raise_type("dynamics", "a dict with A, B, E, c or a list of them", type_name(stage).c_str());
  const auto mapping = py::reinterpret_borrow<py::dict>(stage);
  for (auto item : mapping) {
    // Keys are turned into text first, so that a key that is not a string, such as 1, ends in the
    // refusal below and not in a failed cast.
    const auto key = py::str(item.first).cast<std::string>();
    if (key == "offset") {
      raise_argument("dynamics", "The stage offset is named c, as in problem files (x+ = A x + B u + E w + c).");
    }
    // Unknown keys are refused before any value is read. Otherwise a lower-case e would be ignored
    // and the identity would silently take the place of the disturbance map that was meant.
    if (key != "A" && key != "B" && key != "E" && key != "c") {
      raise_argument("dynamics", "Stage coefficients take only the keys A, B, E and c.");
    }
  }
  if (!mapping.contains("A") || !mapping.contains("B")) raise_argument("dynamics", "Stage coefficients need A and B.");
  model::AuthoredDynamics d;
  d.A = to_authored(mapping["A"], "A");
  d.B = to_authored(mapping["B"], "B");
  // For the first stage n is the row count of its own A, so the check below can fail only on the
  // columns: a 2 x 3 A is refused with 2 x 2 expected. For later stages n is fixed by stage 0, and
  // both sizes can fail.
  const std::size_t n = widths ? widths->n : d.A.rows;
  check_shape("A", index, d.A.rows, d.A.cols, n, n, widths ? "n x n, n the state dimension of stage 0" : "n x n, n its rows");
  if (mapping.contains("E")) {
    d.E = to_authored(mapping["E"], "E");
  } else {
    // The identity is stored flat, row by row, so diagonal entry i sits at i * n + i: for n = 2
    // the ones land at positions 0 and 3 of four.
    d.E = numeric::AuthoredMatrix{n, n, std::vector<double>(n * n, 0.0)};
    for (std::size_t i = 0; i < n; ++i) d.E.values[i * n + i] = 1.0;
  }
  // In the first stage m and p are the matrices' own column counts, so only the rows of B and E
  // are really tested. Later stages must repeat them. A stage that omits E gets n columns, so it
  // is refused if stage 0 gave an E of another width, say 3 x 1 with n = 3.
  const std::size_t m = widths ? widths->m : d.B.cols;
  const std::size_t p = widths ? widths->p : d.E.cols;
  check_shape("B", index, d.B.rows, d.B.cols, n, m, widths ? "n x m, as in stage 0" : "n x m, n the rows of A");
  check_shape("E", index, d.E.rows, d.E.cols, n, p, widths ? "n x p, as in stage 0" : "n x p, n the rows of A");
  // c is optional and its default is built with n zeros, so the length check below can fail only
  // for a c that was given.
  d.offset = mapping.contains("c") ? to_values(mapping["c"], "c") : std::vector<double>(n, 0.0);
  if (d.offset.size() != n) {
    raise(Diagnostic{DiagnosticKind::invalid_input, "model.dynamics.coefficients",
                     "c of stage " + std::to_string(index) + " has " + std::to_string(d.offset.size()) +
                         " values; expected " + std::to_string(n) + " (one per state)."});
  }
  // Recorded only once the whole stage has passed its checks, and only by the first stage; later
  // ones read the widths but do not change them.
  if (!widths) widths = Widths{n, m, p};
  return d;
}

// The keys are those dynamics_of accepts, so a dict returned by System.stage can be edited and
// passed back to System.create. The arrays are copies, and editing them does not touch the system.
py::dict stage_dict(const model::Dynamics& d) {
  py::dict out;
  out["A"] = array_of(d.A);
  out["B"] = array_of(d.B);
  out["E"] = array_of(d.E);
  out["c"] = array_of(d.offset);
  return out;
}

// T is the number of transitions, one less than the number of state times; two states, one control
// and two disturbances over five stages read <qor.System: n=2, m=1, p=2, T=5>.
std::string system_repr(const model::System& s) {
  const auto d = s.dimensions();
  return "<qor.System: n=" + std::to_string(d.state_dim) + ", m=" + std::to_string(d.control_dim) +
         ", p=" + std::to_string(d.external_dim) + ", T=" + std::to_string(s.horizon()) + ">";
}

void bind_system(py::module_& m) {
  py::class_<model::System>(m, "System", "An immutable discrete-time affine system x+ = A x + B u + E w + c.")
      .def_static(
          "create",
          [](py::object dynamics, py::object state_times, py::object dimensions, py::object time_domain) {
            model::SystemSpec system_spec{};
            // Discrete is the default when no time domain is named. "continuous" is not refused
            // here but passed on for System::create to judge; any other text is an error.
            system_spec.time_domain = model::TimeDomain::discrete;
            if (!time_domain.is_none()) {
              const auto domain = to_text(time_domain, "time_domain");
              if (domain == "continuous") system_spec.time_domain = model::TimeDomain::continuous;
              else if (domain != "discrete") raise_argument("time_domain", "Expected \"discrete\" or \"continuous\".");
            }
            // Points at the first stage inside system_spec.dynamics, from which the default
            // dimensions are read. It is set only after the stages have been stored there, and the
            // variant must not be assigned again while it is in use.
            const model::AuthoredDynamics* first = nullptr;
            std::optional<Widths> widths;
            if (py::isinstance<py::dict>(dynamics)) {
              // The variant's first alternative is one set of coefficients for the whole horizon,
              // the second a list with one per stage. A single dict is reported as stage 0 in
              // error messages.
              system_spec.dynamics = dynamics_of(dynamics, 0, widths);
              first = &std::get<0>(system_spec.dynamics);
            } else if (py::isinstance<py::list>(dynamics) || py::isinstance<py::tuple>(dynamics)) {
              std::vector<model::AuthoredDynamics> stages;
              // The size before the push is the index of the stage being read. `widths` is empty
              // for the first call and carries that stage's dimensions into the following ones.
              for (py::handle stage : dynamics) stages.push_back(dynamics_of(stage, stages.size(), widths));
              system_spec.dynamics = std::move(stages);
              const auto& list = std::get<1>(system_spec.dynamics);
              // An empty list is accepted at this point but leaves no shapes to read, so `first`
              // stays null and the dimensions must be given explicitly.
              if (!list.empty()) first = &list.front();
            } else {
              raise_type("dynamics", "a dict with A, B, E, c or a list of them", type_name(dynamics).c_str());
            }
            if (!dimensions.is_none()) {
              const auto dims = to_indices(dimensions, "dimensions");
              if (dims.size() != 3) raise_argument("dimensions", "Expected (state, control, external) dimensions.");
              // Given dimensions replace the derived ones and are handed on as they are, without
              // being compared to the stage shapes here.
              system_spec.dimensions = {dims[0], dims[1], dims[2]};
            } else if (first != nullptr) {
              // The shapes of stage 0 serve for the whole system because dynamics_of has already
              // held the later stages to them.
              system_spec.dimensions = {first->A.rows, first->B.cols, first->E.cols};
            } else {
              raise_argument("dimensions", "Dimensions are needed when no stage is given.");
            }
            const auto times = to_values(state_times, "state_times");
            return unwrap(model::System::create(system_spec, times));
          },
          py::arg("dynamics"), py::arg("state_times"), py::arg("dimensions") = py::none(),
          py::arg("time_domain") = py::none(),
          "dynamics: one dict {A, B, E, c} for every stage, or a list with one per stage, with the names\n"
          "and meanings of problem files: E is the identity when absent, c (the offset) zero.\n"
          "dimensions (n, m, p) default to the shapes of the first stage; state_times holds T+1 times.")
      .def_property_readonly("dimensions",
                             [](const model::System& s) {
                               const auto d = s.dimensions();
                               return py::make_tuple(d.state_dim, d.control_dim, d.external_dim);
                             })
      .def_property_readonly("horizon", &model::System::horizon)
      .def_property_readonly("state_times", [](const model::System& s) { return array_of(s.state_times()); })
      .def(
          "stage", [](const model::System& s, py::object k) { return stage_dict(unwrap(s.stage_dynamics(to_count(k, "k")))); },
          py::arg("k"), "The coefficients of transition k as a dict of arrays.")
      .def(
          "step",
          [](const model::System& s, py::object k, py::object x, py::object u, py::object w) {
            // Separate statements fix the order of conversion, so with several bad arguments the
            // first of k, x, u and w is reported.
            const auto kk = to_count(k, "k");
            const auto xv = to_values(x, "x");
            const auto uv = to_values(u, "u");
            const auto wv = to_values(w, "w");
            return array_of(unwrap(s.step(kk, xv, uv, wv)));
          },
          py::arg("k"), py::arg("x"), py::arg("u"), py::arg("w"))
      .def("__repr__", &system_repr);
}

// Unlike the tolerances of the short builder functions, None is not accepted here, since to_double
// refuses it. The defaults come from QOR_POLICY_ARGS instead.
optimization::ObjectivePolicy policy_of(py::object absolute_tolerance, py::object relative_tolerance, py::object assurance) {
  optimization::ObjectivePolicy policy{optimization::Assurance::numerical, to_double(absolute_tolerance, "absolute_tolerance"),
                                       to_double(relative_tolerance, "relative_tolerance")};
  const auto name = to_text(assurance, "assurance");
  // Compared with the library's own names, so the text accepted here is the same text the policy
  // property gives back. The match is exact, upper and lower case included.
  if (name == optimization::to_string(optimization::Assurance::validated)) policy.assurance = optimization::Assurance::validated;
  else if (name != optimization::to_string(optimization::Assurance::numerical)) {
    raise_argument("assurance", "Expected \"numerical\" or \"validated\".");
  }
  return policy;
}

const char* objective_kind(const Objective& o) {
  return std::visit(overloaded{[](const optimization::AffineTerminal&) { return "affine"; },
                               [](const optimization::QuadraticTerminal&) { return "quadratic"; },
                               [](const optimization::ResidualNormTerminal&) { return "residual_norm"; }},
                    o.terminal());
}

// The keys repeat the argument names of the matching factory, so the terms of an objective can be
// passed back as keywords: Q, q and offset for a quadratic one, C and target for a residual norm.
py::dict objective_terms(const Objective& o) {
  py::dict out;
  const auto& t = o.terminal();
  if (const auto* a = std::get_if<optimization::AffineTerminal>(&t)) {
    out["coefficients"] = array_of(a->coefficients);
    out["offset"] = a->offset;
  } else if (const auto* q = std::get_if<optimization::QuadraticTerminal>(&t)) {
    out["Q"] = array_of(q->quadratic);
    out["q"] = array_of(q->linear);
    out["offset"] = q->offset;
  } else {
    // std::get throws if the variant holds something else. A new kind of objective needs its own
    // branch above this, and unlike with the visits the compiler will not ask for it.
    const auto& r = std::get<optimization::ResidualNormTerminal>(t);
    out["C"] = array_of(r.map);
    out["target"] = array_of(r.target);
  }
  return out;
}

std::string objective_repr(const Objective& o) {
  // The lambdas return string literals, which live for the whole program, so the pointer stays
  // valid after the visit.
  const char* shown = std::visit(overloaded{[](const optimization::AffineTerminal&) { return "affine coefficients'x + offset"; },
                                            [](const optimization::QuadraticTerminal&) {
                                              return "quadratic 0.5*x'Q*x + q'x + offset";
                                            },
                                            [](const optimization::ResidualNormTerminal&) {
                                              return "residual norm ||C x - target||_2";
                                            }},
                                 o.terminal());
  return std::string("<qor.Objective: ") + shown + " on R^" + std::to_string(o.dimension()) + ">";
}

// Shared by the three factories below, so their policy arguments keep the same names and defaults.
// The order must match the lambda parameters at, rt and as, because pybind11 pairs names with
// parameters by position.
#define QOR_POLICY_ARGS                                                                              \
  py::kw_only(), py::arg("absolute_tolerance") = 1e-8, py::arg("relative_tolerance") = 1e-8, \
      py::arg("assurance") = "numerical"

void bind_objective(py::module_& m) {
  py::class_<Objective>(m, "Objective", "An immutable terminal objective, validated at creation.")
      .def_static(
          "affine",
          [](py::object coefficients, py::object offset, py::object at, py::object rt, py::object as, py::kwargs rest) {
            // c was this argument's old name; in problem files c is the dynamics offset.
            if (rest.contains("c")) {
              raise_argument("c", "The affine objective's coefficients are named coefficients, as in problem files; "
                                  "c is the dynamics offset.");
            }
            // The old name is tested first for its own message; any other stray keyword ends here,
            // since py::kwargs would otherwise accept and ignore it.
            if (rest.size() > 0) throw py::type_error("affine() got an unexpected keyword argument");
            // `coefficients` has None as its default although it is required. Without that default
            // a call using only the old name c would fail in pybind11's argument matching and
            // never reach the message above, so a missing value has to be refused by hand.
            if (coefficients.is_none()) throw py::type_error("affine() missing required argument: coefficients");
            optimization::AffineDefinition d{to_values(coefficients, "coefficients"), to_double(offset, "offset")};
            return unwrap(Objective::create(d, policy_of(at, rt, as)));
          },
          py::arg("coefficients") = py::none(), py::arg("offset") = 0.0, QOR_POLICY_ARGS, "coefficients'x + offset")
      .def_static(
          "quadratic",
          [](py::object Q, py::object q, py::object offset, py::object at, py::object rt, py::object as) {
            // The linear term is left empty at first because its default length depends on Q,
            // which has to be converted and found square before it can be filled in.
            optimization::QuadraticDefinition d{to_authored(Q, "Q"), {}, to_double(offset, "offset")};
            if (d.quadratic.rows != d.quadratic.cols) {
              refuse_shape("objective.shape", "Q is " + dims(d.quadratic.rows, d.quadratic.cols) + "; expected a square matrix.");
            }
            // A missing q becomes one zero per row of Q, 3 zeros for a 3 x 3 matrix, and so passes
            // the length check below by construction.
            d.linear = q.is_none() ? std::vector<double>(d.quadratic.rows, 0.0) : to_values(q, "q");
            check_length("objective.shape", "q", d.linear.size(), d.quadratic.rows,
                         "one per row of Q, which is " + dims(d.quadratic.rows, d.quadratic.cols));
            return unwrap(Objective::create(d, policy_of(at, rt, as)));
          },
          py::arg("Q"), py::arg("q") = py::none(), py::arg("offset") = 0.0, QOR_POLICY_ARGS,
          "0.5*x'Q*x + q'x + offset; q defaults to zeros")
      .def_static(
          "residual_norm",
          [](py::object C, py::object target, py::object at, py::object rt, py::object as, py::kwargs rest) {
            // r was this argument's old name; problem files call it target.
            if (rest.contains("r")) raise_argument("r", "The residual's target is named target, as in problem files.");
            if (rest.size() > 0) throw py::type_error("residual_norm() got an unexpected keyword argument");
            // As with the affine coefficients, the None default exists so that the old name gets
            // its message. Here a target is required, while the function residual_norm_objective
            // takes zero when it is absent.
            if (target.is_none()) throw py::type_error("residual_norm() missing required argument: target");
            optimization::ResidualNormDefinition d{to_authored(C, "C"), to_values(target, "target")};
            // There is one target value per row of C, not per state: a 3 x 2 map on the plane
            // needs 3 values.
            check_length("objective.shape", "target", d.target.size(), d.map.rows,
                         "one per row of C, which is " + dims(d.map.rows, d.map.cols));
            return unwrap(Objective::create(d, policy_of(at, rt, as)));
          },
          py::arg("C"), py::arg("target") = py::none(), QOR_POLICY_ARGS, "||C x - target||_2")
      .def_property_readonly("kind", &objective_kind)
      .def_property_readonly("dimension", &Objective::dimension)
      .def_property_readonly("terms", &objective_terms, "The stored coefficients as a dict of arrays and numbers.")
      .def_property_readonly("policy",
                             [](const Objective& o) {
                               // The dict is built anew on each access, so changing it in Python
                               // does not change the objective's tolerances.
                               const auto p = o.policy();
                               py::dict out;
                               out["assurance"] = optimization::to_string(p.assurance);
                               out["absolute_tolerance"] = p.absolute_tolerance;
                               out["relative_tolerance"] = p.relative_tolerance;
                               return out;
                             })
      .def_property_readonly("psd_certificate",
                             [](const Objective& o) -> py::object {
                               // The certificate is optional, and an objective that holds none
                               // answers None, so Python code must test for that before reading
                               // its keys.
                               const auto& c = o.psd_certificate();
                               if (!c) return py::none();
                               py::dict out;
                               out["asymmetry"] = c->symmetry.asymmetry;
                               out["min_eigenvalue"] = c->spectrum.min_eigenvalue;
                               out["spectral_scale"] = c->spectrum.spectral_scale;
                               out["method"] = c->spectrum.method;
                               return out;
                             })
      .def(
          "evaluate", [](const Objective& o, py::object x) {
            const auto point = to_values(x, "x");
            return unwrap(o.evaluate(point));
          },
          py::arg("x"))
      .def("__repr__", &objective_repr);
}

// Three actions over one stage in the plane read <qor.MinimaxProblem 'p1': 3 actions over 1 stage,
// state dimension 2>. The id is quoted by Python's repr, as it is for a set.
std::string problem_repr(const FiniteMinimaxProblem& p) {
  return "<qor.MinimaxProblem " + py::repr(py::str(p.problem_id)).cast<std::string>() + ": " +
         plural(p.actions.size(), "action", "actions") + " over " + plural(p.system.horizon(), "stage", "stages") + ", state dimension " +
         std::to_string(p.system.dimensions().state_dim) + ">";
}

py::array_t<double> actions_array(const FiniteMinimaxProblem& p) {
  py::array_t<double> out({static_cast<py::ssize_t>(p.actions.size()), static_cast<py::ssize_t>(p.action_dimension)});
  double* data = out.mutable_data();
  for (const auto& row : p.actions) {
    // The array always has action_dimension columns, whatever the stored rows hold. For [1, 2]
    // with an action_dimension of 3 the row shows as [1, 2, 0], and with 1 it shows as [1]. The
    // new array's memory starts uninitialised, so each cell has to be written, and the index test
    // keeps a short row from being read past its end.
    for (std::size_t j = 0; j < p.action_dimension; ++j) *data++ = j < row.size() ? row[j] : 0.0;
  }
  return out;
}

void bind_problem(py::module_& m) {
  py::class_<FiniteMinimaxProblem>(m, "MinimaxProblem",
                                   "The request of the finite minimax search; checked when it is solved.")
      .def(py::init([](py::object problem_id, py::object request_id, py::object system, py::object initial,
                       py::object actions, py::object disturbances, py::object safe, py::object objective,
                       py::object action_dimension) {
             // The actions are converted before the rest because the default action dimension may
             // come from their width.
             auto rows = to_rows(actions, "actions");
             const auto& sys = to_object<model::System>(system, "system", "qor.System");
             // Three sources in order of priority: the explicit argument, the width of the first
             // action, and the system's control dimension when there are no actions. An empty list
             // with a system of two controls therefore gives an action dimension of 2. An explicit
             // value is not compared with the rows here.
             std::size_t m_dim = sys.dimensions().control_dim;
             if (!action_dimension.is_none()) m_dim = to_count(action_dimension, "action_dimension");
             else if (!rows.empty()) m_dim = rows.front().size();
             // A braced list is evaluated from left to right, so the first bad argument in this
             // order is the one reported. `initial` and the disturbances must not be H-polyhedra
             // and are checked for it here, while `safe` accepts them, being read with
             // to_set_list.
             return FiniteMinimaxProblem{to_text(problem_id, "problem_id"),
                                         to_text(request_id, "request_id"),
                                         sys,
                                         vertex_set(initial, "initial"),
                                         m_dim,
                                         std::move(rows),
                                         vertex_sets(disturbances, "disturbances"),
                                         to_set_list(safe, "safe"),
                                         to_object<Objective>(objective, "objective", "qor.Objective")};
           }),
           py::kw_only(), py::arg("problem_id"), py::arg("request_id"), py::arg("system"), py::arg("initial"),
           py::arg("actions"), py::arg("disturbances"), py::arg("safe"), py::arg("objective"),
           py::arg("action_dimension") = py::none(),
           "disturbances: one set per stage; safe: one set per state time; actions: one row per action.")
      .def_readonly("problem_id", &FiniteMinimaxProblem::problem_id)
      .def_readonly("request_id", &FiniteMinimaxProblem::request_id)
      .def_readonly("system", &FiniteMinimaxProblem::system)
      .def_readonly("initial", &FiniteMinimaxProblem::initial)
      .def_readonly("objective", &FiniteMinimaxProblem::objective)
      .def_readonly("action_dimension", &FiniteMinimaxProblem::action_dimension)
      .def_property_readonly("actions", &actions_array)
      .def_property_readonly("disturbances", [](const FiniteMinimaxProblem& p) { return py::tuple(py::cast(p.disturbances)); })
      .def_property_readonly("safe", [](const FiniteMinimaxProblem& p) { return py::tuple(py::cast(p.safe)); })
      .def("__repr__", &problem_repr);
}

}  // namespace

// Sets, systems and objectives are registered before the problem that exposes them. pybind11
// writes signatures when a function is defined, and a type it does not know yet would appear there
// under its C++ name.
void bind_descriptions(py::module_& m) {
  bind_set(m);
  bind_system(m);
  bind_objective(m);
  bind_problem(m);
}

}  // namespace qor::python
