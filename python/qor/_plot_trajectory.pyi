"""Plots of a closed-loop trajectory; re-exported by qor.plot, where they are described."""

from os import PathLike
from typing import Any

_Path = str | PathLike[str] | None

def trajectory_path(trajectory: dict[str, Any] | str | PathLike[str], ax: Any = None, *, path: _Path = None,
                    title: str | None = None, tubes: bool = True) -> Any: ...
def trajectory_states(trajectory: dict[str, Any] | str | PathLike[str], figure: Any = None, *, path: _Path = None,
                      title: str | None = None) -> Any: ...
def solve_times(trajectory: dict[str, Any] | str | PathLike[str], ax: Any = None, *, path: _Path = None,
                title: str | None = None) -> Any: ...
