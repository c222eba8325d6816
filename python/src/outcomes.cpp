// Result objects: thin read-only classes over the library's records, with one-line reprs.

#include "outcomes.hpp"

#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "pruning.hpp"
#include "qor/planning/summary.hpp"
#include "qor/pruning/summary.hpp"

namespace qor::python {
namespace {

using namespace planning;

// Carries no data: to_python returns it for the library's EmptyVertexSet alternative, and Python
// sees only its status and repr.
struct EmptyVertexSetResult {};

// Converts through the record_to_python overload that matches Record, so one template serves full
// and compact records. Position i of the tuple is position i of the vector, which the lookup in
// minimizers relies on. An empty vector gives an empty tuple.
template <class Record>
py::tuple records_tuple(const std::vector<Record>& records) {
  py::tuple out(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) out[i] = record_to_python(records[i]);
  return out;
}

// RejectedPlan is a plain bound class here, not a variant, so each element is cast directly. The
// cast copies, so the Python objects do not depend on the vector afterwards.
py::tuple rejected_tuple(const std::vector<RejectedPlan>& records) {
  py::tuple out(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) out[i] = py::cast(records[i]);
  return out;
}

// NumericalOptimal and CompactOptimal. The records become Python objects on first use, once,
// so a caller who reads only the value pays nothing for them and indexing them stays cheap.
template <bool Compact>
struct OptimalResult {
  using Record = std::conditional_t<Compact, CompactPlanRecord, PlanRecord>;
  std::string problem_id;
  std::string request_id;
  double value;
  std::vector<std::size_t> minimizing_plan_indices;
  Assurance assurance;
  // Not owned. It points into the outcome that source shares, so both must be set from the same
  // outcome; a copy of this struct stays valid because it copies source too.
  const std::vector<Record>* records;  // inside source
  MinimaxSource source;
  // Mutable because the const getter fills it. A null object means not built yet; an empty tuple
  // is not null, so even a result without records is converted only once.
  mutable py::object plans_cache{};

  [[nodiscard]] py::object plans() const {
    if (!plans_cache) plans_cache = records_tuple(*records);
    return plans_cache;
  }
};

// Shares its outcome in the same way as OptimalResult: records points into what source keeps
// alive, and plans_cache is filled by the first read of rejected_plans.
struct InfeasibleResult {
  std::string problem_id;
  std::string request_id;
  Assurance assurance;
  const std::vector<RejectedPlan>* records;  // inside source
  MinimaxSource source;
  mutable py::object plans_cache{};

