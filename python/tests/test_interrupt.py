import os
import signal
import threading
import time

import pytest

import qor
from conftest import integrator_problem


def long_problem(stages=12):
    """x+ = 2x + u + w with w in {0, 1}: the successors of every stage come out in ascending
    order, and the terminal safe set excludes only the last of them, so every plan does all of
    its work and is then rejected. Nothing but one point per plan is kept, so memory stays small
    however long the search runs (3^12 plans, about 10^4 steps each)."""
    system = qor.System.create({"A": [[2.0]], "B": [[1.0]], "E": [[1.0]]}, state_times=range(stages + 1))
    top = 2.0**stages - 1
    safe = [qor.Set.universal(f"s{k}", 1) for k in range(stages)]
    safe.append(qor.Set.h_polyhedron("terminal", [[1.0]], [top - 0.5]))
    return qor.MinimaxProblem(
        problem_id="long", request_id="long-1", system=system, initial=qor.Set.singleton("x0", [0.0]),
        actions=[[0.0], [1e-6], [2e-6]], disturbances=[qor.Set.v_polyhedron(f"w{k}", [[0.0], [1.0]]) for k in range(stages)],
        safe=safe, objective=qor.Objective.affine([1.0]))


def test_every_plan_of_the_long_problem_is_rejected_at_its_last_successor():
    outcome = qor.solve_finite_minimax(long_problem(stages=4))
    assert outcome.status == "infeasible" and len(outcome.rejected_plans) == 81
    assert all(r.stage == 4 and r.violating_successor[0] > 14.5 for r in outcome.rejected_plans)


def interrupt_after(seconds):
    timer = threading.Timer(seconds, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    return timer


@pytest.mark.parametrize("run", [
    lambda p: qor.solve_finite_minimax(p, deadline=60),
    lambda p: qor.search_finite_minimax(p, deadline=60),
    lambda p: qor.search_finite_minimax(p, deadline=60, threads=4, compact=True),
], ids=["solve_finite_minimax", "search one thread", "search four threads"])
def test_ctrl_c_stops_a_long_search_with_keyboard_interrupt(run):
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    problem = long_problem()
    timer = interrupt_after(0.3)
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            run(problem)
    finally:
        timer.cancel()
    # Far below the search's own length; the stop is seen within one plan's work.
    assert time.monotonic() - start < 10
    assert qor.solve_finite_minimax(integrator_problem()).status == "optimal"


def test_ctrl_c_and_a_deadline_stop_the_pruned_search():
    # Every plan is rejected by evidence at its last state time: no plan reaches a leaf, and the
    # whole search takes seconds, so a stop is seen only if the walk polls by its work.
    problem = long_problem(stages=14)
    limits = dict(max_plans=3**14, max_points_per_stage=2**14)
    timer = interrupt_after(0.3)
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            qor.search_pruned_minimax(problem, **limits)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 1.5
    start = time.monotonic()
    with pytest.raises(qor.Stopped) as raised:
        qor.search_pruned_minimax(problem, deadline=0.1, **limits)
    assert raised.value.reason == "deadline_expired" and time.monotonic() - start < 1.0


def test_ctrl_c_stops_the_replay_of_a_long_stream():
    # 3^13 rejected subtrees; the replay steps every one of them again, which takes over a second.
    problem = long_problem(stages=13)
    result = qor.search_pruned_minimax(problem, max_plans=3**13, max_points_per_stage=2**13, decisions=True)
    assert len(result.decisions) == 3**13
    timer = interrupt_after(0.2)
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            qor.check_pruned(problem, result)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 0.8


def test_ctrl_c_stops_the_check_of_a_long_certificate(tmp_path):
    # 3^12 lines of rejected subtrees (80 MB), which take about three seconds to check.
    problem = long_problem(stages=12)
    limits = dict(max_plans=3**12, max_points_per_stage=2**12)
    path = tmp_path / "long.cert"
    qor.search_pruned_minimax(problem, **limits, certificate=path)
    timer = interrupt_after(0.3)
    start = time.monotonic()
    try:
        with pytest.raises(KeyboardInterrupt):
            qor.check_certificate(problem, path, **limits)
    finally:
        timer.cancel()
    assert time.monotonic() - start < 1.2


def test_a_deadline_raises_stopped():
    with pytest.raises(qor.Stopped) as raised:
        qor.solve_finite_minimax(long_problem(), deadline=0.05)
    assert raised.value.reason == "deadline_expired" and raised.value.message
    with pytest.raises(qor.Stopped) as raised:
        qor.solve_finite_minimax(long_problem(), deadline=-1.0)
    assert raised.value.reason == "deadline_expired"


def pruned_long_search(problem, deadline):
    return qor.search_pruned_minimax(long_problem(stages=14), max_plans=3**14, max_points_per_stage=2**14,
                                     deadline=deadline)


def ticks_during(run):
    """How often another Python thread ran while `run()` did."""
    ticks = []
    running = threading.Event()
    finished = threading.Event()

    def count():
        running.set()
        while not finished.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    counter = threading.Thread(target=count)
    counter.start()
    running.wait()
    start = time.monotonic()
    try:
        run()
    finally:
        end = time.monotonic()
        finished.set()
        counter.join()
    return len([t for t in ticks if start < t < end])


def stopped_after_half_a_second(solve):
    def run():
        with pytest.raises(qor.Stopped):
            solve(long_problem(), deadline=0.5)

    return run


@pytest.mark.parametrize("solve", [qor.solve_finite_minimax, qor.search_finite_minimax, pruned_long_search],
                         ids=["solve_finite_minimax", "search_finite_minimax", "search_pruned_minimax"])
def test_other_python_threads_run_during_a_search(solve):
    # With the GIL held by the search, the counter could not run until the search returned.
    assert ticks_during(stopped_after_half_a_second(solve)) >= 20


def test_other_python_threads_run_during_a_replay():
    problem = long_problem(stages=13)
    result = qor.search_pruned_minimax(problem, max_plans=3**13, max_points_per_stage=2**13, decisions=True)
    assert ticks_during(lambda: qor.check_pruned(problem, result).confirmed or pytest.fail("refused")) >= 20
