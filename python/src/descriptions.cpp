// Sets, systems, objectives and the minimax problem: their factories, read access and repr.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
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

const char* const set_kinds[] = {"h_polyhedron", "v_polyhedron", "empty", "universal", "singleton"};

SetHeader header_of(py::handle id, std::size_t dimension, py::handle labels) {
  return SetHeader{to_text(id, "id"), dimension, to_labels(labels, "labels")};
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string set_repr(const Set& set) {
  const auto& d = set.stored_description();
  std::string text = "<qor.Set " + py::repr(py::str(d.id)).cast<std::string>() + ": ";
  const std::string space = "R^" + std::to_string(d.ambient_dimension);
  const auto& r = set.stored_representation();
  switch (r.index()) {
    case 0: {
      const auto& h = std::get<sets::HRepresentation>(r);
      text += "H-polyhedron in " + space + ", " + plural(h.A.rows(), "inequality", "inequalities");
      if (h.A_eq.rows() > 0) text += ", " + plural(h.A_eq.rows(), "equation", "equations");
      break;
    }
    case 1: {
      const auto& v = std::get<sets::VRepresentation>(r);
      text += "V-polyhedron in " + space + ", " + plural(v.V.rows(), "vertex", "vertices");
      if (v.R.rows() > 0) text += ", " + plural(v.R.rows(), "ray", "rays");
      break;
    }
    case 2: text += "empty set in " + space; break;
    case 3: text += "whole space " + space; break;
    default: {
      const auto& p = std::get<sets::SingletonRepresentation>(r);
      text += "point " + py::repr(py::tuple(py::cast(std::vector<double>(p.point.values().begin(), p.point.values().end()))))
                             .cast<std::string>() + " in " + space;
    }
  }
  return text + ">";
}

py::object set_part(const Set& set, int representation, int part) {
  const auto& r = set.stored_representation();
  if (static_cast<int>(r.index()) != representation) return py::none();
  if (const auto* h = std::get_if<sets::HRepresentation>(&r)) {
    switch (part) {
      case 0: return array_of(h->A);
      case 1: return array_of(h->b);
      case 2: return array_of(h->A_eq);
      default: return array_of(h->b_eq);
    }
  }
  if (const auto* v = std::get_if<sets::VRepresentation>(&r)) return part == 0 ? array_of(v->V) : array_of(v->R);
  return array_of(std::get<sets::SingletonRepresentation>(r).point);
}

void bind_set(py::module_& m) {
  py::class_<Set>(m, "Set", "An immutable set of R^n: H- or V-polyhedron, empty, whole space or one point.")
      .def_static(
          "h_polyhedron",
          [](py::object id, py::object A, py::object b, py::object A_eq, py::object b_eq, py::object labels) {
            auto a = to_matrix(A, "A");
            auto bv = to_vector(b, "b");
            const std::size_t n = a.cols();
            auto a_eq = to_matrix_or_empty(A_eq, "A_eq", n);
            auto b_eq_v = b_eq.is_none() ? unwrap(numeric::Vector::create({})) : to_vector(b_eq, "b_eq");
            return unwrap(Set::h_polyhedron(header_of(id, n, labels),
                                            sets::HRepresentation{std::move(a), std::move(bv), std::move(a_eq), std::move(b_eq_v)}));
          },
          py::arg("id"), py::arg("A"), py::arg("b"), py::arg("A_eq") = py::none(), py::arg("b_eq") = py::none(),
          py::arg("labels") = py::none(), "All x with A x <= b and A_eq x = b_eq; the dimension is the columns of A.")
      .def_static(
          "v_polyhedron",
          [](py::object id, py::object V, py::object R, py::object labels) {
            auto v = to_matrix(V, "V");
            const std::size_t n = v.cols();
            auto r = to_matrix_or_empty(R, "R", n);
            return unwrap(Set::v_polyhedron(header_of(id, n, labels), sets::VRepresentation{std::move(v), std::move(r)}));
          },
          py::arg("id"), py::arg("V"), py::arg("R") = py::none(), py::arg("labels") = py::none(),
          "conv(rows of V) + cone(rows of R); the dimension is the columns of V.")
      .def_static(
          "empty", [](py::object id, py::object dimension, py::object labels) {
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
            const std::size_t n = p.size();
            return unwrap(Set::singleton(header_of(id, n, labels), std::move(p)));
          },
          py::arg("id"), py::arg("point"), py::arg("labels") = py::none())
      .def_property_readonly("id", [](const Set& s) { return s.stored_description().id; })
      .def_property_readonly("dimension", [](const Set& s) { return s.stored_description().ambient_dimension; })
      .def_property_readonly("labels", [](const Set& s) { return py::tuple(py::cast(s.stored_description().labels)); })
      .def_property_readonly("kind", [](const Set& s) { return set_kinds[s.stored_representation().index()]; },
                             "h_polyhedron, v_polyhedron, empty, universal or singleton")
      .def_property_readonly("representation_tag", [](const Set& s) { return s.stored_description().representation_tag; })
      .def_property_readonly("boundedness",
                             [](const Set& s) {
                               switch (s.stored_description().boundedness) {
                                 case sets::Boundedness::bounded: return "bounded";
                                 case sets::Boundedness::unbounded: return "unbounded";
                                 default: return "unknown";
                               }
                             })
      .def_property_readonly("is_known_empty", &Set::is_known_empty)
      .def_property_readonly("A", [](const Set& s) { return set_part(s, 0, 0); })
      .def_property_readonly("b", [](const Set& s) { return set_part(s, 0, 1); })
      .def_property_readonly("A_eq", [](const Set& s) { return set_part(s, 0, 2); })
      .def_property_readonly("b_eq", [](const Set& s) { return set_part(s, 0, 3); })
      .def_property_readonly("V", [](const Set& s) { return set_part(s, 1, 0); })
      .def_property_readonly("R", [](const Set& s) { return set_part(s, 1, 1); })
      .def_property_readonly("point", [](const Set& s) { return set_part(s, 4, 0); })
      .def("__repr__", &set_repr);
}

// One stage of coefficients from a mapping with A, B, E and offset (E and offset optional:
// none of the external input, zero offset).
model::AuthoredDynamics dynamics_of(py::handle stage) {
  if (!py::isinstance<py::dict>(stage)) raise_type("dynamics", "a dict with A, B, E, offset or a list of them", type_name(stage).c_str());
  const auto mapping = py::reinterpret_borrow<py::dict>(stage);
  for (auto item : mapping) {
    const auto key = py::str(item.first).cast<std::string>();
    if (key != "A" && key != "B" && key != "E" && key != "offset") {
      raise_argument("dynamics", "Stage coefficients take only the keys A, B, E and offset.");
    }
  }
  if (!mapping.contains("A") || !mapping.contains("B")) raise_argument("dynamics", "Stage coefficients need A and B.");
  model::AuthoredDynamics d;
  d.A = to_authored(mapping["A"], "A");
  d.B = to_authored(mapping["B"], "B");
  d.E = mapping.contains("E") ? to_authored(mapping["E"], "E") : numeric::AuthoredMatrix{d.A.rows, 0, {}};
  d.offset = mapping.contains("offset") ? to_values(mapping["offset"], "offset") : std::vector<double>(d.A.rows, 0.0);
  return d;
}

py::dict stage_dict(const model::Dynamics& d) {
  py::dict out;
  out["A"] = array_of(d.A);
  out["B"] = array_of(d.B);
  out["E"] = array_of(d.E);
  out["offset"] = array_of(d.offset);
  return out;
}

std::string system_repr(const model::System& s) {
  const auto d = s.dimensions();
  return "<qor.System: n=" + std::to_string(d.state_dim) + ", m=" + std::to_string(d.control_dim) +
         ", p=" + std::to_string(d.external_dim) + ", T=" + std::to_string(s.horizon()) + ">";
}

void bind_system(py::module_& m) {
  py::class_<model::System>(m, "System", "An immutable discrete-time affine system x+ = A x + B u + E w + offset.")
      .def_static(
          "create",
          [](py::object dynamics, py::object state_times, py::object dimensions, py::object time_domain) {
            model::SystemSpec system_spec{};
            system_spec.time_domain = model::TimeDomain::discrete;
            if (!time_domain.is_none()) {
              const auto domain = to_text(time_domain, "time_domain");
              if (domain == "continuous") system_spec.time_domain = model::TimeDomain::continuous;
              else if (domain != "discrete") raise_argument("time_domain", "Expected \"discrete\" or \"continuous\".");
            }
            const model::AuthoredDynamics* first = nullptr;
            if (py::isinstance<py::dict>(dynamics)) {
              system_spec.dynamics = dynamics_of(dynamics);
              first = &std::get<0>(system_spec.dynamics);
            } else if (py::isinstance<py::list>(dynamics) || py::isinstance<py::tuple>(dynamics)) {
              std::vector<model::AuthoredDynamics> stages;
              for (py::handle stage : dynamics) stages.push_back(dynamics_of(stage));
              system_spec.dynamics = std::move(stages);
              const auto& list = std::get<1>(system_spec.dynamics);
              if (!list.empty()) first = &list.front();
            } else {
              raise_type("dynamics", "a dict with A, B, E, offset or a list of them", type_name(dynamics).c_str());
            }
            if (!dimensions.is_none()) {
              const auto dims = to_indices(dimensions, "dimensions");
              if (dims.size() != 3) raise_argument("dimensions", "Expected (state, control, external) dimensions.");
              system_spec.dimensions = {dims[0], dims[1], dims[2]};
            } else if (first != nullptr) {
              system_spec.dimensions = {first->A.rows, first->B.cols, first->E.cols};
            } else {
              raise_argument("dimensions", "Dimensions are needed when no stage is given.");
            }
            const auto times = to_values(state_times, "state_times");
            return unwrap(model::System::create(system_spec, times));
          },
          py::arg("dynamics"), py::arg("state_times"), py::arg("dimensions") = py::none(),
          py::arg("time_domain") = py::none(),
          "dynamics: one dict {A, B, E, offset} for every stage, or a list with one per stage; "
          "dimensions (n, m, p) default to the shapes of the first stage.")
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
            const auto kk = to_count(k, "k");
            const auto xv = to_values(x, "x");
            const auto uv = to_values(u, "u");
            const auto wv = to_values(w, "w");
            return array_of(unwrap(s.step(kk, xv, uv, wv)));
          },
          py::arg("k"), py::arg("x"), py::arg("u"), py::arg("w"))
      .def("__repr__", &system_repr);
}

