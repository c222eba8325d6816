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
        "sorted": lambda p: qor.plot.plan_values(outcome, order="sorted", problem=problem, path=p),
        "histogram": lambda p: qor.plot.plan_values(outcome, order="histogram", path=p),
        "states": lambda p: qor.plot.states_over_time(problem, outcome.minimizers[0].action_indices, path=p),
        "states rejected": lambda p: qor.plot.states_over_time(problem, rejected.action_indices, path=p),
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
    assert labels[:5] == ["safe sets (edges dashed)", "state time 0", "state time 1", "state time 2", "state time 3"]
    assert labels[-1].startswith("worst terminal vertex")
    star = axes.collections[-1].get_offsets()
    np.testing.assert_array_equal(np.asarray(star)[0], best.maximizer)

    rejected = next(r for r in outcome.plans if r.rejected)
    axes = qor.plot.reachable(problem, rejected.action_indices).axes[0]
    assert axes.get_legend_handles_labels()[1][-1] == f"violating successor (state time {rejected.stage})"
    np.testing.assert_array_equal(np.asarray(axes.collections[-1].get_offsets())[0], rejected.violating_successor)


def extent(artist, figure):
    from matplotlib.backends.backend_agg import FigureCanvasAgg

    canvas = FigureCanvasAgg(figure)
    canvas.draw()
    return artist.get_window_extent(canvas.get_renderer())


def test_reachable_plot_shows_the_safe_edges_the_legend_apart_and_the_actions(solved):
    problem, outcome = solved
    best = outcome.minimizers[0]
    figure = qor.plot.reachable(problem, best.action_indices, action_labels=["--", "-", "0", "+", "++"])
    axes = figure.axes[0]
    # The safe box is [-5, 5] x [-2, 2]: every edge inside the view, with room on each side.
    (x0, x1), (y0, y1) = axes.get_xlim(), axes.get_ylim()
    assert x0 < -5 < 5 < x1 and y0 < -2 < 2 < y1
    assert min(-5 - x0, x1 - 5) > 0.05 * (x1 - x0) and min(-2 - y0, y1 - 2) > 0.05 * (y1 - y0)
    legend = axes.get_legend()
    assert not extent(legend, figure).overlaps(extent(axes, figure))
    assert axes.get_title() == f"actions {', '.join(['--', '-', '0', '+', '++'][i] for i in best.action_indices)}: safe"
    by_value = qor.plot.reachable(problem, (1, 2, 4)).axes[0].get_title()
    assert by_value.startswith("actions -0.5, 0, 1:")


def test_states_over_time_shows_envelope_nominal_path_and_limits(solved):
    problem, outcome = solved
    plan = outcome.minimizers[0].action_indices
    figure = qor.plot.states_over_time(problem, plan)
    assert len(figure.axes) == 2
    reach = qor.propagate_fixed_plan(problem, plan).reachable
    points = [s.V if s.kind == "v_polyhedron" else s.point.reshape(1, -1) for s in reach]
    nominal = qor.plot.nominal_path(problem, plan)
    x = [0.0, 0.0]
    for k, i in enumerate(plan):  # the centre of x0 and of each disturbance set (0, 0)
        x = problem.system.step(k, x, problem.actions[i], [0.0, 0.0])
    np.testing.assert_array_equal(nominal[-1], x)
    for i, axes in enumerate(figure.axes):
        lines = {line.get_label(): line for line in axes.get_lines()}
        np.testing.assert_array_equal(lines["nominal path"].get_ydata(), nominal[:, i])
        envelope = [line.get_ydata() for line in axes.get_lines() if line.get_label().startswith("_")]
        lows = [p[:, i].min() for p in points]
        highs = [p[:, i].max() for p in points]
        assert any(np.array_equal(e, lows) for e in envelope) and any(np.array_equal(e, highs) for e in envelope)
        limits = [line.get_ydata() for line in axes.get_lines() if line.get_linestyle() == "--"]
        bound = 5.0 if i == 0 else 2.0
        assert {float(v) for data in limits for v in data} == {-bound, bound}
    rejected = next(r for r in outcome.plans if r.rejected)
    marked = qor.plot.states_over_time(problem, rejected.action_indices).axes[0]
    assert marked.collections[-1].get_offsets()[0][0] == problem.system.state_times[rejected.stage]


def test_plan_values_keep_rejected_plans_off_the_value_axis_and_list_the_best(solved):
    problem, outcome = solved
    rejected = [i for i, r in enumerate(outcome.plans) if r.rejected]
    values = sorted(r.value for r in outcome.plans if not r.rejected)
    for order in ("plan", "sorted"):
        figure = qor.plot.plan_values(outcome, order=order, problem=problem)
        axes = figure.axes[0]
        drawn = np.vstack([c.get_offsets() for c in axes.collections])
        assert set(drawn[:, 1]) <= set(values)  # no marker stands in for a rejected plan on the value axis
        strip = next(child for child in axes.child_axes if child.get_gid() == "rejected plans")
        if order == "plan":
            assert sorted(strip.collections[0].get_offsets()[:, 0]) == rejected
        else:
            assert str(len(rejected)) in strip.texts[0].get_text()
            ys = axes.collections[0].get_offsets()[:, 1]
            assert list(ys) == values
        listing = next(t for t in axes.texts if t.get_gid() == "best plans").get_text().splitlines()
        first = outcome.minimizing_plan_indices[0]
        shown = ", ".join(qor.plot.action_text(problem, i) for i in outcome.plans[first].action_indices)
        assert listing[1] == f"{first}: {shown}  ({outcome.value:.6g})"
        assert len(listing) == 6
    histogram = qor.plot.plan_values(outcome, order="histogram").axes[0]
    assert sum(p.get_height() for p in histogram.patches) == len(values)
    with pytest.raises(ValueError, match="order"):
        qor.plot.plan_values(outcome, order="random")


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
