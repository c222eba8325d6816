"""Plots of a planning problem and its outcome, drawn with matplotlib (imported here only).

reachable(problem, plan): for a problem with a two-dimensional state, the reachable points of
one plan at every state time with their convex hull, over the safe sets drawn to their edges;
a rejected plan's violating successor; the worst-case vertex of the terminal set.
states_over_time(problem, plan): every state coordinate against time, with the reachable
envelope of every state time, the nominal path and the safe limits.
plan_values(outcome): the worst value of every plan (by plan number, sorted, or as a histogram),
rejected plans apart from the value axis, the best plans listed with their actions.
pruning(result): how a certified search decided its plans, depth by depth.

Each function draws into the given matplotlib Axes (a Figure for states_over_time), or into a new
Figure when none is given, and returns the Figure; with path= it also saves it (PNG or SVG, by
the file's suffix). No pyplot state is touched, so the functions work with any backend, Agg
included. Actions are shown by value (the catalogue rows), or by the names in action_labels
(one per catalogue row) when given.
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

    figure = Figure(figsize=(9, 5), layout="constrained")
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


def _number(x):
    return f"{float(x):.4g}"


def action_text(problem, index, action_labels=None):
    """Catalogue row `index` as people read it: its label when given, else its value."""
    if action_labels is not None:
        return str(action_labels[index])
    row = problem.actions[index]
    return _number(row[0]) if len(row) == 1 else "(" + ", ".join(map(_number, row)) + ")"


def plan_text(problem, plan, action_labels=None):
    """A plan's actions by value, stage by stage: "-0.5, 0, 0.5"."""
    return ", ".join(action_text(problem, i, action_labels) for i in plan)


def _polygon_extent(polygon):
    return polygon.min(axis=0), polygon.max(axis=0)


def _view(points, safe_sets):
    """Axis bounds (xmin, xmax, ymin, ymax) covering the reachable points and the edges of every
    safe set, with a margin, so that the distance to each constraint can be read. A safe set's
    unbounded directions do not widen the view beyond a few data widths."""
    lo, hi = points.min(axis=0), points.max(axis=0)
    span = np.maximum(hi - lo, 1e-9 + 1e-3 * np.abs(hi).max())
    reach = (lo[0] - 4 * span[0], hi[0] + 4 * span[0], lo[1] - 4 * span[1], hi[1] + 4 * span[1])
    for safe in safe_sets:
        region = set_polygon(safe, reach)
        if region is None or len(region) == 0:
            continue
        low, high = _polygon_extent(region)
        lo, hi = np.minimum(lo, low), np.maximum(hi, high)
    margin = np.maximum((hi - lo) * 0.08, 1e-6)
    return (lo[0] - margin[0], hi[0] + margin[0], lo[1] - margin[1], hi[1] + margin[1])


def reachable(problem, plan, ax=None, *, path=None, max_points_per_stage=1000000, title=None, labels=None,
              action_labels=None):
    """Draw the reachable points of `plan` (action indices, one per stage) at every state time
    with their convex hulls, over the safe sets of a problem with a two-dimensional state. The
    view holds every safe set's edges with a margin; the legend sits outside the data. A plan
    that leaves a safe set has its violating successor marked; a safe plan has the worst-case
    vertex of its terminal set marked. The title gives the actions by value (or their
    action_labels). The axes are named by `labels`, else by the initial set's coordinate labels.
    Returns the Figure."""
    if problem.system.dimensions[0] != 2:
        raise ValueError("problem: reachable sets are drawn for a two-dimensional state only")
    plan = tuple(int(i) for i in plan)
    points = _reachable_points(problem, plan, max_points_per_stage)
    if points is None:
        raise ValueError("plan: the initial or a disturbance set has no points")
    outcome = _core.propagate_fixed_plan(problem, plan, max_points_per_stage=max_points_per_stage)

    figure, ax = _figure_and_axes(ax)
    import matplotlib as mpl

    last_stage = outcome.stage if outcome.status == "violation" else len(points) - 1
    shown = points[: last_stage + 1]
    # Dark to orange: the late stages stand out against the pale safe fill.
    colours = mpl.colormaps["plasma"](np.linspace(0.0, 0.8, len(points)))
    bounds = _view(np.vstack([p for p in shown if len(p)]), problem.safe)

    drawn_safe = False
    for safe in problem.safe:
        region = set_polygon(safe, bounds)
        if region is None or len(region) < 3:
            continue
        ax.fill(region[:, 0], region[:, 1], facecolor="0.93", edgecolor="tab:green", linewidth=1.0,
                linestyle="--", zorder=1, label=None if drawn_safe else "safe sets (edges dashed)")
        drawn_safe = True
    for k, stage_points in enumerate(shown):
        hull = convex_hull(stage_points)
        if len(hull) >= 3:
            ax.fill(hull[:, 0], hull[:, 1], facecolor=colours[k], alpha=0.3, edgecolor=colours[k], linewidth=1.4,
                    zorder=2)
        elif len(hull) == 2:
            ax.plot(hull[:, 0], hull[:, 1], color=colours[k], linewidth=1.4, zorder=2)
        ax.scatter(stage_points[:, 0], stage_points[:, 1], s=12, color=colours[k], label=f"state time {k}", zorder=3)

    if outcome.status == "violation":
        x = outcome.violating_successor
        ax.scatter([x[0]], [x[1]], s=120, marker="X", color="tab:red", zorder=4,
                   label=f"violating successor (state time {outcome.stage})")
    else:
        worst = _core.evaluate_worst_case(outcome.reachable[-1], problem.objective, max_vertices=max_points_per_stage)
        if worst.status == "evaluated":
            x = worst.maximizer
            ax.scatter([x[0]], [x[1]], s=160, marker="*", color="tab:cyan", edgecolor="black", zorder=4,
                       label=f"worst terminal vertex (value {worst.value:.6g})")

    labels = labels or problem.initial.labels or ("x[0]", "x[1]")
    ax.set_xlabel(labels[0])
    ax.set_ylabel(labels[1])
    ax.set_xlim(bounds[0], bounds[1])
    ax.set_ylim(bounds[2], bounds[3])
    verdict = f"rejected at state time {outcome.stage}" if outcome.status == "violation" else "safe"
    ax.set_title(title or f"actions {plan_text(problem, plan, action_labels)}: {verdict}")
    ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0, fontsize="small")
    _save(figure, path)
    return figure


