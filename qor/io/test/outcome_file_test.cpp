/*
 * Tests the JSON text of search outcomes by parsing it with an independent parser and comparing
 * each number with the outcome in memory, bit for bit. solve and solve_compact produce the two
 * forms of an outcome from an example file, and expect_optimal checks both through expect_numbers
 * and expect_matrix. Outcomes without plan records are built by hand and compared as whole
 * objects. The last test takes the number formatting alone, with chosen values and then with
 * pseudo-random bit patterns.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qor/io/json_writer.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/io/test/examples.hpp"
#include "qor/planning/finite_minimax.hpp"
#ifdef QOR_HAVE_DRIVER_FIXTURES
#include "driver/fixtures/b08.hpp"
#endif

namespace qor::io {
namespace {

using nlohmann::json;

using testing::read_example;

planning::FiniteMinimaxOutcome solve(const ProblemFile& f) {
  return planning::solve_finite_minimax(f.problem, f.limits, planning::RunControl{});
}

// Same problem, limits and control as solve, but the evaluated plans come without their terminal
// sets.
planning::CompactMinimaxOutcome solve_compact(const ProblemFile& f) {
  return planning::search_finite_minimax_compact(f.problem, f.limits, planning::RunControl{}, {});
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every number of the file reads back to the bits the search produced.
void expect_numbers(const json& j, std::span<const double> values) {
  ASSERT_EQ(j.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A number without a point or exponent would be parsed as an integer, and -0 would then lose
    // its sign. The type is therefore checked before the value.
    ASSERT_TRUE(j[i].is_number_float()) << j[i];
    EXPECT_EQ(bits(j[i].get<double>()), bits(values[i])) << j[i];
  }
}

void expect_matrix(const json& j, const numeric::Matrix& m) {
  ASSERT_EQ(j.size(), m.rows());
  for (std::size_t i = 0; i < m.rows(); ++i) {
    std::vector<double> row(m.cols());
    for (std::size_t c = 0; c < m.cols(); ++c) row[c] = m.at(i, c);
    expect_numbers(j[i], row);
  }
}

// Serves the full and the compact optimum, which share their member names. The caller says through
// the flag which record detail the file should state.
template <class Optimal>
void expect_optimal(const json& j, const Optimal& o, const planning::FiniteMinimaxProblem& problem, bool full) {
  EXPECT_EQ(j["schema"], "qor.outcome/1");
  EXPECT_EQ(j["status"], "optimal");
  EXPECT_EQ(j["problem_id"], o.problem_id);
  EXPECT_EQ(j["request_id"], o.request_id);
  EXPECT_EQ(j["assurance"], "numerical");
  EXPECT_EQ(j["records"], full ? "full" : "compact");
  EXPECT_EQ(bits(j["value"].get<double>()), bits(o.value));
  ASSERT_EQ(j["minimizing_plans"].size(), o.minimizing_plan_indices.size());
  for (std::size_t i = 0; i < o.minimizing_plan_indices.size(); ++i) {
    const json& m = j["minimizing_plans"][i];
    // Plan numbers are positions in the list of plans, so a minimiser's actions can be looked up
    // directly.
    const std::size_t plan = o.minimizing_plan_indices[i];
    EXPECT_EQ(m["plan"], plan);
    // The lambda returns a copy, and binding it to a const reference keeps that copy alive to the
    // end of the loop body.
    const auto& indices = std::visit([](const auto& r) { return r.action_indices; }, o.plans[plan]);
    EXPECT_EQ(m["action_indices"].get<std::vector<std::size_t>>(), indices);
    for (std::size_t k = 0; k < indices.size(); ++k) expect_numbers(m["actions"][k], problem.actions[indices[k]]);
  }
  ASSERT_EQ(j["plans"].size(), o.plans.size());
  for (std::size_t n = 0; n < o.plans.size(); ++n) {
    const json& p = j["plans"][n];
    SCOPED_TRACE(n);
    EXPECT_EQ(p["plan"], n);
    std::visit(
        [&](const auto& r) {
          using R = std::decay_t<decltype(r)>;
          EXPECT_EQ(p["action_indices"].get<std::vector<std::size_t>>(), r.action_indices);
          if constexpr (std::is_same_v<R, planning::RejectedPlan>) {
            EXPECT_EQ(p["status"], "rejected");
            EXPECT_EQ(p["stage"], r.stage);
            expect_numbers(p["violating_successor"], r.violating_successor);
            // The five are plan, action_indices, status, stage and violating_successor. Counting
            // them makes an extra member, such as a value on a rejected plan, fail.
            EXPECT_EQ(p.size(), 5U);
          } else {
            EXPECT_EQ(p["status"], "evaluated");
            EXPECT_EQ(bits(p["value"].get<double>()), bits(r.value));
            expect_numbers(p["maximizer"], r.maximizer);
            EXPECT_EQ(p["evaluated_vertices"], r.evaluated_vertices);
            // Only the full record has a terminal set to compare. This must be decided at compile
            // time, as the compact type would not compile in the first branch.
            if constexpr (std::is_same_v<R, planning::EvaluatedPlan>) {
              const auto& terminal = r.terminal_set.stored_description();
              EXPECT_EQ(p["terminal_set"]["id"], terminal.id);
              EXPECT_EQ(p["terminal_set"]["kind"], "v");
              expect_matrix(p["terminal_set"]["vertices"],
                            std::get<sets::VRepresentation>(r.terminal_set.stored_representation()).V);
            } else {
              EXPECT_FALSE(p.contains("terminal_set"));
            }
          }
        },
        o.plans[n]);
  }
}

TEST(OutcomeFile, EveryRecordReadsBackBitForBit) {
  for (const char* name : {"double_integrator.json", "b08.json"}) {
    SCOPED_TRACE(name);
    const ProblemFile file = read_example(name);
    const auto full = solve(file);
    const auto& optimal = std::get<planning::NumericalOptimal>(full);
    expect_optimal(json::parse(write_outcome(file.problem, full)), optimal, file.problem, true);
    const auto compact = solve_compact(file);
    expect_optimal(json::parse(write_outcome(file.problem, compact)), std::get<planning::CompactOptimal>(compact),
                   file.problem, false);
  }
}

TEST(OutcomeFile, InfeasibleListsEveryRejectedPlan) {
  const ProblemFile file = read_example("infeasible.json");
  const auto outcome = solve(file);
  const auto& infeasible = std::get<planning::Infeasible>(outcome);
  const json j = json::parse(write_outcome(file.problem, outcome));
  EXPECT_EQ(j["status"], "infeasible");
  ASSERT_EQ(j["plans"].size(), infeasible.rejected_plans.size());
  for (std::size_t n = 0; n < infeasible.rejected_plans.size(); ++n) {
    EXPECT_EQ(j["plans"][n]["stage"], infeasible.rejected_plans[n].stage);
    expect_numbers(j["plans"][n]["violating_successor"], infeasible.rejected_plans[n].violating_successor);
  }
}

TEST(OutcomeFile, OutcomesWithoutRecords) {
  const ProblemFile file = read_example("infeasible.json");
  // These outcomes carry no ids of their own, so the writer has to take them from the problem it
  // is given.
  const json ids = {{"problem_id", "narrow-corridor"}, {"request_id", "narrow-corridor/run"}};
  struct Case {
    const char* name;
    planning::FiniteMinimaxOutcome outcome;
    json members;
  };
  // In the nested braces, a list of pairs that each begin with a string becomes an object. The
  // additional level around the diagnostic makes an array holding one object.
  const Case cases[] = {
      {"empty catalogue", planning::EmptyCatalogue{}, {{"status", "empty_catalogue"}}},
      {"no scenarios", planning::NoScenarios{}, {{"status", "no_scenarios"}}},
      {"diagnostic",
       std::vector<Diagnostic>{{DiagnosticKind::unsupported, "finite_minimax.capacity", "Too \"many\"."}},
       {{"status", "rejected"},
        {"diagnostics", {{{"kind", "unsupported"}, {"field", "finite_minimax.capacity"}, {"message", "Too \"many\"."}}}}}},
      {"stop", StopReport{StopReason::deadline_expired, "Late."},
       {{"status", "stopped"}, {"stop", {{"reason", "deadline_expired"}, {"message", "Late."}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json expected = c.members;
    expected.update(ids);
    expected["schema"] = "qor.outcome/1";
    // Whole objects are compared, so a surplus member fails just as a missing one does, while the
    // order of the members does not matter.
    EXPECT_EQ(json::parse(write_outcome(file.problem, c.outcome)), expected);
  }
}

#ifdef QOR_HAVE_DRIVER_FIXTURES
// The B08 file states the driver's B08 problem exactly: the same outcome, bit for bit.
TEST(OutcomeFile, B08FileIsTheDriverWorkload) {
  const ProblemFile file = read_example("b08.json");
  const planning::FiniteMinimaxProblem fixture = driver::make_b08_problem();
  // Both runs use the file's limits, so a difference in the text can come only from the two
  // problems.
  const auto from_fixture = planning::solve_finite_minimax(fixture, file.limits, planning::RunControl{});
  EXPECT_EQ(write_outcome(file.problem, solve(file)), write_outcome(fixture, from_fixture));
  EXPECT_EQ(std::get<planning::NumericalOptimal>(from_fixture).minimizing_plan_indices,
            driver::b08_oracle.minimizing_plan_indices);
}
#endif

TEST(OutcomeFile, NumbersAreShortestAndRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  // Covers a whole number that keeps its ".0", the sign of zero, the smallest subnormal and the
  // largest finite double, and a sum's neighbour of 0.3 that needs all 17 digits.
  const Case cases[] = {{1.0, "1.0"},       {-0.0, "-0.0"},     {0.1, "0.1"},         {1e-8, "1e-08"},
                        {1e21, "1e+21"},    {123.0, "123.0"},   {5e-324, "5e-324"},   {0.30000000000000004, "0.30000000000000004"},
                        {1.7976931348623157e308, "1.7976931348623157e+308"}, {67.15060110140273, "67.15060110140273"}};
  for (const Case& c : cases) {
    std::string out;
    detail::append_double(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  // Random bit patterns: every finite double reads back to itself through the JSON parser.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  // A xorshift generator with a fixed start gives the same patterns in each run, so a failure can
  // be repeated. The state must not start at 0, because it would stay there.
  for (int i = 0; i < 100000; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const double v = std::bit_cast<double>(state);
    // JSON has no form for infinities and NaNs. They are the patterns whose 11 exponent bits are
    // all set, about one in 2048.
    if (!std::isfinite(v)) continue;
    std::string out;
    detail::append_double(out, v);
    const json parsed = json::parse(out);
    ASSERT_TRUE(parsed.is_number_float()) << out;
    ASSERT_EQ(bits(parsed.get<double>()), bits(v)) << out;
  }
}

}  // namespace
}  // namespace qor::io
