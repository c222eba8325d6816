#include "qor/io/certificate_file.hpp"
#include "qor/io/trajectory_file.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "qor/io/json_source_internal.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/io/outcome_internal.hpp"

#ifndef QOR_VERSION_STRING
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

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// One JSON object on one line, its members in the order they are added.
class Line {
 public:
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
std::string record_on_one_line(std::size_t plan, const planning::PlanRecord& record) {
  detail::JsonWriter w;
  detail::write_record(w, plan, record);
  const std::string text = w.take();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out.push_back(text[i]);
      continue;
    }
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

std::string header_line(const ProblemFile& file, const std::string& digest, std::size_t plans) {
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
      .count("plans", plans);
  return line.done();
}

bool same_decision(const pruning::PlanDecision& a, const pruning::PlanDecision& b) {
  return a.decision == b.decision && a.scenario == b.scenario && same_bits(a.lower_bound, b.lower_bound) &&
         a.rejection == b.rejection;
}

}  // namespace

const char* library_version() noexcept { return QOR_VERSION_STRING; }
const char* build_identity() noexcept { return QOR_BUILD_IDENTITY; }

std::variant<std::string, Diagnostic> problem_digest(const ProblemFile& file) {
  ProblemFile canonical{file.problem, file.limits, SearchSettings{}};
  auto text = write_problem(canonical);
  if (auto* d = std::get_if<Diagnostic>(&text)) return std::move(*d);
  return sha256_hex(std::get<std::string>(text));
}

std::optional<Diagnostic> write_certificate(const ProblemFile& file, const pruning::PrunedMinimaxOutcome& outcome,
                                            const CertificateSink& sink) {
  const pruning::PruningReport* report = nullptr;
  const auto* optimal = std::get_if<pruning::PrunedOptimal>(&outcome);
  if (optimal != nullptr) report = &optimal->pruning;
  if (const auto* infeasible = std::get_if<pruning::PrunedInfeasible>(&outcome)) report = &infeasible->pruning;
  if (report == nullptr) {
    return invalid("io.certificate", "Only an optimal or infeasible outcome has decisions to certify");
  }
  auto digest = problem_digest(file);
  if (auto* d = std::get_if<Diagnostic>(&digest)) return std::move(*d);
  const auto refused = [] { return invalid("io.certificate", "The certificate could not be written"); };
  if (!sink(header_line(file, std::get<std::string>(digest), report->decisions.size()))) return refused();

  const auto& decisions = report->decisions;
  std::size_t candidate = 0;
  std::size_t rejections_given = 0;
  for (std::size_t N = 0; N < decisions.size();) {
    const pruning::PlanDecision& d = decisions[N];
    Line line;
    line.count("plan", N);
    std::size_t run = 1;
    if (d.decision == pruning::Decision::rejected) {
      while (N + run < decisions.size() && same_decision(decisions[N + run], d)) ++run;
      if (run > 1) line.count("count", run);
    }
    line.string("decision", pruning::to_string(d.decision)).count("scenario", d.scenario);
    if (d.lower_bound == minus_infinity) {
      line.raw("lower_bound", "null");
    } else {
      line.number("lower_bound", d.lower_bound);
    }
    if (d.decision == pruning::Decision::rejected) {
      line.count("rejection", d.rejection);
      // The evidence goes with the first entry that relies on it.
      if (d.rejection == rejections_given && d.rejection < report->rejections.size()) {
        const pruning::Rejection& r = report->rejections[d.rejection];
        line.count("rejection_scenario", r.scenario)
            .count("stage", r.stage)
            .numbers("violating_successor", r.violating_successor);
        ++rejections_given;
      }
    } else if (d.decision == pruning::Decision::candidate) {
      while (candidate < report->candidates.size() && report->candidates[candidate].plan < N) ++candidate;
      if (candidate < report->candidates.size() && report->candidates[candidate].plan == N) {
        line.raw("record", record_on_one_line(N, report->candidates[candidate].record));
      }
    }
    if (!sink(line.done())) return refused();
    N += run;
  }

  Line threshold;
  if (report->threshold.value == plus_infinity) {
    threshold.raw("value", "null");
  } else {
    threshold.number("value", report->threshold.value);
  }
  threshold.string("source", pruning::to_string(report->threshold.source)).count("plan", report->threshold.plan);
  Line end;
  end.string("end", optimal != nullptr ? "optimal" : "infeasible");
  if (optimal != nullptr) {
    end.number("value", optimal->value).counts("minimizing_plans", optimal->minimizing_plan_indices);
  }
  end.object("threshold", threshold)
      .string("coverage", pruning::to_string(report->coverage))
      .string("coverage_reason", report->coverage_reason)
      .count("candidates", report->candidate_count)
      .count("pruned", report->pruned_count)
      .count("rejected", report->rejected_count);
  if (!sink(end.done())) return refused();
  return std::nullopt;
}

