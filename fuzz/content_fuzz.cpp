// Content::create on arbitrary bytes, with no expected digest, the right one, the right one with
// one bit flipped, or an arbitrary one. The digest is compared with OpenSSL's SHA-256, which
// serves here only as an independent oracle; the stored bytes must be an exact copy, a wrong
// expected digest must give exactly the digest Diagnostic, and to_hex must render the digest as
// 64 lowercase hexadecimal digits.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "fuzz/fuzz_input.hpp"
#include "qor/problem/content.hpp"

namespace {

using qor::Diagnostic;
using qor::DiagnosticKind;
using qor::fuzz::describe;
using qor::problem::Content;
using qor::problem::Digest;

Digest openssl_sha256(std::span<const std::byte> bytes) {
  Digest d{};
  unsigned int length = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), d.data(), &length, EVP_sha256(), nullptr);
  QOR_FUZZ_CHECK(ok == 1 && length == d.size(), "OpenSSL SHA-256 failed");
  return d;
}

std::string hex_of(const Digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the expected digest (and, for a flipped one, which bit); an arbitrary
  // digest is taken from the next 32 bytes. The rest is the content.
  const std::uint8_t mode = size > 0 ? data[0] : 0;
  std::size_t offset = size > 0 ? 1 : 0;
  Digest arbitrary{};
  if (mode % 4 == 3 && size >= offset + arbitrary.size()) {
    std::memcpy(arbitrary.data(), data + offset, arbitrary.size());
    offset += arbitrary.size();
  }
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(data) + offset, size - offset);
  const Digest reference = openssl_sha256(bytes);

  std::optional<Digest> expected;
  switch (mode % 4) {
    case 0: break;
    case 1: expected = reference; break;
    case 2:
      expected = reference;
      (*expected)[(mode >> 2) % 32] ^= static_cast<std::uint8_t>(1U << (mode % 8));
      break;
    default: expected = arbitrary; break;
  }

  const auto result = Content::create(bytes, expected);
  if (expected && *expected != reference) {
    const Diagnostic due{DiagnosticKind::invalid_input, "problem.content.digest",
                         "expected digest does not match the supplied bytes"};
    const auto* d = std::get_if<Diagnostic>(&result);
    QOR_FUZZ_CHECK(d != nullptr && *d == due, "wrong expected digest accepted or misreported");
    return 0;
  }
  const auto* content = std::get_if<Content>(&result);
  QOR_FUZZ_CHECK(content != nullptr, "rejected: " + describe(std::get<Diagnostic>(result)));
  QOR_FUZZ_CHECK(content->digest() == reference, "digest " + qor::problem::to_hex(content->digest()) +
                                                     " differs from OpenSSL's " + hex_of(reference));
  const auto stored = content->bytes();
  QOR_FUZZ_CHECK(stored.size() == bytes.size() && (bytes.empty() || std::memcmp(stored.data(), bytes.data(), bytes.size()) == 0),
                 "stored bytes are an exact copy");
  QOR_FUZZ_CHECK(bytes.empty() || stored.data() != bytes.data(), "stored bytes are owned, not borrowed");
  QOR_FUZZ_CHECK(qor::problem::to_hex(content->digest()) == hex_of(reference), "to_hex");
  return 0;
}
