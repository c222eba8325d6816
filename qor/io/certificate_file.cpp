/*
 * Writes, reads and checks the certificate of a pruned search, a text with one JSON object per
 * line: a header, the subtree decisions in plan order and an end line with the claim. The writer
 * turns each decision into a line as the search reports it and keeps its first failure until
 * finish(). The reader goes through the text one line at a time, header() first and then next()
 * until it returns the claim, and makes sure that the entries cover the header's plans without gap
 * or overlap. check_certificate ties the header to a problem file and feeds every entry to a
 * replay, which has to accept each decision and the final claim.
 */
#include "qor/io/certificate_file.hpp"
#include "qor/io/trajectory_file.hpp"

#include <initializer_list>
#include <span>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "qor/io/json_source_internal.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/io/outcome_internal.hpp"

#ifndef QOR_VERSION_STRING
// Used when the build defines no version. The version and the build identity are recorded in the
// header for information; check_certificate does not compare them.
#define QOR_VERSION_STRING "unknown"
#endif
#ifndef QOR_BUILD_IDENTITY
#define QOR_BUILD_IDENTITY "unknown"
#endif

namespace qor::io {
namespace {

using detail::at;
using detail::invalid;
using detail::json;
using detail::JsonReader;
using detail::quote;

constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
constexpr double plus_infinity = std::numeric_limits<double>::infinity();

// Equality of the bit patterns, not of the values: 0.0 and -0.0 differ here, and a NaN equals a
// NaN with the same bits.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// One JSON object on one line, its members in the order they are added.
class Line {
 public:
  // The opening brace comes with the first key, so a Line needs at least one member before it is
  // closed. Each value method calls key() first and then appends exactly one JSON value.
  Line& key(std::string_view name) {
    text_ += first_ ? "{" : ", ";
    first_ = false;
    detail::append_string(text_, name);
    text_ += ": ";
    return *this;
  }
  Line& count(std::string_view name, std::size_t value) {
    key(name);
    detail::append_count(text_, value);
    return *this;
  }
  Line& number(std::string_view name, double value) {
    key(name);
    detail::append_double(text_, value);
    return *this;
  }
  Line& string(std::string_view name, std::string_view value) {
    key(name);
    detail::append_string(text_, value);
    return *this;
  }
  Line& numbers(std::string_view name, std::span<const double> values) {
    key(name);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) text_ += ", ";
      detail::append_double(text_, values[i]);
    }
    text_ += ']';
    return *this;
  }
  Line& counts(std::string_view name, std::span<const std::size_t> values) {
    key(name);
    text_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i != 0) text_ += ", ";
      detail::append_count(text_, values[i]);
    }
    text_ += ']';
    return *this;
  }
  // A nested object, as its own Line.
  Line& object(std::string_view name, const Line& inner) {
    key(name);
    // The inner Line has its opening brace but not its closing one, which is added here. So inner
    // must be passed without calling done() on it, which would add a second brace and a line
    // break.
    text_ += inner.text_;
    text_ += '}';
    return *this;
  }
  // Text that is already one JSON value.
  Line& raw(std::string_view name, std::string_view json_text) {
    key(name);
    text_ += json_text;
    return *this;
  }
  // Moves the text out, so the Line is used up afterwards. The line break belongs to the format:
  // the reader takes a last line without one as truncated.
  [[nodiscard]] std::string done() {
    text_ += "}\n";
    return std::move(text_);
  }

 private:
  std::string text_;
  bool first_ = true;
};

