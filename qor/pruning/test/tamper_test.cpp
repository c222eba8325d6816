// The checker against tampered results: every kind of edit below is applied to the pruned
// results of seeded random problems, and whenever the checker accepts an edited result, that
// result must still be entirely true, as judged by an oracle built on the exhaustive search's
// records and on its own propagation (not on the checker's replay). Edits that results once got
// past the checker with are marked and must always be refused. QOR_TAMPER_SEEDS=N runs N problems
// (a longer run than the suite's) and prints the refused and accepted counts of every kind.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>

#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/search_rules_internal.hpp"
#include "qor/pruning/checker.hpp"
#include "qor/pruning/enclosure_internal.hpp"
#include "qor/pruning/exact_internal.hpp"
#include "qor/pruning/interval_internal.hpp"
#include "qor/pruning/pruned_search.hpp"
#include "qor/pruning/test/random_problems.hpp"

namespace qor::pruning {
namespace {

using namespace qor::pruning::testing;
constexpr double infinity = std::numeric_limits<double>::infinity();

bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same(std::span<const double> a, std::span<const double> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return same(x, y); });
}

// The terminal sets of the random problems are V sets, or the initial V set when there are no stages.
bool same_points(const sets::Set& a, const sets::Set& b) {
  if (!(a.stored_description() == b.stored_description())) return false;
  const auto* x = std::get_if<sets::VRepresentation>(&a.stored_representation());
  const auto* y = std::get_if<sets::VRepresentation>(&b.stored_representation());
  if (x == nullptr || y == nullptr) return x == y;
  if (x->V.rows() != y->V.rows() || x->V.cols() != y->V.cols() || x->R.rows() != y->R.rows()) return false;
  for (std::size_t i = 0; i < x->V.rows(); ++i) {
    for (std::size_t j = 0; j < x->V.cols(); ++j) {
      if (!same(x->V.at(i, j), y->V.at(i, j))) return false;
    }
  }
  return true;
}

bool same_record(const planning::PlanRecord& a, const planning::PlanRecord& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<planning::EvaluatedPlan>(&a)) {
    const auto& y = std::get<planning::EvaluatedPlan>(b);
    return x->action_indices == y.action_indices && same(x->value, y.value) && same(x->maximizer, y.maximizer) &&
           x->evaluated_vertices == y.evaluated_vertices && same_points(x->terminal_set, y.terminal_set);
  }
  const auto& x = std::get<planning::RejectedPlan>(a);
  const auto& y = std::get<planning::RejectedPlan>(b);
  return x.action_indices == y.action_indices && x.stage == y.stage && same(x.violating_successor, y.violating_successor);
}

PruningReport& report_of(PrunedMinimaxOutcome& o) {
  if (auto* optimal = std::get_if<PrunedOptimal>(&o)) return optimal->pruning;
  return std::get<PrunedInfeasible>(o).pruning;
}
const PruningReport& report_of(const PrunedMinimaxOutcome& o) { return report_of(const_cast<PrunedMinimaxOutcome&>(o)); }

// What is true of one problem: the exhaustive records, and every scenario's states under every
// plan as the exhaustive propagation computes them (with every safe set universal, so that no
// scenario stops early).
class Truth {
 public:
  Truth(const RandomCase& c, const planning::FiniteMinimaxOutcome& exhaustive) : c_(c) {
    const auto& p = c.problem;
    T_ = p.system.horizon();
    n_ = p.system.dimensions().state_dim;
    radix_.push_back(point_count(p.initial));
    for (const auto& w : p.disturbances) radix_.push_back(point_count(w));
    scenarios_ = 1;
    for (const std::size_t r : radix_) scenarios_ *= r;
    if (const auto* o = std::get_if<planning::NumericalOptimal>(&exhaustive)) {
      for (const auto& r : o->plans) records_.push_back(r);
      best_ = o->value;
    } else {
      for (const auto& r : std::get<planning::Infeasible>(exhaustive).rejected_plans) records_.push_back(r);
    }
    for (std::size_t N = 0; N < records_.size(); ++N) states_.push_back(propagate(N));
  }

