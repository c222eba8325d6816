#pragma once
// Rules that every form of the finite minimax search applies the same way, so that the exhaustive
// search and the certified searches cannot drift apart: which options are refused, how many
// threads a request resolves to, and which plans are near-optimal.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <thread>

#include "qor/numeric/diagnostic.hpp"
#include "qor/planning/search.hpp"

namespace qor::planning::detail {

// More threads than this is a mistake in the caller, not a machine.
inline constexpr std::size_t max_threads = 1024;

// The options' own checks, made before anything else.
[[nodiscard]] inline std::optional<Diagnostic> validate_options(const SearchOptions& options) {
  if (options.threads > max_threads) {
    return make_diagnostic(DiagnosticKind::invalid_input, "finite_minimax.threads",
                           "Thread count must be at most 1024 (0 selects every hardware thread).");
  }
  if (options.progress_interval <= std::chrono::nanoseconds::zero()) {
    return make_diagnostic(DiagnosticKind::invalid_input, "finite_minimax.progress_interval",
                           "Progress interval must be positive.");
  }
  return std::nullopt;
}

// The threads a request runs on: 0 is every hardware thread; never more than the work items.
[[nodiscard]] inline std::size_t resolve_threads(std::size_t requested, std::size_t items) {
  std::size_t threads = requested;
  if (threads == 0) threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min(threads, items));
}

// A plan of worst value `value` is among the minimisers when the least worst value is `best`.
// Written once, rounded as written: every search and the checker must round it identically.
[[nodiscard]] inline bool near_optimal(double tolerance, double value, double best) noexcept {
  return tolerance >= value - best;
}

}  // namespace qor::planning::detail