// The outcome writer's record, without its line breaks and indentation (JSON strings hold no
// raw line breaks, so every one of them is layout).
template <class Record>
std::string record_on_one_line(std::size_t plan, const Record& record) {
  detail::JsonWriter w;
  detail::write_record(w, plan, record);
  const std::string text = w.take();
  std::string out;
  out.reserve(text.size());
  // Drops each line break together with the spaces that follow it, and keeps spaces elsewhere. An
  // object laid out over three lines with an indented member a equal to 1 becomes {"a": 1}.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out.push_back(text[i]);
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

// The member names here have to agree with the lists in CertificateReader::header, which reads
// them back. plans and horizon are stated up front because the reader measures the later lines
// against them.
std::string header_line(const ProblemFile& file, const std::string& digest, std::size_t plans, bool full) {
  Line library;
  library.string("version", library_version()).string("build", build_identity());
  Line limits;
  limits.count("max_plans", file.limits.max_plans)
      .count("max_points_per_stage", file.limits.max_points_per_stage)
      .number("near_optimal_tolerance", file.limits.near_optimal_tolerance);
  Line control;
  control.number("absolute_tolerance", file.search.absolute_tolerance)
      .number("relative_tolerance", file.search.relative_tolerance);
  Line line;
  line.string("schema", certificate_schema)
      .string("problem_sha256", digest)
      .object("library", library)
      .string("problem_id", file.problem.problem_id)
      .string("request_id", file.problem.request_id)
      .object("limits", limits)
      .object("run_control", control)
      .count("plans", plans)
      .count("horizon", file.problem.system.horizon())
      .string("records", full ? "full" : "compact");
  return line.done();
}

// A nonfinite number as null: each member says what its null stands for.
void number_or_null(Line& line, std::string_view name, double value) {
  if (std::isfinite(value)) {
    line.number(name, value);
  } else {
    // JSON has no infinity or NaN. The reader turns null back into a value by member: plus
    // infinity for a threshold and for a candidate's bound, minus infinity for the bound of other
    // kinds.
    line.raw(name, "null");
  }
}

}  // namespace

const char* library_version() noexcept { return QOR_VERSION_STRING; }
const char* build_identity() noexcept { return QOR_BUILD_IDENTITY; }

// Hashes the text that write_problem gives, not the bytes of a file, so layout does not matter.
// The search settings are replaced by defaults first: files that differ only in those share a
// digest, which is why other_limits compares the tolerances separately.
std::variant<std::string, Diagnostic> problem_digest(const ProblemFile& file) {
  ProblemFile canonical{file.problem, file.limits, SearchSettings{}};
  auto text = write_problem(canonical);
  if (auto* d = std::get_if<Diagnostic>(&text)) return std::move(*d);
  return sha256_hex(std::get<std::string>(text));
}

// Does the work that comes before the first decision: digest, plan count and header line. A
// failure is stored, not thrown; nothing is written after it, and finish() returns it.
CertificateWriter::CertificateWriter(const ProblemFile& file, CertificateSink sink, bool full_records)
    : file_(&file), sink_(std::move(sink)), full_(full_records) {
  auto digest = problem_digest(file);
  if (auto* d = std::get_if<Diagnostic>(&digest)) {
    failure_ = std::move(*d);
    return;
  }
  // When count_plans gives anything other than a number, the search has no plan to decide and a
  // certificate would have no entries, so not even a header is written.
  auto plans = planning::count_plans(file.problem, file.limits);
  if (!std::holds_alternative<std::size_t>(plans)) {
    failure_ = invalid("io.certificate", "The search ends before any plan is decided, so there is no certificate");
    return;
  }
  write(header_line(file, std::get<std::string>(digest), std::get<std::size_t>(plans), full_));
}

// Nothing goes out after the first failure, so the stored reason is the original one and no line
// follows a gap.
void CertificateWriter::write(std::string line) {
  if (failure_) return;
  if (!sink_(line)) failure_ = invalid("io.certificate", "The certificate could not be written");
}

// The returned function holds this writer's address, so the writer must stay in place and alive
// for as long as the search may call it.
pruning::SubtreeSink CertificateWriter::sink() {
  return [this](const pruning::SubtreeDecision& d) { decision(d); };
}

pruning::CertifiedSettings CertificateWriter::settings() {
  pruning::CertifiedSettings settings;
  settings.terminal_sets = full_;
  // Only the address of the candidate is kept, not a copy. It has to stay valid until decision()
  // is called for the same plan, which uses it and clears it.
  settings.candidates = [this](const pruning::CertifiedCandidate& c) { candidate_ = &c; };
  return settings;
}

void CertificateWriter::decision(const pruning::SubtreeDecision& d) {
  // Taking the pointer and clearing it comes before the failure check, so that a candidate kept
  // for one decision can never be used by a later one.
  const pruning::CertifiedCandidate* candidate = std::exchange(candidate_, nullptr);
  if (failure_) return;
  Line line;
  line.string("kind", pruning::to_string(d.kind))
      .count("first_plan", d.first_plan)
      .count("count", d.count)
      .count("depth", d.depth)
      .count("scenario", d.scenario)
      .count("stage", d.stage);
  number_or_null(line, "bound", d.bound);
  number_or_null(line, "threshold", d.threshold);
  // Only the partners in use are written. The minimum keeps the span inside the fixed array even
  // if partner_count were larger.
  line.counts("partners",
              std::span<const std::size_t>(d.partners.data(), std::min(d.partner_count, d.partners.size())));
  // The record is added only if the remembered candidate is the plan of this decision. A candidate
  // line without a record is refused when it is read.
  if (d.kind == pruning::SubtreeKind::candidate && candidate != nullptr && candidate->plan == d.first_plan) {
    line.raw("record", record_on_one_line(d.first_plan, candidate->record));
    // The full record goes in only if the header announced full records, because the reader
    // refuses one in a compact certificate.
    if (full_ && candidate->full) line.raw("full_record", record_on_one_line(d.first_plan, *candidate->full));
  }
  write(line.done());
}

