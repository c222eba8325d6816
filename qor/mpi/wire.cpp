/*
 * Turns plan ranges, search ends and stop reports into a flat byte stream and back. Each write
 * function has a reader that takes the fields in the same order, since the stream carries tags and
 * counts but no field names. Bounds checks sit in Reader, whose failure is sticky, so decoders
 * read on and test ok() before handing out a result. Action indices stay off the wire and are
 * rebuilt from the plan number.
 */
#include "qor/mpi/wire_internal.hpp"

#include <cstring>
#include <utility>
#include <variant>

#include "qor/planning/plan_kernel_internal.hpp"

namespace qor::mpi::detail {
namespace {

// These numbers are the wire format: write_end and read_end_into must agree on them, so changing
// one changes the stream.
enum class EndTag : std::uint8_t { empty_catalogue = 0, no_scenarios = 1, diagnostics = 2, stop = 3 };
enum class RecordTag : std::uint8_t { evaluated = 0, rejected = 1 };

}  // namespace

void Writer::raw(const void* p, std::size_t n) {
  const auto* b = static_cast<const std::byte*>(p);
  bytes_.insert(bytes_.end(), b, b + n);
}

void Writer::text(const std::string& s) {
  // The length goes first because there is no terminator, so a text with embedded null characters
  // survives.
  u64(s.size());
  raw(s.data(), s.size());
}

void Writer::doubles(const std::vector<double>& values) {
  u64(values.size());
  raw(values.data(), values.size() * sizeof(double));
}

// A failed read zeroes the target, so the callers' uninitialised locals become 0 instead of
// indeterminate. The position stays put and later reads fail too.
bool Reader::take(void* p, std::size_t n) {
  if (n == 0) return ok_;  // an empty vector's data() may be null, which memcpy may not see
  // position_ never passes the size, so the subtraction cannot wrap, whereas position_ + n could
  // for a huge n.
  if (!ok_ || bytes_.size() - position_ < n) {
    ok_ = false;
    std::memset(p, 0, n);
    return false;
  }
  std::memcpy(p, bytes_.data() + position_, n);
  position_ += n;
  return true;
}

std::uint8_t Reader::u8() {
  std::uint8_t v;
  take(&v, sizeof v);
  return v;
}
std::uint64_t Reader::u64() {
  std::uint64_t v;
  take(&v, sizeof v);
  return v;
}
std::int32_t Reader::i32() {
  std::int32_t v;
  take(&v, sizeof v);
  return v;
}
double Reader::f64() {
  double v;
  take(&v, sizeof v);
  return v;
}

// Lengths are checked against the bytes left before anything is allocated.
std::string Reader::text() {
  const std::uint64_t n = u64();
  if (!ok_ || n > bytes_.size() - position_) {
    ok_ = false;
    return {};
  }
  std::string s(n, '\0');
  take(s.data(), n);
  return s;
}

std::vector<double> Reader::doubles() {
  const std::uint64_t n = u64();
  // Dividing the bytes left avoids overflow: a length of 2^61 times 8 would wrap to 0 and pass a
  // check by multiplication.
  if (!ok_ || n > (bytes_.size() - position_) / sizeof(double)) {
    ok_ = false;
    return {};
  }
  std::vector<double> values(n);
  take(values.data(), n * sizeof(double));
  return values;
}

void write_stop(Writer& w, const StopReport& stop) {
  w.i32(static_cast<std::int32_t>(stop.reason));
  w.text(stop.message);
}

std::optional<StopReport> read_stop(Reader& r) {
  // Braces evaluate their initialisers left to right, so the reason is read before the message, as
  // write_stop wrote them. Function-call parentheses would not guarantee that order.
  StopReport stop{static_cast<StopReason>(r.i32()), r.text()};
  if (!r.ok()) return std::nullopt;
  return stop;
}

void write_end(Writer& w, const planning::SearchEnd& end) {
  if (std::holds_alternative<planning::EmptyCatalogue>(end)) {
    w.u8(static_cast<std::uint8_t>(EndTag::empty_catalogue));
  } else if (std::holds_alternative<planning::NoScenarios>(end)) {
    w.u8(static_cast<std::uint8_t>(EndTag::no_scenarios));
  } else if (const auto* list = std::get_if<std::vector<Diagnostic>>(&end)) {
    w.u8(static_cast<std::uint8_t>(EndTag::diagnostics));
    w.u64(list->size());
    for (const Diagnostic& d : *list) {
      w.i32(static_cast<std::int32_t>(d.kind));
      w.text(d.field);
      w.text(d.message);
    }
  } else {
    w.u8(static_cast<std::uint8_t>(EndTag::stop));
    write_stop(w, std::get<StopReport>(end));
  }
}

namespace {

// Emplaces in place: moving a SearchEnd into an optional trips GCC 12's maybe-uninitialized
// analysis under the sanitizers.
bool read_end_into(Reader& r, std::optional<planning::SearchEnd>& out) {
  // A failed read yields tag 0 and so engages `out` with EmptyCatalogue, while r.ok() makes the
  // result false. Callers must go by the return value, not by whether `out` is engaged.
  switch (static_cast<EndTag>(r.u8())) {
    case EndTag::empty_catalogue:
      out.emplace(std::in_place_type<planning::EmptyCatalogue>);
      return r.ok();
    case EndTag::no_scenarios:
      out.emplace(std::in_place_type<planning::NoScenarios>);
      return r.ok();
    case EndTag::diagnostics: {
      const std::uint64_t n = r.u64();
      auto& list = std::get<std::vector<Diagnostic>>(out.emplace(std::in_place_type<std::vector<Diagnostic>>));
      // Testing ok() on each pass stops a corrupt count as soon as the bytes run out.
      for (std::uint64_t i = 0; i < n && r.ok(); ++i) {
        const auto kind = static_cast<DiagnosticKind>(r.i32());
        std::string field = r.text();
        list.push_back(Diagnostic{kind, std::move(field), r.text()});
      }
      return r.ok();
    }
    case EndTag::stop: {
      auto& stop = std::get<StopReport>(out.emplace(std::in_place_type<StopReport>));
      stop.reason = static_cast<StopReason>(r.i32());
      stop.message = r.text();
      return r.ok();
    }
  }
  // A tag above 3 lands here with the reader still ok, so only this false reports it.
  return false;
}

}  // namespace

std::optional<planning::SearchEnd> read_end(Reader& r) {
  std::optional<planning::SearchEnd> end;
  if (!read_end_into(r, end)) return std::nullopt;
  return end;
}

std::vector<std::size_t> action_indices(std::size_t plan, std::size_t stages, std::size_t actions) {
  std::vector<std::size_t> digits(stages, 0);
  // Base 0 has no digits, so without actions the indices stay zero. With 3 stages and 2 actions,
  // plan 5 gives 1, 0, 1.
  if (actions != 0) planning::detail::plan_indices(plan, actions, digits);
  return digits;
}

// Layout: first plan number, record count, tagged records, then a flag byte followed by the end if
// there is one. The indices are dropped, so read_range needs the same stages and actions.
void write_range(Writer& w, const planning::PlanRangeResult<planning::CompactPlanRecord>& range) {
  w.u64(range.first);
  w.u64(range.records.size());
  for (const planning::CompactPlanRecord& record : range.records) {
    if (const auto* plan = std::get_if<planning::CompactEvaluatedPlan>(&record)) {
      w.u8(static_cast<std::uint8_t>(RecordTag::evaluated));
      w.f64(plan->value);
      w.doubles(plan->maximizer);
      w.u64(plan->evaluated_vertices);
    } else {
      const auto& rejected = std::get<planning::RejectedPlan>(record);
      w.u8(static_cast<std::uint8_t>(RecordTag::rejected));
      w.u64(rejected.stage);
      w.doubles(rejected.violating_successor);
    }
  }
  w.u8(range.end ? 1 : 0);
  if (range.end) write_end(w, *range.end);
}

std::optional<planning::PlanRangeResult<planning::CompactPlanRecord>> read_range(Reader& r, std::size_t stages,
                                                                                std::size_t actions) {
  planning::PlanRangeResult<planning::CompactPlanRecord> range;
  range.first = r.u64();
  const std::uint64_t count = r.u64();
  // No reservation from the count: a corrupt count ends the loop at the first read past the bytes.
  for (std::uint64_t i = 0; i < count && r.ok(); ++i) {
    // Records are consecutive plans, so the position gives the number: with first 10, the record
    // at i = 2 is plan 12.
    std::vector<std::size_t> indices = action_indices(range.first + i, stages, actions);
    switch (static_cast<RecordTag>(r.u8())) {
      case RecordTag::evaluated: {
        // Fields are read into locals in the order write_range wrote them, before the record is
        // assembled.
        const double value = r.f64();
        std::vector<double> maximizer = r.doubles();
        const std::uint64_t vertices = r.u64();
        range.records.emplace_back(
            planning::CompactEvaluatedPlan{std::move(indices), value, std::move(maximizer), vertices});
        break;
      }
      case RecordTag::rejected: {
        const std::uint64_t stage = r.u64();
        range.records.emplace_back(planning::RejectedPlan{std::move(indices), stage, r.doubles()});
        break;
      }
      default:
        return std::nullopt;
    }
  }
  // After a failed loop this u8() returns 0, so no end is decoded and the ok() test below rejects
  // the range.
  if (r.u8() == 1 && !read_end_into(r, range.end)) return std::nullopt;
  if (!r.ok()) return std::nullopt;
  return range;
}

}  // namespace qor::mpi::detail
