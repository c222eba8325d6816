import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import qor

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = REPO / "examples" / "problems" / "closed_loop.json"


def without_solve_times(document):
    document = json.loads(json.dumps(document))
    for step in document["steps"]:
        del step["solve_seconds"]
    return document


def simulate_program():
    solver = os.environ.get("QOR_SOLVE_PROGRAM")
    if not solver:
        pytest.skip("QOR_SOLVE_PROGRAM (set by ctest) locates the commands")
    program = pathlib.Path(solver).parent.parent / "simulate" / "qor-simulate"
    if not program.exists():
        pytest.skip("qor-simulate is not built")
    return program


@pytest.mark.parametrize("disturbance", ["random:4", "worst"])
def test_the_trajectory_is_the_commands_for_every_thread_count(disturbance):
    one = qor.simulate(EXAMPLE, 6, disturbance=disturbance)
    assert one["schema"] == "qor.trajectory/1" and one["ending"] == "completed" and len(one["steps"]) == 6
    assert without_solve_times(qor.simulate(str(EXAMPLE), 6, disturbance=disturbance, threads=15)) == without_solve_times(one)
    command = subprocess.run([simulate_program(), EXAMPLE, "--steps", "6", "--disturbance", disturbance, "--quiet"],
                             check=True, capture_output=True, text=True).stdout
    assert without_solve_times(json.loads(command)) == without_solve_times(one)


def test_each_step_applies_the_first_action_of_the_plan_solved_from_its_state(tmp_path):
    file = qor.read_problem_file(EXAMPLE)
    written = tmp_path / "t.json"
    document = qor.simulate(file, 3, disturbance=[[0.1, -0.1], [0.0, 0.05], [-0.1, 0.1]], path=written)
    assert json.loads(written.read_text()) == document
    assert document["disturbance"] == {"kind": "given", "source": "<python>", "outside_allowed": False}
    for step in document["steps"]:
        assert step["source"] == "solved"
        assert step["action"] == file.problem.actions[step["plan"][0]].tolist()
        assert len(step["tube"]["lower"]) == file.problem.system.horizon + 1
    x = np.array(document["steps"][0]["state"])
    step = document["steps"][0]
    expected = np.array([[1, 1], [0, 1]]) @ x + np.array([0.5, 1]) * step["action"][0] + np.array(step["disturbance"])
    assert step["next_state"] == expected.tolist()


def test_bad_input_is_refused_before_the_first_solve():
    cases = [
        (dict(steps=0), "simulation.steps"),
        (dict(steps=2, disturbance="random:x"), "python.disturbance"),
        (dict(steps=2, disturbance="best"), "python.disturbance"),
        (dict(steps=2, method="greedy"), "python.method"),
        (dict(steps=2, initial_state=[1.0]), "simulation.initial_state"),
        (dict(steps=2, disturbance=[[0.0, 0.0]]), "simulation.disturbance.length"),
        (dict(steps=2, disturbance=[[0.0, 0.0], [0.0, 0.5]]), "simulation.disturbance.outside"),
        (dict(steps=2, allow_outside=True), "python.allow_outside"),
    ]
    for arguments, field in cases:
        with pytest.raises(qor.Error) as raised:
            qor.simulate(EXAMPLE, **arguments)
        assert raised.value.field == field, arguments
    allowed = qor.simulate(EXAMPLE, 2, disturbance=[[0.0, 0.0], [0.0, 0.5]], allow_outside=True)
    assert allowed["disturbance"]["outside_allowed"] is True
    assert [s["disturbance_outside"] for s in allowed["steps"]] == [False, True]
    with pytest.raises(qor.ReadError):
        qor.simulate(REPO / "README.md", 2)


def test_plots_draw_and_save(tmp_path):
    import matplotlib

    matplotlib.use("Agg")
    document = qor.simulate(EXAMPLE, 5, disturbance="worst")
    for name, draw in [("path", qor.plot.trajectory_path), ("states", qor.plot.trajectory_states),
                       ("times", qor.plot.solve_times)]:
        target = tmp_path / f"{name}.png"
        figure = draw(document, path=target)
        assert target.stat().st_size > 1000 and figure.axes
    # A file qor-simulate wrote draws the same way.
    written = tmp_path / "t.json"
    written.write_text(json.dumps(document))
    assert len(qor.plot.trajectory_states(written).axes) == 3
    with pytest.raises(ValueError):
        qor.plot.solve_times(document, path=tmp_path / "t.pdf")


def test_the_readme_run_prints_what_it_shows(tmp_path):
    readme = (REPO / "README.md").read_text()
    tour = readme[readme.index("### Closed loop"):]
    code = tour[tour.index("```python\n") + 10:]
    code = code[:code.index("```\n")]
    shown = tour[tour.index("```\n", tour.index("```python\n") + 10 + len(code)) + 4:]
    shown = shown[shown.index("```\n") + 4:]
    shown = shown[:shown.index("```\n")]
    code = code.replace('"examples/problems/closed_loop.json"', repr(str(EXAMPLE)))
    run = subprocess.run([os.sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True,
                         env={**os.environ, "MPLBACKEND": "Agg",
                              "PYTHONPATH": str(pathlib.Path(qor.__file__).resolve().parents[1])})
    assert run.returncode == 0, run.stderr
    assert run.stdout == shown
    assert (tmp_path / "closed_loop_path.png").stat().st_size > 1000


def test_ctrl_c_ends_the_loop_after_the_current_step_and_keeps_the_trajectory(tmp_path):
    import signal
    import threading

    text = EXAMPLE.read_text().replace('"stages": 4', '"stages": 5').replace('"max_plans": 1000', '"max_plans": 5000')
    problem = tmp_path / "long.json"
    problem.write_text(text.replace('"max_points_per_stage": 256', '"max_points_per_stage": 1024'))
    written = tmp_path / "t.json"
    timer = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            qor.simulate(problem, 1000, method="exhaustive", path=written)
    finally:
        timer.cancel()
    document = json.loads(written.read_text())
    assert document["interrupted"] is True and document["complete"] is False and document["ending"] == "stopped"
    assert 0 < document["steps_taken"] < 1000 == document["steps_requested"]
    assert {p.name for p in tmp_path.iterdir()} == {"long.json", "t.json"}


def test_a_path_with_a_nul_byte_is_refused_not_cut_at_it(tmp_path):
    file = qor.read_problem_file(EXAMPLE)
    written = tmp_path / "t.json"
    with pytest.raises(ValueError, match="embedded null byte"):
        qor.simulate(file, 1, path=str(written) + "\0.other")
    with pytest.raises(ValueError, match="embedded null byte"):
        qor.simulate(str(EXAMPLE) + "\0.other", 1)
    assert list(tmp_path.iterdir()) == []
