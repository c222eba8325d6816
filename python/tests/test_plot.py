import xml.etree.ElementTree as ElementTree

import numpy as np
import pytest

import qor
import qor.plot
from conftest import integrator_problem


def assert_png(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    import matplotlib.image

    image = matplotlib.image.imread(path)
    assert image.ndim == 3 and image.shape[0] > 100 and image.shape[1] > 100
    assert np.ptp(image[..., :3]) > 0  # something was drawn


def assert_svg(path):
    root = ElementTree.parse(path).getroot()
    assert root.tag == "{http://www.w3.org/2000/svg}svg"
    assert len(list(root.iter())) > 50


@pytest.fixture(scope="module")
def solved():
    problem = integrator_problem()
    return problem, qor.solve_finite_minimax(problem)


@pytest.mark.parametrize("suffix, check", [(".png", assert_png), (".svg", assert_svg)])
def test_plots_are_valid_images(solved, tmp_path, suffix, check):
    problem, outcome = solved
    rejected = next(r for r in outcome.plans if r.rejected)
    figures = {
        "safe": lambda p: qor.plot.reachable(problem, outcome.minimizers[0].action_indices, path=p),
        "rejected": lambda p: qor.plot.reachable(problem, rejected.action_indices, path=p),
        "values": lambda p: qor.plot.plan_values(outcome, path=p),
        "infeasible": lambda p: qor.plot.plan_values(
            qor.solve_finite_minimax(integrator_problem(terminal_bound=-10.0)), path=p),
    }
    for name, draw in figures.items():
        path = tmp_path / (name + suffix)
        draw(path)
        check(path)


def test_reachable_plot_marks_what_it_promises(solved):
    problem, outcome = solved
    best = outcome.minimizers[0]
    axes = qor.plot.reachable(problem, best.action_indices).axes[0]
    labels = axes.get_legend_handles_labels()[1]
    assert labels[:5] == ["safe sets", "state time 0", "state time 1", "state time 2", "state time 3"]
    assert labels[-1].startswith("worst terminal vertex")
    star = axes.collections[-1].get_offsets()
    np.testing.assert_array_equal(np.asarray(star)[0], best.maximizer)

    rejected = next(r for r in outcome.plans if r.rejected)
    axes = qor.plot.reachable(problem, rejected.action_indices).axes[0]
    assert axes.get_legend_handles_labels()[1][-1] == f"violating successor (state time {rejected.stage})"
    np.testing.assert_array_equal(np.asarray(axes.collections[-1].get_offsets())[0], rejected.violating_successor)


def test_convex_hull_and_set_polygon():
    square = [[0, 0], [1, 0], [1, 1], [0, 1]]
    inside = [[0.5, 0.5], [0.2, 0.7]]
    hull = qor.plot.convex_hull(np.array(square + inside + square))
    assert sorted(map(tuple, hull)) == sorted(map(tuple, np.array(square, float)))
    assert len(qor.plot.convex_hull([[0, 0], [1, 1], [2, 2]])) == 2  # collinear: the two ends
    triangle = qor.Set.h_polyhedron("t", [[-1, 0], [0, -1], [1, 1]], [0, 0, 1])
    corners = qor.plot.set_polygon(triangle, (-5, 5, -5, 5))
    assert sorted(map(tuple, np.round(corners, 12))) == [(0.0, 0.0), (0.0, 1.0), (1.0, 0.0)]
    assert qor.plot.set_polygon(qor.Set.universal("u", 2), (-1, 1, -1, 1)) is None


def test_plot_arguments_are_checked(solved, tmp_path):
    problem, outcome = solved
    with pytest.raises(ValueError, match="path"):
        qor.plot.plan_values(outcome, path=tmp_path / "values.jpg")
    with pytest.raises(ValueError, match="two-dimensional"):
        from conftest import b08_problem

        qor.plot.reachable(b08_problem(), (0, 0, 0, 0))
    with pytest.raises(ValueError, match="outcome"):
        qor.plot.plan_values(qor.solve_finite_minimax(integrator_problem(actions=np.empty((0, 1)))))


def test_matplotlib_is_imported_only_when_drawing():
    import subprocess
    import sys

    code = "import sys, qor, qor.plot; assert 'matplotlib' not in sys.modules"
    subprocess.run([sys.executable, "-c", code], check=True)
