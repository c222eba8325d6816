/*
 * Describes each benchmark fixture as a JSON object holding its input, limits and expected result.
 * describe_fixture picks the builder by name; the integrator family shares one builder and varies
 * a few members, while the others are written out. The values are literals kept by hand, except
 * the b08_rounded vertices, which are taken from the built problem and written bit for bit through
 * binary64_hex. A change to a fixture therefore has to be repeated here.
 */
#include "driver/description.hpp"

#include <bit>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <variant>

#include "driver/fixtures/b08.hpp"

namespace qor::driver {
namespace {

using nlohmann::json;

// Builds a JSON array from its elements; unlike a braced list it can never be read as an object.
template <class... Items>
json array_of(Items&&... items) {
  // Pushing the items one by one keeps array_of("a", 1) an array and nests array_of(array_of(1))
  // as [[1]]. Without items the result is [], not null.
  json result = json::array();
  (result.push_back(json(std::forward<Items>(items))), ...);
  return result;
}

constexpr const char* quadratic_convention = "0.5*x'Q*x+q'x+c";

// The tolerance comes in as json so that it keeps its number type: the integer 0 prints as 0,
// 1e-08 as a floating-point number.
json limits(int max_plans, int max_points_per_stage, json near_optimal_tolerance) {
  return {{"max_plans", max_plans},
          {"max_points_per_stage", max_points_per_stage},
          {"near_optimal_tolerance", std::move(near_optimal_tolerance)}};
}

json scalar_integrator_model() {
  return {{"A", array_of(array_of(1))},
          {"B", array_of(array_of(1))},
          {"D", array_of(array_of(1))},
          {"horizon", 1},
          {"initial", array_of(0)}};
}

// With these numbers the objective is x*x - 2x + 1, that is (x - 1) squared: 1 at 0, 0 at 1, 1 at
// 2 and 4 at 3.
json unit_quadratic_objective() {
  return {{"Q", array_of(array_of(2))},
          {"c", 1},
          {"convention", quadratic_convention},
          {"q", array_of(-2)},
          {"type", "quadratic_terminal"}};
}

// From 0 the terminal state is action plus disturbance. Action 0 reaches 0 and 1 with values 1 and
// 0, action 1 reaches 1 and 2 with values 0 and 1. Both plans are worst at 1, in states 0 and 2,
// so both indices are minimizers; 2 plans times 2 vertices make the 4 evaluations.
json describe_l19() {
  return {
      {"assurance", "numerical"},
      {"expected",
       {{"evaluated_vertices", 4},
        {"maximizers", array_of(array_of(0), array_of(2))},
        {"minimizing_plan_indices", array_of(0, 1)},
        {"plan_count", 2},
        {"sampled_objective_values", array_of(1, 0, 1)},
        {"status", "numerical_optimal"},
        {"value", 1},
        {"worst_values", array_of(1, 1)}}},
      {"input",
       {{"actions", array_of(array_of(0), array_of(1))},
        {"disturbance_vertices", array_of(array_of(0), array_of(1))},
        {"model", scalar_integrator_model()},
        {"objective", unit_quadratic_objective()},
        {"safe_bound", 10}}},
      {"limits", limits(2, 2, 0)},
      {"objective_convention", quadratic_convention},
      {"problem_id", "issue3-l19"},
      {"request_id", "report-l19"},
  };
}

// The six integrator-family descriptions differ only in these members.
struct IntegratorVariant {
  // The designated initializers below must follow this declaration order; members they leave out
  // keep the defaults. A nullptr for `assurance` becomes JSON null.
  json assurance;
  json expected;
  json actions = array_of(array_of(0), array_of(1));
  json disturbance_vertices = array_of(array_of(0), array_of(2));
  bool pre_cancelled = false;
  // Being a double, this prints as 10.0, whereas the l19 description holds the integer 10.
  double safe_bound = 10.0;
  int max_plans = 2;
};

json describe_integrator_family(IntegratorVariant v) {
  return {
      {"assurance", std::move(v.assurance)},
      {"expected", std::move(v.expected)},
      {"input",
       {{"actions", std::move(v.actions)},
        {"disturbance_vertices", std::move(v.disturbance_vertices)},
        {"model", scalar_integrator_model()},
        {"objective", unit_quadratic_objective()},
        {"pre_cancelled", v.pre_cancelled},
        {"safe_bound", v.safe_bound}}},
      {"limits", limits(v.max_plans, 2, 0)},
      {"objective_convention", quadratic_convention},
      {"problem_id", "issue3-integrator"},
      {"request_id", "report-integrator"},
  };
}

// Disturbances 0 and 2 take action 0 to states 0 and 2 (worst value 1) and action 1 to states 1
// and 3 (worst value 4), so plan 0 alone is the minimizer.
json describe_integrator() {
  return describe_integrator_family({
      .assurance = "numerical",
      .expected = {{"evaluated_vertices", 4},
                   {"minimizing_plan_indices", array_of(0)},
                   {"plan_count", 2},
                   {"status", "numerical_optimal"},
                   {"value", 1},
                   {"worst_values", array_of(1, 4)}},
  });
}

json describe_all_infeasible() {
  // Under the bound 0.5, action 0 first leaves it with disturbance 2, at state 2; action 1 leaves
  // it already with disturbance 0, at state 1.
  const json rejected = array_of(
      json{{"action_indices", array_of(0)}, {"stage", 1}, {"violating_successor", array_of(2)}},
      json{{"action_indices", array_of(1)}, {"stage", 1}, {"violating_successor", array_of(1)}});
  return describe_integrator_family({
      .assurance = "numerical",
      .expected = {{"rejected_plans", rejected}, {"status", "infeasible"}},
      .safe_bound = 0.5,
  });
}

json describe_empty_catalogue() {
  return describe_integrator_family({
      .assurance = nullptr,
      .expected = {{"status", "empty_catalogue"}},
      .actions = json::array(),
  });
}

json describe_no_scenarios() {
  return describe_integrator_family({
      .assurance = nullptr,
      .expected = {{"status", "no_scenarios"}},
      .disturbance_vertices = json::array(),
  });
}

// Two actions over a horizon of 1 make 2 plans, one more than this limit allows.
json describe_unsupported() {
  return describe_integrator_family({
      .assurance = nullptr,
      .expected = {{"field", "finite_minimax.capacity"}, {"status", "unsupported"}},
      .max_plans = 1,
  });
}

json describe_cancelled() {
  return describe_integrator_family({
      .assurance = nullptr,
      .expected = {{"reason", "cancelled"}, {"status", "stopped"}},
      .pre_cancelled = true,
  });
}

// The disturbance vertices exactly as the B08 builder made them, so that the fingerprint of the
// input changes whenever the built values do, even where the authored decimals stay the same.
json b08_vertex_texts() {
  const planning::FiniteMinimaxProblem problem = make_b08_problem();
  // Nested as disturbance set, row of V, column. This variable does not hide the namespace `sets`
  // used below, since lookup before :: ignores variables.
  json sets = json::array();
  for (const sets::Set& disturbance : problem.disturbances) {
    // Held in a local because `v` points into it.
    const sets::SetRepresentation representation = disturbance.representation();
    const auto* v = std::get_if<sets::VRepresentation>(&representation);
    if (v == nullptr) throw std::runtime_error("B08 input description lost V representation");
    json rows = json::array();
    for (std::size_t i = 0; i < v->V.rows(); ++i) {
      json row = json::array();
      for (std::size_t j = 0; j < v->V.cols(); ++j) row.push_back(binary64_hex(v->V.at(i, j)));
      rows.push_back(std::move(row));
    }
    sets.push_back(std::move(rows));
  }
  return sets;
}

// Five actions over 4 stages make 5^4 = 625 plans, and 625 times 256 gives the 160000 evaluated
// vertices. The halfwidths are the authored decimals; the hex texts beside them record the values
// really built.
json describe_b08_rounded() {
  const json identity4 = array_of(array_of(1, 0, 0, 0), array_of(0, 1, 0, 0), array_of(0, 0, 1, 0),
                                  array_of(0, 0, 0, 1));
  return {
      {"assurance", "numerical"},
      {"expected",
       {{"evaluated_vertices", 160000},
        {"minimizing_plan_indices", array_of(17, 33, 129)},
        {"plan_count", 625},
        {"status", "numerical_optimal"},
        {"value", 67.150601101407}}},
      {"input",
       {{"actions", array_of(array_of(0.6), array_of(0.3), array_of(0), array_of(-0.3), array_of(-0.6))},
        {"authored_disturbance_halfwidths",
         array_of(array_of(0.1, 0.1), array_of(0.2, 0.4), array_of(0.3, 0.7), array_of(0.4, 1.0))},
        {"disturbance_vertices_binary64_hex", b08_vertex_texts()},
        {"model",
         {{"A", array_of(array_of(1, 0, 0, 0), array_of(-25, 1, 0, 0), array_of(0, 0, 1, 0),
                         array_of(0, 0, -25, 1))},
          {"B", array_of(array_of(20.073), array_of(0), array_of(-10.473), array_of(0))},
          {"D", array_of(array_of(1, 0), array_of(0, 0), array_of(0, -1), array_of(0, 0))},
          {"horizon", 4},
          {"initial", array_of(1182.074, 119560, 459.832, 45260)}}},
        {"objective",
         {{"C", identity4}, {"target", array_of(1200, 0, 450, 0)}, {"type", "residual_norm_terminal"}}},
        {"safe", "universal"}}},
      {"limits", limits(625, 256, 1e-08)},
      {"objective_convention", "Euclidean terminal residual norm"},
      {"problem_id", "b08-displayed-rounded"},
      {"request_id", "issue3-report-b08"},
  };
}

}  // namespace

// A name without a branch here throws, so a new fixture needs its own.
json describe_fixture(std::string_view name) {
  if (name == "l19") return describe_l19();
  if (name == "integrator") return describe_integrator();
  if (name == "all_infeasible") return describe_all_infeasible();
  if (name == "empty_catalogue") return describe_empty_catalogue();
  if (name == "no_scenarios") return describe_no_scenarios();
  if (name == "unsupported") return describe_unsupported();
  if (name == "cancelled") return describe_cancelled();
  if (name == "b08_rounded") return describe_b08_rounded();
  throw std::runtime_error("unknown fixture metadata");
}

// Writes the exact bits, always with 13 fraction digits, so different finite values give different
// texts. For example, 1.0 becomes 0x1.0000000000000p+0 and 0.1 becomes 0x1.999999999999ap-4. The
// sign is kept even for zero (-0x0p+0).
std::string binary64_hex(double value) {
  constexpr char digits[] = "0123456789abcdef";
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);

  std::string text = negative ? "-" : "";
  if (biased == 0x7ff) return text + (fraction == 0 ? "inf" : "nan");
  if (biased == 0 && fraction == 0) return text + "0x0p+0";
  // Subnormals have no implicit leading 1 and share the exponent -1022; the smallest is
  // 0x0.0000000000001p-1022.
  text += biased == 0 ? "0x0." : "0x1.";
  for (int shift = 48; shift >= 0; shift -= 4) text += digits[(fraction >> shift) & 0xf];
  const int exponent = biased == 0 ? -1022 : biased - 1023;
  text += exponent < 0 ? "p-" : "p+";
  text += std::to_string(exponent < 0 ? -exponent : exponent);
  return text;
}

}  // namespace qor::driver
