#pragma once
// The exact evaluation of one plan by branch and bound over its scenario tree: the compact record,
// the rejection or the end that the exhaustive search gives that plan, bit for bit, in memory that
// does not grow with the scenario count. Internal to the library (never installed).
//
// The exhaustive propagation tests every state of a state time before any state of the next, in
// scenario order (the initial point index, then one disturbance point index per stage, most
// significant first), and only then evaluates the terminal states in that same order. Here the
// tree is walked depth first: an outward-rounded enclosure of a subtree's states that is certainly
// inside every later safe set shows that subtree holds no violation and no failed step, and an
// enclosure of its terminal states whose objective bound cannot beat the best value found shows it
// cannot hold the first maximiser. Every state and value that is kept is computed by the very step
// and objective the exhaustive search uses.

#include <cstddef>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qor/model/step_internal.hpp"
#include "qor/planning/plan_kernel_internal.hpp"
#include "qor/planning/search.hpp"
#include "qor/pruning/enclosure_internal.hpp"

namespace qor::pruning::detail {

// One plan's compact record, or the end of the search at that plan: the type of the exhaustive
// evaluator's compact answer.
using ScenarioEvaluation = planning::detail::PlanEvaluationOf<planning::CompactPlanRecord>;

// What one evaluation did, for benchmarks and tests.
struct ScenarioSearchCounts {
  std::size_t nodes = 0;         // tree nodes whose state was computed exactly
  std::size_t enclosures = 0;    // subtree enclosures formed
  std::size_t safe_pruned = 0;   // subtrees certified free of violations
  std::size_t bound_pruned = 0;  // subtrees left out by the objective bound
  std::size_t leaves = 0;        // terminal states whose objective was evaluated
};

// Evaluates plans of one prepared search (as planning::detail::PlanEvaluator does, in compact
// form); one per thread. The search and the control's tolerances must be those the search was
// prepared with; each evaluation polls the control it is given.
class ScenarioSearch {
 public:
  ScenarioSearch(const planning::detail::PreparedSearch& search, const planning::RunControl& control);

  // Plan number `plan`; the second form takes its action rows too (T entries, most significant
  // first, as planning::detail::plan_indices gives them), so that no digits are recomputed.
  [[nodiscard]] ScenarioEvaluation evaluate(std::size_t plan, const planning::RunControl& control);
  [[nodiscard]] ScenarioEvaluation evaluate(std::size_t plan, std::span<const std::size_t> indices,
                                            const planning::RunControl& control);

  // The counts of the last evaluation.
  [[nodiscard]] const ScenarioSearchCounts& counts() const noexcept { return counts_; }

 private:
  [[nodiscard]] bool poll(const char* cancelled, const char* deadline);
  [[nodiscard]] bool certified_safe(std::size_t t);
  [[nodiscard]] std::optional<double> terminal_upper(std::size_t t);
  [[nodiscard]] bool safety(std::size_t t);
  [[nodiscard]] bool objective(std::size_t t);
  [[nodiscard]] std::optional<double> seed_value();

  const planning::detail::PreparedSearch* search_;
  PlanModel model_;
  double absolute_, relative_;
  std::size_t n_, T_, depth_;
  std::optional<std::size_t> storage_time_;  // the first state time whose states exceed size_t
  std::size_t terminal_count_ = 0;

  // Per evaluation.
  const planning::RunControl* control_ = nullptr;
  std::vector<std::size_t> indices_;
  std::vector<model::detail::StageStep> steps_;
  std::vector<double> states_;   // (T + 1) * n: the states along the current path
  std::vector<Interval> boxes_;  // 2 * n: enclosure work space
  std::size_t limit_ = 0;        // the state times still searched for events: 1 .. limit_
  std::optional<planning::FixedPlanOutcome> event_;
  std::optional<planning::SearchEnd> end_;
  double best_ = 0.0;
  double seed_ = 0.0;
  std::vector<double> maximizer_;
  std::size_t until_poll_ = 0;
  ScenarioSearchCounts counts_;
};

}  // namespace qor::pruning::detail
