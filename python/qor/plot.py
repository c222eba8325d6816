"""Plots of a planning problem and its outcome, drawn with matplotlib (imported here only).

reachable(problem, plan): for a problem with a two-dimensional state, the reachable points of
one plan at every state time with their convex hull, over the safe sets; a rejected plan's
violating successor; the worst-case vertex of the terminal set.
plan_values(outcome): the worst value of every plan, the minimising plans marked.

Each function draws into the given matplotlib Axes, or into a new Figure when none is given,
and returns the Figure; with path= it also saves it (PNG or SVG, by the file's suffix). No
pyplot state is touched, so the functions work with any backend, Agg included.
"""

import numpy as np

from . import _core

_SAVE_FORMATS = {".png": "png", ".svg": "svg"}


def convex_hull(points):
    """Vertices of the convex hull of 2-D points, counter-clockwise, without repeats (one or two
    points for degenerate input)."""
    pts = np.unique(np.asarray(points, dtype=float).reshape(-1, 2), axis=0)
    if len(pts) <= 2:
        return pts

    def half(sequence):
        chain = []
        for p in sequence:
            while len(chain) >= 2:
                o, a = chain[-2], chain[-1]
                if (a[0] - o[0]) * (p[1] - o[1]) - (a[1] - o[1]) * (p[0] - o[0]) > 0:
                    break
                chain.pop()
            chain.append(p)
        return chain

    lower = half(pts)
    upper = half(pts[::-1])
    return np.array(lower[:-1] + upper[:-1])


def _clip(polygon, a, b):
    """The part of a convex polygon with a . x <= b."""
    out = []
    n = len(polygon)
    for i in range(n):
        p, q = polygon[i], polygon[(i + 1) % n]
        fp, fq = a @ p - b, a @ q - b
        if fp <= 0:
            out.append(p)
        if (fp < 0 < fq) or (fq < 0 < fp):
            out.append(p + (q - p) * (fp / (fp - fq)))
    return out


def set_polygon(s, bounds):
    """The region of a 2-D qor.Set inside the box bounds = (xmin, xmax, ymin, ymax), as polygon
    vertices; None for the whole space, an empty array for an empty set."""
    if s.kind == "universal":
        return None
    if s.kind == "empty":
        return np.empty((0, 2))
    if s.kind == "singleton":
        return s.point.reshape(1, 2)
    if s.kind == "v_polyhedron":
        if len(s.R):
            raise ValueError(f"set {s.id!r} has rays; only bounded V sets are drawn")
        return convex_hull(s.V) if len(s.V) else np.empty((0, 2))
    xmin, xmax, ymin, ymax = bounds
    polygon = [np.array(p, dtype=float) for p in ((xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin, ymax))]
    rows = [(a, b) for a, b in zip(s.A, s.b)]
    rows += [(a, b) for a, b in zip(s.A_eq, s.b_eq)] + [(-a, -b) for a, b in zip(s.A_eq, s.b_eq)]
    for a, b in rows:
        polygon = _clip(polygon, a, b)
        if not polygon:
            break
    return np.array(polygon).reshape(-1, 2)


def _figure_and_axes(ax):
    if ax is not None:
        return ax.figure, ax
    from matplotlib.figure import Figure

    figure = Figure(figsize=(7, 5), layout="constrained")
    return figure, figure.add_subplot()


def _save(figure, path):
    if path is None:
        return
    import os

    suffix = os.path.splitext(str(path))[1].lower()
    if suffix not in _SAVE_FORMATS:
        raise ValueError(f"path: expected a .png or .svg file name, got {str(path)!r}")
    figure.savefig(path, format=_SAVE_FORMATS[suffix])


def _reachable_points(problem, plan, max_points_per_stage):
    """The reachable points of every state time under the plan, whatever the safe sets say: the
    successors do not depend on them, so the plan is propagated over the whole space."""
    initial = problem.initial
    whole = [_core.Set.universal(f"{s.id}/whole", s.dimension, labels=initial.labels) for s in problem.safe]
    actions = problem.actions
    controls = [actions[i] for i in plan]
    propagated = _core.propagate_fixed_plan(
        problem.system, initial=initial, controls=controls, disturbances=list(problem.disturbances), safe=whole,
        request_id=problem.request_id + "/plot", max_points_per_stage=max_points_per_stage)
    if propagated.status != "propagated":
        return None
    return [s.V if s.kind == "v_polyhedron" else s.point.reshape(1, -1) for s in propagated.reachable]


