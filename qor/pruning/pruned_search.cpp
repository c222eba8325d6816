#include "qor/pruning/pruned_search.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "qor/pruning/enclosure.hpp"
#include "qor/pruning/exact.hpp"

namespace qor::pruning {
namespace {

using detail::PlanModel;
using detail::Safety;
using planning::FiniteMinimaxProblem;

constexpr const char* cancelled_message = "Fixed-plan propagation cancelled.";
constexpr const char* deadline_message = "Fixed-plan propagation deadline expired.";
// Enough to reject along the rows that matter without searching every row of a large safe set.
constexpr std::size_t max_evidence_directions = 8;
constexpr std::size_t poll_every = 1024;

// The depth-first walk over the plan tree: the enclosure of a prefix is computed once for all
// plans below it, and a rejection found on a prefix decides its whole subtree.
class Walk {
 public:
  Walk(const PlanModel& model, const planning::RunControl& control, PruningReport& report)
      : model_(model), control_(control), report_(report), T_(model.horizon()), K_(model.actions()),
        n_(model.states()), boxes_(T_ + 1, std::vector<Interval>(n_)), plan_(T_), digits_(T_ + 1),
        subtree_(T_ + 1, 1) {
    for (std::size_t d = T_; d-- > 0;) subtree_[d] = subtree_[d + 1] * K_;
    model_.initial_box(boxes_[0]);
  }

  std::optional<StopReport> run() {
    visit(0, 0, true);
    return std::move(stop_);
  }
  [[nodiscard]] const Threshold& enclosure_best() const noexcept { return best_; }

 private:
  void visit(std::size_t depth, std::size_t prefix, bool certain) {
    if (depth == T_) {
      leaf(prefix, certain);
      return;
    }
    for (std::size_t a = 0; a < K_ && !stop_; ++a) {
      plan_[depth] = a;
      const std::size_t child = prefix * K_ + a;
      const std::size_t first = child * subtree_[depth + 1];
      // An enclosure that overflows leaves the subtree to the exact evaluation.
      if (!model_.step_box(depth, boxes_[depth], a, boxes_[depth + 1])) continue;
      open_.clear();
      const Safety safety = model_.classify(depth + 1, boxes_[depth + 1], &open_);
      if (safety == Safety::overflow) continue;
      if (safety == Safety::uncertain && reject_prefix(depth + 1, first, subtree_[depth + 1])) continue;
      visit(depth + 1, child, certain && safety == Safety::inside);
    }
  }

  // Looks for a scenario that leaves a safe set by state time t along the open directions.
  bool reject_prefix(std::size_t t, std::size_t first, std::size_t count) {
    const std::size_t tries = std::min(open_.size(), max_evidence_directions);
    for (std::size_t i = 0; i < tries; ++i) {
      model_.greedy_scenario(t, open_[i].g, digits_);
      if (!model_.scenario_states(plan_, digits_, t, states_)) continue;
      if (const auto stage = model_.first_violation(states_, t)) {
        reject(*stage, first, count);
        return true;
      }
    }
    return false;
  }

  void reject(std::size_t stage, std::size_t first, std::size_t count) {
    const auto successor = states_.begin() + static_cast<std::ptrdiff_t>(stage * n_);
    // Digits after the violating stage play no part in it.
    for (std::size_t i = stage + 1; i <= T_; ++i) digits_[i] = 0;
    report_.rejections.push_back(Rejection{model_.encode(digits_), stage,
                                           std::vector<double>(successor, successor + static_cast<std::ptrdiff_t>(n_))});
    const std::size_t index = report_.rejections.size() - 1;
    for (std::size_t N = first; N < first + count; ++N) {
      report_.decisions[N] = PlanDecision{Decision::rejected, report_.rejections.back().scenario,
                                          -std::numeric_limits<double>::infinity(), index};
    }
  }

  // The objective along the greedy scenario for the gradient g; false when the scenario decided
  // the plan (rejected) or could not be evaluated.
  struct Bound {
    std::size_t scenario;
    double value;
  };
  std::optional<Bound> bound_along(const std::vector<double>& g, std::size_t N, bool certain, bool& rejected) {
    model_.greedy_scenario(T_, g, digits_);
    if (!model_.scenario_states(plan_, digits_, T_, states_)) return std::nullopt;
    if (!certain) {
      if (const auto stage = model_.first_violation(states_, T_)) {
        reject(*stage, N, 1);
        rejected = true;
        return std::nullopt;
      }
    }
    const auto value = model_.objective_at(std::span<const double>(states_).subspan(T_ * n_, n_));
    if (!value) return std::nullopt;
    return Bound{model_.encode(digits_), *value};
  }

