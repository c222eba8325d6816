/*
 * Provides a compile-time table that pairs a fixture's name with its description as one line of
 * JSON, which tests can look up by name or walk in order. A description states the problem under
 * input, the search bounds under limits and the result under expected, so the small cases can be
 * checked by hand from their own text. Because the comparison is on bytes, key order, spacing and
 * number spelling are all part of the data, and an edit that keeps the JSON equal in meaning can
 * still break a match.
 */
#pragma once
// The canonical description texts of the eight fixtures as published, copied here by hand and
// kept apart from the code that builds them: the tests compare the two byte for byte.

#include <array>
#include <string_view>

namespace qor::driver::test_data {

// Both views point at string literals, which live as long as the program, so an entry can be
// copied freely and frees nothing. An entry built from a temporary std::string would dangle.
struct LiteralDescription {
  // The key that tells entries apart: the six texts from integrator to cancelled carry the same
  // problem_id and request_id, so neither of those identifies a fixture.
  std::string_view name;
  // Compact JSON whose object keys stand in byte order, capitals before lower case, as in Q, c,
  // convention, q, type. Numbers keep their own spelling: safe_bound is 10 in l19 but 10.0 in
  // integrator, equal in value yet different as bytes.
  std::string_view text;
};

// With Q=2, q=-2 and c=1 the objective is (x-1)^2, where x is action plus disturbance. In
// integrator, action 0 reaches 0 and 2 and costs 1 at worst, while action 1 reaches 1 and 3 and
// costs 4, hence value 1 at plan 0. all_infeasible lowers safe_bound to 0.5, which 2 and 1 exceed.
// In b08_rounded, five actions over four stages give 625 plans, four vertices per stage give 256
// sequences, and 625 * 256 = 160000. The array size must follow the entries: too few initialisers
// would leave empty views at the end.
inline constexpr std::array<LiteralDescription, 8> literal_descriptions{{
    {"l19",
     R"json({"assurance":"numerical","expected":{"evaluated_vertices":4,"maximizers":[[0],[2]],"minimizing_plan_indices":[0,1],"plan_count":2,"sampled_objective_values":[1,0,1],"status":"numerical_optimal","value":1,"worst_values":[1,1]},"input":{"actions":[[0],[1]],"disturbance_vertices":[[0],[1]],"model":{"A":[[1]],"B":[[1]],"D":[[1]],"horizon":1,"initial":[0]},"objective":{"Q":[[2]],"c":1,"convention":"0.5*x'Q*x+q'x+c","q":[-2],"type":"quadratic_terminal"},"safe_bound":10},"limits":{"max_plans":2,"max_points_per_stage":2,"near_optimal_tolerance":0},"objective_convention":"0.5*x'Q*x+q'x+c","problem_id":"issue3-l19","request_id":"report-l19"})json"},
    {"integrator",
     R"json({"assurance":"numerical","expected":{"evaluated_vertices":4,"minimizing_plan_indices":[0],"plan_count":2,"status":"numerical_optimal","value":1,"worst_values":[1,4]},"input":{"actions":[[0],[1]],"disturbance_vertices":[[0],[2]],"model":{"A":[[1]],"B":[[1]],"D":[[1]],"horizon":1,"initial":[0]},"objective":{"Q":[[2]],"c":1,"convention":"0.5*x'Q*x+q'x+c","q":[-2],"type":"quadratic_terminal"},"pre_cancelled":false,"safe_bound":10.0},"limits":{"max_plans":2,"max_points_per_stage":2,"near_optimal_tolerance":0},"objective_convention":"0.5*x'Q*x+q'x+c","problem_id":"issue3-integrator","request_id":"report-integrator"})json"},
    {"all_infeasible",
     R"json({"assurance":"numerical","expected":{"rejected_plans":[{"action_indices":[0],"stage":1,"violating_successor":[2]},{"action_indices":[1],"stage":1,"violating_successor":[1]}],"status":"infeasible"},"input":{"actions":[[0],[1]],"disturbance_vertices":[[0],[2]],"model":{"A":[[1]],"B":[[1]],"D":[[1]],"horizon":1,"initial":[0]},"objective":{"Q":[[2]],"c":1,"convention":"0.5*x'Q*x+q'x+c","q":[-2],"type":"quadratic_terminal"},"pre_cancelled":false,"safe_bound":0.5},"limits":{"max_plans":2,"max_points_per_stage":2,"near_optimal_tolerance":0},"objective_convention":"0.5*x'Q*x+q'x+c","problem_id":"issue3-integrator","request_id":"report-integrator"})json"},
    {"empty_catalogue",
     R"json({"assurance":null,"expected":{"status":"empty_catalogue"},"input":{"actions":[],"disturbance_vertices":[[0],[2]],"model":{"A":[[1]],"B":[[1]],"D":[[1]],"horizon":1,"initial":[0]},"objective":{"Q":[[2]],"c":1,"convention":"0.5*x'Q*x+q'x+c","q":[-2],"type":"quadratic_terminal"},"pre_cancelled":false,"safe_bound":10.0},"limits":{"max_plans":2,"max_points_per_stage":2,"near_optimal_tolerance":0},"objective_convention":"0.5*x'Q*x+q'x+c","problem_id":"issue3-integrator","request_id":"report-integrator"})json"},
    {"no_scenarios",
     R"json({"assurance":null,"expected":{"status":"no_scenarios"},"input":{"actions":[[0],[1]],"disturbance_vertices":[],"model":{"A":[[1]],"B":[[1]],"D":[[1]],"horizon":1,"initial":[0]},"objective":{"Q":[[2]],"c":1,"convention":"0.5*x'Q*x+q'x+c","q":[-2],"type":"quadratic_terminal"},"pre_cancelled":false,"safe_bound":10.0},"limits":{"max_plans":2,"max_points_per_stage":2,"near_optimal_tolerance":0},"objective_convention":"0.5*x'Q*x+q'x+c","problem_id":"issue3-integrator","request_id":"report-integrator"})json"},
    {"unsupported",
     R"json({"assurance":null,"expected":{"field":"finite_minimax.capacity","status":"unsupported"},"input":{"actions":[[0],[1]],"disturbance_vertices":[[0],[2]],"model":{"A":[[1]],"B":[[1]],"D":[[1]],"horizon":1,"initial":[0]},"objective":{"Q":[[2]],"c":1,"convention":"0.5*x'Q*x+q'x+c","q":[-2],"type":"quadratic_terminal"},"pre_cancelled":false,"safe_bound":10.0},"limits":{"max_plans":1,"max_points_per_stage":2,"near_optimal_tolerance":0},"objective_convention":"0.5*x'Q*x+q'x+c","problem_id":"issue3-integrator","request_id":"report-integrator"})json"},
    {"cancelled",
     R"json({"assurance":null,"expected":{"reason":"cancelled","status":"stopped"},"input":{"actions":[[0],[1]],"disturbance_vertices":[[0],[2]],"model":{"A":[[1]],"B":[[1]],"D":[[1]],"horizon":1,"initial":[0]},"objective":{"Q":[[2]],"c":1,"convention":"0.5*x'Q*x+q'x+c","q":[-2],"type":"quadratic_terminal"},"pre_cancelled":true,"safe_bound":10.0},"limits":{"max_plans":2,"max_points_per_stage":2,"near_optimal_tolerance":0},"objective_convention":"0.5*x'Q*x+q'x+c","problem_id":"issue3-integrator","request_id":"report-integrator"})json"},
    {"b08_rounded",
     R"json({"assurance":"numerical","expected":{"evaluated_vertices":160000,"minimizing_plan_indices":[17,33,129],"plan_count":625,"status":"numerical_optimal","value":67.150601101407},"input":{"actions":[[0.6],[0.3],[0],[-0.3],[-0.6]],"authored_disturbance_halfwidths":[[0.1,0.1],[0.2,0.4],[0.3,0.7],[0.4,1.0]],"disturbance_vertices_binary64_hex":[[["-0x1.999999999999ap-4","-0x1.999999999999ap-4"],["-0x1.999999999999ap-4","0x1.999999999999ap-4"],["0x1.999999999999ap-4","-0x1.999999999999ap-4"],["0x1.999999999999ap-4","0x1.999999999999ap-4"]],[["-0x1.999999999999ap-3","-0x1.999999999999ap-2"],["-0x1.999999999999ap-3","0x1.999999999999ap-2"],["0x1.999999999999ap-3","-0x1.999999999999ap-2"],["0x1.999999999999ap-3","0x1.999999999999ap-2"]],[["-0x1.3333333333334p-2","-0x1.6666666666666p-1"],["-0x1.3333333333334p-2","0x1.6666666666666p-1"],["0x1.3333333333334p-2","-0x1.6666666666666p-1"],["0x1.3333333333334p-2","0x1.6666666666666p-1"]],[["-0x1.999999999999ap-2","-0x1.fffffffffffffp-1"],["-0x1.999999999999ap-2","0x1.fffffffffffffp-1"],["0x1.999999999999ap-2","-0x1.fffffffffffffp-1"],["0x1.999999999999ap-2","0x1.fffffffffffffp-1"]]],"model":{"A":[[1,0,0,0],[-25,1,0,0],[0,0,1,0],[0,0,-25,1]],"B":[[20.073],[0],[-10.473],[0]],"D":[[1,0],[0,0],[0,-1],[0,0]],"horizon":4,"initial":[1182.074,119560,459.832,45260]},"objective":{"C":[[1,0,0,0],[0,1,0,0],[0,0,1,0],[0,0,0,1]],"target":[1200,0,450,0],"type":"residual_norm_terminal"},"safe":"universal"},"limits":{"max_plans":625,"max_points_per_stage":256,"near_optimal_tolerance":1e-08},"objective_convention":"Euclidean terminal residual norm","problem_id":"b08-displayed-rounded","request_id":"issue3-report-b08"})json"},
}};

}  // namespace qor::driver::test_data
