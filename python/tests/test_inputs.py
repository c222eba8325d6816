import os
import subprocess
import sys

import numpy as np
import pytest

import qor
from conftest import integrator_problem

SQUARE = [[-1.0, -1.0], [-1.0, 1.0], [1.0, -1.0], [1.0, 1.0]]
BOX = [[1, 0], [0, 1], [-1, 0], [0, -1]]


def v_set(V, **kw):
    return qor.Set.v_polyhedron("v", V, **kw)


def solve(**overrides):
    return lambda: qor.solve_finite_minimax(integrator_problem(**overrides.pop("problem", {})), **overrides)


def system(dynamics, times=(0, 1), **kw):
    return lambda: qor.System.create(dynamics, times, **kw)


P = integrator_problem()

# (name, call, kind, field): every call raises qor.Error with exactly this kind and field.
ERRORS = [
    ("ragged rows", lambda: v_set([[1, 2], [3]]), "invalid_input", "python.V"),
    ("vector for a matrix", lambda: v_set([1.0, 2.0]), "invalid_input", "python.V"),
    ("three-dimensional array", lambda: v_set(np.zeros((2, 2, 2))), "invalid_input", "python.V"),
    ("matrix for a point", lambda: qor.Set.singleton("p", [[1.0, 2.0]]), "invalid_input", "python.point"),
    ("scalar for a vector", lambda: qor.Set.h_polyhedron("h", BOX, 1.0), "invalid_input", "python.b"),
    ("integer beyond 2^53", lambda: v_set(np.array([[2**53 + 1, 0]], dtype=np.int64)), "invalid_input", "python.V"),
    ("complex with imaginary part", lambda: v_set(np.array([[1 + 1j, 0]])), "invalid_input", "python.V"),
    ("long double not a double", lambda: v_set(np.array([[1, 0]], dtype=np.longdouble) / 3), "invalid_input", "python.V"),
    ("python int beyond 2^53", lambda: P.objective.evaluate([2**53 + 1, 0]), "invalid_input", "python.x"),
    ("python int beyond 64 bits, inexact", lambda: v_set([[2**70 + 1, 0]]), "invalid_input", "python.V"),
    ("python int beyond float64", lambda: qor.Set.h_polyhedron("h", BOX, [1, 1, 1, 10**400]), "invalid_input",
     "python.b"),
    ("python int beyond float64, scalar", lambda: qor.Objective.affine([1.0], offset=-(10**400)), "invalid_input",
     "python.offset"),
    ("NaN vertex", lambda: v_set([[0.0, np.nan]]), "invalid_input", "numeric.values"),
    ("infinite bound", lambda: qor.Set.h_polyhedron("h", BOX, [1, 1, np.inf, 1]), "invalid_input", "numeric.values"),
    ("empty id", lambda: qor.Set.singleton("", [0.0]), "invalid_input", "sets.id"),
    ("label count", lambda: qor.Set.singleton("p", [0.0, 1.0], labels=["x"]), "invalid_input", "sets.labels"),
    ("duplicate labels", lambda: qor.Set.singleton("p", [0.0, 1.0], labels=["x", "x"]), "invalid_input", "sets.labels"),
    ("H rows and b", lambda: qor.Set.h_polyhedron("h", BOX, [1, 1]), "invalid_input", "sets.h.shape"),
    ("rays of another dimension", lambda: v_set(SQUARE, R=[[1.0]]), "invalid_input", "sets.v.shape"),
    ("non-square A", system({"A": [[1, 0]], "B": [[1]]}), "invalid_input", "model.dynamics.coefficients"),
    ("offset length", system({"A": [[1]], "B": [[1]], "c": [0, 0]}), "invalid_input", "model.dynamics.coefficients"),
    ("offset under its old name", system({"A": [[1]], "B": [[1]], "offset": [0]}), "invalid_input", "python.dynamics"),
    ("affine coefficients under their old name", lambda: qor.Objective.affine(c=[1.0]), "invalid_input", "python.c"),
    ("residual target under its old name", lambda: qor.residual_norm_objective(np.eye(2), r=[1, 0]), "invalid_input",
     "python.r"),
    ("box as the initial set", lambda: qor.minimax_problem(P.system, qor.box("x0", [0, 0], [1, 1]), [[0]],
                                                           P.disturbances[0], P.safe[0], P.objective), "unsupported",
     "fixed_plan.representation"),
    ("decreasing times", system({"A": [[1]], "B": [[1]]}, times=(1, 0)), "invalid_input", "model.times"),
    ("no state time", system({"A": [[1]], "B": [[1]]}, times=()), "invalid_input", "model.times"),
    ("unknown stage key", system({"A": [[1]], "B": [[1]], "F": [[1]]}), "invalid_input", "python.dynamics"),
    ("continuous time", system({"A": [[1]], "B": [[1]]}, time_domain="continuous"), "unsupported", "model.time_domain"),
    ("stage out of range", lambda: P.system.stage(3), "invalid_input", "model.stage"),
    ("step state length", lambda: P.system.step(0, [0.0], [0.0], [0.0, 0.0]), "invalid_input", "model.step.state"),
    ("not PSD", lambda: qor.Objective.quadratic([[-1.0]]), "invalid_input", "objective.psd"),
    ("not symmetric", lambda: qor.Objective.quadratic([[1.0, 1.0], [0.0, 1.0]]), "invalid_input", "objective.symmetry"),
    ("target length", lambda: qor.Objective.residual_norm(np.eye(2), [1.0]), "invalid_input", "objective.shape"),
    ("negative tolerance", lambda: qor.Objective.affine([1.0], absolute_tolerance=-1.0), "invalid_input", "objective.policy"),
    ("validated arithmetic", lambda: qor.Objective.affine([1.0], assurance="validated"), "unsupported", "objective.assurance"),
    ("unknown assurance", lambda: qor.Objective.affine([1.0], assurance="exact"), "invalid_input", "python.assurance"),
    ("empty problem id", solve(problem=dict(problem_id="")), "invalid_input", "finite_minimax.identity"),
    ("negative near-optimal tolerance", solve(near_optimal_tolerance=-1.0), "invalid_input", "finite_minimax.tolerance"),
    ("action width", solve(problem=dict(actions=[[0.0, 1.0]])), "invalid_input", "finite_minimax.dimension"),
    ("too many plans", solve(max_plans=124), "unsupported", "finite_minimax.capacity"),
    ("too many points", solve(max_points_per_stage=3), "unsupported", "fixed_plan.capacity"),
    ("negative count", solve(max_plans=-1), "invalid_input", "python.max_plans"),
    ("NaN deadline", solve(deadline=float("nan")), "invalid_input", "python.deadline"),
    ("plan outside the catalogue", lambda: qor.propagate_fixed_plan(P, (0, 0, 5)), "invalid_input", "python.plan"),
    ("plan too short", lambda: qor.propagate_fixed_plan(P, (0, 0)), "invalid_input", "fixed_plan.horizon"),
    ("worst case of an H set", lambda: qor.evaluate_worst_case(P.safe[0], P.objective), "unsupported",
     "worst_case.representation"),
    ("box bounds of two lengths", lambda: qor.box("b", [0, 0], [1]), "invalid_input", "sets.box.upper"),
    ("box lower above upper", lambda: qor.box_corners("b", [0, 2], [1, 1]), "invalid_input", "sets.box.bounds"),
    ("box of too many corners", lambda: qor.box_corners("b", [0] * 21, [1] * 21), "unsupported", "sets.box.corners"),
    ("NaN box bound", lambda: qor.box("b", [np.nan], [1]), "invalid_input", "numeric.values"),
    ("ragged A", lambda: qor.time_invariant_system([[1, 0], [1]], [[1], [1]], 2), "invalid_input", "model.A"),
    ("ragged E", lambda: qor.time_invariant_system(np.eye(2), [[1], [1]], 2, E=[[1], [1, 2]]), "invalid_input",
     "model.E"),
    ("B rows differ from A", lambda: qor.time_invariant_system(np.eye(2), [[1]], 2), "invalid_input",
     "model.dynamics.coefficients"),
    ("ragged Q", lambda: qor.quadratic_objective([[1, 0], [0]]), "invalid_input", "objective.Q"),
    ("ragged C", lambda: qor.residual_norm_objective([[1], [0, 1]]), "invalid_input", "objective.C"),
    ("worst case dimension", lambda: qor.evaluate_worst_case(qor.Set.singleton("p", [0.0]), P.objective),
     "invalid_input", "worst_case.dimension"),
]


