#include <csignal>

#include "cli/solve/solve_main.hpp"
#include "cli/support/support.hpp"

namespace qor::cli {

int solve_main(int argc, const char* const* argv) {
  // A closed pipe on standard output is a write failure to report, not a death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::span<const char* const> args =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)) : std::span<const char* const>();
  auto parsed = parse_command_line(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "qor-solve: %s\n%s\n", error->c_str(), usage);
    return exit_usage;
  }
  const CommandLine line = std::get<CommandLine>(std::move(parsed));
  if (line.help) {
    std::printf("%s\n", usage);
    return exit_solved;
  }

  Interrupt interrupt;
  const auto read_start = std::chrono::steady_clock::now();
  io::ReadResult read = io::read_problem_file(line.problem_path);
  const auto read_time = std::chrono::steady_clock::now() - read_start;
  if (const auto* error = std::get_if<io::ReadError>(&read)) {
    std::fprintf(stderr, "%s\n", io::to_string(*error).c_str());
    return exit_invalid;
  }
  io::ProblemFile& file = std::get<io::ProblemFile>(read);
  if (line.threads) file.search.threads = *line.threads;
  if (line.compact) file.search.records = io::RecordDetail::compact;

  ProgressBar bar(stderr, !line.quiet && is_terminal(stderr));
  const SearchRun run = run_search(file, interrupt.token(), bar);
  if (interrupt.interrupted()) {
    std::fprintf(stderr, "%s: interrupted, no outcome written\n", line.problem_path.c_str());
    return exit_interrupted;
  }
  const int status = exit_status_for(outcome_index(run), false);
  if (status != exit_solved) {
    // A refused problem leaves the output untouched, like an unreadable one.
    std::fputs(summary(line.problem_path, file, run, read_time).c_str(), stderr);
    return status;
  }
  if (auto failure = write_output(line.output, outcome_text(file, run))) {
    std::fprintf(stderr, "qor-solve: %s\n", failure->c_str());
    return exit_invalid;
  }
  if (!line.quiet) std::fputs(summary(line.problem_path, file, run, read_time).c_str(), stderr);
  return exit_solved;
}

}  // namespace qor::cli
