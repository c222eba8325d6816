#pragma once
// The pieces every form of the search shares: gathering records into an outcome, the progress
// clock, and the run over a range of plan numbers on the caller's thread. Internal to the
// library (never installed).

#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qor/planning/plan_kernel_internal.hpp"
#include "qor/planning/search.hpp"
#include "qor/planning/search_rules_internal.hpp"

namespace qor::planning::detail {

template <class Record>
struct RecordKind;
template <>
struct RecordKind<PlanRecord> {
  using Outcome = FiniteMinimaxOutcome;
  using Optimal = NumericalOptimal;
  using Evaluated = EvaluatedPlan;
};
template <>
struct RecordKind<CompactPlanRecord> {
  using Outcome = CompactMinimaxOutcome;
  using Optimal = CompactOptimal;
  using Evaluated = CompactEvaluatedPlan;
};
template <class Record>
using OutcomeOf = typename RecordKind<Record>::Outcome;

template <class Outcome>
[[nodiscard]] Outcome outcome_of(SearchEnd&& end) {
  return std::visit(
      [](auto&& e) -> Outcome { return Outcome{std::in_place_type<std::decay_t<decltype(e)>>, std::move(e)}; },
      std::move(end));
}

// Takes the records of consecutive plans in plan order and builds the outcome of the whole
// search from them, with the running minimum formed in plan order as the search forms it.
template <class Record>
class RecordCollector {
 public:
  using Evaluated = typename RecordKind<Record>::Evaluated;

  RecordCollector(bool keep_records, const RecordSink<Record>* sink) : keep_(keep_records), sink_(sink) {}

  // Room for every record, once the first plan has shown that the search goes on; a search that
  // its first plan ends never needs the list. The value-only list grows as it goes.
  void reserve(std::size_t count) {
    if (keep_) records_.reserve(count);
  }

  [[nodiscard]] bool streams() const noexcept { return sink_ != nullptr && *sink_; }

  void take(std::size_t plan, Record&& record) {
    if (sink_ != nullptr && *sink_) (*sink_)(plan, record);
    const auto* evaluated = std::get_if<Evaluated>(&record);
    // Values are finite, so NaN marks a rejected plan in the value-only list.
    const double value = evaluated != nullptr ? evaluated->value : std::numeric_limits<double>::quiet_NaN();
    if (evaluated != nullptr) best_ = std::min(best_, value);
    if (keep_) {
      records_.push_back(std::move(record));
    } else {
      values_.push_back(value);
    }
  }

  [[nodiscard]] OutcomeOf<Record> finish(const FiniteMinimaxProblem& problem, const SearchLimits& limits) && {
    if (best_ == std::numeric_limits<double>::infinity()) {
      std::vector<RejectedPlan> rejected;
      rejected.reserve(records_.size());
      for (auto& record : records_) rejected.push_back(std::get<RejectedPlan>(std::move(record)));
      return Infeasible{problem.problem_id, problem.request_id, std::move(rejected), Assurance::numerical};
    }
    std::vector<std::size_t> minimizing;
    const double tolerance = limits.near_optimal_tolerance;
    if (keep_) {
      for (std::size_t i = 0; i < records_.size(); ++i) {
        const auto* evaluated = std::get_if<Evaluated>(&records_[i]);
        if (evaluated != nullptr && near_optimal(tolerance, evaluated->value, best_)) minimizing.push_back(i);
      }
    } else {
      for (std::size_t i = 0; i < values_.size(); ++i) {
        if (!std::isnan(values_[i]) && near_optimal(tolerance, values_[i], best_)) minimizing.push_back(i);
      }
    }
    return typename RecordKind<Record>::Optimal{problem.problem_id, problem.request_id, best_, std::move(records_),
                                                std::move(minimizing), Assurance::numerical};
  }

 private:
  bool keep_;
  const RecordSink<Record>* sink_;
  std::vector<Record> records_;
  std::vector<double> values_;
  double best_ = std::numeric_limits<double>::infinity();
};

// Calls the progress callback at most about once per interval, and once at the end.
class ProgressClock {
 public:
  ProgressClock(const SearchOptions& options, std::size_t total)
      : callback_(options.progress ? &options.progress : nullptr),
        interval_(options.progress_interval),
        total_(total),
        next_(std::chrono::steady_clock::now() + interval_) {}

  [[nodiscard]] bool active() const noexcept { return callback_ != nullptr; }
  [[nodiscard]] std::chrono::steady_clock::time_point next_due() const noexcept { return next_; }

  void tick(std::size_t done) {
    if (callback_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return;
    (*callback_)(SearchProgress{done, total_});
    next_ = std::chrono::steady_clock::now() + interval_;
  }
  void finish(std::size_t done) {
    if (callback_ != nullptr) (*callback_)(SearchProgress{done, total_});
  }

 private:
  const std::function<void(const SearchProgress&)>* callback_;
  std::chrono::nanoseconds interval_;
  std::size_t total_;
  std::chrono::steady_clock::time_point next_;
};

// Plans first .. first + count - 1 of the evaluator's search on the caller's thread; the records go to
// `out`, and the end at the first plan that ends the search is returned. `done` counts the plans
// whose records were taken.
template <class Record>
[[nodiscard]] std::optional<SearchEnd> run_inline(PlanEvaluator& evaluator, std::size_t first, std::size_t count,
                                                  const RunControl& control, RecordCollector<Record>& out,
                                                  ProgressClock& progress, std::size_t& done) {
  for (std::size_t i = 0; i < count; ++i) {
    PlanEvaluationOf<Record> result = evaluator.evaluate_as<Record>(first + i, control);
    if (auto* end = std::get_if<SearchEnd>(&result)) return std::move(*end);
    out.take(first + i, std::get<Record>(std::move(result)));
    done = i + 1;
    if (i == 0) out.reserve(count);
    progress.tick(done);
  }
  return std::nullopt;
}

}  // namespace qor::planning::detail
