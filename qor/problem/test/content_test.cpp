/*
 * Checks that content creation hashes its input with SHA-256, keeps a private copy, and refuses a
 * wrong expected digest or an excessive length, and that digests print as hex. Inputs come from
 * two small byte builders and pass through a helper that reports an unexpected refusal as a test
 * failure. Tests that expect a refusal call the creating function or the length rule directly and
 * match the diagnostic's kind, field and message. The tests share no state, so their order does
 * not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "qor/problem/content.hpp"
#include "qor/problem/content_internal.hpp"
#include "qor/testing/matchers.hpp"
#include "qor/testing/moved_from.hpp"

namespace qor::problem {
namespace {

using qor::testing::HasDiagnostic;

// A string_view leaves out the literal's terminating zero, so "abc" gives exactly three bytes.
std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> out;
  for (const char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

// Byte i is (37 i + 11) mod 256: no runs, no block-aligned repetition.
std::vector<std::byte> pattern(std::size_t n) {
  // Byte i + 64 differs from byte i by 37 * 64 mod 256 = 64, so swapping or repeating a 64-byte
  // block changes the message. The sequence itself repeats only after 256 bytes, beyond the
  // longest length used here.
  std::vector<std::byte> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((i * 37 + 11) & 0xff);
  return out;
}

// ADD_FAILURE records the diagnostic but does not return. std::get then throws on the refused
// variant, so no test goes on with a missing Content.
Content make(std::span<const std::byte> bytes) {
  auto result = Content::create(bytes);
  if (const auto* d = std::get_if<Diagnostic>(&result)) ADD_FAILURE() << d->field << ": " << d->message;
  return std::get<Content>(std::move(result));
}

TEST(Sha256, PublishedAndBoundaryDigests) {
  struct Case {
    std::string name;
    std::vector<std::byte> bytes;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", bytes_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       bytes_of("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqr"
                "stnopqrstu"),
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"one million a", std::vector<std::byte>(1000000, std::byte{'a'}),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Padding fits the block (55), spills into a fresh block (56, 63), or the message fills
      // whole blocks before padding (64, 65); the longer ones repeat this after a whole block.
      {"55 bytes", pattern(55), "2900465fcb533e05a158fd2b3be0e5e3b03740d83060aa3580e0d98a96bf2384"},
      {"56 bytes", pattern(56), "31454ff48ef36af2f08fd511bdc37d9d5855ac23e992e5ff5445cb6b7674a674"},
      {"63 bytes", pattern(63), "5f6401b96532c36de4e65beec0409b69b1d181864c8009b7a04f43e5d56350d1"},
      {"64 bytes", pattern(64), "94eb5de4943613fd048dc93393ab06877405faa39c11f53e9386083339833e7e"},
      {"65 bytes", pattern(65), "fc518669b6eb4b4dd91827ecacef86689c725bd5bab888fd3b26dbb196eec954"},
      {"119 bytes", pattern(119), "b0dc41b1a384e2f1203f0351b38fbeaafceef577ce1191d5bfc25da39f721eae"},
      {"120 bytes", pattern(120), "5df24dd802ac26132ce608dcb5f09841eef039ee0f152acf98d26d17fe4e88e6"},
      {"128 bytes", pattern(128), "0aedd4856f8eba0963627336ad5144a9a7dbe12498e6066f0165fc97d8ddee4c"},
  };
  for (const Case& c : cases) {
    const Content content = make(c.bytes);
    EXPECT_EQ(to_hex(content.digest()), c.hex) << c.name;
    // The size is asserted first because the three-iterator std::equal would read past the end of
    // a shorter copy.
    ASSERT_EQ(content.bytes().size(), c.bytes.size()) << c.name;
    EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), content.bytes().begin())) << c.name;
  }
}

TEST(ContentCreate, OwnsItsCopy) {
  std::vector<std::byte> source = bytes_of("abc");
  const Content content = make(source);
  EXPECT_NE(content.bytes().data(), source.data());
  // Changing the source after creation shows that neither the stored bytes nor the digest follow
  // the caller's buffer.
  source[0] = std::byte{'x'};
  EXPECT_EQ(content.bytes()[0], std::byte{'a'});
  EXPECT_EQ(to_hex(content.digest()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Copying a Content shares the stored bytes: both objects report the same address.
  const Content shared = content;
  EXPECT_EQ(shared.bytes().data(), content.bytes().data());

  // A default span has a null pointer and size zero; it is accepted as empty content.
  EXPECT_TRUE(make({}).bytes().empty());
}

TEST(ContentCreate, ExpectedDigestMustMatchInEveryBit) {
  const std::vector<std::byte> abc = bytes_of("abc");
  const Digest computed = make(abc).digest();
  const auto accepted = Content::create(abc, computed);
  ASSERT_TRUE(std::holds_alternative<Content>(accepted));
  EXPECT_EQ(std::get<Content>(accepted).digest(), computed);

  const std::vector<std::byte> empty;
  const Digest of_empty = make(empty).digest();
  EXPECT_TRUE(std::holds_alternative<Content>(Content::create(empty, of_empty)));

  // Flips each of the 256 digest bits in turn. Bit 13, for example, is byte 1 with mask 1 << 5 =
  // 32. A comparison that skipped any byte or bit would accept one of these.
  for (std::size_t bit = 0; bit < 8 * computed.size(); ++bit) {
    Digest flipped = computed;
    flipped[bit / 8] = static_cast<std::uint8_t>(flipped[bit / 8] ^ (1U << (bit % 8)));
    EXPECT_THAT(Content::create(abc, flipped),
                HasDiagnostic(DiagnosticKind::invalid_input, "problem.content.digest",
                              "expected digest does not match the supplied bytes"))
        << "bit " << bit;
  }
  // Empty input still has its digest compared, so a digest of other bytes is refused here too.
  EXPECT_THAT(Content::create(empty, computed),
              HasDiagnostic(DiagnosticKind::invalid_input, "problem.content.digest",
                            "expected digest does not match the supplied bytes"));
}

// No real buffer can reach the limit, and a span whose size exceeds its buffer is undefined to
// form, so the rule is checked on sizes alone.
TEST(ContentCreate, LengthLimitIsTheLargestCountWhoseBitsFit) {
  // Written out instead of read from max_content_bytes, so a changed constant fails here. The
  // limit times 8 is 2^64 - 8, which fits 64 bits; one byte more gives 2^64, which wraps to 0. The
  // braces below forbid narrowing, so this compiles only where size_t can hold these values.
  const std::uint64_t limit = (std::uint64_t{1} << 61) - 1;
  for (const std::size_t accepted : {std::size_t{0}, std::size_t{limit}}) {
    EXPECT_FALSE(detail::check_length(accepted).has_value()) << accepted;
  }
  // The largest 64-bit size times 8 wraps to 2^64 - 8, the same bit count as the limit's, so a
  // rule that looked only at the wrapped product would accept it.
  for (const std::size_t rejected : {std::size_t{limit + 1}, std::numeric_limits<std::size_t>::max()}) {
    const auto diagnostic = detail::check_length(rejected);
    ASSERT_TRUE(diagnostic.has_value()) << rejected;
    EXPECT_THAT(*diagnostic, HasDiagnostic(DiagnosticKind::invalid_input, "problem.content.length",
                              "content exceeds SHA-256 length encoding"))
        << rejected;
  }
}

TEST(ToHex, LowercaseTwoDigitsPerByte) {
  Digest zeros{};
  Digest mixed{};
  // Byte i starts as 8i + 7, so byte 3 is 31, printed as 1f. The four bytes set afterwards cover a
  // leading zero digit, a zero byte, letters, and a trailing zero digit at the very end.
  for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<std::uint8_t>(i * 8 + 7);
  mixed[0] = 0x0f;
  mixed[1] = 0x00;
  mixed[2] = 0xab;
  mixed[31] = 0xf0;
  Digest ones;
  ones.fill(0xff);
  EXPECT_EQ(to_hex(zeros), std::string(64, '0'));
  EXPECT_EQ(to_hex(mixed), "0f00ab1f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7f0");
  EXPECT_EQ(to_hex(ones), std::string(64, 'f'));
}

TEST(ContentCreate, AMovedFromContentStaysTheContentItWas) {
  testing::ExpectMovesKeepTheSource(
      make(bytes_of("abc")), make(bytes_of("xyz")), [](const Content& c) { return c.bytes().data(); },
      [](const Content& c) {
        // The tuple owns its string and vector, so a value taken before a move stays comparable
        // whatever happens to the Content.
        return std::tuple(to_hex(c.digest()), std::vector<std::byte>(c.bytes().begin(), c.bytes().end()));
      });
}

}  // namespace
}  // namespace qor::problem
