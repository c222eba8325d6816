#include "qor/pruning/scenario_search_internal.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "qor/numeric/finite.hpp"
#include "qor/numeric/float_environment.hpp"

namespace qor::pruning::detail {
namespace {

// The messages of the propagation and of the worst-case evaluation, whose ends these are.
constexpr const char* propagation_cancelled = "Fixed-plan propagation cancelled.";
constexpr const char* propagation_deadline = "Fixed-plan propagation deadline expired.";
constexpr const char* worst_case_cancelled = "Worst-case vertex evaluation cancelled.";
constexpr const char* worst_case_deadline = "Worst-case vertex evaluation deadline expired.";

// Work between two polls: each unit is a step, an enclosure or an objective evaluation of a few
// dozen operations, so a stop waits for microseconds.
constexpr std::size_t poll_interval = 64;

bool any_known_empty(const planning::FiniteMinimaxProblem& problem) {
  return problem.initial.is_known_empty() || std::any_of(problem.disturbances.begin(), problem.disturbances.end(),
                                                         [](const sets::Set& w) { return w.is_known_empty(); });
}

// What the propagation ends with for a containment result other than inside at state time t.
planning::FixedPlanOutcome containment_failure(planning::Containment c, std::size_t t, std::span<const double> x) {
  if (c == planning::Containment::outside) {
    return planning::SafetyViolation{t, std::vector<double>(x.begin(), x.end())};
  }
  if (c == planning::Containment::unsupported) {
    return as_list(unsupported("fixed_plan.safe.representation",
                               "Safe set requires H, singleton, universal or empty representation."));
  }
  return StopReport{StopReason::numerical_failure, "Nonfinite safe-set arithmetic."};
}

// A record built in place (the nested variants are never moved).
template <class T>
ScenarioEvaluation record_with(T&& value) {
  return ScenarioEvaluation(std::in_place_type<planning::CompactPlanRecord>, std::in_place_type<std::decay_t<T>>,
                            std::forward<T>(value));
}

template <class T>
ScenarioEvaluation end_with(T&& value) {
  return ScenarioEvaluation(std::in_place_type<planning::SearchEnd>, std::in_place_type<std::decay_t<T>>,
                            std::forward<T>(value));
}

}  // namespace

ScenarioSearch::ScenarioSearch(const planning::detail::PreparedSearch& search, const planning::RunControl& control)
    : search_(&search),
      model_(*search.problem, search.points, control),
      absolute_(control.absolute_tolerance),
      relative_(control.relative_tolerance),
      n_(search.problem->system.dimensions().state_dim),
      T_(search.problem->system.horizon()),
      depth_(T_) {
  const planning::detail::ScenarioPoints& points = search.points;
  // The propagation ends at the first stage without disturbance points; the states before it are
  // still tested.
  for (std::size_t k = 0; k < T_; ++k) {
    if (points.disturbances[k].count == 0) {
      depth_ = k;
      break;
    }
  }
  // States per state time; the validation bounded their product, so none overflows. The first
  // time whose coordinates would not fit size_t ends the propagation once its states are tested.
  std::size_t count = points.initial.count;
  for (std::size_t t = 1; t <= depth_ && count != 0; ++t) {
    count *= points.disturbances[t - 1].count;
    if (!storage_time_ && n_ != 0 && count > std::numeric_limits<std::size_t>::max() / n_) storage_time_ = t;
  }
  terminal_count_ = count;
  states_.assign((T_ + 1) * n_, 0.0);
  boxes_.assign(2 * n_, Interval::point(0.0));
  indices_.assign(T_, 0);
  maximizer_.assign(n_, 0.0);
}

bool ScenarioSearch::poll(const char* cancelled, const char* deadline) {
  if (until_poll_ > 0) {
    --until_poll_;
    return false;
  }
  until_poll_ = poll_interval;
  if (auto stop = planning::poll_run_control(*control_, cancelled, deadline)) {
    end_ = planning::SearchEnd{std::move(*stop)};
    return true;
  }
  return false;
}

// Every state of the subtree below the state at time t, through state time limit_, is certainly
// finite and inside its safe set: no step can fail and no test can end the propagation there.
bool ScenarioSearch::certified_safe(std::size_t t) {
  ++counts_.enclosures;
  std::span<Interval> x(boxes_.data(), n_);
  std::span<Interval> y(boxes_.data() + n_, n_);
  for (std::size_t i = 0; i < n_; ++i) x[i] = Interval::point(states_[t * n_ + i]);
  for (std::size_t s = t + 1; s <= limit_; ++s) {
    if (!model_.step_box(s - 1, x, indices_[s - 1], y)) return false;
    if (model_.classify(s, y, nullptr) != Safety::inside) return false;
    std::swap_ranges(x.begin(), x.end(), y.begin());
  }
  return true;
}

// An upper bound of every objective value at a terminal state below the state at time t, which
// also shows that no such evaluation fails; nothing when the enclosure cannot show it.
std::optional<double> ScenarioSearch::terminal_upper(std::size_t t) {
  ++counts_.enclosures;
  std::span<Interval> x(boxes_.data(), n_);
  std::span<Interval> y(boxes_.data() + n_, n_);
  for (std::size_t i = 0; i < n_; ++i) x[i] = Interval::point(states_[t * n_ + i]);
  for (std::size_t s = t + 1; s <= T_; ++s) {
    if (!model_.step_box(s - 1, x, indices_[s - 1], y)) return std::nullopt;
    std::swap_ranges(x.begin(), x.end(), y.begin());
  }
  return model_.objective_upper(x);
}

// The subtree below the state at time t, searched for the propagation's first event at a state
// time up to limit_; depth first is scenario order, so the first event found at a time is that
// time's first, and an event lowers limit_ to the times before it. False when a poll stopped.
bool ScenarioSearch::safety(std::size_t t) {
  if (t >= limit_) return true;
  if (poll(propagation_cancelled, propagation_deadline)) return false;
  if (certified_safe(t)) {
    ++counts_.safe_pruned;
    return true;
  }
  const planning::PointList& w = search_->points.disturbances[t];
  const sets::Set& safe = search_->problem->safe[t + 1];
  const std::span<const double> x(states_.data() + t * n_, n_);
  const std::span<double> y(states_.data() + (t + 1) * n_, n_);
  for (std::size_t q = 0; q < w.count && t < limit_; ++q) {
    if (poll(propagation_cancelled, propagation_deadline)) return false;
    ++counts_.nodes;
    if (auto stop = steps_[t](x, w.point(q), y)) {
      event_ = planning::FixedPlanOutcome{std::move(*stop)};
      limit_ = t;
      return true;
    }
    const planning::Containment c = planning::safe_contains(safe, y, absolute_, relative_);
    if (c != planning::Containment::inside) {
      event_ = containment_failure(c, t + 1, y);
      limit_ = t;
      return true;
    }
    if (!safety(t + 1)) return false;
  }
  return true;
}

// The subtree below the state at time t, searched for values above the best found (and not below
// the seed); the comparison is strict, so the first maximiser in scenario order is kept. False
// when the evaluation ended (a stop or a failed evaluation).
bool ScenarioSearch::objective(std::size_t t) {
  if (poll(worst_case_cancelled, worst_case_deadline)) return false;
  const std::span<const double> x(states_.data() + t * n_, n_);
  if (t == T_) {
    ++counts_.leaves;
    auto result = search_->problem->objective.evaluate(x);
    if (auto* d = std::get_if<Diagnostic>(&result)) {
      end_ = planning::SearchEnd{as_list(std::move(*d))};
      return false;
    }
    if (auto* stop = std::get_if<StopReport>(&result)) {
      end_ = planning::SearchEnd{std::move(*stop)};
      return false;
    }
    const double value = std::get<double>(result);
    if (!is_finite(value)) {
      end_ = planning::SearchEnd{StopReport{StopReason::numerical_failure, "Nonfinite objective evaluation."}};
      return false;
    }
    if (value > best_) {
      best_ = value;
      std::copy(x.begin(), x.end(), maximizer_.begin());
    }
    return true;
  }
  if (const auto upper = terminal_upper(t); upper && (*upper < seed_ || *upper <= best_)) {
    ++counts_.bound_pruned;
    return true;
  }
  const planning::PointList& w = search_->points.disturbances[t];
  const std::span<double> y(states_.data() + (t + 1) * n_, n_);
  for (std::size_t q = 0; q < w.count; ++q) {
    ++counts_.nodes;
    // Every state was computed by the safety pass without failing, so the step cannot fail here.
    if (auto stop = steps_[t](x, w.point(q), y)) {
      end_ = planning::SearchEnd{std::move(*stop)};
      return false;
    }
    if (!objective(t + 1)) return false;
  }
  return true;
}

// The value of one scenario chosen greedily by the children's bounds: a value the maximum is at
// least, so that subtrees certainly below it are left out from the start. Nothing when the dive
// meets a bound or a value it cannot use.
std::optional<double> ScenarioSearch::seed_value() {
  const planning::PointList& x0 = search_->points.initial;
  std::size_t first = 0;
  double first_upper = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < x0.count; ++i) {
    const auto pt = x0.point(i);
    std::copy(pt.begin(), pt.end(), states_.begin());
    const auto upper = terminal_upper(0);
    if (!upper) return std::nullopt;
    if (*upper > first_upper) {
      first_upper = *upper;
      first = i;
    }
  }
  const auto pt = x0.point(first);
  std::copy(pt.begin(), pt.end(), states_.begin());
  for (std::size_t t = 0; t < T_; ++t) {
    const planning::PointList& w = search_->points.disturbances[t];
    const std::span<const double> x(states_.data() + t * n_, n_);
    const std::span<double> y(states_.data() + (t + 1) * n_, n_);
    std::size_t chosen = 0;
    double chosen_upper = -std::numeric_limits<double>::infinity();
    for (std::size_t q = 0; q < w.count; ++q) {
      if (steps_[t](x, w.point(q), y)) return std::nullopt;
      const auto upper = terminal_upper(t + 1);
      if (!upper) return std::nullopt;
      if (*upper > chosen_upper) {
        chosen_upper = *upper;
        chosen = q;
      }
    }
    if (steps_[t](x, w.point(chosen), y)) return std::nullopt;
  }
  return model_.objective_at(std::span<const double>(states_.data() + T_ * n_, n_));
}

