// Memory spent before a limit or a first-plan end decides the outcome, measured with counting
// replacements of the global allocation functions (this executable's only job, so that no other
// test runs under them).

#include <gtest/gtest.h>

#include <limits>
#include <stop_token>
#include <vector>

#include "builders.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/planning/search.hpp"
#include "qor/testing/counting_allocator.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::planning {
namespace {

using namespace qor::planning::testing;
using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;

constexpr std::size_t megabyte = std::size_t{1} << 20;

// One 1-D V set of 10^6 vertices (8 MB), the same handle at every one of T stages.
FixedPlanProblem shared_disturbance_problem(std::size_t T, const Set& initial) {
  const std::size_t n = 1'000'000;
  std::vector<double> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<double>(i) * 1e-6;
  const Set w = take<Set>(Set::v_polyhedron(SetHeader{"w", 1, {}},
                                            sets::VRepresentation{matrix(n, 1, std::move(values)), matrix(0, 1, {})}));
  return FixedPlanProblem{integrator(T), initial, std::vector<std::vector<double>>(T, {0.0}),
                          std::vector<Set>(T, w), std::vector<Set>(T + 1, universal("s", 1)), "r"};
}

TEST(Memory, PropagationCountsPointsBeforeCopyingThem) {
  const auto problem = shared_disturbance_problem(20, singleton("x0", {0.0}));
  FixedPlanOutcome outcome;
  const std::size_t peak =
      qor::testing::peak_bytes_during([&] { outcome = propagate_fixed_plan(problem, 1'000'000, RunControl{}); });
  EXPECT_THAT(outcome, HasDiagnostic(DiagnosticKind::unsupported, "fixed_plan.capacity",
                                     "Generated successor count exceeds caller limit."));
  EXPECT_LT(peak, megabyte);
}

TEST(Memory, StagesServedByOneSetShareItsPoints) {
  // With no initial point the scenario count is 0 and no limit applies, so the points are built:
  // once, not once per stage.
  const auto problem = shared_disturbance_problem(20, empty("x0", 1));
  FixedPlanOutcome outcome;
  const std::size_t peak =
      qor::testing::peak_bytes_during([&] { outcome = propagate_fixed_plan(problem, 1'000'000, RunControl{}); });
  ASSERT_EQ(outcome.index(), 2U);
  EXPECT_EQ(std::get<NoScenarioPoints>(outcome).stage, 0U);
  EXPECT_LT(peak, 8 * megabyte + megabyte);
}

// K = 1000 actions over T = 3 stages: 10^9 plans, every one allowed.
FiniteMinimaxProblem billion_plan_problem() {
  std::vector<std::vector<double>> actions;
  for (int a = 0; a < 1000; ++a) actions.push_back({static_cast<double>(a) * 1e-3});
  return FiniteMinimaxProblem{"p", "r", integrator(3), singleton("x0", {0.0}), 1, actions,
                              std::vector<Set>(3, singleton("w", {0.0})), std::vector<Set>(4, universal("s", 1)),
                              affine({1.0}, 0.0)};
}

TEST(Memory, ASearchThatItsFirstPlanEndsNeverHoldsTheWholeRecordList) {
  const SearchLimits limits{std::numeric_limits<std::size_t>::max(), 1000, 0.0};
  std::stop_source source;
  source.request_stop();
  RunControl cancelled;
  cancelled.stop_token = source.get_token();
  RunControl bad_tolerance;
  bad_tolerance.relative_tolerance = -1.0;
  auto no_points = billion_plan_problem();
  no_points.initial = empty("x0", 1);

  struct Case {
    const char* name;
    FiniteMinimaxProblem problem;
    RunControl control;
    std::size_t expected;
  };
  for (const Case& c : {Case{"stopped before the call", billion_plan_problem(), cancelled, 5},
                        Case{"rejected plan request", billion_plan_problem(), bad_tolerance, 4},
                        Case{"no scenarios", no_points, RunControl{}, 3}}) {
    SCOPED_TRACE(c.name);
    for (std::size_t threads : {1U, 4U}) {
      SearchOptions options;
      options.threads = threads;
      std::size_t index = 0;
      const std::size_t peak = qor::testing::peak_bytes_during([&] {
        index = (threads == 1 ? solve_finite_minimax(c.problem, limits, c.control)
                              : search_finite_minimax(c.problem, limits, c.control, options))
                    .index();
      });
      EXPECT_EQ(index, c.expected);
      EXPECT_LT(peak, megabyte) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace qor::planning
