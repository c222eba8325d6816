#pragma once
// The finite minimax search with options: threads, compact records, a per-plan sink, progress,
// and the evaluation of plan-number ranges with the rule that merges them. Every outcome is the
// one solve_finite_minimax gives for the same problem, limits and run control, record for record
// and bit for bit, whatever the thread count or the split into ranges.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "qor/planning/records.hpp"

namespace qor::planning {

// Everything an EvaluatedPlan holds but its terminal set. A distinct type, so that a compact
// record can never pass for a full one.
struct CompactEvaluatedPlan {
  std::vector<std::size_t> action_indices;  // the catalogue row of every stage
  double value;                             // its worst terminal value
  std::vector<double> maximizer;            // the first terminal vertex attaining it
  std::size_t evaluated_vertices;           // the number of terminal vertices evaluated
};
// The compact record of one plan.
using CompactPlanRecord = std::variant<CompactEvaluatedPlan, RejectedPlan>;

// NumericalOptimal with compact records.
struct CompactOptimal {
  std::string problem_id;                            // the problem's
  std::string request_id;                            // the problem's
  double value;                                      // the least worst terminal value
  std::vector<CompactPlanRecord> plans;              // one per plan, in plan-number order
  std::vector<std::size_t> minimizing_plan_indices;  // the minimising plan numbers, ascending
  Assurance assurance;                               // numerical
};
// The alternative order is that of FiniteMinimaxOutcome.
using CompactMinimaxOutcome = std::variant<CompactOptimal, Infeasible, EmptyCatalogue, NoScenarios,
                                           std::vector<Diagnostic>, StopReport>;

// is_answer of records.hpp for compact outcomes, and for the alternative number of one (as a rank
// other than 0 of the search over MPI ranks learns it).
[[nodiscard]] bool is_answer(const CompactMinimaxOutcome& outcome) noexcept;
// Whether alternative `index` of an outcome is an answer (see is_answer).
[[nodiscard]] bool is_answer_alternative(std::size_t index) noexcept;

// What a progress callback is told.
struct SearchProgress {
  std::size_t plans_done;   // plans whose records have been taken, in plan order
  std::size_t plans_total;  // the number of plans
};

// Checked before anything else, each with its own field code: `threads` above 1024 is the
// invalid_input Diagnostic "finite_minimax.threads"; a `progress_interval` that is not positive is
// "finite_minimax.progress_interval".
struct SearchOptions {
  // 1: the caller's thread only; 0: every hardware thread; never more threads than plans.
  std::size_t threads = 1;
  // false: the outcome's record list stays empty and records reach only the sink; the value and
  // the minimising plan indices are still those of the whole search.
  bool keep_records = true;
  // Called on the caller's thread about every progress_interval and once at the end, with the
  // number of plans whose records have been taken in plan order (so it never decreases; at the end
  // it is the total, or the number of plans before the one that ended the search). To stop,
  // request a stop on the source behind the run control's stop token.
  std::function<void(const SearchProgress&)> progress{};
  std::chrono::nanoseconds progress_interval = std::chrono::milliseconds(100);  // positive
};

// Receives each plan's number and record, in plan order.
template <class Record>
using RecordSink = std::function<void(std::size_t plan, const Record& record)>;

// The search of solve_finite_minimax with options; with default options it is that search. The
// sink, when given, receives every record in plan order on the caller's thread, within a few
// milliseconds of the records of all lower plans being done; a search that a later plan ends has then already
// passed the records before that plan to the sink, and its outcome is the end alone.
//
// With more than one thread, workers evaluate plans concurrently and the outcome is still that of
// the single-thread search, record for record and bit for bit, including which Diagnostic,
// NoScenarios or StopReport ends it (the one at the lowest plan number). A stop request or an
// expired deadline ends every worker at its next poll. If the sink or the progress callback
// throws, or memory runs out in a plan below any end, every worker is stopped and joined, nothing
// is leaked, and the exception leaves the call; the records taken so far are discarded.
[[nodiscard]] FiniteMinimaxOutcome search_finite_minimax(const FiniteMinimaxProblem& problem,
                                                         const SearchLimits& limits, const RunControl& control,
                                                         const SearchOptions& options,
                                                         const RecordSink<PlanRecord>& sink = {});
// The same search with compact records.
[[nodiscard]] CompactMinimaxOutcome search_finite_minimax_compact(const FiniteMinimaxProblem& problem,
                                                                  const SearchLimits& limits,
                                                                  const RunControl& control,
                                                                  const SearchOptions& options,
                                                                  const RecordSink<CompactPlanRecord>& sink = {});

// What ends a search before its last plan, other than a complete list of records.
using SearchEnd = std::variant<EmptyCatalogue, NoScenarios, std::vector<Diagnostic>, StopReport>;

// Plans first .. first + count - 1.
struct PlanRange {
  std::size_t first = 0;  // the first plan number
  std::size_t count = 0;  // how many plans
};

// The evaluation of one range of plan numbers on the caller's thread: the records of plans first,
// first + 1, ... in order, up to the end of the range (clamped to the plan count) or up to the plan
// whose outcome ended the search, which is then plan first + records.size() and `end` says how it
// ended. A failed check of the search itself (before any plan) is an end at the range's first
// plan, and so is a rejected plan request, which does not depend on the plan. The first-plan rule
// of the search (a known-empty initial or disturbance set ends it with NoScenarios) applies to
// plan 0 only, as in the whole search.
template <class Record>
struct PlanRangeResult {
  std::size_t first = 0;         // the range's first plan number
  std::vector<Record> records;   // the records from plan first on, in order
  std::optional<SearchEnd> end;  // how the search ended after the records, if it did
};

// The number of plans of a search whose own checks pass, else how it ends before any plan.
[[nodiscard]] std::variant<std::size_t, SearchEnd> count_plans(const FiniteMinimaxProblem& problem,
                                                               const SearchLimits& limits);

// The range's evaluation (see PlanRangeResult), with full records.
[[nodiscard]] PlanRangeResult<PlanRecord> evaluate_plan_range(const FiniteMinimaxProblem& problem,
                                                              const SearchLimits& limits,
                                                              const RunControl& control, PlanRange range);
// The same with compact records.
[[nodiscard]] PlanRangeResult<CompactPlanRecord> evaluate_plan_range_compact(const FiniteMinimaxProblem& problem,
                                                                             const SearchLimits& limits,
                                                                             const RunControl& control,
                                                                             PlanRange range);

// The merge rule: ranges are taken in order of their first plan number and must cover the plans
// from 0 without a gap up to the first range that has an end; the outcome is that end (the one at
// the lowest plan number), else the outcome of the whole search built from the concatenated
// records. Ranges after the first end are ignored, whatever they hold, and so is a range with
// neither records nor an end. Ranges that do not cover the plans (a gap, an overlap, too few or
// too many records) give the Diagnostic "finite_minimax.merge". When the search's own checks
// fail, their end is the outcome, whatever the ranges.
[[nodiscard]] FiniteMinimaxOutcome merge_plan_ranges(const FiniteMinimaxProblem& problem,
                                                     const SearchLimits& limits,
                                                     std::vector<PlanRangeResult<PlanRecord>> ranges);
[[nodiscard]] CompactMinimaxOutcome merge_plan_ranges(const FiniteMinimaxProblem& problem,
                                                      const SearchLimits& limits,
                                                      std::vector<PlanRangeResult<CompactPlanRecord>> ranges);

// The compact form of a full record.
[[nodiscard]] CompactPlanRecord compact_record(const PlanRecord& record);

}  // namespace qor::planning
