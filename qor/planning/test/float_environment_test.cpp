// Compiled and linked with -ffast-math, like a consumer that wants it for its own code: such a
// process starts with flush-to-zero and denormals-are-zero. The analyses must give the bits they
// give in the default environment, under that and under every rounding mode, and hand the
// caller's environment back as it was.

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/planning/search.hpp"
#include "qor/planning/test/builders.hpp"
#include "qor/planning/workspace.hpp"
#include "qor/planning/worst_case.hpp"

namespace qor::planning {
namespace {

using namespace testing;

#if defined(__x86_64__)
constexpr unsigned flush_bits = 0x8040U;  // flush-to-zero and denormals-are-zero
unsigned sse_state() { return _mm_getcsr(); }
void set_flush(bool on) { _mm_setcsr(on ? (_mm_getcsr() | flush_bits) : (_mm_getcsr() & ~flush_bits)); }
#else
unsigned sse_state() { return 0; }
void set_flush(bool) {}
#endif

// The environment an ordinary program starts with.
void set_default_environment() {
  std::fesetround(FE_TONEAREST);
  set_flush(false);
}

struct Environment {
  const char* name;
  int rounding;
  bool flush;
};

// The value: a subnormal, 0x0.0093445b87316p-1022.
const double tiny = std::bit_cast<double>(std::uint64_t{0x00093445b87316ULL});

struct Problem {
  std::string name;
  FiniteMinimaxProblem problem;
};

// One stage of x' = x + u + w with w = 0 and the objective x: plan values are x0 + u.
FiniteMinimaxProblem one_stage(double x0, std::vector<std::vector<double>> actions) {
  return FiniteMinimaxProblem{"p",
                              "r",
                              integrator(1),
                              singleton("x0", {x0}),
                              1,
                              std::move(actions),
                              {points("w", 1, {{0.0}})},
                              {universal("s", 1), universal("s", 1)},
                              affine({1.0}, 0.0)};
}

std::vector<Problem> problems() {
  return {
      // Flushed, both plans are worth 0 and both minimise.
      {"subnormal", one_stage(0.0, {{tiny}, {2 * tiny}})},
      // Rounded up, down or to zero, 1 + 2^-60 and 1 - 2^-60 part from 1 and from each other.
      {"rounding", one_stage(1.0, {{0x1p-60}, {-0x1p-60}})},
  };
}

struct Result {
  std::uint64_t value = 0;
  std::vector<std::size_t> minimizers;
  std::vector<std::uint64_t> terminal;  // the first plan's terminal vertices, propagated alone
  std::uint64_t worst = 0;              // the worst case over them
  std::uint64_t threaded = 0;           // the search's value on two threads
};

Result analyse(const FiniteMinimaxProblem& problem) {
  Result result;
  const SearchLimits limits{16, 16, 0.0};
  const auto outcome = solve_finite_minimax(problem, limits, RunControl{});
  const auto* optimal = std::get_if<NumericalOptimal>(&outcome);
  if (optimal == nullptr) {
    ADD_FAILURE() << "outcome " << outcome.index();
    return result;
  }
  result.value = std::bit_cast<std::uint64_t>(optimal->value);
  result.minimizers = optimal->minimizing_plan_indices;

  const FixedPlanProblem plan{problem.system, problem.initial, {problem.actions[0]}, problem.disturbances,
                              problem.safe, "r/plan/0"};
  const auto propagated = propagate_fixed_plan(plan, 16, RunControl{});
  const auto& terminal = std::get<PropagatedPlan>(propagated).reachable.back();
  const auto& vertices = std::get<sets::VRepresentation>(terminal.stored_representation()).V;
  for (std::size_t i = 0; i < vertices.rows(); ++i)
    result.terminal.push_back(std::bit_cast<std::uint64_t>(vertices.at(i, 0)));

  const auto worst = evaluate_worst_case(terminal, problem.objective, 16, RunControl{});
  result.worst = std::bit_cast<std::uint64_t>(std::get<WorstCaseValue>(worst).value);

  SearchOptions two;
  two.threads = 2;
  const auto threaded = search_finite_minimax(problem, limits, RunControl{}, two);
  result.threaded = std::bit_cast<std::uint64_t>(std::get<NumericalOptimal>(threaded).value);
  return result;
}

void expect_same(const Result& a, const Result& b) {
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.minimizers, b.minimizers);
  EXPECT_EQ(a.terminal, b.terminal);
  EXPECT_EQ(a.worst, b.worst);
  EXPECT_EQ(a.threaded, b.threaded);
}

TEST(FloatEnvironment, FastMathConsumerGetsSubnormalResults) {
#if defined(__x86_64__)
  // What -ffast-math's start-up code set for the whole process, untouched so far.
  ASSERT_EQ(sse_state() & flush_bits, flush_bits) << "the test did not start with flush-to-zero";
#endif
  const unsigned before = sse_state();
  const Result result = analyse(problems()[0].problem);
  EXPECT_EQ(result.value, std::bit_cast<std::uint64_t>(tiny));
  EXPECT_EQ(result.minimizers, std::vector<std::size_t>{0});
  EXPECT_EQ(result.worst, std::bit_cast<std::uint64_t>(tiny));
  EXPECT_EQ(sse_state() & ~0x3FU, before & ~0x3FU) << "the caller's environment was not restored";
}

TEST(FloatEnvironment, ResultsDoNotDependOnTheCallersEnvironment) {
  const std::vector<Environment> environments{
      {"to nearest, flushing", FE_TONEAREST, true}, {"upward", FE_UPWARD, false},
      {"downward", FE_DOWNWARD, false},             {"toward zero", FE_TOWARDZERO, false},
      {"upward, flushing", FE_UPWARD, true},
  };
  for (const Problem& p : problems()) {
    set_default_environment();
    const Result expected = analyse(p.problem);
    for (const Environment& e : environments) {
      SCOPED_TRACE(p.name + ", " + e.name);
      std::fesetround(e.rounding);
      set_flush(e.flush);
      const unsigned sse_before = sse_state();
      const Result got = analyse(p.problem);
      const int rounding_after = std::fegetround();
      const unsigned sse_after = sse_state();
      set_default_environment();
      expect_same(got, expected);
      EXPECT_EQ(rounding_after, e.rounding);
      EXPECT_EQ(sse_after, sse_before);
    }
  }
  // The reference itself is the documented one.
  set_default_environment();
  const Result rounding = analyse(problems()[1].problem);
  EXPECT_EQ(rounding.value, std::bit_cast<std::uint64_t>(1.0));
  EXPECT_EQ(rounding.minimizers, (std::vector<std::size_t>{0, 1}));
}

// Pool threads started under flush-to-zero keep it (a thread inherits its creator's environment),
// yet a search's workers on them compute in the library's own environment.
TEST(FloatEnvironment, WorkersOfAPoolStartedByTheCallerUseTheirOwnGuard) {
  set_default_environment();
  SearchWorkspace workspace;
  set_flush(true);
  std::fesetround(FE_UPWARD);
  workspace.pool().run(4, [](std::size_t) {});
  SearchOptions threads;
  threads.threads = 3;
  const auto outcome =
      search_finite_minimax(problems()[0].problem, SearchLimits{16, 16, 0.0}, RunControl{}, threads, workspace);
  set_default_environment();
  ASSERT_EQ(outcome.index(), 0U);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(std::get<NumericalOptimal>(outcome).value),
            std::bit_cast<std::uint64_t>(tiny));
  EXPECT_EQ(std::get<NumericalOptimal>(outcome).minimizing_plan_indices, std::vector<std::size_t>{0});
}

// The guard restores everything it saved, status flags included, and nests.
TEST(FloatEnvironment, GuardRestoresTheCallersEnvironment) {
  std::fesetround(FE_DOWNWARD);
  set_flush(true);
  const unsigned before = sse_state();
  {
    const numeric::FloatEnvironmentGuard outer;
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    {
      const numeric::FloatEnvironmentGuard inner;
      EXPECT_EQ(std::fegetround(), FE_TONEAREST);
      volatile double x = tiny;
      EXPECT_NE(x * 0.5, 0.0);  // kept, not flushed
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  }
  EXPECT_EQ(std::fegetround(), FE_DOWNWARD);
  EXPECT_EQ(sse_state(), before);
  set_default_environment();
}

}  // namespace
}  // namespace qor::planning
