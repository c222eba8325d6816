import os
import pathlib
import struct
import subprocess

import numpy as np
import pytest

import qor

REPO = pathlib.Path(__file__).resolve().parents[2]


def bits(x):
    return str(struct.unpack("<Q", struct.pack("<d", float(x)))[0])


def outcome_lines(outcome):
    """The outcome in the line format of the C++ reference program, doubles as bit patterns."""
    assert outcome.status == "optimal"
    lines = [" ".join(["optimal", bits(outcome.value), ":", *map(str, outcome.minimizing_plan_indices)])]
    for record in outcome.plans:
        indices = list(map(str, record.action_indices))
        if record.rejected:
            lines.append(" ".join(["rejected", *indices, ":", str(record.stage), ":",
                                   *map(bits, record.violating_successor)]))
        else:
            lines.append(" ".join(["evaluated", *indices, ":", bits(record.value), ":", *map(bits, record.maximizer),
                                   ":", str(record.evaluated_vertices)]))
    return lines


@pytest.fixture(scope="session")
def reference_lines():
    """The C++ outcome of a named reference problem, as printed by the reference program."""
    program = os.environ.get("QOR_PYTHON_REFERENCE")
    assert program, "QOR_PYTHON_REFERENCE names the reference program (ctest sets it)"

    def run(name):
        return subprocess.run([program, name], check=True, capture_output=True, text=True).stdout.splitlines()

    return run


@pytest.fixture(scope="session")
def reference_problem_text():
    """The problem file text of a named reference problem as the C++ reference program builds it."""
    program = os.environ.get("QOR_PYTHON_REFERENCE")
    assert program, "QOR_PYTHON_REFERENCE names the reference program (ctest sets it)"

    def run(name):
        done = subprocess.run([program, "--problem", name], capture_output=True, text=True)
        if done.returncode == 3:
            pytest.skip("the reference program is built without qor::io")
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run


def b08_problem():
    """The four-stage B08 workload: 625 plans, 256 disturbance corners each; the C++ workload
    catalogue's b08_problem(4), which test_outcomes checks it equals bit for bit."""
    stages = 4
    system = qor.System.create(
        {"A": [[1, 0, 0, 0], [-25, 1, 0, 0], [0, 0, 1, 0], [0, 0, -25, 1]], "B": [[20.073], [0], [-10.473], [0]],
         "E": [[1, 0], [0, 0], [0, -1], [0, 0]]}, state_times=range(stages + 1))
    disturbances = []
    for k in range(stages):
        a, b = k * 0.1 + 0.1, k * 0.3 + 0.1
        disturbances.append(qor.Set.v_polyhedron(f"b08-w{k}", [[-a, -b], [-a, b], [a, -b], [a, b]]))
    return qor.MinimaxProblem(
        problem_id="b08", request_id="bench-b08", system=system,
        initial=qor.Set.singleton("b08-x0", [1182.074, 119560.0, 459.832, 45260.0]),
        actions=[[0.6], [0.3], [0.0], [-0.3], [-0.6]], disturbances=disturbances,
        safe=[qor.Set.universal(f"b08-safe{k}", 4) for k in range(stages + 1)],
        objective=qor.Objective.residual_norm(np.eye(4), [1200, 0, 450, 0]))


B08_LIMITS = dict(max_plans=625, max_points_per_stage=256, near_optimal_tolerance=1e-8)


def integrator_problem(stages=3, terminal_bound=5.0, actions=((-1.0,), (-0.5,), (0.0,), (0.5,), (1.0,)),
                       disturbance=None, problem_id="di"):
    """A double integrator with a box disturbance and box safe sets, built from the factories."""
    system = qor.System.create({"A": [[1, 1], [0, 1]], "B": [[0.5], [1]], "E": np.eye(2)},
                               state_times=range(stages + 1))
    corners = [[-0.1, -0.1], [-0.1, 0.1], [0.1, -0.1], [0.1, 0.1]]
    box = [[1, 0], [0, 1], [-1, 0], [0, -1]]
    safe = [qor.Set.h_polyhedron(f"s{k}", box, [5, 2, 5, 2]) for k in range(stages)]
    safe.append(qor.Set.h_polyhedron(f"s{stages}", box, [terminal_bound, 2, terminal_bound, 2]))
    return qor.MinimaxProblem(
        problem_id=problem_id, request_id=problem_id + "-1", system=system, initial=qor.Set.singleton("x0", [0, 0]),
        actions=list(actions),
        disturbances=[disturbance or qor.Set.v_polyhedron(f"w{k}", corners) for k in range(stages)], safe=safe,
        objective=qor.Objective.quadratic(np.diag([2.0, 1.0]), q=[-2, 0], offset=1))
