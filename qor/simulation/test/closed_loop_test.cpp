/*
 * Runs the closed loop on small planning problems and checks its steps against separate
 * computations: a direct solve from the recorded state, the plant equation, and the objective at
 * states reached by hand. The problems come from line_problem and from the shared workloads,
 * options_for fills in the options, and trajectory_of unwraps the result. Each outcome that a test
 * examines in detail stays in a named local, because trajectory_of returns a reference into it.
 * Later tests cover the fallback to an old plan, stopping between steps, and the refusal of bad
 * input.
 */
#include "qor/simulation/closed_loop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <stop_token>

#include "qor/planning/finite_minimax.hpp"
#include "qor/testing/matchers.hpp"
#include "qor/testing/workloads.hpp"

namespace qor::simulation {
namespace {

using namespace qor::testing::workloads;
using planning::FiniteMinimaxProblem;
using testing::HasDiagnostic;

// x' = x + u + w on the line, |w| <= 0.1, |x| <= 2 at every state time, actions -1, 0, 1, cost x^2.
FiniteMinimaxProblem line_problem(std::size_t T, double x0 = 0.0) {
  model::AuthoredDynamics dynamics;
  dynamics.A = {1, 1, {1}};
  dynamics.B = {1, 1, {1}};
  dynamics.E = {1, 1, {1}};
  dynamics.offset = {0};
  auto system = unwrap<model::System>(
      model::System::create({{1, 1, 1}, model::TimeDomain::discrete, dynamics, {}}, state_times(T)));
  // A single starting point lets simulate run without an explicit initial state.
  auto initial = unwrap<sets::Set>(sets::Set::singleton({"x0", 1, {}}, vec({x0})));
  // Two vertices and no rays in one coordinate form a box (2 rows for 1 spread coordinate), so
  // this set supports random draws as well as the inside test for given disturbances.
  auto w = unwrap<sets::Set>(sets::Set::v_polyhedron({"w", 1, {}}, {matrix(2, 1, {-0.1, 0.1}), matrix(0, 1, {})}));
  // The two rows read x <= 2 and -x <= 2.
  auto safe = unwrap<sets::Set>(sets::Set::h_polyhedron(
      {"safe", 1, {}}, {matrix(2, 1, {1, -1}), vec({2, 2}), matrix(0, 1, {}), vec({})}));
  optimization::QuadraticDefinition cost;
  cost.quadratic = {1, 1, {2}};
  cost.linear = {0};
  cost.offset = 0.0;
  auto objective = unwrap<optimization::Objective>(
      optimization::Objective::create(cost, {optimization::Assurance::numerical, 1e-8, 1e-8}));
  // There is one disturbance set per stage but one safe set per state time, hence T and T + 1
  // copies. Repeating the same disturbance set keeps the problem time-invariant, which simulate
  // requires.
  return {"line", "line-run", system, initial, 1, {{-1}, {0}, {1}},
          std::vector<sets::Set>(T, w), std::vector<sets::Set>(T + 1, safe), objective};
}

// The defaults give the pruned search on one thread, the reference run that other methods and
// thread counts are compared with. The initial state and keep_steps stay at their own defaults.
SimulationOptions options_for(std::size_t steps, DisturbanceSource disturbance, Method method = Method::pruned,
                              std::size_t threads = 1) {
  SimulationOptions options;
  options.steps = steps;
  options.disturbance = std::move(disturbance);
  options.method = method;
  options.search.threads = threads;
  return options;
}

// The reference points into the outcome, so the outcome must outlive it. For a refused input this
// records a failure with the diagnostic's message and returns a shared empty trajectory, so a
// caller has to check the number of steps before indexing them.
const Trajectory& trajectory_of(const SimulationOutcome& outcome) {
  EXPECT_EQ(outcome.index(), 0u) << (outcome.index() == 1 ? std::get<Diagnostic>(outcome).message : "");
  static const Trajectory none;
  return outcome.index() == 0 ? std::get<Trajectory>(outcome) : none;
}

// Comparing bit patterns is stricter than ==: it tells 0.0 from -0.0, and it lets a NaN equal an
// identical NaN.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Everything but the solve time, and the pruning counts when the methods differ.
void expect_same(const Trajectory& a, const Trajectory& b, bool same_method) {
  // A fatal check, because the loop below indexes both step lists with the same k. It leaves only
  // this helper; the calling test goes on.
  ASSERT_EQ(a.steps.size(), b.steps.size());
  EXPECT_EQ(a.ending, b.ending);
  EXPECT_EQ(a.final_state, b.final_state);
  for (std::size_t k = 0; k < a.steps.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& s = a.steps[k];
    const auto& t = b.steps[k];
    EXPECT_EQ(s.state, t.state);
    EXPECT_EQ(s.plan, t.plan);
    EXPECT_EQ(s.source, t.source);
    EXPECT_EQ(bits(s.predicted_worst), bits(t.predicted_worst));
    EXPECT_EQ(s.disturbance, t.disturbance);
    EXPECT_EQ(s.next_state, t.next_state);
    // Also fatal, since the boxes of both tubes are read with one index.
    ASSERT_EQ(s.tube.size(), t.tube.size());
    for (std::size_t j = 0; j < s.tube.size(); ++j) {
      EXPECT_EQ(s.tube[j].lower, t.tube[j].lower);
      EXPECT_EQ(s.tube[j].upper, t.tube[j].upper);
    }
    // The number of minimising plans must agree even between methods. How the other plans were
    // decided may differ, because the exhaustive search evaluates every plan it does not reject.
    EXPECT_EQ(s.minimizing, t.minimizing);
    if (same_method) {
      EXPECT_EQ(s.candidates, t.candidates);
      EXPECT_EQ(s.pruned, t.pruned);
      EXPECT_EQ(s.rejected, t.rejected);
    }
  }
}

// Solves each step's problem again outside the loop and demands the same plan, value and action,
// then follows the plant from one recorded state to the next.
TEST(ClosedLoop, EachStepSolvesFromTheMeasuredStateAndAppliesTheFirstAction) {
  const auto problem = double_integrator_problem(3);
  const auto limits = limits_for(3);
  const auto outcome = simulate(problem, limits, {}, options_for(6, RandomDisturbance{7}));
  const auto& trajectory = trajectory_of(outcome);
  ASSERT_EQ(trajectory.steps.size(), 6u);
  EXPECT_EQ(trajectory.ending, Ending::completed);
  EXPECT_EQ(trajectory.steps_taken, 6u);
  // Stage 0 stands for every step, since the loop accepts only dynamics that are the same at all
  // stages.
  const auto& A = problem.system.stored_stage(0);
  for (std::size_t k = 0; k < trajectory.steps.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& s = trajectory.steps[k];
    EXPECT_EQ(s.source, StepSource::solved);
    EXPECT_EQ(s.plan_step, k);
    // The search from the measured state, as a caller would run it.
    auto window = problem;
    // Only the initial set changes; the horizon, actions, disturbances and safe sets remain those
    // of the original problem.
    window.initial = unwrap<sets::Set>(sets::Set::singleton({"x", 2, {}}, vec(s.state)));
    const auto direct = planning::solve_finite_minimax(window, limits, {});
    // std::get throws if the direct solve found no optimum, which fails the test rather than
    // comparing with nothing.
    const auto& optimal = std::get<planning::NumericalOptimal>(direct);
    // The minimising indices point into optimal.plans, and the first of them is the plan the loop
    // must have chosen when several plans tie.
    const auto& first = std::get<planning::EvaluatedPlan>(optimal.plans[optimal.minimizing_plan_indices.front()]);
    EXPECT_EQ(s.plan, first.action_indices);
    EXPECT_EQ(bits(s.predicted_worst), bits(first.value));
    EXPECT_EQ(s.action, problem.actions[first.action_indices[0]]);
    // Five actions over three stages give 5^3 = 125 plans.
    EXPECT_EQ(s.plans, 125u);
    // Three stages have four state times, the starting one included.
    ASSERT_EQ(s.tube.size(), 4u);
    // Before any disturbance acts, the reachable set is just the measured state, so its lower
    // bound equals that state exactly.
    EXPECT_EQ(s.tube[0].lower, s.state);
    // The plant: x' = A x + B u + w, the random point inside |w| <= 0.1.
    ASSERT_EQ(s.disturbance.size(), 2u);
    for (double w : s.disturbance) EXPECT_LE(std::abs(w), 0.1);
    const double x0 = s.state[0], x1 = s.state[1], u = s.action[0];
    // The comparison is exact, so the order of the additions matters: another order could round
    // differently.
    EXPECT_EQ(s.next_state[0], A.A.at(0, 0) * x0 + A.A.at(0, 1) * x1 + A.B.at(0, 0) * u + s.disturbance[0]);
    // The last step has no successor; its next state is compared with the final state after the
    // loop.
    if (k + 1 < trajectory.steps.size()) {
      EXPECT_EQ(trajectory.steps[k + 1].state, s.next_state);
    }
  }
  EXPECT_EQ(trajectory.final_state, trajectory.steps.back().next_state);
  // Different draws at steps 0 and 1 show that the generator carries on through the run instead of
  // restarting from the seed at each step.
  EXPECT_NE(trajectory.steps[0].disturbance, trajectory.steps[1].disturbance);
}

// Uses one pruned, single-threaded run as the reference for every variation, once with random and
// once with worst-case disturbances.
TEST(ClosedLoop, SameTrajectoryWhateverTheMethodThreadsAndSink) {
  const auto problem = double_integrator_problem(3);
  const auto limits = limits_for(3);
  for (const DisturbanceSource& source : {DisturbanceSource{RandomDisturbance{11}}, DisturbanceSource{WorstDisturbance{}}}) {
    SCOPED_TRACE(source.index());
    const auto pruned = simulate(problem, limits, {}, options_for(5, source));
    const auto threaded = simulate(problem, limits, {}, options_for(5, source, Method::pruned, 3));
    const auto exhaustive = simulate(problem, limits, {}, options_for(5, source, Method::exhaustive, 2));
    expect_same(trajectory_of(pruned), trajectory_of(threaded), true);
    // The pruning counts are left out here because the two runs use different searches.
    expect_same(trajectory_of(pruned), trajectory_of(exhaustive), false);
    // Steps reach the sink in order whether or not they are kept.
    auto options = options_for(5, source);
    options.keep_steps = false;
    Trajectory streamed;
    // The sink receives a reference, so the record is copied to be compared after the run.
    const auto sunk = simulate(problem, limits, {}, options, [&](const StepRecord& r) { streamed.steps.push_back(r); });
    EXPECT_TRUE(trajectory_of(sunk).steps.empty());
    // The sink sees steps only. The ending and the final state come from the returned trajectory,
    // as expect_same compares those as well.
    streamed.ending = trajectory_of(sunk).ending;
    streamed.final_state = trajectory_of(sunk).final_state;
    expect_same(trajectory_of(pruned), streamed, true);
  }
}

// With one stage, the worst disturbance completes the whole predicted scenario, so the state
// reached must have exactly the predicted worst objective. Over a longer horizon the loop would
// solve again before the scenario ended, and this equality need not hold.
TEST(ClosedLoop, WorstDisturbanceDrivesAOneStagePlanToItsPredictedWorstValue) {
  const auto problem = double_integrator_problem(1);
  const auto trajectory_outcome = simulate(problem, limits_for(1), {}, options_for(4, WorstDisturbance{}));
  const auto& trajectory = trajectory_of(trajectory_outcome);
  ASSERT_EQ(trajectory.steps.size(), 4u);
  // The objective reached by step k is recorded with step k + 1, so the last step is checked
  // against final_objective instead.
  for (std::size_t k = 0; k + 1 < trajectory.steps.size(); ++k) {
    EXPECT_EQ(bits(trajectory.steps[k + 1].state_objective), bits(trajectory.steps[k].predicted_worst)) << k;
  }
  EXPECT_EQ(bits(trajectory.final_objective), bits(trajectory.steps.back().predicted_worst));
}

// Over two stages the adversary's first disturbance is that of the worst scenario: some second
// disturbance then reaches the plan's predicted worst value exactly.
TEST(ClosedLoop, WorstDisturbanceIsTheFirstOfTheWorstScenario) {
  const auto problem = double_integrator_problem(2);
  const auto outcome = simulate(problem, limits_for(2), {}, options_for(3, WorstDisturbance{}));
  const auto& trajectory = trajectory_of(outcome);
  ASSERT_EQ(trajectory.steps.size(), 3u);
  for (const auto& s : trajectory.steps) {
    SCOPED_TRACE(s.step);
    bool reached = false;
    // These loops try the four corners of the box |w| <= 0.1 as the second disturbance.
    for (const double a : {-0.1, 0.1}) {
      for (const double b : {-0.1, 0.1}) {
        const std::vector<double> w = {a, b};
        // This continues the plan of step s.step with its own second action at stage 1. The loop
        // itself solves again from next_state and may apply a different action there.
        const auto next = problem.system.step(1, s.next_state, problem.actions[s.plan[1]], w);
        const auto value = problem.objective.evaluate(std::get<std::vector<double>>(next));
        // One exact match among the four corners is enough, and a match already found is kept.
        reached = reached || bits(std::get<double>(value)) == bits(s.predicted_worst);
      }
    }
    EXPECT_TRUE(reached);
  }
}

TEST(ClosedLoop, WithoutASafePlanTheTailOfTheLastPlanIsAppliedUntilItRunsOut) {
  const auto problem = line_problem(2);
  // 4 leaves the disturbance set and throws the state out of the safe set: no plan is safe from there.
  GivenDisturbance given{{{4.0}, {0.0}, {0.0}, {0.0}}, true};
  const auto trajectory_outcome = simulate(problem, limits_for(2), {}, options_for(4, given));
  const auto& trajectory = trajectory_of(trajectory_outcome);
  // Four steps were requested, but a two-stage plan covers only steps 0 and 1. From 0 the best
  // plan has actions that cancel, so the state is at least 3 after step 0 and back at 4 after step
  // 1, outside |x| <= 2 both times.
  ASSERT_EQ(trajectory.steps.size(), 2u);
  EXPECT_EQ(trajectory.ending, Ending::no_tail);
  EXPECT_EQ(trajectory.message, "Step 2 has no safe plan and the plan of step 0 has no action left.");
  const auto& first = trajectory.steps[0];
  const auto& tail = trajectory.steps[1];
  EXPECT_EQ(first.source, StepSource::solved);
  // The entry 4.0 is accepted because allow_outside is set, and the record still marks it.
  EXPECT_TRUE(first.disturbance_outside);
  EXPECT_FALSE(first.next_state_safe);
  EXPECT_EQ(tail.source, StepSource::tail);
  EXPECT_EQ(tail.plan_step, 0u);
  EXPECT_EQ(tail.plan, first.plan);
  // The tail is indexed by k - plan_step = 1 - 0, the second action of the plan from step 0.
  EXPECT_EQ(tail.action_index, first.plan[1]);
  EXPECT_EQ(bits(tail.predicted_worst), bits(first.predicted_worst));
  EXPECT_TRUE(tail.tube.empty());
  EXPECT_EQ(tail.minimizing, 0u);
  // All 3^2 = 9 plans are rejected, as the state they start from already breaks the safe set.
  EXPECT_EQ(tail.rejected, 9u);
  // The flag belongs to each step's own disturbance: 0.0 is inside the set even though the state
  // is still far out because of step 0.
  EXPECT_FALSE(tail.disturbance_outside);
  EXPECT_GT(std::abs(tail.state[0]), 2.0);
  // The disturbance of this step is zero, so only the action moves the state.
  EXPECT_EQ(tail.next_state[0], tail.state[0] + tail.action[0]);
  EXPECT_EQ(trajectory.final_state, tail.next_state);

  // Unsafe from the start, with no plan to fall back on.
  const auto stuck_outcome = simulate(line_problem(2, 3.0), limits_for(2), {}, options_for(3, RandomDisturbance{}));
  const auto& stuck = trajectory_of(stuck_outcome);
  EXPECT_EQ(stuck.ending, Ending::no_tail);
  // The start x = 3 violates |x| <= 2 and no plan was solved before it, so the loop ends without
  // moving the plant.
  EXPECT_EQ(stuck.steps_taken, 0u);
  EXPECT_EQ(stuck.message, "Step 0 has no safe plan and no earlier plan to follow.");
}

TEST(ClosedLoop, AStopRequestEndsTheLoopAfterTheCurrentStep) {
  std::stop_source source;
  planning::RunControl control;
  control.stop_token = source.get_token();
  std::size_t seen = 0;
  const auto outcome = simulate(line_problem(2), limits_for(2), control, options_for(10, RandomDisturbance{3}),
                                [&](const StepRecord&) {
                                  // The request arrives while the third step is being delivered.
                                  // That step counts as taken, and the loop sees the token before
                                  // it begins another.
                                  if (++seen == 3) source.request_stop();
                                });
  const auto& trajectory = trajectory_of(outcome);
  EXPECT_EQ(trajectory.ending, Ending::stopped);
  EXPECT_EQ(trajectory.steps_taken, 3u);
  // Steps are numbered from 0, so after steps 0, 1 and 2 the next one is step 3.
  EXPECT_EQ(trajectory.message, "Stopped on request before step 3.");
  EXPECT_EQ(trajectory.final_state, trajectory.steps.back().next_state);
}

// Each case alters a working setup so that one particular check refuses it, and compares the kind,
// field and message of the diagnostic. As the checks run in a fixed order, a case must pass all
// those before the one it targets.
TEST(ClosedLoop, BadInputIsRefusedBeforeTheFirstSolve) {
  const auto line = line_problem(2);
  auto wide = line;
  // Two vertices, -1 and 1, describe an interval, so there is no single state to start from.
  wide.initial = unwrap<sets::Set>(sets::Set::v_polyhedron({"x0", 1, {}}, {matrix(2, 1, {-1, 1}), matrix(0, 1, {})}));
  auto no_actions = line;
  no_actions.actions.clear();
  auto planar = line;
  // The same half-space set at both stages passes the time-invariance check, leaving its
  // representation, which has no vertices to draw from, as the reason for refusal.
  planar.disturbances.assign(2, unwrap<sets::Set>(sets::Set::h_polyhedron(
                                    {"w", 1, {}}, {matrix(2, 1, {1, -1}), vec({1, 1}), matrix(0, 1, {}), vec({})})));
  auto triangle = double_integrator_problem(2);
  // Three vertices spread over two coordinates are not the four corners of a box. Points can be
  // drawn from this set, but membership of a given point comes out as unknown.
  triangle.disturbances.assign(2, unwrap<sets::Set>(sets::Set::v_polyhedron(
                                      {"w", 2, {}}, {matrix(3, 2, {0, 0, 0.1, 0, 0, 0.1}), matrix(0, 2, {})})));
  struct Case {
    const char* name;
    FiniteMinimaxProblem problem;
    SimulationOptions options;
    DiagnosticKind kind;
    const char* field;
    const char* message;
  };
  // The options are taken by value, so each case changes its own copy and base stays usable for
  // the others.
  auto with = [](SimulationOptions o, auto change) {
    change(o);
    return o;
  };
  const auto base = options_for(3, RandomDisturbance{});
  const std::vector<Case> cases = {
      {"no steps", line, options_for(0, RandomDisturbance{}), DiagnosticKind::invalid_input, "simulation.steps",
       "The step count must be between 1 and 1000000."},
      {"no stages", line_problem(0), base, DiagnosticKind::unsupported, "simulation.horizon",
       "The closed loop needs a problem of at least one stage."},
      {"time-varying", b08_problem(3), base, DiagnosticKind::unsupported, "simulation.time_varying",
       "The disturbance set of stage 1 differs from that of stage 0; the closed loop needs a time-invariant problem."},
      {"initial set", wide, base, DiagnosticKind::invalid_input, "simulation.initial_state",
       "The initial set is not a single point; give the initial state."},
      {"initial state", line, with(base, [](auto& o) { o.initial_state = std::vector<double>{0, 0}; }),
       DiagnosticKind::invalid_input, "simulation.initial_state", "The initial state has 2 coordinates; the system has 1."},
      {"threads", line, with(base, [](auto& o) { o.search.threads = 1025; }), DiagnosticKind::invalid_input,
       "simulation.threads", "At most 1024 threads."},
      {"catalogue", no_actions, base, DiagnosticKind::invalid_input, "simulation.actions", "The action catalogue is empty."},
      {"H disturbance", planar, base, DiagnosticKind::unsupported, "simulation.disturbance",
       "The disturbance set must be a point or a bounded V set with at least one vertex."},
      {"short sequence", line, options_for(3, GivenDisturbance{{{0.0}, {0.0}}}), DiagnosticKind::invalid_input,
       "simulation.disturbance.length", "The disturbance sequence has 2 entries; 3 steps need as many."},
      {"sequence dimension", line, options_for(2, GivenDisturbance{{{0.0}, {0.0, 1.0}}}), DiagnosticKind::invalid_input,
       "simulation.disturbance.dimension", "Disturbance 1 has 2 coordinates; the system has 1."},
      {"sequence finite", line, options_for(1, GivenDisturbance{{{std::nan("")}}}), DiagnosticKind::invalid_input,
       "simulation.disturbance.finite", "Disturbance 0 must be finite."},
      {"outside", line, options_for(2, GivenDisturbance{{{0.05}, {0.2}}}), DiagnosticKind::unsupported,
       "simulation.disturbance.outside",
       "Disturbance 1 lies outside the disturbance set, which voids the robustness guarantee; allow disturbances "
       "outside the set to use it."},
      {"unchecked shape", triangle, options_for(1, GivenDisturbance{{{0.01, 0.01}}}), DiagnosticKind::unsupported,
       "simulation.disturbance.outside",
       "Disturbance 0 cannot be shown inside the disturbance set (only points and boxes are tested); allow "
       "disturbances outside the set to use it."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t steps = 0;
    // The sink counts delivered steps; a count of zero shows that the refusal came before the
    // plant moved.
    const auto outcome = simulate(c.problem, limits_for(2), {}, c.options, [&](const StepRecord&) { ++steps; });
    EXPECT_THAT(outcome, HasDiagnostic(c.kind, c.field, c.message));
    EXPECT_EQ(steps, 0u);
  }
  // The search's own checks come through unchanged.
  auto limits = limits_for(2);
  // Three actions over two stages make 9 plans, one more than this limit.
  limits.max_plans = 8;
  EXPECT_THAT(simulate(line, limits, {}, base),
              HasDiagnostic(DiagnosticKind::unsupported, "finite_minimax.capacity", "Action product exceeds the caller plan limit."));
  // A one-vertex initial set is its point; a given state replaces it.
  auto one_vertex = line;
  one_vertex.initial = unwrap<sets::Set>(sets::Set::v_polyhedron({"x0", 1, {}}, {matrix(1, 1, {0.5}), matrix(0, 1, {})}));
  const auto from_vertex = simulate(one_vertex, limits_for(2), {}, options_for(1, WorstDisturbance{}));
  EXPECT_EQ(trajectory_of(from_vertex).steps.at(0).state, std::vector<double>{0.5});
  auto given_state = options_for(1, WorstDisturbance{});
  given_state.initial_state = std::vector<double>{-0.25};
  // The same two-vertex initial set was refused above; here the given state takes its place and
  // the run starts from -0.25.
  const auto from_given = simulate(wide, limits_for(2), {}, given_state);
  EXPECT_EQ(trajectory_of(from_given).steps.at(0).state, std::vector<double>{-0.25});
  // A disturbance within the tolerance of the box counts as inside.
  EXPECT_EQ(simulate(line, limits_for(2), {}, options_for(1, GivenDisturbance{{{0.1 + 1e-9}}})).index(), 0u);
}

}  // namespace
}  // namespace qor::simulation
