// The closed loop on the double integrator x' = [1 1; 0 1] x + [0.5; 1] u + w (|w|inf <= 0.1,
// x2 <= 2, x0 = (-5, -2), five input levels in [-1, 1], terminal cost x'x) at horizon T for N
// steps on one thread with the pruned (certified) search, per disturbance source. Counters:
// seconds per step, the open-loop predicted worst value of the first solve (a bound on x_T'x_T
// under the first plan), the closed-loop value x_T'x_T after T steps of the loop, the worst
// excess of a realised value over its prediction (x_{k+T}'x_{k+T} - predicted_k over the steps
// that have one; at most 0 while every prediction holds), the value at the end and the number of
// steps that ran on a tail.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <variant>

#include "qor/simulation/closed_loop.hpp"
#include "qor/testing/workloads.hpp"

namespace {

using namespace qor;

// Arguments: horizon, steps, source (0 worst, otherwise the random seed), method (0 exhaustive, 1 pruned).
void Loop(benchmark::State& state) {
  const auto T = static_cast<std::size_t>(state.range(0));
  const auto problem = testing::workloads::double_integrator_problem(T);
  const auto limits = testing::workloads::limits_for(T);
  simulation::SimulationOptions options;
  options.steps = static_cast<std::size_t>(state.range(1));
  if (state.range(2) == 0) {
    options.disturbance = simulation::WorstDisturbance{};
  } else {
    options.disturbance = simulation::RandomDisturbance{static_cast<std::uint64_t>(state.range(2))};
  }
  options.method = state.range(3) == 0 ? simulation::Method::exhaustive : simulation::Method::pruned;
  options.search.threads = 1;
  simulation::Trajectory trajectory;
  for (auto _ : state) {
    auto outcome = simulation::simulate(problem, limits, {}, options);
    if (outcome.index() != 0) {
      state.SkipWithError(std::get<Diagnostic>(outcome).message.c_str());
      return;
    }
    trajectory = std::get<simulation::Trajectory>(std::move(outcome));
  }
  const auto& steps = trajectory.steps;
  if (steps.empty()) {
    state.SkipWithError("no step");
    return;
  }
  double solve = 0.0, excess = -std::numeric_limits<double>::infinity();
  std::size_t tails = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    solve += std::chrono::duration<double>(steps[k].solve_time).count();
    if (steps[k].source == simulation::StepSource::tail) ++tails;
    const double realised = k + T < steps.size()    ? steps[k + T].state_objective
                            : k + T == steps.size() ? trajectory.final_objective
                                                    : std::numeric_limits<double>::quiet_NaN();
    if (realised == realised) excess = std::max(excess, realised - steps[k].predicted_worst);
  }
  state.counters["steps"] = static_cast<double>(trajectory.steps_taken);
  state.counters["solve_s_per_step"] = solve / static_cast<double>(steps.size());
  state.counters["predicted_worst_0"] = steps[0].predicted_worst;
  state.counters["closed_loop_T"] = T < steps.size() ? steps[T].state_objective : trajectory.final_objective;
  state.counters["worst_excess"] = excess;
  state.counters["final_value"] = trajectory.final_objective;
  state.counters["tails"] = static_cast<double>(tails);
  state.SetLabel(simulation::ending_names[static_cast<std::size_t>(trajectory.ending)]);
}

// The target: T = 9 for 50 steps, adversarial and three seeds.
BENCHMARK(Loop)->ArgNames({"T", "steps", "seed", "pruned"})
    ->Args({9, 50, 0, 1})->Args({9, 50, 1, 1})->Args({9, 50, 2, 1})->Args({9, 50, 3, 1})
    ->Iterations(1)->Unit(benchmark::kSecond);
// Shorter horizons, where the exhaustive search also runs, for comparison.
BENCHMARK(Loop)->ArgNames({"T", "steps", "seed", "pruned"})
    ->Args({5, 50, 0, 1})->Args({5, 50, 1, 1})->Args({5, 50, 0, 0})->Args({5, 50, 1, 0})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
