// Times the finite minimax search on the full-size four-stage workload: 625 plans, each propagated
// to 256 scenarios and evaluated at 256 terminal vertices, beside the bare arithmetic of the same
// work, and prints the ratio of the two. Reports the heap allocations per call.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "qor/model/step_internal.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/testing/counting_allocator.hpp"
#include "qor/testing/workloads.hpp"

namespace {

using namespace qor;
using qor::testing::workloads::four_stage_problem;

void FourStageSearch(benchmark::State& state) {
  const auto problem = four_stage_problem();
  const planning::SearchLimits limits{625, 256, 1e-8};
  const planning::RunControl control;
  std::size_t before = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    before = qor::testing::allocation_count();
    auto outcome = planning::solve_finite_minimax(problem, limits, control);
    total += qor::testing::allocation_count() - before;
    if (outcome.index() != 0) state.SkipWithError("search did not find the optimum");
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
}
BENCHMARK(FourStageSearch)->Unit(benchmark::kMillisecond);

// The innermost operation of the search: one transition of the four-state system into a buffer.
void FourStateStep(benchmark::State& state) {
  const auto problem = four_stage_problem();
  const auto& dynamics = problem.system.stored_stage(0);
  std::vector<double> x = {1182.074, 119560.0, 459.832, 45260.0};
  const std::vector<double> u = {0.3};
  const std::vector<double> w = {0.1, -0.1};
  std::vector<double> y(4);
  const model::detail::StageStep step(dynamics, u);
  for (auto _ : state) {
    auto stop = step(x, w, y);
    benchmark::DoNotOptimize(stop);
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(FourStateStep);

}  // namespace

// The bare arithmetic of the same search, the floor it is measured against: every plan's steps
// (each row summed left to right over A x, B u, E w, then the offset, and tested for finiteness),
// and at every terminal vertex the finiteness test of the point, the residual rows and the hypot
// chain, in the search's order, into static buffers, without sets, records or allocation.
namespace floor_loop {

constexpr std::size_t n = 4, p = 2, K = 5, T = 4, corners = 4;
constexpr double A[n * n] = {1, 0, 0, 0, -25, 1, 0, 0, 0, 0, 1, 0, 0, 0, -25, 1};
constexpr double B[n] = {20.073, 0, -10.473, 0};
constexpr double E[n * p] = {1, 0, 0, 0, 0, -1, 0, 0};
constexpr double c[n] = {0, 0, 0, 0};
constexpr double x0[n] = {1182.074, 119560.0, 459.832, 45260.0};
constexpr double actions[K] = {0.6, 0.3, 0.0, -0.3, -0.6};
constexpr double C[n * n] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
constexpr double target[n] = {1200.0, 0.0, 450.0, 0.0};

double w[T][corners][p];
double stage_points[T][256 * n];

void make_disturbances() {
  for (std::size_t k = 0; k < T; ++k) {
    const double a = static_cast<double>(k) * 0.1 + 0.1;
    const double b = static_cast<double>(k) * 0.3 + 0.1;
    const double v[corners][p] = {{-a, -b}, {-a, b}, {a, -b}, {a, b}};
    for (std::size_t j = 0; j < corners; ++j) {
      w[k][j][0] = v[j][0];
      w[k][j][1] = v[j][1];
    }
  }
}

// The least worst value over every plan, or NaN after a nonfinite result.
double search() {
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t plan = 0; plan < 625; ++plan) {
    std::size_t digits[T];
    for (std::size_t k = T, rest = plan; k-- > 0; rest /= K) digits[k] = rest % K;
    const double* current = x0;
    std::size_t count = 1;
    for (std::size_t k = 0; k < T; ++k) {
      const double u = actions[digits[k]];
      double* out = stage_points[k];
      for (std::size_t i = 0; i < count; ++i) {
        const double* x = current + i * n;
        for (std::size_t j = 0; j < corners; ++j, out += n) {
          for (std::size_t r = 0; r < n; ++r) {
            double s = 0.0;
            for (std::size_t q = 0; q < n; ++q) s = s + A[r * n + q] * x[q];
            s = s + B[r] * u;
            for (std::size_t q = 0; q < p; ++q) s = s + E[r * p + q] * w[k][j][q];
            out[r] = s + c[r];
            if (!std::isfinite(out[r])) return std::numeric_limits<double>::quiet_NaN();
          }
        }
      }
      current = stage_points[k];
      count *= corners;
    }
    double worst = -std::numeric_limits<double>::infinity();
    for (std::size_t v = 0; v < count; ++v) {
      const double* x = current + v * n;
      for (std::size_t q = 0; q < n; ++q) {
        if (!std::isfinite(x[q])) return std::numeric_limits<double>::quiet_NaN();
      }
      double d = 0.0;
      for (std::size_t r = 0; r < n; ++r) {
        double e = -target[r];
        for (std::size_t q = 0; q < n; ++q) e = e + C[r * n + q] * x[q];
        d = r == 0 ? std::fabs(e) : std::hypot(d, e);
      }
      if (!std::isfinite(d)) return std::numeric_limits<double>::quiet_NaN();
      if (d > worst) worst = d;
    }
    best = std::min(best, worst);
  }
  return best;
}

}  // namespace floor_loop

void FourStageFloor(benchmark::State& state) {
  floor_loop::make_disturbances();
  const auto problem = four_stage_problem();
  const auto outcome = planning::solve_finite_minimax(problem, {625, 256, 1e-8}, {});
  // The floor must compute what the search computes, or the comparison means nothing.
  if (outcome.index() != 0 || std::get<planning::NumericalOptimal>(outcome).value != floor_loop::search()) {
    state.SkipWithError("the bare loop disagrees with the search");
    return;
  }
  for (auto _ : state) {
    double best = floor_loop::search();
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(FourStageFloor)->Unit(benchmark::kMillisecond);

// Prints, after the runs, the least time of the search over the least time of its floor.
class FloorRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double t = run.GetAdjustedRealTime();
      auto& least = least_[run.run_name.function_name];
      if (least == 0.0 || t < least) least = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double search = least_["FourStageSearch"];
    const double bare = least_["FourStageFloor"];
    if (search > 0.0 && bare > 0.0) {
      std::printf("floor ratio (least search time / least bare-loop time): %.3f  (%.3f ms / %.3f ms)\n",
                  search / bare, search, bare);
    }
  }

 private:
  std::map<std::string, double> least_;
};

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FloorRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
