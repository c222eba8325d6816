#pragma once
// Test-only check of the rule every handle keeps: a move copies the handle, so its source stays
// the handle it was after a move construction, a move assignment and a move onto itself.

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

namespace qor::testing {

// `payload(h)` is the address of what h refers to; `read(h)` goes through its accessors and
// returns a comparable value. `other` is some other handle of the same type.
template <class Handle, class Payload, class Read>
void ExpectMovesKeepTheSource(Handle handle, Handle other, Payload payload, Read read) {
  // Containers still take the cheap, non-throwing path when they relocate handles.
  static_assert(std::is_nothrow_move_constructible_v<Handle> && std::is_nothrow_move_assignable_v<Handle>);
  const auto address = payload(handle);
  const auto seen = read(handle);

  Handle constructed = std::move(handle);
  EXPECT_EQ(payload(handle), address) << "moved-from by construction";
  EXPECT_EQ(read(handle), seen) << "moved-from by construction";
  EXPECT_EQ(payload(constructed), address);

  ASSERT_NE(payload(other), address) << "the other handle must refer to something else";
  other = std::move(handle);
  EXPECT_EQ(payload(handle), address) << "moved-from by assignment";
  EXPECT_EQ(read(handle), seen) << "moved-from by assignment";
  EXPECT_EQ(payload(other), address);

  Handle& same = handle;
  handle = std::move(same);
  EXPECT_EQ(payload(handle), address) << "moved onto itself";
  EXPECT_EQ(read(handle), seen) << "moved onto itself";
}

}  // namespace qor::testing
