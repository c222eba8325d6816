/*
 * Turns the arguments into a CommandLine, or into the text of the first error met.
 * parse_command_line goes through them once from left to right and leaves file names and the
 * problem path to two helpers, which return an error text, or nullopt on success. A field that is
 * already set reveals a repeated option. No file is opened here, so errors concern the arguments
 * alone.
 */
#include <charconv>
#include <string>

#include "cli/support/support.hpp"

namespace qor::cli {

std::optional<std::string> take_file_name(std::string_view option, const char* path, std::optional<std::string>& out) {
  if (path == nullptr || *path == '\0') return std::string(option) + " needs a file name";
  out = path;
  return std::nullopt;
}

// Receives whatever matched no option. A lone "-" is too short to count as an option and is taken
// as a file name.
std::optional<std::string> take_problem_file(std::string_view arg, bool& have_problem, std::string& problem_path) {
  if (arg.size() > 1 && arg.front() == '-') return "unknown option " + std::string(arg);
  if (have_problem) return "more than one problem file (" + problem_path + ", " + std::string(arg) + ")";
  if (arg.empty()) return std::string("the problem file name is empty");
  problem_path = arg;
  have_problem = true;
  return std::nullopt;
}

std::variant<CommandLine, std::string> parse_command_line(std::span<const char* const> args) {
  CommandLine line;
  bool have_problem = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Advances i, so the loop does not see the value again as an argument; call it once per
    // option. Null means the option came last.
    const auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i] : nullptr; };
    if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--compact" || arg == "--full") {
      const auto detail = arg == "--full" ? io::RecordDetail::full : io::RecordDetail::compact;
      // An unset optional equals no value, so the first use passes both checks.
      if (line.records == detail) return std::string(arg) + " given twice";
      if (line.records) return std::string("--full and --compact together");
      line.records = detail;
    } else if (arg == "--quiet") {
      if (line.quiet) return std::string("--quiet given twice");
      line.quiet = true;
    } else if (arg == "--threads") {
      if (line.threads) return std::string("--threads given twice");
      const char* text = value();
      if (text == nullptr) return std::string("--threads needs a number");
      const std::string_view digits = text;
      std::size_t n = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      // from_chars stops at the first character that does not fit: "4x" yields 4 but leaves end
      // short of the text. A number too large for size_t sets ec and gets this message as well.
      if (digits.empty() || digits.front() < '0' || digits.front() > '9' || ec != std::errc{} ||
          end != digits.data() + digits.size()) {
        return "--threads needs a nonnegative whole number, not \"" + std::string(digits) + "\"";
      }
      if (n > max_threads) {
        return "--threads must be at most " + std::to_string(max_threads) + " (0 for every hardware thread), not " +
               std::string(digits);
      }
      line.threads = n;
    } else if (arg == "--method") {
      if (line.method) return std::string("--method given twice");
      const char* text = value();
      if (text == nullptr) return std::string("--method needs exhaustive or pruned");
      const std::string_view name = text;
      if (name == "exhaustive") {
        line.method = io::SearchMethod::exhaustive;
      } else if (name == "pruned") {
        line.method = io::SearchMethod::pruned;
      } else {
        return "--method needs exhaustive or pruned, not \"" + std::string(name) + "\"";
      }
    } else if (arg == "--certificate") {
      if (line.certificate) return std::string("--certificate given twice");
      if (auto error = take_file_name(arg, value(), line.certificate)) return *error;
    } else if (arg == "--output") {
      if (line.output) return std::string("--output given twice");
      if (auto error = take_file_name(arg, value(), line.output)) return *error;
    } else if (auto error = take_problem_file(arg, have_problem, line.problem_path)) {
      return *error;
    }
  }
  // Help needs no problem file, but wrong arguments beside it are still errors.
  if (!have_problem && !line.help) return std::string("no problem file");
  return line;
}

}  // namespace qor::cli
