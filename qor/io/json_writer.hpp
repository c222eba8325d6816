#pragma once
// The JSON text the writers produce: two-space indentation, one member per line, arrays of
// numbers on one line, and every double in the shortest form that reads back to the same bits.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qor/numeric/matrix.hpp"
#include "qor/sets/set.hpp"

namespace qor::io::detail {

// Always with a decimal point or an exponent, so that the number stays a floating-point one
// ("1.0", "-0.0", "1e-08"). JSON has no nonfinite numbers; they are written as null.
void append_double(std::string& out, double value);
void append_count(std::string& out, std::size_t value);
void append_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void string(std::string_view text);
  void number(double value);
  void count(std::size_t value);
  void boolean(bool value);
  void numbers(std::span<const double> values);
  void counts(std::span<const std::size_t> values);
  void matrix(const numeric::Matrix& m);
  void matrix_rows(const std::vector<std::vector<double>>& rows);

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  [[nodiscard]] std::string take();

 private:
  void close(char bracket);
  void element();  // the separator and indentation before a value
  std::string out_;
  std::vector<bool> first_;  // per open container: no element yet
  bool after_key_ = false;
};

// A set as its kind (h, v, point, empty, universal), id, labels and coefficients.
void write_set(JsonWriter& w, const sets::Set& set);

}  // namespace qor::io::detail
