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

std::string account(const planning::FiniteMinimaxProblem& problem, const pruning::PrunedMinimaxOutcome& outcome) {
  return pruning::summary(problem, outcome);
}

std::optional<std::string> write_certificate_file(const std::string& path, const io::ProblemFile& file,
                                                  const SearchRun& run, std::stop_token stop) {
  const auto* outcome = std::get_if<pruning::PrunedMinimaxOutcome>(&run.outcome);
  if (outcome == nullptr) return std::string("a certificate is written by the pruned search only");
  if (!std::holds_alternative<pruning::PrunedOptimal>(*outcome) &&
      !std::holds_alternative<pruning::PrunedInfeasible>(*outcome)) {
    return std::string("no plan was decided, so there is no certificate to write");
  }
  auto opened = OutputFile::open(path, std::move(stop));
  if (auto* failure = std::get_if<std::string>(&opened)) return std::move(*failure);
  OutputFile& out = std::get<OutputFile>(opened);
  // Streamed line by line into the temporary, which is renamed into place only at the end.
  const auto refused = io::write_certificate(file, *outcome, [&](std::string_view line) {
    out.write(line);
    return !out.failed();
  });
  if (refused && !out.failed()) return refused->message;
  return out.commit();
}

}  // namespace qor::cli
