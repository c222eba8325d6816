#pragma once
// The bytes that travel between ranks: plan-range results in compact form, search ends and stop
// reports. Every rank runs the same build on the same kind of machine (checked before any
// message), so integers and doubles are copied as they lie in memory and read back bit for bit.
// A record's action indices are not sent: they are the digits of its plan number.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qor/planning/search.hpp"

namespace qor::mpi::detail {

class Writer {
 public:
  void u8(std::uint8_t v) { raw(&v, sizeof v); }
  void u64(std::uint64_t v) { raw(&v, sizeof v); }
  void i32(std::int32_t v) { raw(&v, sizeof v); }
  void f64(double v) { raw(&v, sizeof v); }
  void text(const std::string& s);
  void doubles(const std::vector<double>& values);

  [[nodiscard]] const std::vector<std::byte>& bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::vector<std::byte> take() noexcept { return std::move(bytes_); }

 private:
  void raw(const void* p, std::size_t n);
  std::vector<std::byte> bytes_;
};

// Reads what a Writer wrote; every read past the end or of an impossible length fails the reader
// for good, so a decoder checks ok() once at the end.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint8_t u8();
  std::uint64_t u64();
  std::int32_t i32();
  double f64();
  std::string text();
  std::vector<double> doubles();

  [[nodiscard]] bool ok() const noexcept { return ok_; }
  [[nodiscard]] bool at_end() const noexcept { return ok_ && position_ == bytes_.size(); }

 private:
  bool take(void* p, std::size_t n);
  std::span<const std::byte> bytes_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

void write_stop(Writer& w, const StopReport& stop);
[[nodiscard]] std::optional<StopReport> read_stop(Reader& r);

void write_end(Writer& w, const planning::SearchEnd& end);
[[nodiscard]] std::optional<planning::SearchEnd> read_end(Reader& r);

// The digits of `plan` in base `actions`, stage 0 most significant: the action indices of plan
// number `plan` in the search's order.
[[nodiscard]] std::vector<std::size_t> action_indices(std::size_t plan, std::size_t stages, std::size_t actions);

void write_range(Writer& w, const planning::PlanRangeResult<planning::CompactPlanRecord>& range);
// `stages` and `actions` rebuild the action indices; nullopt for bytes no Writer made.
[[nodiscard]] std::optional<planning::PlanRangeResult<planning::CompactPlanRecord>> read_range(Reader& r,
                                                                                              std::size_t stages,
                                                                                              std::size_t actions);

}  // namespace qor::mpi::detail
