// Evaluation is on the hot path of the searches: it must not allocate when it succeeds, measured
// with counting replacements of the global allocation functions.

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "qor/optimization/objective.hpp"
#include "qor/optimization/test/builders.hpp"
#include "qor/testing/counting_allocator.hpp"

namespace qor::optimization {
namespace {

using test::affine;
using test::make_objective;
using test::quadratic;
using test::residual;

TEST(ObjectiveEvaluateAllocation, SuccessfulEvaluationsAllocateNothing) {
  const std::vector<Objective> objectives = {
      make_objective(affine({1, -2, 3, 0.5}, 1.0)),
      make_objective(quadratic(4, 4, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}, {1, 1, 1, 1}, 0.0)),
      make_objective(residual(4, 4, {1, 2, 0, 0, 0, 1, 2, 0, 0, 0, 1, 2, 2, 0, 0, 1}, {1, 2, 3, 4})),
  };
  const std::vector<double> point{0.5, -1.5, 2.0, 3.0};
  double total = 0.0;
  const std::size_t before = qor::testing::allocation_count();
  for (const Objective& objective : objectives) {
    for (int repeat = 0; repeat < 100; ++repeat) {
      const EvaluationResult result = objective.evaluate(point);
      total += std::get<double>(result);
    }
  }
  EXPECT_EQ(qor::testing::allocation_count() - before, 0u);
  EXPECT_GT(total, 0.0);
}

}  // namespace
}  // namespace qor::optimization