// Writes the end line, without which the reader reports the certificate as truncated. Call it
// once, after the last decision.
std::optional<Diagnostic> CertificateWriter::finish(const pruning::CertifiedMinimaxOutcome& outcome) {
  // The outcome is looked at before failure_, so a search that ended without a claim gets this
  // message even if writing had failed earlier.
  const auto claim = pruning::claim_of(outcome);
  if (!claim) return invalid("io.certificate", "Only an optimal or infeasible outcome has decisions to certify");
  if (failure_) return failure_;
  Line threshold;
  number_or_null(threshold, "value", claim->threshold.value);
  threshold.string("source", pruning::to_string(claim->threshold.source)).count("plan", claim->threshold.plan);
  Line end;
  end.string("end", claim->optimal ? "optimal" : "infeasible");
  // An infeasible end line must leave these two members out: the reader refuses them there.
  if (claim->optimal) end.number("value", claim->value).counts("minimizing_plans", claim->minimizing_plan_indices);
  end.object("threshold", threshold)
      .count("candidate_plans", claim->candidate_plans)
      .count("rejected_plans", claim->rejected_plans)
      .count("pruned_plans", claim->pruned_plans)
      .count("rejected_subtrees", claim->rejected_subtrees)
      .count("pruned_subtrees", claim->pruned_subtrees)
      .counts("rejected_by_depth", claim->rejected_by_depth)
      .counts("pruned_by_depth", claim->pruned_by_depth);
  write(end.done());
  // Returned after the write, so a failure on the end line itself is reported too.
  return failure_;
}

std::string to_string(const CertificateError& error, const std::string& source) {
  std::string out = source;
  if (error.line != 0) out.append(":").append(std::to_string(error.line));
  out.append(": ").append(error.message);
  if (!error.pointer.empty()) out.append(" at ").append(error.pointer);
  return out;
}

// --- Reading ------------------------------------------------------------------------------

