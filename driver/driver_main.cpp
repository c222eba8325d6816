#include "driver/driver_main.hpp"

#include <exception>
#include <iostream>
#include <span>

#include "driver/command_line.hpp"
#include "driver/fixture_table.hpp"
#include "driver/trial.hpp"

namespace qor::driver {

int driver_main(int argc, const char* const* argv) {
  try {
    const std::span<const char* const> args =
        argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                 : std::span<const char* const>();
    const CommandLine command_line = parse_command_line(args);
    const auto table = make_fixture_table();
    run_schedule(command_line, table, [](const FixtureEntry& entry, std::uint64_t round, bool warmup,
                                         std::uint64_t batch) { run_trial(entry.name, entry.run, round, warmup, batch); });
    return 0;
  } catch (const std::exception& error) {
    // std::cerr is tied to std::cout, so the records written so far reach the output first.
    std::cerr << error.what() << '\n';
    return 1;
  }
}

}  // namespace qor::driver
