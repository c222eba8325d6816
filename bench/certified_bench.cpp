// The certified long-horizon search on the catalogue's double integrator (T = 8 .. 20) and the
// problem of many close plans (T = 6 .. 10). Counters: candidates (plans evaluated exactly),
// minimisers, pruned and rejected subtrees, prefixes bounded, the decisions streamed, and the
// process's peak memory. Each horizon is best run in its own process (--benchmark_filter) so the
// peak belongs to it.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(Certified, ClosePlans, true)->ArgName("T")->DenseRange(6, 10)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