def _limits(safe, n):
    """Per coordinate the (lower, upper) bound a safe set puts on it alone: rows of A that
    constrain one coordinate; (-inf, inf) where none does."""
    lower, upper = np.full(n, -np.inf), np.full(n, np.inf)
    if safe.kind != "h_polyhedron":
        return lower, upper
    rows = [(a, b) for a, b in zip(safe.A, safe.b)]
    rows += [(a, b) for a, b in zip(safe.A_eq, safe.b_eq)] + [(-a, -b) for a, b in zip(safe.A_eq, safe.b_eq)]
    for a, b in rows:
        nonzero = np.flatnonzero(a)
        if len(nonzero) != 1:
            continue
        i = nonzero[0]
        if a[i] > 0:
            upper[i] = min(upper[i], b / a[i])
        else:
            lower[i] = max(lower[i], b / a[i])
    return lower, upper


def _centre(s):
    if s.kind == "singleton":
        return s.point
    if s.kind == "v_polyhedron" and len(s.V):
        return s.V.mean(axis=0)
    return None


def nominal_path(problem, plan):
    """The states of `plan` from the initial set's centre under each disturbance set's centre
    (the mean of its vertices), one row per state time; None when a set has no points."""
    x = _centre(problem.initial)
    if x is None:
        return None
    path = [np.asarray(x, dtype=float)]
    for k, i in enumerate(plan):
        w = _centre(problem.disturbances[k])
        if w is None:
            return None
        path.append(problem.system.step(k, path[-1], problem.actions[i], w))
    return np.array(path)