@pytest.mark.parametrize("call, kind, field", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS])
def test_bad_input_raises_error_with_its_field(call, kind, field):
    with pytest.raises(qor.Error) as raised:
        call()
    assert (raised.value.kind, raised.value.field) == (kind, field)
    assert raised.value.message and str(raised.value) == f"{field}: {raised.value.message} ({kind})"
    assert raised.value.diagnostics[0] == (kind, field, raised.value.message)


# (name, call, argument named in the TypeError)
TYPE_ERRORS = [
    ("None for a matrix", lambda: qor.Set.h_polyhedron("h", None, [1]), "A"),
    ("text for a matrix", lambda: v_set("1 2"), "V"),
    ("strings in an array", lambda: v_set([["a", "b"]]), "V"),
    ("objects in an array", lambda: v_set([[object(), 1.0]]), "V"),
    ("number for an id", lambda: qor.Set.singleton(3, [0.0]), "id"),
    ("labels not text", lambda: qor.Set.singleton("p", [0.0], labels=[1]), "labels"),
    ("dimension as a float", lambda: qor.Set.universal("u", 2.0), "dimension"),
    ("problem of another type", lambda: qor.solve_finite_minimax(P.system), "problem"),
    ("count as text", lambda: qor.solve_finite_minimax(P, max_plans="10"), "max_plans"),
    ("one set for a list", lambda: qor.MinimaxProblem(problem_id="p", request_id="r", system=P.system, initial=P.initial,
                                                      actions=[[0.0]], disturbances=P.disturbances[0], safe=P.safe,
                                                      objective=P.objective), "disturbances"),
    ("a list holding a non-set", lambda: qor.MinimaxProblem(problem_id="p", request_id="r", system=P.system,
                                                            initial=P.initial, actions=[[0.0]], disturbances=[1, 2, 3],
                                                            safe=P.safe, objective=P.objective), "disturbances"),
    ("dynamics as a list of arrays", system([[1.0]]), "dynamics"),
    ("dict for rows", lambda: qor.quadratic_objective({"Q": 1}), "Q"),
    ("stages as a float", lambda: qor.time_invariant_system(np.eye(1), [[1]], 2.5), "stages"),
    ("initial not a set", lambda: qor.minimax_problem(P.system, [0, 0], [[0]], P.disturbances[0], P.safe[0],
                                                      P.objective), "initial"),
    ("tolerance as text", lambda: qor.Objective.affine([1.0], offset="0"), "offset"),
]


