#include "qor/io/json_source_internal.hpp"

#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_space(std::string_view text, std::size_t from) {
  while (from < text.size() && is_space(text[from])) ++from;
  return from;
}

// Between two parser events the text holds only whitespace and separators, so the next token
// starts at the first other byte after the end of the previous event.
std::size_t token_start(std::string_view text, std::size_t from) {
  if (from == 0 && text.substr(0, 3) == "\xEF\xBB\xBF") from = 3;
  while (from < text.size()) {
    const char c = text[from];
    if (!is_space(c) && c != ',' && c != ':') break;
    ++from;
  }
  return from;
}

// The end of the number whose literal starts at `from`, by the grammar (a sign only in front
// and after the exponent mark). The parser reports a number one byte late, after its look-ahead,
// so its end is found in the text.
std::size_t number_end(std::string_view text, std::size_t from) {
  const auto digits = [&](std::size_t i) {
    while (i < text.size() && is_digit(text[i])) ++i;
    return i;
  };
  std::size_t i = from;
  if (i < text.size() && text[i] == '-') ++i;
  i = i < text.size() && text[i] == '0' ? i + 1 : digits(i);
  if (i < text.size() && text[i] == '.') i = digits(i + 1);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    i = digits(i);
  }
  return i;
}

// --- What a malformed token is ----------------------------------------------------------
// The reasons are found in the text itself, so that messages depend only on the grammar.

// Why the string token at `from` (its opening quote) is malformed, or nullopt when it is whole.
std::optional<std::string> string_fault(std::string_view text, std::size_t from) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto hex4 = [&](std::size_t i, unsigned& out) {
    if (i + 4 > text.size()) return false;
    out = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const char c = text[j];
      const unsigned d = is_digit(c)              ? unsigned(c - '0')
                         : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                         : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                                  : 16U;
      if (d == 16U) return false;
      out = out * 16 + d;
    }
    return true;
  };
  std::size_t i = from + 1;
  while (true) {
    if (i >= text.size()) return "invalid string: missing closing quote";
    const unsigned char c = byte(i);
    if (c == '"') return std::nullopt;
    if (c < 0x20) {
      static const char hex[] = "0123456789ABCDEF";
      return std::string("invalid string: control character U+00") + hex[c >> 4] + hex[c & 15] + " must be escaped";
    }
    if (c == '\\') {
      if (i + 1 >= text.size()) return "invalid string: missing closing quote";
      const char e = text[i + 1];
      if (e == 'u') {
        unsigned code = 0;
        if (!hex4(i + 2, code)) return "invalid string: '\\u' must be followed by 4 hex digits";
        i += 6;
        if (code >= 0xDC00 && code <= 0xDFFF) return "invalid string: low surrogate without a high surrogate before it";
        if (code >= 0xD800 && code <= 0xDBFF) {
          unsigned low = 0;
          if (i + 1 >= text.size() || text[i] != '\\' || text[i + 1] != 'u' || !hex4(i + 2, low) || low < 0xDC00 ||
              low > 0xDFFF) {
            return "invalid string: high surrogate without a low surrogate after it";
          }
          i += 6;
        }
        continue;
      }
      if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return "invalid string: forbidden character after backslash";
      }
      i += 2;
      continue;
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    // UTF-8: the lead byte fixes the length and the range of the first continuation byte.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return "invalid string: ill-formed UTF-8 byte";
    }
    for (std::size_t k = 1; k < length; ++k) {
      if (i + k >= text.size()) return "invalid string: ill-formed UTF-8 byte";
      const unsigned char b = byte(i + k);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return "invalid string: ill-formed UTF-8 byte";
    }
    i += length;
  }
}

// Why the number token at `from` is malformed, or nullopt when it is a whole number.
std::optional<std::string> number_fault(std::string_view text, std::size_t from) {
  std::size_t i = from;
  const auto digit_at = [&](std::size_t k) { return k < text.size() && is_digit(text[k]); };
  if (text[i] == '-') {
    ++i;
    if (!digit_at(i)) return "invalid number; expected a digit after '-'";
  }
  if (text[i] == '0') {
    ++i;
  } else {
    while (digit_at(i)) ++i;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digit_at(i)) return "invalid number; expected a digit after '.'";
    while (digit_at(i)) ++i;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digit_at(i)) return "invalid number; expected a digit in the exponent";
  }
  return std::nullopt;
}

