// One chosen plan of the double integrator: push every initial corner and every disturbance
// corner through the three stages, check that each state stays safe, and report the worst
// terminal cost over the reachable terminal states and where it is attained.
#include <iostream>
#include <variant>
#include <vector>

#include "qor/model/builders.hpp"
#include "qor/numeric/error.hpp"
#include "qor/optimization/builders.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/planning/worst_case.hpp"
#include "qor/sets/builders.hpp"

// Returns 0 only when the propagation and the worst-case evaluation both deliver a result. An
// unsafe state, another outcome or a caught Error returns 1.
int main() {
  using namespace qor;
  try {
    const auto system = unwrap(model::time_invariant_system({{1, 1}, {0, 1}}, {{0.5}, {1}}, 3));
    const auto w = unwrap(sets::box_corners("w", {-0.05, -0.05}, {0.05, 0.05}, 4));
    const auto safe = unwrap(sets::box("safe", {-2, -1}, {2, 1}));
    // Three stages take three controls and three disturbance sets but four safe sets, since states
    // exist at times 0 to 3. Without disturbance, (1, 0) moves to (0.75, -0.5), (0.25, -0.5) and
    // then (0, 0).
    const planning::FixedPlanProblem plan{
        .system = system,
        .initial = unwrap(sets::box_corners("x0", {0.9, -0.1}, {1.1, 0.1}, 4)),
        .controls = {{-0.5}, {0}, {0.5}},
        .disturbances = std::vector<sets::Set>(3, w),
        .safe = std::vector<sets::Set>(4, safe),
        .request_id = "chosen-plan",
    };
    const auto cost = unwrap(optimization::quadratic_objective({{2, 0}, {0, 2}}));

    // Four initial corners and four disturbance corners at each of three stages make 4 * 4 * 4 * 4
    // = 256 combinations.
    const auto propagated = planning::propagate_fixed_plan(plan, 256, {});
    if (const auto* violation = std::get_if<planning::SafetyViolation>(&propagated)) {
      std::cout << "unsafe at state time " << violation->stage << '\n';
      return 1;
    }
    // A violation was handled above, so a null pointer here means some other outcome, reported by
    // its index.
    const auto* reached = std::get_if<planning::PropagatedPlan>(&propagated);
    if (reached == nullptr) {
      std::cerr << "propagation ended with outcome alternative " << propagated.index() << '\n';
      return 1;
    }
    // The last reachable set holds the terminal states, the only ones the cost is applied to.
    const auto worst = planning::evaluate_worst_case(reached->reachable.back(), cost, 256, {});
    const auto* value = std::get_if<planning::WorstCaseValue>(&worst);
    if (value == nullptr) {
      std::cerr << "worst-case evaluation ended with outcome alternative " << worst.index() << '\n';
      return 1;
    }
    std::cout << "safe at every state time; " << value->evaluated_vertices << " terminal states\n"
              << "worst terminal cost " << value->value << " at (" << value->maximizer[0] << ", "
              << value->maximizer[1] << ")\n";
    return 0;
  } catch (const Error& e) {
    std::cerr << e.what() << '\n';
    return 1;
  }
}
