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
    if kind == "O":
        return _from_objects(array)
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


def _from_objects(array):
    # numpy keeps Python integers beyond 64 bits as objects; each one is taken when float64
    # holds it exactly, as a float would be.
    converted = np.empty(array.shape, dtype=np.float64)
    flat = converted.reshape(-1)
    for i, item in enumerate(array.reshape(-1)):
        if isinstance(item, (int, np.integer)):
            try:
                value = float(item)
            except OverflowError:
                return None, "lossy"
            if int(value) != int(item):
                return None, "lossy"
        elif isinstance(item, (float, np.floating)) and not isinstance(item, np.longdouble):
            value = float(item)
        else:
            single, reason = as_float64(item) if isinstance(item, np.generic) else (None, "type")
            if reason is not None:
                return None, reason
            value = float(single)
        flat[i] = value
    return converted, None