// The token at `from` as a message names it: "unexpected ..." for a whole token, or why it is
// malformed ("lexical").
std::string describe_token(std::string_view text, std::size_t from, bool& lexical) {
  lexical = false;
  if (from >= text.size()) return "unexpected end of input";
  const char c = text[from];
  std::optional<std::string> fault;
  const char* whole = nullptr;
  if (c == '"') {
    fault = string_fault(text, from);
    whole = "string literal";
  } else if (c == '-' || is_digit(c)) {
    fault = number_fault(text, from);
    whole = "number literal";
  } else if (c == '[' || c == ']' || c == '{' || c == '}' || c == ':' || c == ',') {
    return std::string("unexpected '") + c + "'";
  } else {
    for (const char* literal : {"true", "false", "null"}) {
      if (text.substr(from, std::string_view(literal).size()) == literal) {
        return std::string("unexpected ") + literal + " literal";
      }
    }
    fault = "invalid literal";
  }
  if (fault) {
    lexical = true;
    return *fault;
  }
  return std::string("unexpected ") + whole;
}

// --- Events ------------------------------------------------------------------------------

struct Frame {
  json* container = nullptr;  // the array or object being filled (null when nothing is built)
  bool object = false;
  std::size_t next_index = 0;  // arrays: the index of the next element
  std::string key;             // objects: the current member
  bool has_key = false;
};

// What the parser last reported, which tells what it expected next.
enum class Last { nothing, open_object, open_array, key, value };

// Tracks the member path of every event; the subclasses decide what to do with it.
class PathTracker {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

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
  void end_event(Last last) {
    previous_end_ = consumed;
    last_ = last;
  }
  void end_number(std::size_t start) {
    previous_end_ = number_end(text_, start);
    last_ = Last::value;
  }
  [[nodiscard]] bool too_deep() const { return frames_.size() >= max_json_depth; }
  void open(bool object, json* container) { frames_.push_back(Frame{container, object, 0, {}, false}); }
  void close() {
    frames_.pop_back();
    end_event(Last::value);
  }
  void set_key(const std::string& key) {
    Frame& f = frames_.back();
    f.key = key;
    f.has_key = true;
  }
  std::size_t key_start() const { return token_start(text_, previous_end_); }

  // A syntax error as the grammar explains it: where the parser stood (its context), what it
  // found there and what it expected; and whether the token is a number in a value's place, which
  // the parser refuses only when it does not fit a double. `last_token` is what the parser read
  // of the token.
  struct SyntaxError {
    std::string message;
    bool in_value_place = false;  // the token stands where a value must
    bool number_overflow = false;
    std::size_t token = 0;
  };
  [[nodiscard]] SyntaxError syntax_error(std::string_view last_token) const {
    const bool bom = previous_end_ == 0 && text_.substr(0, 3) == "\xEF\xBB\xBF";
    std::size_t at = skip_space(text_, bom ? 3 : previous_end_);
    const auto read = [&](char separator) { return at < text_.size() && text_[at] == separator; };
    const bool done = last_ == Last::value && frames_.empty();
    const char* context = "value";
    const char* expected = done ? "end of input" : "'[', '{', or a literal";
    bool separator_read = false;
    switch (last_) {
      case Last::nothing:
      case Last::open_array: break;
      case Last::open_object:
        context = "object key";
        expected = "string literal";
        break;
      case Last::key:
        separator_read = read(':');
        if (!separator_read) {
          context = "object separator";
          expected = "':'";
        }
        break;
      case Last::value:
        if (done) break;
        separator_read = read(',');
        if (frames_.back().object) {
          context = separator_read ? "object key" : "object";
          expected = separator_read ? "string literal" : "'}'";
        } else if (!separator_read) {
          context = "array";
          expected = "']'";
        }
        break;
    }
    const bool in_value_place = context == std::string_view("value") && !done;
    if (separator_read) at = skip_space(text_, at + 1);
    bool lexical = false;
    std::string found = describe_token(text_, at, lexical);
    SyntaxError e;
    e.token = at;
    e.in_value_place = in_value_place;
    e.number_overflow = in_value_place && found == "unexpected number literal";
    e.message = std::string("Malformed JSON: ") + context + " - " + found;
    if (lexical) e.message += "; last read: '" + escaped_within(last_token, 40, true) + "'";
    if (!(lexical && in_value_place)) e.message += std::string("; expected ") + expected;
    return e;
  }

