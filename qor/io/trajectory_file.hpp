#pragma once
// Trajectory files: one closed-loop run as a JSON object tagged "qor.trajectory/1": what was run
// (the problem's ids and SHA-256, the method, the disturbance source, the horizon and the steps
// asked for), one entry per step taken (state, action, predicted worst value, counts, solve
// time, the predicted tube) and how the run ended. Doubles are written in the shortest form that
// reads back to the same bits, so two runs that agree agree byte for byte outside solve_seconds.
// Also the disturbance files a run can take its disturbances from ("qor.disturbances/1").

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qor/io/problem_file.hpp"
#include "qor/simulation/closed_loop.hpp"

namespace qor::io {

// The schema members of trajectory and disturbance files.
inline constexpr const char* trajectory_schema = "qor.trajectory/1";
// (see trajectory_schema)
inline constexpr const char* disturbances_schema = "qor.disturbances/1";

// The disturbance source as the file names it: "random" with its seed, "worst", or "given" with
// where the sequence came from and whether entries outside the disturbance set were allowed.
struct DisturbanceDescription {
  std::string kind;  // "random", "worst" or "given"
  std::uint64_t seed = 0;  // random: its seed
  std::string source;  // given: where the sequence came from
  bool outside_allowed = false;  // given: entries outside the set were allowed
};

// Everything a trajectory file holds.
struct TrajectoryDocument {
  std::string problem_id;  // the problem's
  std::string request_id;  // the problem's
  std::string problem_sha256;  // 64 lower-case hex digits
  simulation::Method method = simulation::Method::pruned;  // the search of every step
  DisturbanceDescription disturbance;                      // the disturbance source
  std::size_t horizon = 0;                                 // T, the stages of every step's problem
  std::size_t steps_requested = 0;                         // the steps asked for
  std::vector<std::string> labels;  // the state's coordinate labels, possibly none
  std::vector<std::vector<double>> actions;  // the catalogue
  // Ctrl-C or another stop request from the caller ended the run (ending "stopped").
  bool interrupted = false;
  simulation::Trajectory trajectory;  // its steps are written; the diagnostic only as the message
};

// The document of a run. The problem's first successor safe set is written beside it for plots.
[[nodiscard]] TrajectoryDocument describe_run(const planning::FiniteMinimaxProblem& problem,
                                              const simulation::SimulationOptions& options,
                                              std::string problem_sha256, std::string disturbance_source = "");
// The text of a trajectory file, with `safe` written beside the run.
[[nodiscard]] std::string write_trajectory(const TrajectoryDocument& document, const sets::Set& safe);

// The run of a trajectory file; the safe set is checked to be an object and not read.
using TrajectoryReadResult = std::variant<TrajectoryDocument, ReadError>;
// Reads a trajectory file's text; `source` names it in the error.
[[nodiscard]] TrajectoryReadResult read_trajectory(std::string_view text, std::string source = "<text>");

// {"schema": "qor.disturbances/1", "disturbances": [[w_0...], [w_1...], ...]}: one finite
// disturbance per step. Lengths and membership are the simulation's checks.
using DisturbanceReadResult = std::variant<std::vector<std::vector<double>>, ReadError>;
// Reads a disturbance file's text; `source` names it in the error.
[[nodiscard]] DisturbanceReadResult read_disturbances(std::string_view text, std::string source = "<text>");

// The digest as 64 lower-case hex digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

}  // namespace qor::io
