"""qor: robust open-loop planning over finite action catalogues.

Descriptions (sets, systems, objectives, problems) are immutable and checked when they are made;
a refused one raises qor.Error. Analyses return result objects with a ``status``; a stopped
computation raises qor.Stopped. Plots are in qor.plot (matplotlib is imported only there).
"""

from ._errors import Error, ReadError, Stopped
from ._core import *  # noqa: F401,F403

__all__ = [name for name in dir() if not name.startswith("_")]


def __getattr__(name):
    # qor.plot without an explicit import; matplotlib itself is imported only when drawing.
    if name == "plot":
        import importlib

        return importlib.import_module(".plot", __name__)
    raise AttributeError(f"module 'qor' has no attribute {name!r}")
