#include "qor/pruning/enclosure_internal.hpp"

#include <gtest/gtest.h>

#include "qor/planning/fixed_plan.hpp"
#include "qor/pruning/exact_internal.hpp"
#include "qor/pruning/test/random_problems.hpp"

namespace qor::pruning {
namespace {

using namespace qor::pruning::testing;

TEST(Interval, WideningStepsOneUlpAndKeepsNonfiniteEndpoints) {
  EXPECT_EQ(next_up(1.0), std::nextafter(1.0, 2.0));
  EXPECT_EQ(next_down(1.0), std::nextafter(1.0, 0.0));
  EXPECT_EQ(next_up(-1.0), std::nextafter(-1.0, 0.0));
  EXPECT_EQ(next_up(0.0), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(next_down(0.0), -std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(next_up(std::numeric_limits<double>::max()), std::numeric_limits<double>::infinity());
  EXPECT_EQ(next_down(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
  EXPECT_EQ(next_up(-std::numeric_limits<double>::infinity()), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(next_up(std::nan(""))));
  const Interval product = Interval{-std::numeric_limits<double>::infinity(), 1.0} * Interval{0.0, 0.0};
  EXPECT_FALSE(product.finite());
}

// Every state the exact propagation computes lies in the plan's enclosure, and every objective
// value at a terminal vertex is at most the enclosure's bound.
TEST(Enclosure, ContainsEveryComputedPointOnRandomProblems) {
  std::size_t checked = 0;
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RandomCase c = random_case(seed);
    // Universal safe sets, so that every plan propagates to its last stage.
    for (sets::Set& s : c.problem.safe) s = universal("all", c.problem.system.dimensions().state_dim);
    const planning::RunControl control;
    auto prepared = detail::prepare(c.problem, c.limits, control);
    ASSERT_TRUE(std::holds_alternative<detail::Prepared>(prepared));
    const std::size_t count = std::get<detail::Prepared>(prepared).search.plan_count;
    const auto& points = std::get<detail::Prepared>(prepared).search.points;
    const detail::PlanModel model(c.problem, points, control);
    const std::size_t n = model.states();
    const std::size_t T = model.horizon();
    std::vector<std::size_t> digits(T);
    for (std::size_t N = 0; N < count; ++N) {
      detail::plan_digits(N, model.actions(), digits);
      std::vector<std::vector<Interval>> boxes(T + 1, std::vector<Interval>(n));
      model.initial_box(boxes[0]);
      for (std::size_t k = 0; k < T; ++k) ASSERT_TRUE(model.step_box(k, boxes[k], digits[k], boxes[k + 1]));
      const auto upper = model.objective_upper(boxes[T]);
      ASSERT_TRUE(upper.has_value());

      planning::FixedPlanProblem request{c.problem.system, c.problem.initial, {}, c.problem.disturbances,
                                         c.problem.safe, "req"};
      for (const std::size_t d : digits) request.controls.push_back(c.problem.actions[d]);
      auto outcome = planning::propagate_fixed_plan(request, 1000, control);
      const auto& reachable = std::get<planning::PropagatedPlan>(outcome).reachable;
      for (std::size_t t = 1; t <= T; ++t) {
        const auto& V = std::get<sets::VRepresentation>(reachable[t].stored_representation()).V;
        for (std::size_t i = 0; i < V.rows(); ++i) {
          std::vector<double> x(n);
          for (std::size_t j = 0; j < n; ++j) {
            x[j] = V.at(i, j);
            EXPECT_TRUE(boxes[t][j].contains(x[j])) << "time " << t << " coordinate " << j;
          }
          if (t == T) {
            EXPECT_LE(*model.objective_at(x), *upper);
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace qor::pruning
