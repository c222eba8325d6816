/*
 * Pins what evaluate_worst_case returns for small vertex sets: the largest value, the vertex it
 * came from, the refusals and the stop reports. Several cases combine two conditions, such as an
 * empty set of the wrong dimension, to fix which check comes first. The last test compares a large
 * set with a plain loop over the same rows, down to the bits of the value.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "builders.hpp"
#include "qor/planning/worst_case.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::planning {
namespace {

using namespace qor::planning::testing;
using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;

TEST(WorstCase, LargestValueAndFirstMaximizer) {
  // (x - 1)^2 is 1 at 0 and 4 at 3.
  const auto outcome = evaluate_worst_case(points("v", 1, {{0.0}, {3.0}}), squared_distance_to_one(), 2, RunControl{});
  // Index 0 is the WorstCaseValue alternative. The assertion ends the test on any other outcome,
  // where std::get would throw.
  ASSERT_EQ(outcome.index(), 0U);
  const auto& w = std::get<WorstCaseValue>(outcome);
  EXPECT_EQ(w.value, 4.0);
  EXPECT_EQ(w.maximizer, std::vector<double>{3.0});
  EXPECT_EQ(w.evaluated_vertices, 2U);
  EXPECT_EQ(w.assurance, Assurance::numerical);

  // Ties keep the lowest row: 0 and 2 both give 1.
  const auto tie =
      evaluate_worst_case(points("v", 1, {{0.0}, {2.0}, {1.0}}), squared_distance_to_one(), 3, RunControl{});
  ASSERT_EQ(tie.index(), 0U);
  EXPECT_EQ(std::get<WorstCaseValue>(tie).maximizer, std::vector<double>{0.0});
}

TEST(WorstCase, ReadsColumnMajorVerticesCorrectly) {
  // Vertices (1, 2) and (3, 4) stored column-major: the rows are not contiguous.
  const std::vector<double> data = {1, 3, 2, 4};
  // Row stride 1 and column stride 2 put entry (i, j) at data[i + 2 * j]. The weights 1 and 10
  // expose a wrong layout: the true rows give 21 and 43, whereas pairs of adjacent values, (1, 3)
  // and (3, 2), would give 31 and 23.
  const auto V = take<Matrix>(Matrix::create(numeric::DenseView{data.data(), 4, 2, 2, 1, 2, 1}));
  const Set set = take<Set>(Set::v_polyhedron(SetHeader{"v", 2, {}}, sets::VRepresentation{V, matrix(0, 2, {})}));
  const auto outcome = evaluate_worst_case(set, affine({1.0, 10.0}, 0.0), 2, RunControl{});
  ASSERT_EQ(outcome.index(), 0U);
  EXPECT_EQ(std::get<WorstCaseValue>(outcome).value, 43.0);
  EXPECT_EQ(std::get<WorstCaseValue>(outcome).maximizer, (std::vector<double>{3.0, 4.0}));
}

TEST(WorstCase, SetKindsAndLimits) {
  const auto objective = squared_distance_to_one();
  // A set without points is an outcome of its own, index 1, and not a refusal, even under a limit
  // of 0.
  EXPECT_EQ(evaluate_worst_case(empty("e", 1), objective, 0, RunControl{}).index(), 1U);
  EXPECT_EQ(evaluate_worst_case(points("v", 1, {}), objective, 0, RunControl{}).index(), 1U);
  // The dimension check comes before the emptiness check, so an empty set of the wrong dimension
  // is still refused.
  EXPECT_THAT(
      evaluate_worst_case(empty("e", 2), objective, 5, RunControl{}),
      HasDiagnostic(DiagnosticKind::invalid_input, "worst_case.dimension", "Set and objective dimensions differ."));
  // No vertices but one ray: rays are tested first, so this is refused as unbounded and not
  // reported as empty.
  const Set rays_only =
      take<Set>(Set::v_polyhedron(SetHeader{"r", 1, {}}, sets::VRepresentation{matrix(0, 1, {}), matrix(1, 1, {1})}));
  EXPECT_THAT(evaluate_worst_case(rays_only, objective, 5, RunControl{}),
              HasDiagnostic(DiagnosticKind::unsupported, "worst_case.bounded", "V rays make the set unbounded."));
  for (const Set& s : {box("h", {0}, {1}), universal("u", 1)}) {
    EXPECT_THAT(evaluate_worst_case(s, objective, 5, RunControl{}),
                HasDiagnostic(DiagnosticKind::unsupported, "worst_case.representation",
                              "A complete bounded native V description or singleton is required."));
  }
  // A singleton counts as one vertex, so a limit of 0 refuses it. The limit is inclusive: the same
  // point passes below with a limit of 1.
  EXPECT_THAT(
      evaluate_worst_case(singleton("p", {3.0}), objective, 0, RunControl{}),
      HasDiagnostic(DiagnosticKind::unsupported, "worst_case.capacity", "Vertex count exceeds the caller limit."));
  EXPECT_THAT(
      evaluate_worst_case(points("v", 1, {{0.0}, {1.0}}), objective, 1, RunControl{}),
      HasDiagnostic(DiagnosticKind::unsupported, "worst_case.capacity", "Vertex count exceeds the caller limit."));
  const auto one = evaluate_worst_case(singleton("p", {3.0}), objective, 1, RunControl{});
  ASSERT_EQ(one.index(), 0U);
  EXPECT_EQ(std::get<WorstCaseValue>(one).value, 4.0);
  EXPECT_EQ(std::get<WorstCaseValue>(one).evaluated_vertices, 1U);
}

TEST(WorstCase, ObjectiveFailuresPassThrough) {
  // The coordinates are finite but their sum, 2e308, is above the largest double, about 1.8e308.
  // The expected message is the objective's own, which differs from the evaluator's text for a
  // nonfinite value.
  const auto overflow = evaluate_worst_case(points("v", 2, {{1e308, 1e308}}), affine({1.0, 1.0}, 0.0), 1, RunControl{});
  EXPECT_THAT(overflow, HasStopReport(StopReason::numerical_failure, "Nonfinite objective arithmetic."));
}

TEST(WorstCase, StopsBeforeEvaluating) {
  std::stop_source source;
  source.request_stop();
  // Both stop conditions hold in this control, and cancellation is the one reported. The second
  // control has only the expired deadline.
  RunControl control;
  control.stop_token = source.get_token();
  control.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  EXPECT_THAT(evaluate_worst_case(singleton("p", {3.0}), squared_distance_to_one(), 1, control),
              HasStopReport(StopReason::cancelled, "Worst-case vertex evaluation cancelled."));
  RunControl late;
  late.deadline = control.deadline;
  EXPECT_THAT(evaluate_worst_case(singleton("p", {3.0}), squared_distance_to_one(), 1, late),
              HasStopReport(StopReason::deadline_expired, "Worst-case vertex evaluation deadline expired."));
  // Validation precedes the first poll.
  EXPECT_EQ(evaluate_worst_case(empty("e", 1), squared_distance_to_one(), 1, control).index(), 1U);
}

// Many vertices, ties among them and a failure far in: the value, the first maximiser and the
// first failure are those of evaluating the vertices one by one in row order.
TEST(WorstCase, ManyVerticesAgreeWithOneByOneEvaluation) {
  // The evaluator works in blocks of 32, so 150 rows make four full blocks and one of 22.
  const auto objective = take<optimization::Objective>(optimization::Objective::create(
      optimization::ResidualNormDefinition{AuthoredMatrix{2, 2, {1, 0.5, -0.25, 1}}, {0.1, -0.3}}, policy()));
  std::vector<std::vector<double>> rows;
  for (int i = 0; i < 150; ++i) rows.push_back({std::sin(0.7 * i) * 3.0, std::cos(1.3 * i) * 2.0});
  // Rows 61 and 97 fall in different blocks, so a tie here has to be settled across blocks.
  rows[97] = rows[61];  // a tie with an earlier vertex
  double best = -std::numeric_limits<double>::infinity();
  std::vector<double> maximizer;
  for (const auto& row : rows) {
    const double v = std::get<double>(objective.evaluate(row));
    // The strict comparison keeps the first of equal rows, the same rule the evaluator follows.
    if (v > best) {
      best = v;
      maximizer = row;
    }
  }
  const auto outcome = evaluate_worst_case(points("v", 2, rows), objective, 150, RunControl{});
  ASSERT_EQ(outcome.index(), 0U);
  const auto& found = std::get<WorstCaseValue>(outcome);
  // Comparing bit patterns allows no rounding difference and also tells 0.0 from -0.0, which ==
  // does not.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(found.value), std::bit_cast<std::uint64_t>(best));
  EXPECT_EQ(found.maximizer, maximizer);
  EXPECT_EQ(found.evaluated_vertices, 150U);

  // Both rows overflow, since 1.5e308 + 0.5 * 1.5e308 is 2.25e308. Row 70 is in the third block
  // and row 120 in the fourth, so the call ends before reaching the second one.
  rows[70] = {1.5e308, 1.5e308};
  rows[120] = {-1.5e308, -1.5e308};
  EXPECT_THAT(evaluate_worst_case(points("v", 2, rows), objective, 150, RunControl{}),
              HasStopReport(StopReason::numerical_failure, "Nonfinite residual arithmetic."));
}

}  // namespace
}  // namespace qor::planning
