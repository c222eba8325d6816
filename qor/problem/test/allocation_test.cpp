// Content::create spends no memory on bytes it refuses. The global allocation functions of this
// test program are replaced by ones that count the bytes requested.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "qor/problem/content.hpp"

namespace {
std::size_t allocated_bytes = 0;

void* counted_allocation(std::size_t size) noexcept {
  allocated_bytes += size;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qor::problem {
namespace {

TEST(ContentAllocation, RefusedBytesAreNeverCopied) {
  const std::vector<std::byte> megabyte(std::size_t{1} << 20, std::byte{0x5a});
  Digest wrong{};

  std::size_t before = allocated_bytes;
  const auto refused = Content::create(megabyte, wrong);
  ASSERT_EQ(refused.index(), 1U);
  // Only the Diagnostic's two strings.
  EXPECT_LT(allocated_bytes - before, std::size_t{1024});

  before = allocated_bytes;
  const auto accepted = Content::create(megabyte, std::get<Content>(Content::create(megabyte)).digest());
  ASSERT_EQ(accepted.index(), 0U);
  EXPECT_GE(allocated_bytes - before, megabyte.size());
}

}  // namespace
}  // namespace qor::problem