namespace {

// The reads of one line's object, with the checks of every member.
class EntryReader : public JsonReader {
 public:
  // The member_ functions share one pattern: require() looks the member up, and the typed read
  // then gets the pointer extended by the key, so an error names the exact member. A false result
  // goes with a recorded failure, which entry_error() reads.
  bool member_count(const json& obj, const std::string& ptr, std::string_view key, std::size_t& out) {
    const json* v = require(obj, ptr, key);
    return v != nullptr && count(*v, at(ptr, key), out);
  }
  bool member_real(const json& obj, const std::string& ptr, std::string_view key, double& out) {
    const json* v = require(obj, ptr, key);
    return v != nullptr && real(*v, at(ptr, key), out);
  }
  bool member_text(const json& obj, const std::string& ptr, std::string_view key, std::string& out) {
    const json* v = require(obj, ptr, key);
    return v != nullptr && text(*v, at(ptr, key), out);
  }
  // The caller says what null means, since the same null stands for plus or minus infinity
  // depending on the member and the kind of entry.
  bool member_real_or_null(const json& obj, const std::string& ptr, std::string_view key, double null_value,
                           double& out) {
    const json* v = require(obj, ptr, key);
    return v != nullptr && detail::real_or_null(*this, *v, at(ptr, key), null_value, out);
  }
};

// Text of the file in a message: control characters shown as '?', and at most `limit` bytes
// (cut at a character boundary), so that a refusal stays one short line whatever the file holds.
std::string bounded(const std::string& text, std::size_t limit) {
  std::string out;
  // A line break inside a file's string would otherwise split the message; the bytes of multi-byte
  // characters are 0x80 or more and pass unchanged.
  for (const char c : text.substr(0, limit)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  if (text.size() <= limit) return out;
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  // In UTF-8 a character starts with a byte of 0xC0 or more, followed by bytes of the form
  // 10xxxxxx. The loop above removes the trailing ones and this removes their lead byte. If the
  // cut falls between the two bytes of a character, only the lead byte is left and it goes; a
  // complete multi-byte character at the cut goes as well.
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out + "...";
}

// Pointers are bounded as well as messages, because both can repeat text taken from the file.
CertificateError placed(std::size_t line, const std::string& pointer, const std::string& message) {
  return CertificateError{line, bounded(pointer, 160), bounded(message, 400)};
}

// Call it only after a read has failed: it dereferences r.failure without a test.
CertificateError entry_error(std::size_t line, const EntryReader& r) {
  return placed(line, r.failure->pointer, r.failure->diagnostic.message);
}

// The parser sees one line by itself, so only its column is used; the line number in the
// certificate comes from the caller.
std::variant<json, CertificateError> parse_line(std::size_t number, const std::string& text) {
  auto parsed = detail::parse_json(text);
  if (auto* f = std::get_if<detail::ParseFailure>(&parsed)) {
    return placed(number, f->pointer, f->diagnostic.message + " (column " + std::to_string(f->position.column) + ")");
  }
  return std::get<json>(std::move(parsed));
}

}  // namespace

// Gives true with a line, without its line break, false at the end of the input, and an error for
// a line that is too long or has no line break. It reads from the stream buffer character by
// character, so a huge line is refused before it fills memory.
std::variant<bool, CertificateError> CertificateReader::next_line(std::string& line) {
  line.clear();
  std::streambuf* buffer = in_.rdbuf();
  if (buffer == nullptr || buffer->sgetc() == std::char_traits<char>::eof()) return false;
  // Counted as soon as a line is known to begin, so that errors found inside it carry its number.
  ++line_;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    // The line break is tested before the length, so a line of exactly the limit is still
    // accepted. An empty line counts as a line and is left to the parser.
    if (c == '\n') return true;
    if (line.size() >= max_certificate_line_bytes) {
      return CertificateError{line_, "",
                              "Longer than the limit of " + std::to_string(max_certificate_line_bytes) + " bytes"};
    }
    line.push_back(static_cast<char>(c));
  }
  return CertificateError{line_, "", "Truncated: the last line has no line break"};
}

// Reads the first line and keeps the result for next(). have_header_ is set only at the end, so
// after a failure next() refuses to go on.
std::variant<CertificateHeader, CertificateError> CertificateReader::header() {
  std::string text;
  auto got = next_line(text);
  if (auto* e = std::get_if<CertificateError>(&got)) return std::move(*e);
  if (!std::get<bool>(got)) return CertificateError{0, "", "Empty: no header"};
  auto parsed = parse_line(line_, text);
  if (auto* e = std::get_if<CertificateError>(&parsed)) return std::move(*e);
  const json& v = std::get<json>(parsed);
  EntryReader r;
  CertificateHeader h;
  const auto failed = [&] { return entry_error(line_, r); };
  std::string schema;
  if (!v.is_object()) {
    r.type_error("", "an object", v);
    return failed();
  }
  // The schema is read before the list of members is checked, so that a file of another schema is
  // refused by its name and not for some member that this one lacks.
  if (!r.member_text(v, "", "schema", schema)) return failed();
  if (schema != certificate_schema) {
    r.fail("/schema", detail::unsupported(
                          "io.schema", "Unknown schema " + quote(schema) + "; expected " + quote(certificate_schema)));
    return failed();
  }
  if (!r.object(v, "",
                {"schema", "problem_sha256", "library", "problem_id", "request_id", "limits", "run_control", "plans",
                 "horizon", "records"}) ||
      !r.member_text(v, "", "problem_sha256", h.problem_sha256) || !r.member_text(v, "", "problem_id", h.problem_id) ||
      !r.member_text(v, "", "request_id", h.request_id) || !r.member_count(v, "", "plans", h.plans) ||
      !r.member_count(v, "", "horizon", h.horizon)) {
    return failed();
  }
  std::string records;
  if (!r.member_text(v, "", "records", records)) return failed();
  if (records != "compact" && records != "full") {
    r.fail("/records", invalid("io.kind", "Unknown record detail " + quote(records) + "; expected compact or full"));
    return failed();
  }
  h.full_records = records == "full";
  const json* library = r.require(v, "", "library");
  if (library == nullptr || !r.object(*library, "/library", {"version", "build"}) ||
      !r.member_text(*library, "/library", "version", h.library_version) ||
      !r.member_text(*library, "/library", "build", h.build)) {
    return failed();
  }
  const json* limits = r.require(v, "", "limits");
  if (limits == nullptr ||
      !r.object(*limits, "/limits", {"max_plans", "max_points_per_stage", "near_optimal_tolerance"}) ||
      !r.member_count(*limits, "/limits", "max_plans", h.limits.max_plans) ||
      !r.member_count(*limits, "/limits", "max_points_per_stage", h.limits.max_points_per_stage) ||
      !r.member_real(*limits, "/limits", "near_optimal_tolerance", h.limits.near_optimal_tolerance)) {
    return failed();
  }
  const json* control = r.require(v, "", "run_control");
  if (control == nullptr || !r.object(*control, "/run_control", {"absolute_tolerance", "relative_tolerance"}) ||
      !r.member_real(*control, "/run_control", "absolute_tolerance", h.absolute_tolerance) ||
      !r.member_real(*control, "/run_control", "relative_tolerance", h.relative_tolerance)) {
    return failed();
  }
  // Compares the certificate with itself only; whether the count fits the problem is decided in
  // check_certificate.
  if (h.plans > h.limits.max_plans) {
    return CertificateError{line_, "/plans", "More plans than the certificate's own max_plans"};
  }
  header_ = h;
  have_header_ = true;
  return h;
}

