#include "qor/pruning/pruned_search.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/record_collector_internal.hpp"
#include "qor/planning/search_rules_internal.hpp"
#include "qor/pruning/enclosure_internal.hpp"
#include "qor/pruning/exact_internal.hpp"

namespace qor::pruning {
namespace {

using detail::PlanModel;
using detail::Safety;
using planning::FiniteMinimaxProblem;

constexpr const char* cancelled_message = "Fixed-plan propagation cancelled.";
constexpr const char* deadline_message = "Fixed-plan propagation deadline expired.";
// Enough to reject along the rows that matter without searching every row of a large safe set.
constexpr std::size_t max_evidence_directions = 8;
// The run control is polled after about this many stage steps (of an enclosure or of a scenario)
// or decision writes, so that a stop is seen within microseconds however the plans end.
constexpr std::size_t poll_every = 256;
// Decisions of a rejected subtree are written in blocks of this many plans between polls.
constexpr std::size_t write_block = 4096;

// A subtree handed to a worker: the prefix, its enclosures and whether they are all certain.
struct Task {
  std::size_t prefix;
  bool certain;
  std::vector<std::vector<Interval>> boxes;  // state times 0 .. depth
  std::vector<std::size_t> plan;             // the prefix's actions
};

// What one walk found besides the decisions it wrote: its rejections in the order found, each
// with the plan range it decides, and its best certified bound.
struct Findings {
  std::vector<Rejection> rejections;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;  // first plan, count
  Threshold best;
  std::optional<StopReport> stop;
};

// The depth-first walk over the plan tree: the enclosure of a prefix is computed once for all
// plans below it, and a rejection found on a prefix decides its whole subtree. A walk with a
// split depth stops there and leaves each subtree at that depth as a task, in walk order.
class Walk {
 public:
  Walk(const PlanModel& model, const planning::RunControl& control, std::vector<PlanDecision>& decisions,
       std::size_t split, const std::atomic<bool>* quit)
      : model_(model), control_(control), decisions_(decisions), T_(model.horizon()), K_(model.actions()),
        n_(model.states()), split_(split), quit_(quit), boxes_(T_ + 1, std::vector<Interval>(n_)), plan_(T_),
        digits_(T_ + 1), subtree_(T_ + 1, 1) {
    for (std::size_t d = T_; d-- > 0;) subtree_[d] = subtree_[d + 1] * K_;
  }

  Findings from_root() {
    model_.initial_box(boxes_[0]);
    visit(0, 0, true);
    return std::move(found_);
  }
  Findings from_task(const Task& task) {
    found_ = Findings{};
    const std::size_t depth = task.plan.size();
    for (std::size_t t = 0; t <= depth; ++t) boxes_[t] = task.boxes[t];
    std::copy(task.plan.begin(), task.plan.end(), plan_.begin());
    visit(depth, task.prefix, task.certain);
    return std::move(found_);
  }
  // The tasks left at the split depth, each with the number of rejections found before it.
  std::vector<std::pair<Task, std::size_t>> tasks;

 private:
  [[nodiscard]] bool stopped() const {
    return found_.stop.has_value() || (quit_ != nullptr && quit_->load(std::memory_order_relaxed));
  }
  // Counts work done and polls the run control once enough has been done since the last poll;
  // true when the walk must stop.
  bool charge(std::size_t units) {
    work_ += units;
    if (work_ >= poll_every) {
      work_ = 0;
      if (!found_.stop) found_.stop = planning::poll_run_control(control_, cancelled_message, deadline_message);
    }
    return stopped();
  }

