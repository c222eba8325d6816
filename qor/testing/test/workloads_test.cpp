// The catalogue's problems against what they must equal. Problems are compared through the
// problem writer, which states every number in its shortest round-trip form, so equal texts mean
// equal bits; B08 is also compared through the outcome of the specified search.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "qor/io/outcome_file.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/testing/workloads.hpp"

#ifdef QOR_HAVE_DRIVER_FIXTURES
#include "driver/fixtures/b08.hpp"
#endif

namespace qor::testing::workloads {
namespace {

// Writes the problem and the limits into one text, so a caller who wants to compare problems alone
// must pass the same limits for both sides. If the writer refuses, it records a failure and
// returns an empty string; two refusals would then compare equal, but the test has already failed.
std::string text(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits) {
  auto written = io::write_problem(io::ProblemFile{problem, limits, {}});
  if (const auto* refused = std::get_if<Diagnostic>(&written)) {
    // ADD_FAILURE does not return from the function, so it can be used here, where a fatal gtest
    // assertion would not compile because the function returns a string.
    ADD_FAILURE() << refused->field << ": " << refused->message;
    return {};
  }
  return std::get<std::string>(written);
}

// EXPECT_EQ compares the tolerances exactly, so 1e-8 against 1.0000001e-8 fails.
void expect_same_policy(const optimization::Objective& a, const optimization::Objective& b) {
  EXPECT_EQ(a.policy().assurance, b.policy().assurance);
  EXPECT_EQ(a.policy().absolute_tolerance, b.policy().absolute_tolerance);
  EXPECT_EQ(a.policy().relative_tolerance, b.policy().relative_tolerance);
}

#ifdef QOR_HAVE_DRIVER_FIXTURES
TEST(Workloads, FourStageB08IsTheDriversProblemBitForBit) {
  const planning::FiniteMinimaxProblem catalogue = four_stage_problem();
  const planning::FiniteMinimaxProblem fixture = driver::make_b08_problem();
  // Five actions and four corners over four stages: 5^4 = 625 plans and 4^4 = 256 points per
  // stage.
  const planning::SearchLimits limits = limits_for(4);
  EXPECT_EQ(text(catalogue, limits), text(fixture, limits));
  expect_same_policy(catalogue.objective, fixture.objective);
  // Full records: every plan's value, maximiser and terminal set.
  const auto from_catalogue = planning::solve_finite_minimax(catalogue, limits, planning::RunControl{});
  // Both searches get the same limits and a default RunControl, so a difference in outcome can
  // come only from the problems.
  const auto from_fixture = planning::solve_finite_minimax(fixture, limits, planning::RunControl{});
  EXPECT_EQ(io::write_outcome(catalogue, from_catalogue), io::write_outcome(fixture, from_fixture));
  // Must be fatal: std::get below would throw on another alternative.
  ASSERT_EQ(from_catalogue.index(), 0u);
  // Equal outcomes show only that the two problems agree; the oracle ties the winning plans to an
  // expected result that this test does not compute.
  EXPECT_EQ(std::get<planning::NumericalOptimal>(from_catalogue).minimizing_plan_indices,
            driver::b08_oracle.minimizing_plan_indices);
}
#endif

// QOR_EXAMPLE_PROBLEMS_DIR must be defined by the build as the directory that holds b08.json.
TEST(Workloads, B08ExampleFileStatesTheFourStageProblem) {
  const auto read = io::read_problem_file(std::string(QOR_EXAMPLE_PROBLEMS_DIR) + "/b08.json");
  // The streamed message is evaluated only when the assertion fails, so the ReadError is fetched
  // only when the result is not a problem file.
  ASSERT_EQ(read.index(), 0u) << io::to_string(std::get<io::ReadError>(read));
  const io::ProblemFile& file = std::get<io::ProblemFile>(read);
  const planning::SearchLimits limits = limits_for(4);
  // The file's own limits are checked field by field here, because the text comparison below puts
  // the catalogue's limits on both sides and would not notice a difference in them.
  EXPECT_EQ(file.limits.max_plans, limits.max_plans);
  EXPECT_EQ(file.limits.max_points_per_stage, limits.max_points_per_stage);
  EXPECT_EQ(file.limits.near_optimal_tolerance, limits.near_optimal_tolerance);
  EXPECT_EQ(text(file.problem, limits), text(four_stage_problem(), limits));
}

// At horizon 4 the B08 system of any horizon is the four-stage problem under other identities.
TEST(Workloads, B08AtHorizonFourDiffersFromTheFourStageProblemOnlyInItsIds) {
  planning::FiniteMinimaxProblem problem = b08_problem(4);
  EXPECT_EQ(problem.problem_id, "b08");
  // four_stage_problem starts from the same b08_problem(4), so once both ids are replaced, the
  // comparison fails if that function changes anything else.
  problem.problem_id = "b08-displayed-rounded";
  problem.request_id = "issue3-report-b08";
  EXPECT_EQ(text(problem, limits_for(4)), text(four_stage_problem(), limits_for(4)));
}

// The double integrator, its unconstrained form and the close-plans problem at horizon 1 as
// problem files written by hand: the definitions the benchmark figures were measured on.
TEST(Workloads, ProblemsStateTheirDefinitions) {
  // The shared fragments end in a comma because they are spliced between other members of the JSON
  // object. The vertices are listed in the order corners() builds them: (-a, -b), (-a, b), (a,
  // -b), (a, b).
  const std::string di_w = R"("disturbance": [{"kind": "v", "id": "di-w0",
                                  "vertices": [[-0.1, -0.1], [-0.1, 0.1], [0.1, -0.1], [0.1, 0.1]]}],)";
  // The catalogue states the cost as 0.5 x'Qx, so Q = 2I means x'x: the state (1, 2) costs 0.5 *
  // (2 + 8) = 5.
  const std::string cost = R"("objective": {"kind": "quadratic", "Q": [[2, 0], [0, 2]]},)";
  const std::string five_levels = R"("actions": [[-1], [-0.5], [0], [0.5], [1]],)";
  struct Case {
    const char* name;
    planning::FiniteMinimaxProblem problem;
    planning::SearchLimits limits;
    std::string file;
  };
  // At horizon 1 there is one disturbance set but two safe sets, one for each state time 0 and 1.
  // The limits follow from 5^1 = 5 plans and 4^1 = 4 points; the close plans differ in having a
  // tolerance of 0.01.
  const Case cases[] = {
      {"double integrator", double_integrator_problem(1), limits_for(1),
       R"({"schema": "qor.problem/1", "problem_id": "double-integrator", "request_id": "bench-di",
           "system": {"stages": 1, "A": [[1, 1], [0, 1]], "B": [[0.5], [1]], "E": [[1, 0], [0, 1]]},
           "initial": {"kind": "point", "id": "di-x0", "point": [-5, -2]},)" +
           di_w + R"("safe": [{"kind": "h", "id": "di-safe0", "A": [[0, 1]], "b": [2]},
                              {"kind": "h", "id": "di-safe1", "A": [[0, 1]], "b": [2]}],)" +
           five_levels + cost +
           R"("limits": {"max_plans": 5, "max_points_per_stage": 4, "near_optimal_tolerance": 1e-8}})"},
      {"unconstrained double integrator", unconstrained_double_integrator_problem(1), limits_for(1),
       R"({"schema": "qor.problem/1", "problem_id": "double-integrator-unconstrained", "request_id": "bench-di",
           "system": {"stages": 1, "A": [[1, 1], [0, 1]], "B": [[0.5], [1]], "E": [[1, 0], [0, 1]]},
           "initial": {"kind": "point", "id": "di-x0", "point": [1, 0]},)" +
           di_w + R"("safe": [{"kind": "universal", "id": "di-safe0"}, {"kind": "universal", "id": "di-safe1"}],)" +
           five_levels + cost +
           R"("limits": {"max_plans": 5, "max_points_per_stage": 4, "near_optimal_tolerance": 1e-8}})"},
      {"close plans", close_plans_problem(1), close_plans_limits(1),
       R"({"schema": "qor.problem/1", "problem_id": "close-plans", "request_id": "bench-close",
           "system": {"stages": 1, "A": [[1, 0], [0, 1]], "B": [[0.001], [0.001]], "E": [[1, 0], [0, 1]]},
           "initial": {"kind": "point", "id": "close-x0", "point": [1, 1]},
           "disturbance": [{"kind": "v", "id": "close-w0",
                            "vertices": [[-0.1, -0.1], [-0.1, 0.1], [0.1, -0.1], [0.1, 0.1]]}],
           "safe": [{"kind": "universal", "id": "close-safe0"}, {"kind": "universal", "id": "close-safe1"}],)" +
           five_levels + cost +
           R"("limits": {"max_plans": 5, "max_points_per_stage": 4, "near_optimal_tolerance": 0.01}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = io::read_problem(c.file);
    // A file that cannot be read ends the whole test, so the cases after it do not run.
    ASSERT_EQ(read.index(), 0u) << io::to_string(std::get<io::ReadError>(read));
    const io::ProblemFile& file = std::get<io::ProblemFile>(read);
    // Each side is written with its own limits, so this compares the limits as well. The
    // handwritten text is parsed and written again first, so its spacing and number spelling do
    // not matter.
    EXPECT_EQ(text(c.problem, c.limits), text(file.problem, file.limits));
  }
}

}  // namespace
}  // namespace qor::testing::workloads
