/*
 * Runs the search a problem file's settings select, timing it and feeding the progress bar, then
 * reads the outcome variant as text or as a yes or no.
 */
#include <utility>

#include "qor/io/outcome_file.hpp"
#include "cli/support/support.hpp"

namespace qor::cli {

SearchRun run_search(const io::ProblemFile& file, std::stop_token stop, ProgressBar& bar,
                     io::CertificateWriter* certificate) {
  const planning::RunControl control{std::move(stop), std::nullopt, file.search.absolute_tolerance,
                                     file.search.relative_tolerance};
  planning::SearchOptions options;
  options.threads = file.search.threads;
  options.progress = [&bar](const planning::SearchProgress& progress) { bar.update(progress); };
  const auto start = std::chrono::steady_clock::now();
  SearchRun run{planning::FiniteMinimaxOutcome{}, {}};
  // The method is tested before the record detail, so pruned with compact records stays a pruned
  // search, with terminal_sets false.
  if (file.search.method == io::SearchMethod::pruned) {
    pruning::CertifiedSettings settings;
    settings.terminal_sets = file.search.records == io::RecordDetail::full;
    // With a certificate the writer supplies the settings, and the local ones apply only without
    // it.
    if (certificate != nullptr) {
      run.outcome = pruning::search_certified_minimax(file.problem, file.limits, control, options,
                                                      certificate->settings(), certificate->sink());
    } else {
      run.outcome = pruning::search_certified_minimax(file.problem, file.limits, control, options, settings);
    }
  } else if (file.search.records == io::RecordDetail::compact) {
    run.outcome = planning::search_finite_minimax_compact(file.problem, file.limits, control, options);
  } else {
    run.outcome = planning::search_finite_minimax(file.problem, file.limits, control, options);
  }
  // Taken before the bar is cleared, so terminal output after the search is not counted.
  run.elapsed = std::chrono::steady_clock::now() - start;
  bar.finish();
  return run;
}

std::string outcome_text(const io::ProblemFile& file, const SearchRun& run) {
  return std::visit([&](const auto& outcome) { return io::write_outcome(file.problem, outcome); }, run.outcome);
}

bool is_answer(const SearchRun& run) {
  // The qualified name turns off argument-dependent lookup, which could also find the library's
  // is_answer and make the call ambiguous.
  return std::visit([](const auto& outcome) { return cli::is_answer(outcome); }, run.outcome);
}

}  // namespace qor::cli
