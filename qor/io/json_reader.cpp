/*
 * Builds the pointer paths and type words that JsonReader's failures carry.
 */
#include "qor/io/json_reader_internal.hpp"

#include "qor/io/json_source_internal.hpp"

namespace qor::io::detail {

// Escaping keeps a slash in a key from reading as another level: "/m" and "a/b" give "/m/a~1b".
std::string at(const std::string& parent, std::string_view key) { return parent + "/" + detail::pointer_token(key); }
std::string at(const std::string& parent, std::size_t index) { return parent + "/" + std::to_string(index); }

const char* JsonReader::type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "an object";
    case json::value_t::array: return "an array";
    case json::value_t::string: return "a string";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::null: return "null";
    // Signed, unsigned and floating values all land here, so count() refuses -1 with "found a
    // number".
    default: return "a number";
  }
}

}  // namespace qor::io::detail
