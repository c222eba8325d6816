#pragma once
// Shared helpers of the fuzz targets: a reader that turns the fuzzer's bytes into arguments
// (sizes, doubles, strings) biased towards the values where validation and arithmetic break,
// and the oracle check that aborts the run with a message when an invariant is violated.
//
// The reader never fails: once the input is exhausted every request yields zero bits, so every
// byte string decodes to one well-defined argument list and a finding replays exactly.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/stop_report.hpp"

namespace qor::fuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: oracle violated: %s\n", file, line, condition);
  if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
  std::abort();
}

// Aborts (a finding for libFuzzer) when the invariant does not hold; the detail is built only then.
#define QOR_FUZZ_CHECK(condition, detail)                                        \
  do {                                                                           \
    if (!(condition)) ::qor::fuzz::fail(__FILE__, __LINE__, #condition, detail); \
  } while (false)

inline std::string describe(const Diagnostic& d) {
  return "Diagnostic{" + std::to_string(static_cast<int>(d.kind)) + ", \"" + d.field + "\", \"" + d.message + "\"}";
}
inline std::string describe(const StopReport& s) {
  return "StopReport{" + std::to_string(static_cast<int>(s.reason)) + ", \"" + s.message + "\"}";
}

// Bitwise equality: distinguishes -0.0 from 0.0 and compares NaNs by payload.
inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_bits(a[i], b[i])) return false;
  }
  return true;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  [[nodiscard]] bool empty() const { return position_ >= size_; }

  std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

  std::uint64_t bits(int count) {
    std::uint64_t v = 0;
    for (int i = 0; i < count; i += 8) v |= static_cast<std::uint64_t>(byte()) << i;
    return v;
  }

  bool flag() { return (byte() & 1U) != 0; }

  // Uniform-ish in [0, bound]; bound small.
  std::size_t below_or_equal(std::size_t bound) { return bound == 0 ? 0 : byte() % (bound + 1); }

  // A count or dimension: mostly small, sometimes at the edges of size_t.
  std::size_t size(std::size_t small_bound) {
    const std::uint8_t selector = byte();
    if (selector < 240) return selector % (small_bound + 1);
    switch (selector) {
      case 240: return std::numeric_limits<std::size_t>::max();
      case 241: return std::numeric_limits<std::size_t>::max() - 1;
      case 242: return std::size_t{1} << 32;
      case 243: return std::size_t{1} << 33;
      case 244: return static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
      case 245: return static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) + 1;
      case 246: return (std::size_t{1} << 61) - 1;
      case 247: return std::size_t{1} << 61;
      default: return static_cast<std::size_t>(bits(64));
    }
  }

  // A stride: mostly small and possibly negative, sometimes huge.
  std::ptrdiff_t stride() {
    const std::uint8_t selector = byte();
    if (selector < 224) return static_cast<std::ptrdiff_t>(selector % 16) - 2;
    switch (selector) {
      case 224: return std::numeric_limits<std::ptrdiff_t>::max();
      case 225: return std::numeric_limits<std::ptrdiff_t>::min();
      case 226: return std::numeric_limits<std::ptrdiff_t>::max() / 2 + 1;
      case 227: return std::ptrdiff_t{1} << 32;
      case 228: return (std::ptrdiff_t{1} << 32) + 1;
      case 229: return -1;
      case 230: return std::ptrdiff_t{1} << 62;
      default: return static_cast<std::ptrdiff_t>(bits(64));
    }
  }

  std::int32_t int32_code(std::int32_t small_bound) {
    const std::uint8_t selector = byte();
    if (selector < 240) return static_cast<std::int32_t>(selector % (small_bound + 1));
    switch (selector) {
      case 240: return -1;
      case 241: return std::numeric_limits<std::int32_t>::min();
      case 242: return std::numeric_limits<std::int32_t>::max();
      default: return static_cast<std::int32_t>(bits(32));
    }
  }

  // A double: mostly small "nice" values (so that arithmetic stays representable and valid
  // inputs are common), often the edge values of the format, sometimes raw bits.
  double number() {
    const std::uint8_t selector = byte();
    if (selector < 128) return static_cast<double>(static_cast<int>(selector % 17) - 8) * 0.5;
    constexpr double max = std::numeric_limits<double>::max();
    constexpr double inf = std::numeric_limits<double>::infinity();
    switch (selector) {
      case 128: return 0.0;
      case 129: return -0.0;
      case 130: return max;
      case 131: return -max;
      case 132: return std::numeric_limits<double>::min();
      case 133: return -std::numeric_limits<double>::min();
      case 134: return std::numeric_limits<double>::denorm_min();
      case 135: return -std::numeric_limits<double>::denorm_min();
      case 136: return inf;
      case 137: return -inf;
      case 138: return std::numeric_limits<double>::quiet_NaN();
      case 139: return -std::numeric_limits<double>::quiet_NaN();
      case 140: return std::bit_cast<double>(0x7ff0000000000001ULL);  // signalling NaN pattern
      case 141: return 1e308;
      case 142: return -1e308;
      case 143: return 1e-308;
      case 144: return 1e154;
      case 145: return 1e-154;
      case 146: return 1e-300;
      case 147: return 8.988465674311579e307;   // max / 2
      case 148: return 4.450147717014403e-308;  // 2 * min normal
      case 149: return 1e-9;
      case 150: return 1e-8;
      case 151: return 1e16;
      case 152: return 0.1;
      case 153: return std::numeric_limits<double>::epsilon();
      case 154: return 1.0 + std::numeric_limits<double>::epsilon();
      case 155: return 1e200;
      case 156: return 2.2250738585072009e-308;  // largest subnormal
      default:
        if (selector < 200) return static_cast<double>(static_cast<std::int16_t>(bits(16))) / 64.0;
        return std::bit_cast<double>(bits(64));
    }
  }

  // A coefficient: usually a small finite value, now and then anything number() yields, so that
  // descriptions with many coefficients are still valid often enough to reach what follows.
  double coefficient() {
    if (byte() < 224) return static_cast<double>(static_cast<int>(byte() % 17) - 8) * 0.5;
    return number();
  }

  std::vector<double> coefficients(std::size_t count) {
    std::vector<double> v(count);
    for (double& x : v) x = coefficient();
    return v;
  }

  // A finite double (the factories of handles take only finite coefficients).
  double finite_number() {
    const double v = number();
    return (std::bit_cast<std::uint64_t>(v) & 0x7ff0000000000000ULL) == 0x7ff0000000000000ULL ? 1.0 : v;
  }

  std::vector<double> numbers(std::size_t count) {
    std::vector<double> v(count);
    for (double& x : v) x = number();
    return v;
  }

  // Short strings from a tiny alphabet, so that duplicates and empty strings are frequent.
  std::string text() {
    const std::uint8_t selector = byte();
    static const char* const pool[] = {"", "x", "y", "z", "x0", "\xc3\xa9", "a b", "x"};
    if (selector < 200) return pool[selector % 8];
    std::string s(byte() % 6, '\0');
    for (char& c : s) c = static_cast<char>(byte());
    return s;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace qor::fuzz