  void leaf(std::size_t N, bool certain) {
    if (++leaves_ % poll_every == 0) {
      if ((stop_ = planning::poll_run_control(control_, cancelled_message, deadline_message))) return;
    }
    const std::vector<Interval>& terminal = boxes_[T_];
    const auto upper = model_.objective_upper(terminal);
    if (!upper) return;  // the objective may overflow: a candidate
    if (certain && *upper < best_.value) best_ = Threshold{*upper, ThresholdSource::enclosure, N};

    // The worst vertex of a convex objective over the reachable points is where the linearised
    // objective is largest; start from the enclosure's centre, then refine once from the vertex found.
    std::vector<double> centre(n_);
    for (std::size_t i = 0; i < n_; ++i) centre[i] = terminal[i].midpoint();
    bool rejected = false;
    auto bound = bound_along(model_.gradient(centre), N, certain, rejected);
    if (rejected || !bound) return;
    const std::vector<double> reached(states_.begin() + static_cast<std::ptrdiff_t>(T_ * n_), states_.end());
    auto refined = bound_along(model_.gradient(reached), N, certain, rejected);
    if (rejected) return;
    if (refined && refined->value > bound->value) bound = refined;
    report_.decisions[N] = PlanDecision{Decision::candidate, bound->scenario, bound->value, 0};
  }

  const PlanModel& model_;
  const planning::RunControl& control_;
  PruningReport& report_;
  std::size_t T_, K_, n_;
  std::vector<std::vector<Interval>> boxes_;  // the enclosure at every state time of the prefix
  std::vector<std::size_t> plan_;
  std::vector<std::size_t> digits_;
  std::vector<double> states_;
  std::vector<detail::Direction> open_;
  std::vector<std::size_t> subtree_;  // plans below a prefix of each depth
  Threshold best_;
  std::size_t leaves_ = 0;
  std::optional<StopReport> stop_;
};

class Progress {
 public:
  Progress(const planning::SearchOptions& options, std::size_t total) : options_(options), total_(total) {}
  void report(std::size_t done, bool last = false) {
    if (!options_.progress) return;
    const auto now = std::chrono::steady_clock::now();
    if (!last && now - last_ < options_.progress_interval) return;
    last_ = now;
    options_.progress(planning::SearchProgress{done, total_});
  }

