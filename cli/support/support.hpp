#pragma once
// The pieces of a command that reads a problem file, searches and writes an outcome file, shared
// by qor-solve and its distributed variant: the command line, the exit-status policy, stop
// signals as a stop request, the progress bar, the all-or-nothing output file and the summary for
// people. Failures of their own come back as values or messages; run_search passes on what the
// search throws (std::bad_alloc when memory runs out), for the program to report.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "cli/support/output_file.hpp"
#include "qor/io/certificate_file.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/planning/search.hpp"
#include "qor/pruning/certified_search.hpp"

namespace qor::cli {

// --- Command line -------------------------------------------------------------------------

// One literal, so that the guide's command line can be compared with it.
// clang-format off
inline constexpr const char* usage =
    "usage: qor-solve PROBLEM.json [--threads N] [--full | --compact] [--method exhaustive|pruned] [--certificate FILE] [--output FILE] [--quiet]";
// clang-format on

// The search's own limit on threads, checked here so that a bad option is a command-line error.
inline constexpr std::size_t max_threads = 1024;

struct CommandLine {
  std::string problem_path;
  std::optional<std::size_t> threads;       // overrides the file's search settings
  std::optional<io::RecordDetail> records;  // likewise: --full or --compact
  std::optional<std::string> output;        // absent: standard output
  bool quiet = false;                       // no summary, no progress bar
  bool help = false;
  std::optional<io::SearchMethod> method;  // overrides the file's search settings
  std::optional<std::string> certificate;  // the pruned search's certificate file

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// The arguments after the program name; alternative 1 is what is wrong with them.
[[nodiscard]] std::variant<CommandLine, std::string> parse_command_line(std::span<const char* const> args);

// Pieces every command's parser shares, so that each mistake reads the same in every command:
// what is wrong, or nothing.
// The file name after `option` (`path` is null when the line ends there); none or an empty one
// is refused.
[[nodiscard]] std::optional<std::string> take_file_name(std::string_view option, const char* path,
                                                        std::optional<std::string>& out);
// An argument that is none of the command's options: an unknown option (a dash and more), or the
// problem file, which is given once and is not empty.
[[nodiscard]] std::optional<std::string> take_problem_file(std::string_view arg, bool& have_problem,
                                                           std::string& problem_path);

// --- Exit status --------------------------------------------------------------------------

inline constexpr int exit_solved = 0;         // an answer: optimal, infeasible, empty catalogue, no scenarios
inline constexpr int exit_invalid = 1;        // unreadable, invalid or refused problem; unwritable output
inline constexpr int exit_usage = 2;          // bad command line
inline constexpr int exit_interrupted = 130;  // Ctrl-C (SIGINT); SIGTERM and SIGHUP give 128 + their number

// An answer: optimal, infeasible, empty catalogue or no scenarios; not a refusal or a stop. By the
// library's named predicates (planning::is_answer, pruning::is_answer), never by alternative numbers.
[[nodiscard]] inline bool is_answer(const planning::FiniteMinimaxOutcome& o) { return planning::is_answer(o); }
[[nodiscard]] inline bool is_answer(const planning::CompactMinimaxOutcome& o) { return planning::is_answer(o); }
[[nodiscard]] inline bool is_answer(const pruning::CertifiedMinimaxOutcome& o) { return pruning::is_answer(o); }

// exit_solved for an answer, exit_invalid for a refusal or a stop.
template <class Outcome>
[[nodiscard]] int exit_status_for(const Outcome& outcome) {
  return cli::is_answer(outcome) ? exit_solved : exit_invalid;
}

// --- Stop signals -------------------------------------------------------------------------

// Turns SIGINT, SIGTERM and SIGHUP into a stop request on a stop source, so that each ends the
// run the same way: the search stops, temporaries are removed, and the exit status is 128 plus
// the signal's number. Construct it before any other thread exists: it blocks those signals for
// the whole process and takes them on a thread of its own, so nothing runs inside a signal
// handler.
class Interrupt {
 public:
  Interrupt();
  ~Interrupt();
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
  [[nodiscard]] bool interrupted() const { return signal_.load() != 0; }
  // The first stop signal taken, 0 for none.
  [[nodiscard]] int signal() const { return signal_.load(); }
  [[nodiscard]] int exit_status() const { return 128 + signal_.load(); }

 private:
  std::stop_source source_;
  std::atomic<int> signal_{0};
  std::jthread watcher_;
};

// --- Progress bar -------------------------------------------------------------------------

// Draws plans done, rate and time left on one terminal line, only when enabled and only once
// the search has run for `delay`; finish() clears the line. Plans differ in cost along the plan
// order (a branch rejected at its first stage is cheap, one evaluated to the end is not), so the
// time left is estimated from the recent rate, and shown only once that rate is representative:
// after a few seconds and a twentieth of the plans it agrees with the rate of the whole run so
// far, or a quarter of the plans are done. Until then the bar says "estimating".
class ProgressBar {
 public:
  ProgressBar(std::FILE* terminal, bool enabled, std::chrono::nanoseconds delay = std::chrono::milliseconds(500));
  void update(const planning::SearchProgress& progress);
  // The same at a given time since the bar was made (for tests, and callers with their own clock).
  void update(const planning::SearchProgress& progress, std::chrono::nanoseconds elapsed);
  void finish();