// Returns one entry per call, then the claim. Between calls covered_ is the number of plans
// decided so far, so plans 0 to covered_ - 1 are done and the next entry has to start at covered_.
std::variant<CertificateEntry, pruning::CertifiedClaim, CertificateError> CertificateReader::next() {
  if (!have_header_) return CertificateError{0, "", "No header was read"};
  if (ended_) return CertificateError{line_, "", "Nothing follows the end entry"};
  std::string text;
  auto got = next_line(text);
  if (auto* e = std::get_if<CertificateError>(&got)) return std::move(*e);
  if (!std::get<bool>(got)) {
    // The error is placed on the line that should have followed, one after the last line read.
    return CertificateError{line_ + 1, "",
                            "Truncated: no end entry after " + std::to_string(covered_) + " of " +
                                std::to_string(header_.plans) + " plans"};
  }
  auto parsed = parse_line(line_, text);
  if (auto* e = std::get_if<CertificateError>(&parsed)) return std::move(*e);
  const json& v = std::get<json>(parsed);
  EntryReader r;
  const auto failed = [&] { return entry_error(line_, r); };
  if (!v.is_object()) {
    r.type_error("", "an object", v);
    return failed();
  }
  // The presence of this member alone marks the end line. ended_ is set before the line is
  // checked, so a further call returns an error even if the line is refused.
  if (v.contains("end")) {
    ended_ = true;
    auto claim = end(text);
    if (auto* e = std::get_if<CertificateError>(&claim)) return std::move(*e);
    return std::get<pruning::CertifiedClaim>(std::move(claim));
  }

  CertificateEntry entry;
  pruning::SubtreeDecision& d = entry.decision;
  const json* kind = r.require(v, "", "kind");
  if (kind == nullptr || !r.name(*kind, "/kind", "kind", pruning::all_subtree_kinds, d.kind)) return failed();
  // Only candidates carry records, so the two member names are allowed for them alone; the kind
  // also decides what a null bound means.
  const bool candidate = d.kind == pruning::SubtreeKind::candidate;
  if (!r.object(v, "",
                candidate ? std::initializer_list<std::string_view>{"kind", "first_plan", "count", "depth", "scenario",
                                                                    "stage", "bound", "threshold", "partners", "record",
                                                                    "full_record"}
                          : std::initializer_list<std::string_view>{"kind", "first_plan", "count", "depth", "scenario",
                                                                    "stage", "bound", "threshold", "partners"}) ||
      !r.member_count(v, "", "first_plan", d.first_plan) || !r.member_count(v, "", "count", d.count) ||
      !r.member_count(v, "", "depth", d.depth) || !r.member_count(v, "", "scenario", d.scenario) ||
      !r.member_count(v, "", "stage", d.stage) ||
      !r.member_real_or_null(v, "", "bound", candidate ? plus_infinity : minus_infinity, d.bound) ||
      !r.member_real_or_null(v, "", "threshold", plus_infinity, d.threshold)) {
    return failed();
  }
  // Equality rules out a gap and an overlap at once. After entries covering 100 plans the next one
  // has to start at plan 100.
  if (d.first_plan != covered_) {
    r.fail("/first_plan",
           invalid("io.plan", "Expected plan " + std::to_string(covered_) + ", found " + std::to_string(d.first_plan)));
    return failed();
  }
  // Written as a difference because covered_ + count could overflow, while covered_ never exceeds
  // plans. With 125 plans and 100 covered, at most 25 are accepted; with all 125 covered, no count
  // passes.
  if (d.count == 0 || d.count > header_.plans - covered_) {
    r.fail("/count", invalid("io.plan", "A subtree covers at least one plan and no more than the header's " +
                                            std::to_string(header_.plans) + " in all"));
    return failed();
  }
  std::vector<std::size_t> partners;
  const json* p = r.require(v, "", "partners");
  if (p == nullptr || !detail::read_counts(r, *p, "/partners", partners)) return failed();
  // d.partners has a fixed size, so the length is checked before the copy.
  if (partners.size() > d.partners.size()) {
    r.fail("/partners", invalid("io.plan", "At most " + std::to_string(d.partners.size()) + " partner scenarios"));
    return failed();
  }
  std::copy(partners.begin(), partners.end(), d.partners.begin());
  d.partner_count = partners.size();
  if (candidate) {
    const json* record = r.require(v, "", "record");
    // The optional needs some alternative in place before read_record can fill it; the empty
    // RejectedPlan is only that starting value.
    entry.record.emplace(planning::RejectedPlan{});
    if (record == nullptr || !detail::read_record(r, *record, "/record", d.first_plan, *entry.record)) return failed();
    const json* full = JsonReader::find(v, "full_record");
    if (header_.full_records && full == nullptr) {
      // find() has already shown that the member is absent; require() is called again for the
      // failure it records, which failed() then reports.
      r.require(v, "", "full_record");
      return failed();
    }
    if (!header_.full_records && full != nullptr) {
      r.fail("/full_record", invalid("io.kind", "A compact certificate holds no full records"));
      return failed();
    }
    if (full != nullptr) {
      entry.full.emplace(planning::RejectedPlan{});
      if (!detail::read_record(r, *full, "/full_record", d.first_plan, *entry.full)) return failed();
    }
  }
  // Advanced only after every check has passed, so a refused entry does not count as covered.
  covered_ += d.count;
  return entry;
}