def states_over_time(problem, plan, figure=None, *, path=None, max_points_per_stage=1000000, title=None,
                     labels=None, action_labels=None):
    """Draw every state coordinate of `plan` against time, one panel per coordinate: the
    reachable envelope of every state time (least and greatest value over its reachable points),
    the nominal path (from the initial set's centre under the disturbance sets' centres), and the
    safe limits of each state time (the bounds its safe set puts on that coordinate alone). A
    rejected plan's envelope ends at the state time of its violating successor, which is marked.
    Returns the Figure."""
    plan = tuple(int(i) for i in plan)
    points = _reachable_points(problem, plan, max_points_per_stage)
    if points is None:
        raise ValueError("plan: the initial or a disturbance set has no points")
    outcome = _core.propagate_fixed_plan(problem, plan, max_points_per_stage=max_points_per_stage)
    n = problem.system.dimensions[0]
    times = np.asarray(problem.system.state_times)
    last = outcome.stage if outcome.status == "violation" else len(points) - 1
    low = np.array([p.min(axis=0) for p in points[: last + 1]])
    high = np.array([p.max(axis=0) for p in points[: last + 1]])
    nominal = nominal_path(problem, plan)
    limits = [_limits(s, n) for s in problem.safe]
    labels = labels or problem.initial.labels or tuple(f"x[{i}]" for i in range(n))

    if figure is None:
        from matplotlib.figure import Figure

        figure = Figure(figsize=(8, 1.0 + 2.0 * n), layout="constrained")
    axes = figure.subplots(n, 1, sharex=True, squeeze=False)[:, 0]
    for i, ax in enumerate(axes):
        ax.fill_between(times[: last + 1], low[:, i], high[:, i], color="tab:blue", alpha=0.3, step=None,
                        label="reachable envelope")
        ax.plot(times[: last + 1], low[:, i], color="tab:blue", linewidth=0.8)
        ax.plot(times[: last + 1], high[:, i], color="tab:blue", linewidth=0.8)
        if nominal is not None:
            ax.plot(times, nominal[:, i], color="black", marker="o", markersize=3, linewidth=1.2, label="nominal path")
        upper = np.array([u[i] for _, u in limits])
        lower = np.array([lo[i] for lo, _ in limits])
        if np.isfinite(upper).any():
            ax.step(times, np.where(np.isfinite(upper), upper, np.nan), where="mid", color="tab:red",
                    linestyle="--", linewidth=1.2, label="safe limits")
        if np.isfinite(lower).any():
            ax.step(times, np.where(np.isfinite(lower), lower, np.nan), where="mid", color="tab:red",
                    linestyle="--", linewidth=1.2, label=None if np.isfinite(upper).any() else "safe limits")
        if outcome.status == "violation":
            ax.scatter([times[outcome.stage]], [outcome.violating_successor[i]], marker="X", s=90, color="tab:red",
                       zorder=4, label=f"violating successor (state time {outcome.stage})")
        ax.set_ylabel(labels[i])
        ax.grid(True, alpha=0.3)
    axes[-1].set_xlabel("time")
    axes[0].legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0, fontsize="small")
    verdict = f"rejected at state time {outcome.stage}" if outcome.status == "violation" else "safe"
    figure.suptitle(title or f"actions {plan_text(problem, plan, action_labels)}: {verdict}")
    _save(figure, path)
    return figure


def plan_values(outcome, ax=None, *, path=None, title=None, order="plan", problem=None, best=5, action_labels=None):
    """Draw the worst terminal value of every plan of a minimax outcome: against its plan number
    (order="plan"), in increasing order (order="sorted"), or as a histogram (order="histogram").
    Rejected plans are drawn apart from the value axis, in a strip of their own above it; the
    minimising plans are highlighted, and the `best` plans of least value are listed beside the
    axes with their actions (by value when `problem` is given, else by catalogue index). Returns
    the Figure."""
    if getattr(outcome, "status", None) not in ("optimal", "infeasible"):
        raise ValueError("outcome: expected an optimal or infeasible minimax outcome")
    if order not in ("plan", "sorted", "histogram"):
        raise ValueError(f"order: expected 'plan', 'sorted' or 'histogram', got {order!r}")
    records = outcome.plans if outcome.status == "optimal" else outcome.rejected_plans
    if outcome.status == "optimal" and not records:
        raise ValueError("outcome: the search kept no records (keep_records=False)")
    figure, ax = _figure_and_axes(ax)

    evaluated = [(i, r.value) for i, r in enumerate(records) if not r.rejected]
    rejected = [i for i, r in enumerate(records) if r.rejected]
    chosen = set(outcome.minimizing_plan_indices) if outcome.status == "optimal" else set()
    numbers = np.array([i for i, _ in evaluated], dtype=int)
    values = np.array([v for _, v in evaluated], dtype=float)

    if order == "histogram":
        if len(values):
            ax.hist(values, bins=min(50, max(5, int(np.sqrt(len(values))))), color="tab:blue", alpha=0.7,
                    label=f"evaluated ({len(values)})")
        if chosen:
            ax.axvline(outcome.value, color="tab:orange", linewidth=2, label=f"minimum {outcome.value:.6g}")
        ax.set_xlabel("worst terminal value")
        ax.set_ylabel("plans")
    else:
        if order == "sorted":
            rank = np.argsort(values, kind="stable")
            xs, ys, ids = np.arange(len(values)), values[rank], numbers[rank]
            ax.set_xlabel("plans by worst terminal value (rank)")
        else:
            xs, ys, ids = numbers, values, numbers
            ax.set_xlabel("plan number")
        if len(xs):
            ax.scatter(xs, ys, s=10 if len(xs) < 500 else 3, color="tab:blue",
                       label=f"worst terminal value ({len(xs)})", zorder=3)
            marked = np.array([j for j, plan in enumerate(ids) if plan in chosen], dtype=int)
            if len(marked):
                ax.scatter(xs[marked], ys[marked], s=90, marker="*", color="tab:orange", edgecolor="black", zorder=4,
                           label=f"minimising (value {outcome.value:.6g})")
        ax.set_ylabel("worst terminal value")
        if rejected:
            # A strip of its own above the values: a rejected plan has no value, so no place on that axis.
            strip = ax.inset_axes([0.0, 1.02, 1.0, 0.07], sharex=ax if order == "plan" else None)
            strip.set_gid("rejected plans")
            if order == "plan":
                strip.scatter(rejected, np.zeros(len(rejected)), marker="|", color="tab:red", s=40)
            else:
                strip.text(0.5, 0.5, f"{len(rejected)} rejected plans, without a value", transform=strip.transAxes,
                           ha="center", va="center", color="tab:red", fontsize="small")
                strip.set_xticks([])
            strip.set_yticks([])
            strip.tick_params(labelbottom=False, bottom=False)
            strip.set_ylabel("rejected", rotation=0, ha="right", va="center", fontsize="small")
    where = "no value, not drawn" if order == "histogram" else "strip above"
    ax.plot([], [], linestyle="none", marker="|", color="tab:red", label=f"rejected ({len(rejected)}, {where})")

    if best and len(values):
        top = sorted(range(len(values)), key=lambda j: (values[j], numbers[j]))[:best]
        lines = ["best plans:"]
        for j in top:
            plan = records[numbers[j]].action_indices
            actions = plan_text(problem, plan, action_labels) if problem is not None else ", ".join(map(str, plan))
            lines.append(f"{numbers[j]}: {actions}  ({values[j]:.6g})")
        ax.text(1.02, 0.0, "\n".join(lines), transform=ax.transAxes, va="bottom", ha="left", fontsize="small",
                family="monospace", gid="best plans")
    ax.set_title(title or f"{len(records)} plans of {outcome.problem_id}", pad=40 if rejected and order != "histogram" else 6)
    ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0, fontsize="small")
    _save(figure, path)
    return figure


