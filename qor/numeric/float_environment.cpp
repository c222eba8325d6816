#include "qor/numeric/float_environment.hpp"

#include <cfenv>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define QOR_FLOAT_ENVIRONMENT_X86_64 1
#endif

namespace qor::numeric {

#if defined(QOR_FLOAT_ENVIRONMENT_X86_64)
namespace {

// SSE: every exception masked (bits 7-12), round to nearest (bits 13-14 clear), flush-to-zero
// (bit 15) and denormals-are-zero (bit 6) clear. The status flags (bits 0-5) are the caller's.
constexpr unsigned sse_control = 0x1F80U;
constexpr unsigned sse_flags = 0x003FU;
// x87 (long double and some libm paths): every exception masked, 64-bit precision, to nearest.
constexpr std::uint16_t x87_control = 0x037FU;

struct Saved {
  unsigned mxcsr;
  std::uint16_t x87;
};
static_assert(sizeof(Saved) <= 32);

std::uint16_t x87_control_word() noexcept {
  std::uint16_t word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}
void set_x87_control_word(std::uint16_t word) noexcept { __asm__ __volatile__("fldcw %0" : : "m"(word)); }

}  // namespace

FloatEnvironmentGuard::FloatEnvironmentGuard() noexcept {
  Saved saved{_mm_getcsr(), x87_control_word()};
  std::memcpy(saved_, &saved, sizeof saved);
  _mm_setcsr(sse_control | (saved.mxcsr & sse_flags));
  if (saved.x87 != x87_control) set_x87_control_word(x87_control);
}

FloatEnvironmentGuard::~FloatEnvironmentGuard() {
  Saved saved{};
  std::memcpy(&saved, saved_, sizeof saved);
  _mm_setcsr(saved.mxcsr);
  if (saved.x87 != x87_control) set_x87_control_word(saved.x87);
}

#else

static_assert(sizeof(std::fenv_t) <= 32, "FloatEnvironmentGuard has no room for this target's fenv_t");

// The C library's default environment is round-to-nearest with subnormals kept and exceptions
// masked (on AArch64 it clears the flush-to-zero bit of FPCR).
FloatEnvironmentGuard::FloatEnvironmentGuard() noexcept {
  std::fenv_t saved;
  std::fegetenv(&saved);
  std::memcpy(saved_, &saved, sizeof saved);
  std::fesetenv(FE_DFL_ENV);
}

FloatEnvironmentGuard::~FloatEnvironmentGuard() {
  std::fenv_t saved;
  std::memcpy(&saved, saved_, sizeof saved);
  std::fesetenv(&saved);
}

#endif

}  // namespace qor::numeric
