#pragma once
// Finiteness as an exponent-bits test, so that it stays correct even under -ffast-math, where
// std::isfinite may be folded to true.

#include <bit>
#include <cstdint>

namespace qor {

// True unless x is an infinity or a NaN.
[[nodiscard]] constexpr bool is_finite(double x) noexcept {
  constexpr std::uint64_t exponent_mask = 0x7ff0000000000000ULL;
  return (std::bit_cast<std::uint64_t>(x) & exponent_mask) != exponent_mask;
}

}  // namespace qor