  [[nodiscard]] std::size_t scenarios() const { return scenarios_; }
  [[nodiscard]] std::size_t plans() const { return records_.size(); }
  [[nodiscard]] const planning::PlanRecord& record(std::size_t N) const { return records_[N]; }
  [[nodiscard]] double best() const { return best_; }
  [[nodiscard]] std::size_t radix(std::size_t i) const { return radix_[i]; }
  [[nodiscard]] std::size_t encode(const std::vector<std::size_t>& digits) const {
    std::size_t s = 0;
    for (std::size_t i = 0; i < radix_.size(); ++i) s = s * radix_[i] + digits[i];
    return s;
  }
  [[nodiscard]] std::vector<std::size_t> digits(std::size_t scenario) const {
    std::vector<std::size_t> d(radix_.size());
    for (std::size_t i = radix_.size(); i-- > 0;) {
      d[i] = scenario % radix_[i];
      scenario /= radix_[i];
    }
    return d;
  }
  // The state of scenario `scenario` at state time t under plan N; nothing if it has none.
  [[nodiscard]] std::optional<std::vector<double>> state(std::size_t N, std::size_t scenario, std::size_t t) const {
    if (scenario >= scenarios_ || !states_[N]) return std::nullopt;
    const auto d = digits(scenario);
    std::size_t row = 0;
    for (std::size_t i = 0; i <= t; ++i) row = row * radix_[i] + d[i];
    const auto& V = (*states_[N])[t];
    std::vector<double> x(n_);
    for (std::size_t j = 0; j < n_; ++j) x[j] = V.at(row, j);
    return x;
  }
  [[nodiscard]] bool inside(std::size_t t, const std::vector<double>& x) const {
    const planning::RunControl control;
    return planning::safe_contains(c_.problem.safe[t], x, control.absolute_tolerance, control.relative_tolerance) ==
           planning::Containment::inside;
  }
  [[nodiscard]] bool outside(std::size_t t, const std::vector<double>& x) const {
    const planning::RunControl control;
    return planning::safe_contains(c_.problem.safe[t], x, control.absolute_tolerance, control.relative_tolerance) ==
           planning::Containment::outside;
  }
  [[nodiscard]] std::optional<double> objective(const std::vector<double>& x) const {
    auto v = c_.problem.objective.evaluate(x);
    if (const auto* value = std::get_if<double>(&v); value != nullptr && is_finite(*value)) return *value;
    return std::nullopt;
  }

 private:
  static std::size_t point_count(const sets::Set& s) {
    if (const auto* v = std::get_if<sets::VRepresentation>(&s.stored_representation())) return v->V.rows();
    return 1;
  }
  std::optional<std::vector<numeric::Matrix>> propagate(std::size_t N) const {
    const auto& p = c_.problem;
    std::vector<sets::Set> universal_sets;
    for (std::size_t t = 0; t <= T_; ++t) universal_sets.push_back(universal(named("u", t), n_));
    planning::FixedPlanProblem request{p.system, p.initial, {}, p.disturbances, universal_sets, "truth"};
    std::size_t rest = N;
    std::vector<std::size_t> plan(T_);
    for (std::size_t k = T_; k-- > 0; rest /= p.actions.size()) plan[k] = rest % p.actions.size();
    for (const std::size_t a : plan) request.controls.push_back(p.actions[a]);
    auto outcome = planning::propagate_fixed_plan(request, c_.limits.max_points_per_stage, {});
    const auto* propagated = std::get_if<planning::PropagatedPlan>(&outcome);
    if (propagated == nullptr) return std::nullopt;
    std::vector<numeric::Matrix> out;
    for (const auto& s : propagated->reachable) out.push_back(std::get<sets::VRepresentation>(s.stored_representation()).V);
    return out;
  }

  const RandomCase& c_;
  std::size_t T_ = 0, n_ = 0, scenarios_ = 1;
  std::vector<std::size_t> radix_;
  std::vector<planning::PlanRecord> records_;
  double best_ = infinity;
  std::vector<std::optional<std::vector<numeric::Matrix>>> states_;
};

