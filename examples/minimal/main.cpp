// A double integrator (position, speed) over three stages with five accelerations to choose
// from at each stage: 125 plans. The search keeps the plans whose states stay in the safe box
// for every initial corner and every disturbance corner, and among them returns those with the
// least worst terminal cost x'x.
#include <iostream>

#include "qor/model/builders.hpp"
#include "qor/numeric/error.hpp"
#include "qor/optimization/builders.hpp"
#include "qor/planning/builders.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/summary.hpp"
#include "qor/sets/builders.hpp"

int main() {
  using namespace qor;
  try {
    const auto problem = planning::minimax_problem(
        unwrap(model::time_invariant_system({{1, 1}, {0, 1}}, {{0.5}, {1}}, 3)),  // x+ = A x + B u + w
        unwrap(sets::box_corners("x0", {0.9, -0.1}, {1.1, 0.1}, 4)),              // initial states
        {{-1}, {-0.5}, {0}, {0.5}, {1}},                                          // accelerations
        unwrap(sets::box_corners("w", {-0.05, -0.05}, {0.05, 0.05}, 4)),          // disturbance
        unwrap(sets::box("safe", {-2, -1}, {2, 1})),                              // safe states
        unwrap(optimization::quadratic_objective({{2, 0}, {0, 2}})));             // x'x
    const planning::SearchLimits limits{.max_plans = 125, .max_points_per_stage = 256, .near_optimal_tolerance = 1e-9};
    const auto outcome = planning::solve_finite_minimax(problem, limits, {});
    std::cout << planning::summary(problem, outcome);
    return outcome.index() == 0 ? 0 : 1;
  } catch (const Error& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