  void visit(std::size_t depth, std::size_t prefix, bool certain) {
    if (depth == T_) {
      leaf(prefix, certain);
      return;
    }
    if (depth == split_) {
      Task task{prefix, certain, {boxes_.begin(), boxes_.begin() + static_cast<std::ptrdiff_t>(depth + 1)},
                {plan_.begin(), plan_.begin() + static_cast<std::ptrdiff_t>(depth)}};
      tasks.emplace_back(std::move(task), found_.rejections.size());
      return;
    }
    for (std::size_t a = 0; a < K_ && !stopped(); ++a) {
      plan_[depth] = a;
      const std::size_t child = prefix * K_ + a;
      const std::size_t first = child * subtree_[depth + 1];
      if (charge(1)) return;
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
      if (charge(t)) return true;  // the stop ends the walk; the subtree's decisions do not matter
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
    const std::size_t scenario = model_.encode(digits_);
    found_.rejections.push_back(
        Rejection{scenario, stage, std::vector<double>(successor, successor + static_cast<std::ptrdiff_t>(n_))});
    found_.ranges.emplace_back(first, count);
    for (std::size_t from = first; from < first + count; from += write_block) {
      if (charge(write_block / 16)) return;
      const std::size_t to = std::min(first + count, from + write_block);
      for (std::size_t N = from; N < to; ++N) {
        decisions_[N] = PlanDecision{Decision::rejected, scenario, -std::numeric_limits<double>::infinity(), 0};
      }
    }
  }

  // The objective along the greedy scenario for the gradient g; nothing when the scenario
  // rejected the plan (then `rejected` is set) or could not be evaluated.
  struct Bound {
    std::size_t scenario;
    double value;
  };
  std::optional<Bound> bound_along(const std::vector<double>& g, std::size_t N, bool certain, bool& rejected) {
    if (charge(T_)) return std::nullopt;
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
    const std::vector<Interval>& terminal = boxes_[T_];
    const auto upper = model_.objective_upper(terminal);
    if (!upper) return;  // the objective may overflow: a candidate
    if (certain && *upper < found_.best.value) found_.best = Threshold{*upper, ThresholdSource::enclosure, N};

    // The worst vertex of a convex objective over the reachable points is where the linearised
    // objective is largest; start from the enclosure's centre, then refine once from the vertex found.
    std::vector<double> centre(n_);
    for (std::size_t i = 0; i < n_; ++i) centre[i] = terminal[i].midpoint();
    bool rejected = false;
    auto bound = bound_along(model_.gradient(centre), N, certain, rejected);
    if (rejected || !bound || stopped()) return;
    const std::vector<double> reached(states_.begin() + static_cast<std::ptrdiff_t>(T_ * n_), states_.end());
    auto refined = bound_along(model_.gradient(reached), N, certain, rejected);
    if (rejected || stopped()) return;
    if (refined && refined->value > bound->value) bound = refined;
    decisions_[N] = PlanDecision{Decision::candidate, bound->scenario, bound->value, 0};
  }

  const PlanModel& model_;
  const planning::RunControl& control_;
  std::vector<PlanDecision>& decisions_;  // each walk writes only the plans below its prefixes
  std::size_t T_, K_, n_;
  std::size_t split_;
  const std::atomic<bool>* quit_;
  std::vector<std::vector<Interval>> boxes_;  // the enclosure at every state time of the prefix
  std::vector<std::size_t> plan_;
  std::vector<std::size_t> digits_;
  std::vector<double> states_;
  std::vector<detail::Direction> open_;
  std::vector<std::size_t> subtree_;  // plans below a prefix of each depth
  Findings found_;
  std::size_t work_ = 0;  // since the last poll
};

bool same_rejection(const Rejection& a, const Rejection& b) {
  if (a.scenario != b.scenario || a.stage != b.stage || a.violating_successor.size() != b.violating_successor.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.violating_successor.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a.violating_successor[i]) != std::bit_cast<std::uint64_t>(b.violating_successor[i])) {
      return false;
    }
  }
  return true;
}

// Appends a walk's rejections to the report, renumbering the decisions they cover. A rejection
// equal to the one whose plans end just before its own (subtrees of equal catalogue rows) is
// that one, so that the report states each rejection once. `end` is where the last one's plans end.
void take_rejections(Findings& found, std::size_t from, std::size_t to, PruningReport& report, std::size_t& end) {
  for (std::size_t i = from; i < to; ++i) {
    const auto [first, count] = found.ranges[i];
    std::size_t index = report.rejections.size();
    if (index > 0 && end == first && same_rejection(report.rejections.back(), found.rejections[i])) {
      --index;
    } else {
      report.rejections.push_back(std::move(found.rejections[i]));
    }
    for (std::size_t N = first; N < first + count; ++N) report.decisions[N].rejection = index;
    end = first + count;
  }
}

// The walk over every plan, on `threads` threads. Subtrees are split off at the shallowest depth
// that gives each thread several of them, taken by the workers from one counter, and their
// findings are merged in walk order, so the report is the one-thread walk's, entry for entry.
std::pair<Threshold, std::optional<StopReport>> walk_plans(const PlanModel& model, const planning::RunControl& control,
                                                           std::size_t threads, PruningReport& report) {
  const std::size_t T = model.horizon();
  const std::size_t K = model.actions();
  std::size_t split = T + 1;  // never reached: one walk does everything
  if (threads > 1 && K > 1 && T > 1) {
    std::size_t width = 1;
    split = 0;
    while (split + 1 < T && width < 8 * threads) {
      width *= K;
      ++split;
    }
  }
  Walk top(model, control, report.decisions, split, nullptr);
  Findings root = top.from_root();
  if (root.stop) return {Threshold{}, std::move(root.stop)};
  auto& tasks = top.tasks;
  std::vector<Findings> results(tasks.size());
  if (!tasks.empty()) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> quit{false};
    auto work = [&] {
      const numeric::FloatEnvironmentGuard environment;  // a thread's environment is its own
      Walk walk(model, control, report.decisions, T + 1, &quit);
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < tasks.size();) {
        results[i] = walk.from_task(tasks[i].first);
        if (results[i].stop) quit.store(true, std::memory_order_relaxed);
      }
    };
    {
      std::vector<std::jthread> workers;
      for (std::size_t w = 1; w < std::min(threads, tasks.size()); ++w) workers.emplace_back(work);
      work();
    }
    for (Findings& f : results) {
      if (f.stop) return {Threshold{}, std::move(f.stop)};
    }
  }
  // The walk order: the top walk's rejections up to each task's place, then the task's own.
  Threshold best = root.best;
  std::size_t taken = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    take_rejections(root, taken, tasks[i].second, report, end);
    taken = tasks[i].second;
    take_rejections(results[i], 0, results[i].rejections.size(), report, end);
    // Strictly less, in plan order: the lowest plan keeps a tie, as in one walk.
    if (results[i].best.value < best.value) best = results[i].best;
  }
  take_rejections(root, taken, root.rejections.size(), report, end);
  return {best, std::nullopt};
}

