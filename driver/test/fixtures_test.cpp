/*
 * Checks the fixtures in three layers: the builders that make their problems, the summaries their
 * runs return, and the message each check throws when an outcome and its oracle disagree. A
 * mismatch case either alters one oracle field through changed or hands the check an unsuitable
 * outcome, often one put together with optimal and evaluated. These cases run through one
 * parameterised test, FixtureMismatch, which compares the message caught by runtime_error_of. Two
 * helpers supply solved outcomes: integrator_outcome solves anew on each call, b08_outcome solves
 * once and shares the result.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "driver/description.hpp"
#include "driver/fixtures/b08.hpp"
#include "driver/fixtures/integrator_family.hpp"
#include "driver/fixtures/l19.hpp"
#include "driver/fixtures/support.hpp"
#include "driver/trial.hpp"
#include "qor/planning/finite_minimax.hpp"

namespace qor::driver {
namespace {

using nlohmann::json;
using planning::FiniteMinimaxOutcome;

// Returns the message of the std::runtime_error that the call throws, or a marker text when it
// returns normally, so a missing exception shows up as an unequal string. Another exception type
// passes through and fails the calling test.
std::string runtime_error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// One coordinate of the vertices in stored row order. std::get throws std::bad_variant_access for
// a set held in another representation, so this also asserts that the set is given by vertices.
std::vector<double> vertex_column(const sets::Set& set, std::size_t column) {
  const auto& v = std::get<sets::VRepresentation>(set.stored_representation()).V;
  std::vector<double> values;
  for (std::size_t i = 0; i < v.rows(); ++i) values.push_back(v.at(i, column));
  return values;
}

// ---- shared builders

TEST(FixtureSupport, RequireFixtureValueUnwrapsOrStops) {
  std::variant<int, Diagnostic> held = 7;
  EXPECT_EQ(require_fixture_value(held), 7);
  const std::variant<int, Diagnostic> refused = make_diagnostic(DiagnosticKind::unsupported, "x.y", "Whatever.");
  EXPECT_EQ(runtime_error_of([&] { std::ignore = require_fixture_value(refused); }), "invalid report fixture");
}

TEST(FixtureSupport, BuilderFailuresStopWithOneMessage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::function<void()>> failing = {
      [&] { std::ignore = make_segment_set("w", nan, 0.0); },  // matrix factory
      [&] { std::ignore = make_point_set("x", inf); },         // vector factory
      [&] { std::ignore = make_point_set("", 0.0); },          // set factory
      [&] { std::ignore = make_safe_interval(inf); },
  };
  for (std::size_t i = 0; i < failing.size(); ++i) {
    EXPECT_EQ(runtime_error_of(failing[i]), "invalid report fixture") << i;
  }
}

TEST(FixtureSupport, SetsHaveTheirIdentityLabelAndData) {
  const sets::Set point = make_point_set("p", 2.5);
  EXPECT_EQ(point.stored_description().id, "p");
  EXPECT_EQ(point.stored_description().labels, std::vector<std::string>{"x"});
  EXPECT_EQ(std::get<sets::SingletonRepresentation>(point.stored_representation()).point.at(0), 2.5);

  // The ends are given in descending order to show that they are stored as passed, not sorted. No
  // rows in R means no rays, so the segment is bounded.
  const sets::Set segment = make_segment_set("w", 2.0, -1.0);
  EXPECT_EQ(vertex_column(segment, 0), (std::vector<double>{2.0, -1.0}));
  EXPECT_EQ(std::get<sets::VRepresentation>(segment.stored_representation()).R.rows(), 0u);

  const sets::Set safe = make_safe_interval(0.5);
  EXPECT_EQ(safe.stored_description().id, "safe");
  // The interval is held as A x <= b with rows 1 and -1: x <= 0.5 and -x <= 0.5 together give -0.5
  // <= x <= 0.5.
  const auto& h = std::get<sets::HRepresentation>(safe.stored_representation());
  ASSERT_EQ(h.A.rows(), 2u);
  EXPECT_EQ(h.A.at(0, 0), 1.0);
  EXPECT_EQ(h.A.at(1, 0), -1.0);
  EXPECT_EQ(std::vector<double>(h.b.values().begin(), h.b.values().end()), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(h.A_eq.rows(), 0u);
  EXPECT_EQ(h.b_eq.size(), 0u);
}

TEST(FixtureSupport, IntegratorProblemIsTheOneStageIntegrator) {
  // The argument sets only the terminal bound: safe[0] stays at 10 while safe[1] takes 0.5. One
  // stage has two safe sets, for the state before it and the state after it.
  const planning::FiniteMinimaxProblem problem = make_integrator_problem(0.5);
  EXPECT_EQ(problem.problem_id, "issue3-integrator");
  EXPECT_EQ(problem.request_id, "report-integrator");
  EXPECT_EQ(problem.system.horizon(), 1u);
  EXPECT_EQ(problem.initial.stored_description().id, "x0");
  EXPECT_EQ(problem.action_dimension, 1u);
  EXPECT_EQ(problem.actions, (std::vector<std::vector<double>>{{0.0}, {1.0}}));
  ASSERT_EQ(problem.disturbances.size(), 1u);
  EXPECT_EQ(problem.disturbances[0].stored_description().id, "w0");
  EXPECT_EQ(vertex_column(problem.disturbances[0], 0), (std::vector<double>{0.0, 2.0}));
  ASSERT_EQ(problem.safe.size(), 2u);
  const auto bound = [](const sets::Set& s) { return std::get<sets::HRepresentation>(s.stored_representation()).b.at(0); };
  EXPECT_EQ(bound(problem.safe[0]), 10.0);
  EXPECT_EQ(bound(problem.safe[1]), 0.5);
  EXPECT_EQ(problem.safe[1].stored_description().id, "safe");
  // These are the states one step can reach from 0: action 0 with disturbance 0 or 2 gives 0 or 2,
  // action 1 gives 1 or 3. The expected values equal (x - 1)^2 there.
  const std::vector<double> xs{0.0, 1.0, 2.0, 3.0};
  const std::vector<double> values{1.0, 0.0, 1.0, 4.0};
  for (std::size_t i = 0; i < xs.size(); ++i) {
    EXPECT_EQ(std::get<double>(problem.objective.evaluate(std::span<const double>(&xs[i], 1))), values[i]);
  }
}

TEST(FixtureSupport, B08ProblemHasItsRoundedBoxes) {
  const planning::FiniteMinimaxProblem problem = make_b08_problem();
  EXPECT_EQ(problem.problem_id, "b08-displayed-rounded");
  EXPECT_EQ(problem.request_id, "issue3-report-b08");
  EXPECT_EQ(problem.system.horizon(), 4u);
  EXPECT_EQ(problem.initial.stored_description().id, "b08-x0");
  EXPECT_EQ(problem.actions, (std::vector<std::vector<double>>{{0.6}, {0.3}, {0.0}, {-0.3}, {-0.6}}));
  // Exact half-widths, one pair per stage. The third of a and the last of b lie one representable
  // step from 0.3 and 1.0, so the short decimals would not compare equal.
  const double a[] = {0.1, 0.2, 0.30000000000000004, 0.4};
  const double b[] = {0.1, 0.4, 0.7, 0.9999999999999999};
  ASSERT_EQ(problem.disturbances.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    const sets::Set& w = problem.disturbances[k];
    EXPECT_EQ(w.stored_description().id, "b08-w" + std::to_string(k));
    EXPECT_EQ(vertex_column(w, 0), (std::vector<double>{-a[k], -a[k], a[k], a[k]})) << k;
    EXPECT_EQ(vertex_column(w, 1), (std::vector<double>{-b[k], b[k], -b[k], b[k]})) << k;
  }
  ASSERT_EQ(problem.safe.size(), 5u);
  // Four stages have five state sets. A universal set excludes no state, so safety cannot reject a
  // plan of this problem.
  for (std::size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(problem.safe[k].stored_description().id, "b08-safe" + std::to_string(k));
    EXPECT_TRUE(std::holds_alternative<sets::UniversalRepresentation>(problem.safe[k].stored_representation()));
  }
  const std::vector<double> target{1200.0, 0.0, 450.0, 3.0};
  EXPECT_EQ(std::get<double>(problem.objective.evaluate(target)), 3.0);
}

// ---- summaries of a correct library, written out so that every number kind shows

TEST(FixtureSummary, EachFixtureReturnsItsSummary) {
  struct Case {
    const char* name;
    // A plain function pointer has no default arguments, so run_l19, which takes an oracle by
    // default, is wrapped in a lambda below.
    json (*run)();
    const char* text;
  };
  const Case cases[] = {
      {"l19", [] { return run_l19(); },
       R"({"evaluated_vertices":4,"maximizers":[[0.0],[2.0]],"minimizing_plan_indices":[0,1],"plan_count":2,)"
       R"("sampled_objective_values":[1.0,0.0,1.0],"status":"numerical_optimal","value":1.0,"worst_values":[1.0,1.0]})"},
      {"integrator", run_integrator,
       R"({"evaluated_vertices":4,"minimizing_plan_indices":[0],"plan_count":2,"status":"numerical_optimal",)"
       R"("value":1.0,"worst_values":[1.0,4.0]})"},
      {"all_infeasible", run_all_infeasible,
       R"({"rejected_plans":[{"action_indices":[0],"stage":1,"violating_successor":[2.0]},)"
       R"({"action_indices":[1],"stage":1,"violating_successor":[1.0]}],"status":"infeasible"})"},
      {"empty_catalogue", run_empty_catalogue, R"({"status":"empty_catalogue"})"},
      {"no_scenarios", run_no_scenarios, R"({"status":"no_scenarios"})"},
      {"unsupported", run_unsupported, R"({"field":"finite_minimax.capacity","status":"unsupported"})"},
      {"cancelled", run_cancelled, R"({"reason":"cancelled","status":"stopped"})"},
  };
  for (const Case& c : cases) {
    const json summary = c.run();
    EXPECT_EQ(canonical_text(summary), c.text) << c.name;
    EXPECT_TRUE(matches_expectation(summary, describe_fixture(c.name)["expected"], c.name)) << c.name;
  }
}

TEST(FixtureSummary, B08ReturnsTheComputedValue) {
  // The value is compared with a tolerance and then erased, so that the rest can be compared as
  // exact text. Five actions over 4 stages give 5^4 = 625 plans, and 4 corners per stage give 4^4
  // = 256 vertices for each: 625 * 256 = 160000.
  json summary = run_b08_rounded();
  ASSERT_TRUE(summary["value"].is_number_float());
  EXPECT_NEAR(summary["value"].get<double>(), 67.150601101407, 1e-8);
  EXPECT_TRUE(matches_expectation(summary, describe_fixture("b08_rounded")["expected"], "b08_rounded"));
  summary.erase("value");
  EXPECT_EQ(canonical_text(summary),
            R"({"evaluated_vertices":160000,"minimizing_plan_indices":[17,33,129],"plan_count":625,"status":"numerical_optimal"})");
}

// ---- every mismatch message, provoked by a wrong outcome or a wrong oracle

FiniteMinimaxOutcome integrator_outcome(double terminal_bound) {
  // The limits just fit the problem: 2 plans, 2 points in the stage, and no tolerance for near
  // ties. A bound of 10 keeps both plans; 0.5 rejects both, plan 0 at state 2 and plan 1 at state
  // 1.
  return planning::solve_finite_minimax(make_integrator_problem(terminal_bound), {2, 2, 0.0}, {});
}

// A plan record written by hand. Nothing ties the value, maximizer and vertex count to each other,
// so a case can state evidence that contradicts the oracle.
planning::EvaluatedPlan evaluated(std::vector<std::size_t> actions, double value, std::vector<double> maximizer,
                                  std::size_t vertices) {
  return {std::move(actions), value, std::move(maximizer), vertices, make_point_set("t", 0.0)};
}

// The minimizing indices are taken as given, not worked out from the plans, which lets a case
// leave out a tied plan.
FiniteMinimaxOutcome optimal(double value, std::vector<planning::PlanRecord> plans, std::vector<std::size_t> minimizing) {
  return planning::NumericalOptimal{"p", "r", value, std::move(plans), std::move(minimizing),
                                    planning::Assurance::numerical};
}

// Solved on first use and then shared, since the search covers 160000 vertices and several cases
// need its result. Cases alter a copy of the oracle, not this outcome.
const FiniteMinimaxOutcome& b08_outcome() {
  static const FiniteMinimaxOutcome outcome =
      planning::solve_finite_minimax(make_b08_problem(), {625, 256, 1e-8}, planning::RunControl{});
  return outcome;
}

// Works on a copy, so the shared oracle stays as it is for later cases. Altering one field at a
// time ties the message to that field.
template <class Oracle, class Change>
Oracle changed(const Oracle& oracle, Change change) {
  Oracle copy = oracle;
  change(copy);
  return copy;
}

// The label becomes part of the test name, so it may hold only letters, digits and underscores and
// must be unique within its instantiation. The call runs inside the test body, not when the case
// is registered.
struct MismatchCase {
  const char* label;
  std::function<json()> call;
  const char* message;
};

// GoogleTest finds this overload by argument-dependent lookup; without it, a failure would show
// the bytes of the struct.
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.label; }

class FixtureMismatch : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(FixtureMismatch, ThrowsTheFixtureMessage) {
  EXPECT_EQ(runtime_error_of([] { std::ignore = GetParam().call(); }), GetParam().message);
}

// For check_cancelled this is the right alternative with the wrong reason; for check_unsupported
// it is the wrong alternative.
const StopReport deadline{StopReason::deadline_expired, "late"};
// One diagnostic with the field that check_unsupported expects by default; other checks get it as
// a wrong alternative.
const std::vector<Diagnostic> capacity{make_diagnostic(DiagnosticKind::unsupported, "finite_minimax.capacity", "x")};

// There are four messages: for the alternative, the overall result, the evidence of each plan and
// the worst values. The parts left unaltered agree with the oracle, so the altered one decides
// which message appears.
INSTANTIATE_TEST_SUITE_P(
    Integrator, FixtureMismatch,
    ::testing::Values(
        MismatchCase{"other_alternative", [] { return check_integrator(planning::EmptyCatalogue{}); },
                     "integrator minimax outcome mismatch"},
        MismatchCase{"value",
                     [] { return check_integrator(integrator_outcome(10.0), changed(integrator_oracle, [](auto& o) { o.value = 2.0; })); },
                     "integrator literal minimax oracle mismatch"},
        MismatchCase{"plan_count",
                     [] { return check_integrator(integrator_outcome(10.0), changed(integrator_oracle, [](auto& o) { o.plan_count = 3; })); },
                     "integrator literal minimax oracle mismatch"},
        MismatchCase{"minimizers",
                     [] {
                       return check_integrator(integrator_outcome(10.0),
                                               changed(integrator_oracle, [](auto& o) { o.minimizing_plan_indices = {0, 1}; }));
                     },
                     "integrator literal minimax oracle mismatch"},
        MismatchCase{"vertex_count",
                     [] {
                       return check_integrator(integrator_outcome(10.0),
                                               changed(integrator_oracle, [](auto& o) { o.vertices_per_plan = 3; }));
                     },
                     "integrator plan evidence mismatch"},
        MismatchCase{"rejected_plan",
                     [] {
                       // The value 1, the two plans and minimizer 0 agree with the oracle, so the
                       // rejected second record is what fails.
                       return check_integrator(optimal(1.0, {evaluated({0}, 1.0, {0.0}, 2), planning::RejectedPlan{{1}, 1, {3.0}}}, {0}));
                     },
                     "integrator plan evidence mismatch"},
        MismatchCase{"worst_values",
                     [] {
                       // 4.5 replaces (3 - 1)^2 = 4. Plan 0 keeps its worst value 1, so the
                       // overall result still agrees.
                       return check_integrator(integrator_outcome(10.0),
                                               changed(integrator_oracle, [](auto& o) { o.worst_values = {1.0, 4.5}; }));
                     },
                     "integrator worst values mismatch"}),
    [](const auto& info) { return std::string(info.param.label); });

// Covers the fixtures whose expected outcome is not an optimum. A terminal bound of 0.5 gives the
// rejections that all_infeasible_oracle describes; a bound of 10 gives an optimum, the wrong
// alternative there.
INSTANTIATE_TEST_SUITE_P(
    IntegratorFamily, FixtureMismatch,
    ::testing::Values(
        MismatchCase{"all_infeasible_alternative", [] { return check_all_infeasible(integrator_outcome(10.0)); },
                     "all-infeasible outcome mismatch"},
        MismatchCase{"all_infeasible_stage",
                     [] { return check_all_infeasible(integrator_outcome(0.5), changed(all_infeasible_oracle, [](auto& o) { o.stage = 0; })); },
                     "all-infeasible literal oracle mismatch"},
        MismatchCase{"all_infeasible_successor_order",
                     [] {
                       // The same states, swapped: plan 0 fails at 2 and plan 1 at 1, and the
                       // order of the plans counts.
                       return check_all_infeasible(integrator_outcome(0.5), changed(all_infeasible_oracle, [](auto& o) {
                                                     o.violating_successors = {{1.0}, {2.0}};
                                                   }));
                     },
                     "all-infeasible literal oracle mismatch"},
        MismatchCase{"all_infeasible_count",
                     [] {
                       return check_all_infeasible(integrator_outcome(0.5), changed(all_infeasible_oracle, [](auto& o) {
                                                     o.violating_successors.push_back({3.0});
                                                   }));
                     },
                     "all-infeasible literal oracle mismatch"},
        MismatchCase{"empty_catalogue", [] { return check_empty_catalogue(planning::NoScenarios{}); },
                     "empty catalogue oracle mismatch"},
        MismatchCase{"no_scenarios", [] { return check_no_scenarios(planning::EmptyCatalogue{}); },
                     "no-scenarios oracle mismatch"},
        MismatchCase{"unsupported_alternative", [] { return check_unsupported(deadline); },
                     "unsupported capacity oracle mismatch"},
        MismatchCase{"unsupported_two_diagnostics",
                     [] {
                       // Both copies carry the expected field, so it is the count that fails: one
                       // diagnostic is accepted, two are not.
                       std::vector<Diagnostic> two = capacity;
                       two.push_back(capacity.front());
                       return check_unsupported(two);
                     },
                     "unsupported capacity oracle mismatch"},
        MismatchCase{"unsupported_field", [] { return check_unsupported(capacity, "finite_minimax.plans"); },
                     "unsupported capacity oracle mismatch"},
        MismatchCase{"cancelled_reason", [] { return check_cancelled(deadline); }, "cancelled search oracle mismatch"},
        MismatchCase{"cancelled_alternative", [] { return check_cancelled(capacity); },
                     "cancelled search oracle mismatch"}),
    [](const auto& info) { return std::string(info.param.label); });

std::vector<double> l19_samples() { return {1.0, 0.0, 1.0}; }
// The tie as the oracle has it: both plans have worst value 1, plan 0 at state 0 and plan 1 at
// state 2. With it the overall result agrees, and an altered maximizer or plan value is what
// fails.
FiniteMinimaxOutcome l19_tie() {
  return optimal(1.0, {evaluated({0}, 1.0, {0.0}, 2), evaluated({1}, 1.0, {2.0}, 2)}, {0, 1});
}

// Cases that call run_l19 sample and solve under an altered oracle; those that call check_l19
// supply the outcome and samples themselves. The evaluation case replaces a sample point by one
// with two coordinates, which the objective refuses.
INSTANTIATE_TEST_SUITE_P(
    L19, FixtureMismatch,
    ::testing::Values(
        MismatchCase{"evaluation",
                     [] { return run_l19(changed(l19_oracle, [](auto& o) { o.sample_points[1] = {1.0, 1.0}; })); },
                     "L19 evaluation failed"},
        MismatchCase{"samples",
                     [] { return run_l19(changed(l19_oracle, [](auto& o) { o.sample_values = {1.0, 0.0, 1.5}; })); },
                     "L19 stationary interior sample mismatch"},
        MismatchCase{"sample_count",
                     [] { return run_l19(changed(l19_oracle, [](auto& o) { o.sample_values.pop_back(); })); },
                     "L19 stationary interior sample mismatch"},
        MismatchCase{"alternative", [] { return check_l19(planning::NoScenarios{}, l19_samples()); },
                     "L19 minimax outcome mismatch"},
        MismatchCase{"first_minimizer_only",
                     [] {
                       // Both plans have value 1, so naming only the first hides a tie and must
                       // fail although the value is right.
                       return check_l19(optimal(1.0, {evaluated({0}, 1.0, {0.0}, 2), evaluated({1}, 1.0, {2.0}, 2)}, {0}),
                                        l19_samples());
                     },
                     "L19 literal minimax oracle mismatch"},
        MismatchCase{"minimizers_reordered",
                     [] { return run_l19(changed(l19_oracle, [](auto& o) { o.minimizing_plan_indices = {1, 0}; })); },
                     "L19 literal minimax oracle mismatch"},
        MismatchCase{"rejected_plan",
                     [] {
                       // A rejected record gets the message for the overall result here, whereas
                       // check_integrator reports it as plan evidence.
                       return check_l19(optimal(1.0, {evaluated({0}, 1.0, {0.0}, 2), planning::RejectedPlan{{1}, 1, {2.0}}}, {0, 1}),
                                        l19_samples());
                     },
                     "L19 literal minimax oracle mismatch"},
        MismatchCase{"maximizer",
                     [] { return check_l19(l19_tie(), l19_samples(), changed(l19_oracle, [](auto& o) { o.maximizers[1] = {1.0}; })); },
                     "L19 action endpoint evidence mismatch"},
        MismatchCase{"disturbance_vertex_as_maximizer",
                     [] {
                       return check_l19(optimal(1.0, {evaluated({0}, 1.0, {0.0}, 2), evaluated({1}, 1.0, {1.0}, 2)}, {0, 1}),
                                        l19_samples());
                     },
                     "L19 action endpoint evidence mismatch"},
        MismatchCase{"plan_value",
                     [] { return check_l19(l19_tie(), l19_samples(), changed(l19_oracle, [](auto& o) { o.plan_values[0] = 0.5; })); },
                     "L19 action endpoint evidence mismatch"},
        MismatchCase{"vertex_count",
                     [] { return run_l19(changed(l19_oracle, [](auto& o) { o.vertices_per_plan = 1; })); },
                     "L19 action endpoint evidence mismatch"}),
    [](const auto& info) { return std::string(info.param.label); });

// Most cases reuse the solved outcome. The rejected plan has to be written by hand, because the
// universal safe sets let the solver reject none. The altered total 159744 is 624 * 256, one plan
// short of the real 160000.
INSTANTIATE_TEST_SUITE_P(
    B08, FixtureMismatch,
    ::testing::Values(
        MismatchCase{"alternative", [] { return check_b08_rounded(capacity); }, "B08 whole-catalogue outcome mismatch"},
        MismatchCase{"rejected_plan",
                     [] { return check_b08_rounded(optimal(1.0, {evaluated({0}, 1.0, {0.0}, 256), planning::RejectedPlan{{1}, 2, {0.0}}}, {0})); },
                     "B08 plan rejected"},
        MismatchCase{"corner_count",
                     [] { return check_b08_rounded(b08_outcome(), changed(b08_oracle, [](auto& o) { o.vertices_per_plan = 255; })); },
                     "B08 plan corner count mismatch"},
        MismatchCase{"plan_count",
                     [] { return check_b08_rounded(b08_outcome(), changed(b08_oracle, [](auto& o) { o.plan_count = 624; })); },
                     "B08 displayed-reference literal oracle mismatch"},
        MismatchCase{"total_vertices",
                     [] { return check_b08_rounded(b08_outcome(), changed(b08_oracle, [](auto& o) { o.total_vertices = 159744; })); },
                     "B08 displayed-reference literal oracle mismatch"},
        MismatchCase{"minimizers",
                     [] {
                       return check_b08_rounded(b08_outcome(),
                                                changed(b08_oracle, [](auto& o) { o.minimizing_plan_indices = {17, 33}; }));
                     },
                     "B08 displayed-reference literal oracle mismatch"},
        MismatchCase{"value",
                     [] {
                       // A shift of 2e-8 is beyond the accepted difference between computed and
                       // displayed value; the 5e-9 used in the next test is within it.
                       return check_b08_rounded(b08_outcome(), changed(b08_oracle, [](auto& o) { o.displayed_value += 2e-8; }));
                     },
                     "B08 displayed-reference literal oracle mismatch"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FixtureB08, ValueWithinTheToleranceOfTheDisplayedReferencePasses) {
  const json summary =
      check_b08_rounded(b08_outcome(), changed(b08_oracle, [](auto& o) { o.displayed_value += 5e-9; }));
  EXPECT_EQ(summary["plan_count"], 625);
  // The summary must carry the computed value, not the displayed reference it was compared with,
  // hence the exact comparison.
  const auto& best = std::get<planning::NumericalOptimal>(b08_outcome());
  EXPECT_EQ(summary["value"].get<double>(), best.value);
}

}  // namespace
}  // namespace qor::driver