def pruning(result, ax=None, *, path=None, title=None):
    """Draw how a certified search decided its plans, depth by depth: for every number d of
    actions taken, the plans in subtrees pruned and rejected after d actions, and the candidates
    evaluated exactly (at d = T), on a logarithmic count axis so that long horizons stay
    readable; U*, its source, the subtrees and the nodes are given beside the axes. Returns the
    Figure."""
    if getattr(result, "status", None) not in ("optimal", "infeasible") or not hasattr(result, "report"):
        raise ValueError("result: expected a qor.CertifiedOptimal or qor.CertifiedInfeasible")
    report = result.report
    counts = {"pruned": np.asarray(report.pruned_by_depth, dtype=np.float64),
              "rejected": np.asarray(report.rejected_by_depth, dtype=np.float64)}
    counts["candidate"] = np.zeros_like(counts["pruned"])
    counts["candidate"][-1] = report.candidate_plans
    figure, ax = _figure_and_axes(ax)
    depths = np.arange(len(counts["pruned"]))
    width = 0.28
    styles = (("pruned", "tab:green", f"pruned: {report.pruned_plans} plans"),
              ("rejected", "tab:red", f"rejected: {report.rejected_plans} plans"),
              ("candidate", "tab:blue", f"candidates (evaluated): {report.candidate_plans} plans"))
    for offset, (kind, colour, label) in zip((-width, 0.0, width), styles):
        shown = counts[kind] > 0
        ax.bar(depths[shown] + offset, counts[kind][shown], width=width, color=colour, label=label)
    ax.set_yscale("log")
    ax.set_xlabel("actions taken when decided (depth)")
    ax.set_ylabel("plans decided")
    step = max(1, len(depths) // 16)
    ax.set_xticks(depths[::step])
    threshold = report.threshold
    plans = report.candidate_plans + report.pruned_plans + report.rejected_plans
    lines = [f"{plans} plans", f"{report.pruned_subtrees} pruned subtrees",
             f"{report.rejected_subtrees} rejected subtrees", f"{report.nodes} nodes",
             f"U* = {threshold.value:.6g}", f"U* from {threshold.source} (plan {threshold.plan})"]
    ax.text(1.02, 0.0, "\n".join(lines), transform=ax.transAxes, va="bottom", ha="left", fontsize="small",
            gid="pruning summary")
    if title is None:
        verdict = f"value {result.value:.6g}" if result.status == "optimal" else "infeasible"
        title = f"certified search of {result.problem_id}: {verdict}"
    ax.set_title(title)
    ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0, fontsize="small")
    _save(figure, path)
    return figure


__all__ = ["reachable", "states_over_time", "plan_values", "pruning", "convex_hull", "set_polygon", "nominal_path",
           "action_text", "plan_text"]

from ._plot_trajectory import solve_times, trajectory_path, trajectory_states  # noqa: E402
__all__ += ["trajectory_path", "trajectory_states", "solve_times"]