// Takes the text that next() has already parsed without error, which is why the result of parsing
// it again is used without a test.
std::variant<pruning::CertifiedClaim, CertificateError> CertificateReader::end(const std::string& text) {
  // Remembered because the look past the end line further down can raise line_, while errors in
  // the end line must keep its own number.
  const std::size_t at_line = line_;
  auto parsed = parse_line(at_line, text);
  const json& v = std::get<json>(parsed);
  EntryReader r;
  const auto failed = [&] { return entry_error(at_line, r); };
  if (!r.object(v, "",
                {"end", "value", "minimizing_plans", "threshold", "candidate_plans", "rejected_plans", "pruned_plans",
                 "rejected_subtrees", "pruned_subtrees", "rejected_by_depth", "pruned_by_depth"})) {
    return failed();
  }
  std::string status;
  if (!r.member_text(v, "", "end", status)) return failed();
  if (status != "optimal" && status != "infeasible") {
    r.fail("/end", invalid("io.kind", "Unknown status " + quote(status)));
    return failed();
  }
  // Each entry was checked to continue the one before, so an equal total means that every plan
  // from 0 to plans - 1 is covered exactly once.
  if (covered_ != header_.plans) {
    return CertificateError{
        at_line, "",
        "The entries cover " + std::to_string(covered_) + " plans; the header states " + std::to_string(header_.plans)};
  }
  pruning::CertifiedClaim claim;
  claim.optimal = status == "optimal";
  const json* threshold = r.require(v, "", "threshold");
  // source is looked up ahead of the chain because r.name() needs the value itself. The object
  // test comes first, since threshold can be any JSON value at this point.
  const json* source_value =
      threshold != nullptr && threshold->is_object() ? JsonReader::find(*threshold, "source") : nullptr;
  if (threshold == nullptr || !r.object(*threshold, "/threshold", {"value", "source", "plan"}) ||
      !r.member_real_or_null(*threshold, "/threshold", "value", plus_infinity, claim.threshold.value) ||
      source_value == nullptr ||
      !r.name(*source_value, "/threshold/source", "source", pruning::all_threshold_sources, claim.threshold.source) ||
      !r.member_count(*threshold, "/threshold", "plan", claim.threshold.plan)) {
    // A missing source is the one case that reaches this point without a recorded failure, so
    // require() is called to record it. If threshold is null, its own require() has already set
    // one and the dereference is skipped.
    if (!r.failure) r.require(*threshold, "/threshold", "source");
    return failed();
  }
  for (auto [key, target] :
       {std::pair{"candidate_plans", &claim.candidate_plans}, std::pair{"rejected_plans", &claim.rejected_plans},
        std::pair{"pruned_plans", &claim.pruned_plans}, std::pair{"rejected_subtrees", &claim.rejected_subtrees},
        std::pair{"pruned_subtrees", &claim.pruned_subtrees}}) {
    if (!r.member_count(v, "", key, *target)) return failed();
  }
  for (auto [key, target] : {std::pair{"rejected_by_depth", &claim.rejected_by_depth},
                             std::pair{"pruned_by_depth", &claim.pruned_by_depth}}) {
    const json* list = r.require(v, "", key);
    if (list == nullptr || !detail::read_counts(r, *list, "/" + std::string(key), *target)) return failed();
    // Depth runs from 0 to the horizon inclusive: a horizon of 3 needs 4 counts.
    if (target->size() != header_.horizon + 1) {
      r.fail("/" + std::string(key), invalid("io.plan", "One count per depth 0 to " + std::to_string(header_.horizon)));
      return failed();
    }
  }
  if (claim.optimal) {
    const json* minimizing = r.require(v, "", "minimizing_plans");
    if (!r.member_real(v, "", "value", claim.value) || minimizing == nullptr ||
        !detail::read_counts(r, *minimizing, "/minimizing_plans", claim.minimizing_plan_indices)) {
      return failed();
    }
  } else if (v.contains("value") || v.contains("minimizing_plans")) {
    r.fail(v.contains("value") ? "/value" : "/minimizing_plans",
           invalid("io.kind", "An infeasible certificate states no value or minimisers"));
    return failed();
  }
  // Not even an empty line: the writer writes none, and what follows the end is not checked.
  std::string rest;
  // Only the end of the input is accepted here. A further line, even an empty one, and a stray
  // piece without a line break are both refused.
  auto got = next_line(rest);
  if (auto* e = std::get_if<CertificateError>(&got)) return std::move(*e);
  if (std::get<bool>(got)) return CertificateError{line_, "", "Content after the end entry"};
  return claim;
}

