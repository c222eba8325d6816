"""Plots of a closed-loop trajectory (a qor.trajectory/1 document, as qor.simulate returns it or
as a file qor-simulate wrote), drawn with matplotlib (imported only when drawing).

trajectory_path(trajectory): the path in the state plane (the first two coordinates) over the
safe set, with the predicted reachable tube of every solved step as boxes around its states.
trajectory_states(trajectory): every state coordinate and the action against time, with the
safe set's bounds on each coordinate and the catalogue's range of each action.
solve_times(trajectory): the solve time of every step, steps on a previous plan's tail apart.

Each draws into the given Axes (a Figure for trajectory_states) or a new Figure, returns the
Figure and, with path=, saves it as PNG or SVG by the file's suffix.
"""

import json
import os

import numpy as np

_SAVE_FORMATS = {".png": "png", ".svg": "svg"}


def _document(trajectory):
    if isinstance(trajectory, dict):
        return trajectory
    if isinstance(trajectory, (str, os.PathLike)):
        with open(trajectory, encoding="utf-8") as f:
            return json.load(f)
    raise TypeError(f"trajectory: expected a qor.trajectory/1 dict or a path, got {type(trajectory).__name__}")


def _figure_and_axes(ax, size=(8, 5)):
    if ax is not None:
        return ax.figure, ax
    from matplotlib.figure import Figure

    figure = Figure(figsize=size, layout="constrained")
    return figure, figure.add_subplot()


def _save(figure, path):
    if path is None:
        return
    suffix = os.path.splitext(str(path))[1].lower()
    if suffix not in _SAVE_FORMATS:
        raise ValueError(f"path: expected a .png or .svg file name, got {str(path)!r}")
    figure.savefig(path, format=_SAVE_FORMATS[suffix])


def _label(doc, i):
    labels = doc.get("labels") or []
    return labels[i] if i < len(labels) else f"x{i + 1}"


def _half_planes(safe):
    """The safe set as rows a x <= b (equalities as two rows); None when it is not an H set."""
    if safe["kind"] == "universal":
        return []
    if safe["kind"] != "h":
        return None
    rows = [(np.array(a, dtype=float), float(b)) for a, b in zip(safe["A"], safe["b"])]
    for a, b in zip(safe.get("A_eq", []), safe.get("b_eq", [])):
        rows += [(np.array(a, dtype=float), float(b)), (-np.array(a, dtype=float), -float(b))]
    return rows


def _bounds(doc, n):
    """Per coordinate (lower, upper) from the safe set's rows that involve that coordinate alone."""
    lower, upper = [None] * n, [None] * n
    for a, b in _half_planes(doc["safe"]) or []:
        nonzero = np.flatnonzero(a)
        if len(nonzero) != 1:
            continue
        i = int(nonzero[0])
        value = b / a[i]
        if a[i] > 0:
            upper[i] = value if upper[i] is None else min(upper[i], value)
        else:
            lower[i] = value if lower[i] is None else max(lower[i], value)
    return lower, upper


def _clip(polygon, a, b):
    """The part of a convex polygon with a[0] x + a[1] y <= b (Sutherland-Hodgman, one edge)."""
    out = []
    for k, p in enumerate(polygon):
        q = polygon[(k + 1) % len(polygon)]
        fp, fq = a @ p - b, a @ q - b
        if fp <= 0:
            out.append(p)
        if (fp < 0 < fq) or (fq < 0 < fp):
            out.append(p + (q - p) * (fp / (fp - fq)))
    return out


def _states(doc):
    steps = doc["steps"]
    if not steps:
        return np.array([doc["final_state"]], dtype=float)
    return np.array([s["state"] for s in steps] + [doc["final_state"]], dtype=float)


