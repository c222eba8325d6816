// The analyses: one plan's propagation, the worst case over a set, and the minimax search.

#include "analyses.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "convert.hpp"
#include "errors.hpp"
#include "outcomes.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/planning/worst_case.hpp"

namespace qor::python {
namespace {

using planning::FiniteMinimaxProblem;
using planning::FixedPlanProblem;

// The request of one plan of a minimax problem: its catalogue rows at every stage, the
// problem's sets, and the request id the search gives that plan (plans are numbered with the
// first stage's index most significant), so that its reachable sets are the search's own.
FixedPlanProblem plan_request(const FiniteMinimaxProblem& problem, py::handle plan) {
  // The indices are converted up front, so their count can be compared with the horizon before the
  // loop starts.
  const auto indices = to_indices(plan, "plan");
  FixedPlanProblem request{problem.system, problem.initial, {}, problem.disturbances, problem.safe, {}};
  const std::size_t K = problem.actions.size();
  std::size_t number = 0;
  // A number exists just for plans of full length. Another length is not rejected here: its
  // controls are still collected and its id ends in "/plan".
  bool numbered = indices.size() == problem.system.horizon();
  for (std::size_t index : indices) {
    // This also covers an empty catalogue: with K = 0 every index raises, so the division by K
    // below is not reached.
    if (index >= K) raise_argument("plan", "Action index outside the catalogue.");
    request.controls.push_back(problem.actions[index]);
    // Rounding down makes this exact: number * K + index fits in size_t if and only if number is
    // at most (max - index) / K. Once the test fails, numbered stays false and number is no longer
    // updated, but the loop goes on filling the controls.
    if (number > (std::numeric_limits<std::size_t>::max() - index) / K) numbered = false;
    // The indices are the digits of a base-K number, first stage leading. With K = 3, plan 1, 0, 2
    // gives 1, then 3, then 11, so the id ends in "/plan/11".
    if (numbered) number = number * K + index;
  }
  request.request_id = problem.request_id + "/plan" + (numbered ? "/" + std::to_string(number) : std::string());
  return request;
}

py::object propagate(py::object first, py::object plan, py::object initial, py::object controls, py::object disturbances,
                     py::object safe, py::object request_id, py::object max_points_per_stage, py::object deadline,
                     py::object absolute_tolerance, py::object relative_tolerance) {
  // The type of the first argument selects the form. A problem supplies its own sets and
  // catalogue, and request_id replaces the derived id; a system takes all of these from the
  // keyword arguments.
  FixedPlanProblem request = [&] {
    if (py::isinstance<FiniteMinimaxProblem>(first)) {
      if (plan.is_none()) raise_type("plan", "a sequence of action indices", "NoneType");
      auto r = plan_request(first.cast<const FiniteMinimaxProblem&>(), plan);
      if (!request_id.is_none()) r.request_id = to_text(request_id, "request_id");
      return r;
    }
    const auto& system = to_object<model::System>(first, "problem_or_system", "qor.System or qor.MinimaxProblem");
    FixedPlanProblem r{system, vertex_set(initial, "initial"), {}, vertex_sets(disturbances, "disturbances"),
                       to_set_list(safe, "safe"), to_text(request_id, "request_id")};
    r.controls = to_rows(controls, "controls");
    return r;
  }();
  const auto limit = to_count(max_points_per_stage, "max_points_per_stage");
  // The deadline starts counting here, after the request has been converted, so time spent reading
  // Python sequences is not charged to the propagation.
  const auto control = run_control(deadline, absolute_tolerance, relative_tolerance);
  planning::FixedPlanOutcome outcome = [&] {
    // Other Python threads can run during the computation, so nothing in this scope may touch a
    // Python object. The lock is taken back when the lambda returns, before to_python builds the
    // result.
    py::gil_scoped_release release;
    return planning::propagate_fixed_plan(request, limit, control);
  }();
  return to_python(std::move(outcome));
}

py::object worst_case(py::object set, py::object objective, py::object max_vertices, py::object deadline,
                      py::object absolute_tolerance, py::object relative_tolerance) {
  // Both references point into objects owned by Python. The set and objective parameters hold them
  // alive while the lock is released below.
  const auto& s = to_object<sets::Set>(set, "set", "qor.Set");
  const auto& o = to_object<optimization::Objective>(objective, "objective", "qor.Objective");
  const auto limit = to_count(max_vertices, "max_vertices");
  const auto control = run_control(deadline, absolute_tolerance, relative_tolerance);
  planning::WorstCaseOutcome outcome = [&] {
    py::gil_scoped_release release;
    return planning::evaluate_worst_case(s, o, limit, control);
  }();
  return to_python(std::move(outcome));
}

py::object solve(py::object problem, py::object max_plans, py::object max_points_per_stage,
                 py::object near_optimal_tolerance, py::object deadline, py::object absolute_tolerance,
                 py::object relative_tolerance) {
  const auto& p = to_object<FiniteMinimaxProblem>(problem, "problem", "qor.MinimaxProblem");
  const planning::SearchLimits limits{to_count(max_plans, "max_plans"), to_count(max_points_per_stage, "max_points_per_stage"),
                                      to_double(near_optimal_tolerance, "near_optimal_tolerance")};
  // The search must use the control passed to the lambda, not one built separately, because
  // run_with_signals is what connects the run to Ctrl-C. The captured references are valid as the
  // call finishes before solve returns.
  auto outcome = run_with_signals(run_control(deadline, absolute_tolerance, relative_tolerance),
                                  [&](const planning::RunControl& control) {
                                    return planning::solve_finite_minimax(p, limits, control);
                                  });
  return to_python(std::move(outcome));
}

}  // namespace

planning::RunControl run_control(py::handle deadline, py::handle absolute_tolerance, py::handle relative_tolerance) {
  planning::RunControl control;
  control.absolute_tolerance = to_double(absolute_tolerance, "absolute_tolerance");
  control.relative_tolerance = to_double(relative_tolerance, "relative_tolerance");
  if (!deadline.is_none()) {
    const double seconds = to_double(deadline, "deadline");
    // NaN compares false with the limit below, so without this test it would silently mean no
    // deadline.
    if (std::isnan(seconds)) raise_argument("deadline", "Expected a number of seconds, not NaN.");
    // Beyond a century the deadline cannot be reached; leaving it out avoids overflowing the clock.
    if (seconds < 3.2e9) {
      // A negative number of seconds is raised to zero, giving a deadline that is due at once. The
      // cast is needed because a duration in double does not convert implicitly to integer clock
      // ticks.
      control.deadline = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(std::max(seconds, 0.0)));
    }
  }
  return control;
}