// --- Checking -----------------------------------------------------------------------------

namespace {

// Doubles go through the same append_double as the certificate lines, so a message shows a number
// as the file writes it.
template <class T>
std::string shown(T value) {
  if constexpr (std::is_same_v<T, double>) {
    std::string s;
    detail::append_double(s, value);
    return s;
  } else {
    return std::to_string(value);
  }
}

// The first member of the header that differs from the problem file's, or nothing.
std::optional<CertificateError> other_limits(const ProblemFile& file, const CertificateHeader& h) {
  const auto differs = [](const char* pointer, const char* what, auto here, auto there) {
    return CertificateError{1, pointer,
                            std::string("The certificate is for other limits: ") + what + " " + shown(there) +
                                ", the problem file's is " + shown(here)};
  };
  if (h.limits.max_plans != file.limits.max_plans) {
    return differs("/limits/max_plans", "max_plans", file.limits.max_plans, h.limits.max_plans);
  }
  if (h.limits.max_points_per_stage != file.limits.max_points_per_stage) {
    return differs("/limits/max_points_per_stage", "max_points_per_stage", file.limits.max_points_per_stage,
                   h.limits.max_points_per_stage);
  }
  // Tolerances are compared by bits, so that the replay, which takes them from the problem file,
  // works with exactly the numbers the certificate states.
  if (!same_bits(h.limits.near_optimal_tolerance, file.limits.near_optimal_tolerance)) {
    return differs("/limits/near_optimal_tolerance", "near_optimal_tolerance", file.limits.near_optimal_tolerance,
                   h.limits.near_optimal_tolerance);
  }
  if (!same_bits(h.absolute_tolerance, file.search.absolute_tolerance)) {
    return differs("/run_control/absolute_tolerance", "absolute_tolerance", file.search.absolute_tolerance,
                   h.absolute_tolerance);
  }
  if (!same_bits(h.relative_tolerance, file.search.relative_tolerance)) {
    return differs("/run_control/relative_tolerance", "relative_tolerance", file.search.relative_tolerance,
                   h.relative_tolerance);
  }
  return std::nullopt;
}

}  // namespace