// Empty when every statement of the result is true; else the first false one.
std::string falsehood(const RandomCase& c, const Truth& truth, const PrunedMinimaxOutcome& result) {
  const auto& problem = c.problem;
  const double tolerance = c.limits.near_optimal_tolerance;
  const std::size_t T = problem.system.horizon();
  const bool feasible = truth.best() != infinity;
  if (result.index() != (feasible ? 0u : 1u)) return "kind";
  const PruningReport& report = report_of(result);
  if (const auto* o = std::get_if<PrunedOptimal>(&result)) {
    if (o->problem_id != problem.problem_id || o->request_id != problem.request_id) return "ids";
    if (o->assurance != planning::Assurance::numerical) return "assurance";
    if (!same(o->value, truth.best())) return "value";
    std::vector<std::size_t> minimizing;
    for (std::size_t N = 0; N < truth.plans(); ++N) {
      const auto* e = std::get_if<planning::EvaluatedPlan>(&truth.record(N));
      if (e != nullptr && planning::detail::near_optimal(tolerance, e->value, truth.best())) minimizing.push_back(N);
    }
    if (o->minimizing_plan_indices != minimizing) return "minimisers";
  } else {
    const auto& i = std::get<PrunedInfeasible>(result);
    if (i.problem_id != problem.problem_id || i.request_id != problem.request_id) return "ids";
    if (i.assurance != planning::Assurance::numerical) return "assurance";
  }
  if (report.decisions.size() != truth.plans()) return "decision count";

  // Candidates: plans in order, each record the exhaustive one.
  std::vector<bool> is_candidate(truth.plans(), false);
  for (std::size_t i = 0; i < report.candidates.size(); ++i) {
    const Candidate& k = report.candidates[i];
    if (k.plan >= truth.plans() || (i > 0 && report.candidates[i - 1].plan >= k.plan)) return "candidate order";
    if (!same_record(k.record, truth.record(k.plan))) return "candidate record";
    is_candidate[k.plan] = true;
  }

  // U*: an upper bound of the worst value of a feasible plan.
  const Threshold& u = report.threshold;
  switch (u.source) {
    case ThresholdSource::none:
      if (u.value != infinity || u.plan != 0) return "U* none";
      break;
    case ThresholdSource::evaluated: {
      if (u.plan >= truth.plans() || !is_candidate[u.plan]) return "U* evaluated plan";
      const auto* e = std::get_if<planning::EvaluatedPlan>(&truth.record(u.plan));
      if (e == nullptr || !same(e->value, u.value)) return "U* evaluated value";
      break;
    }
    case ThresholdSource::enclosure: {
      if (u.plan >= truth.plans()) return "U* enclosure plan";
      const auto* e = std::get_if<planning::EvaluatedPlan>(&truth.record(u.plan));
      if (e == nullptr || !(e->value <= u.value)) return "U* enclosure bound";
      break;
    }
    default:
      return "U* source";
  }

  // The value along a decision's scenario, which must be a true lower bound.
  auto bound_true = [&](std::size_t N, const PlanDecision& d) {
    const auto x = truth.state(N, d.scenario, T);
    if (!x) return false;
    const auto v = truth.objective(*x);
    if (!v || !same(*v, d.lower_bound)) return false;
    const auto* e = std::get_if<planning::EvaluatedPlan>(&truth.record(N));
    return e == nullptr || d.lower_bound <= e->value;
  };
  // A rejection's statement for plan N: its scenario leaves at its stage, and not before.
  auto rejection_true = [&](std::size_t N, const Rejection& r) {
    if (r.scenario >= truth.scenarios() || r.stage > T) return false;
    const auto d = truth.digits(r.scenario);
    for (std::size_t i = r.stage + 1; i <= T; ++i) {
      if (d[i] != 0) return false;
    }
    for (std::size_t t = 0; t < r.stage; ++t) {
      const auto x = truth.state(N, r.scenario, t);
      if (!x || !truth.inside(t, *x)) return false;
    }
    const auto x = truth.state(N, r.scenario, r.stage);
    return x && same(*x, r.violating_successor) && truth.outside(r.stage, *x);
  };

  std::size_t pruned = 0, rejected = 0, candidates = 0;
  std::vector<std::size_t> references(report.rejections.size(), 0);
  std::optional<std::size_t> previous;
  for (std::size_t N = 0; N < truth.plans(); ++N) {
    const PlanDecision& d = report.decisions[N];
    const std::string at = " at plan " + std::to_string(N);
    if (d.decision != Decision::rejected && d.rejection != 0) return "unused rejection index" + at;
    if (d.decision == Decision::candidate) {
      ++candidates;
      if (!is_candidate[N]) return "candidate without record" + at;
      if (same(d.lower_bound, -infinity)) {
        if (d.scenario != 0) return "unused scenario" + at;
      } else if (!bound_true(N, d)) {
        return "candidate bound" + at;
      }
    } else if (d.decision == Decision::pruned) {
      ++pruned;
      if (is_candidate[N]) return "pruned candidate" + at;
      const auto* e = std::get_if<planning::EvaluatedPlan>(&truth.record(N));
      if (e != nullptr && planning::detail::near_optimal(tolerance, e->value, truth.best())) return "pruned minimiser" + at;
      if (!bound_true(N, d)) return "pruned bound" + at;
      if (!detail::beyond_tolerance(d.lower_bound, u.value, tolerance)) return "pruned against U*" + at;
    } else if (d.decision == Decision::rejected) {
      ++rejected;
      if (is_candidate[N]) return "rejected candidate" + at;
      if (!std::holds_alternative<planning::RejectedPlan>(truth.record(N))) return "rejected feasible plan" + at;
      if (!same(d.lower_bound, -infinity)) return "rejected with a bound" + at;
      if (d.rejection >= report.rejections.size()) return "rejection index" + at;
      const Rejection& r = report.rejections[d.rejection];
      if (r.scenario != d.scenario || !rejection_true(N, r)) return "rejection" + at;
      // Stated once: not the same as the rejection of the plan just before.
      if (previous && *previous != d.rejection) {
        const Rejection& p = report.rejections[*previous];
        if (p.scenario == r.scenario && p.stage == r.stage && same(p.violating_successor, r.violating_successor)) {
          return "repeated rejection" + at;
        }
      }
      ++references[d.rejection];
    } else {
      return "decision kind" + at;
    }
    previous = d.decision == Decision::rejected ? std::optional<std::size_t>(d.rejection) : std::nullopt;
  }
  for (const std::size_t r : references) {
    if (r == 0) return "unreferenced rejection";
  }
  if (candidates != report.candidates.size()) return "candidate records";
  if (pruned != report.pruned_count || rejected != report.rejected_count || candidates != report.candidate_count) {
    return "counts";
  }
  // The coverage, as the search documents it.
  const bool all_at_zero = truth.plans() > 0 && rejected == truth.plans() && !report.rejections.empty() &&
                           report.rejections[0].stage == 0;
  Coverage coverage = Coverage::bounded;
  std::string reason;
  if (all_at_zero) {
  } else if (T == 0) {
    coverage = Coverage::every_plan_candidate;
    reason = "A plan without stages has nothing to bound.";
  } else if (candidates == truth.plans() && std::all_of(report.decisions.begin(), report.decisions.end(),
                                                        [](const PlanDecision& d) { return !is_finite(d.lower_bound); })) {
    coverage = Coverage::every_plan_candidate;
    reason = "No enclosure bounded a plan: every plan was evaluated.";
  }
  if (report.coverage != coverage || report.coverage_reason != reason) return "coverage";
  return {};
}

