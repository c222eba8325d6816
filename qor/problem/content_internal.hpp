#pragma once
// The length rule of Content::create on its own, so that it can be tested without the memory.
// Internal to the library (never installed).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qor/numeric/diagnostic.hpp"

namespace qor::problem::detail {

// The largest byte count whose bit count fits the 64-bit length field of SHA-256.
inline constexpr std::uint64_t max_content_bytes = (std::uint64_t{1} << 61) - 1;

[[nodiscard]] std::optional<Diagnostic> check_length(std::size_t byte_count);

}  // namespace qor::problem::detail
