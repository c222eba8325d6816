/*
 * Turns the driver's arguments into a mode and a round count, and walks the fixture table in the
 * order these imply. Parsing checks the number of arguments before it reads any of them.
 * run_schedule takes the parsed line and calls the sink for one entry at a time, with the batch
 * size chosen by fixture name.
 */
#include "driver/command_line.hpp"

#include <charconv>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace qor::driver {
namespace {

constexpr std::uint64_t min_rounds = 7;
constexpr std::uint64_t max_rounds = 1000;

std::uint64_t parse_rounds(std::string_view text) {
  // Digits are checked first, so signs and spaces count as malformed. A text of digits too large
  // for 64 bits, such as 18446744073709551616, is out of range instead.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    throw std::invalid_argument("rounds must be a decimal integer");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) throw std::out_of_range("stoull argument out of range");
  if (error != std::errc{} || end != text.data() + text.size()) {
    throw std::invalid_argument("rounds must be a decimal integer");
  }
  // One unsigned comparison: values below 7 wrap around to huge numbers.
  if (value - min_rounds > max_rounds - min_rounds) throw std::invalid_argument("rounds outside 7..1000");
  return value;
}

}  // namespace

CommandLine parse_command_line(std::span<const char* const> args) {
  if (args.size() != 1 && args.size() != 2) throw std::invalid_argument(usage_message);
  const std::string_view first = args[0];
  if (first == "--measure") {
    if (args.size() != 2) throw std::invalid_argument(usage_message);
    return CommandLine{Mode::measure, parse_rounds(args[1])};
  }
  if (first == "--smoke" && args.size() == 1) return CommandLine{Mode::smoke, 0};
  throw std::invalid_argument(usage_message);
}

std::uint64_t batch_size(Mode mode, std::string_view fixture) noexcept {
  if (mode == Mode::smoke || fixture == "b08_rounded") return 1;
  if (fixture == "l19") return 10000;
  return 5000;
}

void run_schedule(const CommandLine& command_line, std::span<const FixtureEntry> table, const TrialSink& trial) {
  const std::uint64_t passes = command_line.passes();
  // With 7 rounds there are 8 passes: pass 0 warms up and passes 1 to 7 are measured.
  for (std::uint64_t round = 0; round < passes; ++round) {
    const bool warmup = command_line.mode == Mode::measure && round == 0;
    const bool forwards = round % 2 == 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
      // Backwards, a table of 3 is visited as 2, 1, 0.
      const FixtureEntry& entry = forwards ? table[i] : table[table.size() - 1 - i];
      trial(entry, round, warmup, batch_size(command_line.mode, entry.name));
    }
  }
}

}  // namespace qor::driver