  [[nodiscard]] py::object rejected_plans() const {
    if (!plans_cache) plans_cache = rejected_tuple(*records);
    return plans_cache;
  }
};

// Python sees no data here, but source is still kept so that minimax_source can recover the whole
// outcome from a result that is only a status.
struct EmptyCatalogueResult {
  MinimaxSource source;
};
struct NoScenariosResult {
  MinimaxSource source;
};

std::string indices_repr(const std::vector<std::size_t>& indices) {
  return py::repr(tuple_of(indices)).cast<std::string>();
}
// Python's float repr gives the shortest text that reads back as the same value: 0.1 stays 0.1,
// where std::to_string would print 0.100000.
std::string float_repr(double value) { return py::repr(py::float_(value)).cast<std::string>(); }
// Python's repr adds the quotes and escapes special characters, so an id with a line break still
// prints on one line.
std::string quoted(const std::string& text) { return py::repr(py::str(text)).cast<std::string>(); }

// Shared by the full and compact record classes, with name supplying the Python class name.
// Indices 0 and 2, value 1.5 and 8 vertices give "<qor.EvaluatedPlan (0, 2): value 1.5 over 8
// terminal vertices>".
template <class Plan>
std::string evaluated_repr(const char* name, const Plan& p) {
  return std::string("<qor.") + name + " " + indices_repr(p.action_indices) + ": value " + float_repr(p.value) +
         " over " + std::to_string(p.evaluated_vertices) + " terminal vertices>";
}

// Adds the members that both evaluated record classes have in common. The constant rejected is
// false here and true on RejectedPlan, so Python code can walk a mixed plans tuple and branch on
// that one attribute.
template <class Plan>
void bind_evaluated_common(py::class_<Plan>& c) {
  c.def_property_readonly("action_indices", [](const Plan& p) { return tuple_of(p.action_indices); })
      .def_readonly("value", &Plan::value)
      .def_property_readonly("maximizer", [](const Plan& p) { return array_of(p.maximizer); })
      .def_readonly("evaluated_vertices", &Plan::evaluated_vertices)
      .def_property_readonly("rejected", [](const Plan&) { return false; });
}

// Instantiated once per record kind, giving two separate Python classes with the same members. The
// repr lambda keeps the name pointer itself, so name must outlive the module; bind_minimax passes
// string literals.
template <bool Compact>
void bind_optimal(py::module_& m, const char* name) {
  using R = OptimalResult<Compact>;
  py::class_<R>(m, name)
      .def_property_readonly("status", [](const R&) { return "optimal"; })
      .def_readonly("problem_id", &R::problem_id)
      .def_readonly("request_id", &R::request_id)
      .def_readonly("value", &R::value)
      .def_property_readonly("plans", &R::plans, "One record per plan, in plan-number order (empty without kept records).")
      .def_property_readonly("minimizing_plan_indices", [](const R& r) { return tuple_of(r.minimizing_plan_indices); })
      .def_property_readonly("minimizers",
                             [](const R& r) {
                               py::list out;
                               // Without kept records there is nothing to look up, and indexing
                               // the empty plans tuple would raise IndexError. The result is then
                               // empty even if minimizing_plan_indices is not.
                               if (r.records->empty()) return py::tuple(out);
                               // Going through plans() reuses the cached tuple, so the objects
                               // returned here are the same ones that plans holds, not second
                               // copies.
                               const py::object plans = r.plans();
                               // A plan number serves directly as a position: indices 1 and 4 pick
                               // plans[1] and plans[4]. This holds only while the records are
                               // complete and in plan-number order.
                               for (std::size_t i : r.minimizing_plan_indices) out.append(plans[py::int_(i)]);
                               return py::tuple(out);
                             },
                             "The records of the minimising plans.")
      .def_property_readonly("assurance", [](const R& r) { return optimization::to_string(r.assurance); })
      .def_property_readonly("compact", [](const R&) { return Compact; })
      .def("__repr__", [name](const R& r) {
        // Reads the sizes from the C++ vectors, so printing a result does not trigger the
        // conversion of its records. With no records kept, two minimisers print as "2 minimising
        // of 0 plan records".
        return std::string("<qor.") + name + " " + quoted(r.problem_id) + ": value " + float_repr(r.value) + ", " +
               std::to_string(r.minimizing_plan_indices.size()) + " minimising of " + std::to_string(r.records->size()) +
               " plan records>";
      });
}

void bind_records(py::module_& m) {
  py::class_<EvaluatedPlan> evaluated(m, "EvaluatedPlan", "A plan that stays safe: its worst terminal value.");
  bind_evaluated_common(evaluated);
  // The terminal set is the one property that the compact class lacks, so it is added here and not
  // in the shared binder.
  evaluated.def_readonly("terminal_set", &EvaluatedPlan::terminal_set)
      .def("__repr__", [](const EvaluatedPlan& p) { return evaluated_repr("EvaluatedPlan", p); });

  py::class_<CompactEvaluatedPlan> compact(m, "CompactEvaluatedPlan",
                                           "An evaluated plan without its terminal set.");
  bind_evaluated_common(compact);
  compact.def("__repr__", [](const CompactEvaluatedPlan& p) { return evaluated_repr("CompactEvaluatedPlan", p); });

  py::class_<RejectedPlan>(m, "RejectedPlan", "A plan with a reachable state outside its safe set.")
      .def_property_readonly("action_indices", [](const RejectedPlan& p) { return tuple_of(p.action_indices); })
      .def_readonly("stage", &RejectedPlan::stage, "0: an initial point; k + 1: a successor of stage k")
      .def_property_readonly("violating_successor", [](const RejectedPlan& p) { return array_of(p.violating_successor); })
      .def_property_readonly("rejected", [](const RejectedPlan&) { return true; })
      .def("__repr__", [](const RejectedPlan& p) {
        // Prints the stored state time unchanged. Stage 2 reads "unsafe at state time 2", which is
        // the state reached after stage 1, not a failure of the action at stage 2.
        return "<qor.RejectedPlan " + indices_repr(p.action_indices) + ": unsafe at state time " +
               std::to_string(p.stage) + ">";
      });
}

void bind_fixed_plan(py::module_& m) {
  // The classes of this group each carry a constant status string, so Python code can tell the
  // outcomes apart without isinstance. The reachable tuple is converted again on each read; unlike
  // plans, it has no cache.
  py::class_<PropagatedPlan>(m, "PropagatedPlan", "Every state of the plan is safe; the reachable sets per state time.")
      .def_property_readonly("status", [](const PropagatedPlan&) { return "propagated"; })
      .def_property_readonly("reachable", [](const PropagatedPlan& p) { return py::tuple(py::cast(p.reachable)); })
      .def_property_readonly("assurance", [](const PropagatedPlan& p) { return optimization::to_string(p.assurance); })
      .def("__repr__", [](const PropagatedPlan& p) {
        return "<qor.PropagatedPlan: " + std::to_string(p.reachable.size()) + " reachable sets, all safe>";
      });
  py::class_<SafetyViolation>(m, "SafetyViolation", "A reachable state outside the safe set of its state time.")
      .def_property_readonly("status", [](const SafetyViolation&) { return "violation"; })
      .def_readonly("stage", &SafetyViolation::stage, "0: an initial point; k + 1: a successor of stage k")
      .def_property_readonly("violating_successor", [](const SafetyViolation& v) { return array_of(v.violating_successor); })
      .def("__repr__", [](const SafetyViolation& v) {
        // The point goes through a plain tuple here, not through array_of as in the property, so
        // it prints in tuple form.
        return "<qor.SafetyViolation at state time " + std::to_string(v.stage) + ": " +
               py::repr(py::tuple(py::cast(v.violating_successor))).cast<std::string>() + ">";
      });
  py::class_<NoScenarioPoints>(m, "NoScenarioPoints", "An initial or disturbance set without points.")
      .def_property_readonly("status", [](const NoScenarioPoints&) { return "no_scenario_points"; })
      .def_readonly("stage", &NoScenarioPoints::stage, "0: the initial set; k + 1: the disturbance set of stage k")
      .def("__repr__", [](const NoScenarioPoints& v) {
        // The stored number is shifted by one for disturbance sets: 0 names the initial set, and 3
        // names the disturbance set of stage 2. Testing for 0 first keeps the subtraction from
        // being applied to it.
        return "<qor.NoScenarioPoints: " +
               (v.stage == 0 ? std::string("the initial set") : "the disturbance set of stage " + std::to_string(v.stage - 1)) +
               " has no points>";
      });
}

void bind_worst_case(py::module_& m) {
  py::class_<WorstCaseValue>(m, "WorstCaseValue", "The largest objective value over the vertices of a set.")
      .def_property_readonly("status", [](const WorstCaseValue&) { return "evaluated"; })
      .def_readonly("value", &WorstCaseValue::value)
      .def_property_readonly("maximizer", [](const WorstCaseValue& w) { return array_of(w.maximizer); },
                             "The first vertex attaining the value.")
      .def_readonly("evaluated_vertices", &WorstCaseValue::evaluated_vertices)
      .def_property_readonly("assurance", [](const WorstCaseValue& w) { return optimization::to_string(w.assurance); })
      .def("__repr__", [](const WorstCaseValue& w) {
        // The text shows the value, the vertex that attains it and how many vertices were
        // compared, with the vertex in tuple form as in SafetyViolation.
        return "<qor.WorstCaseValue " + float_repr(w.value) + " at " +
               py::repr(py::tuple(py::cast(w.maximizer))).cast<std::string>() + " of " +
               std::to_string(w.evaluated_vertices) + " vertices>";
      });
  // The Python name is that of the library's alternative, but the bound C++ type is the local
  // EmptyVertexSetResult, so to_python has to cast that one.
  py::class_<EmptyVertexSetResult>(m, "EmptyVertexSet", "The set has no vertices, so there is no worst value.")
      .def_property_readonly("status", [](const EmptyVertexSetResult&) { return "empty"; })
      .def("__repr__", [](const EmptyVertexSetResult&) { return "<qor.EmptyVertexSet: no vertices to evaluate>"; });
}

// Registers the classes that minimax_to_python casts to. py::cast throws for a type that is not
// registered, so a new result struct needs a class here as well as a branch there and in
// minimax_source.
void bind_minimax(py::module_& m) {
  bind_optimal<false>(m, "NumericalOptimal");
  bind_optimal<true>(m, "CompactOptimal");
  py::class_<InfeasibleResult>(m, "Infeasible", "Every plan leaves its safe sets.")
      .def_property_readonly("status", [](const InfeasibleResult&) { return "infeasible"; })
      .def_readonly("problem_id", &InfeasibleResult::problem_id)
      .def_readonly("request_id", &InfeasibleResult::request_id)
      .def_property_readonly("rejected_plans", &InfeasibleResult::rejected_plans)
      .def_property_readonly("assurance", [](const InfeasibleResult& r) { return optimization::to_string(r.assurance); })
      .def("__repr__", [](const InfeasibleResult& r) {
        // Counts the records through the pointer, so the repr leaves the rejected_plans cache
        // unbuilt.
        return "<qor.Infeasible " + quoted(r.problem_id) + ": all " + std::to_string(r.records->size()) +
               " plans rejected>";
      });
  py::class_<EmptyCatalogueResult>(m, "EmptyCatalogue", "No actions, so no plan over a horizon of one or more stages.")
      .def_property_readonly("status", [](const EmptyCatalogueResult&) { return "empty_catalogue"; })
      .def("__repr__", [](const EmptyCatalogueResult&) { return "<qor.EmptyCatalogue: no actions to plan with>"; });
  py::class_<NoScenariosResult>(m, "NoScenarios", "The initial set or a disturbance set has no points.")
      .def_property_readonly("status", [](const NoScenariosResult&) { return "no_scenarios"; })
      .def("__repr__", [](const NoScenariosResult&) { return "<qor.NoScenarios: an initial or disturbance set is empty>"; });
}

// Every alternative of a full or compact outcome; the result object keeps the library's
// outcome, so that it can be written as an outcome file.
template <bool Compact, class Outcome>
py::object minimax_to_python(Outcome outcome) {
  // Diagnostics and stop reports leave as C++ exceptions before anything is shared. raise does not
  // return, so the outcome, partly moved from, is not read again.
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) raise(std::move(*d));
  if (auto* stop = std::get_if<StopReport>(&outcome)) raise(std::move(*stop));
  // The outcome moves to its final heap address before any pointer into it is taken. Taking
  // &o->plans from the parameter and moving afterwards would leave the result pointing at the
  // wrong object.
  const auto kept = std::make_shared<const Outcome>(std::move(outcome));
  // Shares ownership with kept. The alternative that the variant holds records whether the outcome
  // was full or compact, which summary later depends on.
  const MinimaxSource source = kept;
  using Optimal = std::conditional_t<Compact, CompactOptimal, NumericalOptimal>;
  if (const auto* o = std::get_if<Optimal>(kept.get())) {
    // The ids, value and indices are copied, while the possibly long record list is only pointed
    // to. plans_cache is left to its default, null, so nothing is converted yet.
    return py::cast(OptimalResult<Compact>{o->problem_id, o->request_id, o->value, o->minimizing_plan_indices,
                                           o->assurance, &o->plans, source});
  }
  if (const auto* r = std::get_if<Infeasible>(kept.get())) {
    return py::cast(InfeasibleResult{r->problem_id, r->request_id, r->assurance, &r->rejected_plans, source});
  }
  if (std::holds_alternative<EmptyCatalogue>(*kept)) return py::cast(EmptyCatalogueResult{source});
  // Reached by elimination, without a test of its own. An alternative added to the outcome type
  // must be handled above this line, or it would be reported as NoScenarios.
  return py::cast(NoScenariosResult{source});
}

}  // namespace

