#include "qor/pruning/checker.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

#include "qor/pruning/enclosure.hpp"
#include "qor/pruning/exact.hpp"

namespace qor::pruning {
namespace {

using detail::PlanModel;
using detail::Safety;
using planning::FiniteMinimaxProblem;

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}

bool same_record(const planning::PlanRecord& a, const planning::PlanRecord& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<planning::EvaluatedPlan>(&a)) {
    const auto& y = std::get<planning::EvaluatedPlan>(b);
    return x->action_indices == y.action_indices && same(x->value, y.value) && same(x->maximizer, y.maximizer) &&
           x->evaluated_vertices == y.evaluated_vertices;
  }
  const auto& x = std::get<planning::RejectedPlan>(a);
  const auto& y = std::get<planning::RejectedPlan>(b);
  return x.action_indices == y.action_indices && x.stage == y.stage && same(x.violating_successor, y.violating_successor);
}

CheckReport fail(std::string message) { return CheckReport{false, std::move(message)}; }

// The enclosures of every prefix of the plans in plan order, recomputed from the first stage
// whose action changed. ok(t): every enclosure up to state time t is finite and its containment
// arithmetic cannot overflow; certain(t): each of them is also certainly inside its safe set.
class Enclosures {
 public:
  explicit Enclosures(const PlanModel& model)
      : model_(model), T_(model.horizon()), boxes_(T_ + 1, std::vector<Interval>(model.states())),
        ok_(T_ + 1, true), certain_(T_ + 1, true), plan_(T_, 0) {
    model_.initial_box(boxes_[0]);
    recompute(0);
  }
  void advance() {
    std::size_t i = T_;
    while (i-- > 0) {
      if (++plan_[i] < model_.actions()) break;
      plan_[i] = 0;
    }
    recompute(i == static_cast<std::size_t>(-1) ? 0 : i);  // past the last plan: all digits wrapped
  }
  [[nodiscard]] bool ok(std::size_t t) const { return ok_[t]; }
  [[nodiscard]] bool certain(std::size_t t) const { return certain_[t]; }
  [[nodiscard]] const std::vector<std::size_t>& plan() const { return plan_; }
  [[nodiscard]] const std::vector<Interval>& terminal() const { return boxes_[T_]; }

 private:
  void recompute(std::size_t from) {
    for (std::size_t k = from; k < T_; ++k) {
      const bool finite = ok_[k] && model_.step_box(k, boxes_[k], plan_[k], boxes_[k + 1]);
      const Safety s = finite ? model_.classify(k + 1, boxes_[k + 1], nullptr) : Safety::overflow;
      ok_[k + 1] = s != Safety::overflow;
      certain_[k + 1] = certain_[k] && s == Safety::inside;
    }
  }
  const PlanModel& model_;
  std::size_t T_;
  std::vector<std::vector<Interval>> boxes_;
  std::vector<bool> ok_, certain_;
  std::vector<std::size_t> plan_;
};

struct Claimed {
  const PruningReport* report;
  std::optional<double> value;
  const std::vector<std::size_t>* minimizing = nullptr;
};

}  // namespace