// State time 0 is the same for every plan, and is tested as the exhaustive search tests it: a
// first initial point outside safe[0] rejects every plan; any other failure ends the search.
std::optional<PrunedMinimaxOutcome> check_initial_points(const FiniteMinimaxProblem& problem,
                                                         const planning::detail::ScenarioPoints& points,
                                                         const planning::RunControl& control, PruningReport& report) {
  auto failure = planning::detail::test_initial_points(points.initial, problem.safe[0], control);
  if (!failure) return std::nullopt;
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&*failure)) return PrunedMinimaxOutcome{std::move(*d)};
  if (auto* stop = std::get_if<StopReport>(&*failure)) return PrunedMinimaxOutcome{std::move(*stop)};
  auto& violation = std::get<planning::SafetyViolation>(*failure);
  const planning::PointList& x0 = points.initial;
  std::size_t i = 0;
  while (planning::safe_contains(problem.safe[0], x0.point(i), control.absolute_tolerance,
                                 control.relative_tolerance) == planning::Containment::inside) {
    ++i;
  }
  // The scenario number of initial point i with every later digit zero.
  std::size_t scenario = i;
  for (const planning::PointList& w : points.disturbances) scenario *= w.count;
  report.rejections.push_back(Rejection{scenario, 0, std::move(violation.violating_successor)});
  for (PlanDecision& d : report.decisions) {
    d = PlanDecision{Decision::rejected, scenario, -std::numeric_limits<double>::infinity(), 0};
  }
  report.rejected_count = report.decisions.size();
  return PrunedMinimaxOutcome{
      PrunedInfeasible{problem.problem_id, problem.request_id, std::move(report), planning::Assurance::numerical}};
}

