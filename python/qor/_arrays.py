"""Conversion of array arguments to float64, refusing any that would change a value."""

import warnings

import numpy as np


def as_float64(value):
    """Return (array, None) with a float64 array equal to value, or (None, reason) where reason
    is "type" (not numbers), "ragged" (rows of different lengths) or "lossy"."""
    if value is None or isinstance(value, (str, bytes)):
        return None, "type"
    try:
        array = np.asarray(value)
    except ValueError:
        return None, "ragged"
    except TypeError:
        return None, "type"
    kind = array.dtype.kind
    if kind not in "biufc":
        return None, "type"
    if array.dtype == np.float64:
        return array, None
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        if kind == "c":
            converted = array.real.astype(np.float64)
            same = bool(np.all(array.imag == 0)) and np.array_equal(converted, array.real, equal_nan=True)
        else:
            converted = array.astype(np.float64)
            same = np.array_equal(converted.astype(array.dtype), array, equal_nan=(kind == "f"))
    if not same:
        return None, "lossy"
    return converted, None
