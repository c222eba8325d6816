#include "qor/pruning/certified_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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
         detail::SharedBound& shared, const planning::RunControl& control, const CertifiedSettings& settings,
         const SubtreeSink& sink, planning::detail::ProgressClock& progress)
      : model_(model),
        hull_(hull),
        shared_(shared),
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
        w_(hull.externals()),
        completion_(T_ * n_),
        set_digits_(max_bound_scenarios, std::vector<std::size_t>(T_ + 1)),
        set_starts_(max_bound_scenarios, std::vector<double>(n_)) {
    for (std::size_t d = T_; d-- > 0;) subtree_[d] = subtree_[d + 1] * K_;
    report_.rejected_by_depth.assign(T_ + 1, 0);
    report_.pruned_by_depth.assign(T_ + 1, 0);
    if (settings.terminal_sets) full_.emplace(search);
    std::vector<double> spread = widest_direction();
    for (std::vector<std::size_t>& digits : spread_digits_) {
      digits.resize(T_ + 1);
      model_.greedy_scenario(T_, spread, digits);
      for (double& v : spread) v = -v;
    }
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
      std::copy(x.begin(), x.end(), completion_.begin() + static_cast<std::ptrdiff_t>((k - depth) * n_));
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

  // The direction whose two greedy scenarios end the farthest apart in the objective's measure
  // (its second difference across them), among a fixed set of directions. Two scenarios far apart
  // leave no completion near a low objective value for both.
  std::vector<double> widest_direction() {
    std::vector<std::vector<double>> candidates;
    if (n_ == 2) {
      for (std::size_t a = 0; a < 32; ++a) {
        const double angle = 3.14159265358979 * static_cast<double>(a) / 32.0;
        candidates.push_back({std::cos(angle), std::sin(angle)});
      }
    } else {
      for (std::size_t i = 0; i < n_; ++i) {
        for (std::size_t j = i; j < n_; ++j) {
          for (const double sign : {1.0, -1.0}) {
            if (j == i && sign < 0.0) continue;
            std::vector<double> v(n_, 0.0);
            v[i] = 1.0;
            if (j != i) v[j] = sign;
            candidates.push_back(std::move(v));
          }
        }
      }
    }
    std::vector<double> best(n_, 0.0);
    best[0] = 1.0;
    double best_score = minus_infinity;
    std::vector<double> plus(n_), minus(n_), mid(n_);
    auto terminal = [&](const std::vector<double>& g, std::vector<double>& x) {
      model_.greedy_scenario(T_, g, digits_);
      if (!model_.scenario_states(plan_, digits_, T_, states_)) return false;
      std::copy_n(states_.begin() + static_cast<std::ptrdiff_t>(T_ * n_), n_, x.begin());
      return true;
    };
    for (std::vector<double>& v : candidates) {
      if (!terminal(v, plus)) continue;
      for (double& e : v) e = -e;
      if (!terminal(v, minus)) continue;
      for (std::size_t i = 0; i < n_; ++i) mid[i] = 0.5 * plus[i] + 0.5 * minus[i];
      const auto a = model_.objective_at(plus), b = model_.objective_at(minus), c = model_.objective_at(mid);
      if (!a || !b || !c) continue;
      const double score = *a + *b - 2.0 * *c;
      if (score > best_score) {
        best_score = score;
        best = v;
      }
    }
    return best;
  }

  // The bound over several scenarios sharing the completion. The greedy scenario along g, the
  // objective's gradient at the centre of the completions' terminal enclosure (it pushes the
  // nearest terminal states farthest), often suffices alone; else those of the widest direction
  // both ways and the one along -g are taken with it, each once. The numbers of the scenarios of the
  // bound returned are left in bound_scenarios_.
  // The dive forms every bound in full (there is no threshold to reach).
  std::optional<double> lower_bound(std::size_t depth, const std::vector<Interval>& terminal, bool decide = true) {
    std::vector<double> g = model_.gradient(centre(terminal));
    bound_count_ = 0;
    auto add = [&](std::size_t slot) {
      const std::vector<std::size_t>& digits = set_digits_[slot];
      const std::size_t number = model_.encode(digits);
      const auto used = bound_scenarios_.begin() + static_cast<std::ptrdiff_t>(bound_count_);
      if (std::find(bound_scenarios_.begin(), used, number) != used) return;
      if (!model_.scenario_states(plan_, digits, depth, states_)) return;
      std::copy_n(states_.begin() + static_cast<std::ptrdiff_t>(depth * n_), n_, set_starts_[slot].begin());
      bound_scenarios_[bound_count_] = number;
      bound_sets_[bound_count_] = detail::SharedBound::Scenario{digits, set_starts_[slot]};
      ++bound_count_;
    };
    const std::span<const Interval> boxes = std::span<const Interval>(completion_).first((T_ - depth) * n_);
    auto bound = [&]() -> std::optional<double> {
      if (bound_count_ == 0) return std::nullopt;
      return shared_.lower(depth, boxes,
                           std::span<const detail::SharedBound::Scenario>(bound_sets_).first(bound_count_),
                           decide ? best_.value : plus_infinity, tolerance_, decide);
    };
    model_.greedy_scenario(T_, g, set_digits_[0]);
    add(0);
    if (decide) {
      const auto alone = bound();
      if (alone && beyond(*alone)) return alone;
    }
    // The first one goes last: alone it fell short, so the bound is most likely carried by another.
    bound_count_ = 0;
    set_digits_[1] = spread_digits_[0];
    add(1);
    set_digits_[2] = spread_digits_[1];
    add(2);
    for (double& v : g) v = -v;
    model_.greedy_scenario(T_, g, set_digits_[3]);
    add(3);
    add(0);
    return bound();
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
    const auto lower = lower_bound(depth, terminal_);
    if (!lower || !beyond(*lower)) return false;
    report_.pruned_plans += subtree_[depth];
    report_.pruned_by_depth[depth] += subtree_[depth];
    ++report_.pruned_subtrees;
    SubtreeDecision d{SubtreeKind::pruned, first, subtree_[depth], depth, bound_scenarios_[0], 0, *lower, best_.value};
    for (std::size_t i = 1; i < bound_count_; ++i) d.partners[i - 1] = bound_scenarios_[i];
    d.partner_count = bound_count_ - 1;
    emit(d);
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
        open_.clear();
        const Safety safety = model_.classify(depth + 1, boxes_[depth + 1], &open_);
        if (safety == Safety::overflow || (safety == Safety::uncertain && violated(depth + 1))) continue;
        const Hull h = hull_of(depth + 1);
        if (!h.finite) continue;
        const auto l = lower_bound(depth + 1, terminal_, false);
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
    const auto* evaluated = std::get_if<planning::CompactEvaluatedPlan>(&e->record);
    if (evaluated == nullptr) {
      dived_.emplace(prefix, std::move(*e));
      return;
    }
    best_ = Threshold{evaluated->value, ThresholdSource::evaluated, prefix};
    const std::vector<double> maximizer = evaluated->maximizer;
    dived_.emplace(prefix, std::move(*e));
    descend(maximizer);
  }

  // Whether a greedy scenario along an open direction leaves a safe set by state time t.
  bool violated(std::size_t t) {
    const std::size_t tries = std::min(open_.size(), max_evidence_directions);
    for (std::size_t i = 0; i < tries; ++i) {
      model_.greedy_scenario(t, open_[i].g, digits_);
      if (model_.scenario_states(plan_, digits_, t, states_) && model_.first_violation(states_, t)) return true;
    }
    return false;
  }

  // Descent from the dive's plan over exact evaluations: the rows of one stage, then of two
  // stages next to each other (so that a later row can undo what an earlier one changes, where a
  // single change leaves a safe set), are replaced by those of least worst value, for a few sweeps
  // while that improves. The bounds of shallow prefixes cannot tell a good first row from a bad
  // one, so the dive alone may end far above the optimum, and a U* far above the optimum prunes
  // only deep, tiny subtrees. The plans tried are not kept: the walk evaluates them again.
  void descend(const std::vector<double>& maximizer) {
    constexpr std::size_t max_sweeps = 8;
    std::vector<std::size_t> current = plan_;
    // Scenarios likely to be worst for the plans near the current one: the greedy scenario along
    // the objective's gradient at the current plan's maximiser, and the two of the widest direction.
    std::array<std::vector<std::size_t>, 3> witnesses = {std::vector<std::size_t>(T_ + 1), spread_digits_[0],
                                                         spread_digits_[1]};
    model_.greedy_scenario(T_, model_.gradient(maximizer), witnesses[0]);
    // Whether one scenario's computed terminal value already reaches U*: a plan's worst value is
    // the largest over its scenarios (+inf when it leaves a safe set), so plan_ cannot lower U*.
    auto cannot_improve = [&] {
      for (const std::vector<std::size_t>& digits : witnesses) {
        if (!model_.scenario_states(plan_, digits, T_, states_)) return false;
        const auto v = model_.objective_at(std::span<const double>(states_).subspan(T_ * n_, n_));
        if (v && *v >= best_.value) return true;
      }
      return false;
    };
    // Evaluates plan_; false when the search was stopped.
    auto attempt = [&](bool& improved) {
      if (charge(3 * T_)) return false;
      if (cannot_improve()) return true;
      std::size_t N = 0;
      for (std::size_t j = 0; j < T_; ++j) N += plan_[j] * subtree_[j + 1];
      auto result = scenarios_.evaluate(N, plan_, control_);
      if (auto* end = std::get_if<planning::SearchEnd>(&result)) {
        // A stop ends the search; a failure is left for the walk, which reports the lowest.
        if (!std::holds_alternative<StopReport>(*end)) return true;
        end_ = std::move(*end);
        return false;
      }
      const auto* plan = std::get_if<planning::CompactEvaluatedPlan>(&std::get<planning::CompactPlanRecord>(result));
      if (plan != nullptr && plan->value < best_.value) {
        best_ = Threshold{plan->value, ThresholdSource::evaluated, N};
        current = plan_;
        improved = true;
        model_.greedy_scenario(T_, model_.gradient(plan->maximizer), witnesses[0]);
      }
      return true;
    };
    for (std::size_t sweep = 0; sweep < max_sweeps; ++sweep) {
      bool improved = false;
      for (std::size_t span = 1; span <= std::min<std::size_t>(2, T_); ++span) {
        for (std::size_t k = 0; k + span <= T_; ++k) {
          const std::size_t choices = span == 1 ? K_ : K_ * K_;
          for (std::size_t c = 0; c < choices; ++c) {
            plan_ = current;
            plan_[k] = span == 1 ? c : c / K_;
            if (span == 2) plan_[k + 1] = c % K_;
            if (plan_ == current) continue;
            if (!attempt(improved)) return;
          }
        }
      }
      if (!improved) break;
    }
    plan_ = current;
  }

  const PlanModel& model_;
  const HullModel& hull_;
  detail::SharedBound& shared_;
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
  std::vector<Interval> completion_;  // the all-completions enclosures of the last hull_of, from its depth
  std::vector<std::vector<std::size_t>> set_digits_;
  std::vector<std::vector<double>> set_starts_;
  std::array<detail::SharedBound::Scenario, max_bound_scenarios> bound_sets_{};
  std::array<std::size_t, max_bound_scenarios> bound_scenarios_{};
  std::size_t bound_count_ = 0;
  std::array<std::vector<std::size_t>, 2> spread_digits_;  // the greedy scenarios of the widest direction, both ways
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
  detail::SharedBound shared(problem, search.points, hull, control);
  Walker walker(search, model, hull, shared, control, settings, sink, progress);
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
