#pragma once
// The entry point of the driver: accepts the command line, runs the schedule, and turns every
// failure into its message on standard error and exit status 1. Ignores SIGPIPE for the rest of
// the process, so that a closed standard output is a write failure like any other.

namespace qor::driver {

// Records go to standard output; returns 0 after the whole schedule, 1 after the first failure.
[[nodiscard]] int driver_main(int argc, const char* const* argv);

}  // namespace qor::driver
