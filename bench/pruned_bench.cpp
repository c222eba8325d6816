// The pruned search against the exhaustive one on two workloads at horizons 4 to 9: the B08
// four-state system (five actions, four disturbance corners per stage) and the double integrator
// x' = [1 1; 0 1] x + [0.5; 1] u + w with |w|inf <= 0.1, x2 <= 2, x0 = (-5, -2), five input levels
// in [-1, 1] and terminal cost x'x. Counters: candidates, pruned and rejected plans; for horizons
// where the exhaustive search also runs, whether value and minimisers agree (1) or not (0); and
// whether the checker confirmed the pruned result (1) or not (0). ExhaustiveThreaded runs the
// exhaustive search on six threads at horizons 7 and 8 (minutes) and compares it with the pruned.

#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/search.hpp"
#include "qor/pruning/checker.hpp"
#include "qor/pruning/pruned_search.hpp"
#include "qor/pruning/test/workloads.hpp"

namespace {

using namespace qor;
using namespace qor::pruning::workloads;

planning::FiniteMinimaxProblem make(bool b08, std::size_t T) { return b08 ? b08_problem(T) : double_integrator_problem(T); }

// Arguments: the horizon and the thread count of the bounds.
void Pruned(benchmark::State& state, bool b08) {
  const auto T = static_cast<std::size_t>(state.range(0));
  const auto problem = make(b08, T);
  const auto limits = limits_for(T);
  const planning::RunControl control;
  planning::SearchOptions options;
  options.threads = static_cast<std::size_t>(state.range(1));
  pruning::PrunedMinimaxOutcome outcome;
  for (auto _ : state) {
    outcome = pruning::search_pruned_minimax(problem, limits, control, options);
    benchmark::DoNotOptimize(outcome);
  }
  const auto* optimal = std::get_if<pruning::PrunedOptimal>(&outcome);
  if (optimal == nullptr) {
    state.SkipWithError("no optimum");
    return;
  }
  state.counters["candidates"] = static_cast<double>(optimal->pruning.candidate_count);
  state.counters["pruned"] = static_cast<double>(optimal->pruning.pruned_count);
  state.counters["rejected"] = static_cast<double>(optimal->pruning.rejected_count);
  state.counters["minimizers"] = static_cast<double>(optimal->minimizing_plan_indices.size());
  const auto check_start = std::chrono::steady_clock::now();
  state.counters["checked"] = pruning::check_pruned(problem, limits, control, outcome).confirmed ? 1.0 : 0.0;
  state.counters["check_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - check_start).count();
  // The exhaustive search where it finishes in seconds.
  if (T <= 6 && options.threads == 1) {
    const auto exhaustive = planning::solve_finite_minimax(problem, limits, control);
    const auto* e = std::get_if<planning::NumericalOptimal>(&exhaustive);
    const bool same = e != nullptr && std::bit_cast<std::uint64_t>(e->value) == std::bit_cast<std::uint64_t>(optimal->value) &&
                      e->minimizing_plan_indices == optimal->minimizing_plan_indices;
    state.counters["matches_exhaustive"] = same ? 1.0 : 0.0;
  }
  state.SetLabel("value " + std::to_string(optimal->value));
}

void Exhaustive(benchmark::State& state, bool b08) {
  const auto T = static_cast<std::size_t>(state.range(0));
  const auto problem = make(b08, T);
  const auto limits = limits_for(T);
  const planning::RunControl control;
  for (auto _ : state) {
    auto outcome = planning::solve_finite_minimax(problem, limits, control);
    benchmark::DoNotOptimize(outcome);
  }
}

// The exhaustive search past the horizons one core finishes in seconds: threaded, compact
// records, and compared with the pruned result (matches_pruned).
void ExhaustiveThreaded(benchmark::State& state, bool b08) {
  const auto T = static_cast<std::size_t>(state.range(0));
  const auto problem = make(b08, T);
  const auto limits = limits_for(T);
  const planning::RunControl control;
  planning::SearchOptions options;
  options.threads = static_cast<std::size_t>(state.range(1));
  options.keep_records = false;
  planning::CompactMinimaxOutcome outcome;
  for (auto _ : state) {
    outcome = planning::search_finite_minimax_compact(problem, limits, control, options);
    benchmark::DoNotOptimize(outcome);
  }
  const auto pruned = pruning::search_pruned_minimax(problem, limits, control);
  const auto* e = std::get_if<planning::CompactOptimal>(&outcome);
  const auto* p = std::get_if<pruning::PrunedOptimal>(&pruned);
  const bool same = e != nullptr && p != nullptr &&
                    std::bit_cast<std::uint64_t>(e->value) == std::bit_cast<std::uint64_t>(p->value) &&
                    e->minimizing_plan_indices == p->minimizing_plan_indices;
  state.counters["matches_pruned"] = same ? 1.0 : 0.0;
}

BENCHMARK_CAPTURE(Pruned, b08, true)
    ->ArgsProduct({benchmark::CreateDenseRange(4, 9, 1), {1}})
    ->Args({9, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pruned, double_integrator, false)
    ->ArgsProduct({benchmark::CreateDenseRange(4, 9, 1), {1}})
    ->Args({9, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Exhaustive, b08, true)->DenseRange(4, 6)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Exhaustive, double_integrator, false)->DenseRange(4, 6)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExhaustiveThreaded, b08, true)->Args({7, 6})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ExhaustiveThreaded, double_integrator, false)
    ->Args({7, 6})
    ->Args({8, 6})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
