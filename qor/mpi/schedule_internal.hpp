#pragma once
// How the plan numbers are dealt out: into chunks of consecutive plans, chunk c to rank
// c mod ranks. Interleaving spreads the cheap plans (rejected early) and the expensive ones over
// every rank, where one contiguous block per rank would leave some ranks idle.

#include <algorithm>
#include <cstddef>

namespace qor::mpi::detail {

struct Schedule {
  std::size_t plans = 0;
  std::size_t chunk = 1;  // plans per chunk; the last chunk may be shorter
  std::size_t ranks = 1;

  [[nodiscard]] std::size_t chunks() const noexcept { return plans / chunk + (plans % chunk != 0 ? 1 : 0); }
  [[nodiscard]] std::size_t first(std::size_t c) const noexcept { return c * chunk; }
  [[nodiscard]] std::size_t count(std::size_t c) const noexcept { return std::min(chunk, plans - c * chunk); }
  // Chunks rank, rank + ranks, rank + 2 ranks, ...
  [[nodiscard]] std::size_t owned(std::size_t rank) const noexcept {
    const std::size_t n = chunks();
    return rank < n ? (n - rank - 1) / ranks + 1 : 0;
  }
  [[nodiscard]] std::size_t owned_chunk(std::size_t rank, std::size_t i) const noexcept { return rank + i * ranks; }
};

// The largest chunk that still gives every worker thread of every rank about sixteen chunks, so
// that uneven plan costs even out; a power of the catalogue size where possible, so that a chunk
// is whole subtrees of the plan tree and plans sharing a prefix stay together; at most
// max_chunk_plans, which bounds one message.
inline constexpr std::size_t max_chunk_plans = 4096;

[[nodiscard]] inline std::size_t default_chunk(std::size_t plans, std::size_t actions, std::size_t ranks,
                                               std::size_t threads) {
  const std::size_t workers = std::max<std::size_t>(1, ranks * threads);
  const std::size_t target = std::clamp<std::size_t>(plans / (workers * 16), 1, max_chunk_plans);
  if (actions < 2) return target;
  std::size_t chunk = 1;
  while (chunk <= target / actions) chunk *= actions;
  return chunk;
}

// A compact record travels as its n-coordinate vector and about four words more; chunks of large
// states are cut so that one chunk's message stays within max_message_bytes, far below the 2 GiB
// an MPI message can count.
inline constexpr std::size_t max_message_bytes = std::size_t{256} << 20;

[[nodiscard]] inline std::size_t fit_chunk_to_messages(std::size_t chunk, std::size_t state_dim) {
  const std::size_t record_bytes = sizeof(double) * (std::min(state_dim, max_message_bytes) + 4);
  return std::clamp<std::size_t>(max_message_bytes / record_bytes, 1, std::max<std::size_t>(chunk, 1));
}

}  // namespace qor::mpi::detail
