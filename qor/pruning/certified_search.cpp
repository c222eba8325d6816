#include "qor/pruning/certified_search.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/record_collector_internal.hpp"
#include "qor/planning/search_rules_internal.hpp"
#include "qor/pruning/certified_search_internal.hpp"
#include "qor/pruning/enclosure_internal.hpp"
#include "qor/pruning/exact_internal.hpp"
#include "qor/pruning/scenario_search_internal.hpp"

namespace qor::pruning {
namespace {

using detail::HullModel;
using detail::PlanModel;
using detail::Safety;
using planning::FiniteMinimaxProblem;

constexpr const char* cancelled_message = "Fixed-plan propagation cancelled.";
constexpr const char* deadline_message = "Fixed-plan propagation deadline expired.";
constexpr std::size_t max_evidence_directions = 8;
constexpr std::size_t poll_every = 256;
constexpr double minus_infinity = -std::numeric_limits<double>::infinity();
constexpr double plus_infinity = std::numeric_limits<double>::infinity();

// An evaluated plan's records.
struct Evaluated {
  planning::CompactPlanRecord record;
  std::optional<planning::PlanRecord> full;
};

// What the all-completions enclosure of a prefix shows.
struct Hull {
  bool finite = false;  // every enclosure finite, every containment and the objective bound computable
  bool safe = false;    // every later state certainly inside its safe set
  double upper = plus_infinity;
};

class Walker {
 public:
  Walker(const planning::detail::PreparedSearch& search, const PlanModel& model, const HullModel& hull,
         const planning::RunControl& control, const CertifiedSettings& settings, const SubtreeSink& sink,
         planning::detail::ProgressClock& progress)
      : model_(model),
        hull_(hull),
        control_(control),
        sink_(sink),
        candidates_(settings.candidates),
        progress_(progress),
        scenarios_(search, control),
        T_(model.horizon()),
        K_(model.actions()),
        n_(model.states()),
        tolerance_(search.limits->near_optimal_tolerance),
        boxes_(T_ + 1, std::vector<Interval>(n_)),
        plan_(T_),
        digits_(T_ + 1),
        subtree_(T_ + 1, 1),
        a_(n_),
        b_(n_),
        w_(hull.externals()) {
    for (std::size_t d = T_; d-- > 0;) subtree_[d] = subtree_[d + 1] * K_;
    report_.rejected_by_depth.assign(T_ + 1, 0);
    report_.pruned_by_depth.assign(T_ + 1, 0);
    if (settings.terminal_sets) full_.emplace(search);
  }

  // Every plan, in plan order; nothing when the walk ended the search.
  std::optional<planning::SearchEnd> run() {
    model_.initial_box(boxes_[0]);
    dive();
    if (end_) return std::move(end_);
    visit(0, 0, true);
    if (end_) return std::move(end_);
    report_.threshold = best_;
    return std::nullopt;
  }

  CertifiedReport& report() { return report_; }

 private:
  bool stopped() const { return end_.has_value(); }
  bool charge(std::size_t units) {
    work_ += units;
    if (work_ >= poll_every) {
      work_ = 0;
      if (!end_) {
        if (auto stop = planning::poll_run_control(control_, cancelled_message, deadline_message))
          end_ = std::move(*stop);
      }
    }
    return stopped();
  }

  void emit(const SubtreeDecision& d) {
    decided_ += d.count;
    if (sink_) sink_(d);
    progress_.tick(decided_);
  }

  // The enclosure of every state of every completion of the prefix of length `depth`.
  Hull hull_of(std::size_t depth) {
    Hull h;
    h.safe = true;
    std::vector<Interval>& x = a_;
    std::vector<Interval>& y = b_;
    x = boxes_[depth];
    for (std::size_t k = depth; k < T_; ++k) {
      if (!hull_.step(k, x, hull_.action_hull(), hull_.disturbance_box(k), y)) return Hull{};
      const Safety s = model_.classify(k + 1, y, nullptr);
      if (s == Safety::overflow) return Hull{};
      if (s == Safety::uncertain) h.safe = false;
      std::swap(x, y);
    }
    const auto upper = model_.objective_upper(x);
    if (!upper) return Hull{};
    h.finite = true;
    h.upper = *upper;
    terminal_ = x;
    return h;
  }