@pytest.mark.parametrize("call, argument", [c[1:] for c in TYPE_ERRORS], ids=[c[0] for c in TYPE_ERRORS])
def test_wrong_type_raises_type_error_naming_the_argument(call, argument):
    with pytest.raises(TypeError) as raised:
        call()
    assert str(raised.value).startswith(f"{argument}: expected ")


def test_lossless_dtypes_layouts_and_read_only_arrays_give_the_same_set():
    expected = np.array(SQUARE) * 0.5
    base = np.zeros((8, 4))
    base[::2, ::-2] = expected  # a strided view with a negative column step
    read_only = expected.copy()
    read_only.setflags(write=False)
    inputs = [
        expected.tolist(),
        np.asfortranarray(expected),
        base[::2, ::-2],
        read_only,
        expected.astype(np.float32),  # every value is a float32
        (expected * 2).astype(np.int8) * np.float32(0.5),  # float32 from an int8 product, exact
        expected.astype(np.complex128),
        np.array(expected, dtype=np.longdouble),
    ]
    for V in inputs:
        s = v_set(V)
        np.testing.assert_array_equal(s.V, expected)
        assert s.V.dtype == np.float64
    assert v_set(np.array([[2**53, -3]], dtype=np.int64)).V.tolist() == [[2.0**53, -3.0]]


# (call, words the message must hold): which matrix, what was expected and what was found.
SHAPE_MESSAGES = [
    (system({"A": [[1, 0]], "B": [[1]]}), ["A of stage 0", "1 x 2", "expected 1 x 1"]),
    (system({"A": np.eye(2), "B": [[1]]}), ["B of stage 0", "1 x 1", "expected 2 x 1"]),
    (system({"A": np.eye(2), "B": [[1], [1]], "E": [[1]]}), ["E of stage 0", "1 x 1", "expected 2 x 1"]),
    (system([{"A": np.eye(2), "B": [[1], [1]]}, {"A": np.eye(2), "B": np.eye(2)}], times=(0, 1, 2)),
     ["B of stage 1", "2 x 2", "expected 2 x 1"]),
    (system({"A": [[1]], "B": [[1]], "c": [0, 0]}), ["c of stage 0", "2 values", "expected 1"]),
    (lambda: qor.Set.h_polyhedron("h", [[1, 0]], [1, 2]), ["b has 2 values", "expected 1", "A, which is 1 x 2"]),
    (lambda: qor.Set.h_polyhedron("h", [[1, 0]], [1], A_eq=[[1]], b_eq=[1]), ["A_eq is 1 x 1", "expected 2 columns"]),
    (lambda: qor.Set.h_polyhedron("h", [[1, 0]], [1], A_eq=[[1, 0]], b_eq=[1, 2]), ["b_eq has 2 values", "expected 1"]),
    (lambda: v_set(SQUARE, R=[[1.0]]), ["R is 1 x 1", "expected 2 columns", "V, which is 4 x 2"]),
    (lambda: qor.Objective.quadratic([[1, 0]]), ["Q is 1 x 2", "square"]),
    (lambda: qor.time_invariant_system(np.eye(2), [[1]], 2), ["B is 1 x 1", "expected 2 rows"]),
    (lambda: qor.time_invariant_system(np.eye(2), [[1], [1]], 2, c=[1]), ["c has 1 value;", "expected 2"]),
    (lambda: qor.Objective.quadratic(np.eye(2), q=[1]), ["q has 1 value", "expected 2"]),
    (lambda: qor.Objective.residual_norm(np.eye(2), [1.0]), ["target has 1 value", "expected 2", "C, which is 2 x 2"]),
    (lambda: qor.propagate_fixed_plan(P.system, initial=qor.box("x0", [0, 0], [1, 1]), controls=[[0]] * 3,
                                      disturbances=P.disturbances, safe=P.safe, request_id="r"), ["initial", "box_corners"]),
    (lambda: qor.MinimaxProblem(problem_id="p", request_id="r", system=P.system, initial=P.initial, actions=[[0.0]],
                                disturbances=[P.disturbances[0], qor.box("w", [0, 0], [1, 1]), P.disturbances[2]],
                                safe=P.safe, objective=P.objective), ["disturbances[1]", "box_corners"]),
]


