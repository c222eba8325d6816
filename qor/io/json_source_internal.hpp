#pragma once
// Parsing with positions, for the readers of this folder only (never installed: it hands out the
// JSON library's document type). A JSON text becomes a document after the checks the plain
// parser does not make (duplicate keys, numbers beyond the double range, nesting deeper than any
// file of ours needs), and any JSON Pointer can be traced back to the line and column where its
// value (or its key) starts. Positions are found by a second pass over the text only when an
// error is reported, so a valid file pays for one parse.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "qor/numeric/diagnostic.hpp"

namespace qor::io::detail {

// Arrays and objects nest at most this deep. Our formats need a handful of levels; the limit is
// checked as each one opens, so a text of brackets is refused before it costs memory.
inline constexpr std::size_t max_json_depth = 64;

struct TextPosition {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
};

// A parse that stopped: what went wrong, where in the text, inside which member.
struct ParseFailure {
  Diagnostic diagnostic;
  std::string pointer;
  TextPosition position;
};

// Exhausted memory is thrown as std::bad_alloc, with the partial document already released.
[[nodiscard]] std::variant<nlohmann::json, ParseFailure> parse_json(std::string_view text);

// Frees a document (at most max_json_depth deep) from its leaves up without allocating. The
// document's own destructor allocates a stack as large as its widest container, and it is
// noexcept: run out of memory there, as while unwinding from a std::bad_alloc, and the program
// terminates. Leaves `document` an empty container or scalar.
void release(nlohmann::json& document) noexcept;

// Releases a document when the scope ends, however it ends; declare it after the document.
class ReleaseOnExit {
 public:
  explicit ReleaseOnExit(nlohmann::json& document) noexcept : document_(document) {}
  ReleaseOnExit(const ReleaseOnExit&) = delete;
  ReleaseOnExit& operator=(const ReleaseOnExit&) = delete;
  ~ReleaseOnExit() { release(document_); }

 private:
  nlohmann::json& document_;
};

// Where the value at `pointer` starts, or its member's key when `at_key` (for an unknown or
// duplicate member). A pointer that names nothing in the text gives the position of its longest
// existing prefix.
[[nodiscard]] TextPosition locate(std::string_view text, const std::string& pointer, bool at_key);

// The JSON Pointer token for an object key ("~" and "/" escaped).
[[nodiscard]] std::string pointer_token(std::string_view key);

// Text from a file, shortened for a message: at most `limit` bytes (cut before a UTF-8
// continuation byte) and "..." where it was cut. `keep_end` keeps the end instead of the start.
[[nodiscard]] std::string shortened(std::string_view text, std::size_t limit, bool keep_end = false);

// Control characters written as JSON escapes (\n, \u001F), so that a message stays one line;
// `quotes` escapes '"' and '\' too.
[[nodiscard]] std::string escaped(std::string_view text, bool quotes = false);

// Text escaped as `escaped` does, then shortened to at most `limit` bytes of escaped text (whole
// characters and escapes only) with "..." where it was cut; `keep_end` keeps the end instead.
[[nodiscard]] std::string escaped_within(std::string_view text, std::size_t limit, bool keep_end = false,
                                         bool quotes = false);

// Text from the file in double quotes for a message: escaped, then shortened to 64 bytes.
[[nodiscard]] std::string quote(std::string_view text);

}  // namespace qor::io::detail
