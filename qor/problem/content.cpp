#include "qor/problem/content.hpp"

#include "qor/problem/content_internal.hpp"

namespace qor::problem {

namespace detail {

std::optional<Diagnostic> check_length(std::size_t byte_count) {
  if (static_cast<std::uint64_t>(byte_count) > max_content_bytes) {
    return invalid_input("problem.content.length", "content exceeds SHA-256 length encoding");
  }
  return std::nullopt;
}

}  // namespace detail

std::variant<Content, Diagnostic> Content::create(std::span<const std::byte> bytes,
                                                  std::optional<Digest> expected_digest) {
  // Before anything touches the bytes: a size this large cannot be copied or hashed.
  if (auto d = detail::check_length(bytes.size())) return *std::move(d);
  // Hashed in place, so that refused bytes are never copied.
  const Digest digest = sha256(bytes);
  if (expected_digest && *expected_digest != digest) {
    return invalid_input("problem.content.digest", "expected digest does not match the supplied bytes");
  }
  return Content(std::make_shared<const detail::ContentStorage>(
      detail::ContentStorage{std::vector<std::byte>(bytes.begin(), bytes.end()), digest}));
}

std::string to_hex(const Digest& digest) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = digits[digest[i] >> 4];
    out[2 * i + 1] = digits[digest[i] & 0x0f];
  }
  return out;
}

}  // namespace qor::problem
