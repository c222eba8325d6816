#pragma once
// The per-plan work of the finite minimax search, shared by solve_finite_minimax, the range
// evaluation and the worker threads: the search's own checks, and one evaluator that turns a plan
// number into its record or into the outcome that ends the search at that plan. Internal to the
// library (never installed).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qor/planning/fixed_plan_internal.hpp"
#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::planning::detail {

// The catalogue row of every stage of plan number `plan`: its indices.size() base-K digits, most
// significant first. K is not 0 unless there are no stages.
void plan_indices(std::size_t plan, std::size_t K, std::span<std::size_t> indices) noexcept;

// The search's checks before any plan, in order: the plan count, or how the search ends.
[[nodiscard]] std::variant<std::size_t, SearchEnd> check_search(const FiniteMinimaxProblem& problem,
                                                                const SearchLimits& limits);

// What a search knows once its checks and the first plan's request validation have passed. The
// request checks of a plan do not depend on the plan (every catalogue row has been checked), so
// one validation serves every plan number; it is read-only and shared by every thread.
struct PreparedSearch {
  const FiniteMinimaxProblem* problem;
  const SearchLimits* limits;
  std::size_t plan_count;
  ScenarioPoints points;
};

// The fixed-plan request validation of plan `plan` (which reads the control's tolerances), or its
// Diagnostic.
[[nodiscard]] std::variant<PreparedSearch, Diagnostic> prepare_search(const FiniteMinimaxProblem& problem,
                                                                      const SearchLimits& limits,
                                                                      const RunControl& control,
                                                                      std::size_t plan_count, std::size_t plan);

// One plan's result: its record (full or compact), or the end of the search at that plan.
template <class Record>
using PlanEvaluationOf = std::variant<Record, SearchEnd>;
using PlanEvaluation = PlanEvaluationOf<PlanRecord>;

// Evaluates plans of one prepared search; one per thread. Plans with the same first k action
// indices have bit-identical points through stage k, so the evaluator keeps the successors (or
// the violation) of every stage of the last plan and recomputes only from the first stage whose
// action differs; plans taken in ascending order, as every caller does, share the most. Only the
// terminal set of a plan becomes a set: the sets of earlier stages are not part of any record, and
// a compact record, which holds no set, has its worst case read from the successors in place (the
// set could not be refused: its points are finite and its header is the initial set's). Results,
// failures and their order are those of one propagation and one worst-case evaluation per plan.
class PlanEvaluator {
 public:
  // An evaluator for no search yet: reset before the first evaluate.
  PlanEvaluator() = default;
  explicit PlanEvaluator(const PreparedSearch& search) { reset(search); }
  // Starts over on another search (or the same one again), keeping the storage already grown.
  void reset(const PreparedSearch& search);
  // Record is PlanRecord or CompactPlanRecord.
  template <class Record>
  [[nodiscard]] PlanEvaluationOf<Record> evaluate_as(std::size_t plan, const RunControl& control);
  [[nodiscard]] PlanEvaluation evaluate(std::size_t plan, const RunControl& control) {
    return evaluate_as<PlanRecord>(plan, control);
  }

 private:
  // How a plan's propagation ended, short of building its sets.
  [[nodiscard]] std::optional<FixedPlanOutcome> propagate(const RunControl& control);

  const PreparedSearch* search_ = nullptr;
  std::string request_id_;
  std::size_t prefix_length_ = 0;
  std::vector<std::size_t> indices_;
  std::size_t n_ = 0;

  // The initial points' test, the same for every plan; empty until the first plan ran it.
  bool initial_tested_ = false;
  std::optional<FixedPlanOutcome> initial_failure_;
  // Stage k of the last plan: its action index, and its successors or the violation that ended it.
  std::size_t valid_stages_ = 0;
  std::vector<std::size_t> stage_action_;
  std::vector<std::vector<double>> successors_;
  std::vector<std::size_t> successor_count_;
  std::vector<std::optional<FixedPlanOutcome>> stage_violation_;
};

// The compact form, taking the record's lists over.
[[nodiscard]] CompactPlanRecord compact_record(PlanRecord&& record);

}  // namespace qor::planning::detail