// Casting from a const reference copies the record, so the Python object stays valid after the
// result it came from is gone.
py::object record_to_python(const PlanRecord& record) {
  if (const auto* e = std::get_if<EvaluatedPlan>(&record)) return py::cast(*e);
  return py::cast(std::get<RejectedPlan>(record));
}

// The variant type selects this overload for compact outcomes. Rejected plans have the same type
// in both variants, so they reach Python as the same class either way.
py::object record_to_python(const CompactPlanRecord& record) {
  if (const auto* e = std::get_if<CompactEvaluatedPlan>(&record)) return py::cast(*e);
  return py::cast(std::get<RejectedPlan>(record));
}

// Takes the outcome by value so that large parts can be moved into the Python object. Three
// alternatives become objects; diagnostics and stop reports become exceptions. The function may
// end without a return only because raise does not come back.
py::object to_python(FixedPlanOutcome outcome) {
  if (auto* p = std::get_if<PropagatedPlan>(&outcome)) return py::cast(std::move(*p));
  if (auto* v = std::get_if<SafetyViolation>(&outcome)) return py::cast(std::move(*v));
  if (auto* n = std::get_if<NoScenarioPoints>(&outcome)) return py::cast(*n);
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) raise(std::move(*d));
  raise(std::get<StopReport>(std::move(outcome)));
}

