// Content::create spends no memory on bytes it refuses, measured with counting replacements of
// the global allocation functions.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <vector>

#include "qor/problem/content.hpp"
#include "qor/testing/counting_allocator.hpp"

namespace qor::problem {
namespace {

TEST(ContentAllocation, RefusedBytesAreNeverCopied) {
  const std::vector<std::byte> megabyte(std::size_t{1} << 20, std::byte{0x5a});
  Digest wrong{};

  std::size_t before = qor::testing::allocated_bytes();
  const auto refused = Content::create(megabyte, wrong);
  ASSERT_EQ(refused.index(), 1U);
  // Only the Diagnostic's two strings.
  EXPECT_LT(qor::testing::allocated_bytes() - before, std::size_t{1024});

  before = qor::testing::allocated_bytes();
  const auto accepted = Content::create(megabyte, std::get<Content>(Content::create(megabyte)).digest());
  ASSERT_EQ(accepted.index(), 0U);
  EXPECT_GE(qor::testing::allocated_bytes() - before, megabyte.size());
}

}  // namespace
}  // namespace qor::problem
