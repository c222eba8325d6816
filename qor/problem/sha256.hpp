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

namespace detail {

struct Sha256 {
  std::array<std::uint32_t, 8> state;  // the running hash value
  std::array<std::uint8_t, 64> block;  // the block being filled
  std::uint64_t position;              // bytes in block, 0 to 63 between steps
  std::uint64_t length;                // message bytes in total, set before hashing starts
};

// Precondition: message.size() fits the 64-bit bit count, i.e. at most 2^61 - 1 bytes.
[[nodiscard]] Digest sha256(std::span<const std::byte> message) noexcept;

}  // namespace detail
}  // namespace qor::problem
