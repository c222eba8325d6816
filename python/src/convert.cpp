/*
 * Turns Python arguments into library values and library results into new numpy arrays. Array
 * input passes through float_array, which has a Python helper judge whether float64 can hold the
 * values and then checks the number of dimensions; the vector, matrix and row converters copy out
 * of its result. Plain ints and floats take a direct path in to_double, and other numeric types
 * fall back to float_array. The list converters apply the single-item ones to each element, so an
 * error names the same argument. Python objects are touched throughout, so the caller must hold
 * the GIL.
 */
#include "convert.hpp"

#include <Python.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "errors.hpp"

namespace qor::python {

std::string type_name(py::handle value) { return Py_TYPE(value.ptr())->tp_name; }

py::array_t<double> float_array(py::handle value, const char* argument, int ndim) {
  // The helper returns a pair: the array, and a reason that is None on success. A reason other
  // than "ragged" or "lossy" is reported as a wrong type.
  py::tuple converted = py::module_::import("qor._arrays").attr("as_float64")(value);
  if (!converted[1].is_none()) {
    const auto reason = converted[1].cast<std::string>();
    if (reason == "ragged") raise_argument(argument, "Rows must all have the same length.");
    if (reason == "lossy") raise_argument(argument, "Values cannot be converted to float64 without loss.");
    raise_type(argument, "an array of numbers", type_name(value).c_str());
  }
  // c_style puts the values next to each other in row order, which the callers need because they
  // read from data() with plain pointers.
  auto array = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(converted[0]);
  if (!array) throw py::error_already_set();
  // An empty list converts to one dimension of length 0. An array of shape (1, 0) is already
  // two-dimensional and keeps its single empty row.
  if (ndim == 2 && array.ndim() == 1 && array.size() == 0) return array.reshape({0, 0});
  if (array.ndim() != ndim) {
    raise_argument(argument, ndim == 2 ? "Expected a 2-D array (a list of rows)." : "Expected a 1-D array.");
  }
  return array;
}

std::vector<double> to_values(py::handle value, const char* argument) {
  const auto array = float_array(value, argument, 1);
  // The values are copied out here because `array` may be the last owner of its buffer and is
  // released on return.
  return std::vector<double>(array.data(), array.data() + array.size());
}

numeric::AuthoredMatrix to_authored(py::handle value, const char* argument) {
  const auto array = float_array(value, argument, 2);
  return numeric::AuthoredMatrix{static_cast<std::size_t>(array.shape(0)), static_cast<std::size_t>(array.shape(1)),
                                 std::vector<double>(array.data(), array.data() + array.size())};
}

numeric::Matrix to_matrix(py::handle value, const char* argument) {
  return unwrap(numeric::Matrix::create(to_authored(value, argument)));
}

numeric::Vector to_vector(py::handle value, const char* argument) {
  const auto values = to_values(value, argument);
  return unwrap(numeric::Vector::create(values));
}

numeric::Matrix to_matrix_or_empty(py::handle value, const char* argument, std::size_t cols) {
  // None still carries the column count, giving 0 x cols, so a later width check agrees with it.
  // An explicit [] gives 0 x 0 instead.
  if (value.is_none()) return unwrap(numeric::Matrix::create(numeric::AuthoredMatrix{0, cols, {}}));
  return to_matrix(value, argument);
}

double to_double(py::handle value, const char* argument) {
  // bool is a subclass of int in Python, so True would pass PyLong_Check; it is sent on to the
  // array path instead.
  if (PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr())) {
    const double d = PyLong_AsDouble(value.ptr());
    // -1.0 is both a valid result and the error mark, so the pending error decides. It is set for
    // integers beyond the range of a double, such as 10**400.
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      raise_argument(argument, "Values cannot be converted to float64 without loss.");
    }
    py::object back = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
    // The round trip finds rounding: 2**53 + 1 becomes 9007199254740992.0, which converts back to
    // a different integer and is refused, while 2**53 passes.
    if (!back.equal(value)) raise_argument(argument, "Values cannot be converted to float64 without loss.");
    return d;
  }
  if (PyFloat_Check(value.ptr())) return PyFloat_AsDouble(value.ptr());
  // numpy scalars and other real numbers go through the same lossless rule as arrays.
  if (!value.is_none() && !py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
      PyNumber_Check(value.ptr())) {
    // Zero dimensions means exactly one value, so reading the first element is enough.
    const auto array = float_array(value, argument, 0);
    return *array.data();
  }
  raise_type(argument, "a number", type_name(value).c_str());
}

bool to_flag(py::handle value, const char* argument) {
  if (!PyBool_Check(value.ptr())) raise_type(argument, "a bool", type_name(value).c_str());
  return value.ptr() == Py_True;
}

std::chrono::nanoseconds interval_of(py::handle seconds_value) {
  const double seconds = to_double(seconds_value, "progress_interval");
  // NaN must go first: it compares false with everything, so it would pass both the clamp and the
  // test for zero, and converting it to an integer is undefined.
  if (std::isnan(seconds)) raise_argument("progress_interval", "Expected a number of seconds, not NaN.");
  // A day is as good as forever, and keeps the conversion in range.
  const double clamped = std::min(seconds, 86400.0);
  if (clamped <= 0.0) return std::chrono::nanoseconds::zero();
  // 1e-10 seconds is 0.1 ns and truncates to 0, which would read as not positive; the lower bound
  // keeps it at 1 ns.
  return std::max(std::chrono::nanoseconds(1),
                  std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(clamped)));
}