  // A lower bound of every completion's objective at the terminal state of scenario digits_:
  // the prefix's states computed exactly, then the hull of the remaining actions.
  std::optional<double> scenario_lower(std::size_t depth) {
    if (!model_.scenario_states(plan_, digits_, depth, states_)) return std::nullopt;
    std::vector<Interval>& x = a_;
    std::vector<Interval>& y = b_;
    for (std::size_t i = 0; i < n_; ++i) x[i] = Interval::point(states_[depth * n_ + i]);
    for (std::size_t k = depth; k < T_; ++k) {
      hull_.disturbance_point(k, digits_[k + 1], w_);
      if (!hull_.step(k, x, hull_.action_hull(), w_, y)) return std::nullopt;
      std::swap(x, y);
    }
    scenario_terminal_ = x;
    return hull_.objective_lower(x);
  }

  std::vector<double> centre(const std::vector<Interval>& box) const {
    std::vector<double> c(n_);
    for (std::size_t i = 0; i < n_; ++i) c[i] = box[i].midpoint();
    return c;
  }

  // The best lower bound over two scenarios, and its scenario number: the one pushing along the
  // objective's gradient at the centre of the completions' terminal enclosure, then the one along
  // the gradient at the centre of the first one's terminal box. (Keeping the scenarios that pruned
  // recently and trying them too pruned nothing more on the catalogue's workloads.)
  std::pair<double, std::size_t> lower_bound(std::size_t depth, const std::vector<Interval>& terminal) {
    double best = minus_infinity;
    std::size_t scenario = 0;
    auto consider = [&] {
      const auto l = scenario_lower(depth);
      if (l && *l > best) {
        best = *l;
        scenario = model_.encode(digits_);
      }
      return l.has_value();
    };
    model_.greedy_scenario(T_, model_.gradient(centre(terminal)), digits_);
    if (consider()) {
      if (beyond(best)) return {best, scenario};
      model_.greedy_scenario(T_, model_.gradient(centre(scenario_terminal_)), digits_);
      consider();
      if (beyond(best)) return {best, scenario};
    }
    return {best, scenario};
  }
  bool beyond(double lower) const { return detail::beyond_tolerance(lower, best_.value, tolerance_); }

  // Decides the subtree of the prefix by its bounds; true when it was pruned.
  bool settle(std::size_t depth, std::size_t first, bool certain) {
    if (charge(T_ - depth + 1)) return true;
    ++report_.nodes;
    const Hull h = hull_of(depth);
    if (!h.finite) return false;  // a plan below might fail: the exact evaluation decides
    if (certain && h.safe && h.upper < best_.value) best_ = Threshold{h.upper, ThresholdSource::enclosure, first};
    if (best_.source == ThresholdSource::none) return false;
    const std::vector<Interval> terminal = terminal_;
    const auto [lower, scenario] = lower_bound(depth, terminal);
    if (!beyond(lower)) return false;
    report_.pruned_plans += subtree_[depth];
    report_.pruned_by_depth[depth] += subtree_[depth];
    ++report_.pruned_subtrees;
    emit(SubtreeDecision{SubtreeKind::pruned, first, subtree_[depth], depth, scenario, 0, lower, best_.value});
    return true;
  }

  // Looks for a scenario that leaves a safe set by state time t along the open directions.
  bool reject_prefix(std::size_t t, std::size_t first) {
    const std::size_t tries = std::min(open_.size(), max_evidence_directions);
    for (std::size_t i = 0; i < tries; ++i) {
      if (charge(t)) return true;
      model_.greedy_scenario(t, open_[i].g, digits_);
      if (!model_.scenario_states(plan_, digits_, t, states_)) continue;
      if (const auto stage = model_.first_violation(states_, t)) {
        for (std::size_t j = *stage + 1; j <= T_; ++j) digits_[j] = 0;
        report_.rejected_plans += subtree_[t];
        report_.rejected_by_depth[t] += subtree_[t];
        ++report_.rejected_subtrees;
        emit(SubtreeDecision{SubtreeKind::rejected, first, subtree_[t], t, model_.encode(digits_), *stage,
                             minus_infinity, plus_infinity});
        return true;
      }
    }
    return false;
  }

  std::optional<Evaluated> evaluate(std::size_t N) {
    auto result = scenarios_.evaluate(N, plan_, control_);
    if (auto* end = std::get_if<planning::SearchEnd>(&result)) {
      end_ = std::move(*end);
      return std::nullopt;
    }
    Evaluated e{std::get<planning::CompactPlanRecord>(std::move(result)), std::nullopt};
    if (full_) {
      auto full = full_->evaluate(N, control_);
      if (auto* end = std::get_if<planning::SearchEnd>(&full)) {
        end_ = std::move(*end);
        return std::nullopt;
      }
      e.full = std::get<planning::PlanRecord>(std::move(full));
    }
    return e;
  }

