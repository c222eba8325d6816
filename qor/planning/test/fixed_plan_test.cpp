/*
 * Checks propagate_fixed_plan, which steps each initial point under a given control sequence and
 * every disturbance point, and safe_contains, the membership test behind its safety checks. A call
 * first validates the request, then tests the initial points against safe[0], and then for each
 * stage forms the successors and tests them against the next safe set. The tests pin how a call
 * ends: with the reachable sets, at the first violation, at a stage without points, with a
 * Diagnostic for a bad request, or with a stop report for cancellation, deadline or nonfinite
 * arithmetic. Many cases set up two possible endings at once, so that they also fix which one
 * wins.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "builders.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::planning {
namespace {

using namespace qor::planning::testing;
using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;
constexpr auto invalid_input = DiagnosticKind::invalid_input;
constexpr auto unsupported_kind = DiagnosticKind::unsupported;

// One stage of the integrator from 0 with the disturbance segment {0, 2}, safe within [-10, 10].
FixedPlanProblem one_stage() {
  // The control is 1, so the state 0 moves to 0 + 1 + 0 = 1 and 0 + 1 + 2 = 3. One stage needs two
  // safe sets: safe[0] bounds the initial points and safe[1] the successors. No set here carries
  // coordinate labels; tests that need them replace the set.
  return FixedPlanProblem{integrator(1),
                          singleton("x0", {0.0}),
                          {{1.0}},
                          {points("w0", 1, {{0.0}, {2.0}})},
                          {box("s0", {-10}, {10}), box("s1", {-10}, {10})},
                          "req"};
}

TEST(FixedPlan, PropagatesAllScenariosIntoVSets) {
  auto problem = one_stage();
  problem.initial = points("x0", 1, {{0.0}, {1.0}}, {"pos"});
  const auto outcome = propagate_fixed_plan(problem, 100, RunControl{});
  // Outcomes are told apart by their position in the variant: 0 propagated plan, 1 safety
  // violation, 2 no scenario points, 3 Diagnostic, 4 stop report. Reordering the alternatives
  // breaks these tests. The check is an ASSERT because the std::get after it would throw on
  // another alternative.
  ASSERT_EQ(outcome.index(), 0U);
  const auto& plan = std::get<PropagatedPlan>(outcome);
  EXPECT_EQ(plan.assurance, Assurance::numerical);
  // A horizon of T gives T + 1 sets, the initial one included.
  ASSERT_EQ(plan.reachable.size(), 2U);
  EXPECT_EQ(plan.reachable[0].description(), problem.initial.description());  // the caller's set itself
  const auto& d = *plan.reachable[1].description();
  // The ID joins the initial set's ID and the request ID, each preceded by its length and a colon,
  // and then the stage: 2:x0, 3:req, 1.
  EXPECT_EQ(d.id, "fixed-plan/2:x03:req1");
  EXPECT_EQ(d.representation_tag, "qor.polyhedron.v");
  // The successor set takes its coordinate names from the initial set.
  EXPECT_EQ(d.labels, std::vector<std::string>{"pos"});
  const auto& v = std::get<sets::VRepresentation>(plan.reachable[1].stored_representation());
  // Point-major order: successors of x = 0 first, one per disturbance point.
  ASSERT_EQ(v.V.rows(), 4U);
  EXPECT_EQ(v.V.at(0, 0), 1.0);
  EXPECT_EQ(v.V.at(1, 0), 3.0);
  EXPECT_EQ(v.V.at(2, 0), 2.0);
  EXPECT_EQ(v.V.at(3, 0), 4.0);
  // Successors are stored as vertices only; a row in R would be a ray and make the set unbounded.
  EXPECT_EQ(v.R.rows(), 0U);
}

TEST(FixedPlan, ReachableIdentityIsLengthPrefixed) {
  // The state stays at 0 throughout, so only the naming is under test. The request ID ends in a
  // digit on purpose, because the stage number follows it with no separator.
  FixedPlanProblem problem{integrator(2), singleton("x0", {0.0}), {{0.0}, {0.0}},
                           {singleton("w0", {0.0}), singleton("w1", {0.0})},
                           {universal("s0", 1), universal("s1", 1), universal("s2", 1)}, "req/plan/3"};
  const auto outcome = propagate_fixed_plan(problem, 1, RunControl{});
  ASSERT_EQ(outcome.index(), 0U);
  // The length 10 covers exactly req/plan/3, which leaves 2 as the stage. Without the length, the
  // trailing 32 could also be read as stage 32 of a request named req/plan/.
  EXPECT_EQ(std::get<PropagatedPlan>(outcome).reachable[2].description()->id, "fixed-plan/2:x010:req/plan/32");
}

TEST(FixedPlan, HorizonZeroTestsOnlyTheInitialPoints) {
  FixedPlanProblem problem{integrator(0), points("x0", 1, {{0.5}, {-0.5}}), {}, {}, {box("s0", {-1}, {1})}, "r"};
  auto outcome = propagate_fixed_plan(problem, 2, RunControl{});
  ASSERT_EQ(outcome.index(), 0U);
  EXPECT_EQ(std::get<PropagatedPlan>(outcome).reachable.size(), 1U);

  // Now 0.5 still passes but -0.5 lies below -0.25, so the second initial point is the one
  // reported. With no step taken, violating_successor holds the initial point itself and the stage
  // is 0.
  problem.safe = {box("s0", {-0.25}, {1})};
  outcome = propagate_fixed_plan(problem, 2, RunControl{});
  ASSERT_EQ(outcome.index(), 1U);
  EXPECT_EQ(std::get<SafetyViolation>(outcome).stage, 0U);
  EXPECT_EQ(std::get<SafetyViolation>(outcome).violating_successor, std::vector<double>{-0.5});
}

TEST(FixedPlan, ViolationReportsStageAndFirstFailingSuccessor) {
  auto problem = one_stage();
  // Of the successors 1 and 3, the first stays below 2.5 and the second does not. The reported
  // stage is the index of the safe set that failed, not of the control that led there.
  problem.safe[1] = box("s1", {-10}, {2.5});
  const auto outcome = propagate_fixed_plan(problem, 2, RunControl{});
  ASSERT_EQ(outcome.index(), 1U);
  EXPECT_EQ(std::get<SafetyViolation>(outcome).stage, 1U);
  EXPECT_EQ(std::get<SafetyViolation>(outcome).violating_successor, std::vector<double>{3.0});
}

TEST(FixedPlan, NoScenarioPointsStages) {
  auto problem = one_stage();
  problem.initial = empty("x0", 1);
  // No scenarios, so the successor limit does not apply (the two disturbance points still count).
  auto outcome = propagate_fixed_plan(problem, 2, RunControl{});
  ASSERT_EQ(outcome.index(), 2U);
  EXPECT_EQ(std::get<NoScenarioPoints>(outcome).stage, 0U);

  // The empty disturbance of stage 1 is reached only after stage 0 propagated safely.
  FixedPlanProblem two{integrator(2), singleton("x0", {0.0}), {{0.0}, {0.0}},
                       {points("w0", 1, {{0.0}, {1.0}}), points("w1", 1, {})},
                       {universal("s0", 1), universal("s1", 1), universal("s2", 1)}, "r"};
  outcome = propagate_fixed_plan(two, 2, RunControl{});
  ASSERT_EQ(outcome.index(), 2U);
  // The stage counts state sets: the empty disturbances[1] leaves no points for the state set at
  // index 2.
  EXPECT_EQ(std::get<NoScenarioPoints>(outcome).stage, 2U);
  // Stage 1 holds the points 0 and 1, and 1 now exceeds 0.5. This violation is met before the
  // empty disturbance is used, so it decides the outcome.
  two.safe[1] = box("s1", {-1}, {0.5});
  outcome = propagate_fixed_plan(two, 2, RunControl{});
  ASSERT_EQ(outcome.index(), 1U);
  EXPECT_EQ(std::get<SafetyViolation>(outcome).stage, 1U);
}

TEST(FixedPlan, ValidationOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*mutate)(FixedPlanProblem&, RunControl&);
    DiagnosticKind kind;
    const char* field;
    const char* message;
  };
  const Case cases[] = {
      {"empty request id before horizon",
       [](FixedPlanProblem& p, RunControl&) {
         // Clearing the controls as well breaks the horizon check, so the case shows that the
         // request ID is tested first.
         p.request_id.clear();
         p.controls.clear();
       },
       invalid_input, "fixed_plan.request", "A nonempty caller-unique request ID is required."},
      {"controls count", [](FixedPlanProblem& p, RunControl&) { p.controls.push_back({0.0}); }, invalid_input,
       "fixed_plan.horizon", "Controls, disturbances and safe sets must match the system horizon."},
      {"safe count", [](FixedPlanProblem& p, RunControl&) { p.safe.pop_back(); }, invalid_input, "fixed_plan.horizon",
       "Controls, disturbances and safe sets must match the system horizon."},
      {"negative tolerance", [](FixedPlanProblem&, RunControl& c) { c.relative_tolerance = -1e-9; }, invalid_input,
       "fixed_plan.numerical", "Numerical tolerances must be finite and nonnegative."},
      {"infinite tolerance",
       [](FixedPlanProblem& p, RunControl& c) {
         // The initial set is also given the wrong dimension, which must stay unreported because
         // tolerances are checked before dimensions.
         c.absolute_tolerance = std::numeric_limits<double>::infinity();
         p.initial = universal("x0", 2);
       },
       invalid_input, "fixed_plan.numerical", "Numerical tolerances must be finite and nonnegative."},
      {"initial dimension",
       [](FixedPlanProblem& p, RunControl&) {
         p.initial = singleton("x0", {0.0, 0.0});
       },
       invalid_input, "fixed_plan.initial.dimension", "Initial state dimension differs from model."},
      {"control length",
       [](FixedPlanProblem& p, RunControl&) {
         p.controls[0] = {1.0, 2.0};
       },
       invalid_input, "fixed_plan.stage.dimension", "Control or disturbance dimension differs from model."},
      {"disturbance dimension", [](FixedPlanProblem& p, RunControl&) { p.disturbances[0] = universal("w", 2); },
       invalid_input, "fixed_plan.stage.dimension", "Control or disturbance dimension differs from model."},
      {"nonfinite control before safe checks",
       [](FixedPlanProblem& p, RunControl&) {
         // The three-dimensional safe set would fail too, but the controls are tested for finite
         // values before any safe set is looked at.
         p.controls[0] = {std::numeric_limits<double>::quiet_NaN()};
         p.safe[0] = universal("s", 3);
       },
       invalid_input, "fixed_plan.control", "Controls must be finite."},
      {"safe dimension", [](FixedPlanProblem& p, RunControl&) { p.safe[1] = universal("s1", 2); }, invalid_input,
       "fixed_plan.safe.dimension", "Safe set dimensions or named coordinates differ from initial state."},
      {"safe labels differ",
       [](FixedPlanProblem& p, RunControl&) {
         p.initial = points("x0", 1, {{0.0}}, {"a"});
         p.safe[1] = box("s1", {-1}, {1}, {"b"});
       },
       invalid_input, "fixed_plan.safe.dimension",
       "Safe set dimensions or named coordinates differ from initial state."},
      {"V safe set before later safe dimension and before enumeration",
       [](FixedPlanProblem& p, RunControl&) {
         // Three faults at once. Safe sets are checked one after another, so the representation of
         // safe[0] is reported before the dimension of safe[1], and both come before the universal
         // initial set is rejected for having no vertex description.
         p.safe[0] = points("s0", 1, {{0.0}});
         p.safe[1] = universal("s1", 4);
         p.initial = universal("x0", 1);
       },
       unsupported_kind, "fixed_plan.safe.representation",
       "Safe set requires H, singleton, universal or empty representation."},
      {"initial H set", [](FixedPlanProblem& p, RunControl&) { p.initial = box("x0", {0}, {1}); }, unsupported_kind,
       "fixed_plan.representation",
       "Initial and disturbance sets require complete bounded V descriptions or singletons."},
      {"disturbance with rays",
       [](FixedPlanProblem& p, RunControl&) {
         // The second matrix holds a ray in direction 1 from the vertex 0. The set is in V form,
         // so it passes the representation check and fails only the later one for boundedness.
         p.disturbances[0] = take<Set>(
             Set::v_polyhedron(SetHeader{"w", 1, {}}, sets::VRepresentation{matrix(1, 1, {0}), matrix(1, 1, {1})}));
       },
       unsupported_kind, "fixed_plan.bounded", "Unbounded V sets are unsupported."},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid problem and control, so no mutation carries over into
    // the next.
    auto problem = one_stage();
    RunControl control;
    c.mutate(problem, control);
    EXPECT_THAT(propagate_fixed_plan(problem, 100, control), HasDiagnostic(c.kind, c.field, c.message)) << c.name;
  }
}

TEST(FixedPlan, LabelsAreComparedOnlyWhenBothSidesHaveThem) {
  auto problem = one_stage();
  problem.initial = points("x0", 1, {{0.0}}, {"pos"});
  problem.safe[1] = box("s1", {-10}, {10}, {"pos"});
  EXPECT_EQ(propagate_fixed_plan(problem, 100, RunControl{}).index(), 0U);
  // The singleton has no labels, so the name "other" has nothing to clash with and the problem is
  // accepted.
  problem.initial = singleton("x0", {0.0});
  problem.safe[1] = box("s1", {-10}, {10}, {"other"});
  EXPECT_EQ(propagate_fixed_plan(problem, 100, RunControl{}).index(), 0U);
}

TEST(FixedPlan, PointAndSuccessorCapacity) {
  // 2 initial vertices x 3 x 4 disturbance points = 24 scenarios.
  FixedPlanProblem problem{integrator(2), points("x0", 1, {{0.0}, {1.0}}), {{0.0}, {0.0}},
                           {points("w0", 1, {{0}, {1}, {2}}), points("w1", 1, {{0}, {1}, {2}, {3}})},
                           {universal("s0", 1), universal("s1", 1), universal("s2", 1)}, "r"};
  // The limit is inclusive: 24 successors fit a limit of 24, and 23 is refused. Stage 1 alone has
  // only 2 x 3 = 6 points, so it is the last stage that decides.
  const auto passed = propagate_fixed_plan(problem, 24, RunControl{});
  ASSERT_EQ(passed.index(), 0U);
  EXPECT_EQ(
      std::get<sets::VRepresentation>(std::get<PropagatedPlan>(passed).reachable[2].stored_representation()).V.rows(),
      24U);
  EXPECT_THAT(
      propagate_fixed_plan(problem, 23, RunControl{}),
      HasDiagnostic(unsupported_kind, "fixed_plan.capacity", "Generated successor count exceeds caller limit."));

  // An empty stage switches the test off for the later stages.
  problem.disturbances[0] = points("w0", 1, {});
  problem.disturbances[1] = points("w1", 1, {{0}, {1}, {2}, {3}});
  // Each set's own point count still applies, and the 4 points of w1 just fit. The counts are not
  // added up, as 2 + 0 + 4 = 6 would exceed the limit.
  EXPECT_EQ(propagate_fixed_plan(problem, 4, RunControl{}).index(), 2U);

  auto one = one_stage();
  // At limit 0 even one point is too many. A singleton and a V set are counted on different paths,
  // hence the different message once the initial set becomes a V set below.
  EXPECT_THAT(
      propagate_fixed_plan(one, 0, RunControl{}),
      HasDiagnostic(unsupported_kind, "fixed_plan.capacity", "Initial or disturbance point exceeds caller limit."));
  one.initial = points("x0", 1, {{0.0}});
  EXPECT_THAT(propagate_fixed_plan(one, 0, RunControl{}),
              HasDiagnostic(unsupported_kind, "fixed_plan.capacity", "Point count exceeds caller limit."));
}

TEST(FixedPlan, CoordinatelessScenariosCannotOverrunTheSuccessorBuffer) {
  // 2^63 disturbance points without coordinates take no memory, but their successors in R^2 would
  // need 2^64 doubles: never a wrapped buffer size. They are stepped and tested without being
  // stored, so the propagation ends as it would have: at its first violation or at a stop (and
  // after the last successor with the storage Diagnostic of the stage's set).
  const std::size_t many = std::size_t{1} << 63;
  const Set w =
      take<Set>(Set::v_polyhedron(SetHeader{"w", 0, {}}, sets::VRepresentation{matrix(many, 0, {}), matrix(0, 0, {})}));
  // The system is the identity on R^2 with no control or disturbance coordinates, so every
  // successor is (0, 0). Its single control is therefore an empty vector.
  FixedPlanProblem problem{system(2, 0, 0, {1, 0, 0, 1}, {}, {}, {0, 0}, 1), singleton("x0", {0.0, 0.0}), {{}}, {w},
                           {universal("s0", 2), universal("s1", 2)}, "r"};
  RunControl soon;
  // Stepping 2^63 points would never finish, so this ends only if the deadline is polled within a
  // stage, not just between stages.
  soon.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  const auto stopped = propagate_fixed_plan(problem, std::numeric_limits<std::size_t>::max(), soon);
  ASSERT_EQ(stopped.index(), 4U);
  EXPECT_EQ(std::get<StopReport>(stopped).reason, StopReason::deadline_expired);

  // The box leaves out (0, 0), so the very first successor violates it and the call returns
  // quickly without any deadline.
  problem.safe[1] = box("s1", {1.0, 1.0}, {2.0, 2.0});
  const auto violated = propagate_fixed_plan(problem, std::numeric_limits<std::size_t>::max(), RunControl{});
  ASSERT_EQ(violated.index(), 1U);
  EXPECT_EQ(std::get<SafetyViolation>(violated).stage, 1U);
  EXPECT_EQ(std::get<SafetyViolation>(violated).violating_successor, (std::vector<double>{0.0, 0.0}));

  // The search's own propagation does the same.
  const FiniteMinimaxProblem search{
      "p", "r", problem.system, problem.initial, 0, {{}}, problem.disturbances, problem.safe, affine({0.0, 0.0}, 0.0)};
  // One action over one stage makes a single plan, which fits the plan limit of 1. Its rejection
  // leaves no feasible plan.
  const auto outcome = solve_finite_minimax(search, SearchLimits{1, std::numeric_limits<std::size_t>::max(), 0.0}, {});
  ASSERT_EQ(outcome.index(), 1U);
  EXPECT_EQ(std::get<Infeasible>(outcome).rejected_plans.at(0).stage, 1U);
}

TEST(SafeContains, ToleranceEdgesAndRowOrder) {
  // The lower bound is so remote that only x <= 1 decides the finite checks on this set.
  const Set half_line = box("s", {-1e300}, {1.0});
  struct Case {
    double x;
    Containment expected;
  };
  for (const Case c : {Case{1.0 + 5e-9, Containment::inside}, Case{1.0 + 3e-8, Containment::outside},
                       Case{1.0, Containment::inside}}) {
    EXPECT_EQ(safe_contains(half_line, std::vector<double>{c.x}, 1e-8, 1e-8), c.expected) << c.x;
  }
  // The first row passes, the second (x1 <= 1) fails.
  const Set square = box("q", {0, 0}, {1, 1});
  EXPECT_EQ(safe_contains(square, std::vector<double>{0.5, 2.0}, 0, 0), Containment::outside);
  // The boundary belongs to the set: x1 = 1 passes even with zero tolerances.
  EXPECT_EQ(safe_contains(square, std::vector<double>{0.5, 1.0}, 0, 0), Containment::inside);

  // Equality rows compare |sum - b|.
  const Set line = take<Set>(Set::h_polyhedron(SetHeader{"eq", 2, {}},
      sets::HRepresentation{matrix(0, 2, {}), vector({}), matrix(1, 2, {1, 1}), vector({1.0})}));
  EXPECT_EQ(safe_contains(line, std::vector<double>{0.25, 0.75}, 0, 0), Containment::inside);
  // The sums 0.5 and 1.5 miss the bound 1 from below and from above, so a test of one side only
  // would let one of them through.
  EXPECT_EQ(safe_contains(line, std::vector<double>{0.25, 0.25}, 0, 0), Containment::outside);
  EXPECT_EQ(safe_contains(line, std::vector<double>{1.0, 0.5}, 0, 0), Containment::outside);

  // A row sum that overflows is nonfinite, not outside.
  const Set big = take<Set>(Set::h_polyhedron(SetHeader{"big", 2, {}},
      sets::HRepresentation{matrix(1, 2, {1e308, 1e308}), vector({1.0}), matrix(0, 2, {}), vector({})}));
  EXPECT_EQ(safe_contains(big, std::vector<double>{1.0, 1.0}, 0, 0), Containment::nonfinite);
  // A tolerance that overflows is nonfinite too.
  EXPECT_EQ(safe_contains(half_line, std::vector<double>{0.0}, 0, 1e308), Containment::nonfinite);

  const Set point = singleton("p", {1.0, 2.0});
  EXPECT_EQ(safe_contains(point, std::vector<double>{1.0 + 1e-9, 2.0}, 1e-8, 1e-8), Containment::inside);
  EXPECT_EQ(safe_contains(point, std::vector<double>{1.0, 2.1}, 1e-8, 1e-8), Containment::outside);
  // An infinite coordinate is reported as failed arithmetic and not as a plain miss, which lets
  // propagation stop instead of claiming a violation.
  EXPECT_EQ(safe_contains(point, std::vector<double>{std::numeric_limits<double>::infinity(), 2.0}, 1e-8, 1e-8),
            Containment::nonfinite);
  EXPECT_EQ(safe_contains(universal("u", 1), std::vector<double>{5.0}, 0, 0), Containment::inside);
  EXPECT_EQ(safe_contains(empty("e", 1), std::vector<double>{5.0}, 0, 0), Containment::outside);
  // Even the set's own vertex gets no verdict, which is why propagation refuses V safe sets during
  // validation.
  EXPECT_EQ(safe_contains(points("v", 1, {{5.0}}), std::vector<double>{5.0}, 0, 0), Containment::unsupported);
}

TEST(SafeContains, APointOfTheWrongLengthIsNeverInsideAndReadsNothing) {
  // Sets that would call any point of the right length inside, so that only the length decides.
  const Set h = box("h", {-1e9, -1e9, -1e9}, {1e9, 1e9, 1e9});
  const Set eq = take<Set>(Set::h_polyhedron(SetHeader{"eq", 3, {}},
      sets::HRepresentation{matrix(0, 3, {}), vector({}), matrix(1, 3, {0, 0, 0}), vector({0.0})}));
  const Set point = singleton("p", {0.0, 0.0, 0.0});
  const Set all = universal("u", 3);
  const Set none = empty("e", 3);
  const std::vector<std::vector<double>> wrong = {{}, {0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}, std::vector<double>(64, 0.0)};
  // The empty set is included because it would otherwise answer outside; the length is judged
  // before the kind of set.
  for (const Set* set : {&h, &eq, &point, &all, &none}) {
    for (const auto& x : wrong) {
      EXPECT_EQ(safe_contains(*set, x, 1e-8, 1e-8), Containment::unsupported)
          << set->stored_description().id << " with " << x.size() << " coordinates";
    }
  }
  // With the right length the same point is inside, so the results above come from the length
  // alone.
  EXPECT_EQ(safe_contains(point, std::vector<double>{0.0, 0.0, 0.0}, 0, 0), Containment::inside);
}

TEST(FixedPlan, NumericalFailuresAreStops) {
  // x' = 1e308 * x overflows in the product of the step.
  FixedPlanProblem problem{system(1, 1, 1, {1e308}, {0}, {0}, {0}, 1), singleton("x0", {10.0}), {{0.0}},
                           {singleton("w", {0.0})}, {universal("s0", 1), universal("s1", 1)}, "r"};
  // 1e308 * 10 exceeds the largest double. The request itself was valid, so this is a stop report
  // naming the failing product, not a Diagnostic.
  EXPECT_THAT(propagate_fixed_plan(problem, 1, RunControl{}),
              HasStopReport(StopReason::numerical_failure, "step nonfinite product in A*x row 0 column 0"));
  // A huge initial point makes the tolerance of the safe test overflow.
  problem.system = integrator(1);
  problem.initial = singleton("x0", {1e308});
  // The point lies exactly on the upper bound and would pass, but 10 * 1e308 overflows in the
  // tolerance. A box is needed here, since a universal set has no rows to evaluate.
  problem.safe[0] = box("s0", {-1e308}, {1e308});
  RunControl control;
  control.relative_tolerance = 10.0;
  EXPECT_THAT(propagate_fixed_plan(problem, 1, control),
              HasStopReport(StopReason::numerical_failure, "Nonfinite safe-set arithmetic."));
}

TEST(FixedPlan, StopsAtItsPolls) {
  auto problem = one_stage();
  std::stop_source source;
  source.request_stop();
  RunControl cancelled;
  cancelled.stop_token = source.get_token();
  EXPECT_THAT(propagate_fixed_plan(problem, 2, cancelled),
              HasStopReport(StopReason::cancelled, "Fixed-plan propagation cancelled."));
  RunControl late;
  // The deadline has already been reached by the time of the first poll, so no waiting is
  // involved.
  late.deadline = std::chrono::steady_clock::now();
  EXPECT_THAT(propagate_fixed_plan(problem, 2, late),
              HasStopReport(StopReason::deadline_expired, "Fixed-plan propagation deadline expired."));
  // With both conditions true, cancellation is reported ahead of the expired deadline.
  cancelled.deadline = late.deadline;
  EXPECT_THAT(propagate_fixed_plan(problem, 2, cancelled),
              HasStopReport(StopReason::cancelled, "Fixed-plan propagation cancelled."));
  // Validation comes before the first poll.
  problem.request_id.clear();
  // Index 3 is the Diagnostic for the empty request ID, returned although the stop was already
  // requested.
  EXPECT_EQ(propagate_fixed_plan(problem, 2, cancelled).index(), 3U);
}

}  // namespace
}  // namespace qor::planning
