#pragma once
// For the readers of this folder only (never installed: it works on the JSON library's document).
// Reading values out of a parsed JSON document with the checks every member needs (type, known
// members, lengths, shapes), recording the first failure with the JSON Pointer of the value it
// is about. Each step returns false once a failure is recorded, so callers stop at the first.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "qor/io/json_source_internal.hpp"  // quote, for messages that cite the file
#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"

namespace qor::io::detail {

using nlohmann::json;
using numeric::AuthoredMatrix;

// The library's Diagnostic helpers, with the short name the readers use for invalid input.
using qor::unsupported;
[[nodiscard]] inline Diagnostic invalid(std::string field, std::string message) {
  return invalid_input(std::move(field), std::move(message));
}

// The pointer of a member or an element below `parent`.
[[nodiscard]] std::string at(const std::string& parent, std::string_view key);
[[nodiscard]] std::string at(const std::string& parent, std::size_t index);

// The first failure of a read: where, what, and whether the position is the member's key.
struct Failure {
  std::string pointer;
  Diagnostic diagnostic;
  bool at_key = false;
};

class JsonReader {
 public:
  [[nodiscard]] static const char* type_name(const json& v);

  std::optional<Failure> failure;

  bool fail(std::string pointer, Diagnostic d, bool at_key = false) {
    failure = Failure{std::move(pointer), std::move(d), at_key};
    return false;
  }

  bool type_error(const std::string& ptr, const char* expected, const json& v) {
    return fail(ptr, invalid("io.type", std::string("Expected ") + expected + ", found " + type_name(v)));
  }

  // An object whose members are all among `allowed`.
  bool object(const json& v, const std::string& ptr, std::initializer_list<std::string_view> allowed) {
    if (!v.is_object()) return type_error(ptr, "an object", v);
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool known = false;
      for (std::string_view name : allowed) known = known || it.key() == name;
      if (!known) {
        return fail(at(ptr, it.key()), invalid("io.unknown_member", "Unknown member " + quote(it.key())), true);
      }
    }
    return true;
  }

  static const json* find(const json& obj, std::string_view key) {
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }

  const json* require(const json& obj, const std::string& ptr, std::string_view key) {
    const json* v = find(obj, key);
    if (v == nullptr) fail(ptr, invalid("io.missing_member", "Missing member " + quote(key)));
    return v;
  }

  bool real(const json& v, const std::string& ptr, double& out) {
    if (!v.is_number()) return type_error(ptr, "a number", v);
    out = v.get<double>();
    return true;
  }

  bool count(const json& v, const std::string& ptr, std::size_t& out) {
    if (!v.is_number_unsigned()) return type_error(ptr, "a nonnegative integer", v);
    const auto value = v.get<std::uint64_t>();
    if (value > std::numeric_limits<std::size_t>::max()) return type_error(ptr, "a nonnegative integer", v);
    out = static_cast<std::size_t>(value);
    return true;
  }

  bool text(const json& v, const std::string& ptr, std::string& out) {
    if (!v.is_string()) return type_error(ptr, "a string", v);
    out = v.get<std::string>();
    return true;
  }

  // The value among `values` whose to_string (found beside its enumeration) is the text;
  // otherwise the failure "Unknown <what> \"text\"".
  template <class Enum, std::size_t N>
  bool name(const json& v, const std::string& ptr, const char* what, const Enum (&values)[N], Enum& out) {
    std::string s;
    if (!text(v, ptr, s)) return false;
    for (Enum value : values) {
      if (s == to_string(value)) {
        out = value;
        return true;
      }
    }
    std::string message = "Unknown ";
    message.append(what).append(" ").append(quote(s));
    return fail(ptr, invalid("io.kind", std::move(message)));
  }

  bool array(const json& v, const std::string& ptr) {
    if (!v.is_array()) return type_error(ptr, "an array", v);
    return true;
  }

  // `what` names one item; counts other than one take an "s".
  bool length(const json& v, const std::string& ptr, std::size_t expected, const char* what) {
    if (v.size() == expected) return true;
    const auto counted = [what](std::size_t n) { return std::to_string(n) + " " + what + (n == 1 ? "" : "s"); };
    return fail(ptr, invalid("io.dimension", "Expected " + counted(expected) + ", found " + std::to_string(v.size())));
  }

  bool reals(const json& v, const std::string& ptr, std::size_t expected, std::vector<double>& out) {
    if (!array(v, ptr) || !length(v, ptr, expected, "number")) return false;
    out.resize(expected);
    for (std::size_t i = 0; i < expected; ++i) {
      if (!real(v[i], at(ptr, i), out[i])) return false;
    }
    return true;
  }

  // Arrays of rows; `rows` unset when any number of rows is allowed.
  bool matrix(const json& v, const std::string& ptr, std::optional<std::size_t> rows, std::size_t cols,
              AuthoredMatrix& out) {
    if (!array(v, ptr)) return false;
    if (rows && !length(v, ptr, *rows, "row")) return false;
    out = AuthoredMatrix{v.size(), cols, {}};
    for (std::size_t i = 0; i < v.size(); ++i) {
      const json& row = v[i];
      const std::string row_ptr = at(ptr, i);
      if (!array(row, row_ptr) || !length(row, row_ptr, cols, "number")) return false;
      for (std::size_t j = 0; j < cols; ++j) {
        double x = 0.0;
        if (!real(row[j], at(row_ptr, j), x)) return false;
        out.values.push_back(x);
      }
    }
    return true;
  }

  template <class T, class Result>
  bool take(Result&& result, const std::string& ptr, std::optional<T>& out) {
    if (auto* d = std::get_if<Diagnostic>(&result)) return fail(ptr, std::move(*d));
    out.emplace(std::get<T>(std::forward<Result>(result)));
    return true;
  }

  bool numeric_matrix(const AuthoredMatrix& authored, const std::string& ptr, std::optional<numeric::Matrix>& out) {
    return take(numeric::Matrix::create(authored), ptr, out);
  }
  bool numeric_vector(const std::vector<double>& values, const std::string& ptr, std::optional<numeric::Vector>& out) {
    return take(numeric::Vector::create(values), ptr, out);
  }
};

}  // namespace qor::io::detail
