/*
 * Splits the search into ranges of plan numbers that can be evaluated separately, then joins their
 * results into one outcome. Each range repeats the search checks, validates its own first plan and
 * runs a single evaluator in ascending order until its plans run out or one ends the search.
 * Merging repeats the checks as well, sorts the ranges and accepts them only if they follow on
 * from plan 0 without gap or overlap. The same problem and limits must therefore be passed to
 * every call.
 */
#include <algorithm>
#include <limits>
#include <utility>

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/search.hpp"
#include "qor/planning/record_collector_internal.hpp"

namespace qor::planning {
namespace detail {
namespace {

template <class Record>
PlanRangeResult<Record> evaluate_range(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                       const RunControl& control, PlanRange range) {
  PlanRangeResult<Record> result;
  result.first = range.first;
  auto counted = check_search(problem, limits);
  if (auto* end = std::get_if<SearchEnd>(&counted)) {
    result.end = std::move(*end);
    return result;
  }
  const std::size_t total = std::get<std::size_t>(counted);
  // The part of the range inside the plans; the count is clamped so that no end overflows.
  const std::size_t first = std::min(range.first, total);
  // With 9 plans, a range of 5 from plan 7 yields 2 plans, and a range from plan 12 yields none:
  // it returns with no records and no end, which merge skips.
  const std::size_t count = std::min(range.count, total - first);
  if (count == 0) return result;
  auto prepared = prepare_search(problem, limits, control, total, first);
  if (auto* d = std::get_if<Diagnostic>(&prepared)) {
    result.end = SearchEnd{as_list(std::move(*d))};
    return result;
  }
  PlanEvaluator evaluator(std::get<PreparedSearch>(prepared));
  for (std::size_t i = 0; i < count; ++i) {
    PlanEvaluationOf<Record> plan = evaluator.evaluate_as<Record>(first + i, control);
    // Records gathered before the end stay in the result, so the plan that ended the search is
    // number first + records.size().
    if (auto* end = std::get_if<SearchEnd>(&plan)) {
      result.end = std::move(*end);
      break;
    }
    result.records.push_back(std::get<Record>(std::move(plan)));
    // Reserving after the first record means that a search ended by its first plan never allocates
    // the list.
    if (i == 0) result.records.reserve(count);
  }
  return result;
}

Diagnostic uncovered() {
  return invalid_input(
      "finite_minimax.merge",
      "Plan ranges must cover every plan from 0 in order, up to the first range that ends the search.");
}

template <class Record>
OutcomeOf<Record> merge(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                        std::vector<PlanRangeResult<Record>> ranges) {
  using Outcome = OutcomeOf<Record>;
  auto counted = check_search(problem, limits);
  if (auto* end = std::get_if<SearchEnd>(&counted)) return outcome_of<Outcome>(std::move(*end));
  const std::size_t total = std::get<std::size_t>(counted);
  // Ranges may arrive in any order, for instance as workers finish. Stability keeps the caller's
  // order among ranges with the same first plan.
  std::stable_sort(
      ranges.begin(), ranges.end(),
      [](const PlanRangeResult<Record>& a, const PlanRangeResult<Record>& b) { return a.first < b.first; });
  RecordCollector<Record> out(true, nullptr);
  std::size_t next = 0;
  for (auto& range : ranges) {
    if (range.records.empty() && !range.end) continue;  // an empty range covers nothing
    // next never exceeds total, so the subtraction cannot wrap. With 9 plans, 4 records from plan
    // 0 and 5 from plan 4 are accepted; a second range starting at 5 leaves a gap and one starting
    // at 3 overlaps, and both are refused.
    if (range.first != next || range.records.size() > total - next) return Outcome{as_list(uncovered())};
    for (auto& record : range.records) out.take(next++, std::move(record));
    // The first end in plan order decides the outcome: records taken so far are dropped and later
    // ranges are not looked at, so they may be missing.
    if (range.end) return outcome_of<Outcome>(std::move(*range.end));
  }
  if (next != total) return Outcome{as_list(uncovered())};
  return std::move(out).finish(problem, limits);
}

}  // namespace
}  // namespace detail

PlanRangeResult<PlanRecord> evaluate_plan_range(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                                const RunControl& control, PlanRange range) {
  // The guard needs a name: an unnamed temporary would be destroyed at the semicolon, before the
  // evaluation runs.
  const numeric::FloatEnvironmentGuard environment;
  return detail::evaluate_range<PlanRecord>(problem, limits, control, range);
}

PlanRangeResult<CompactPlanRecord> evaluate_plan_range_compact(const FiniteMinimaxProblem& problem,
                                                               const SearchLimits& limits, const RunControl& control,
                                                               PlanRange range) {
  const numeric::FloatEnvironmentGuard environment;
  return detail::evaluate_range<CompactPlanRecord>(problem, limits, control, range);
}

FiniteMinimaxOutcome merge_plan_ranges(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                       std::vector<PlanRangeResult<PlanRecord>> ranges) {
  const numeric::FloatEnvironmentGuard environment;
  return detail::merge<PlanRecord>(problem, limits, std::move(ranges));
}

CompactMinimaxOutcome merge_plan_ranges(const FiniteMinimaxProblem& problem, const SearchLimits& limits,
                                        std::vector<PlanRangeResult<CompactPlanRecord>> ranges) {
  const numeric::FloatEnvironmentGuard environment;
  return detail::merge<CompactPlanRecord>(problem, limits, std::move(ranges));
}

// The internal version empties its argument, so it is given a copy and the caller's record stays
// intact.
CompactPlanRecord compact_record(const PlanRecord& record) { return detail::compact_record(PlanRecord(record)); }

}  // namespace qor::planning
