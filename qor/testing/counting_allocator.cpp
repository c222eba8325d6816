/*
 * Replaces the global operator new and delete with wrappers around malloc and free that count.
 * Every form of new here goes through counted_new, which adds to the calling thread's own counts
 * and, while tracking is on, to a shared live total and its peak. Every form of delete here ends
 * in counted_delete, which subtracts what the block's header recorded. The two totals add the
 * counts of finished threads to those of the calling thread.
 */
#include "qor/testing/counting_allocator.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

struct ThreadCounts {
  std::size_t allocations = 0;
  std::size_t bytes = 0;
  // Defined below, after the two totals it adds to.
  ~ThreadCounts();
};
std::atomic<std::size_t> finished_allocations{0};
std::atomic<std::size_t> finished_bytes{0};
ThreadCounts::~ThreadCounts() {
  finished_allocations.fetch_add(allocations, std::memory_order_relaxed);
  finished_bytes.fetch_add(bytes, std::memory_order_relaxed);
}
thread_local ThreadCounts thread_counts;

std::atomic<bool> tracking{false};
// Not reset when tracking starts, since blocks tracked earlier may still be alive and subtract
// their size when freed.
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

// Each block carries in front the size it was tracked with (0 when untracked), so that every
// form of delete uncounts exactly what its new counted.
constexpr std::size_t header = alignof(std::max_align_t);

void* counted_new(std::size_t size) noexcept {
  // The header is as long as the strictest fundamental alignment, so the pointer handed out stays
  // as aligned as malloc's. With a header of 16, a request for 40 bytes takes 56.
  void* block = std::malloc(size + header);
  if (block == nullptr) return nullptr;
  ++thread_counts.allocations;
  thread_counts.bytes += size;
  // Read once, so that the header and live_bytes agree even if another thread switches tracking in
  // between.
  const bool tracked = tracking.load(std::memory_order_relaxed);
  *static_cast<std::size_t*>(block) = tracked ? size : std::size_t{0};
  if (tracked) {
    const std::size_t now = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends when this value is stored or another thread
    // has recorded one at least as high.
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
  }
  return static_cast<char*>(block) + header;
}

void* counted_new_or_throw(std::size_t size) {
  if (void* p = counted_new(size)) return p;
  throw std::bad_alloc();
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - header;
  // Goes by the header and not by `tracking`, so a block tracked earlier is still subtracted after
  // tracking stops.
  if (const std::size_t size = *static_cast<std::size_t*>(block)) live_bytes.fetch_sub(size, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

namespace qor::testing {

std::size_t allocation_count() noexcept {
  return finished_allocations.load(std::memory_order_relaxed) + thread_counts.allocations;
}
std::size_t allocated_bytes() noexcept { return finished_bytes.load(std::memory_order_relaxed) + thread_counts.bytes; }

namespace detail {
std::size_t start_peak_tracking() noexcept {
  const std::size_t before = live_bytes.load(std::memory_order_relaxed);
  // The peak starts at the current live bytes, so the caller's difference starts at 0: from 100
  // live bytes, holding new blocks of 50 and 30 together gives 180 - 100 = 80.
  peak_bytes.store(before, std::memory_order_relaxed);
  tracking.store(true, std::memory_order_relaxed);
  return before;
}
std::size_t stop_peak_tracking() noexcept {
  tracking.store(false, std::memory_order_relaxed);
  return peak_bytes.load(std::memory_order_relaxed);
}
}  // namespace detail

}  // namespace qor::testing

void* operator new(std::size_t size) { return counted_new_or_throw(size); }
void* operator new[](std::size_t size) { return counted_new_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
