#pragma once
// qor-simulate: the command line and the program, apart from main so that both can be tested.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qor/simulation/closed_loop.hpp"

namespace qor::cli {

inline constexpr const char* simulate_usage =
    "usage: qor-simulate PROBLEM.json --steps N [--disturbance random:SEED|worst|file:W.json]\n"
    "                    [--allow-outside-disturbances] [--method exhaustive|pruned] [--threads N]\n"
    "                    [--initial X1,X2,...] [--output TRAJECTORY.json] [--quiet]";

// Exit statuses beyond those of qor-solve: the loop ended early because a step had no safe plan
// and no tail was left (the trajectory is written).
inline constexpr int exit_no_tail = 3;

struct SimulateCommandLine {
  std::string problem_path;
  std::size_t steps = 0;
  enum class Disturbance { random, worst, file } disturbance = Disturbance::random;
  std::uint64_t seed = 0;
  std::string disturbance_path;
  bool allow_outside = false;
  simulation::Method method = simulation::Method::pruned;
  std::optional<std::size_t> threads;  // overrides the file's search settings
  std::optional<std::vector<double>> initial;
  std::optional<std::string> output;  // absent: standard output
  bool quiet = false;
  bool help = false;
};

// The arguments after the program name; alternative 1 names the option that is wrong.
[[nodiscard]] std::variant<SimulateCommandLine, std::string> parse_simulate_command_line(
    std::span<const char* const> args);

[[nodiscard]] int simulate_main(int argc, const char* const* argv);

}  // namespace qor::cli
