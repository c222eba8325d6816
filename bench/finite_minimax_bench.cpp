// Times the finite minimax search on the full-size four-stage workload: 625 plans, each propagated
// to 256 scenarios and evaluated at 256 terminal vertices. Reports the heap allocations per call.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "qor/model/step.hpp"
#include "qor/planning/finite_minimax.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Counting replacements of the global allocation functions; malloc and free pair up behind them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace qor;

template <class T, class R>
T unwrap(R&& result) {
  if (!std::holds_alternative<T>(result)) throw std::runtime_error("benchmark problem failed to build");
  return std::get<T>(std::forward<R>(result));
}

numeric::Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return unwrap<numeric::Matrix>(numeric::Matrix::create(numeric::AuthoredMatrix{rows, cols, std::move(values)}));
}

planning::FiniteMinimaxProblem four_stage_problem() {
  const std::vector<double> times = {0.0, 1.0, 2.0, 3.0, 4.0};
  model::AuthoredDynamics dynamics;
  dynamics.A = {4, 4, {1, 0, 0, 0, -25, 1, 0, 0, 0, 0, 1, 0, 0, 0, -25, 1}};
  dynamics.B = {4, 1, {20.073, 0, -10.473, 0}};
  dynamics.E = {4, 2, {1, 0, 0, 0, 0, -1, 0, 0}};
  dynamics.offset = {0, 0, 0, 0};
  const model::SystemSpec system_spec{{4, 1, 2}, model::TimeDomain::discrete, dynamics, {}};
  auto system = unwrap<model::System>(model::System::create(system_spec, times));
  const std::vector<double> x0 = {1182.074, 119560.0, 459.832, 45260.0};
  auto initial = unwrap<sets::Set>(
      sets::Set::singleton({"b08-x0", 4, {}}, unwrap<numeric::Vector>(numeric::Vector::create(x0))));
  std::vector<sets::Set> disturbances;
  for (int k = 0; k < 4; ++k) {
    const double a = static_cast<double>(k) * 0.1 + 0.1;
    const double b = static_cast<double>(k) * 0.3 + 0.1;
    disturbances.push_back(unwrap<sets::Set>(sets::Set::v_polyhedron(
        {"b08-w" + std::to_string(k), 2, {}},
        sets::VRepresentation{matrix(4, 2, {-a, -b, -a, b, a, -b, a, b}), matrix(0, 2, {})})));
  }
  std::vector<sets::Set> safe;
  for (int k = 0; k <= 4; ++k) {
    safe.push_back(unwrap<sets::Set>(sets::Set::universal({"b08-safe" + std::to_string(k), 4, {}})));
  }
  optimization::ResidualNormDefinition residual;
  residual.map = {4, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  residual.target = {1200.0, 0.0, 450.0, 0.0};
  auto objective = unwrap<optimization::Objective>(
      optimization::Objective::create(residual, {optimization::Assurance::numerical, 1e-8, 1e-8}));
  return planning::FiniteMinimaxProblem{"b08-displayed-rounded", "issue3-report-b08", system, initial, 1,
                                        {{0.6}, {0.3}, {0.0}, {-0.3}, {-0.6}}, disturbances, safe, objective};
}

void FourStageSearch(benchmark::State& state) {
  const auto problem = four_stage_problem();
  const planning::SearchLimits limits{625, 256, 1e-8};
  const planning::RunControl control;
  std::size_t before = 0;
  std::size_t total = 0;
  for (auto _ : state) {
    before = allocations.load(std::memory_order_relaxed);
    auto outcome = planning::solve_finite_minimax(problem, limits, control);
    total += allocations.load(std::memory_order_relaxed) - before;
    if (outcome.index() != 0) state.SkipWithError("search did not find the optimum");
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["allocs_per_call"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kAvgIterations);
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

BENCHMARK_MAIN();
