// The certified long-horizon search on the catalogue's double integrator (T = 8 .. 15, and 20 under
// a deadline) and the
// problem of many close plans (T = 6 .. 10). Counters: candidates (plans evaluated exactly),
// minimisers, pruned and rejected subtrees, prefixes bounded, the decisions streamed, and the
// process's peak memory. Each horizon is best run in its own process (--benchmark_filter) so the
// peak belongs to it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <variant>

#include "qor/pruning/certified_search.hpp"
#include "qor/testing/workloads.hpp"

namespace {

using namespace qor;
using namespace qor::testing::workloads;

double peak_megabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void Certified(benchmark::State& state, bool close) {
  const auto T = static_cast<std::size_t>(state.range(0));
  const auto problem = close ? close_plans_problem(T) : double_integrator_problem(T);
  const auto limits = close ? close_plans_limits(T) : limits_for(T);
  pruning::CertifiedMinimaxOutcome outcome;
  std::size_t decisions = 0;
  for (auto _ : state) {
    decisions = 0;
    outcome = pruning::search_certified_minimax(problem, limits, {}, {}, {},
                                                [&](const pruning::SubtreeDecision&) { ++decisions; });
    benchmark::DoNotOptimize(outcome);
  }
  const auto* optimal = std::get_if<pruning::CertifiedOptimal>(&outcome);
  if (optimal == nullptr) {
    state.SkipWithError("no optimum");
    return;
  }
  const pruning::CertifiedReport& r = optimal->report;
  state.counters["candidates"] = static_cast<double>(r.candidate_plans);
  state.counters["minimizers"] = static_cast<double>(optimal->minimizing_plan_indices.size());
  state.counters["pruned_subtrees"] = static_cast<double>(r.pruned_subtrees);
  state.counters["rejected_subtrees"] = static_cast<double>(r.rejected_subtrees);
  state.counters["nodes"] = static_cast<double>(r.nodes);
  state.counters["decisions"] = static_cast<double>(decisions);
  state.counters["peak_MB"] = peak_megabytes();
}

BENCHMARK_CAPTURE(Certified, DoubleIntegrator, false)
    ->ArgName("T")
    ->DenseRange(8, 14)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// T = 20 takes longer than a benchmark should (about a quarter of an hour: 66 M pruned subtrees
// around 870,124 tied minimisers): run under a deadline of the argument's seconds and report the
// share of the plans decided (in plan order) when it stopped.
void CertifiedUnderDeadline(benchmark::State& state) {
  const std::size_t T = 20;
  const auto problem = double_integrator_problem(T);
  const auto limits = limits_for(T);
  double total = 1;
  for (std::size_t k = 0; k < T; ++k) total *= 5;
  std::size_t decided = 0, decisions = 0;
  bool stopped = false;
  for (auto _ : state) {
    planning::RunControl control;
    control.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(state.range(0));
    const auto outcome =
        pruning::search_certified_minimax(problem, limits, control, {}, {}, [&](const pruning::SubtreeDecision& d) {
          decided = d.first_plan + d.count;
          ++decisions;
        });
    stopped = std::holds_alternative<StopReport>(outcome);
  }
  state.counters["decided_share"] = static_cast<double>(decided) / total;
  state.counters["decisions"] = static_cast<double>(decisions);
  state.counters["stopped"] = stopped ? 1.0 : 0.0;
  state.counters["peak_MB"] = peak_megabytes();
}
BENCHMARK(CertifiedUnderDeadline)->ArgName("seconds")->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_CAPTURE(Certified, ClosePlans, true)->ArgName("T")->DenseRange(6, 10)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
