// A problem whose handles were moved from is still the same problem: the search neither crashes
// nor sees anything different.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "builders.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::planning {
namespace {

using namespace qor::planning::testing;
using qor::testing::HasDiagnostic;

// Two stages of the integrator with a disturbance set shared by both stages.
FiniteMinimaxProblem two_stage_problem() {
  const Set w = points("w", 1, {{0.0}, {0.5}});
  return FiniteMinimaxProblem{"prob", "req", integrator(2), singleton("x0", {0.0}), 1, {{0.0}, {1.0}, {-1.0}},
                              {w, w}, {box("s0", {-5}, {5}), box("s1", {-2}, {2}), box("s2", {-1}, {1})},
                              squared_distance_to_one()};
}

// The values every plan record carries, in plan order, with the outcome's own summary.
struct Summary {
  std::size_t alternative;
  double value;
  std::vector<std::size_t> minimizing;
  std::vector<double> plan_values;  // the worst value, or -1 - stage for a rejected plan
  friend bool operator==(const Summary&, const Summary&) = default;
};

Summary summarize(const FiniteMinimaxOutcome& outcome) {
  Summary s{outcome.index(), 0.0, {}, {}};
  if (const auto* o = std::get_if<NumericalOptimal>(&outcome)) {
    s.value = o->value;
    s.minimizing = o->minimizing_plan_indices;
    for (const PlanRecord& record : o->plans) {
      const auto* e = std::get_if<EvaluatedPlan>(&record);
      s.plan_values.push_back(e != nullptr ? e->value
                                           : -1.0 - static_cast<double>(std::get<RejectedPlan>(record).stage));
    }
  }
  return s;
}

TEST(MovedFromProblem, HandlesMovedAwayLeaveTheSameProblem) {
  const SearchLimits limits{100, 100, 0.0};
  FiniteMinimaxProblem problem = two_stage_problem();
  const Summary expected = summarize(solve_finite_minimax(problem, limits, RunControl{}));
  ASSERT_EQ(expected.alternative, 0U);
  ASSERT_EQ(expected.plan_values.size(), 9U);

  const model::System system = std::move(problem.system);
  const Set initial = std::move(problem.initial);
  const optimization::Objective objective = std::move(problem.objective);
  std::vector<Set> kept;
  for (Set& s : problem.disturbances) kept.push_back(std::move(s));
  for (Set& s : problem.safe) kept.push_back(std::move(s));

  EXPECT_EQ(summarize(solve_finite_minimax(problem, limits, RunControl{})), expected);
}

TEST(MovedFromProblem, AWhollyMovedProblemIsAnEmptyRequest) {
  FiniteMinimaxProblem problem = two_stage_problem();
  const FiniteMinimaxProblem taken = std::move(problem);
  // The standard library leaves moved-from strings and vectors empty, and the handles stay valid, so
  // the search reads a request without identities and rejects it as such.
  EXPECT_THAT(solve_finite_minimax(problem, SearchLimits{100, 100, 0.0}, RunControl{}),
              HasDiagnostic(DiagnosticKind::invalid_input, "finite_minimax.identity",
                            "Nonempty problem and request identities are required."));
  EXPECT_EQ(summarize(solve_finite_minimax(taken, SearchLimits{100, 100, 0.0}, RunControl{})).alternative, 0U);
}

}  // namespace
}  // namespace qor::planning
