"""qor: robust open-loop planning over finite action catalogues.

Descriptions (sets, systems, objectives, problems) are immutable and checked when they are made;
a refused one raises qor.Error. Analyses return result objects with a ``status``; a stopped
computation raises qor.Stopped. Plots are in qor.plot (matplotlib is imported only there).
"""

from . import plot as plot
from ._core import *
from ._errors import Error as Error, ReadError as ReadError, Stopped as Stopped
