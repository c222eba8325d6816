// The B08 workload as a file: reading it, reading and solving it, and writing its outcome with
// full and compact records. Run from the repository root (the file is read once, up front).

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "qor/io/outcome_file.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/planning/search.hpp"

namespace {

const std::string& b08_text() {
  static const std::string text = [] {
    std::ifstream in(QOR_B08_PROBLEM_PATH, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }();
  return text;
}

qor::io::ProblemFile b08() { return std::get<qor::io::ProblemFile>(qor::io::read_problem(b08_text())); }

void BM_ReadB08(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qor::io::read_problem(b08_text()));
}
BENCHMARK(BM_ReadB08)->Unit(benchmark::kMicrosecond);

// What qor-solve does before writing: read, then the single-thread compact search.
void BM_ReadAndSolveB08(benchmark::State& state) {
  for (auto _ : state) {
    const auto file = std::get<qor::io::ProblemFile>(qor::io::read_problem(b08_text()));
    benchmark::DoNotOptimize(
        qor::planning::search_finite_minimax_compact(file.problem, file.limits, qor::planning::RunControl{}, {}));
  }
}
BENCHMARK(BM_ReadAndSolveB08)->Unit(benchmark::kMillisecond);

void BM_WriteOutcomeB08(benchmark::State& state) {
  const auto file = b08();
  const qor::planning::RunControl control{};
  if (state.range(0) == 0) {
    const auto outcome = qor::planning::search_finite_minimax(file.problem, file.limits, control, {});
    for (auto _ : state) benchmark::DoNotOptimize(qor::io::write_outcome(file.problem, outcome));
  } else {
    const auto outcome = qor::planning::search_finite_minimax_compact(file.problem, file.limits, control, {});
    for (auto _ : state) benchmark::DoNotOptimize(qor::io::write_outcome(file.problem, outcome));
  }
}
// 0: full records (every terminal set), 1: compact records.
BENCHMARK(BM_WriteOutcomeB08)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