optimization::ObjectivePolicy policy_of(py::object absolute_tolerance, py::object relative_tolerance, py::object assurance) {
  optimization::ObjectivePolicy policy{optimization::Assurance::numerical, to_double(absolute_tolerance, "absolute_tolerance"),
                                       to_double(relative_tolerance, "relative_tolerance")};
  const auto name = to_text(assurance, "assurance");
  if (name == "validated") policy.assurance = optimization::Assurance::validated;
  else if (name != "numerical") raise_argument("assurance", "Expected \"numerical\" or \"validated\".");
  return policy;
}

const char* const objective_kinds[] = {"affine", "quadratic", "residual_norm"};

py::dict objective_terms(const Objective& o) {
  py::dict out;
  const auto& t = o.terminal();
  if (const auto* a = std::get_if<optimization::AffineTerminal>(&t)) {
    out["c"] = array_of(a->coefficients);
    out["offset"] = a->offset;
  } else if (const auto* q = std::get_if<optimization::QuadraticTerminal>(&t)) {
    out["Q"] = array_of(q->quadratic);
    out["q"] = array_of(q->linear);
    out["offset"] = q->offset;
  } else {
    const auto& r = std::get<optimization::ResidualNormTerminal>(t);
    out["C"] = array_of(r.map);
    out["r"] = array_of(r.target);
  }
  return out;
}