// The candidates left by the walk, in the order they are evaluated. Those whose enclosure
// overflowed come first, in plan order, because only they can end the search with a failure,
// and the exhaustive search reports the failure of the lowest plan. The others follow by
// ascending lower bound, so that the best values tighten U* early. Candidates already beyond the
// tolerance of the walk's U* are pruned here.
struct Queue {
  std::vector<std::size_t> overflowed;
  std::vector<std::pair<double, std::size_t>> bounded;
};
Queue partition(PruningReport& report, double threshold, double tolerance) {
  Queue queue;
  for (std::size_t N = 0; N < report.decisions.size(); ++N) {
    PlanDecision& d = report.decisions[N];
    if (d.decision != Decision::candidate) continue;
    if (!is_finite(d.lower_bound)) {
      queue.overflowed.push_back(N);
    } else if (!detail::beyond_tolerance(d.lower_bound, threshold, tolerance)) {
      queue.bounded.emplace_back(d.lower_bound, N);
    } else {
      d.decision = Decision::pruned;
    }
  }
  std::sort(queue.bounded.begin(), queue.bounded.end());
  return queue;
}

// Evaluates the queue with the exhaustive search's evaluator, lowering U* with every evaluated
// value; a candidate whose bound is beyond the tolerance of U* when its turn comes is pruned with
// every one after it (U* only decreases). The records are returned in evaluation order.
std::variant<std::vector<Candidate>, PrunedMinimaxOutcome> evaluate_candidates(
    const planning::detail::PreparedSearch& search, const planning::RunControl& control,
    planning::detail::ProgressClock& progress, const Queue& queue, PruningReport& report, Threshold& threshold) {
  const double tolerance = search.limits->near_optimal_tolerance;
  const std::size_t decided = report.decisions.size() - queue.overflowed.size() - queue.bounded.size();
  planning::detail::PlanEvaluator evaluator(search);
  std::vector<Candidate> evaluated;
  auto evaluate = [&](std::size_t N) -> std::optional<PrunedMinimaxOutcome> {
    planning::detail::PlanEvaluation result = evaluator.evaluate(N, control);
    if (auto* end = std::get_if<planning::SearchEnd>(&result)) {
      return std::visit([](auto&& e) -> PrunedMinimaxOutcome { return std::move(e); }, std::move(*end));
    }
    auto& record = std::get<planning::PlanRecord>(result);
    if (const auto* plan = std::get_if<planning::EvaluatedPlan>(&record);
        plan != nullptr && plan->value < threshold.value) {
      threshold = Threshold{plan->value, ThresholdSource::evaluated, N};
    }
    evaluated.push_back(Candidate{N, std::move(record)});
    progress.tick(decided + evaluated.size());
    return std::nullopt;
  };
  for (const std::size_t N : queue.overflowed) {
    if (auto ended = evaluate(N)) return std::move(*ended);
  }
  std::size_t next = 0;
  for (; next < queue.bounded.size(); ++next) {
    if (detail::beyond_tolerance(queue.bounded[next].first, threshold.value, tolerance)) break;
    if (auto ended = evaluate(queue.bounded[next].second)) return std::move(*ended);
  }
  for (; next < queue.bounded.size(); ++next) report.decisions[queue.bounded[next].second].decision = Decision::pruned;
  return evaluated;
}

// Into plan order through an index, so that the records are moved once, not swapped about.
std::vector<Candidate> in_plan_order(std::vector<Candidate> evaluated) {
  std::vector<std::pair<std::size_t, std::size_t>> order;
  for (std::size_t i = 0; i < evaluated.size(); ++i) order.emplace_back(evaluated[i].plan, i);
  std::sort(order.begin(), order.end());
  std::vector<Candidate> in_order;
  in_order.reserve(order.size());
  for (const auto& [plan, i] : order) in_order.push_back(std::move(evaluated[i]));
  return in_order;
}

// The counts of the decisions, and the coverage when no enclosure bounded any plan.
void count_decisions(PruningReport& report) {
  for (const PlanDecision& d : report.decisions) {
    if (d.decision == Decision::pruned) ++report.pruned_count;
    if (d.decision == Decision::rejected) ++report.rejected_count;
  }
  report.candidate_count = report.candidates.size();
  const bool unbounded = std::all_of(report.decisions.begin(), report.decisions.end(), [](const PlanDecision& d) {
    return d.decision == Decision::candidate && !is_finite(d.lower_bound);
  });
  if (report.coverage == Coverage::bounded && unbounded) {
    report.coverage = Coverage::every_plan_candidate;
    report.coverage_reason = "No enclosure bounded a plan: every plan was evaluated.";
  }
}

}  // namespace

