import numpy as np
import pytest

import qor
from conftest import B08_LIMITS, b08_problem, integrator_problem, outcome_lines


def test_b08_equals_the_cpp_search_bit_for_bit(reference_lines):
    outcome = qor.solve_finite_minimax(b08_problem(), **B08_LIMITS)
    assert outcome_lines(outcome) == reference_lines("b08")
    assert outcome.minimizing_plan_indices == (17, 33, 129)
    assert abs(outcome.value - 67.150601101407) <= 1e-8


def test_b08_is_the_workload_catalogues_problem(reference_problem_text):
    # Problem files state every number in its shortest round-trip form: equal texts, equal bits.
    assert qor.write_problem(b08_problem(), **B08_LIMITS) == reference_problem_text("b08")


def test_integrator_with_rejections_equals_the_cpp_search_bit_for_bit(reference_lines):
    outcome = qor.solve_finite_minimax(integrator_problem())
    lines = outcome_lines(outcome)
    assert lines == reference_lines("integrator")
    assert any(line.startswith("rejected") for line in lines) and any(line.startswith("evaluated") for line in lines)


def test_optimal_outcome_objects():
    outcome = qor.solve_finite_minimax(integrator_problem())
    assert isinstance(outcome, qor.NumericalOptimal) and outcome.status == "optimal"
    assert len(outcome.plans) == 125
    best = outcome.minimizers[0]
    assert isinstance(best, qor.EvaluatedPlan) and best.value == outcome.value
    assert outcome.plans[outcome.minimizing_plan_indices[0]] is best
    # The terminal set is the V set of every terminal state; its worst vertex is the maximizer.
    terminal = best.terminal_set
    assert terminal.kind == "v_polyhedron" and terminal.V.shape == (best.evaluated_vertices, 2)
    worst = qor.evaluate_worst_case(terminal, integrator_problem().objective)
    assert worst.status == "evaluated" and worst.value == best.value
    np.testing.assert_array_equal(worst.maximizer, best.maximizer)
    rejected = [r for r in outcome.plans if r.rejected]
    assert all(isinstance(r, qor.RejectedPlan) and r.stage >= 1 for r in rejected)


@pytest.mark.parametrize("make, status, kind", [
    (lambda: integrator_problem(terminal_bound=-10.0), "infeasible", qor.Infeasible),
    (lambda: integrator_problem(actions=np.empty((0, 1))), "empty_catalogue", qor.EmptyCatalogue),
    (lambda: integrator_problem(disturbance=qor.Set.empty("w", 2)), "no_scenarios", qor.NoScenarios),
])
def test_other_outcomes_are_result_objects(make, status, kind):
    outcome = qor.solve_finite_minimax(make())
    assert isinstance(outcome, kind) and outcome.status == status
    if status == "infeasible":
        assert len(outcome.rejected_plans) == 125 and all(r.rejected for r in outcome.rejected_plans)


def test_propagation_of_one_plan_matches_the_search_record():
    problem = integrator_problem()
    outcome = qor.solve_finite_minimax(problem)
    by_indices = {r.action_indices: r for r in outcome.plans}
    best = outcome.minimizers[0]
    propagated = qor.propagate_fixed_plan(problem, best.action_indices)
    assert propagated.status == "propagated" and len(propagated.reachable) == 4
    np.testing.assert_array_equal(propagated.reachable[-1].V, best.terminal_set.V)
    assert propagated.reachable[-1].id == best.terminal_set.id

    rejected = next(r for r in outcome.plans if r.rejected)
    violation = qor.propagate_fixed_plan(problem, rejected.action_indices)
    assert violation.status == "violation" and violation.stage == rejected.stage
    np.testing.assert_array_equal(violation.violating_successor, by_indices[rejected.action_indices].violating_successor)

    # The same request written out with the general form.
    general = qor.propagate_fixed_plan(problem.system, initial=problem.initial,
                                       controls=[problem.actions[i] for i in best.action_indices],
                                       disturbances=list(problem.disturbances), safe=list(problem.safe),
                                       request_id="by-hand")
    np.testing.assert_array_equal(general.reachable[-1].V, best.terminal_set.V)

    empty = qor.propagate_fixed_plan(integrator_problem(disturbance=qor.Set.empty("w", 2)), (0, 0, 0))
    assert empty.status == "no_scenario_points" and empty.stage == 1