 private:
  struct Sample {
    std::chrono::nanoseconds elapsed;
    std::size_t done;
  };
  // The time left in seconds, or nullopt while the recent rate is not yet representative.
  [[nodiscard]] std::optional<double> seconds_left(const planning::SearchProgress& progress,
                                                   std::chrono::nanoseconds elapsed) const;

  std::FILE* terminal_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::nanoseconds delay_;
  std::chrono::steady_clock::time_point start_;
  std::vector<Sample> samples_;  // thinned to a bounded number over the run
};

// Whether a stream is a terminal that can show a progress bar.
[[nodiscard]] bool is_terminal(std::FILE* stream);

// --- Running a search ---------------------------------------------------------------------

struct SearchRun {
  std::variant<planning::FiniteMinimaxOutcome, planning::CompactMinimaxOutcome, pruning::CertifiedMinimaxOutcome>
      outcome;
  std::chrono::nanoseconds elapsed{};
};

// The search of a problem file with its settings, stoppable through `stop`, reporting progress
// (the pruned search counts every plan of a decided subtree as done). A pruned run streams its
// decisions into `certificate` when one is given; the caller finishes it from the outcome.
[[nodiscard]] SearchRun run_search(const io::ProblemFile& file, std::stop_token stop, ProgressBar& bar,
                                   io::CertificateWriter* certificate = nullptr);

// The library's account of an outcome for people (planning::summary; for the pruned search
// pruning::summary: the same lines with its counts, U* and the plans decided at each depth).
[[nodiscard]] std::string account(const planning::FiniteMinimaxProblem& problem,
                                  const planning::FiniteMinimaxOutcome& outcome);
[[nodiscard]] std::string account(const planning::FiniteMinimaxProblem& problem,
                                  const planning::CompactMinimaxOutcome& outcome);
[[nodiscard]] std::string account(const planning::FiniteMinimaxProblem& problem,
                                  const pruning::CertifiedMinimaxOutcome& outcome);

// A certificate file written while the pruned search runs: an OutputFile (all or nothing) with
// a CertificateWriter streaming into it. commit() writes the end line and puts the file in place;
// dropping it unfinished (a stop, a refusal, a failure) removes the temporary.
class CertificateFile {
 public:
  // Opens the output (stopping when `stop` is requested) and writes the header: the file, or the
  // message of a failure to open or write it. A problem that has no certificate (it cannot be
  // written as a file, or the search ends before its plans) is reported by commit().
  // `on_failure` is called once, when a line cannot be written: a caller stops its search there
  // rather than search on for a certificate that can no longer be made.
  [[nodiscard]] static std::variant<std::unique_ptr<CertificateFile>, std::string> open(
      const std::string& path, const io::ProblemFile& file, std::stop_token stop = {},
      std::function<void()> on_failure = {});
  [[nodiscard]] io::CertificateWriter& writer() { return writer_; }
  // Whether a line could not be written (commit() says why).
  [[nodiscard]] bool failed() const { return out_.failed(); }
  // The end line from the run's outcome, then the file in place: nullopt, or the message of the
  // first failure (a failed write during the search is reported here).
  [[nodiscard]] std::optional<std::string> commit(const SearchRun& run);

 private:
  CertificateFile(OutputFile out, const io::ProblemFile& file, std::function<void()> on_failure);
  OutputFile out_;
  std::function<void()> on_failure_;
  io::CertificateWriter writer_;
};

// The outcome JSON of a run.
[[nodiscard]] std::string outcome_text(const io::ProblemFile& file, const SearchRun& run);
[[nodiscard]] bool is_answer(const SearchRun& run);

// --- Memory -------------------------------------------------------------------------------

// What the records a search keeps, and the outcome text written from them, take at most.
struct RecordMemory {
  std::size_t plans = 0;
  std::size_t terminal_vertices = 0;  // of each plan, as full records keep them
  std::size_t needed = 0;             // bytes, saturating
  std::size_t available = 0;          // bytes: the machine's memory, or less under a resource limit
};

// nullopt where the search ends (or refuses a set) before any plan: it then says why itself.
[[nodiscard]] std::optional<RecordMemory> record_memory(const io::ProblemFile& file);
// Why the records cannot fit, decided before any of them is made; nullopt when they may.
[[nodiscard]] std::optional<std::string> memory_refusal(const io::ProblemFile& file);
// For a capacity refusal of the search: what was needed and the limit, in the file's terms
// ("needed 5^3 = 125 plans, limits.max_plans is 100"); "" for any other Diagnostic.
[[nodiscard]] std::string capacity_detail(const io::ProblemFile& file, const Diagnostic& diagnostic);
// "1.5 MB": bytes for people, in powers of 1000.
[[nodiscard]] std::string byte_size(std::size_t bytes);

// --- Summary ------------------------------------------------------------------------------

// A few lines for people: the library's account of the outcome (planning::summary) under the
// file's name, the outcome's size and record detail when it was written, then the times. A
// refused problem gives one line per Diagnostic naming the file, the position and the member.
[[nodiscard]] std::string summary(const std::string& source, const io::ProblemFile& file, const SearchRun& run,
                                  std::chrono::nanoseconds read_time,
                                  std::optional<std::size_t> outcome_bytes = std::nullopt);

}  // namespace qor::cli
