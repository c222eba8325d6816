#pragma once
// The command line of the driver and the trial schedule it implies. The command line is the
// program's only input: it is accepted whole or rejected with a fixed message.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "driver/fixture_table.hpp"

namespace qor::driver {

enum class Mode { smoke, measure };

struct CommandLine {
  Mode mode;
  std::uint64_t rounds;  // measured passes, 7..1000; 0 in smoke mode

  // Passes of the schedule: the single smoke pass, or the warm-up pass and the measured ones.
  [[nodiscard]] std::uint64_t passes() const noexcept { return mode == Mode::smoke ? 1 : rounds + 1; }
};

inline constexpr const char* usage_message = "usage: driver --smoke | --measure ROUNDS";

// args excludes the program name. Throws std::invalid_argument (usage, malformed ROUNDS, ROUNDS
// outside 7..1000) or std::out_of_range (ROUNDS does not fit in 64 bits).
[[nodiscard]] CommandLine parse_command_line(std::span<const char* const> args);

// Calls to time in one trial: depends on the mode and the fixture only, never on the pass.
[[nodiscard]] std::uint64_t batch_size(Mode mode, std::string_view fixture) noexcept;

using TrialSink =
    std::function<void(const FixtureEntry& entry, std::uint64_t round, bool warmup, std::uint64_t batch)>;

// Hands every trial of the schedule to `trial`, one after another: pass 0 and every even pass
// visit the table forwards, odd passes backwards; only pass 0 of measure mode is a warm-up.
void run_schedule(const CommandLine& command_line, std::span<const FixtureEntry> table, const TrialSink& trial);

}  // namespace qor::driver
