#pragma once
// The planner in closed loop (receding horizon): at every step the measured state becomes the
// initial point of the problem, the T-stage problem is solved, the first action of the least
// minimising plan is applied and the plant takes one step with that step's disturbance. The
// problem must be time-invariant (the same dynamics and the same disturbance set at every stage),
// so every step solves the same window; safe sets may differ across the window (a terminal set,
// say): they constrain the plan's stages, not the plant's clock.
//
// When a step's problem has no safe plan, the loop applies the next action of the last solved
// plan (its tail, still robustly safe for the stages it covers as long as the disturbances stayed
// in their set) and records that it did; when the tail is used up as well, the loop ends and says
// so. Every input is checked before the first solve. Nothing here throws for bad input, reads or
// writes a file: each step reaches the caller through a sink as soon as it is done.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::simulation {

// Which search solves each step's problem; both give the same plans.
enum class Method : std::uint8_t { exhaustive = 0, pruned = 1 };

// Seeded points of the disturbance set (see disturbance_points.hpp for the exact draw).
struct RandomDisturbance {
  std::uint64_t seed = 0;  // the generator's seed
};
// The adversary: the disturbance of the applied plan's worst scenario at the stage applied, i.e.
// the first disturbance of the solved plan's worst scenario (the scenario of the first terminal
// vertex that attains the plan's worst value).
struct WorstDisturbance {};
// One disturbance per step, given. Entries outside the disturbance set void the robustness
// guarantee and are refused unless allow_outside is set; the trajectory then says which left it.
struct GivenDisturbance {
  std::vector<std::vector<double>> sequence;  // one disturbance per step
  bool allow_outside = false;                 // accept entries outside the disturbance set
};
// The alternative order is part of the interface.
using DisturbanceSource = std::variant<RandomDisturbance, WorstDisturbance, GivenDisturbance>;

// The most steps one simulation takes.
inline constexpr std::size_t max_steps = 1000000;

// What to simulate and how.
struct SimulationOptions {
  std::size_t steps = 0;  // the steps to take, 1 .. max_steps
  DisturbanceSource disturbance = RandomDisturbance{};  // where the plant's disturbances come from
  Method method = Method::pruned;                       // the search of every step
  // Of these the threads apply; the outcome is the same whatever their number.
  planning::SearchOptions search{};
  // The first measured state; without it the problem's initial set must be a single point (a
  // point, or a V set of one vertex).
  std::optional<std::vector<double>> initial_state{};
  // false: steps reach only the sink.
  bool keep_steps = true;
};

// Where a step's action comes from.
enum class StepSource : std::uint8_t {
  solved = 0,  // the first action of the plan solved at this step
  tail = 1,    // no safe plan at this step: the next action of the last solved plan
};

// The bounds of one state time of a predicted reachable set.
struct StateBox {
  std::vector<double> lower;  // the least value of each coordinate
  std::vector<double> upper;  // the greatest value of each coordinate
};

// One step of the loop: the state, the action applied and why, the plant's step, and the solve.
struct StepRecord {
  std::size_t step = 0;  // k
  std::vector<double> state;  // the measured state x_k
  double state_objective = 0.0;  // the terminal objective at x_k
  StepSource source = StepSource::solved;  // solved or tail
  std::size_t plan_step = 0;  // the step whose plan is applied; k for a solved step
  std::vector<std::size_t> plan;  // its T action indices
  std::size_t action_index = 0;  // plan[k - plan_step]
  std::vector<double> action;  // the catalogue row plan[k - plan_step]
  double predicted_worst = 0.0;  // the applied plan's worst terminal value, as solved
  // The applied plan's reachable set at each of its T + 1 state times, as boxes; solved steps only.
  std::vector<StateBox> tube;
  std::vector<double> disturbance;  // w_k, the plant's disturbance
  bool disturbance_outside = false;  // a given disturbance outside the set (allowed explicitly)
  std::vector<double> next_state;  // x_{k+1}
  bool next_state_safe = true;  // x_{k+1} in the safe set of the window's first successor
  // Of this step's solve: plans K^T, minimising plans (0 when none is safe), and how the plans
  // were decided; the exhaustive search evaluates every plan it does not reject (candidates).
  std::size_t plans = 0;
  std::size_t minimizing = 0;  // see plans
  std::size_t candidates = 0;  // see plans
  std::size_t pruned = 0;      // see plans
  std::size_t rejected = 0;    // see plans
  std::chrono::nanoseconds solve_time{0};  // the search alone; the only entry that varies between runs
};

// How the loop ended.
enum class Ending : std::uint8_t {
  completed = 0,  // every step was taken
  no_tail = 1,    // a step had no safe plan and the last solved plan was used up (or none was solved)
  stopped = 2,    // a stop request between steps, or the deadline
  failed = 3,     // a solve or the plant reported a Diagnostic or a numerical failure
};

// A closed-loop run: its steps and how it ended.
struct Trajectory {
  std::vector<StepRecord> steps;  // empty unless keep_steps
  std::size_t steps_taken = 0;    // also when steps are not kept
  std::vector<double> final_state;  // the state after the last step taken
  double final_objective = 0.0;  // the terminal objective at the final state
  Ending ending = Ending::completed;  // how the loop ended
  std::string message;  // why the loop ended early; empty when completed
  std::optional<Diagnostic> diagnostic{};  // failed: the Diagnostic of the solve or the plant
};

// Receives every step as soon as it is done.
using StepSink = std::function<void(const StepRecord&)>;

// Alternative 0: the trajectory (also when it ended early); 1: an input refused before the first
// solve. Checked in this order, each with its own field code:
// "simulation.steps" (0, or above max_steps), "simulation.horizon" (T = 0),
// "simulation.time_varying" (dynamics or disturbance sets that differ between stages),
// "simulation.initial_state" (missing, wrong length or nonfinite), "simulation.threads" (above
// 1024), then the search's own checks for the first step's problem (identity, tolerance,
// dimensions, actions, plan count; "simulation.actions" for an empty catalogue),
// "simulation.disturbance" (a set without points, or one random draws cannot take),
// "simulation.disturbance.length", "simulation.disturbance.dimension",
// "simulation.disturbance.finite" and "simulation.disturbance.outside" for a given sequence.
//
// The stop token of the control is read between steps only: a stop ends the loop after the
// current step. The deadline applies to every solve.
using SimulationOutcome = std::variant<Trajectory, Diagnostic>;

// Runs the closed loop (see the header's opening comment and SimulationOutcome).
[[nodiscard]] SimulationOutcome simulate(const planning::FiniteMinimaxProblem& problem,
                                         const planning::SearchLimits& limits, const planning::RunControl& control,
                                         const SimulationOptions& options, const StepSink& sink = {});

// The names used for them in files and messages, in enumeration order.
inline constexpr const char* method_names[] = {"exhaustive", "pruned"};
// (see method_names)
inline constexpr const char* step_source_names[] = {"solved", "tail"};
// (see method_names)
inline constexpr const char* ending_names[] = {"completed", "no_tail", "stopped", "failed"};

}  // namespace qor::simulation
