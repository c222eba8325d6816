#pragma once
// The pieces of a command that reads a problem file, searches and writes an outcome file, shared
// by qor-solve and its distributed variant: the command line, the exit-status policy, Ctrl-C as
// a stop request, the progress bar, the all-or-nothing output file and the summary for people.
// These throw nothing; failures come back as values or messages.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "qor/io/problem_file.hpp"
#include "qor/planning/search.hpp"

namespace qor::cli {

// --- Command line -------------------------------------------------------------------------

inline constexpr const char* usage = "usage: qor-solve PROBLEM.json [--threads N] [--compact] [--output FILE] [--quiet]";

struct CommandLine {
  std::string problem_path;
  std::optional<std::size_t> threads;  // overrides the file's search settings
  bool compact = false;                // likewise
  std::optional<std::string> output;   // absent: standard output
  bool quiet = false;                  // no summary, no progress bar
  bool help = false;

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// The arguments after the program name; alternative 1 is what is wrong with them.
[[nodiscard]] std::variant<CommandLine, std::string> parse_command_line(std::span<const char* const> args);

// --- Exit status --------------------------------------------------------------------------

inline constexpr int exit_solved = 0;        // an answer: optimal, infeasible, empty catalogue, no scenarios
inline constexpr int exit_invalid = 1;       // unreadable, invalid or refused problem; unwritable output
inline constexpr int exit_usage = 2;         // bad command line
inline constexpr int exit_interrupted = 130; // Ctrl-C

// For an outcome of the given alternative index (the order of FiniteMinimaxOutcome).
[[nodiscard]] int exit_status_for(std::size_t outcome_index, bool interrupted);

// --- Ctrl-C -------------------------------------------------------------------------------

// Turns SIGINT into a stop request on a stop source. Construct it before any other thread
// exists: it blocks SIGINT for the whole process and takes the signal on a thread of its own,
// so nothing runs inside a signal handler.
class Interrupt {
 public:
  Interrupt();
  ~Interrupt();
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  [[nodiscard]] std::stop_token token() const { return source_.get_token(); }
  [[nodiscard]] bool interrupted() const { return interrupted_.load(); }

 private:
  std::stop_source source_;
  std::atomic<bool> interrupted_{false};
  std::jthread watcher_;
};

// --- Progress bar -------------------------------------------------------------------------

// Draws plans done, rate and time left on one terminal line, only when enabled and only once
// the search has run for `delay`; finish() clears the line.
class ProgressBar {
 public:
  ProgressBar(std::FILE* terminal, bool enabled, std::chrono::nanoseconds delay = std::chrono::milliseconds(500));
  void update(const planning::SearchProgress& progress);
  void finish();

 private:
  std::FILE* terminal_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::nanoseconds delay_;
  std::chrono::steady_clock::time_point start_;
};

// Whether a stream is a terminal that can show a progress bar.
[[nodiscard]] bool is_terminal(std::FILE* stream);

// --- Output -------------------------------------------------------------------------------

// Writes the whole text to standard output, or to `path` through a temporary file in the same
// folder renamed over it at the end, so that the path never holds a partial file. Returns the
// message of a failure.
[[nodiscard]] std::optional<std::string> write_output(const std::optional<std::string>& path, std::string_view text);

// --- Running a search ---------------------------------------------------------------------

struct SearchRun {
  std::variant<planning::FiniteMinimaxOutcome, planning::CompactMinimaxOutcome> outcome;
  std::chrono::nanoseconds elapsed{};
};

// The search of a problem file with its settings, stoppable through `stop`, reporting progress.
[[nodiscard]] SearchRun run_search(const io::ProblemFile& file, std::stop_token stop, ProgressBar& bar);

// The outcome JSON of a run.
[[nodiscard]] std::string outcome_text(const io::ProblemFile& file, const SearchRun& run);
[[nodiscard]] std::size_t outcome_index(const SearchRun& run);

// --- Summary ------------------------------------------------------------------------------

// A few lines for people: status, value, minimising plans with their actions, plans rejected
// by stage, times. For a refused problem: the one message naming the file and the pointer.
[[nodiscard]] std::string summary(const std::string& source, const io::ProblemFile& file, const SearchRun& run,
                                  std::chrono::nanoseconds read_time);

}  // namespace qor::cli
