#pragma once
// Certificate files: the pruned search's every decision with its evidence, in a form a checker
// can replay against the problem. A "qor.certificate/1" file is JSON Lines: one JSON object per
// line. The first line binds the certificate to the problem (the SHA-256 of its canonical text),
// to the limits and the run-control tolerances, and names the library that wrote it; then one
// line per plan or run of plans, in plan order, with its decision and evidence (a candidate's
// line also holds its full record); the last line holds the value, the minimising plans, U*,
// the coverage and the counts. Lines are read one at a time with a cap on their length, so a
// reader holds no more than one line's text beyond the decisions themselves.

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <variant>

#include "qor/io/problem_file.hpp"
#include "qor/pruning/checker.hpp"
#include "qor/pruning/pruned_search.hpp"

namespace qor::io {

// The schema tag of the first line.
inline constexpr const char* certificate_schema = "qor.certificate/1";
// A longer line is refused before it is parsed.
inline constexpr std::size_t max_certificate_line_bytes = std::size_t{64} << 20;
// The decisions are held one per plan (32 bytes each); a header stating more plans is refused.
inline constexpr std::size_t max_certificate_plans = std::size_t{1} << 26;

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
  std::size_t plans = 0;            // the plan count, one decision each
};

// Receives each line of a certificate, with its line break; false stops the writing.
using CertificateSink = std::function<bool(std::string_view line)>;

// Writes the certificate of an optimal or infeasible pruned outcome of `file`, one line at a
// time, or returns the Diagnostic of another outcome (nothing was decided), of a problem that
// cannot be written, or of a sink that refused a line ("io.certificate"). The overload without
// a sink returns the whole text.
[[nodiscard]] std::optional<Diagnostic> write_certificate(const ProblemFile& file,
                                                          const pruning::PrunedMinimaxOutcome& outcome,
                                                          const CertificateSink& sink);
[[nodiscard]] std::variant<std::string, Diagnostic> write_certificate(const ProblemFile& file,
                                                                      const pruning::PrunedMinimaxOutcome& outcome);

// The first bad entry of a certificate.
struct CertificateError {
  std::size_t line = 0;  // 1-based; 0: the certificate as a whole
  std::string pointer;   // the member inside the line's object, or ""
  std::string message;   // what is wrong, for people

  friend bool operator==(const CertificateError&, const CertificateError&) = default;
};
// "source:line: message at /pointer" (without the parts that are empty).
[[nodiscard]] std::string to_string(const CertificateError& error, const std::string& source);

// A certificate read back.
struct Certificate {
  CertificateHeader header;               // its first line
  pruning::PrunedMinimaxOutcome outcome;  // the outcome it certifies, bit for bit
};

// Reads a certificate line by line: header() first, then body(). Each line is parsed alone, no
// line longer than max_certificate_line_bytes is held, and no entry beyond the header's plan
// count is accepted, so memory is bounded by the plan count, as the search's own.
class CertificateReader {
 public:
  // Reads from `in`, which must outlive the reader.
  explicit CertificateReader(std::istream& in) : in_(in) {}

  // The first line.
  [[nodiscard]] std::variant<CertificateHeader, CertificateError> header();
  // The rest, after header() succeeded.
  [[nodiscard]] std::variant<pruning::PrunedMinimaxOutcome, CertificateError> body();

  // The line of the entry that decides `plan` (valid after body()).
  [[nodiscard]] std::size_t line_of_plan(std::size_t plan) const;
  // The line of the end entry (valid after body()).
  [[nodiscard]] std::size_t end_line() const noexcept { return end_line_; }

 private:
  // False at the end of the input; an error for a line that is too long or unreadable.
  std::variant<bool, CertificateError> next_line(std::string& line);

  std::istream& in_;
  CertificateHeader header_;
  bool have_header_ = false;
  std::size_t line_ = 0;
  std::size_t end_line_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> entries_;  // first plan, line
};

// The whole certificate, from a stream or a text.
[[nodiscard]] std::variant<Certificate, CertificateError> read_certificate(std::istream& in);
[[nodiscard]] std::variant<Certificate, CertificateError> read_certificate(std::string_view text);

// What replaying a certificate found.
struct CertificateCheck {
  bool confirmed = false;                                              // every check passed
  CertificateError failure;                                            // otherwise: the first bad entry
  pruning::PrunedMinimaxOutcome outcome = planning::EmptyCatalogue{};  // what was read (and confirmed)
};
// The replay of a certificate against a problem file: the header is compared with the problem
// (limits, tolerances, digest, plan count) before anything else is read, then every entry is
// read and check_pruned replays the decisions; a failure of the checker is placed at the line of
// the plan it names, or at the end entry.
[[nodiscard]] CertificateCheck check_certificate(const ProblemFile& file, std::istream& certificate);

// "confirmed: value V, N minimising plans, M plans (c candidates, p pruned, r rejected)", or
// "confirmed: infeasible, M plans (...)" for a certificate of an infeasible problem.
[[nodiscard]] std::string confirmation(const pruning::PrunedMinimaxOutcome& outcome);

}  // namespace qor::io
