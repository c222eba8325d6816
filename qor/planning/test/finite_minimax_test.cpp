/*
 * Tests solve_finite_minimax in two ways. Hand-worked problems on the scalar integrator pin down
 * values, plan order, tolerance, refusals and their order, and stops. A differential test then
 * draws 300 seeded random problems as Plain data, solves each by direct enumeration in plain_plan,
 * converts the same data with to_problem and compares the two results record by record. Those
 * comparisons are exact, so the plain arithmetic has to keep the order of operations it has here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "builders.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::planning {
namespace {

using namespace qor::planning::testing;
using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;
constexpr auto invalid_input = DiagnosticKind::invalid_input;

// The one-stage integrator from 0 with actions {0, 1}, disturbances {0, 2} and (x - 1)^2:
// plan 0 reaches {0, 2} (worst 1), plan 1 reaches {1, 3} (worst 4).
FiniteMinimaxProblem integrator_problem(double safe_bound) {
  return FiniteMinimaxProblem{"prob", "req", integrator(1), singleton("x0", {0.0}), 1, {{0.0}, {1.0}},
                              {points("w0", 1, {{0.0}, {2.0}})},
                              {box("s0", {-safe_bound}, {safe_bound}), box("s1", {-safe_bound}, {safe_bound})},
                              squared_distance_to_one()};
}
// The defaults leave room for the small problems here, and a tolerance of 0 admits only plans
// whose worst value equals the best.
SearchLimits limits(std::size_t max_plans = 100, double tolerance = 0.0) { return {max_plans, 100, tolerance}; }

TEST(FiniteMinimax, OptimumWithEveryPlanRecorded) {
  // The limit of 2 equals the number of plans, so this also shows that the plan limit is
  // inclusive.
  const auto outcome = solve_finite_minimax(integrator_problem(10.0), limits(2), RunControl{});
  ASSERT_EQ(outcome.index(), 0U);
  const auto& optimal = std::get<NumericalOptimal>(outcome);
  EXPECT_EQ(optimal.problem_id, "prob");
  EXPECT_EQ(optimal.request_id, "req");
  EXPECT_EQ(optimal.value, 1.0);
  EXPECT_EQ(optimal.assurance, Assurance::numerical);
  ASSERT_EQ(optimal.plans.size(), 2U);
  const auto& p0 = std::get<EvaluatedPlan>(optimal.plans[0]);
  const auto& p1 = std::get<EvaluatedPlan>(optimal.plans[1]);
  EXPECT_EQ(p0.action_indices, std::vector<std::size_t>{0});
  EXPECT_EQ(p1.action_indices, std::vector<std::size_t>{1});
  EXPECT_EQ(p0.value, 1.0);
  EXPECT_EQ(p1.value, 4.0);
  // Both end points 0 and 2 give (x - 1)^2 = 1; the first one reached is kept as the maximizer.
  EXPECT_EQ(p0.maximizer, std::vector<double>{0.0});
  EXPECT_EQ(p1.maximizer, std::vector<double>{3.0});
  EXPECT_EQ(p0.evaluated_vertices, 2U);
  // The identifier joins length-prefixed parts: 2:x0 is the initial set's two characters and
  // 10:req/plan/0 the ten of the request and plan number.
  EXPECT_EQ(p0.terminal_set.description()->id, "fixed-plan/2:x010:req/plan/01");
  EXPECT_EQ(p1.terminal_set.description()->id, "fixed-plan/2:x010:req/plan/11");
  EXPECT_EQ(optimal.minimizing_plan_indices, std::vector<std::size_t>{0});
}

TEST(FiniteMinimax, MinimizingIndicesUseTheInclusiveTolerance) {
  struct Case {
    double tolerance;
    std::vector<std::size_t> expected;
  };
  // The worst values are 1 and 4, a gap of 3: a tolerance of 2.9 leaves plan 1 out, and exactly
  // 3.0 lets it in.
  for (const auto& c : {Case{0.0, {0}}, Case{2.9, {0}}, Case{3.0, {0, 1}}}) {
    const auto outcome = solve_finite_minimax(integrator_problem(10.0), limits(2, c.tolerance), RunControl{});
    ASSERT_EQ(outcome.index(), 0U);
    EXPECT_EQ(std::get<NumericalOptimal>(outcome).minimizing_plan_indices, c.expected) << c.tolerance;
  }
}

TEST(FiniteMinimax, RejectedAndEvaluatedPlansInPlanOrder) {
  // Within 2.5 plan 1 reaches 3 and is rejected; plan 0 stays optimal.
  const auto mixed = solve_finite_minimax(integrator_problem(2.5), limits(), RunControl{});
  ASSERT_EQ(mixed.index(), 0U);
  const auto& optimal = std::get<NumericalOptimal>(mixed);
  ASSERT_EQ(optimal.plans.size(), 2U);
  EXPECT_EQ(optimal.plans[0].index(), 0U);
  const auto& rejected = std::get<RejectedPlan>(optimal.plans[1]);
  // The stage of a rejection is the state time of the violating point, not the stage whose action
  // led there: the action of stage 0 breaks the safe set at state time 1.
  EXPECT_EQ(rejected.stage, 1U);
  EXPECT_EQ(rejected.violating_successor, std::vector<double>{3.0});
  EXPECT_EQ(optimal.minimizing_plan_indices, std::vector<std::size_t>{0});

  const auto none = solve_finite_minimax(integrator_problem(0.5), limits(), RunControl{});
  ASSERT_EQ(none.index(), 1U);
  const auto& infeasible = std::get<Infeasible>(none);
  EXPECT_EQ(infeasible.problem_id, "prob");
  ASSERT_EQ(infeasible.rejected_plans.size(), 2U);
  EXPECT_EQ(infeasible.rejected_plans[0].action_indices, std::vector<std::size_t>{0});
  // Plan 0 reaches 0 first, which is inside 0.5, so the recorded violation is the second
  // successor, 2. Plan 1 already fails at its first successor, 1.
  EXPECT_EQ(infeasible.rejected_plans[0].violating_successor, std::vector<double>{2.0});
  EXPECT_EQ(infeasible.rejected_plans[1].action_indices, std::vector<std::size_t>{1});
  EXPECT_EQ(infeasible.rejected_plans[1].violating_successor, std::vector<double>{1.0});
}

TEST(FiniteMinimax, OdometerNumbersPlansMostSignificantStageFirst) {
  FiniteMinimaxProblem problem{"p", "r", integrator(3), singleton("x0", {0.0}), 1, {{0.0}, {1.0}},
                               {singleton("w0", {0.0}), singleton("w1", {0.0}), singleton("w2", {0.0})},
                               {universal("s0", 1), universal("s1", 1), universal("s2", 1), universal("s3", 1)},
                               affine({1.0}, 0.0)};
  const auto outcome = solve_finite_minimax(problem, limits(8), RunControl{});
  ASSERT_EQ(outcome.index(), 0U);
  const auto& plans = std::get<NumericalOptimal>(outcome).plans;
  ASSERT_EQ(plans.size(), 8U);
  for (std::size_t N = 0; N < 8; ++N) {
    const auto& plan = std::get<EvaluatedPlan>(plans[N]);
    // The plan number is read as three binary digits with stage 0 as the highest: 5 gives {1, 0,
    // 1}. Without disturbance the final state is the sum of the actions, here 2.
    EXPECT_EQ(plan.action_indices, (std::vector<std::size_t>{N / 4, (N / 2) % 2, N % 2}));
    EXPECT_EQ(plan.value, static_cast<double>((N / 4) + (N / 2) % 2 + N % 2));
  }
  EXPECT_EQ(std::get<EvaluatedPlan>(plans[5]).action_indices, (std::vector<std::size_t>{1, 0, 1}));
  EXPECT_THAT(solve_finite_minimax(problem, limits(7), RunControl{}),
              HasDiagnostic(DiagnosticKind::unsupported, "finite_minimax.capacity",
                            "Action product exceeds the caller plan limit."));
}

TEST(FiniteMinimax, CatalogueAndHorizonEdges) {
  EXPECT_THAT(solve_finite_minimax(integrator_problem(10.0), limits(1), RunControl{}),
              HasDiagnostic(DiagnosticKind::unsupported, "finite_minimax.capacity",
                            "Action product exceeds the caller plan limit."));

  auto empty_catalogue = integrator_problem(10.0);
  empty_catalogue.actions.clear();
  // A plan limit of 0 does not matter here: the empty catalogue is reported before the capacity is
  // looked at.
  EXPECT_EQ(solve_finite_minimax(empty_catalogue, limits(0), RunControl{}).index(), 2U);
  empty_catalogue.request_id.clear();
  // Invalid input in turn comes before the empty catalogue, so the missing identity yields
  // diagnostics.
  EXPECT_EQ(solve_finite_minimax(empty_catalogue, limits(0), RunControl{}).index(), 4U);

  // T = 0: one plan without indices, evaluated on the initial set itself.
  FiniteMinimaxProblem still{"p", "r", integrator(0), points("x0", 1, {{3.0}, {-1.0}}), 1, {}, {}, {universal("s0", 1)},
                             squared_distance_to_one()};
  // With no stages the product of action choices is 1 even though the catalogue is empty, so this
  // is not an empty-catalogue outcome and a limit of 1 is enough.
  const auto one = solve_finite_minimax(still, limits(1), RunControl{});
  ASSERT_EQ(one.index(), 0U);
  const auto& optimal = std::get<NumericalOptimal>(one);
  ASSERT_EQ(optimal.plans.size(), 1U);
  const auto& plan = std::get<EvaluatedPlan>(optimal.plans[0]);
  EXPECT_TRUE(plan.action_indices.empty());
  EXPECT_EQ(plan.value, 4.0);
  // (3 - 1)^2 and (-1 - 1)^2 are both 4, and the tie again goes to the vertex listed first.
  EXPECT_EQ(plan.maximizer, std::vector<double>{3.0});
  EXPECT_EQ(plan.terminal_set.description(), still.initial.description());
  EXPECT_THAT(solve_finite_minimax(still, limits(0), RunControl{}),
              HasDiagnostic(DiagnosticKind::unsupported, "finite_minimax.capacity",
                            "Action product exceeds the caller plan limit."));
}

TEST(FiniteMinimax, NoScenarios) {
  auto problem = integrator_problem(10.0);
  problem.initial = empty("x0", 1);
  EXPECT_EQ(solve_finite_minimax(problem, limits(), RunControl{}).index(), 3U);
  problem = integrator_problem(10.0);
  // A vertex set with no points has to count as empty just like the explicit empty set used above.
  problem.disturbances[0] = points("w0", 1, {});
  EXPECT_EQ(solve_finite_minimax(problem, limits(), RunControl{}).index(), 3U);

  // The first plan reports no scenarios even when its propagation met a violation first.
  FiniteMinimaxProblem two{"p", "r", integrator(2), singleton("x0", {0.0}), 1, {{0.0}},
                           {points("w0", 1, {{0.0}, {2.0}}), empty("w1", 1)},
                           {universal("s0", 1), box("s1", {-0.5}, {0.5}), universal("s2", 1)},
                           squared_distance_to_one()};
  // From 0 the first stage reaches 2, outside the box of 0.5 at state time 1, yet the empty set of
  // the second stage decides the outcome.
  EXPECT_EQ(solve_finite_minimax(two, limits(), RunControl{}).index(), 3U);
}

TEST(FiniteMinimax, ValidationOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; each one
    // damages a fresh copy of a valid problem.
    void (*mutate)(FiniteMinimaxProblem&, SearchLimits&);
    const char* field;
    const char* message;
  };
  const Case cases[] = {
      {"identity before tolerance",
       [](FiniteMinimaxProblem& p, SearchLimits& l) {
         // Two faults at once: only the identity may be reported, which fixes the order of the two
         // checks.
         p.problem_id.clear();
         l.near_optimal_tolerance = -1;
       },
       "finite_minimax.identity", "Nonempty problem and request identities are required."},
      {"tolerance",
       [](FiniteMinimaxProblem&, SearchLimits& l) {
         l.near_optimal_tolerance = std::numeric_limits<double>::infinity();
       },
       "finite_minimax.tolerance", "Near-optimal tolerance must be finite and nonnegative."},
      {"action dimension", [](FiniteMinimaxProblem& p, SearchLimits&) { p.action_dimension = 2; },
       "finite_minimax.dimension", "Action, stage, or objective dimensions differ from the model."},
      {"safe count", [](FiniteMinimaxProblem& p, SearchLimits&) { p.safe.pop_back(); }, "finite_minimax.dimension",
       "Action, stage, or objective dimensions differ from the model."},
      {"objective dimension",
       [](FiniteMinimaxProblem& p, SearchLimits&) {
         p.objective = affine({1.0, 1.0}, 0.0);
       },
       "finite_minimax.dimension", "Action, stage, or objective dimensions differ from the model."},
      {"nonfinite row before a later short row",
       [](FiniteMinimaxProblem& p, SearchLimits&) {
         // Rows are checked in catalogue order, so the NaN in row 0 is reported and the empty row
         // 1 is not reached. The next case has the faults the other way round.
         p.actions = {{std::numeric_limits<double>::quiet_NaN()}, {}};
       },
       "finite_minimax.action", "Action rows must be finite."},
      {"short row before a later nonfinite row",
       [](FiniteMinimaxProblem& p, SearchLimits&) {
         p.actions = {{0.0}, {1.0, 2.0}, {std::numeric_limits<double>::infinity()}};
       },
       "finite_minimax.action", "Action row has the wrong dimension."},
  };
  for (const auto& c : cases) {
    auto problem = integrator_problem(10.0);
    auto l = limits();
    c.mutate(problem, l);
    EXPECT_THAT(solve_finite_minimax(problem, l, RunControl{}), HasDiagnostic(invalid_input, c.field, c.message))
        << c.name;
  }
  // Diagnostics of the propagation pass through unchanged.
  auto problem = integrator_problem(10.0);
  // The integrator problem is otherwise valid, so the search's own checks pass and the refusal
  // carries a fixed_plan field instead of a finite_minimax one.
  problem.safe[1] = points("s1", 1, {{0.0}});
  EXPECT_THAT(solve_finite_minimax(problem, limits(), RunControl{}),
              HasDiagnostic(DiagnosticKind::unsupported, "fixed_plan.safe.representation",
                            "Safe set requires H, singleton, universal or empty representation."));
}

TEST(FiniteMinimax, StopsComeFromTheCalledAnalyses) {
  std::stop_source source;
  source.request_stop();
  RunControl cancelled;
  cancelled.stop_token = source.get_token();
  // The stop was requested before the call, so the first analysis that looks at the token ends the
  // search, and its message names that analysis.
  EXPECT_THAT(solve_finite_minimax(integrator_problem(10.0), limits(), cancelled),
              HasStopReport(StopReason::cancelled, "Fixed-plan propagation cancelled."));
  RunControl late;
  late.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  EXPECT_THAT(solve_finite_minimax(integrator_problem(10.0), limits(), late),
              HasStopReport(StopReason::deadline_expired, "Fixed-plan propagation deadline expired."));
  // With both conditions true, cancellation is reported ahead of the expired deadline.
  cancelled.deadline = late.deadline;
  EXPECT_THAT(solve_finite_minimax(integrator_problem(10.0), limits(), cancelled),
              HasStopReport(StopReason::cancelled, "Fixed-plan propagation cancelled."));
}

TEST(FiniteMinimax, StopRequestedFromAnotherThreadEndsALongSearch) {
  // 4^8 = 65536 plans of 8 stages: far longer than the delay before the stop.
  const std::size_t T = 8;
  // One disturbance set for each stage, and one more safe set than that, since the one for state
  // time 0 is already in the list.
  std::vector<Set> disturbances;
  std::vector<Set> safe{universal("s", 1)};
  for (std::size_t k = 0; k < T; ++k) {
    disturbances.push_back(points("w", 1, {{0.0}, {0.5}}));
    safe.push_back(universal("s", 1));
  }
  FiniteMinimaxProblem problem{"p", "r", integrator(T), singleton("x0", {0.0}), 1, {{0.0}, {0.1}, {0.2}, {0.3}},
                               disturbances, safe, affine({1.0}, 0.0)};
  std::stop_source source;
  RunControl control;
  control.stop_token = source.get_token();
  // Declared after source, so it is destroyed first and joins then; the reference it captures
  // stays valid until the thread has ended.
  std::jthread stopper([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.request_stop();
  });
  const auto outcome = solve_finite_minimax(problem, SearchLimits{1U << 20, 1U << 20, 0.0}, control);
  // Index 5 is the stop report. A search that finished before the request would show up here as
  // index 0.
  EXPECT_TRUE(outcome.index() == 5U) << outcome.index();
  if (const auto* stop = std::get_if<StopReport>(&outcome)) {
    EXPECT_EQ(stop->reason, StopReason::cancelled);
    // The request can land in either analysis of a plan, so both messages are accepted.
    EXPECT_TRUE(stop->message == "Fixed-plan propagation cancelled." ||
                stop->message == "Worst-case vertex evaluation cancelled.") << stop->message;
  }
}

// ---- Differential test against a plain recomputation -------------------------------------------

struct Plain {
  // A is n by n, B is n by m and E is n by p. m, p and T may be 0, which leaves the matching lists
  // or rows empty.
  std::size_t n, m, p, T;
  std::vector<double> A, B, E, c;                 // row-major
  std::vector<std::vector<double>> initial;       // points
  std::vector<std::vector<std::vector<double>>> w;  // per stage, points
  std::vector<std::vector<double>> lo, hi;        // per state time; empty = universal
  std::vector<double> objective;                  // affine coefficients
  double offset;
  std::vector<std::vector<double>> actions;
  double tolerance;
};

// One step of the dynamics, summed from 0 in a fixed order: state terms, action terms, disturbance
// terms, then the constant. Floating-point addition is not associative, so another order could
// change the last bits and fail the exact comparisons.
std::vector<double> plain_step(const Plain& s, const std::vector<double>& x, const std::vector<double>& u,
                               const std::vector<double>& w) {
  std::vector<double> y(s.n);
  for (std::size_t i = 0; i < s.n; ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < s.n; ++j) sum = sum + s.A[i * s.n + j] * x[j];
    for (std::size_t j = 0; j < s.m; ++j) sum = sum + s.B[i * s.m + j] * u[j];
    for (std::size_t j = 0; j < s.p; ++j) sum = sum + s.E[i * s.p + j] * w[j];
    y[i] = sum + s.c[i];
  }
  return y;
}

// Tests a point against the box with a slack that is partly relative and partly absolute. For a
// coordinate near a bound of 5 the slack is 1e-8 * 5 + 1e-8 = 6e-8; for bounds of 1 or less it is
// 2e-8. A point exactly at the slack still counts as inside.
bool plain_inside(const Plain& s, std::size_t t, const std::vector<double>& x) {
  if (s.lo[t].empty()) return true;
  for (std::size_t i = 0; i < s.n; ++i) {
    const double tol_hi = 1e-8 * std::max({1.0, std::fabs(x[i]), std::fabs(s.hi[t][i])}) + 1e-8;
    const double tol_lo = 1e-8 * std::max({1.0, std::fabs(x[i]), std::fabs(s.lo[t][i])}) + 1e-8;
    if (x[i] - s.hi[t][i] > tol_hi || s.lo[t][i] - x[i] > tol_lo) return false;
  }
  return true;
}

double plain_objective(const Plain& s, const std::vector<double>& x) {
  double v = s.offset;
  for (std::size_t i = 0; i < s.n; ++i) v = v + s.objective[i] * x[i];
  return v;
}

// One plan's record, or the first violation in breadth-first scenario order.
struct PlainRecord {
  bool rejected = false;
  std::size_t stage = 0;
  std::vector<double> point;  // violating successor or maximizer
  double value = 0;
  std::size_t vertices = 0;
};

// Carries the whole list of reachable points from stage to stage and returns at the first one
// outside its safe set. The outer loop runs over states and the inner one over disturbances, which
// sets which violation comes first and also the order of the final points.
PlainRecord plain_plan(const Plain& s, const std::vector<std::size_t>& plan) {
  std::vector<std::vector<double>> current = s.initial;
  // State time 0 is checked before any action is applied, so an initial point outside its safe set
  // rejects every plan.
  for (const auto& x : current) {
    if (!plain_inside(s, 0, x)) return {true, 0, x, 0, 0};
  }
  for (std::size_t k = 0; k < s.T; ++k) {
    std::vector<std::vector<double>> next;
    for (const auto& x : current) {
      for (const auto& w : s.w[k]) {
        auto y = plain_step(s, x, s.actions[plan[k]], w);
        if (!plain_inside(s, k + 1, y)) return {true, k + 1, y, 0, 0};
        // Equal points are kept, so the count multiplies: 2 initial points and two stages of 4
        // disturbances give 2 * 4 * 4 = 32 vertices.
        next.push_back(y);
      }
    }
    current = next;
  }
  PlainRecord r;
  r.value = -std::numeric_limits<double>::infinity();
  for (const auto& x : current) {
    const double v = plain_objective(s, x);
    // The strict comparison keeps the first of several equal maxima, the same choice the search is
    // expected to make. Starting from minus infinity lets the first finite value in.
    if (v > r.value) {
      r.value = v;
      r.point = x;
    }
  }
  r.vertices = current.size();
  return r;
}

// Draws one problem from the generator. The draws depend on each other's order, so an added or
// moved draw changes the problem that a seed stands for. The sizes keep enumeration cheap: at most
// 3^3 = 27 plans, each with at most 2 * 8^3 = 1024 final points.
Plain random_plain(std::mt19937_64& rng) {
  // Both ends of the range are included.
  auto pick = [&rng](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  std::uniform_real_distribution<double> coef(-1.5, 1.5);
  Plain s;
  s.n = pick(1, 3);
  s.m = pick(0, 3);
  s.p = pick(0, 3);
  s.T = pick(0, 3);
  auto fill = [&](std::size_t count) {
    std::vector<double> v(count);
    for (auto& x : v) x = coef(rng);
    return v;
  };
  s.A = fill(s.n * s.n);
  s.B = fill(s.n * s.m);
  s.E = fill(s.n * s.p);
  s.c = fill(s.n);
  const std::size_t initial_count = pick(1, 2);
  for (std::size_t i = 0; i < initial_count; ++i) s.initial.push_back(fill(s.n));
  for (std::size_t k = 0; k < s.T; ++k) {
    std::vector<std::vector<double>> pts;
    // One stage in four, on average, gets a single disturbance point; the rest get all corners of
    // a box centred on 0.
    if (pick(0, 3) == 0) {
      pts.push_back(fill(s.p));
    } else {
      const auto half = fill(s.p);
      // Each mask is one corner, with coordinate 0 on the highest bit. For half widths (0.5, 1)
      // the order is (-0.5, -1), (-0.5, 1), (0.5, -1), (0.5, 1). When p is 0 there is one mask and
      // so one point without coordinates.
      for (std::size_t mask = 0; mask < (std::size_t{1} << s.p); ++mask) {
        std::vector<double> v(s.p);
        for (std::size_t j = 0; j < s.p; ++j)
          v[j] = ((mask >> (s.p - 1 - j)) & 1U) ? std::fabs(half[j]) : -std::fabs(half[j]);
        pts.push_back(v);
      }
    }
    s.w.push_back(pts);
  }
  for (std::size_t t = 0; t <= s.T; ++t) {
    // About a third of the safe sets are universal, marked by empty bounds. The others are cubes
    // around 0 with a half width from 1 to 5, small enough that some plans leave them.
    if (pick(0, 2) == 0) {
      s.lo.emplace_back();
      s.hi.emplace_back();
    } else {
      const double half = 1.0 + 4.0 * std::uniform_real_distribution<double>(0, 1)(rng);
      s.lo.emplace_back(s.n, -half);
      s.hi.emplace_back(s.n, half);
    }
  }
  s.objective = fill(s.n);
  s.offset = coef(rng);
  const std::size_t K = pick(1, 3);
  for (std::size_t a = 0; a < K; ++a) s.actions.push_back(fill(s.m));
  const double tolerances[] = {0.0, 0.05, 0.5};
  s.tolerance = tolerances[pick(0, 2)];
  return s;
}

FiniteMinimaxProblem to_problem(const Plain& s) {
  std::vector<Set> disturbances;
  for (std::size_t k = 0; k < s.T; ++k) {
    // A lone point becomes a singleton set at even stages and a one-vertex set at odd ones, so
    // both representations are compared with the same arithmetic. A point without coordinates
    // takes the vertex form.
    if (s.w[k].size() == 1 && s.p > 0 && k % 2 == 0) {
      disturbances.push_back(singleton("w", s.w[k][0]));
    } else {
      disturbances.push_back(points("w", s.p, s.w[k]));
    }
  }
  std::vector<Set> safe;
  for (std::size_t t = 0; t <= s.T; ++t) {
    // Empty bounds have to become a universal set here, matching plain_inside, which accepts any
    // point for them.
    safe.push_back(s.lo[t].empty() ? universal("s", s.n) : box("s", s.lo[t], s.hi[t]));
  }
  return FiniteMinimaxProblem{"p", "r", system(s.n, s.m, s.p, s.A, s.B, s.E, s.c, s.T), points("x0", s.n, s.initial),
                              s.m, s.actions, disturbances, safe, affine(s.objective, s.offset)};
}

TEST(FiniteMinimax, AgreesWithPlainRecomputation) {
  std::size_t optimal_seen = 0, infeasible_seen = 0;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    std::mt19937_64 rng(seed);
    const Plain s = random_plain(rng);
    const std::size_t K = s.actions.size();
    // K choices at each of T stages; with T = 0 the count stays 1, for the single plan without
    // actions.
    std::size_t count = 1;
    for (std::size_t k = 0; k < s.T; ++k) count *= K;

    std::vector<PlainRecord> expected;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t N = 0; N < count; ++N) {
      std::vector<std::size_t> plan(s.T);
      // Takes the digits of N in base K from the last stage backwards: with K = 3, T = 2 and N =
      // 5, stage 1 gets 5 % 3 = 2 and stage 0 gets 1.
      for (std::size_t k = s.T, rest = N; k-- > 0; rest /= K) plan[k] = rest % K;
      expected.push_back(plain_plan(s, plan));
      if (!expected.back().rejected) best = std::min(best, expected.back().value);
    }

    // The plan limit is exactly the number of plans, so a search that counted one too many would
    // refuse the problem.
    const auto outcome = solve_finite_minimax(to_problem(s), SearchLimits{count, 10000, s.tolerance}, RunControl{});
    SCOPED_TRACE("seed " + std::to_string(seed));
    // best is lowered only by plans that were not rejected, so infinity here means that no plan
    // stayed inside the safe sets.
    if (best == std::numeric_limits<double>::infinity()) {
      ++infeasible_seen;
      ASSERT_EQ(outcome.index(), 1U);
      const auto& rejected = std::get<Infeasible>(outcome).rejected_plans;
      // Has to be an ASSERT: the loop below indexes both lists up to count.
      ASSERT_EQ(rejected.size(), count);
      for (std::size_t N = 0; N < count; ++N) {
        EXPECT_EQ(rejected[N].stage, expected[N].stage);
        EXPECT_EQ(rejected[N].violating_successor, expected[N].point);
      }
      continue;
    }
    ++optimal_seen;
    ASSERT_EQ(outcome.index(), 0U);
    const auto& optimal = std::get<NumericalOptimal>(outcome);
    // Exact equality on purpose: both sides should perform the same additions in the same order.
    EXPECT_EQ(optimal.value, best);
    ASSERT_EQ(optimal.plans.size(), count);
    std::vector<std::size_t> minimizing;
    for (std::size_t N = 0; N < count; ++N) {
      const auto& e = expected[N];
      if (e.rejected) {
        ASSERT_EQ(optimal.plans[N].index(), 1U);
        EXPECT_EQ(std::get<RejectedPlan>(optimal.plans[N]).stage, e.stage);
        EXPECT_EQ(std::get<RejectedPlan>(optimal.plans[N]).violating_successor, e.point);
      } else {
        ASSERT_EQ(optimal.plans[N].index(), 0U);
        const auto& got = std::get<EvaluatedPlan>(optimal.plans[N]);
        EXPECT_EQ(got.value, e.value);
        EXPECT_EQ(got.maximizer, e.point);
        EXPECT_EQ(got.evaluated_vertices, e.vertices);
        // Written in the same form as near_optimal, because rearranging it, for example to value
        // <= best + tolerance, can round differently for a plan right at the edge.
        if (s.tolerance >= e.value - best) minimizing.push_back(N);
      }
    }
    EXPECT_EQ(optimal.minimizing_plan_indices, minimizing);
  }
  // The generator must reach both kinds of outcome for the comparison to mean something.
  EXPECT_GT(optimal_seen, 0U);
  // Without an infeasible case the branch that compares complete rejection lists would pass
  // without having run.
  EXPECT_GT(infeasible_seen, 0U);
}

}  // namespace
}  // namespace qor::planning
