#pragma once
// FloatEnvironmentGuard: the floating-point environment qor's results are defined in, for the
// lifetime of one object on one thread. Results are bit for bit those of IEEE 754 double
// arithmetic rounding to nearest with subnormals kept, whatever the caller set: a consumer built
// with -ffast-math runs with flush-to-zero and denormals-are-zero for its whole process, and a
// caller may have chosen another rounding mode with fesetround.
//
// Construction saves the thread's environment and installs round-to-nearest, subnormals kept
// (no flush-to-zero, no denormals-are-zero) and every exception masked; destruction restores
// the saved environment exactly, status flags included. Every analysis entry point holds one, and
// so does every worker thread while it evaluates for a caller, since a thread's environment is
// its own. Nesting is harmless. The cost is a few register reads and writes (see the benchmark
// in bench/search_bench.cpp), far below that of the smallest analysis.

#include <cstdint>

namespace qor::numeric {

// Holds qor's floating-point environment on this thread while it lives (see the header's
// opening comment).
class [[nodiscard]] FloatEnvironmentGuard {
 public:
  FloatEnvironmentGuard() noexcept;
  ~FloatEnvironmentGuard();
  FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
  FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

 private:
  // The saved state, in the form of the target: on x86-64 the SSE control and status register and
  // the x87 control word; elsewhere a copy of the C library's fenv_t.
  alignas(16) unsigned char saved_[32];
};

// Runs f() under a FloatEnvironmentGuard and returns its result.
template <class F>
decltype(auto) with_float_environment(F&& f) {
  const FloatEnvironmentGuard guard;
  return static_cast<F&&>(f)();
}

}  // namespace qor::numeric