CheckReport check_pruned(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                         const planning::RunControl& control, const PrunedMinimaxOutcome& outcome) {
  Claimed claimed{};
  if (const auto* optimal = std::get_if<PrunedOptimal>(&outcome)) {
    claimed = Claimed{&optimal->pruning, optimal->value, &optimal->minimizing_plan_indices};
  } else if (const auto* infeasible = std::get_if<PrunedInfeasible>(&outcome)) {
    claimed = Claimed{&infeasible->pruning, std::nullopt, nullptr};
  } else {
    return fail("Only an optimal or infeasible result carries decisions to replay.");
  }
  const PruningReport& report = *claimed.report;
  auto prepared = detail::prepare(problem, limits, control);
  if (!std::holds_alternative<detail::Prepared>(prepared)) return fail("The problem ends before any plan is decided.");
  const auto& [count, points] = std::get<detail::Prepared>(prepared);
  if (report.decisions.size() != count) return fail("The decisions do not cover the plans.");
  const std::size_t T = problem.system.horizon();
  const std::size_t n = problem.system.dimensions().state_dim;
  const double tolerance = limits.near_optimal_tolerance;
  const PlanModel model(problem, points, control);

  // Candidates: one record per candidate decision, each exactly the exhaustive record.
  std::size_t expected = 0;
  double best = std::numeric_limits<double>::infinity();
  std::vector<std::size_t> minimizing;
  std::vector<std::size_t> digits(T);
  for (std::size_t i = 0; i < report.candidates.size(); ++i) {
    const Candidate& c = report.candidates[i];
    if (c.plan >= count || (i > 0 && report.candidates[i - 1].plan >= c.plan)) {
      return fail("Candidates are not distinct plans in plan order.");
    }
    if (report.decisions[c.plan].decision != Decision::candidate) return fail("A candidate record has another decision.");
    detail::plan_digits(c.plan, problem.actions.size(), digits);
    detail::PlanResult again = detail::evaluate_plan(problem, limits, control, points, c.plan, digits);
    const auto* record = std::get_if<planning::PlanRecord>(&again);
    if (record == nullptr || !same_record(*record, c.record)) {
      return fail("Candidate " + std::to_string(c.plan) + " differs from its evaluation.");
    }
    if (const auto* plan = std::get_if<planning::EvaluatedPlan>(record)) best = std::min(best, plan->value);
  }
  for (const Candidate& c : report.candidates) {
    const auto* plan = std::get_if<planning::EvaluatedPlan>(&c.record);
    if (plan != nullptr && tolerance >= plan->value - best) minimizing.push_back(c.plan);
  }
  for (const PlanDecision& d : report.decisions) expected += d.decision == Decision::candidate ? 1 : 0;
  if (expected != report.candidates.size()) return fail("A candidate decision has no record.");
  if (claimed.value.has_value() != (best != std::numeric_limits<double>::infinity()) ||
      (claimed.value && (!same(*claimed.value, best) || *claimed.minimizing != minimizing))) {
    return fail("The value or the minimising plans differ from the candidates' records.");
  }

  // U*: an evaluated candidate's worst value, or the enclosure bound of a plan certified safe.
  const Threshold& u = report.threshold;
  std::optional<Enclosures> threshold_path;
  switch (u.source) {
    case ThresholdSource::none:
      if (u.value != std::numeric_limits<double>::infinity()) return fail("U* has no source.");
      break;
    case ThresholdSource::evaluated: {
      const auto c = std::find_if(report.candidates.begin(), report.candidates.end(),
                                  [&](const Candidate& x) { return x.plan == u.plan; });
      const auto* plan = c == report.candidates.end() ? nullptr : std::get_if<planning::EvaluatedPlan>(&c->record);
      if (plan == nullptr || !same(plan->value, u.value)) return fail("U* is not the value of its evaluated plan.");
      break;
    }
    case ThresholdSource::enclosure:
      if (u.plan >= count) return fail("U* names no plan.");
      break;
    default:
      return fail("U* has an unknown source.");
  }

  // Stage 0 is the same for every plan.
  std::optional<std::size_t> outside_initial;
  for (std::size_t i = 0; i < points.initial.count && !outside_initial; ++i) {
    if (planning::safe_contains(problem.safe[0], points.initial.point(i), control.absolute_tolerance,
                                control.relative_tolerance) == planning::Containment::outside) {
      outside_initial = i;
    }
  }

  std::size_t pruned = 0;
  std::size_t rejected = 0;
  std::vector<std::size_t> scenario(T + 1);
  std::vector<double> states;
  Enclosures enclosures(model);
  for (std::size_t N = 0; N < count; ++N) {
    if (N != 0) enclosures.advance();
    const PlanDecision& d = report.decisions[N];
    const auto& plan = enclosures.plan();
    const std::string which = "Plan " + std::to_string(N) + ": ";
    if (u.source == ThresholdSource::enclosure && u.plan == N) {
      const auto upper = model.objective_upper(enclosures.terminal());
      if (!enclosures.certain(T) || !upper || !same(*upper, u.value)) return fail(which + "U* is not its enclosure bound.");
    }
    if (d.decision == Decision::candidate) continue;
    if (d.decision == Decision::rejected) {
      ++rejected;
      if (d.rejection >= report.rejections.size()) return fail(which + "no such rejection.");
      const Rejection& r = report.rejections[d.rejection];
      if (r.scenario != d.scenario || r.stage > T || r.violating_successor.size() != n) {
        return fail(which + "the rejection does not match the decision.");
      }
      model.decode(r.scenario, scenario);
      if (r.stage == 0) {
        if (!outside_initial || scenario[0] != *outside_initial ||
            !same(r.violating_successor, std::vector<double>(points.initial.point(scenario[0]).begin(),
                                                             points.initial.point(scenario[0]).end()))) {
          return fail(which + "the initial point is not the first one outside the initial safe set.");
        }
        continue;
      }
      if (outside_initial) return fail(which + "every plan leaves at stage 0.");
      if (!enclosures.ok(r.stage)) return fail(which + "the propagation may fail before the violation.");
      if (!model.scenario_states(plan, scenario, r.stage, states)) return fail(which + "the evidence scenario fails.");
      const std::vector<double> successor(states.begin() + static_cast<std::ptrdiff_t>(r.stage * n), states.end());
      if (!same(successor, r.violating_successor) ||
          planning::safe_contains(problem.safe[r.stage], successor, control.absolute_tolerance,
                                  control.relative_tolerance) != planning::Containment::outside) {
        return fail(which + "the evidence successor is not the scenario's, or is not outside.");
      }
      continue;
    }
    if (d.decision != Decision::pruned) return fail(which + "unknown decision.");
    ++pruned;
    if (outside_initial) return fail(which + "every plan leaves at stage 0.");
    if (!enclosures.ok(T) || !model.objective_upper(enclosures.terminal())) {
      return fail(which + "the enclosure does not rule out a failure.");
    }
    model.decode(d.scenario, scenario);
    if (!model.scenario_states(plan, scenario, T, states)) return fail(which + "the bound scenario fails.");
    const auto value = model.objective_at(std::span<const double>(states).subspan(T * n, n));
    if (!value || !same(*value, d.lower_bound)) return fail(which + "the lower bound is not the scenario's value.");
    if (!detail::beyond_tolerance(d.lower_bound, u.value, tolerance)) {
      return fail(which + "the lower bound is within the tolerance of U*.");
    }
  }
  if (pruned != report.pruned_count || rejected != report.rejected_count ||
      report.candidates.size() != report.candidate_count) {
    return fail("The counts differ from the decisions.");
  }
  return CheckReport{true, {}};
}

}  // namespace qor::pruning