// The checks go from the header to the entries: limits, digest, horizon and plan count first, then
// the replay. The first refusal ends the check, and confirmed is set only after the replay has
// accepted the claim.
CertificateCheck check_certificate(const ProblemFile& file, std::istream& certificate) {
  CertificateCheck check;
  // Returns a copy of check as it stands, so a refusal after the header was read still carries
  // that header.
  const auto refuse = [&](CertificateError e) {
    check.failure = std::move(e);
    return check;
  };
  CertificateReader reader(certificate);
  auto header = reader.header();
  if (auto* e = std::get_if<CertificateError>(&header)) return refuse(std::move(*e));
  check.header = std::get<CertificateHeader>(std::move(header));
  const CertificateHeader& h = check.header;
  // Comes before the digest on purpose: the limits are part of the problem that is hashed, so a
  // difference there would otherwise be reported as another problem.
  if (auto e = other_limits(file, h)) return refuse(std::move(*e));
  auto digest = problem_digest(file);
  if (auto* d = std::get_if<Diagnostic>(&digest)) return refuse(CertificateError{0, "", d->message});
  if (h.problem_sha256 != std::get<std::string>(digest)) {
    return refuse(CertificateError{1, "/problem_sha256",
                                   "The certificate is for another problem: its SHA-256 is " +
                                       detail::quote(h.problem_sha256) + ", the problem's is " +
                                       std::get<std::string>(digest)});
  }
  // The reader sizes the end line's counts by the header's horizon: a false one is said here, not
  // as a count mismatch at the last line.
  if (h.horizon != file.problem.system.horizon()) {
    return refuse(CertificateError{1, "/horizon",
                                   "The certificate is for " + std::to_string(h.horizon) + " stages; the problem has " +
                                       std::to_string(file.problem.system.horizon())});
  }
  auto count = planning::count_plans(file.problem, file.limits);
  if (!std::holds_alternative<std::size_t>(count)) {
    return refuse(CertificateError{0, "", "The problem ends before any plan is decided"});
  }
  if (std::get<std::size_t>(count) != h.plans) {
    return refuse(CertificateError{1, "/plans",
                                   "The certificate covers " + std::to_string(h.plans) + " plans; the problem has " +
                                       std::to_string(std::get<std::size_t>(count))});
  }
  // The stop token is empty and there is no deadline, so neither can end the replay early; the
  // tolerances were just found equal to the certificate's.
  const planning::RunControl control{{}, std::nullopt, file.search.absolute_tolerance, file.search.relative_tolerance};
  pruning::CertifiedReplay replay(file.problem, file.limits, control);
  // Each entry goes to the replay before the next line is read, so this loop holds a single entry
  // at a time however long the certificate is.
  for (;;) {
    auto next = reader.next();
    if (auto* e = std::get_if<CertificateError>(&next)) return refuse(std::move(*e));
    if (auto* claim = std::get_if<pruning::CertifiedClaim>(&next)) {
      // At this point reader.line() is still the end line, because the reader found nothing after
      // it and did not count further.
      if (!replay.finish(*claim)) return refuse(CertificateError{reader.line(), "", replay.failure()});
      check.claim = std::move(*claim);
      break;
    }
    const CertificateEntry& entry = std::get<CertificateEntry>(next);
    // A record that the entry does not have is passed as a null pointer, which is the case for
    // every kind but candidate.
    if (!replay.feed(entry.decision, entry.record ? &*entry.record : nullptr, entry.full ? &*entry.full : nullptr)) {
      return refuse(CertificateError{reader.line(), "", replay.failure()});
    }
  }
  check.confirmed = true;
  return check;
}

// Gives one line without a line break. An infeasible claim with 0 candidates, 100 pruned and 25
// rejected plans reads: confirmed: infeasible, 125 plans (0 candidates, 100 pruned, 25 rejected).
std::string confirmation(const pruning::CertifiedClaim& claim) {
  std::string out = "confirmed: ";
  if (claim.optimal) {
    out += "value " + shown(claim.value) + ", " + std::to_string(claim.minimizing_plan_indices.size()) +
           " minimising plans, ";
  } else {
    out += "infeasible, ";
  }
  // The claim holds no total, so it is formed from the three groups.
  const std::size_t plans = claim.candidate_plans + claim.pruned_plans + claim.rejected_plans;
  out += std::to_string(plans) + " plans (" + std::to_string(claim.candidate_plans) + " candidates, " +
         std::to_string(claim.pruned_plans) + " pruned, " + std::to_string(claim.rejected_plans) + " rejected)";
  return out;
}

}  // namespace qor::io
