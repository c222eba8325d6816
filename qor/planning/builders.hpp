#pragma once
// A finite minimax problem from the parts most problems have: one safe set for every state time
// and one disturbance set for every stage. The parts are validated handles already, and the
// search checks how they fit together, so the builder only assembles: nothing can fail here.

#include <string>
#include <vector>

#include "qor/model/system.hpp"
#include "qor/optimization/objective.hpp"
#include "qor/planning/records.hpp"
#include "qor/sets/set.hpp"

namespace qor::planning {

// The ids minimax_problem gives a problem unless told otherwise.
inline constexpr const char* default_problem_id = "problem";
// (see default_problem_id)
inline constexpr const char* default_request_id = "request";

// T = system.horizon(): `disturbance` is repeated for stages 0..T-1 and `safe` for state times
// 0..T; action_dimension is the system's control dimension; each row of `actions` is one
// control offered at every stage.
[[nodiscard]] FiniteMinimaxProblem minimax_problem(model::System system, sets::Set initial,
                                                   std::vector<std::vector<double>> actions,
                                                   const sets::Set& disturbance, const sets::Set& safe,
                                                   optimization::Objective objective,
                                                   std::string problem_id = default_problem_id,
                                                   std::string request_id = default_request_id);

}  // namespace qor::planning