ScenarioEvaluation ScenarioSearch::evaluate(std::size_t plan, const planning::RunControl& control) {
  std::vector<std::size_t> indices(T_);
  planning::detail::plan_indices(plan, search_->problem->actions.size(), indices);
  return evaluate(plan, indices, control);
}

ScenarioEvaluation ScenarioSearch::evaluate(std::size_t plan, std::span<const std::size_t> indices,
                                            const planning::RunControl& control) {
  const numeric::FloatEnvironmentGuard environment;
  const planning::FiniteMinimaxProblem& problem = *search_->problem;
  const planning::detail::ScenarioPoints& points = search_->points;
  control_ = &control;
  counts_ = {};
  until_poll_ = 0;
  event_.reset();
  end_.reset();
  std::copy(indices.begin(), indices.end(), indices_.begin());
  steps_.clear();
  for (std::size_t k = 0; k < T_; ++k)
    steps_.emplace_back(problem.system.stored_stage(k), problem.actions[indices_[k]]);

  // The propagation: its first poll, an empty initial set, the initial points' test, then the
  // states of every later time.
  if (auto stop = planning::poll_run_control(control, propagation_cancelled, propagation_deadline)) {
    return end_with(std::move(*stop));
  }
  // How the exhaustive evaluator turns the propagation's end into the plan's end or record.
  auto finish = [&](planning::FixedPlanOutcome&& ended) -> ScenarioEvaluation {
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&ended)) return end_with(std::move(*d));
    if (auto* stop = std::get_if<StopReport>(&ended)) return end_with(std::move(*stop));
    if (plan == 0 && any_known_empty(problem)) return end_with(planning::NoScenarios{});
    if (std::holds_alternative<planning::NoScenarioPoints>(ended)) return end_with(planning::NoScenarios{});
    auto& violation = std::get<planning::SafetyViolation>(ended);
    return record_with(planning::RejectedPlan{std::vector<std::size_t>(indices.begin(), indices.end()), violation.stage,
                                              std::move(violation.violating_successor)});
  };
  if (points.initial.count == 0) return finish(planning::NoScenarioPoints{0});
  if (auto failure = planning::detail::test_initial_points(points.initial, problem.safe[0], control)) {
    return finish(std::move(*failure));
  }
  limit_ = storage_time_ ? std::min(depth_, *storage_time_) : depth_;
  for (std::size_t i = 0; i < points.initial.count && limit_ > 0; ++i) {
    const auto pt = points.initial.point(i);
    std::copy(pt.begin(), pt.end(), states_.begin());
    if (!safety(0)) return end_with(std::get<StopReport>(std::move(*end_)));
  }
  if (event_) return finish(std::move(*event_));
  if (storage_time_ && *storage_time_ <= depth_) {
    return finish(as_list(unsupported("fixed_plan.storage", "Candidate matrix exceeds size_t.")));
  }
  if (depth_ < T_) return finish(planning::NoScenarioPoints{depth_ + 1});
  if (plan == 0 && any_known_empty(problem)) return end_with(planning::NoScenarios{});

  // The worst-case evaluation of the terminal states, in their order.
  if (auto stop = planning::poll_run_control(control, worst_case_cancelled, worst_case_deadline)) {
    return end_with(std::move(*stop));
  }
  seed_ = seed_value().value_or(-std::numeric_limits<double>::infinity());
  best_ = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < points.initial.count; ++i) {
    const auto pt = points.initial.point(i);
    std::copy(pt.begin(), pt.end(), states_.begin());
    if (!objective(0)) {
      auto end = std::move(*end_);
      if (auto* d = std::get_if<std::vector<Diagnostic>>(&end)) return end_with(std::move(*d));
      return end_with(std::get<StopReport>(std::move(end)));
    }
  }
  return record_with(planning::CompactEvaluatedPlan{std::vector<std::size_t>(indices.begin(), indices.end()), best_,
                                                    maximizer_, terminal_count_});
}

}  // namespace qor::pruning::detail