  std::string_view text_;
  std::vector<Frame> frames_;
  std::size_t previous_end_ = 0;
  Last last_ = Last::nothing;
};

Diagnostic too_deep_diagnostic() {
  return unsupported("io.depth",
                     "Arrays and objects nested deeper than the limit of " + std::to_string(max_json_depth));
}

// Builds the document and stops at the first duplicate key, number beyond the double range or
// level beyond max_json_depth.
class Builder : public PathTracker {
 public:
  Builder(std::string_view text, json& root) : PathTracker(text), root_(root) {}

  std::optional<ParseFailure> failure;

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool v) { return scalar(json(v)); }
  bool number_integer(number_integer_t v) { return number(json(v)); }
  bool number_unsigned(number_unsigned_t v) { return number(json(v)); }
  bool number_float(number_float_t v, const string_t& literal) {
    // A nonzero literal that reads as zero lost its value entirely.
    if (v == 0.0 && literal.find_first_of("123456789") < literal.find_first_of("eE")) {
      const std::size_t start = begin_value();
      return fail(invalid_input("io.number", "Number is too small in magnitude to be represented as a double"), start);
    }
    return number(json(v));
  }
  bool string(string_t& v) { return scalar(json(std::move(v))); }
  bool binary(binary_t& v) { return scalar(json(std::move(v))); }
  bool start_object(std::size_t) { return open_container(true); }
  bool key(string_t& k) {
    const std::size_t start = key_start();
    Frame& f = frames_.back();
    set_key(k);
    if (f.container->contains(k)) {
      return fail(invalid_input("io.duplicate", "Duplicate member " + quote(k)), start);
    }
    end_event(Last::key);
    return true;
  }
  bool end_object() {
    close();
    return true;
  }
  bool start_array(std::size_t) { return open_container(false); }
  bool end_array() {
    close();
    return true;
  }
  // The library's exception is left unread: the explanation comes from the grammar and the text,
  // so that messages do not depend on how the library words or numbers its errors.
  bool parse_error(std::size_t position, const std::string& last_token, const json::exception&) {
    const SyntaxError e = syntax_error(last_token);
    // A token in a value's place is inside the element it would have been.
    if (e.in_value_place) begin_value();
    if (e.number_overflow) return fail(invalid_input("io.number", "Number does not fit a double"), e.token);
    const std::size_t at = position == 0 ? 0 : position - 1;
    return fail(invalid_input("io.syntax", e.message), at);
  }

 private:
  // Places a value in the enclosing container (or as the root) and returns where it now lives.
  json* place(json&& v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (!f.object) {
      f.container->push_back(std::move(v));
      return &f.container->back();
    }
    return &f.container->emplace(f.key, std::move(v)).first.value();
  }
  bool scalar(json&& v) {
    begin_value();
    place(std::move(v));
    end_event(Last::value);
    return true;
  }
  bool number(json&& v) {
    const std::size_t start = begin_value();
    place(std::move(v));
    end_number(start);
    return true;
  }
  bool open_container(bool object) {
    const std::size_t start = begin_value();
    if (too_deep()) return fail(too_deep_diagnostic(), start);
    json* container = place(object ? json::object() : json::array());
    open(object, container);
    end_event(object ? Last::open_object : Last::open_array);
    return true;
  }
  bool fail(Diagnostic d, std::size_t offset) {
    failure = ParseFailure{std::move(d), pointer(), position_of(text_, offset)};
    return false;
  }

  json& root_;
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
  Locator(std::string_view text, const std::string& pointer, bool at_key)
      : PathTracker(text), target_(split_pointer(pointer)), at_key_(at_key) {}

  std::size_t best = 0;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return number(); }
  bool number_unsigned(number_unsigned_t) { return number(); }
  bool number_float(number_float_t, const string_t&) { return number(); }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) { return open_container(true); }
  bool key(string_t& k) {
    const std::size_t start = key_start();
    set_key(k);
    end_event(Last::key);
    if (at_key_ && frames_.size() == target_.size() && matches(frames_.size())) {
      best = start;
      return false;
    }
    return true;
  }
  bool end_object() {
    close();
    return true;
  }
  bool start_array(std::size_t) { return open_container(false); }
  bool end_array() {
    close();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

 private:
  bool matches(std::size_t depth) const {
    for (std::size_t i = 0; i < depth; ++i) {
      const Frame& f = frames_[i];
      const std::string token = f.object ? f.key : std::to_string(f.next_index - 1);
      if (token != target_[i]) return false;
    }
    return true;
  }
  // Records the start when the value lies on the pointer's path; false once the whole pointer
  // is found.
  bool visit(std::size_t start) {
    // A deeper match lies inside the previous one, so the last match is the longest prefix.
    const std::size_t depth = frames_.size();
    if (depth <= target_.size() && matches(depth)) {
      best = start;
      if (depth == target_.size() && !at_key_) return false;
    }
    return true;
  }
  bool value() {
    const std::size_t start = begin_value();
    end_event(Last::value);
    return visit(start);
  }
  bool number() {
    const std::size_t start = begin_value();
    end_number(start);
    return visit(start);
  }
  bool open_container(bool object) {
    const std::size_t start = begin_value();
    if (too_deep()) return false;
    end_event(object ? Last::open_object : Last::open_array);
    const bool go_on = visit(start);
    open(object, nullptr);
    return go_on;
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

std::string shortened(std::string_view text, std::size_t limit, bool keep_end) {
  if (text.size() <= limit) return std::string(text);
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  if (keep_end) {
    std::size_t from = text.size() - limit;
    while (from < text.size() && continuation(from)) ++from;
    return "..." + std::string(text.substr(from));
  }
  std::size_t to = limit;
  while (to > 0 && continuation(to)) --to;
  return std::string(text.substr(0, to)) + "...";
}

std::string escaped(std::string_view text, bool quotes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else if (quotes && (c == '"' || c == '\\')) {
      out.push_back('\\');
      out.push_back(ch);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string escaped_within(std::string_view text, std::size_t limit, bool keep_end, bool quotes) {
  std::string whole = escaped(text, quotes);
  if (whole.size() <= limit) return whole;
  // Whole characters only (a UTF-8 sequence and an escape are never cut), as many as the limit
  // holds once escaped.
  const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
  const auto width = [&](std::size_t from, std::size_t to) {
    return escaped(text.substr(from, to - from), quotes).size();
  };
  std::size_t used = 0;
  if (keep_end) {
    std::size_t from = text.size();
    while (from > 0) {
      std::size_t start = from - 1;
      while (start > 0 && continuation(start)) --start;
      const std::size_t w = width(start, from);
      if (used + w > limit) break;
      used += w;
      from = start;
    }
    return "..." + escaped(text.substr(from), quotes);
  }
  std::size_t to = 0;
  while (to < text.size()) {
    std::size_t end = to + 1;
    while (end < text.size() && continuation(end)) ++end;
    const std::size_t w = width(to, end);
    if (used + w > limit) break;
    used += w;
    to = end;
  }
  return escaped(text.substr(0, to), quotes) + "...";
}

std::string quote(std::string_view text) {
  std::string q(1, '"');
  q.append(escaped_within(text, 64, false, true));
  q.push_back('"');
  return q;
}

void release(json& document) noexcept {
  if (document.is_array()) {
    auto& elements = document.get_ref<json::array_t&>();
    while (!elements.empty()) {
      release(elements.back());
      elements.pop_back();
    }
  } else if (document.is_object()) {
    auto& members = document.get_ref<json::object_t&>();
    while (!members.empty()) {
      const auto last = std::prev(members.end());
      release(last->second);
      members.erase(last);
    }
  }
}

std::variant<json, ParseFailure> parse_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the input and would accept anything after it; no
  // JSON text holds one (inside a string it must be escaped).
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return ParseFailure{invalid_input("io.syntax", "Malformed JSON: a NUL byte"), "", position_of(text, nul)};
  }
  json root;
  const ReleaseOnExit released(root);  // what is left of it on a refusal or exhausted memory
  Builder builder(text, root);
  if (!run(text, builder)) {
    if (builder.failure) return std::move(*builder.failure);
    return ParseFailure{invalid_input("io.syntax", "Malformed JSON"), "", position_of(text, builder.consumed)};
  }
  std::variant<json, ParseFailure> parsed(std::in_place_index<0>, std::move(root));
  return parsed;
}

TextPosition locate(std::string_view text, const std::string& pointer, bool at_key) {
  Locator locator(text, pointer, at_key);
  run(text, locator);
  return position_of(text, locator.best);
}

}  // namespace qor::io::detail
