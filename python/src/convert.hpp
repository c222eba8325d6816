#pragma once
// Python values in, library values out, and back. Inputs are numpy arrays of any dtype, memory
// order or stride (read-only ones too), or nested sequences; they are converted to float64 only
// when that loses nothing and always copied. Outputs are fresh numpy arrays and plain objects.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"
#include "qor/sets/set.hpp"

namespace qor::python {

namespace py = pybind11;

// A C-contiguous float64 copy of `value` with `ndim` dimensions. An empty one-dimensional
// sequence stands for a 0 x 0 matrix where a matrix is expected.
[[nodiscard]] py::array_t<double> float_array(py::handle value, const char* argument, int ndim);

[[nodiscard]] std::vector<double> to_values(py::handle value, const char* argument);
[[nodiscard]] numeric::AuthoredMatrix to_authored(py::handle value, const char* argument);
[[nodiscard]] numeric::Matrix to_matrix(py::handle value, const char* argument);
[[nodiscard]] numeric::Vector to_vector(py::handle value, const char* argument);
// A matrix argument that stands for no rows of `cols` columns when None.
[[nodiscard]] numeric::Matrix to_matrix_or_empty(py::handle value, const char* argument, std::size_t cols);

[[nodiscard]] double to_double(py::handle value, const char* argument);
// A Python bool, and nothing else that is true or false.
[[nodiscard]] bool to_flag(py::handle value, const char* argument);
// A progress interval in seconds; not positive stays not positive, for the search's own check.
[[nodiscard]] std::chrono::nanoseconds interval_of(py::handle seconds_value);
[[nodiscard]] std::size_t to_count(py::handle value, const char* argument);
[[nodiscard]] std::string to_text(py::handle value, const char* argument);
[[nodiscard]] std::vector<std::string> to_labels(py::handle value, const char* argument);
[[nodiscard]] std::vector<std::size_t> to_indices(py::handle value, const char* argument);
// Rows of a 2-D array; an empty sequence is no rows.
[[nodiscard]] std::vector<std::vector<double>> to_rows(py::handle value, const char* argument);

// A sequence of qor.Set (not one set alone).
[[nodiscard]] std::vector<sets::Set> to_set_list(py::handle value, const char* argument);

// An initial or disturbance set: an H-polyhedron (what qor.box makes) is refused here, where the
// argument is known, pointing to qor.box_corners.
[[nodiscard]] const sets::Set& vertex_set(py::handle value, const char* argument);
[[nodiscard]] std::vector<sets::Set> vertex_sets(py::handle value, const char* argument);

// The Python type name of a value, for TypeError messages.
[[nodiscard]] std::string type_name(py::handle value);

// The bound object behind `value`, or a TypeError naming the argument and the expected type.
template <class T>
[[nodiscard]] const T& to_object(py::handle value, const char* argument, const char* what) {
  if (!py::isinstance<T>(value)) throw py::type_error(std::string(argument) + ": expected " + what + ", got " + type_name(value));
  return value.cast<const T&>();
}

[[nodiscard]] py::array_t<double> array_of(std::span<const double> values);
[[nodiscard]] py::array_t<double> array_of(const numeric::Matrix& matrix);
[[nodiscard]] py::array_t<double> array_of(const numeric::Vector& vector);
// Points stored flat, `dimension` values each, as a count x dimension array.
[[nodiscard]] py::array_t<double> rows_array(std::span<const double> flat, std::size_t count, std::size_t dimension);
[[nodiscard]] py::tuple tuple_of(const std::vector<std::size_t>& values);

}  // namespace qor::python
