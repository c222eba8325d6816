/*
 * Checks that minimax_problem expands one disturbance set and one safe set over the whole horizon,
 * and that it supplies identifiers when the caller gives none. The inputs come from the builders
 * of the model, sets and optimization modules, unwrapped by take. Sharing is tested by address, so
 * a copy with equal contents would fail.
 */
#include "qor/planning/builders.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qor/model/builders.hpp"
#include "qor/optimization/builders.hpp"
#include "qor/sets/builders.hpp"

namespace qor::planning {
namespace {

// std::get throws std::bad_variant_access when the factory returned another alternative, and
// GoogleTest reports that as a failure of the test.
template <class T, class Result>
T take(Result result) {
  return std::get<T>(std::move(result));
}

bool same_handle(const sets::Set& a, const sets::Set& b) { return &a.stored_description() == &b.stored_description(); }

TEST(MinimaxProblemBuilder, RepeatsTheSetsOverTheHorizonAndFillsTheIds) {
  const auto system = take<model::System>(model::time_invariant_system({{1, 1}, {0, 1}}, {{0.5}, {1}}, 3));
  const auto initial = take<sets::Set>(sets::point("x0", {0, 0}));
  const auto w = take<sets::Set>(sets::box_corners("w", {-0.1, -0.1}, {0.1, 0.1}, 4));
  const auto safe = take<sets::Set>(sets::box("safe", {-5, -2}, {5, 2}));
  const auto objective = take<optimization::Objective>(optimization::quadratic_objective({{1, 0}, {0, 1}}));
  const std::vector<std::vector<double>> actions{{-1}, {0}, {1}};

  struct Case {
    std::string name;
    FiniteMinimaxProblem built;
    std::string problem_id;
    std::string request_id;
  };
  const std::vector<Case> cases = {
      {"ids filled in", minimax_problem(system, initial, actions, w, safe, objective), "problem", "request"},
      {"ids given", minimax_problem(system, initial, actions, w, safe, objective, "p7", "r7"), "p7", "r7"},
  };
  for (const auto& c : cases) {
    const FiniteMinimaxProblem& p = c.built;
    EXPECT_EQ(p.problem_id, c.problem_id) << c.name;
    EXPECT_EQ(p.request_id, c.request_id) << c.name;
    EXPECT_EQ(p.system.state_times().data(), system.state_times().data()) << c.name;
    EXPECT_TRUE(same_handle(p.initial, initial)) << c.name;
    // The second matrix of the system has one column, which gives an action dimension of 1.
    EXPECT_EQ(p.action_dimension, 1U) << c.name;
    EXPECT_EQ(p.actions, actions) << c.name;
    // Three stages need a disturbance set each, but safe sets cover state times 0 to 3, hence
    // four.
    ASSERT_EQ(p.disturbances.size(), 3U) << c.name;
    for (const auto& d : p.disturbances) EXPECT_TRUE(same_handle(d, w)) << c.name;
    ASSERT_EQ(p.safe.size(), 4U) << c.name;
    for (const auto& s : p.safe) EXPECT_TRUE(same_handle(s, safe)) << c.name;
    EXPECT_EQ(&p.objective.terminal(), &objective.terminal()) << c.name;
  }
}

}  // namespace
}  // namespace qor::planning