// Random choices for the edits.
struct Context {
  const RandomCase& c;
  const Truth& truth;
  std::mt19937& rng;
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  // A random plan with the given decision, if any.
  std::optional<std::size_t> plan_with(const PruningReport& r, Decision d) {
    std::vector<std::size_t> plans;
    for (std::size_t N = 0; N < r.decisions.size(); ++N) {
      if (r.decisions[N].decision == d) plans.push_back(N);
    }
    if (plans.empty()) return std::nullopt;
    return plans[pick(plans.size())];
  }
};

// An edit; false when it does not apply to this result.
using Edit = std::function<bool(PrunedMinimaxOutcome&, Context&)>;
struct Kind {
  const char* name;
  bool hole;  // once accepted by the checker although false: must be refused whenever it applies
  Edit edit;
};

// Edits of one decision of a kind.
Edit on_decision(Decision kind, std::function<bool(PlanDecision&, PruningReport&, Context&, std::size_t)> f) {
  return [kind, f](PrunedMinimaxOutcome& o, Context& ctx) {
    PruningReport& r = report_of(o);
    const auto N = ctx.plan_with(r, kind);
    return N && f(r.decisions[*N], r, ctx, *N);
  };
}
Edit on_optimal(std::function<bool(PrunedOptimal&, Context&)> f) {
  return [f](PrunedMinimaxOutcome& o, Context& ctx) {
    auto* optimal = std::get_if<PrunedOptimal>(&o);
    return optimal != nullptr && f(*optimal, ctx);
  };
}
Edit on_report(std::function<bool(PruningReport&, Context&)> f) {
  return [f](PrunedMinimaxOutcome& o, Context& ctx) { return f(report_of(o), ctx); };
}
// An evaluated candidate's record.
Edit on_evaluated(std::function<bool(planning::EvaluatedPlan&, PruningReport&, Context&)> f) {
  return on_report([f](PruningReport& r, Context& ctx) {
    std::vector<planning::EvaluatedPlan*> found;
    for (Candidate& c : r.candidates) {
      if (auto* e = std::get_if<planning::EvaluatedPlan>(&c.record)) found.push_back(e);
    }
    return !found.empty() && f(*found[ctx.pick(found.size())], r, ctx);
  });
}