def trajectory_path(trajectory, ax=None, *, path=None, title=None, tubes=True):
    """The path of the first two state coordinates over the safe set, each solved step's predicted
    reachable tube (the bounds of its reachable set at every state time) as light boxes."""
    from matplotlib.patches import Polygon, Rectangle

    doc = _document(trajectory)
    x = _states(doc)
    if x.shape[1] < 2:
        raise ValueError("trajectory_path needs a state of at least two coordinates; use trajectory_states")
    figure, ax = _figure_and_axes(ax)
    corners = [x[:, :2]]
    if tubes:
        for s in doc["steps"]:
            if s["tube"]["lower"]:
                corners += [np.array(s["tube"]["lower"])[:, :2], np.array(s["tube"]["upper"])[:, :2]]
    points = np.vstack(corners)
    low, high = points.min(axis=0), points.max(axis=0)
    margin = np.maximum(0.1 * (high - low), 0.5)
    xmin, ymin = low - margin
    xmax, ymax = high + margin
    rows = _half_planes(doc["safe"])
    if rows is not None and x.shape[1] == 2:
        polygon = [np.array(p, dtype=float) for p in ((xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin, ymax))]
        for a, b in rows:
            polygon = _clip(polygon, a, b)
            if not polygon:
                break
        if polygon:
            ax.add_patch(Polygon(np.array(polygon), closed=True, facecolor="#d9f0d3", edgecolor="#1b7837",
                                 label="safe set", zorder=0))
    if tubes:
        first = True
        for s in doc["steps"]:
            for lo, hi in zip(s["tube"]["lower"], s["tube"]["upper"]):
                ax.add_patch(Rectangle((lo[0], lo[1]), hi[0] - lo[0], hi[1] - lo[1], facecolor="#4393c3", alpha=0.08,
                                       edgecolor="#2166ac", linewidth=0.4, label="predicted tube" if first else None,
                                       zorder=1))
                first = False
    ax.plot(x[:, 0], x[:, 1], "-o", color="#b2182b", markersize=3, linewidth=1.2, label="closed loop", zorder=3)
    tails = [i for i, s in enumerate(doc["steps"]) if s["source"] == "tail"]
    if tails:
        ax.plot(x[tails, 0], x[tails, 1], "s", color="#f4a582", markersize=6, label="tail of an earlier plan", zorder=4)
    ax.plot(x[0, 0], x[0, 1], "*", color="black", markersize=10, label="start", zorder=5)
    ax.set_xlim(xmin, xmax)
    ax.set_ylim(ymin, ymax)
    ax.set_xlabel(_label(doc, 0))
    ax.set_ylabel(_label(doc, 1))
    ax.set_title(title or f"{doc['problem_id']}: {doc['steps_taken']} steps, {doc['ending']}")
    ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0, fontsize="small")
    _save(figure, path)
    return figure


def trajectory_states(trajectory, figure=None, *, path=None, title=None):
    """Every state coordinate and every action coordinate against the step, with the safe set's
    bounds of each coordinate and the range of the action catalogue."""
    doc = _document(trajectory)
    x = _states(doc)
    n = x.shape[1]
    actions = np.array([s["action"] for s in doc["steps"]], dtype=float).reshape(len(doc["steps"]), -1)
    catalogue = np.array(doc["actions"], dtype=float)
    m = catalogue.shape[1] if catalogue.ndim == 2 else 0
    if figure is None:
        from matplotlib.figure import Figure

        figure = Figure(figsize=(8, 2.0 * (n + m) + 0.5), layout="constrained")
    axes = figure.subplots(n + m, 1, sharex=True, squeeze=False)[:, 0]
    lower, upper = _bounds(doc, n)
    t = np.arange(len(x))
    for i in range(n):
        ax = axes[i]
        ax.plot(t, x[:, i], "-o", color="#b2182b", markersize=3)
        for bound in (lower[i], upper[i]):
            if bound is not None:
                ax.axhline(bound, color="#1b7837", linestyle="--", linewidth=1)
        ax.set_ylabel(_label(doc, i))
    for j in range(m):
        ax = axes[n + j]
        if len(actions):
            ax.step(np.arange(len(actions)), actions[:, j], where="post", color="#2166ac")
        for bound in (catalogue[:, j].min(), catalogue[:, j].max()):
            ax.axhline(bound, color="grey", linestyle=":", linewidth=1)
        ax.set_ylabel(f"u{j + 1}" if m > 1 else "action")
    from matplotlib.ticker import MaxNLocator

    axes[-1].xaxis.set_major_locator(MaxNLocator(integer=True))
    axes[-1].set_xlabel("step")
    axes[0].set_title(title or f"{doc['problem_id']}: states and actions")
    _save(figure, path)
    return figure


def solve_times(trajectory, ax=None, *, path=None, title=None):
    """The solve time of every step in seconds; steps that ran on an earlier plan's tail in their
    own colour."""
    doc = _document(trajectory)
    figure, ax = _figure_and_axes(ax, size=(8, 3.5))
    seconds = np.array([s["solve_seconds"] for s in doc["steps"]], dtype=float)
    colours = ["#f4a582" if s["source"] == "tail" else "#4393c3" for s in doc["steps"]]
    from matplotlib.ticker import MaxNLocator

    ax.bar(np.arange(len(seconds)), seconds, color=colours)
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    ax.set_xlabel("step")
    ax.set_ylabel("solve time (s)")
    total = float(seconds.sum()) if len(seconds) else 0.0
    ax.set_title(title or f"{doc['method']} search: {total:.3g} s in {len(seconds)} solves")
    _save(figure, path)
    return figure


__all__ = ["trajectory_path", "trajectory_states", "solve_times"]