std::variant<std::string, Diagnostic> write_certificate(const ProblemFile& file,
                                                        const pruning::PrunedMinimaxOutcome& outcome) {
  std::string text;
  auto failure = write_certificate(file, outcome, [&](std::string_view line) {
    text += line;
    return true;
  });
  if (failure) return std::move(*failure);
  return text;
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
  for (const char c : text.substr(0, limit)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  if (text.size() <= limit) return out;
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out + "...";
}

CertificateError placed(std::size_t line, const std::string& pointer, const std::string& message) {
  return CertificateError{line, bounded(pointer, 160), bounded(message, 400)};
}

CertificateError entry_error(std::size_t line, const EntryReader& r) {
  return placed(line, r.failure->pointer, r.failure->diagnostic.message);
}

std::variant<json, CertificateError> parse_line(std::size_t number, const std::string& text) {
  auto parsed = detail::parse_json(text);
  if (auto* f = std::get_if<detail::ParseFailure>(&parsed)) {
    return placed(number, f->pointer, f->diagnostic.message + " (column " + std::to_string(f->position.column) + ")");
  }
  return std::get<json>(std::move(parsed));
}

}  // namespace

std::variant<bool, CertificateError> CertificateReader::next_line(std::string& line) {
  line.clear();
  std::streambuf* buffer = in_.rdbuf();
  if (buffer == nullptr || buffer->sgetc() == std::char_traits<char>::eof()) return false;
  ++line_;
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    if (c == '\n') return true;
    if (line.size() >= max_certificate_line_bytes) {
      return CertificateError{line_, "",
                              "Longer than the limit of " + std::to_string(max_certificate_line_bytes) + " bytes"};
    }
    line.push_back(static_cast<char>(c));
  }
  return CertificateError{line_, "", "Truncated: the last line has no line break"};
}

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
  if (!r.member_text(v, "", "schema", schema)) return failed();
  if (schema != certificate_schema) {
    r.fail("/schema", detail::unsupported(
                          "io.schema", "Unknown schema " + quote(schema) + "; expected " + quote(certificate_schema)));
    return failed();
  }
  if (!r.object(
          v, "",
          {"schema", "problem_sha256", "library", "problem_id", "request_id", "limits", "run_control", "plans"}) ||
      !r.member_text(v, "", "problem_sha256", h.problem_sha256) || !r.member_text(v, "", "problem_id", h.problem_id) ||
      !r.member_text(v, "", "request_id", h.request_id) || !r.member_count(v, "", "plans", h.plans)) {
    return failed();
  }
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
  // The decisions are held in memory, one per plan; the search that wrote them held as many.
  if (h.plans > h.limits.max_plans) {
    return CertificateError{line_, "/plans", "More plans than the certificate's own max_plans"};
  }
  if (h.plans > max_certificate_plans) {
    return CertificateError{line_, "/plans",
                            "More plans than a certificate may hold (" + std::to_string(max_certificate_plans) + ")"};
  }
  header_ = h;
  have_header_ = true;
  return h;
}