std::vector<Kind> kinds() {
  using D = PlanDecision;
  using R = PruningReport;
  return {
      // The result's own statements.
      {"value down", false, on_optimal([](PrunedOptimal& o, Context&) { o.value = next_down(o.value); return true; })},
      {"value up", false, on_optimal([](PrunedOptimal& o, Context&) { o.value = next_up(o.value); return true; })},
      {"minimiser dropped", false,
       on_optimal([](PrunedOptimal& o, Context&) { o.minimizing_plan_indices.pop_back(); return true; })},
      {"minimiser added", false, on_optimal([](PrunedOptimal& o, Context& ctx) {
         const std::size_t N = ctx.pick(o.pruning.decisions.size());
         if (std::find(o.minimizing_plan_indices.begin(), o.minimizing_plan_indices.end(), N) !=
             o.minimizing_plan_indices.end()) {
           return false;
         }
         o.minimizing_plan_indices.push_back(N);
         std::sort(o.minimizing_plan_indices.begin(), o.minimizing_plan_indices.end());
         return true;
       })},
      {"problem id", true, [](PrunedMinimaxOutcome& o, Context&) {
         std::visit([](auto& x) { if constexpr (requires { x.problem_id; }) x.problem_id += "-other"; }, o);
         return true;
       }},
      {"request id", true, [](PrunedMinimaxOutcome& o, Context&) {
         std::visit([](auto& x) { if constexpr (requires { x.request_id; }) x.request_id = "another"; }, o);
         return true;
       }},
      {"assurance validated", true, [](PrunedMinimaxOutcome& o, Context&) {
         std::visit([](auto& x) { if constexpr (requires { x.assurance; }) x.assurance = planning::Assurance::validated; }, o);
         return true;
       }},
      {"optimal called infeasible", false, [](PrunedMinimaxOutcome& o, Context&) {
         auto* optimal = std::get_if<PrunedOptimal>(&o);
         if (optimal == nullptr) return false;
         o = PrunedInfeasible{optimal->problem_id, optimal->request_id, optimal->pruning, optimal->assurance};
         return true;
       }},
      // U*.
      {"U* down", false, on_report([](R& r, Context&) {
         if (!is_finite(r.threshold.value)) return false;
         r.threshold.value = next_down(r.threshold.value);
         return true;
       })},
      {"U* up", false, on_report([](R& r, Context&) {
         if (!is_finite(r.threshold.value)) return false;
         r.threshold.value = next_up(r.threshold.value);
         return true;
       })},
      {"U* other source", false, on_report([](R& r, Context& ctx) {
         r.threshold.source = static_cast<ThresholdSource>((static_cast<int>(r.threshold.source) + 1 + ctx.pick(2)) % 3);
         return true;
       })},
      {"U* unknown source", false, on_report([](R& r, Context&) { r.threshold.source = static_cast<ThresholdSource>(7); return true; })},
      {"U* other plan", false, on_report([](R& r, Context& ctx) {
         r.threshold.plan = (r.threshold.plan + 1 + ctx.pick(r.decisions.size())) % (r.decisions.size() + 1);
         return true;
       })},
      // Coverage and counts.
      {"coverage flipped", true, on_report([](R& r, Context&) {
         r.coverage = r.coverage == Coverage::bounded ? Coverage::every_plan_candidate : Coverage::bounded;
         return true;
       })},
      {"coverage invalid", true, on_report([](R& r, Context&) { r.coverage = static_cast<Coverage>(9); return true; })},
      {"coverage reason", false, on_report([](R& r, Context&) { r.coverage_reason += "."; return true; })},
      {"pruned count", false, on_report([](R& r, Context&) { ++r.pruned_count; return true; })},
      {"rejected count", false, on_report([](R& r, Context&) { --r.rejected_count; return true; })},
      {"candidate count", false, on_report([](R& r, Context&) { ++r.candidate_count; return true; })},
      // Pruned decisions.
      {"pruned bound down", false, on_decision(Decision::pruned, [](D& d, R&, Context&, std::size_t) {
         d.lower_bound = next_down(d.lower_bound);
         return true;
       })},
      {"pruned bound up", false, on_decision(Decision::pruned, [](D& d, R&, Context&, std::size_t) {
         d.lower_bound = next_up(d.lower_bound);
         return true;
       })},
      {"pruned other scenario", false, on_decision(Decision::pruned, [](D& d, R&, Context& ctx, std::size_t) {
         d.scenario = ctx.pick(ctx.truth.scenarios());
         return true;
       })},
      {"pruned scenario wrapped", true, on_decision(Decision::pruned, [](D& d, R&, Context& ctx, std::size_t) {
         d.scenario += ctx.truth.scenarios() * (1 + ctx.pick(3));
         return true;
       })},
      {"pruned called candidate", false, on_decision(Decision::pruned, [](D& d, R&, Context&, std::size_t) {
         d.decision = Decision::candidate;
         return true;
       })},
      {"pruned called rejected", false, on_decision(Decision::pruned, [](D& d, R& r, Context& ctx, std::size_t) {
         if (r.rejections.empty()) return false;
         d.decision = Decision::rejected;
         d.rejection = ctx.pick(r.rejections.size());
         d.scenario = r.rejections[d.rejection].scenario;
         d.lower_bound = -infinity;
         return true;
       })},
      {"pruned names a rejection", false, on_decision(Decision::pruned, [](D& d, R&, Context&, std::size_t) {
         d.rejection = 1;
         return true;
       })},
      // Candidate decisions.
      {"candidate bound up", true, on_decision(Decision::candidate, [](D& d, R&, Context&, std::size_t) {
         if (!is_finite(d.lower_bound)) return false;
         d.lower_bound = next_up(d.lower_bound);
         return true;
       })},
      {"candidate bound above its value", true, on_decision(Decision::candidate, [](D& d, R&, Context& ctx, std::size_t N) {
         const auto* e = std::get_if<planning::EvaluatedPlan>(&ctx.truth.record(N));
         if (e == nullptr) return false;
         d.lower_bound = next_up(e->value);
         return true;
       })},
      {"candidate bound down", false, on_decision(Decision::candidate, [](D& d, R&, Context&, std::size_t) {
         if (!is_finite(d.lower_bound)) return false;
         d.lower_bound = next_down(d.lower_bound);
         return true;
       })},
      {"candidate other scenario", false, on_decision(Decision::candidate, [](D& d, R&, Context& ctx, std::size_t) {
         if (ctx.truth.scenarios() < 2) return false;
         d.scenario = (d.scenario + 1 + ctx.pick(ctx.truth.scenarios() - 1)) % ctx.truth.scenarios();
         return true;
       })},
      {"candidate scenario wrapped", true, on_decision(Decision::candidate, [](D& d, R&, Context& ctx, std::size_t) {
         d.scenario += ctx.truth.scenarios();
         return true;
       })},
      {"candidate called pruned", false, on_decision(Decision::candidate, [](D& d, R&, Context&, std::size_t) {
         d.decision = Decision::pruned;
         return true;
       })},
      {"candidate names a rejection", true, on_decision(Decision::candidate, [](D& d, R&, Context&, std::size_t) {
         d.rejection = 2;
         return true;
       })},
      // Rejected decisions and rejections.
      {"rejected with a finite bound", true, on_decision(Decision::rejected, [](D& d, R&, Context& ctx, std::size_t) {
         d.lower_bound = static_cast<double>(ctx.pick(5));
         return true;
       })},
      {"rejected called pruned", false, on_decision(Decision::rejected, [](D& d, R&, Context&, std::size_t) {
         d.decision = Decision::pruned;
         d.rejection = 0;
         return true;
       })},
      {"rejected called candidate", false, on_decision(Decision::rejected, [](D& d, R&, Context&, std::size_t) {
         d.decision = Decision::candidate;
         d.rejection = 0;
         return true;
       })},
      {"rejected other rejection", false, on_decision(Decision::rejected, [](D& d, R& r, Context& ctx, std::size_t) {
         if (r.rejections.size() < 2) return false;
         d.rejection = (d.rejection + 1 + ctx.pick(r.rejections.size() - 1)) % r.rejections.size();
         d.scenario = r.rejections[d.rejection].scenario;
         return true;
       })},
      {"decision byte invalid", false, on_report([](R& r, Context& ctx) {
         r.decisions[ctx.pick(r.decisions.size())].decision = static_cast<Decision>(3 + ctx.pick(200));
         return true;
       })},
      {"rejection scenario wrapped", true, on_report([](R& r, Context& ctx) {
         if (r.rejections.empty()) return false;
         const std::size_t i = ctx.pick(r.rejections.size());
         const std::size_t old = r.rejections[i].scenario;
         r.rejections[i].scenario += ctx.truth.scenarios();
         for (D& d : r.decisions) {
           if (d.decision == Decision::rejected && d.rejection == i && d.scenario == old) d.scenario = r.rejections[i].scenario;
         }
         return true;
       })},
      {"rejection digit after its stage", true, on_report([](R& r, Context& ctx) {
         // A last digit that changes nothing up to the stage: the rule that it is zero is broken.
         if (r.rejections.empty()) return false;
         const std::size_t i = ctx.pick(r.rejections.size());
         Rejection& x = r.rejections[i];
         auto digits = ctx.truth.digits(x.scenario);
         const std::size_t T = digits.size() - 1;
         if (x.stage >= T || ctx.truth.radix(T) < 2) return false;
         digits[T] = 1;
         x.scenario = ctx.truth.encode(digits);
         for (D& d : r.decisions) {
           if (d.decision == Decision::rejected && d.rejection == i) d.scenario = x.scenario;
         }
         return true;
       })},
      {"rejection stage later than the first violation", true, on_report([](R& r, Context& ctx) {
         // The same scenario, reported at the next stage where it is outside too.
         for (std::size_t i = 0; i < r.rejections.size(); ++i) {
           Rejection& x = r.rejections[i];
           const std::size_t T = ctx.c.problem.system.horizon();
           if (x.stage == 0 || x.stage >= T) continue;
           std::size_t N = 0;
           while (r.decisions[N].decision != Decision::rejected || r.decisions[N].rejection != i) ++N;
           for (std::size_t t = x.stage + 1; t <= T; ++t) {
             const auto s = ctx.truth.state(N, x.scenario, t);
             if (s && ctx.truth.outside(t, *s)) {
               x.stage = t;
               x.violating_successor = *s;
               return true;
             }
           }
         }
         return false;
       })},
      {"rejection stage up", false, on_report([](R& r, Context&) {
         if (r.rejections.empty()) return false;
         ++r.rejections[0].stage;
         return true;
       })},
      {"rejection successor moved", false, on_report([](R& r, Context& ctx) {
         if (r.rejections.empty()) return false;
         auto& x = r.rejections[ctx.pick(r.rejections.size())].violating_successor;
         x[0] = next_up(x[0]);
         return true;
       })},
      {"unreferenced rejection", true, on_report([](R& r, Context&) {
         if (r.rejections.empty()) return false;
         r.rejections.push_back(r.rejections.back());
         return true;
       })},
      {"unreferenced far rejection", true, on_report([](R& r, Context&) {
         if (r.rejections.empty()) return false;
         Rejection x = r.rejections.front();
         for (double& v : x.violating_successor) v = 1e300;
         r.rejections.insert(r.rejections.begin(), x);
         for (D& d : r.decisions) d.rejection += d.decision == Decision::rejected ? 1 : 0;
         return true;
       })},
      {"duplicate rejection", true, on_report([](R& r, Context&) {
         // The last plan of the run of some rejection names a copy of it.
         for (std::size_t N = 1; N < r.decisions.size(); ++N) {
           D& d = r.decisions[N];
           const D& before = r.decisions[N - 1];
           const bool last_of_run = N + 1 == r.decisions.size() || r.decisions[N + 1].decision != Decision::rejected ||
                                    r.decisions[N + 1].rejection != d.rejection;
           if (d.decision != Decision::rejected || before.decision != Decision::rejected ||
               before.rejection != d.rejection || !last_of_run) {
             continue;
           }
           const std::size_t at = d.rejection + 1;
           r.rejections.insert(r.rejections.begin() + static_cast<std::ptrdiff_t>(at), r.rejections[d.rejection]);
           for (std::size_t M = N + 1; M < r.decisions.size(); ++M) {
             if (r.decisions[M].decision == Decision::rejected && r.decisions[M].rejection >= at) ++r.decisions[M].rejection;
           }
           d.rejection = at;
           return true;
         }
         return false;
       })},
      // Candidates' records.
      {"terminal set of the initial set", true, on_evaluated([](planning::EvaluatedPlan& e, R&, Context& ctx) {
         if (ctx.c.problem.system.horizon() == 0) return false;
         e.terminal_set = ctx.c.problem.initial;
         return true;
       })},
      {"terminal set of another candidate", true, on_report([](R& r, Context&) {
         std::vector<planning::EvaluatedPlan*> found;
         for (Candidate& c : r.candidates) {
           if (auto* e = std::get_if<planning::EvaluatedPlan>(&c.record)) found.push_back(e);
         }
         for (std::size_t i = 1; i < found.size(); ++i) {
           if (!same_points(found[0]->terminal_set, found[i]->terminal_set)) {
             found[0]->terminal_set = found[i]->terminal_set;
             return true;
           }
         }
         return false;
       })},
      {"record value up", false, on_evaluated([](planning::EvaluatedPlan& e, R&, Context&) {
         e.value = next_up(e.value);
         return true;
       })},
      {"record maximiser moved", false, on_evaluated([](planning::EvaluatedPlan& e, R&, Context&) {
         e.maximizer[0] = next_down(e.maximizer[0]);
         return true;
       })},
      {"record vertex count", false, on_evaluated([](planning::EvaluatedPlan& e, R&, Context&) {
         ++e.evaluated_vertices;
         return true;
       })},
      {"record actions", false, on_evaluated([](planning::EvaluatedPlan& e, R&, Context& ctx) {
         e.action_indices[0] = (e.action_indices[0] + 1) % ctx.c.problem.actions.size();
         return !e.action_indices.empty();
       })},
      {"candidate dropped", false, on_report([](R& r, Context& ctx) {
         if (r.candidates.empty()) return false;
         const std::size_t i = ctx.pick(r.candidates.size());
         r.decisions[r.candidates[i].plan].decision = Decision::pruned;
         r.candidates.erase(r.candidates.begin() + static_cast<std::ptrdiff_t>(i));
         --r.candidate_count;
         ++r.pruned_count;
         return true;
       })},
      {"candidates swapped", false, on_report([](R& r, Context&) {
         if (r.candidates.size() < 2) return false;
         std::swap(r.candidates[0], r.candidates[1]);
         return true;
       })},
  };
}

