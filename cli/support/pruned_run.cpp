/*
 * Streams the pruned search's certificate into an all-or-nothing output file, and picks the
 * library's account for each kind of outcome. Each line the writer produces goes through a
 * callback into the output file, whose first failure sticks and takes precedence in what is
 * reported later. The end line needs the run's outcome, so commit() comes after the search.
 */
#include "cli/support/support.hpp"
#include "qor/io/certificate_file.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/planning/summary.hpp"
#include "qor/pruning/summary.hpp"

namespace qor::cli {

std::string account(const planning::FiniteMinimaxProblem& problem, const planning::FiniteMinimaxOutcome& outcome) {
  return planning::summary(problem, outcome);
}
std::string account(const planning::FiniteMinimaxProblem& problem, const planning::CompactMinimaxOutcome& outcome) {
  return planning::summary(problem, outcome);
}

std::string account(const planning::FiniteMinimaxProblem& problem, const pruning::CertifiedMinimaxOutcome& outcome) {
  return pruning::summary(problem, outcome);
}

// The writer's callback captures `this`, so the object must never move: open() builds it on the
// heap and hands out a pointer. The output and on_failure_ are declared before the writer, so both
// exist before it can send a line.
CertificateFile::CertificateFile(OutputFile out, const io::ProblemFile& file, std::function<void()> on_failure)
    : out_(std::move(out)),
      on_failure_(std::move(on_failure)),
      writer_(
          file,
          [this](std::string_view line) {
            out_.write(line);
            // The exchange empties on_failure_ before the call, so later failing lines cannot call
            // it again.
            if (out_.failed() && on_failure_) std::exchange(on_failure_, nullptr)();
            return !out_.failed();
          },
          file.search.records == io::RecordDetail::full) {}

std::variant<std::unique_ptr<CertificateFile>, std::string> CertificateFile::open(const std::string& path,
                                                                                  const io::ProblemFile& file,
                                                                                  std::stop_token stop,
                                                                                  std::function<void()> on_failure) {
  auto opened = OutputFile::open(path, std::move(stop));
  if (auto* failure = std::get_if<std::string>(&opened)) return std::move(*failure);
  std::unique_ptr<CertificateFile> certificate(
      new CertificateFile(std::get<OutputFile>(std::move(opened)), file, std::move(on_failure)));
  // A header that could not be written is the output file's to describe; a problem without a
  // certificate (refused, or ending before its plans) is left for the search to say why.
  if (certificate->out_.failed()) {
    auto written = certificate->out_.commit();
    return written ? *written : std::string("the certificate could not be written");
  }
  return certificate;
}

std::optional<std::string> CertificateFile::commit(const SearchRun& run) {
  // Tested first because a failed write may have stopped the search through on_failure_; the
  // checks below would then hide the real cause.
  if (out_.failed()) return out_.commit();
  const auto* outcome = std::get_if<pruning::CertifiedMinimaxOutcome>(&run.outcome);
  if (outcome == nullptr) return std::string("a certificate is written by the pruned search only");
  if (!pruning::claim_of(*outcome)) return std::string("no plan was decided, so there is no certificate to write");
  // A failed write is the output file's to describe (with its path and the system's reason).
  if (auto refused = writer_.finish(*outcome); refused && !out_.failed()) return refused->message;
  // Also reached when finish() was refused after a failed write: this then returns the write's
  // message and removes the temporary.
  return out_.commit();
}

}  // namespace qor::cli
