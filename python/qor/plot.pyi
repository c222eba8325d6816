"""Plots of a planning problem and its outcome, drawn with matplotlib (imported here only)."""

from collections.abc import Sequence
from os import PathLike
from typing import Any

import numpy as np
import numpy.typing as npt

from ._core import MinimaxProblem, Set

def convex_hull(points: npt.ArrayLike) -> npt.NDArray[np.float64]:
    """Vertices of the convex hull of 2-D points, counter-clockwise, without repeats (one or two
    points for degenerate input)."""
def set_polygon(s: Set, bounds: tuple[float, float, float, float]) -> npt.NDArray[np.float64] | None:
    """The region of a 2-D qor.Set inside the box bounds = (xmin, xmax, ymin, ymax), as polygon
    vertices; None for the whole space, an empty array for an empty set."""
def reachable(problem: MinimaxProblem, plan: Sequence[int], ax: Any = None, *, path: str | PathLike[str] | None = None,
              max_points_per_stage: int = 1000000, title: str | None = None,
              labels: Sequence[str] | None = None) -> Any:
    """Draw the reachable points of `plan`."""
def plan_values(outcome: Any, ax: Any = None, *, path: str | PathLike[str] | None = None,
                title: str | None = None) -> Any:
    """Draw the worst terminal value of every plan."""