def test_worst_case_of_a_point_and_of_an_empty_set():
    objective = qor.Objective.quadratic([[2.0]], q=[-2.0], offset=1.0)
    assert qor.evaluate_worst_case(qor.Set.singleton("p", [3.0]), objective).value == 4.0
    assert qor.evaluate_worst_case(qor.Set.v_polyhedron("v", np.empty((0, 1))), objective).status == "empty"


def test_system_step_and_objective_evaluate_agree_with_numpy():
    problem = integrator_problem()
    stage = problem.system.stage(0)
    x, u, w = np.array([0.25, -1.5]), np.array([0.5]), np.array([0.1, -0.1])
    expected = stage["A"] @ x + stage["B"] @ u + stage["E"] @ w + stage["c"]
    np.testing.assert_allclose(problem.system.step(0, x, u, w), expected, rtol=0, atol=1e-15)
    assert problem.objective.evaluate([1.0, 0.0]) == 0.0
    assert problem.system.dimensions == (2, 1, 2) and problem.system.horizon == 3


def test_repr_says_what_each_object_is():
    problem = integrator_problem()
    outcome = qor.solve_finite_minimax(problem)
    rejected = next(r for r in outcome.plans if r.rejected)
    cases = [
        (problem, "<qor.MinimaxProblem 'di': 5 actions over 3 stages, state dimension 2>"),
        (problem.system, "<qor.System: n=2, m=1, p=2, T=3>"),
        (problem.initial, "<qor.Set 'x0': point (0.0, 0.0) in R^2>"),
        (problem.safe[0], "<qor.Set 's0': H-polyhedron in R^2, 4 inequalities>"),
        (problem.disturbances[0], "<qor.Set 'w0': V-polyhedron in R^2, 4 vertices>"),
        (qor.Set.empty("e", 3), "<qor.Set 'e': empty set in R^3>"),
        (qor.Set.universal("u", 1), "<qor.Set 'u': whole space R^1>"),
        (problem.objective, "<qor.Objective: quadratic 0.5*x'Q*x + q'x + offset on R^2>"),
        (outcome, f"<qor.NumericalOptimal 'di': value {outcome.value!r}, 1 minimising of 125 plan records>"),
        (rejected, f"<qor.RejectedPlan {rejected.action_indices!r}: unsafe at state time {rejected.stage}>"),
        (qor.solve_finite_minimax(integrator_problem(terminal_bound=-10.0)), "<qor.Infeasible 'di': all 125 plans rejected>"),
        (qor.Error("invalid_input", "sets.id", "Set identity must be nonempty."),
         "qor.Error(kind='invalid_input', field='sets.id', message='Set identity must be nonempty.')"),
    ]
    for obj, expected in cases:
        assert repr(obj) == expected
    best = outcome.minimizers[0]
    more = [
        (best, f"<qor.EvaluatedPlan {best.action_indices!r}: value {best.value!r} over 64 terminal vertices>"),
        (qor.propagate_fixed_plan(problem, best.action_indices), "<qor.PropagatedPlan: 4 reachable sets, all safe>"),
        (qor.evaluate_worst_case(problem.initial, problem.objective),
         "<qor.WorstCaseValue 1.0 at (0.0, 0.0) of 1 vertices>"),
        (qor.solve_finite_minimax(integrator_problem(actions=np.empty((0, 1)))), "<qor.EmptyCatalogue: no actions to plan with>"),
        (qor.solve_finite_minimax(integrator_problem(disturbance=qor.Set.empty("w", 2))),
         "<qor.NoScenarios: an initial or disturbance set is empty>"),
    ]
    for obj, expected in cases + more:
        assert repr(obj) == expected


def test_every_class_says_what_it_is():
    import qor._core as core

    classes = [getattr(core, name) for name in dir(core) if isinstance(getattr(core, name), type)]
    assert len(classes) >= 18
    for cls in classes:
        assert "__repr__" in vars(cls), f"{cls.__name__} has no repr of its own"


def test_overflow_raises_stopped_with_numerical_failure():
    system = qor.time_invariant_system([[1e308]], [[1.0]], 1)
    problem = qor.minimax_problem(system, qor.point("x0", [10.0]), [[0.0]], qor.point("w", [0.0]),
                                  qor.Set.universal("s", 1), qor.quadratic_objective([[1.0]]))
    for solve in (qor.solve_finite_minimax, qor.search_finite_minimax):
        with pytest.raises(qor.Stopped) as raised:
            solve(problem)
        assert raised.value.reason == "numerical_failure"