std::size_t to_count(py::handle value, const char* argument) {
  // True has an index value, so bool is excluded by name. A float has none, so 3.0 is refused,
  // while numpy integers pass.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) raise_type(argument, "an integer", type_name(value).c_str());
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  const unsigned long long count = PyLong_AsUnsignedLongLong(index.ptr());
  // The error mark equals 2^64 - 1, a valid count, so the pending error tells them apart. Negative
  // numbers and those from 2^64 up set it.
  if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    raise_argument(argument, "Expected a nonnegative integer that fits in 64 bits.");
  }
  return static_cast<std::size_t>(count);
}

std::string to_text(py::handle value, const char* argument) {
  if (!py::isinstance<py::str>(value)) raise_type(argument, "a str", type_name(value).c_str());
  return value.cast<std::string>();
}

std::vector<std::string> to_labels(py::handle value, const char* argument) {
  std::vector<std::string> labels;
  if (value.is_none()) return labels;
  // A lone str would otherwise be split into one-character labels.
  if (py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) {
    raise_type(argument, "a sequence of str", type_name(value).c_str());
  }
  for (py::handle item : value) labels.push_back(to_text(item, argument));
  return labels;
}

std::vector<std::size_t> to_indices(py::handle value, const char* argument) {
  std::vector<std::size_t> indices;
  // Any iterable will do here, a generator included, whereas to_labels wants a sequence.
  if (py::isinstance<py::str>(value) || !py::isinstance<py::iterable>(value)) {
    raise_type(argument, "a sequence of integers", type_name(value).c_str());
  }
  for (py::handle item : value) indices.push_back(to_count(item, argument));
  return indices;
}

std::vector<std::vector<double>> to_rows(py::handle value, const char* argument) {
  const auto array = float_array(value, argument, 2);
  std::vector<std::vector<double>> rows;
  const auto width = static_cast<std::size_t>(array.shape(1));
  for (py::ssize_t i = 0; i < array.shape(0); ++i) {
    const double* row = array.data() + static_cast<std::size_t>(i) * width;
    rows.emplace_back(row, row + width);
  }
  return rows;
}

std::vector<sets::Set> to_set_list(py::handle value, const char* argument) {
  if (py::isinstance<sets::Set>(value) || py::isinstance<py::str>(value) || !py::isinstance<py::sequence>(value)) {
    raise_type(argument, "a list of qor.Set", type_name(value).c_str());
  }
  std::vector<sets::Set> list;
  for (py::handle item : value) list.push_back(to_object<sets::Set>(item, argument, "a list of qor.Set"));
  return list;
}

namespace {

void refuse_h_polyhedron(const sets::Set& set, const std::string& argument) {
  // Only H-polyhedra are stopped; empty, universal and singleton sets pass.
  if (!std::holds_alternative<sets::HRepresentation>(set.stored_representation())) return;
  raise(Diagnostic{DiagnosticKind::unsupported, "fixed_plan.representation",
                   argument + " is an H-polyhedron (as qor.box makes); initial and disturbance sets are V-polyhedra "
                              "or points: make a box with qor.box_corners, or a V-polyhedron of the set's vertices."});
}

}  // namespace

// The reference points into the Python object, so the caller must keep `value` alive while using
// it.
const sets::Set& vertex_set(py::handle value, const char* argument) {
  const auto& set = to_object<sets::Set>(value, argument, "qor.Set");
  refuse_h_polyhedron(set, argument);
  return set;
}

std::vector<sets::Set> vertex_sets(py::handle value, const char* argument) {
  auto list = to_set_list(value, argument);
  for (std::size_t k = 0; k < list.size(); ++k) {
    // The message carries the index as Python counts it, for example disturbances[1] for the
    // second set.
    refuse_h_polyhedron(list[k], std::string(argument) + "[" + std::to_string(k) + "]");
  }
  return list;
}

py::array_t<double> array_of(std::span<const double> values) {
  py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

py::array_t<double> array_of(const numeric::Matrix& matrix) {
  py::array_t<double> array({static_cast<py::ssize_t>(matrix.rows()), static_cast<py::ssize_t>(matrix.cols())});
  double* out = array.mutable_data();
  for (std::size_t i = 0; i < matrix.rows(); ++i) {
    // Reading through at(i, j) makes the result independent of how the matrix stores its values;
    // the new array is in row order, so `out` just advances.
    for (std::size_t j = 0; j < matrix.cols(); ++j) *out++ = matrix.at(i, j);
  }
  return array;
}

py::array_t<double> array_of(const numeric::Vector& vector) { return array_of(vector.values()); }

py::array_t<double> rows_array(std::span<const double> flat, std::size_t count, std::size_t dimension) {
  py::array_t<double> array({static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(dimension)});
  // `flat` must hold at least count * dimension values, 6 for 3 points in the plane; anything
  // beyond is ignored.
  std::copy(flat.begin(), flat.begin() + static_cast<std::ptrdiff_t>(count * dimension), array.mutable_data());
  return array;
}

py::tuple tuple_of(const std::vector<std::size_t>& values) {
  py::tuple tuple(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) tuple[i] = py::int_(values[i]);
  return tuple;
}

}  // namespace qor::python
