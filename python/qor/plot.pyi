"""Plots of a planning problem and its outcome, drawn with matplotlib (imported here only).

Each function draws into the given matplotlib Axes (a Figure for states_over_time), or into a new
Figure when none is given, and returns the Figure; with path= it also saves it (PNG or SVG, by
the file's suffix). Actions are shown by value (the catalogue rows), or by the names in
action_labels (one per catalogue row) when given.
"""

from collections.abc import Sequence
from os import PathLike
from typing import Any, Literal

import numpy as np
import numpy.typing as npt

from ._core import CertifiedInfeasible, CertifiedOptimal, MinimaxProblem, Set

_Path = str | PathLike[str] | None

def convex_hull(points: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Vertices of the convex hull of 2-D points, counter-clockwise, without repeats (one or two
    points for degenerate input)."""
def set_polygon(s: Set, bounds: tuple[float, float, float, float]) -> npt.NDArray[np.float64] | None:
    """The region of a 2-D qor.Set inside the box bounds = (xmin, xmax, ymin, ymax), as polygon
    vertices; None for the whole space, an empty array for an empty set."""
def action_text(problem: MinimaxProblem, index: int, action_labels: Sequence[str] | None = None) -> str:
    """Catalogue row `index` as people read it: its label when given, else its value."""
def plan_text(problem: MinimaxProblem, plan: Sequence[int], action_labels: Sequence[str] | None = None) -> str:
    """A plan's actions by value, stage by stage: "-0.5, 0, 0.5"."""
def nominal_path(problem: MinimaxProblem, plan: Sequence[int]) -> npt.NDArray[np.float64] | None:
    """The states of `plan` from the initial set's centre under each disturbance set's centre
    (the mean of its vertices), one row per state time; None when a set has no points."""
def reachable(problem: MinimaxProblem, plan: Sequence[int], ax: Any = None, *, path: _Path = None,
              max_points_per_stage: int = 1000000, title: str | None = None, labels: Sequence[str] | None = None,
              action_labels: Sequence[str] | None = None) -> Any:
    """Draw the reachable points of `plan` (action indices, one per stage) at every state time
    with their convex hulls, over the safe sets of a problem with a two-dimensional state. The
    view holds every safe set's edges with a margin; the legend sits outside the data. A plan
    that leaves a safe set has its violating successor marked; a safe plan has the worst-case
    vertex of its terminal set marked. The title gives the actions by value (or their
    action_labels). The axes are named by `labels`, else by the initial set's coordinate labels.
    Returns the Figure."""
def states_over_time(problem: MinimaxProblem, plan: Sequence[int], figure: Any = None, *, path: _Path = None,
                     max_points_per_stage: int = 1000000, title: str | None = None,
                     labels: Sequence[str] | None = None, action_labels: Sequence[str] | None = None) -> Any:
    """Draw every state coordinate of `plan` against time, one panel per coordinate: the
    reachable envelope of every state time (least and greatest value over its reachable points),
    the nominal path (from the initial set's centre under the disturbance sets' centres), and the
    safe limits of each state time (the bounds its safe set puts on that coordinate alone). A
    rejected plan's envelope ends at the state time of its violating successor, which is marked.
    Returns the Figure."""
def plan_values(outcome: Any, ax: Any = None, *, path: _Path = None, title: str | None = None,
                order: Literal["plan", "sorted", "histogram"] = "plan", problem: MinimaxProblem | None = None,
                best: int = 5, action_labels: Sequence[str] | None = None) -> Any:
    """Draw the worst terminal value of every plan of a minimax outcome: against its plan number
    (order="plan"), in increasing order (order="sorted"), or as a histogram (order="histogram").
    Rejected plans are drawn apart from the value axis, in a strip of their own above it; the
    minimising plans are highlighted, and the `best` plans of least value are listed beside the
    axes with their actions (by value when `problem` is given, else by catalogue index). Returns
    the Figure."""
def trajectory_path(trajectory: dict[str, Any] | str | PathLike[str], ax: Any = None, *, path: _Path = None,
                    title: str | None = None, tubes: bool = True) -> Any:
    """Draw a closed-loop trajectory's path in the plane of its first two state coordinates over the safe set, with every solved step's predicted reachable tube as boxes (the bounds of its reachable set at each state time); steps on an earlier plan's tail are marked. Returns the Figure."""
def trajectory_states(trajectory: dict[str, Any] | str | PathLike[str], figure: Any = None, *, path: _Path = None,
                      title: str | None = None) -> Any:
    """Draw every state coordinate and every action coordinate of a closed-loop trajectory against the step, with the safe set's bounds on each coordinate alone and the range of the action catalogue. Returns the Figure."""
def solve_times(trajectory: dict[str, Any] | str | PathLike[str], ax: Any = None, *, path: _Path = None,
                title: str | None = None) -> Any:
    """Draw the solve time of every step of a closed-loop trajectory, steps on an earlier plan's tail in their own colour. Returns the Figure."""
def pruning(result: CertifiedOptimal | CertifiedInfeasible, ax: Any = None, *, path: _Path = None,
            title: str | None = None) -> Any:
    """Draw how a certified search decided its plans, depth by depth: for every number d of
    actions taken, the plans in subtrees pruned and rejected after d actions, and the candidates
    evaluated exactly (at d = T), on a logarithmic count axis so that long horizons stay
    readable; U*, its source, the subtrees and the nodes are given beside the axes. Returns the
    Figure."""
