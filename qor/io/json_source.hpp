#pragma once
// Parsing with positions: a JSON text becomes a DOM after the checks the plain parser does not
// make (duplicate keys, numbers beyond the double range), and any JSON Pointer can be traced back
// to the line and column where its value (or its key) starts. Positions are found by a second
// pass over the text only when an error is reported, so a valid file pays for one parse.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "qor/numeric/diagnostic.hpp"

namespace qor::io::detail {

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

[[nodiscard]] std::variant<nlohmann::json, ParseFailure> parse_json(std::string_view text);

// Where the value at `pointer` starts, or its member's key when `at_key` (for an unknown or
// duplicate member). A pointer that names nothing in the text gives the position of its longest
// existing prefix.
[[nodiscard]] TextPosition locate(std::string_view text, const std::string& pointer, bool at_key);

// The JSON Pointer token for an object key ("~" and "/" escaped).
[[nodiscard]] std::string pointer_token(std::string_view key);

}  // namespace qor::io::detail