 private:
  const planning::SearchOptions& options_;
  std::size_t total_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// A stage-0 violation is the same for every plan: the first initial point outside safe[0].
std::optional<PrunedMinimaxOutcome> check_initial_points(const FiniteMinimaxProblem& problem,
                                                         const planning::detail::ScenarioPoints& points,
                                                         const planning::RunControl& control, PruningReport& report) {
  const planning::PointList& x0 = points.initial;
  for (std::size_t i = 0; i < x0.count; ++i) {
    const planning::Containment c =
        planning::safe_contains(problem.safe[0], x0.point(i), control.absolute_tolerance, control.relative_tolerance);
    if (c == planning::Containment::inside) continue;
    if (c != planning::Containment::outside) {
      return PrunedMinimaxOutcome{StopReport{StopReason::numerical_failure, "Nonfinite safe-set arithmetic."}};
    }
    const auto p = x0.point(i);
    report.rejections.push_back(Rejection{0, 0, std::vector<double>(p.begin(), p.end())});
    // The scenario number of initial point i with every later digit zero.
    std::size_t scenario = i;
    for (const planning::PointList& w : points.disturbances) scenario *= w.count;
    report.rejections.back().scenario = scenario;
    for (PlanDecision& d : report.decisions) {
      d = PlanDecision{Decision::rejected, scenario, -std::numeric_limits<double>::infinity(), 0};
    }
    report.rejected_count = report.decisions.size();
    return PrunedMinimaxOutcome{PrunedInfeasible{problem.problem_id, problem.request_id, std::move(report),
                                                 planning::Assurance::numerical}};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::size_t> scenario_digits(const FiniteMinimaxProblem& problem, std::size_t scenario) {
  auto count = [](const sets::Set& s) -> std::size_t {
    const auto& rep = s.stored_representation();
    if (std::holds_alternative<sets::SingletonRepresentation>(rep)) return 1;
    if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) return v->V.rows();
    return 0;
  };
  std::vector<std::size_t> radix{count(problem.initial)};
  for (const sets::Set& w : problem.disturbances) radix.push_back(count(w));
  std::vector<std::size_t> digits(radix.size(), 0);
  for (std::size_t i = radix.size(); i-- > 0;) {
    if (radix[i] == 0) continue;
    digits[i] = scenario % radix[i];
    scenario /= radix[i];
  }
  return digits;
}

PrunedMinimaxOutcome search_pruned_minimax(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                                           const planning::RunControl& control,
                                           const planning::SearchOptions& options) {
  auto prepared = detail::prepare(problem, limits, control);
  if (auto* end = std::get_if<detail::EarlyEnd>(&prepared)) {
    return std::visit([](auto&& e) -> PrunedMinimaxOutcome { return std::move(e); }, std::move(*end));
  }
  const auto& [count, points] = std::get<detail::Prepared>(prepared);
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  const double tolerance = limits.near_optimal_tolerance;

  // The exhaustive search's first poll, before its first plan's first containment test.
  if (auto stop = planning::poll_run_control(control, cancelled_message, deadline_message)) return std::move(*stop);
  PruningReport report;
  report.decisions.resize(count);
  if (auto ended = check_initial_points(problem, points, control, report)) return std::move(*ended);

  const PlanModel model(problem, points, control);
  Threshold threshold;
  if (T == 0) {
    report.coverage = Coverage::every_plan_candidate;
    report.coverage_reason = "A plan without stages has nothing to bound.";
  } else {
    Walk walk(model, control, report);
    if (auto stop = walk.run()) return std::move(*stop);
    threshold = walk.enclosure_best();
  }

  // Candidates whose enclosure overflowed come first, in plan order, because only they can end
  // the search with a failure, and the exhaustive search reports the failure of the lowest plan.
  // The others follow by ascending lower bound, so the best values tighten U* early.
  std::vector<std::size_t> overflowed;
  std::vector<std::pair<double, std::size_t>> bounded;
  for (std::size_t N = 0; N < count; ++N) {
    const PlanDecision& d = report.decisions[N];
    if (d.decision != Decision::candidate) continue;
    if (!is_finite(d.lower_bound)) {
      overflowed.push_back(N);
    } else if (!detail::beyond_tolerance(d.lower_bound, threshold.value, tolerance)) {
      bounded.emplace_back(d.lower_bound, N);
    } else {
      report.decisions[N].decision = Decision::pruned;
    }
  }
  std::sort(bounded.begin(), bounded.end());

  Progress progress(options, count);
  std::vector<std::size_t> digits(T);
  std::vector<Candidate> evaluated;
  auto evaluate = [&](std::size_t N) -> std::optional<PrunedMinimaxOutcome> {
    detail::plan_digits(N, K, digits);
    detail::PlanResult result = detail::evaluate_plan(problem, limits, control, points, N, digits);
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&result)) return PrunedMinimaxOutcome{std::move(*d)};
    if (auto* stop = std::get_if<StopReport>(&result)) return PrunedMinimaxOutcome{std::move(*stop)};
    if (std::holds_alternative<planning::NoScenarios>(result)) return PrunedMinimaxOutcome{planning::NoScenarios{}};
    auto& record = std::get<planning::PlanRecord>(result);
    if (const auto* plan = std::get_if<planning::EvaluatedPlan>(&record); plan != nullptr && plan->value < threshold.value) {
      threshold = Threshold{plan->value, ThresholdSource::evaluated, N};
    }
    evaluated.push_back(Candidate{N, std::move(record)});
    progress.report(evaluated.size());
    return std::nullopt;
  };
  for (const std::size_t N : overflowed) {
    if (auto ended = evaluate(N)) return std::move(*ended);
  }
  std::size_t next = 0;
  for (; next < bounded.size(); ++next) {
    if (detail::beyond_tolerance(bounded[next].first, threshold.value, tolerance)) break;
    if (auto ended = evaluate(bounded[next].second)) return std::move(*ended);
  }
  // U* only decreases, so every plan not evaluated is beyond the tolerance of the final U* too.
  for (; next < bounded.size(); ++next) report.decisions[bounded[next].second].decision = Decision::pruned;

  // Into plan order through an index, so that the records are moved once, not swapped about.
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (std::size_t i = 0; i < evaluated.size(); ++i) order.emplace_back(evaluated[i].plan, i);
  std::sort(order.begin(), order.end());
  std::vector<Candidate> in_order;
  in_order.reserve(order.size());
  for (const auto& [plan, i] : order) in_order.push_back(std::move(evaluated[i]));
  evaluated = std::move(in_order);
  double best = std::numeric_limits<double>::infinity();
  for (const Candidate& c : evaluated) {
    if (const auto* plan = std::get_if<planning::EvaluatedPlan>(&c.record)) best = std::min(best, plan->value);
  }
  std::vector<std::size_t> minimizing;
  for (const Candidate& c : evaluated) {
    const auto* plan = std::get_if<planning::EvaluatedPlan>(&c.record);
    if (plan != nullptr && tolerance >= plan->value - best) minimizing.push_back(c.plan);
  }
  for (const PlanDecision& d : report.decisions) {
    if (d.decision == Decision::pruned) ++report.pruned_count;
    if (d.decision == Decision::rejected) ++report.rejected_count;
  }
  report.candidate_count = evaluated.size();
  report.candidates = std::move(evaluated);
  report.threshold = threshold;
  progress.report(count, true);

  if (best == std::numeric_limits<double>::infinity()) {
    return PrunedInfeasible{problem.problem_id, problem.request_id, std::move(report), planning::Assurance::numerical};
  }
  return PrunedOptimal{problem.problem_id, problem.request_id, best, std::move(minimizing), std::move(report),
                       planning::Assurance::numerical};
}

}  // namespace qor::pruning