  void leaf(std::size_t N) {
    std::optional<Evaluated> e;
    if (const auto it = dived_.find(N); it != dived_.end()) {
      e = std::move(it->second);
      dived_.erase(it);
    } else {
      e = evaluate(N);
      if (!e) return;
    }
    double value = plus_infinity;
    if (const auto* plan = std::get_if<planning::CompactEvaluatedPlan>(&e->record)) {
      value = plan->value;
      if (value < best_.value) best_ = Threshold{value, ThresholdSource::evaluated, N};
    }
    ++report_.candidate_plans;
    report_.candidates.push_back(CertifiedCandidate{N, std::move(e->record), std::move(e->full)});
    if (candidates_) candidates_(report_.candidates.back());
    emit(SubtreeDecision{SubtreeKind::candidate, N, 1, T_, 0, 0, value, plus_infinity});
  }

  // Every plan of a subtree whose enclosure failed, evaluated in plan order.
  void every_plan(std::size_t depth, std::size_t prefix) {
    if (depth == T_) {
      leaf(prefix);
      return;
    }
    for (std::size_t a = 0; a < K_ && !stopped(); ++a) {
      plan_[depth] = a;
      every_plan(depth + 1, prefix * K_ + a);
    }
  }

  void visit(std::size_t depth, std::size_t prefix, bool certain) {
    const std::size_t first = prefix * subtree_[depth];
    if (settle(depth, first, certain) || stopped()) return;
    if (depth == T_) {
      leaf(prefix);
      return;
    }
    for (std::size_t a = 0; a < K_ && !stopped(); ++a) {
      plan_[depth] = a;
      const std::size_t child = prefix * K_ + a;
      const std::size_t child_first = child * subtree_[depth + 1];
      if (charge(1)) return;
      if (!model_.step_box(depth, boxes_[depth], a, boxes_[depth + 1])) {
        every_plan(depth + 1, child);
        continue;
      }
      open_.clear();
      const Safety safety = model_.classify(depth + 1, boxes_[depth + 1], &open_);
      if (safety == Safety::overflow) {
        every_plan(depth + 1, child);
        continue;
      }
      if (safety == Safety::uncertain && reject_prefix(depth + 1, child_first)) continue;
      visit(depth + 1, child, certain && safety == Safety::inside);
    }
  }

  // One path down the tree, always to the child of least lower bound, evaluated at its end: an
  // early U* for the walk. A failure found here is left for the walk, which meets the plans in
  // order and so reports the lowest failing one.
  void dive() {
    std::size_t prefix = 0;
    for (std::size_t depth = 0; depth < T_; ++depth) {
      double best = plus_infinity;
      std::optional<std::size_t> chosen;
      for (std::size_t a = 0; a < K_; ++a) {
        if (charge(T_)) return;
        plan_[depth] = a;
        if (!model_.step_box(depth, boxes_[depth], a, boxes_[depth + 1])) continue;
        if (model_.classify(depth + 1, boxes_[depth + 1], nullptr) == Safety::overflow) continue;
        const Hull h = hull_of(depth + 1);
        if (!h.finite) continue;
        model_.greedy_scenario(T_, model_.gradient(centre(terminal_)), digits_);
        const auto l = scenario_lower(depth + 1);
        if (l && (!chosen || *l < best)) {
          best = *l;
          chosen = a;
        }
      }
      if (!chosen) return;
      plan_[depth] = *chosen;
      if (!model_.step_box(depth, boxes_[depth], *chosen, boxes_[depth + 1])) return;
      prefix = prefix * K_ + *chosen;
    }
    auto e = evaluate(prefix);
    if (!e) {
      if (end_ && !std::holds_alternative<StopReport>(*end_)) end_.reset();
      return;
    }
    if (const auto* plan = std::get_if<planning::CompactEvaluatedPlan>(&e->record)) {
      best_ = Threshold{plan->value, ThresholdSource::evaluated, prefix};
    }
    dived_.emplace(prefix, std::move(*e));
  }

