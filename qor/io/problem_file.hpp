#pragma once
// Problem files: one JSON object tagged "qor.problem/1" that states a finite minimax problem,
// its search limits and its search settings. Reading validates everything a factory would and
// more (unknown members, duplicate keys, dimensions, sizes), and reports the first failure with
// the JSON Pointer of the member it came from and its line and column; a factory's own
// Diagnostic is passed on unchanged. Writing gives a text that reads back to the same
// descriptions, bit for bit. Neither direction throws for bad input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "qor/numeric/diagnostic.hpp"
#include "qor/planning/records.hpp"

namespace qor::io {

// The schema member of every problem file.
inline constexpr const char* problem_schema = "qor.problem/1";

// Files above this size are refused before they are read.
inline constexpr std::size_t max_problem_file_bytes = std::size_t{64} << 20;
// One set or time per stage is built for every stage, so the stage count is bounded up front.
inline constexpr std::size_t max_stages = 100000;
// A box becomes a V set of its 2^n corners only up to this many corners (and the problem's
// max_points_per_stage), decided before any corner is made.
inline constexpr std::size_t max_box_corners = std::size_t{1} << 20;

// Full records keep every plan's terminal set; compact ones keep everything else.
enum class RecordDetail : std::int32_t { full = 0, compact = 1 };
// The exhaustive search, or the pruned search with its certificate.
enum class SearchMethod : std::int32_t { exhaustive = 0, pruned = 1 };

// How to run the search; a command line may override these.
struct SearchSettings {
  std::size_t threads = 1;                       // 0: every hardware thread
  RecordDetail records = RecordDetail::compact;  // full or compact records
  SearchMethod method = SearchMethod::exhaustive;  // which search runs
  double absolute_tolerance = 1e-8;              // slack of the safe-set containment test
  double relative_tolerance = 1e-8;              // times the magnitude, added to the slack

  friend bool operator==(const SearchSettings&, const SearchSettings&) = default;
};

// Everything a problem file states.
struct ProblemFile {
  planning::FiniteMinimaxProblem problem;  // the problem
  planning::SearchLimits limits;           // the search limits
  SearchSettings search;                   // the search settings, or their defaults
};

// The first failure of a read. line and column are 1-based (bytes); both are 0 when the text
// could not be read at all. pointer is "" for the whole document.
struct ReadError {
  std::string source;      // the file name, or the name given with the text
  std::string pointer;     // the JSON Pointer of the failing member
  std::size_t line = 0;    // the line where that member begins
  std::size_t column = 0;  // the byte of that line where it begins
  Diagnostic diagnostic;   // what is wrong

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// Alternative 0: the problem; 1: why it was refused.
using ReadResult = std::variant<ProblemFile, ReadError>;

// Reads a problem file's text; `source` names it in the error.
[[nodiscard]] ReadResult read_problem(std::string_view text, std::string source = "<text>");
// Refuses a missing, unreadable or non-regular path and a file above max_problem_file_bytes.
[[nodiscard]] ReadResult read_problem_file(const std::filesystem::path& path);

// "source:line:column: message at /pointer" (without the position when there is none).
[[nodiscard]] std::string to_string(const ReadError& error);

// The text of a problem file, or the Diagnostic of a description the format cannot state
// (observation channels, caller-stated set facts, a non-numerical policy).
[[nodiscard]] std::variant<std::string, Diagnostic> write_problem(const ProblemFile& file);

// The member of a problem file that a Diagnostic of the search itself most likely came from,
// for messages that name a place in the file ("" when none fits better than the document).
[[nodiscard]] std::string pointer_for_search_field(const std::string& field);

// A Diagnostic about the member at `pointer` of a problem file's text, placed like a read error
// (the longest existing prefix of the pointer when it names nothing in the text).
[[nodiscard]] ReadError place(std::string_view text, std::string source, std::string pointer, Diagnostic diagnostic);

}  // namespace qor::io