// Random problems as in the equality tests; one in five has its initial points outside the safe
// set of state time 0, so that every plan is rejected there.
RandomCase tamper_case(std::uint32_t seed) {
  RandomCase c = random_case(seed);
  if (seed % 5 == 0) {
    const std::size_t n = c.problem.system.dimensions().state_dim;
    c.problem.safe[0] = box("far", std::vector<double>(n, 50.0), std::vector<double>(n, 60.0));
  }
  return c;
}

TEST(Tamper, AcceptedEditsLeaveTheResultTrueAndKnownHolesAreRefused) {
  std::uint32_t seeds = 300;
  if (const char* env = std::getenv("QOR_TAMPER_SEEDS")) seeds = static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
  const std::vector<Kind> table = kinds();
  std::vector<std::size_t> refused(table.size(), 0), accepted(table.size(), 0);
  std::mt19937 rng(12345);
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomCase c = tamper_case(seed);
    const auto exhaustive = planning::solve_finite_minimax(c.problem, c.limits, {});
    const auto honest = search_pruned_minimax(c.problem, c.limits, {});
    if (honest.index() > 1) continue;
    const Truth truth(c, exhaustive);
    // The oracle and the checker both accept the honest result, or the comparison proves nothing.
    ASSERT_EQ(falsehood(c, truth, honest), "");
    const CheckReport check = check_pruned(c.problem, c.limits, {}, honest);
    ASSERT_TRUE(check.confirmed) << check.failure;
    for (std::size_t k = 0; k < table.size(); ++k) {
      for (int round = 0; round < 2; ++round) {
        PrunedMinimaxOutcome edited = honest;
        Context ctx{c, truth, rng};
        if (!table[k].edit(edited, ctx)) continue;
        const CheckReport verdict = check_pruned(c.problem, c.limits, {}, edited);
        if (!verdict.confirmed) {
          ++refused[k];
          EXPECT_FALSE(verdict.failure.empty()) << table[k].name;
          continue;
        }
        ++accepted[k];
        EXPECT_FALSE(table[k].hole) << table[k].name << " was accepted";
        EXPECT_EQ(falsehood(c, truth, edited), "") << table[k].name << " was accepted although false";
      }
    }
  }
  if (std::getenv("QOR_TAMPER_SEEDS") != nullptr) {
    for (std::size_t k = 0; k < table.size(); ++k) {
      std::cout << table[k].name << "\t" << refused[k] << "\t" << accepted[k] << (table[k].hole ? "\thole" : "") << "\n";
    }
  }
  // Every kind must have been tried, or its row proves nothing.
  for (std::size_t k = 0; k < table.size(); ++k) EXPECT_GT(refused[k] + accepted[k], 0u) << table[k].name;
}