  const PlanModel& model_;
  const HullModel& hull_;
  const planning::RunControl& control_;
  const SubtreeSink& sink_;
  const CandidateSink& candidates_;
  planning::detail::ProgressClock& progress_;
  detail::ScenarioSearch scenarios_;
  std::optional<planning::detail::PlanEvaluator> full_;
  std::size_t T_, K_, n_;
  double tolerance_;
  std::vector<std::vector<Interval>> boxes_;
  std::vector<std::size_t> plan_, digits_;
  std::vector<double> states_;
  std::vector<detail::Direction> open_;
  std::vector<std::size_t> subtree_;
  std::vector<Interval> a_, b_, w_, terminal_, scenario_terminal_;
  std::map<std::size_t, Evaluated> dived_;
  Threshold best_;
  CertifiedReport report_;
  std::optional<planning::SearchEnd> end_;
  std::size_t work_ = 0;
  std::size_t decided_ = 0;
};

CertifiedMinimaxOutcome from_end(planning::SearchEnd&& end) {
  return std::visit([](auto&& e) -> CertifiedMinimaxOutcome { return std::move(e); }, std::move(end));
}

}  // namespace

CertifiedMinimaxOutcome search_certified_minimax(const FiniteMinimaxProblem& problem,
                                                 const planning::SearchLimits& limits,
                                                 const planning::RunControl& control,
                                                 const planning::SearchOptions& options,
                                                 const CertifiedSettings& settings, const SubtreeSink& sink) {
  const numeric::FloatEnvironmentGuard environment;
  if (auto d = planning::detail::validate_options(options)) return as_list(std::move(*d));
  auto prepared = detail::prepare(problem, limits, control);
  if (auto* end = std::get_if<detail::EarlyEnd>(&prepared)) return from_end(std::move(*end));
  const planning::detail::PreparedSearch& search = std::get<detail::Prepared>(prepared).search;
  const std::size_t count = search.plan_count;
  const std::size_t T = problem.system.horizon();
  const double tolerance = limits.near_optimal_tolerance;

  // The exhaustive search's first poll, before its first plan's first containment test.
  if (auto stop = planning::poll_run_control(control, cancelled_message, deadline_message)) return std::move(*stop);

  // State time 0 is the same for every plan: a first initial point outside safe[0] rejects them all.
  if (auto failure = planning::detail::test_initial_points(search.points.initial, problem.safe[0], control)) {
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&*failure)) return std::move(*d);
    if (auto* stop = std::get_if<StopReport>(&*failure)) return std::move(*stop);
    const planning::PointList& x0 = search.points.initial;
    std::size_t i = 0;
    while (planning::safe_contains(problem.safe[0], x0.point(i), control.absolute_tolerance,
                                   control.relative_tolerance) == planning::Containment::inside) {
      ++i;
    }
    std::size_t scenario = i;
    for (const planning::PointList& w : search.points.disturbances) scenario *= w.count;
    CertifiedReport report;
    report.rejected_by_depth.assign(T + 1, 0);
    report.pruned_by_depth.assign(T + 1, 0);
    report.rejected_plans = count;
    report.rejected_by_depth[0] = count;
    report.rejected_subtrees = 1;
    if (sink) sink(SubtreeDecision{SubtreeKind::rejected, 0, count, 0, scenario, 0, minus_infinity, plus_infinity});
    return CertifiedInfeasible{problem.problem_id, problem.request_id, std::move(report),
                               planning::Assurance::numerical};
  }

  planning::detail::ProgressClock progress(options, count);
  const PlanModel model(problem, search.points, control);
  const HullModel hull(problem, search.points);
  Walker walker(search, model, hull, control, settings, sink, progress);
  if (auto end = walker.run()) return from_end(std::move(*end));
  CertifiedReport& report = walker.report();

  // The value and the minimisers, formed from the records as the exhaustive search forms them.
  double best = plus_infinity;
  for (const CertifiedCandidate& c : report.candidates) {
    if (const auto* plan = std::get_if<planning::CompactEvaluatedPlan>(&c.record)) best = std::min(best, plan->value);
  }
  std::vector<std::size_t> minimizing;
  for (const CertifiedCandidate& c : report.candidates) {
    const auto* plan = std::get_if<planning::CompactEvaluatedPlan>(&c.record);
    if (plan != nullptr && planning::detail::near_optimal(tolerance, plan->value, best)) minimizing.push_back(c.plan);
  }
  progress.finish(count);
  if (best == plus_infinity) {
    return CertifiedInfeasible{problem.problem_id, problem.request_id, std::move(report),
                               planning::Assurance::numerical};
  }
  return CertifiedOptimal{problem.problem_id,    problem.request_id, best,
                          std::move(minimizing), std::move(report),  planning::Assurance::numerical};
}

}  // namespace qor::pruning