std::string objective_repr(const Objective& o) {
  static const char* const shown[] = {"affine c'x + offset", "quadratic 0.5*x'Q*x + q'x + offset",
                                      "residual norm ||C x - r||_2"};
  return std::string("<qor.Objective: ") + shown[o.terminal().index()] + " on R^" + std::to_string(o.dimension()) + ">";
}

#define QOR_POLICY_ARGS                                                                              \
  py::kw_only(), py::arg("absolute_tolerance") = 1e-8, py::arg("relative_tolerance") = 1e-8, \
      py::arg("assurance") = "numerical"

void bind_objective(py::module_& m) {
  py::class_<Objective>(m, "Objective", "An immutable terminal objective, validated at creation.")
      .def_static(
          "affine",
          [](py::object c, py::object offset, py::object at, py::object rt, py::object as) {
            optimization::AffineDefinition d{to_values(c, "c"), to_double(offset, "offset")};
            return unwrap(Objective::create(d, policy_of(at, rt, as)));
          },
          py::arg("c"), py::arg("offset") = 0.0, QOR_POLICY_ARGS, "c'x + offset")
      .def_static(
          "quadratic",
          [](py::object Q, py::object q, py::object offset, py::object at, py::object rt, py::object as) {
            optimization::QuadraticDefinition d{to_authored(Q, "Q"), {}, to_double(offset, "offset")};
            d.linear = q.is_none() ? std::vector<double>(d.quadratic.rows, 0.0) : to_values(q, "q");
            return unwrap(Objective::create(d, policy_of(at, rt, as)));
          },
          py::arg("Q"), py::arg("q") = py::none(), py::arg("offset") = 0.0, QOR_POLICY_ARGS,
          "0.5*x'Q*x + q'x + offset; q defaults to zeros")
      .def_static(
          "residual_norm",
          [](py::object C, py::object r, py::object at, py::object rt, py::object as) {
            optimization::ResidualNormDefinition d{to_authored(C, "C"), to_values(r, "r")};
            return unwrap(Objective::create(d, policy_of(at, rt, as)));
          },
          py::arg("C"), py::arg("r"), QOR_POLICY_ARGS, "||C x - r||_2")
      .def_property_readonly("kind", [](const Objective& o) { return objective_kinds[o.terminal().index()]; })
      .def_property_readonly("dimension", &Objective::dimension)
      .def_property_readonly("terms", &objective_terms, "The stored coefficients as a dict of arrays and numbers.")
      .def_property_readonly("policy",
                             [](const Objective& o) {
                               const auto p = o.policy();
                               py::dict out;
                               out["assurance"] = "numerical";
                               out["absolute_tolerance"] = p.absolute_tolerance;
                               out["relative_tolerance"] = p.relative_tolerance;
                               return out;
                             })
      .def_property_readonly("psd_certificate",
                             [](const Objective& o) -> py::object {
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

std::string problem_repr(const FiniteMinimaxProblem& p) {
  return "<qor.MinimaxProblem " + py::repr(py::str(p.problem_id)).cast<std::string>() + ": " +
         plural(p.actions.size(), "action", "actions") + " over " + plural(p.system.horizon(), "stage", "stages") + ", state dimension " +
         std::to_string(p.system.dimensions().state_dim) + ">";
}

py::array_t<double> actions_array(const FiniteMinimaxProblem& p) {
  py::array_t<double> out({static_cast<py::ssize_t>(p.actions.size()), static_cast<py::ssize_t>(p.action_dimension)});
  double* data = out.mutable_data();
  for (const auto& row : p.actions) {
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
             auto rows = to_rows(actions, "actions");
             const auto& sys = to_object<model::System>(system, "system", "qor.System");
             std::size_t m_dim = sys.dimensions().control_dim;
             if (!action_dimension.is_none()) m_dim = to_count(action_dimension, "action_dimension");
             else if (!rows.empty()) m_dim = rows.front().size();
             return FiniteMinimaxProblem{to_text(problem_id, "problem_id"),
                                         to_text(request_id, "request_id"),
                                         sys,
                                         to_object<Set>(initial, "initial", "qor.Set"),
                                         m_dim,
                                         std::move(rows),
                                         to_set_list(disturbances, "disturbances"),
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

void bind_descriptions(py::module_& m) {
  bind_set(m);
  bind_system(m);
  bind_objective(m);
  bind_problem(m);
}

}  // namespace qor::python
