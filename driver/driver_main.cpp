#include "driver/driver_main.hpp"

#include <csignal>
#include <exception>
#include <iostream>
#include <span>
#include <stdexcept>

#include "driver/command_line.hpp"
#include "driver/fixture_table.hpp"
#include "driver/trial.hpp"

namespace qor::driver {
namespace {

void check_output(const std::ostream& out) {
  if (!out) throw std::runtime_error("raw-trial records could not be written to standard output");
}

}  // namespace

int driver_main(int argc, const char* const* argv) {
  // A reader that goes away (a closed pipe) must end the run like any other failed write, with
  // its message and status 1, not kill the process before it can say so.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    const std::span<const char* const> args =
        argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1))
                 : std::span<const char* const>();
    const CommandLine command_line = parse_command_line(args);
    const auto table = make_fixture_table();
    run_schedule(command_line, table, [](const FixtureEntry& entry, std::uint64_t round, bool warmup,
                                         std::uint64_t batch) {
      run_trial(entry.name, entry.run, round, warmup, batch);
      check_output(std::cout);
    });
    // A record lost on the way out must not pass for a complete run.
    std::cout.flush();
    check_output(std::cout);
    return 0;
  } catch (const std::exception& error) {
    // std::cerr is tied to std::cout, so the records written so far reach the output first.
    std::cerr << error.what() << '\n';
    return 1;
  }
}

}  // namespace qor::driver
