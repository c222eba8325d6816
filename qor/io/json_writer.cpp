/*
 * Builds indented JSON text in one string. The free functions append a single number or string;
 * JsonWriter adds the layout around them through element(), which runs before a key or value and
 * decides on the comma, the newline and the indentation from a stack with one flag per open
 * container. Inside an object a key has to come before its value, and each begin call needs its
 * matching end. write_set drives the writer to spell out one set, and take() hands over the
 * finished text.
 */
#include "qor/io/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <variant>

namespace qor::io::detail {

// std::to_chars gives the shortest digits that read back exactly, at most 24 characters, so 32
// bytes suffice. 1.0 comes out as "1" and gets ".0" appended; 1e-08 already has an "e" and stays
// as it is.
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out.append(text);
  if (text.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void append_count(std::string& out, std::size_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// A value right after its key stays on the key's line, so the flag is consumed and nothing is
// written. The root value, with no container open, gets no separator either.
void JsonWriter::element() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  out_ += '\n';
  out_.append(2 * first_.size(), ' ');
}

void JsonWriter::begin_object() {
  element();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::end_object() { close('}'); }

// Pops before indenting, so the bracket lines up with the line that opened the container. A
// container that got no element closes on the same line, as "{}" or "[]".
void JsonWriter::close(char bracket) {
  const bool empty = first_.back();
  first_.pop_back();
  if (!empty) {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
  }
  out_ += bracket;
}

void JsonWriter::begin_array() {
  element();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  element();
  append_string(out_, name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  element();
  append_string(out_, text);
}

void JsonWriter::number(double value) {
  element();
  append_double(out_, value);
}

void JsonWriter::count(std::size_t value) {
  element();
  append_count(out_, value);
}

void JsonWriter::boolean(bool value) {
  element();
  out_ += value ? "true" : "false";
}

// The whole array counts as one element of its container; its own commas bypass first_, which
// keeps it on one line.
void JsonWriter::numbers(std::span<const double> values) {
  element();
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out_ += ", ";
    append_double(out_, values[i]);
  }
  out_ += ']';
}

void JsonWriter::counts(std::span<const std::size_t> values) {
  element();
  out_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out_ += ", ";
    append_count(out_, values[i]);
  }
  out_ += ']';
}

void JsonWriter::matrix(const numeric::Matrix& m) {
  begin_array();
  for (std::size_t i = 0; i < m.rows(); ++i) {
    element();
    out_ += '[';
    for (std::size_t j = 0; j < m.cols(); ++j) {
      if (j != 0) out_ += ", ";
      append_double(out_, m.at(i, j));
    }
    out_ += ']';
  }
  end_array();
}

void JsonWriter::matrix_rows(const std::vector<std::vector<double>>& rows) {
  begin_array();
  for (const auto& row : rows) numbers(row);
  end_array();
}

std::string JsonWriter::take() {
  out_ += '\n';
  return std::move(out_);
}

void write_set(JsonWriter& w, const sets::Set& set) {
  const sets::SetDescription& d = set.stored_description();
  // Indexed by the variant's index(), so the names must stay in the order of SetRepresentation's
  // alternatives.
  static constexpr const char* kinds[] = {"h", "v", "empty", "universal", "point"};
  const sets::SetRepresentation& r = set.stored_representation();
  w.begin_object();
  w.key("kind");
  w.string(kinds[r.index()]);
  w.key("id");
  w.string(d.id);
  if (!d.labels.empty()) {
    w.key("labels");
    w.begin_array();
    for (const auto& label : d.labels) w.string(label);
    w.end_array();
  }
  if (const auto* h = std::get_if<sets::HRepresentation>(&r)) {
    w.key("A");
    w.matrix(h->A);
    w.key("b");
    w.numbers(h->b.values());
    // With no equality rows both members are left out; read_set takes their absence as zero rows.
    if (h->A_eq.rows() != 0) {
      w.key("A_eq");
      w.matrix(h->A_eq);
      w.key("b_eq");
      w.numbers(h->b_eq.values());
    }
  } else if (const auto* v = std::get_if<sets::VRepresentation>(&r)) {
    w.key("vertices");
    w.matrix(v->V);
    if (v->R.rows() != 0) {
      w.key("rays");
      w.matrix(v->R);
    }
  } else if (const auto* p = std::get_if<sets::SingletonRepresentation>(&r)) {
    w.key("point");
    w.numbers(p->point.values());
  }
  w.end_object();
}

}  // namespace qor::io::detail