def reachable(problem, plan, ax=None, *, path=None, max_points_per_stage=1000000, title=None, labels=None):
    """Draw the reachable points of `plan` (action indices, one per stage) at every state time
    with their convex hulls, over the safe sets of a problem with a two-dimensional state. A plan
    that leaves a safe set has its violating successor marked; a safe plan has the worst-case
    vertex of its terminal set marked. The axes are named by `labels`, else by the initial set's
    coordinate labels. Returns the Figure."""
    if problem.system.dimensions[0] != 2:
        raise ValueError("problem: reachable sets are drawn for a two-dimensional state only")
    plan = tuple(int(i) for i in plan)
    points = _reachable_points(problem, plan, max_points_per_stage)
    if points is None:
        raise ValueError("plan: the initial or a disturbance set has no points")
    outcome = _core.propagate_fixed_plan(problem, plan, max_points_per_stage=max_points_per_stage)

    figure, ax = _figure_and_axes(ax)
    import matplotlib as mpl

    colours = mpl.colormaps["viridis"](np.linspace(0.0, 0.9, len(points)))
    everything = np.vstack([p for p in points if len(p)])
    lo, hi = everything.min(axis=0), everything.max(axis=0)
    margin = np.maximum((hi - lo) * 0.25, 1.0)
    bounds = (lo[0] - margin[0], hi[0] + margin[0], lo[1] - margin[1], hi[1] + margin[1])

    last_stage = outcome.stage if outcome.status == "violation" else len(points) - 1
    for k, safe in enumerate(problem.safe):
        region = set_polygon(safe, bounds)
        if region is None or len(region) < 3:
            continue
        ax.fill(region[:, 0], region[:, 1], facecolor="tab:green", alpha=0.06, edgecolor="tab:green",
                linewidth=0.8, linestyle="--", label="safe sets" if k == 0 else None)
    for k, stage_points in enumerate(points[: last_stage + 1]):
        hull = convex_hull(stage_points)
        if len(hull) >= 3:
            ax.fill(hull[:, 0], hull[:, 1], facecolor=colours[k], alpha=0.25, edgecolor=colours[k], linewidth=1.2)
        elif len(hull) == 2:
            ax.plot(hull[:, 0], hull[:, 1], color=colours[k], linewidth=1.2)
        ax.scatter(stage_points[:, 0], stage_points[:, 1], s=12, color=colours[k], label=f"state time {k}", zorder=3)

    if outcome.status == "violation":
        x = outcome.violating_successor
        ax.scatter([x[0]], [x[1]], s=120, marker="X", color="tab:red", zorder=4,
                   label=f"violating successor (state time {outcome.stage})")
    else:
        worst = _core.evaluate_worst_case(outcome.reachable[-1], problem.objective, max_vertices=max_points_per_stage)
        if worst.status == "evaluated":
            x = worst.maximizer
            ax.scatter([x[0]], [x[1]], s=160, marker="*", color="tab:orange", edgecolor="black", zorder=4,
                       label=f"worst terminal vertex (value {worst.value:.6g})")

    labels = labels or problem.initial.labels or ("x[0]", "x[1]")
    ax.set_xlabel(labels[0])
    ax.set_ylabel(labels[1])
    ax.set_xlim(bounds[0], bounds[1])
    ax.set_ylim(bounds[2], bounds[3])
    verdict = f"rejected at state time {outcome.stage}" if outcome.status == "violation" else "safe"
    ax.set_title(title or f"plan {plan}: {verdict}")
    ax.legend(loc="best", fontsize="small")
    _save(figure, path)
    return figure


def plan_values(outcome, ax=None, *, path=None, title=None):
    """Draw the worst terminal value of every plan of a minimax outcome against its plan number,
    rejected plans marked along the bottom and the minimising plans highlighted. Returns the
    Figure."""
    if getattr(outcome, "status", None) not in ("optimal", "infeasible"):
        raise ValueError("outcome: expected an optimal or infeasible minimax outcome")
    records = outcome.plans if outcome.status == "optimal" else outcome.rejected_plans
    if outcome.status == "optimal" and not records:
        raise ValueError("outcome: the search kept no records (keep_records=False)")
    figure, ax = _figure_and_axes(ax)

    evaluated = [(i, r.value) for i, r in enumerate(records) if not r.rejected]
    rejected = [i for i, r in enumerate(records) if r.rejected]
    if evaluated:
        numbers, values = map(np.array, zip(*evaluated))
        ax.vlines(numbers, 0.0, values, color="tab:blue", alpha=0.35, linewidth=1.0)
        ax.scatter(numbers, values, s=10, color="tab:blue", label="worst terminal value", zorder=3)
    if rejected:
        floor = min((v for _, v in evaluated), default=0.0)
        ax.scatter(rejected, np.full(len(rejected), min(floor, 0.0)), marker="|", color="tab:red", s=60,
                   label=f"rejected ({len(rejected)})", zorder=3)
    if outcome.status == "optimal":
        chosen = list(outcome.minimizing_plan_indices)
        ax.scatter(chosen, [records[i].value for i in chosen], s=90, marker="*", color="tab:orange",
                   edgecolor="black", zorder=4, label=f"minimising (value {outcome.value:.6g})")
    ax.set_xlabel("plan number")
    ax.set_ylabel("worst terminal value")
    ax.set_title(title or f"{len(records)} plans of {outcome.problem_id}")
    ax.legend(loc="best", fontsize="small")
    _save(figure, path)
    return figure


__all__ = ["reachable", "plan_values", "convex_hull", "set_polygon"]
