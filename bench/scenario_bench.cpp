// One plan's exact evaluation, by the branch and bound over its scenario tree against the full
// propagation of every scenario, on the double integrator (five levels in [-1, 1], x0 = (-5, -2),
// x2 <= 2, |w|inf <= 0.1 as its four corners, terminal cost x'x) at horizons 9 and 12. The plans
// are the pruned search's candidates at horizon 9, and the 16 safe plans of least worst value
// among 2,000 spread over the catalogue at horizons 9, 12, 15 and 20 (the full propagation at 9
// and 12 only); horizon 8 is the B08 four-state
// system (five actions, four disturbance corners, residual-norm objective) instead. Counters per plan: leaves
// evaluated, tree nodes stepped, enclosures formed; whether every record equals the full propagation's (1) or not (0).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

#include "qor/pruning/certified_search.hpp"
#include "qor/pruning/exact_internal.hpp"
#include "qor/pruning/scenario_search_internal.hpp"
#include "qor/testing/workloads.hpp"

namespace {

using namespace qor;
using namespace qor::testing::workloads;

struct Setup {
  planning::FiniteMinimaxProblem problem;
  planning::SearchLimits limits;
  pruning::detail::Prepared prepared;
  std::vector<std::size_t> plans;
};

// Held in place: the prepared search refers to the problem and the limits.
std::unique_ptr<Setup> make_setup(std::size_t T, bool b08 = false) {
  auto problem = b08 ? b08_problem(T) : double_integrator_problem(T);
  auto limits = limits_for(T);
  auto prepared = std::get<pruning::detail::Prepared>(pruning::detail::prepare(problem, limits, {}));
  auto held = std::make_unique<Setup>(Setup{std::move(problem), limits, std::move(prepared), {}});
  Setup& s = *held;
  s.prepared.search.problem = &s.problem;
  s.prepared.search.limits = &s.limits;
  pruning::detail::ScenarioSearch search(s.prepared.search, {});
  std::vector<std::pair<double, std::size_t>> safe;
  const std::size_t count = s.prepared.search.plan_count;
  for (std::size_t i = 0; i < 2000; ++i) {
    const std::size_t plan = i * (count / 2000);
    const auto result = search.evaluate(plan, {});
    const auto* record = std::get_if<planning::CompactPlanRecord>(&result);
    if (record == nullptr) continue;
    if (const auto* e = std::get_if<planning::CompactEvaluatedPlan>(record)) safe.emplace_back(e->value, plan);
  }
  std::sort(safe.begin(), safe.end());
  for (std::size_t i = 0; i < safe.size() && i < 16; ++i) s.plans.push_back(safe[i].second);
  std::sort(s.plans.begin(), s.plans.end());
  return held;
}

// The problem of many close plans at horizon T under its tolerance, whose candidates are many.
std::unique_ptr<Setup> make_close_setup(std::size_t T) {
  auto problem = close_plans_problem(T);
  auto limits = close_plans_limits(T);
  auto prepared = std::get<pruning::detail::Prepared>(pruning::detail::prepare(problem, limits, {}));
  auto held = std::make_unique<Setup>(Setup{std::move(problem), limits, std::move(prepared), {}});
  held->prepared.search.problem = &held->problem;
  held->prepared.search.limits = &held->limits;
  return held;
}

Setup& setup(std::size_t T) {
  static std::map<std::size_t, std::unique_ptr<Setup>> made;
  auto& held = made[T];
  // Horizon 8 is the B08 system's; every other the double integrator's.
  if (!held) held = make_setup(T, T == 8);
  return *held;
}

bool same(const planning::CompactPlanRecord& a, const planning::CompactPlanRecord& b) {
  const auto* x = std::get_if<planning::CompactEvaluatedPlan>(&a);
  const auto* y = std::get_if<planning::CompactEvaluatedPlan>(&b);
  if (x == nullptr || y == nullptr) return false;
  if (std::bit_cast<std::uint64_t>(x->value) != std::bit_cast<std::uint64_t>(y->value)) return false;
  return x->maximizer == y->maximizer && x->evaluated_vertices == y->evaluated_vertices &&
         x->action_indices == y->action_indices;
}

void ScenarioTree(benchmark::State& state) {
  Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  pruning::detail::ScenarioSearch search(s.prepared.search, {});
  pruning::detail::ScenarioSearchCounts total;
  std::size_t evaluations = 0;
  for (auto _ : state) {
    for (const std::size_t plan : s.plans) {
      auto result = search.evaluate(plan, {});
      benchmark::DoNotOptimize(result);
      total.leaves += search.counts().leaves;
      total.nodes += search.counts().nodes;
      total.enclosures += search.counts().enclosures;
      ++evaluations;
    }
  }
  const double per = static_cast<double>(evaluations);
  state.counters["plans"] = static_cast<double>(s.plans.size());
  state.counters["leaves"] = static_cast<double>(total.leaves) / per;
  state.counters["nodes"] = static_cast<double>(total.nodes) / per;
  state.counters["enclosures"] = static_cast<double>(total.enclosures) / per;
  state.counters["per_plan"] = benchmark::Counter(per, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The full propagation of the same plans, and whether the records agree.
void FullPropagation(benchmark::State& state) {
  Setup& s = setup(static_cast<std::size_t>(state.range(0)));
  const std::size_t plans = std::min<std::size_t>(s.plans.size(), static_cast<std::size_t>(state.range(1)));
  planning::detail::PlanEvaluator evaluator(s.prepared.search);
  pruning::detail::ScenarioSearch search(s.prepared.search, {});
  bool agree = true;
  std::size_t evaluations = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < plans; ++i) {
      auto result = evaluator.evaluate_as<planning::CompactPlanRecord>(s.plans[i], {});
      state.PauseTiming();
      auto* record = std::get_if<planning::CompactPlanRecord>(&result);
      const auto mine = search.evaluate(s.plans[i], {});
      const auto* other = std::get_if<planning::CompactPlanRecord>(&mine);
      agree = agree && record != nullptr && other != nullptr && same(*record, *other);
      state.ResumeTiming();
      ++evaluations;
    }
  }
  state.counters["plans"] = static_cast<double>(plans);
  state.counters["agree"] = agree ? 1.0 : 0.0;
  state.counters["per_plan"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The candidates of the pruned search (the plans it evaluates exactly, among them every tied
// minimiser) of the double integrator at horizon 9 (workload 0) and of the many close plans at
// horizon 6 (workload 1), evaluated by the scenario tree (mode 0) or by the full propagation (mode
// 1); agree says whether every record equals the pruned search's record of that candidate.
struct CandidateSetup {
  std::unique_ptr<Setup> setup;
  std::vector<pruning::CertifiedCandidate> candidates;
};

CandidateSetup make_candidates(std::unique_ptr<Setup> setup) {
  CandidateSetup c{std::move(setup), {}};
  auto outcome = pruning::search_certified_minimax(c.setup->problem, c.setup->limits, {});
  if (auto* optimal = std::get_if<pruning::CertifiedOptimal>(&outcome)) c.candidates = optimal->report.candidates;
  return c;
}

CandidateSetup& candidate_setup(int workload) {
  static CandidateSetup nine = make_candidates(make_setup(9));
  if (workload == 0) return nine;
  static CandidateSetup close = make_candidates(make_close_setup(6));
  return close;
}

void Candidates(benchmark::State& state) {
  CandidateSetup& c = candidate_setup(static_cast<int>(state.range(0)));
  const bool full = state.range(1) == 1;
  pruning::detail::ScenarioSearch search(c.setup->prepared.search, {});
  planning::detail::PlanEvaluator evaluator(c.setup->prepared.search);
  bool agree = !c.candidates.empty();
  std::size_t evaluations = 0;
  for (auto _ : state) {
    for (const pruning::CertifiedCandidate& candidate : c.candidates) {
      const planning::CompactPlanRecord& expected = candidate.record;
      if (full) {
        auto result = evaluator.evaluate_as<planning::CompactPlanRecord>(candidate.plan, {});
        auto* record = std::get_if<planning::CompactPlanRecord>(&result);
        agree = agree && record != nullptr && same(*record, expected);
      } else {
        const auto result = search.evaluate(candidate.plan, {});
        const auto* record = std::get_if<planning::CompactPlanRecord>(&result);
        agree = agree && record != nullptr && same(*record, expected);
      }
      ++evaluations;
    }
  }
  state.counters["candidates"] = static_cast<double>(c.candidates.size());
  state.counters["agree"] = agree ? 1.0 : 0.0;
  state.counters["per_plan"] =
      benchmark::Counter(static_cast<double>(evaluations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(Candidates)->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(Candidates)->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ScenarioTree)->Arg(9)->Arg(12)->Arg(15)->Arg(20)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK(FullPropagation)->Args({9, 16})->Args({12, 2})->Args({8, 16})->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