std::variant<pruning::PrunedMinimaxOutcome, CertificateError> CertificateReader::body() {
  if (!have_header_) return CertificateError{0, "", "No header was read"};
  pruning::PruningReport report;
  std::string text;
  for (;;) {
    auto got = next_line(text);
    if (auto* e = std::get_if<CertificateError>(&got)) return std::move(*e);
    if (!std::get<bool>(got)) {
      return CertificateError{line_ + 1, "",
                              "Truncated: no end entry after " + std::to_string(report.decisions.size()) + " of " +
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
    if (v.contains("end")) break;

    std::size_t plan = 0;
    std::size_t run = 1;
    pruning::PlanDecision d;
    if (!r.member_count(v, "", "plan", plan)) return failed();
    if (plan != report.decisions.size()) {
      r.fail("/plan", invalid("io.plan", "Expected plan " + std::to_string(report.decisions.size()) + ", found " +
                                             std::to_string(plan)));
      return failed();
    }
    const json* decision = r.require(v, "", "decision");
    if (decision == nullptr || !r.name(*decision, "/decision", "decision", pruning::all_decisions, d.decision)) {
      return failed();
    }
    if (!r.member_count(v, "", "scenario", d.scenario) ||
        !r.member_real_or_null(v, "", "lower_bound", minus_infinity, d.lower_bound)) {
      return failed();
    }
    if (d.decision == pruning::Decision::rejected) {
      if (!r.object(v, "",
                    {"plan", "count", "decision", "scenario", "lower_bound", "rejection", "rejection_scenario", "stage",
                     "violating_successor"}) ||
          !r.member_count(v, "", "rejection", d.rejection)) {
        return failed();
      }
      if (const json* c = JsonReader::find(v, "count"); c != nullptr && !r.count(*c, "/count", run)) return failed();
      if (run == 0) {
        r.fail("/count", invalid("io.plan", "A run covers at least one plan"));
        return failed();
      }
      const bool evidence =
          v.contains("stage") || v.contains("violating_successor") || v.contains("rejection_scenario");
      if (d.rejection == report.rejections.size()) {
        pruning::Rejection rejection{0, 0, {}};
        const json* s = r.require(v, "", "violating_successor");
        if (!r.member_count(v, "", "rejection_scenario", rejection.scenario) ||
            !r.member_count(v, "", "stage", rejection.stage) || s == nullptr ||
            !detail::read_reals(r, *s, "/violating_successor", rejection.violating_successor)) {
          return failed();
        }
        report.rejections.push_back(std::move(rejection));
      } else if (d.rejection > report.rejections.size()) {
        r.fail("/rejection", invalid("io.plan", "Rejection " + std::to_string(d.rejection) + " before rejection " +
                                                    std::to_string(report.rejections.size())));
        return failed();
      } else if (evidence) {
        r.fail("/stage",
               invalid("io.plan", "The evidence of rejection " + std::to_string(d.rejection) + " was given before"));
        return failed();
      }
    } else if (d.decision == pruning::Decision::candidate) {
      if (!r.object(v, "", {"plan", "decision", "scenario", "lower_bound", "record"})) return failed();
      // Every candidate was evaluated, so its record is part of its evidence.
      const json* record = r.require(v, "", "record");
      pruning::Candidate c{plan, planning::RejectedPlan{}};
      if (record == nullptr || !detail::read_record(r, *record, "/record", plan, c.record)) return failed();
      report.candidates.push_back(std::move(c));
    } else if (!r.object(v, "", {"plan", "decision", "scenario", "lower_bound"})) {
      return failed();
    }
    if (run > header_.plans - report.decisions.size()) {
      return CertificateError{line_, run > 1 ? "/count" : "/plan",
                              "More plans than the header's " + std::to_string(header_.plans)};
    }
    entries_.emplace_back(plan, line_);
    report.decisions.insert(report.decisions.end(), run, d);
  }

  // The end entry, then nothing.
  end_line_ = line_;
  auto parsed = parse_line(line_, text);
  const json& v = std::get<json>(parsed);
  EntryReader r;
  const auto failed = [&] { return entry_error(end_line_, r); };
  if (!r.object(v, "",
                {"end", "value", "minimizing_plans", "threshold", "coverage", "coverage_reason", "candidates", "pruned",
                 "rejected"})) {
    return failed();
  }
  std::string status;
  if (!r.member_text(v, "", "end", status)) return failed();
  if (status != "optimal" && status != "infeasible") {
    r.fail("/end", invalid("io.kind", "Unknown status " + quote(status)));
    return failed();
  }
  if (report.decisions.size() != header_.plans) {
    return CertificateError{end_line_, "",
                            "The entries cover " + std::to_string(report.decisions.size()) +
                                " plans; the header states " + std::to_string(header_.plans)};
  }
  const json* threshold = r.require(v, "", "threshold");
  const json* source_value =
      threshold != nullptr && threshold->is_object() ? JsonReader::find(*threshold, "source") : nullptr;
  if (threshold == nullptr || !r.object(*threshold, "/threshold", {"value", "source", "plan"}) ||
      !r.member_real_or_null(*threshold, "/threshold", "value", plus_infinity, report.threshold.value) ||
      source_value == nullptr ||
      !r.name(*source_value, "/threshold/source", "source", pruning::all_threshold_sources, report.threshold.source) ||
      !r.member_count(*threshold, "/threshold", "plan", report.threshold.plan)) {
    if (!r.failure) r.require(*threshold, "/threshold", "source");
    return failed();
  }
  const json* coverage_value = r.require(v, "", "coverage");
  if (coverage_value == nullptr ||
      !r.name(*coverage_value, "/coverage", "coverage", pruning::all_coverages, report.coverage) ||
      !r.member_text(v, "", "coverage_reason", report.coverage_reason) ||
      !r.member_count(v, "", "candidates", report.candidate_count) ||
      !r.member_count(v, "", "pruned", report.pruned_count) ||
      !r.member_count(v, "", "rejected", report.rejected_count)) {
    return failed();
  }
  for (;;) {
    auto got = next_line(text);
    if (auto* e = std::get_if<CertificateError>(&got)) return std::move(*e);
    if (!std::get<bool>(got)) break;
    if (!text.empty()) return CertificateError{line_, "", "Content after the end entry"};
  }
  if (status == "infeasible") {
    return pruning::PrunedMinimaxOutcome{pruning::PrunedInfeasible{header_.problem_id, header_.request_id,
                                                                   std::move(report), planning::Assurance::numerical}};
  }
  pruning::PrunedOptimal optimal{
      header_.problem_id, header_.request_id, 0.0, {}, std::move(report), planning::Assurance::numerical};
  const json* minimizing = r.require(v, "", "minimizing_plans");
  if (!r.member_real(v, "", "value", optimal.value) || minimizing == nullptr ||
      !detail::read_counts(r, *minimizing, "/minimizing_plans", optimal.minimizing_plan_indices)) {
    return failed();
  }
  return pruning::PrunedMinimaxOutcome{std::move(optimal)};
}

std::size_t CertificateReader::line_of_plan(std::size_t plan) const {
  // The last entry that starts at or before the plan.
  auto it = std::upper_bound(entries_.begin(), entries_.end(), plan,
                             [](std::size_t p, const std::pair<std::size_t, std::size_t>& e) { return p < e.first; });
  return it == entries_.begin() ? end_line_ : std::prev(it)->second;
}

std::variant<Certificate, CertificateError> read_certificate(std::istream& in) {
  CertificateReader reader(in);
  auto header = reader.header();
  if (auto* e = std::get_if<CertificateError>(&header)) return std::move(*e);
  auto body = reader.body();
  if (auto* e = std::get_if<CertificateError>(&body)) return std::move(*e);
  return Certificate{std::get<CertificateHeader>(std::move(header)),
                     std::get<pruning::PrunedMinimaxOutcome>(std::move(body))};
}

std::variant<Certificate, CertificateError> read_certificate(std::string_view text) {
  std::istringstream in{std::string(text)};
  return read_certificate(in);
}

// --- Checking -----------------------------------------------------------------------------

namespace {

// The plan a checker message is about: "Plan N: ..." or "Candidate N ...".
std::optional<std::size_t> plan_named(const std::string& message) {
  for (const std::string_view prefix : {std::string_view("Plan "), std::string_view("Candidate ")}) {
    if (message.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t value = 0;
    const char* begin = message.data() + prefix.size();
    const auto [end, ec] = std::from_chars(begin, message.data() + message.size(), value);
    if (ec == std::errc{} && end != begin) return value;
  }
  return std::nullopt;
}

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

CertificateCheck check_certificate(const ProblemFile& file, std::istream& certificate) {
  CertificateCheck check;
  const auto refuse = [&](CertificateError e) {
    check.failure = std::move(e);
    return check;
  };
  CertificateReader reader(certificate);
  auto header = reader.header();
  if (auto* e = std::get_if<CertificateError>(&header)) return refuse(std::move(*e));
  const CertificateHeader& h = std::get<CertificateHeader>(header);
  if (auto e = other_limits(file, h)) return refuse(std::move(*e));
  auto digest = problem_digest(file);
  if (auto* d = std::get_if<Diagnostic>(&digest)) return refuse(CertificateError{0, "", d->message});
  if (h.problem_sha256 != std::get<std::string>(digest)) {
    return refuse(CertificateError{1, "/problem_sha256",
                                   "The certificate is for another problem: its SHA-256 is " +
                                       detail::quote(h.problem_sha256) + ", the problem's is " +
                                       std::get<std::string>(digest)});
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
  auto body = reader.body();
  if (auto* e = std::get_if<CertificateError>(&body)) return refuse(std::move(*e));
  check.outcome = std::get<pruning::PrunedMinimaxOutcome>(std::move(body));
  const planning::RunControl control{{}, std::nullopt, file.search.absolute_tolerance, file.search.relative_tolerance};
  const pruning::CheckReport report = pruning::check_pruned(file.problem, file.limits, control, check.outcome);
  if (!report.confirmed) {
    const auto plan = plan_named(report.failure);
    return refuse(CertificateError{plan ? reader.line_of_plan(*plan) : reader.end_line(), "", report.failure});
  }
  check.confirmed = true;
  return check;
}

std::string confirmation(const pruning::PrunedMinimaxOutcome& outcome) {
  const pruning::PruningReport* report = nullptr;
  std::string out = "confirmed: ";
  if (const auto* optimal = std::get_if<pruning::PrunedOptimal>(&outcome)) {
    report = &optimal->pruning;
    out += "value " + shown(optimal->value) + ", " + std::to_string(optimal->minimizing_plan_indices.size()) +
           " minimising plans, ";
  } else if (const auto* infeasible = std::get_if<pruning::PrunedInfeasible>(&outcome)) {
    report = &infeasible->pruning;
    out += "infeasible, ";
  } else {
    return "nothing to confirm";
  }
  out += std::to_string(report->decisions.size()) + " plans (" + std::to_string(report->candidate_count) +
         " candidates, " + std::to_string(report->pruned_count) + " pruned, " + std::to_string(report->rejected_count) +
         " rejected)";
  return out;
}

}  // namespace qor::io