std::string to_string(Decision decision) {
  switch (decision) {
    case Decision::candidate: return "candidate";
    case Decision::rejected: return "rejected";
    case Decision::pruned: return "pruned";
  }
  return "Decision(" + std::to_string(static_cast<std::int32_t>(decision)) + ")";
}

std::string to_string(Coverage coverage) {
  switch (coverage) {
    case Coverage::bounded: return "bounded";
    case Coverage::every_plan_candidate: return "every_plan_candidate";
  }
  return "Coverage(" + std::to_string(static_cast<std::int32_t>(coverage)) + ")";
}

bool is_answer(const PrunedMinimaxOutcome& outcome) noexcept {
  return !std::holds_alternative<std::vector<Diagnostic>>(outcome) && !std::holds_alternative<StopReport>(outcome);
}

PrunedMinimaxOutcome search_pruned_minimax(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                                           const planning::RunControl& control,
                                           const planning::SearchOptions& options) {
  const numeric::FloatEnvironmentGuard environment;
  if (auto d = planning::detail::validate_options(options)) return as_list(std::move(*d));
  auto prepared = detail::prepare(problem, limits, control);
  if (auto* end = std::get_if<detail::EarlyEnd>(&prepared)) {
    return std::visit([](auto&& e) -> PrunedMinimaxOutcome { return std::move(e); }, std::move(*end));
  }
  const planning::detail::PreparedSearch& search = std::get<detail::Prepared>(prepared).search;
  const std::size_t count = search.plan_count;
  const double tolerance = limits.near_optimal_tolerance;

  // The exhaustive search's first poll, before its first plan's first containment test.
  if (auto stop = planning::poll_run_control(control, cancelled_message, deadline_message)) return std::move(*stop);
  PruningReport report;
  report.decisions.resize(count);
  if (auto ended = check_initial_points(problem, search.points, control, report)) return std::move(*ended);

  Threshold threshold;
  if (problem.system.horizon() == 0) {
    report.coverage = Coverage::every_plan_candidate;
    report.coverage_reason = "A plan without stages has nothing to bound.";
  } else {
    const PlanModel model(problem, search.points, control);
    auto [best, stop] = walk_plans(model, control, planning::detail::resolve_threads(options.threads, count), report);
    if (stop) return std::move(*stop);
    threshold = best;
  }

  planning::detail::ProgressClock progress(options, count);
  const Queue queue = partition(report, threshold.value, tolerance);
  auto evaluated = evaluate_candidates(search, control, progress, queue, report, threshold);
  if (auto* ended = std::get_if<PrunedMinimaxOutcome>(&evaluated)) return std::move(*ended);
  report.candidates = in_plan_order(std::get<std::vector<Candidate>>(std::move(evaluated)));
  report.threshold = threshold;
  count_decisions(report);

  // The value and the minimisers, formed from the records as the exhaustive search forms them.
  double best = std::numeric_limits<double>::infinity();
  for (const Candidate& c : report.candidates) {
    if (const auto* plan = std::get_if<planning::EvaluatedPlan>(&c.record)) best = std::min(best, plan->value);
  }
  std::vector<std::size_t> minimizing;
  for (const Candidate& c : report.candidates) {
    const auto* plan = std::get_if<planning::EvaluatedPlan>(&c.record);
    if (plan != nullptr && planning::detail::near_optimal(tolerance, plan->value, best)) minimizing.push_back(c.plan);
  }
  progress.finish(count);

  if (best == std::numeric_limits<double>::infinity()) {
    return PrunedInfeasible{problem.problem_id, problem.request_id, std::move(report), planning::Assurance::numerical};
  }
  return PrunedOptimal{problem.problem_id, problem.request_id, best, std::move(minimizing), std::move(report),
                       planning::Assurance::numerical};
}

}  // namespace qor::pruning
