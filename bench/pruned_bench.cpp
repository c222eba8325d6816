// The pruned search against the exhaustive one on the catalogue's workloads at horizons 4 to 9:
// the B08 four-state system (five actions, four disturbance corners per stage) and the double
// integrator x' = [1 1; 0 1] x + [0.5; 1] u + w with |w|inf <= 0.1, x2 <= 2, x0 = (-5, -2), five
// input levels in [-1, 1] and terminal cost x'x; and the problem of many close plans at 4 to 7.
// Counters: candidates, pruned and rejected plans; for horizons where the exhaustive search also
// runs, whether value and minimisers agree (1) or not (0); whether the checker confirmed the
// pruned result (1) or not (0); the process's peak memory. ExhaustiveThreaded runs the exhaustive
// search on six threads at horizons 7 and 8 (minutes) and compares it with the pruned.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
#include "qor/testing/workloads.hpp"

namespace {

using namespace qor;
using namespace qor::testing::workloads;

enum Workload { double_integrator = 0, b08 = 1, close_plans = 2 };
planning::FiniteMinimaxProblem make(int workload, std::size_t T) {
  if (workload == b08) return b08_problem(T);
  if (workload == close_plans) return close_plans_problem(T);
  return double_integrator_problem(T);
}

// Arguments: the horizon and the thread count of the bounds.
void Pruned(benchmark::State& state, int workload) {
  const auto T = static_cast<std::size_t>(state.range(0));
  const auto problem = make(workload, T);
  const auto limits = workload == close_plans ? close_plans_limits(T) : limits_for(T);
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
  // The process's peak so far: run one horizon per process to read it as that horizon's peak.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Exhaustive(benchmark::State& state, int workload) {
  const auto T = static_cast<std::size_t>(state.range(0));
  const auto problem = make(workload, T);
  const auto limits = workload == close_plans ? close_plans_limits(T) : limits_for(T);
  const planning::RunControl control;
  for (auto _ : state) {
    auto outcome = planning::solve_finite_minimax(problem, limits, control);
    benchmark::DoNotOptimize(outcome);
  }
}

// The exhaustive search past the horizons one core finishes in seconds: threaded, compact
// records, and compared with the pruned result (matches_pruned).
void ExhaustiveThreaded(benchmark::State& state, int workload) {
  const auto T = static_cast<std::size_t>(state.range(0));
  const auto problem = make(workload, T);
  const auto limits = workload == close_plans ? close_plans_limits(T) : limits_for(T);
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

BENCHMARK_CAPTURE(Pruned, b08, b08)
    ->ArgsProduct({benchmark::CreateDenseRange(4, 9, 1), {1}})
    ->Args({9, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pruned, double_integrator, double_integrator)
    ->ArgsProduct({benchmark::CreateDenseRange(4, 9, 1), {1}})
    ->Args({9, 4})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The longest horizon within reach, alone in its process to read its peak memory
// (--benchmark_filter=double_integrator_long): about 8 s and 0.8 GB. Every plan has its own
// decision entry and every tied minimiser keeps its full terminal set (4^T points), so T = 11
// passed 17 GB before it was stopped, and T = 12 (2.4e8 plans) cannot run.
BENCHMARK_CAPTURE(Pruned, double_integrator_long, double_integrator)
    ->Args({10, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// Many close plans: most plans are candidates, each evaluated in full.
BENCHMARK_CAPTURE(Pruned, close_plans, close_plans)
    ->ArgsProduct({benchmark::CreateDenseRange(4, 7, 1), {1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Exhaustive, b08, b08)->DenseRange(4, 6)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Exhaustive, double_integrator, double_integrator)
    ->DenseRange(4, 6)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ExhaustiveThreaded, b08, b08)->Args({7, 6})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(ExhaustiveThreaded, double_integrator, double_integrator)
    ->Args({7, 6})
    ->Args({8, 6})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
