/*
 * Assembles a finite minimax problem by moving the caller's parts into the record and copying the
 * two shared sets, the disturbance set once per stage and the safe set once per state time.
 */
#include "qor/planning/builders.hpp"

#include <utility>

namespace qor::planning {

FiniteMinimaxProblem minimax_problem(model::System system, sets::Set initial, std::vector<std::vector<double>> actions,
                                     const sets::Set& disturbance, const sets::Set& safe,
                                     optimization::Objective objective, std::string problem_id,
                                     std::string request_id) {
  // Both values are read before `system` is moved into the record; T = 3 then gives three
  // disturbance sets and four safe sets.
  const std::size_t T = system.horizon();
  const std::size_t m = system.dimensions().control_dim;
  return FiniteMinimaxProblem{std::move(problem_id),
                              std::move(request_id),
                              std::move(system),
                              std::move(initial),
                              m,
                              std::move(actions),
                              std::vector<sets::Set>(T, disturbance),
                              std::vector<sets::Set>(T + 1, safe),
                              std::move(objective)};
}

}  // namespace qor::planning
