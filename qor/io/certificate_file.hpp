#pragma once
// Certificate files: the certified search's every decision with its evidence, in a form a replay
// can check against the problem. A "qor.certificate/1" file is JSON Lines: one JSON object per
// line, written while the search runs. The first line binds the certificate to the problem (the
// SHA-256 of its canonical text), to the limits and the run-control tolerances, states the plan
// count and names the library that wrote it; then one line per decided subtree, in plan order,
// with every field of its decision (a candidate's line also holds its compact record, and its
// full record when full records were asked for); the last line holds the value, the minimising
// plans, U* and the counts. Lines are written and read one at a time, with a cap on their length,
// so neither side holds more than one line's text and the candidates within the tolerance.

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qor/io/problem_file.hpp"
#include "qor/pruning/certified_search.hpp"

namespace qor::io {

// The schema tag of the first line.
inline constexpr const char* certificate_schema = "qor.certificate/1";
// A longer line is refused before it is parsed.
inline constexpr std::size_t max_certificate_line_bytes = std::size_t{64} << 20;

// The SHA-256 of the problem file's canonical text: write_problem of the problem and its limits
// with the search settings at their defaults, so that threads, record detail and method (which
// do not change the answer) do not change the digest either; the tolerances are bound by the
// certificate's own members. A Diagnostic when the problem cannot be written as a file.
[[nodiscard]] std::variant<std::string, Diagnostic> problem_digest(const ProblemFile& file);

// The version of the library that writes certificates, e.g. "0.1.0".
[[nodiscard]] const char* library_version() noexcept;
// The compiler and build type it was built with, e.g. "GNU 12.2.0 Release".
[[nodiscard]] const char* build_identity() noexcept;

// What the first line of a certificate states.
struct CertificateHeader {
  std::string problem_sha256;       // problem_digest of the problem file
  std::string library_version;      // of the library that wrote it
  std::string build;                // that library's build identity
  std::string problem_id;           // the problem's
  std::string request_id;           // the problem's
  planning::SearchLimits limits{};  // the limits of the search
  double absolute_tolerance = 0.0;  // the run control's containment slack
  double relative_tolerance = 0.0;  // the run control's relative slack
  std::size_t plans = 0;            // the plan count the decisions cover
  std::size_t horizon = 0;          // T: the deepest decision's depth
  bool full_records = false;        // candidates' lines hold their full records too
};

// Receives each line of a certificate, with its line break; false: it could not be written.
using CertificateSink = std::function<bool(std::string_view line)>;

// Writes the certificate of one run of search_certified_minimax as it runs: the header at once,
// each decision as the search hands it over (give sink() and settings() to the search), and the
// end line from the outcome. A sink that refuses a line is not called again and the failure is
// reported by failure() and finish(); the search runs on unless the sink's owner stops it through
// its run control (qor-solve does). The writer refers to itself through the
// sinks it gives out, so it is neither copied nor moved.
class CertificateWriter {
 public:
  // Writes the header of a certificate of `file`; a problem that cannot be written as a file, or
  // that ends before its plans, is a failure. `file` must outlive the writer.
  CertificateWriter(const ProblemFile& file, CertificateSink sink, bool full_records = false);
  CertificateWriter(const CertificateWriter&) = delete;
  CertificateWriter& operator=(const CertificateWriter&) = delete;

  // The search's decision sink.
  [[nodiscard]] pruning::SubtreeSink sink();
  // The search's settings: terminal sets when full records were asked for, and the candidate sink
  // that puts each candidate's records on its decision's line.
  [[nodiscard]] pruning::CertifiedSettings settings();

  // The end line of an optimal or infeasible outcome: nullopt, or the first failure of the writing
  // (an outcome of another kind decided nothing and has no certificate: "io.certificate").
  [[nodiscard]] std::optional<Diagnostic> finish(const pruning::CertifiedMinimaxOutcome& outcome);
  // The first failure so far.
  [[nodiscard]] const std::optional<Diagnostic>& failure() const noexcept { return failure_; }

 private:
  void write(std::string line);
  void decision(const pruning::SubtreeDecision& d);

  const ProblemFile* file_;
  CertificateSink sink_;
  bool full_;
  std::optional<Diagnostic> failure_;
  const pruning::CertifiedCandidate* candidate_ = nullptr;  // the candidate whose decision comes next
};

// The first bad entry of a certificate.
struct CertificateError {
  std::size_t line = 0;  // 1-based; 0: the certificate as a whole
  std::string pointer;   // the member inside the line's object, or ""
  std::string message;   // what is wrong, for people

  friend bool operator==(const CertificateError&, const CertificateError&) = default;
};
// "source:line: message at /pointer" (without the parts that are empty).
[[nodiscard]] std::string to_string(const CertificateError& error, const std::string& source);

// One decision line read back.
struct CertificateEntry {
  pruning::SubtreeDecision decision;                  // every field, bit for bit
  std::optional<planning::CompactPlanRecord> record;  // a candidate's compact record
  std::optional<planning::PlanRecord> full;           // a candidate's full record, in a full certificate
};

// Reads a certificate line by line: header() first, then next() until it gives the claim of the
// end line or an error. Each line is parsed alone and no line longer than
// max_certificate_line_bytes is held, so memory does not grow with the length of the file.
class CertificateReader {
 public:
  // Reads from `in`, which must outlive the reader.
  explicit CertificateReader(std::istream& in) : in_(in) {}

  // The first line.
  [[nodiscard]] std::variant<CertificateHeader, CertificateError> header();
  // After header(): the next decision, or the claim of the end line once nothing follows it.
  // Decisions must follow each other in plan order and stay within the header's plan count.
  [[nodiscard]] std::variant<CertificateEntry, pruning::CertifiedClaim, CertificateError> next();
  // The 1-based number of the last line read.
  [[nodiscard]] std::size_t line() const noexcept { return line_; }

 private:
  // False at the end of the input; an error for a line that is too long or unreadable.
  std::variant<bool, CertificateError> next_line(std::string& line);
  std::variant<pruning::CertifiedClaim, CertificateError> end(const std::string& text);

  std::istream& in_;
  CertificateHeader header_;
  bool have_header_ = false;
  bool ended_ = false;
  std::size_t line_ = 0;
  std::size_t covered_ = 0;  // plans the decisions so far cover
};

// What replaying a certificate found.
struct CertificateCheck {
  bool confirmed = false;         // every check passed
  CertificateError failure;       // otherwise: the first bad entry
  CertificateHeader header;       // what the first line states
  pruning::CertifiedClaim claim;  // what the end line states (confirmed)
};
// The replay of a certificate against a problem file: the header is compared with the problem
// (limits and tolerances bit for bit, then the digest, then the horizon and the plan count)
// before any decision is read; then each decision is read and replayed as it comes, and the end
// line's claim against them all; a failure is placed at the line of the entry that fails.
[[nodiscard]] CertificateCheck check_certificate(const ProblemFile& file, std::istream& certificate);

// "confirmed: value V, N minimising plans, M plans (c candidates, p pruned, r rejected)", or
// "confirmed: infeasible, M plans (...)" for a certificate of an infeasible problem.
[[nodiscard]] std::string confirmation(const pruning::CertifiedClaim& claim);

}  // namespace qor::io
