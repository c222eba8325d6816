#pragma once
// SHA-256 of a byte string (FIPS 180-4). The state lives on the stack for one call; nothing is
// allocated while hashing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qor::problem {

// The digest in the standard's byte order: the first byte is the most significant byte of the
// first state word.
using Digest = std::array<std::uint8_t, 32>;

// Precondition: message.size() fits the 64-bit bit count, i.e. at most 2^61 - 1 bytes.
[[nodiscard]] Digest sha256(std::span<const std::byte> message) noexcept;

}  // namespace qor::problem
