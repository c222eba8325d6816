// The search on threads: the four-stage workload at 1, 2, 4, ... threads up to the hardware
// threads, with the speedup over one thread; and the five-stage workload (7,776 plans of 4,096
// terminal vertices) with full and with compact records, with the most memory held at once.
// FloatEnvironmentGuard is the price every entry point and worker pays for its environment: a
// few nanoseconds against the microseconds of the smallest search.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/search.hpp"
#include "qor/planning/workspace.hpp"
#include "qor/testing/counting_allocator.hpp"
#include "qor/testing/workloads.hpp"

namespace {

using namespace qor;

void FourStageThreads(benchmark::State& state) {
  const auto problem = qor::testing::workloads::four_stage_problem();
  const planning::SearchLimits limits{625, 256, 1e-8};
  planning::SearchOptions options;
  options.threads = static_cast<std::size_t>(state.range(0));
  std::size_t total = 0;
  for (auto _ : state) {
    const std::size_t before = qor::testing::allocation_count();
    auto outcome = planning::search_finite_minimax(problem, limits, planning::RunControl{}, options);
    total += qor::testing::allocation_count() - before;
    if (outcome.index() != 0) state.SkipWithError("search did not find the optimum");
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
}

void FloatEnvironmentGuard(benchmark::State& state) {
  for (auto _ : state) {
    const numeric::FloatEnvironmentGuard guard;
    benchmark::ClobberMemory();
  }
}

// The same searches on one workspace kept across calls: threads started once, storage reused.
// With compact records (arg 1 = 1), no record holds a terminal set, as in a closed loop.
void FourStageWorkspace(benchmark::State& state) {
  const auto problem = qor::testing::workloads::four_stage_problem();
  const planning::SearchLimits limits{625, 256, 1e-8};
  planning::SearchOptions options;
  options.threads = static_cast<std::size_t>(state.range(0));
  const bool compact = state.range(1) != 0;
  options.keep_records = !compact;
  planning::SearchWorkspace workspace;
  std::size_t total = 0;
  for (auto _ : state) {
    const std::size_t before = qor::testing::allocation_count();
    const std::size_t index =
        compact ? planning::search_finite_minimax_compact(problem, limits, planning::RunControl{}, options, workspace)
                      .index()
                : planning::search_finite_minimax(problem, limits, planning::RunControl{}, options, workspace).index();
    total += qor::testing::allocation_count() - before;
    if (index != 0) state.SkipWithError("search did not find the optimum");
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
}

// One search of the larger workload; the counter is the most memory held at once during it.
template <bool compact>
void FiveStage(benchmark::State& state) {
  const auto problem = qor::testing::workloads::five_stage_problem();
  const planning::SearchLimits limits{7776, 4096, 1e-8};
  planning::SearchOptions options;
  options.threads = static_cast<std::size_t>(state.range(0));
  double peak_mb = 0.0;
  for (auto _ : state) {
    std::size_t index = 0;
    const std::size_t peak = qor::testing::peak_bytes_during([&] {
      if constexpr (compact) {
        index = planning::search_finite_minimax_compact(problem, limits, planning::RunControl{}, options).index();
      } else {
        index = planning::search_finite_minimax(problem, limits, planning::RunControl{}, options).index();
      }
    });
    peak_mb = std::max(peak_mb, static_cast<double>(peak) / (1024.0 * 1024.0));
    if (index != 0) state.SkipWithError("search did not find the optimum");
  }
  state.counters["peak_MB"] = peak_mb;
}

// Prints, after the runs, the speedup of every thread count over one thread (least times).
class SpeedupReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      if (run.run_name.function_name != "FourStageThreads") continue;
      const int threads = std::stoi(run.run_name.args);
      const double t = run.GetAdjustedRealTime();
      auto& least = least_[threads];
      if (least == 0.0 || t < least) least = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (least_.count(1) == 0) return;
    std::printf("\nfour-stage search, least time per thread count:\n%8s %12s %9s\n", "threads", "time (ms)", "speedup");
    for (const auto& [threads, t] : least_) std::printf("%8d %12.3f %9.2f\n", threads, t, least_[1] / t);
  }

 private:
  std::map<int, double> least_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int hardware = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  auto* threads = benchmark::RegisterBenchmark("FourStageThreads", FourStageThreads);
  for (int t = 1; t < hardware; t *= 2) threads->Arg(t);
  threads->Arg(hardware)->Unit(benchmark::kMillisecond)->UseRealTime();
  auto* pooled = benchmark::RegisterBenchmark("FourStageWorkspace", FourStageWorkspace);
  for (int compact : {0, 1}) {
    for (int t = 1; t < hardware; t *= 2) pooled->Args({t, compact});
    pooled->Args({hardware, compact});
  }
  pooled->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("FiveStageFull", FiveStage<false>)
      ->Arg(hardware)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("FiveStageCompact", FiveStage<true>)
      ->Arg(hardware)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("FloatEnvironmentGuard", FloatEnvironmentGuard);
  SpeedupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