// The state-time-0 hole: every plan is rejected at state time 0, and the result claims U* from
// a plan's enclosure, which starts as certainly safe.
TEST(Tamper, AThresholdFromAPlanRejectedAtStateTimeZeroIsRefused) {
  std::vector<sets::Set> w, safe;
  for (std::size_t k = 0; k < 2; ++k) w.push_back(points(named("w", k), 1, {{-0.25}, {0.25}}));
  safe.push_back(box("s0", {1.0}, {2.0}));
  for (std::size_t t = 1; t <= 2; ++t) safe.push_back(universal(named("s", t), 1));
  const planning::FiniteMinimaxProblem problem{"p", "r", integrator(2), points("x0", 1, {{0.5}}), 1,
                                               {{-1.0}, {1.0}}, w, safe, squared_distance_to_one()};
  const planning::SearchLimits limits{1000, 16, 0.0};
  PrunedMinimaxOutcome result = search_pruned_minimax(problem, limits, {});
  ASSERT_EQ(result.index(), 1u);
  ASSERT_TRUE(check_pruned(problem, limits, {}, result).confirmed);
  auto prepared = std::get<detail::Prepared>(detail::prepare(problem, limits, {}));
  const detail::PlanModel model(problem, prepared.search.points, {});
  std::vector<Interval> x0(1), x1(1), x2(1);
  model.initial_box(x0);
  ASSERT_TRUE(model.step_box(0, x0, 0, x1));
  ASSERT_TRUE(model.step_box(1, x1, 0, x2));
  const auto upper = model.objective_upper(x2);
  ASSERT_TRUE(upper);
  report_of(result).threshold = Threshold{*upper, ThresholdSource::enclosure, 0};
  const CheckReport check = check_pruned(problem, limits, {}, result);
  EXPECT_FALSE(check.confirmed);
  EXPECT_EQ(check.failure, "U* comes from the enclosure of a plan rejected at state time 0.");
}

}  // namespace
}  // namespace qor::pruning
