#include "qor/io/json_source.hpp"

#include <cstdint>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qor::io::detail {
namespace {

using nlohmann::json;

// Gives the parser the text one byte at a time and tells the handler how far it has read.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char* base = nullptr;
  std::size_t* consumed = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    *consumed = static_cast<std::size_t>(at - base);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at == b.at; }
};

TextPosition position_of(std::string_view text, std::size_t offset) {
  TextPosition p{1, 1};
  if (offset > text.size()) offset = text.size();
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

// Between two parser events the text holds only whitespace and separators, so the next token
// starts at the first other byte after the end of the previous event. (A number's event comes
// one byte late, after its look-ahead, which is itself whitespace, a separator or a bracket that
// raises its own event.)
std::size_t token_start(std::string_view text, std::size_t from) {
  if (from == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") from = 3;
  while (from < text.size()) {
    const char c = text[from];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') break;
    ++from;
  }
  return from;
}

struct Frame {
  bool object = false;
  std::size_t next_index = 0;  // arrays: the index of the next element
  std::string key;             // objects: the current member
  bool has_key = false;
  std::unordered_set<std::string> keys;
};

// Tracks the member path of every event; the subclasses decide what to do with it.
class PathTracker {
 public:
  explicit PathTracker(std::string_view text) : text_(text) {}

  std::size_t consumed = 0;

  [[nodiscard]] std::string pointer() const {
    std::string p;
    for (const Frame& f : frames_) {
      if (f.object && !f.has_key) break;
      p += '/';
      p += f.object ? pointer_token(f.key) : std::to_string(f.next_index == 0 ? 0 : f.next_index - 1);
    }
    return p;
  }

 protected:
  // A value begins: returns its start offset and advances the enclosing array.
  std::size_t begin_value() {
    const std::size_t start = token_start(text_, previous_end_);
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().next_index;
    return start;
  }
  void end_event() { previous_end_ = consumed; }
  void open(bool object) { frames_.push_back(Frame{object, 0, {}, false, {}}); }
  void close() { frames_.pop_back(); }
  // Returns false when the key is already a member of the current object.
  bool set_key(const std::string& key) {
    Frame& f = frames_.back();
    f.key = key;
    f.has_key = true;
    return f.keys.insert(key).second;
  }
  std::size_t key_start() const { return token_start(text_, previous_end_); }

  std::string_view text_;
  std::vector<Frame> frames_;
  std::size_t previous_end_ = 0;
};

Diagnostic invalid(const char* field, std::string message) {
  return Diagnostic{DiagnosticKind::invalid_input, field, std::move(message)};
}

// Builds the DOM and stops at the first duplicate key or number beyond the double range.
class Builder : public PathTracker {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  Builder(std::string_view text, json& root) : PathTracker(text), dom_(root, false) {}

  std::optional<ParseFailure> failure;

  bool null() { return value([&] { return dom_.null(); }); }
  bool boolean(bool v) { return value([&] { return dom_.boolean(v); }); }
  bool number_integer(number_integer_t v) { return value([&] { return dom_.number_integer(v); }); }
  bool number_unsigned(number_unsigned_t v) { return value([&] { return dom_.number_unsigned(v); }); }
  bool number_float(number_float_t v, const string_t& literal) {
    const std::size_t start = begin_value();
    // A nonzero literal that reads as zero lost its value entirely.
    if (v == 0.0 && literal.find_first_of("123456789") < literal.find_first_of("eE")) {
      return fail(invalid("io.number", "Number is too small in magnitude to be represented as a double"), start);
    }
    end_event();
    return dom_.number_float(v, literal);
  }
  bool string(string_t& v) { return value([&] { return dom_.string(v); }); }
  bool binary(binary_t& v) { return value([&] { return dom_.binary(v); }); }
  bool start_object(std::size_t n) {
    begin_value();
    open(true);
    end_event();
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    const std::size_t start = key_start();
    if (!set_key(k)) return fail(invalid("io.duplicate", "Duplicate member \"" + k + "\""), start);
    end_event();
    return dom_.key(k);
  }
  bool end_object() {
    close();
    end_event();
    return dom_.end_object();
  }
  bool start_array(std::size_t n) {
    begin_value();
    open(false);
    end_event();
    return dom_.start_array(n);
  }
  bool end_array() {
    close();
    end_event();
    return dom_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& /*token*/, const nlohmann::detail::exception& ex) {
    if (ex.id == 406) {
      // The parser reports an overflowing number once it has read it: point at its start.
      const std::size_t start = begin_value();
      return fail(invalid("io.number", "Number does not fit a double"), start);
    }
    std::string message = ex.what();
    // Keep the parser's own explanation, without its exception prefix and its position.
    if (const auto colon = message.find(": "); colon != std::string::npos) message.erase(0, colon + 2);
    if (message.rfind("syntax error while parsing ", 0) == 0) message.erase(0, 27);
    const std::size_t at = position == 0 ? 0 : position - 1;
    return fail(invalid("io.syntax", "Malformed JSON: " + message), at);
  }

 private:
  template <class F>
  bool value(F&& forward) {
    begin_value();
    end_event();
    return forward();
  }
  bool fail(Diagnostic d, std::size_t offset) {
    failure = ParseFailure{std::move(d), pointer(), position_of(text_, offset)};
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
};

std::vector<std::string> split_pointer(const std::string& pointer) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < pointer.size()) {
    std::size_t next = pointer.find('/', i + 1);
    if (next == std::string::npos) next = pointer.size();
    std::string token;
    for (std::size_t j = i + 1; j < next; ++j) {
      if (pointer[j] == '~' && j + 1 < next) {
        token += pointer[j + 1] == '1' ? '/' : '~';
        ++j;
      } else {
        token += pointer[j];
      }
    }
    tokens.push_back(std::move(token));
    i = next;
  }
  return tokens;
}

// Finds the start of the value (or key) at a pointer and stops the parse there.
class Locator : public PathTracker {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  Locator(std::string_view text, const std::string& pointer, bool at_key)
      : PathTracker(text), target_(split_pointer(pointer)), at_key_(at_key) {}

  std::size_t best = 0;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return value(); }
  bool number_unsigned(number_unsigned_t) { return value(); }
  bool number_float(number_float_t, const string_t&) { return value(); }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) {
    const bool go_on = value();
    open(true);
    return go_on;
  }
  bool key(string_t& k) {
    const std::size_t start = key_start();
    set_key(k);
    end_event();
    if (at_key_ && frames_.size() == target_.size() && matches(frames_.size())) {
      best = start;
      return false;
    }
    return true;
  }
  bool end_object() {
    close();
    end_event();
    return true;
  }
  bool start_array(std::size_t) {
    const bool go_on = value();
    open(false);
    return go_on;
  }
  bool end_array() {
    close();
    end_event();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool matches(std::size_t depth) const {
    for (std::size_t i = 0; i < depth; ++i) {
      const Frame& f = frames_[i];
      const std::string token = f.object ? f.key : std::to_string(f.next_index - 1);
      if (token != target_[i]) return false;
    }
    return true;
  }
  bool value() {
    const std::size_t start = begin_value();
    end_event();
    // A deeper match lies inside the previous one, so the last match is the longest prefix.
    const std::size_t depth = frames_.size();
    if (depth <= target_.size() && matches(depth)) {
      best = start;
      if (depth == target_.size() && !at_key_) return false;
    }
    return true;
  }

  std::vector<std::string> target_;
  bool at_key_;
};

template <class Handler>
bool run(std::string_view text, Handler& handler) {
  const CountingIterator first{text.data(), text.data(), &handler.consumed};
  const CountingIterator last{text.data() + text.size(), text.data(), &handler.consumed};
  return json::sax_parse(first, last, &handler);
}

}  // namespace

std::string pointer_token(std::string_view key) {
  std::string token;
  for (const char c : key) {
    if (c == '~') {
      token += "~0";
    } else if (c == '/') {
      token += "~1";
    } else {
      token += c;
    }
  }
  return token;
}

std::variant<json, ParseFailure> parse_json(std::string_view text) {
  json root;
  Builder builder(text, root);
  if (!run(text, builder)) {
    if (builder.failure) return std::move(*builder.failure);
    return ParseFailure{invalid("io.syntax", "Malformed JSON"), "", position_of(text, builder.consumed)};
  }
  return root;
}

TextPosition locate(std::string_view text, const std::string& pointer, bool at_key) {
  Locator locator(text, pointer, at_key);
  run(text, locator);
  return position_of(text, locator.best);
}

}  // namespace qor::io::detail
