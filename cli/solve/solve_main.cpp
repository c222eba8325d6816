#include <csignal>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>

#include "cli/solve/solve_main.hpp"
#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

int interrupted(const CommandLine& line, const Interrupt& interrupt) {
  std::fprintf(stderr, "%s: interrupted, no outcome written\n", line.problem_path.c_str());
  return interrupt.exit_status();
}

int solve(const CommandLine& line, const Interrupt& interrupt) {
  const auto read_start = std::chrono::steady_clock::now();
  io::ReadResult read = io::read_problem_file(line.problem_path);
  const auto read_time = std::chrono::steady_clock::now() - read_start;
  if (const auto* error = std::get_if<io::ReadError>(&read)) {
    std::fprintf(stderr, "%s\n", io::to_string(*error).c_str());
    return exit_invalid;
  }
  io::ProblemFile& file = std::get<io::ProblemFile>(read);
  if (line.threads) file.search.threads = *line.threads;
  if (line.records) file.search.records = *line.records;
  if (line.method) file.search.method = *line.method;
  if (line.certificate && file.search.method != io::SearchMethod::pruned) {
    std::fprintf(stderr, "qor-solve: --certificate needs the pruned search (--method pruned, or search.method)\n%s\n",
                 usage);
    return exit_usage;
  }
  // Each file is written over nothing the run reads or writes besides: a certificate renamed over
  // the outcome would be lost, and one over the problem would destroy what it certifies.
  struct Named {
    const char* what;
    std::optional<std::string> path;
  };
  // Without --output the outcome goes to standard output, which /dev/stdout names.
  const Named named[] = {{"the problem", line.problem_path},
                         line.output ? Named{"--output", line.output} : Named{"standard output", "/dev/stdout"},
                         {"--certificate", line.certificate}};
  for (std::size_t i = 1; i < std::size(named); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (named[i].path && named[j].path && same_file(*named[i].path, *named[j].path)) {
        if (i == 1 && !line.output) continue;  // a problem read from standard output's file is the shell's doing
        std::fprintf(stderr, "qor-solve: %s %s names the same file as %s\n%s\n", named[i].what, named[i].path->c_str(),
                     named[j].what, usage);
        return exit_usage;
      }
    }
  }
  // Said before the search, so that a bad path or records that cannot fit cost no search time.
  for (const auto& path : {line.output, line.certificate}) {
    if (!path) continue;
    if (auto refusal = OutputFile::check(*path)) {
      std::fprintf(stderr, "qor-solve: %s\n", refusal->c_str());
      return exit_invalid;
    }
  }
  // The pruned search keeps the records of its candidates only.
  if (auto refusal = file.search.method == io::SearchMethod::exhaustive ? memory_refusal(file) : std::nullopt) {
    std::fprintf(stderr, "%s: %s\n", line.problem_path.c_str(), refusal->c_str());
    return exit_invalid;
  }

  // The certificate is streamed while the search runs, into a temporary that only a finished,
  // answered run puts in place; a line that cannot be written stops the search, which could no
  // longer be certified.
  std::stop_source search_stop;
  const std::stop_callback forward(interrupt.token(), [&] { search_stop.request_stop(); });
  std::unique_ptr<CertificateFile> certificate;
  if (line.certificate) {
    auto opened =
        CertificateFile::open(*line.certificate, file, interrupt.token(), [&] { search_stop.request_stop(); });
    if (interrupt.interrupted()) return interrupted(line, interrupt);
    if (auto* failure = std::get_if<std::string>(&opened)) {
      std::fprintf(stderr, "qor-solve: certificate: %s\n", failure->c_str());
      return exit_invalid;
    }
    certificate = std::get<std::unique_ptr<CertificateFile>>(std::move(opened));
  }

  ProgressBar bar(stderr, !line.quiet && is_terminal(stderr));
  const SearchRun run = run_search(file, search_stop.get_token(), bar, certificate ? &certificate->writer() : nullptr);
  if (interrupt.interrupted()) return interrupted(line, interrupt);
  if (certificate && certificate->failed()) {
    const auto failure = certificate->commit(run);
    std::fprintf(stderr, "qor-solve: certificate: %s\n", failure ? failure->c_str() : "not written");
    return exit_invalid;
  }
  if (!is_answer(run)) {
    // A refused problem leaves the output untouched, like an unreadable one.
    std::fputs(summary(line.problem_path, file, run, read_time).c_str(), stderr);
    return exit_invalid;
  }
  if (certificate) {
    // The certificate first: an outcome that claims to be certified never stands without it.
    if (auto failure = certificate->commit(run)) {
      if (interrupt.interrupted()) return interrupted(line, interrupt);
      std::fprintf(stderr, "qor-solve: certificate: %s\n", failure->c_str());
      return exit_invalid;
    }
  }
  const std::string text = outcome_text(file, run);
  if (auto failure = write_output(line.output, text, interrupt.token())) {
    if (interrupt.interrupted()) return interrupted(line, interrupt);
    std::fprintf(stderr, "qor-solve: %s\n", failure->c_str());
    return exit_invalid;
  }
  if (!line.quiet) std::fputs(summary(line.problem_path, file, run, read_time, text.size()).c_str(), stderr);
  return exit_solved;
}

}  // namespace

int solve_main(int argc, const char* const* argv) {
  // A closed pipe on standard output is a write failure to report, not a death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  const std::span<const char* const> args =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
               : std::span<const char* const>();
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
  // What the search lets through is reported here, once, after every temporary has been removed
  // on the way out; the messages are written without building strings.
  try {
    return solve(line, interrupt);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "qor-solve: %s: memory ran out; compact records or a smaller problem need less\n",
                 line.problem_path.c_str());
  } catch (const std::length_error&) {
    std::fprintf(stderr, "qor-solve: %s: memory ran out (a size beyond what can be allocated)\n",
                 line.problem_path.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qor-solve: %s: %s\n", line.problem_path.c_str(), e.what());
  }
  return exit_invalid;
}

}  // namespace qor::cli