void bind_analyses(py::module_& m) {
  // The parameters arrive as plain Python objects and are converted inside propagate, where errors
  // can name the argument. plan defaults to None for the system form; propagate raises a type
  // error if it is missing with a problem.
  m.def("propagate_fixed_plan", &propagate, py::arg("problem_or_system"), py::arg("plan") = py::none(), py::kw_only(),
        py::arg("initial") = py::none(), py::arg("controls") = py::none(), py::arg("disturbances") = py::none(),
        py::arg("safe") = py::none(), py::arg("request_id") = py::none(), py::arg("max_points_per_stage") = 1000000,
        py::arg("deadline") = py::none(), py::arg("absolute_tolerance") = 1e-8, py::arg("relative_tolerance") = 1e-8,
        "Propagate one plan: propagate_fixed_plan(problem, plan) with action indices per stage, or\n"
        "propagate_fixed_plan(system, initial=..., controls=..., disturbances=..., safe=..., request_id=...).");
  m.def("evaluate_worst_case", &worst_case, py::arg("set"), py::arg("objective"), py::kw_only(),
        py::arg("max_vertices") = 1000000, py::arg("deadline") = py::none(), py::arg("absolute_tolerance") = 1e-8,
        py::arg("relative_tolerance") = 1e-8, "The largest objective value over the vertices of a bounded set.");
  m.def("solve_finite_minimax", &solve, py::arg("problem"), py::kw_only(), py::arg("max_plans") = 1000000,
        py::arg("max_points_per_stage") = 1000000, py::arg("near_optimal_tolerance") = 0.0,
        py::arg("deadline") = py::none(), py::arg("absolute_tolerance") = 1e-8, py::arg("relative_tolerance") = 1e-8,
        "The finite minimax search, single-threaded; Ctrl-C stops it.");
}

}  // namespace qor::python
