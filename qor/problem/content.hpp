#pragma once
// Content: an immutable, shared copy of a byte string together with its SHA-256 digest,
// optionally verified against a digest the caller expects at creation. Moving a Content copies
// the handle: a moved-from Content is still the same content.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/problem/sha256.hpp"

namespace qor::problem {

namespace detail {

struct ContentStorage {
  std::vector<std::byte> bytes;  // an exact copy of the caller's bytes
  Digest digest;                 // SHA-256 of bytes
};

}  // namespace detail

// A byte string with its SHA-256 digest (see the header's opening comment).
class Content {
 public:
  // Declared so that no move operations are: a move is this copy, which shares the immutable
  // payload and leaves the source a valid handle (a stolen pointer would leave it null).
  Content(const Content&) noexcept = default;
  Content& operator=(const Content&) noexcept = default;

  // Copies the bytes and hashes them. More than 2^61 - 1 bytes (the most whose bit count fits
  // SHA-256's 64-bit length field) is "problem.content.length"; a
  // digest other than the expected one, when given, is "problem.content.digest".
  [[nodiscard]] static std::variant<Content, Diagnostic> create(std::span<const std::byte> bytes,
                                                              std::optional<Digest> expected_digest = std::nullopt);

  // The SHA-256 digest of the bytes.
  [[nodiscard]] Digest digest() const { return storage_->digest; }
  // The stored copy of the bytes.
  [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return storage_->bytes; }

 private:
  explicit Content(std::shared_ptr<const detail::ContentStorage> storage) : storage_(std::move(storage)) {}
  std::shared_ptr<const detail::ContentStorage> storage_;
};

// 64 characters from "0123456789abcdef", two per byte, high nibble first.
[[nodiscard]] std::string to_hex(const Digest& digest);

}  // namespace qor::problem