// An empty vertex set is an ordinary result with its own status, not an error; only diagnostics
// and stop reports raise.
py::object to_python(WorstCaseOutcome outcome) {
  if (auto* w = std::get_if<WorstCaseValue>(&outcome)) return py::cast(std::move(*w));
  if (std::holds_alternative<EmptyVertexSet>(outcome)) return py::cast(EmptyVertexSetResult{});
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) raise(std::move(*d));
  raise(std::get<StopReport>(std::move(outcome)));
}

py::object to_python(FiniteMinimaxOutcome outcome) { return minimax_to_python<false>(std::move(outcome)); }

py::object to_python(CompactMinimaxOutcome outcome) { return minimax_to_python<true>(std::move(outcome)); }

// Recovers the library outcome from a Python result. The returned copy shares ownership, so the
// outcome survives even if the Python object is released meanwhile. An object of another class
// gives nullopt, which callers must test for.
std::optional<MinimaxSource> minimax_source(py::handle result) {
  if (py::isinstance<OptimalResult<false>>(result)) return result.cast<const OptimalResult<false>&>().source;
  if (py::isinstance<OptimalResult<true>>(result)) return result.cast<const OptimalResult<true>&>().source;
  if (py::isinstance<InfeasibleResult>(result)) return result.cast<const InfeasibleResult&>().source;
  if (py::isinstance<EmptyCatalogueResult>(result)) return result.cast<const EmptyCatalogueResult&>().source;
  if (py::isinstance<NoScenariosResult>(result)) return result.cast<const NoScenariosResult&>().source;
  return std::nullopt;
}

