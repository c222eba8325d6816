#pragma once
// Counting replacements of the global allocation functions, for the test and benchmark programs
// that measure memory. Linking qor_counting_allocator replaces operator new and delete in the
// whole program, so only programs whose job is measuring link it.

#include <cstddef>
#include <utility>

namespace qor::testing {

// Allocations and requested bytes so far, over every thread. Each thread counts on its own, so
// that counting never makes threads contend; a thread's counts join the total when it ends.
[[nodiscard]] std::size_t allocation_count() noexcept;
[[nodiscard]] std::size_t allocated_bytes() noexcept;

namespace detail {
// Live bytes are tracked only between these two calls; the start returns the live bytes then.
std::size_t start_peak_tracking() noexcept;
[[nodiscard]] std::size_t stop_peak_tracking() noexcept;  // the peak since the start
}  // namespace detail

// The most memory held at once during f by the blocks allocated during f.
template <class F>
[[nodiscard]] std::size_t peak_bytes_during(F&& f) {
  const std::size_t before = detail::start_peak_tracking();
  std::forward<F>(f)();
  return detail::stop_peak_tracking() - before;
}

}  // namespace qor::testing