@pytest.mark.parametrize("call, words", SHAPE_MESSAGES)
def test_refusals_name_the_matrix_the_expected_and_the_found(call, words):
    with pytest.raises(qor.Error) as raised:
        call()
    for word in words:
        assert word in raised.value.message


def test_stage_coefficients_use_the_names_and_defaults_of_problem_files():
    s = qor.System.create({"A": [[1, 1], [0, 1]], "B": [[0], [1]], "c": [0.5, 0]}, state_times=(0, 1))
    stage = s.stage(0)
    assert set(stage) == {"A", "B", "E", "c"}
    np.testing.assert_array_equal(stage["E"], np.eye(2))  # absent E is the identity, as in files
    assert s.dimensions == (2, 1, 2)
    np.testing.assert_array_equal(s.step(0, [1, 1], [1], [0.25, 0]), [2.75, 2])
    assert qor.Objective.affine(coefficients=[1.0, 2.0]).terms["coefficients"].tolist() == [1.0, 2.0]


def test_python_integers_that_float64_holds_are_taken_at_any_size():
    # Beyond 64 bits numpy keeps them as objects; they must still count as the floats they equal.
    for V in ([[-(2**70), 2**64]], [[-(2**70), 0.5]], [[np.int64(3), 2**1000]], [[True, -(2**70)]]):
        expected = [[float(x) for x in row] for row in V]
        assert v_set(V).V.tolist() == expected
    assert qor.Objective.affine([2**70], offset=-(2**70)).terms["coefficients"].tolist() == [2.0**70]
    assert qor.Objective.affine([1.0], offset=-(2**70)).terms["offset"] == -(2.0**70)


def test_descriptions_copy_their_inputs_and_hand_out_copies():
    V = np.array(SQUARE)
    s = v_set(V)
    V[0, 0] = 99.0
    s.V[0, 1] = 99.0
    np.testing.assert_array_equal(s.V, SQUARE)


def test_empty_arrays():
    assert v_set(np.empty((0, 2))).is_known_empty
    assert qor.Set.h_polyhedron("h", np.empty((0, 3)), []).dimension == 3
    assert qor.Set.singleton("p", []).dimension == 0
    with pytest.raises(qor.Error) as raised:
        v_set(np.empty((0, 2)), R=[])  # [] is 0 x 0, not 0 x 2
    assert raised.value.field == "sets.v.shape"


def test_a_problem_stays_usable_after_a_failed_call():
    problem = integrator_problem()
    first = qor.solve_finite_minimax(problem)
    for bad in (dict(max_plans=1), dict(near_optimal_tolerance=np.nan), dict(max_points_per_stage=0)):
        with pytest.raises(qor.Error):
            qor.solve_finite_minimax(problem, **bad)
    again = qor.solve_finite_minimax(problem)
    assert again.value == first.value and again.minimizing_plan_indices == first.minimizing_plan_indices
    assert [r.action_indices for r in again.plans] == [r.action_indices for r in first.plans]


# Run in a child under an address-space limit, so that the refusal does not depend on how the
# machine overcommits memory.
MEMORY_CHILD = """
import resource, qor
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
try:
    qor.time_invariant_system(A=[[1]], B=[[1]], stages=10**12)
except MemoryError as e:
    print(e)
"""


def test_memory_that_runs_out_is_a_memory_error_that_says_so():
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD], capture_output=True, text=True, timeout=60,
                           env=dict(os.environ))
    assert child.returncode == 0, child.stderr
    assert child.stdout.startswith("qor: memory ran out: the request needs more memory"), child.stdout