void bind_outcomes(py::module_& m) {
  m.def(
      "summary",
      [](py::object problem, py::object outcome) {
        const auto& p = to_object<FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem");
        // Certified results are tried first and summarised by the pruning library. minimax_source
        // does not know them, so without this step they would end in the type error below.
        if (const auto certified = certified_source(outcome)) return pruning::summary(p, *certified->outcome);
        const auto source = minimax_source(outcome);
        // Only the full alternative matches. A compact result does have a source, but get_if
        // yields null for it, so it gets the same type error as an unrelated object. The pointer
        // refers into the local source, which must stay in scope until the summary is made.
        const auto* full = source ? std::get_if<std::shared_ptr<const FiniteMinimaxOutcome>>(&*source) : nullptr;
        if (full == nullptr) {
          raise_type("outcome", "a minimax result with full records or a certified result", type_name(outcome).c_str());
        }
        // The first star reaches the shared pointer inside the variant, the second the outcome
        // itself. Both are valid because raise_type has already left the function when full is
        // null.
        return planning::summary(p, **full);
      },
      py::arg("problem"), py::arg("outcome"),
      "A few lines for people: the status, the value, the minimising plans with their action rows and the "
      "rejected plans counted by state time; for a certified result also how its plans were decided.");
  bind_records(m);
  bind_fixed_plan(m);
  bind_worst_case(m);
  bind_minimax(m);
}

}  // namespace qor::python
