/*
 * Confirms or refuses a finished pruned search result by working through it again and stopping at
 * the first statement that does not hold. The entry point first matches the identities and the
 * assurance, prepares the problem again and checks that there is one decision per plan; only then
 * does the replay start, because its steps index the decisions by plan number. The replay runs in
 * a fixed order: the initial points, the candidate records, the source of U*, every decision in
 * plan order, and the coverage. Earlier steps leave facts that later ones rely on, such as the
 * first outside initial point and the proof that candidates are sorted and complete. Plan
 * enclosures advance in step with the plan number, so the walk cannot skip a plan. Recomputed
 * numbers are compared with stated ones by bit pattern, without a rounding allowance.
 */
#include "qor/pruning/checker.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/search_rules_internal.hpp"
#include "qor/pruning/enclosure_internal.hpp"
#include "qor/pruning/exact_internal.hpp"

namespace qor::pruning {
namespace {

using detail::PlanModel;
using detail::Safety;
using planning::FiniteMinimaxProblem;

constexpr double infinity = std::numeric_limits<double>::infinity();

// Comparing bit patterns separates 0.0 from -0.0 and lets a NaN equal an identical NaN, neither of
// which == would do.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}
bool same(const numeric::Matrix& a, const numeric::Matrix& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) {
      if (!same(a.at(i, j), b.at(i, j))) return false;
    }
  }
  return true;
}
bool same(const numeric::Vector& a, const numeric::Vector& b) { return same(a.values(), b.values()); }

// The same description and the same stored numbers, bit for bit.
bool same_set(const sets::Set& a, const sets::Set& b) {
  if (!(a.stored_description() == b.stored_description())) return false;
  return std::visit(
      [&](const auto& x) {
        using Rep = std::decay_t<decltype(x)>;
        // Asks b for the representation type that a holds, so two sets stored in different forms
        // are unequal even if they describe the same points.
        const auto* y = std::get_if<Rep>(&b.stored_representation());
        if (y == nullptr) return false;
        if constexpr (std::is_same_v<Rep, sets::HRepresentation>) {
          return same(x.A, y->A) && same(x.b, y->b) && same(x.A_eq, y->A_eq) && same(x.b_eq, y->b_eq);
        } else if constexpr (std::is_same_v<Rep, sets::VRepresentation>) {
          return same(x.V, y->V) && same(x.R, y->R);
        } else if constexpr (std::is_same_v<Rep, sets::SingletonRepresentation>) {
          return same(x.point, y->point);
        } else {
          // The remaining representation types are compared by type and description alone.
          return true;
        }
      },
      a.stored_representation());
}

bool same_record(const planning::PlanRecord& a, const planning::PlanRecord& b) {
  // The alternatives must match before anything else, since the std::get calls on b below would
  // throw on a mismatch.
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<planning::EvaluatedPlan>(&a)) {
    const auto& y = std::get<planning::EvaluatedPlan>(b);
    return x->action_indices == y.action_indices && same(x->value, y.value) && same(x->maximizer, y.maximizer) &&
           x->evaluated_vertices == y.evaluated_vertices && same_set(x->terminal_set, y.terminal_set);
  }
  const auto& x = std::get<planning::RejectedPlan>(a);
  const auto& y = std::get<planning::RejectedPlan>(b);
  return x.action_indices == y.action_indices && x.stage == y.stage && same(x.violating_successor, y.violating_successor);
}

bool same_rejection(const Rejection& a, const Rejection& b) {
  return a.scenario == b.scenario && a.stage == b.stage && same(a.violating_successor, b.violating_successor);
}

// The enclosures of every prefix of the plans in plan order, recomputed from the first stage
// whose action changed. ok(t): every enclosure up to state time t is finite and its containment
// arithmetic cannot overflow; certain(t): each of them is also certainly inside its safe set.
// State time 0 is certain only because the caller has tested every initial point exactly.
class Enclosures {
 public:
  // Leaves the object at plan 0, with all actions zero, so the caller must not advance before
  // reading the first plan. Entry 0 of ok_ and certain_ stays true for good, because recompute
  // writes only from entry 1 on.
  explicit Enclosures(const PlanModel& model)
      : model_(model), T_(model.horizon()), boxes_(T_ + 1, std::vector<Interval>(model.states())),
        ok_(T_ + 1, true), certain_(T_ + 1, true), plan_(T_, 0) {
    model_.initial_box(boxes_[0]);
    recompute(0);
  }
  // Counts up with the last stage as the fastest digit. With three stages and two actions, {0,1,0}
  // becomes {0,1,1} and only the last box is recomputed; the next call wraps two digits, gives
  // {1,0,0} and recomputes from stage 0.
  void advance() {
    std::size_t i = T_;
    while (i-- > 0) {
      if (++plan_[i] < model_.actions()) break;
      plan_[i] = 0;
    }
    // With a horizon of zero the loop also ends at the wrapped index, and recompute(0) then has no
    // stage to do.
    recompute(i == static_cast<std::size_t>(-1) ? 0 : i);  // past the last plan: all digits wrapped
  }
  [[nodiscard]] bool ok(std::size_t t) const { return ok_[t]; }
  [[nodiscard]] bool certain(std::size_t t) const { return certain_[t]; }
  [[nodiscard]] const std::vector<std::size_t>& plan() const { return plan_; }
  [[nodiscard]] const std::vector<Interval>& terminal() const { return boxes_[T_]; }

 private:
  void recompute(std::size_t from) {
    for (std::size_t k = from; k < T_; ++k) {
      // Once one step is not finite, every later state time is marked not ok without being
      // propagated, and its box may keep numbers from an earlier plan. A box may therefore be
      // relied on only where ok(t) holds.
      const bool finite = ok_[k] && model_.step_box(k, boxes_[k], plan_[k], boxes_[k + 1]);
      const Safety s = finite ? model_.classify(k + 1, boxes_[k + 1], nullptr) : Safety::overflow;
      ok_[k + 1] = s != Safety::overflow;
      // An uncertain box clears certain but leaves ok set: the plan may leave a safe set, yet its
      // arithmetic is still known to stay finite. Certainty lost at one state time is lost for all
      // later ones.
      certain_[k + 1] = certain_[k] && s == Safety::inside;
    }
  }
  const PlanModel& model_;
  std::size_t T_;
  std::vector<std::vector<Interval>> boxes_;
  std::vector<bool> ok_, certain_;
  std::vector<std::size_t> plan_;
};

// What the result states besides its report.
struct Claimed {
  // These pointers borrow from the outcome, which must outlive this struct.
  const PruningReport* report = nullptr;
  const std::string* problem_id = nullptr;
  const std::string* request_id = nullptr;
  planning::Assurance assurance = planning::Assurance::numerical;
  std::optional<double> value;
  // Null exactly when value is empty, so it may be read only after value has been tested.
  const std::vector<std::size_t>* minimizing = nullptr;
};

using Failure = std::optional<std::string>;
std::string plan_text(std::size_t N) { return "Plan " + std::to_string(N) + ": "; }

// One replay of a result. Each step returns the first false statement it finds.
class Replay {
 public:
  // Keeps references to all five arguments, so they must outlive the replay. The member order
  // matters too: points_ is bound before model_ uses it, and T_ is set before digits_ takes its
  // size from it.
  Replay(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits, const planning::RunControl& control,
         const detail::Prepared& prepared, const Claimed& claimed)
      : problem_(problem),
        control_(control),
        search_(prepared.search),
        count_(prepared.search.plan_count),
        points_(prepared.search.points),
        tolerance_(limits.near_optimal_tolerance),
        claimed_(claimed),
        report_(*claimed.report),
        T_(problem.system.horizon()),
        n_(problem.system.dimensions().state_dim),
        model_(problem, points_, control) {}

  Failure run() {
    if (auto f = initial_points()) return f;
    if (auto f = candidates()) return f;
    if (auto f = threshold()) return f;
    if (auto f = decisions()) return f;
    return coverage();
  }

 private:
  // State time 0 is the same for every plan: either every initial point is inside its safe set,
  // or the first one that is not is outside and rejects every plan. Anything else (a nonfinite
  // or unsupported test) ends the exhaustive search, so no optimal or infeasible result is true.
  Failure initial_points() {
    // No failure leaves outside_initial_ empty, which later steps read as every initial point
    // being inside.
    auto failure = planning::detail::test_initial_points(points_.initial, problem_.safe[0], control_);
    if (!failure) return std::nullopt;
    if (!std::holds_alternative<planning::SafetyViolation>(*failure)) {
      return "The initial points' test against the safe set of state time 0 does not decide every plan.";
    }
    // The violation alone is not used for the index, so the points are tested again in order. A
    // rejection at state time 0 must later name exactly this first index.
    for (std::size_t i = 0; i < points_.initial.count; ++i) {
      if (planning::safe_contains(problem_.safe[0], points_.initial.point(i), control_.absolute_tolerance,
                                  control_.relative_tolerance) != planning::Containment::inside) {
        outside_initial_ = i;
        break;
      }
    }
    return std::nullopt;
  }

  // One record per candidate decision, each exactly the exhaustive record, and the value and
  // minimising plans formed from them as the exhaustive search forms them.
  Failure candidates() {
    // One evaluator serves every candidate, in rising plan order.
    planning::detail::PlanEvaluator evaluator(search_);
    for (std::size_t i = 0; i < report_.candidates.size(); ++i) {
      const Candidate& c = report_.candidates[i];
      // The range test comes first because c.plan indexes the decisions just below. Strictly
      // rising numbers also exclude duplicates: plans 2, 5, 5 are refused at the third entry.
      if (c.plan >= count_ || (i > 0 && report_.candidates[i - 1].plan >= c.plan)) {
        return "Candidates are not distinct plans in plan order.";
      }
      if (report_.decisions[c.plan].decision != Decision::candidate) {
        return plan_text(c.plan) + "a candidate record has another decision.";
      }
      planning::detail::PlanEvaluation again = evaluator.evaluate(c.plan, control_);
      const auto* record = std::get_if<planning::PlanRecord>(&again);
      // An evaluation that ends without a record is refused as well, since no stated record could
      // then equal it.
      if (record == nullptr || !same_record(*record, c.record)) {
        return plan_text(c.plan) + "the candidate record differs from its evaluation.";
      }
      // Rejected records add nothing here, so best_ stays infinite when no candidate was evaluated
      // to a value.
      if (const auto* plan = std::get_if<planning::EvaluatedPlan>(record)) best_ = std::min(best_, plan->value);
    }
    // The candidates are already known to be distinct and to have candidate decisions, so equal
    // totals prove that no such decision lacks its record.
    std::size_t expected = 0;
    for (const PlanDecision& d : report_.decisions) expected += d.decision == Decision::candidate ? 1 : 0;
    if (expected != report_.candidates.size()) return "A candidate decision has no record.";
    // This needs a second pass, because nearness to the best value can be judged only once best_
    // is final. Plan order carries over from the candidates, so the lists can be compared
    // directly.
    std::vector<std::size_t> minimizing;
    for (const Candidate& c : report_.candidates) {
      const auto* plan = std::get_if<planning::EvaluatedPlan>(&c.record);
      if (plan != nullptr && planning::detail::near_optimal(tolerance_, plan->value, best_)) {
        minimizing.push_back(c.plan);
      }
    }
    // An optimal result needs at least one evaluated candidate, and an infeasible one must have
    // none.
    if (claimed_.value.has_value() != (best_ != infinity)) {
      return "The result's kind differs from the candidates' records.";
    }
    if (claimed_.value && (!same(*claimed_.value, best_) || *claimed_.minimizing != minimizing)) {
      return "The value or the minimising plans differ from the candidates' records.";
    }
    return std::nullopt;
  }

  // U*: nothing, an evaluated candidate's worst value, or the enclosure bound of a plan whose
  // enclosures are certainly inside every safe set (checked when the walk reaches that plan).
  Failure threshold() {
    const Threshold& u = report_.threshold;
    switch (u.source) {
      case ThresholdSource::none:
        // With no source U* must be infinite, and then no pruned decision can pass, because
        // beyond_tolerance is false for a bound that is not finite.
        if (u.value != infinity || u.plan != 0) return "U* has no source but a value or a plan.";
        return std::nullopt;
      case ThresholdSource::evaluated: {
        const auto c = std::find_if(report_.candidates.begin(), report_.candidates.end(),
                                    [&](const Candidate& x) { return x.plan == u.plan; });
        const auto* plan = c == report_.candidates.end() ? nullptr : std::get_if<planning::EvaluatedPlan>(&c->record);
        if (plan == nullptr || !same(plan->value, u.value)) return "U* is not the value of its evaluated plan.";
        return std::nullopt;
      }
      case ThresholdSource::enclosure:
        // Only the plan number is settled here; the value needs that plan's boxes, which exist
        // only while the walk stands on it.
        if (u.plan >= count_) return "U* names no plan.";
        // Enclosures takes state time 0 as certain without testing it, so an outside initial point
        // has to be excluded here.
        if (outside_initial_) return "U* comes from the enclosure of a plan rejected at state time 0.";
        return std::nullopt;
    }
    return "U* has an unknown source.";
  }

  // Every decision in plan order, against the enclosures of its plan.
  Failure decisions() {
    Enclosures enclosures(model_);
    for (std::size_t N = 0; N < count_; ++N) {
      if (N != 0) enclosures.advance();
      const PlanDecision& d = report_.decisions[N];
      const Threshold& u = report_.threshold;
      // Checked whatever the decision for this plan is, since U* may rest on a plan that is itself
      // a candidate. The upper bound counts only together with certain(T_), which also guarantees
      // that the terminal box is current.
      if (u.source == ThresholdSource::enclosure && u.plan == N) {
        const auto upper = model_.objective_upper(enclosures.terminal());
        if (!enclosures.certain(T_) || !upper || !same(*upper, u.value)) {
          return plan_text(N) + "U* is not its enclosure bound.";
        }
      }
      Failure f;
      switch (d.decision) {
        case Decision::candidate:
          f = candidate(N, d, enclosures);
          break;
        case Decision::rejected:
          f = rejected(N, d, enclosures);
          break;
        case Decision::pruned:
          f = pruned(N, d, enclosures);
          break;
        default:
          f = "unknown decision.";
      }
      if (f) return plan_text(N) + *f;
      // Set only after the decision was checked, so rejected() still sees the plan before. A
      // candidate or pruned plan clears it and so ends a run of rejections.
      previous_rejection_ = d.decision == Decision::rejected ? std::optional<std::size_t>(d.rejection) : std::nullopt;
    }
    // referenced_ is both the number of rejections used and the index of the first unused one,
    // which is why the message can name it.
    if (referenced_ != report_.rejections.size()) {
      return "Rejection " + std::to_string(referenced_) + " decides no plan.";
    }
    if (pruned_ != report_.pruned_count || rejected_ != report_.rejected_count ||
        report_.candidates.size() != report_.candidate_count) {
      return "The counts differ from the decisions.";
    }
    return std::nullopt;
  }

  // A lower bound that a decision states: the objective at its scenario's terminal state.
  Failure lower_bound(const PlanDecision& d, const Enclosures& enclosures) {
    if (outside_initial_) return "every plan leaves at state time 0.";
    // This must precede decode, which would fold a number that is too large onto a valid scenario:
    // with radices 2 and 3, scenario 7 decodes to the digits of scenario 1.
    if (d.scenario >= model_.scenarios()) return "the bound scenario does not exist.";
    model_.decode(d.scenario, digits_);
    if (!model_.scenario_states(enclosures.plan(), digits_, T_, states_)) return "the bound scenario fails.";
    // States lie one after another, n_ numbers each, so with T_ = 2 and n_ = 3 the terminal state
    // starts at entry 6.
    const auto value = model_.objective_at(std::span<const double>(states_).subspan(T_ * n_, n_));
    if (!value || !same(*value, d.lower_bound)) return "the lower bound is not the scenario's value.";
    return std::nullopt;
  }

  Failure candidate(std::size_t N, const PlanDecision& d, const Enclosures& enclosures) {
    if (d.rejection != 0) return "a candidate names a rejection.";
    // Minus infinity stands for no bound, and the unused scenario field must then hold zero.
    if (same(d.lower_bound, -infinity)) {
      if (d.scenario != 0) return "a candidate without a lower bound names a scenario.";
      return std::nullopt;
    }
    if (auto f = lower_bound(d, enclosures)) return f;
    // The scenario is one of those whose maximum the record holds, so this cannot fail unless the
    // record or the replay is wrong; it is the statement itself, so it is checked as well.
    const auto c = std::lower_bound(report_.candidates.begin(), report_.candidates.end(), N,
                                    [](const Candidate& x, std::size_t plan) { return x.plan < plan; });
    // A rejected record has no worst value, so the comparison applies to evaluated ones only.
    if (const auto* plan = std::get_if<planning::EvaluatedPlan>(&c->record); plan != nullptr && d.lower_bound > plan->value) {
      return "the lower bound exceeds the plan's worst value.";
    }
    return std::nullopt;
  }

  Failure rejected(std::size_t /*N*/, const PlanDecision& d, const Enclosures& enclosures) {
    ++rejected_;
    if (!same(d.lower_bound, -infinity)) return "a rejected plan carries a lower bound.";
    // Rejections are listed in the order of their first plans, each deciding one run of plans,
    // and two runs side by side never state the same rejection: nothing is listed that no
    // decision needs, and nothing twice.
    if (d.rejection >= report_.rejections.size()) {
      return "no such rejection.";
    } else if (d.rejection == referenced_) {
      // Only neighbouring runs are compared. Equal evidence may be listed again when a candidate
      // or pruned plan lies between the two runs.
      if (referenced_ > 0 && previous_rejection_ == referenced_ - 1 &&
          same_rejection(report_.rejections[referenced_], report_.rejections[referenced_ - 1])) {
        return "the rejection repeats the one before it.";
      }
      ++referenced_;
    } else if (previous_rejection_ != d.rejection) {
      return "the rejection is not the next one, nor that of the plan before.";
    }
    const Rejection& r = report_.rejections[d.rejection];
    // The stage and the vector length are checked before the stage is used as an index into the
    // digits, the safe sets and the states.
    if (r.scenario != d.scenario || r.stage > T_ || r.violating_successor.size() != n_) {
      return "the rejection does not match the decision.";
    }
    if (r.scenario >= model_.scenarios()) return "the evidence scenario does not exist.";
    model_.decode(r.scenario, digits_);
    // Digit i + 1 picks the disturbance of stage i, so the state at r.stage depends on digits 0 to
    // r.stage only. Requiring zeros after them leaves one scenario number for each piece of
    // evidence.
    for (std::size_t i = r.stage + 1; i <= T_; ++i) {
      if (digits_[i] != 0) return "the evidence scenario has digits after its stage.";
    }
    if (r.stage == 0) {
      if (!outside_initial_ || digits_[0] != *outside_initial_ ||
          !same(r.violating_successor, points_.initial.point(digits_[0]))) {
        return "the initial point is not the first one outside the safe set of state time 0.";
      }
      return std::nullopt;
    }
    if (outside_initial_) return "every plan leaves at state time 0.";
    // The enclosure covers every scenario, so ok shows that none of them can end in an arithmetic
    // failure up to this stage, which would have been a different outcome from a rejection.
    if (!enclosures.ok(r.stage)) return "the propagation may fail before the violation.";
    if (!model_.scenario_states(enclosures.plan(), digits_, r.stage, states_)) return "the evidence scenario fails.";
    const auto successor = std::span<const double>(states_).subspan(r.stage * n_, n_);
    if (!same(successor, r.violating_successor) ||
        planning::safe_contains(problem_.safe[r.stage], successor, control_.absolute_tolerance,
                                control_.relative_tolerance) != planning::Containment::outside) {
      return "the evidence successor is not the scenario's, or is not outside.";
    }
    // This looks at state times from 1 on; state time 0 needs no look, because outside_initial_ is
    // empty at this point.
    if (model_.first_violation(states_, r.stage) != r.stage) {
      return "the evidence scenario leaves a safe set before the rejection's stage.";
    }
    return std::nullopt;
  }

  Failure pruned(std::size_t /*N*/, const PlanDecision& d, const Enclosures& enclosures) {
    ++pruned_;
    if (d.rejection != 0) return "a pruned plan names a rejection.";
    if (outside_initial_) return "every plan leaves at state time 0.";
    // ok is enough here and certain is not required: a plan that stays safe is worse than U* by
    // its lower bound, and one that leaves a safe set has no value to compete with.
    if (!enclosures.ok(T_) || !model_.objective_upper(enclosures.terminal())) {
      return "the enclosure does not rule out a failure.";
    }
    // The stated bound has to be proved to be a real scenario's value before the comparison with
    // U* means anything.
    if (auto f = lower_bound(d, enclosures)) return f;
    if (!detail::beyond_tolerance(d.lower_bound, report_.threshold.value, tolerance_)) {
      return "the lower bound is within the tolerance of U*.";
    }
    return std::nullopt;
  }

  // Whether the bounds applied, as the search decides it.
  Failure coverage() {
    // Bounded is expected unless a case below changes it, so a single pruned or rejected plan, or
    // a single candidate with a finite bound, is enough to keep it with an empty reason.
    Coverage expected = Coverage::bounded;
    const char* reason = "";
    if (outside_initial_) {
      // Every plan is decided before any bound is formed.
    } else if (T_ == 0) {
      expected = Coverage::every_plan_candidate;
      reason = "A plan without stages has nothing to bound.";
    } else if (std::all_of(report_.decisions.begin(), report_.decisions.end(), [](const PlanDecision& d) {
                 return d.decision == Decision::candidate && !is_finite(d.lower_bound);
               })) {
      expected = Coverage::every_plan_candidate;
      reason = "No enclosure bounded a plan: every plan was evaluated.";
    }
    if (report_.coverage != expected || report_.coverage_reason != reason) {
      return "The coverage is not what the decisions show.";
    }
    return std::nullopt;
  }

  const FiniteMinimaxProblem& problem_;
  const planning::RunControl& control_;
  const planning::detail::PreparedSearch& search_;
  std::size_t count_;
  const planning::detail::ScenarioPoints& points_;
  double tolerance_;
  const Claimed& claimed_;
  const PruningReport& report_;
  std::size_t T_, n_;
  PlanModel model_;

  std::optional<std::size_t> outside_initial_;  // the first initial point outside safe[0]
  double best_ = infinity;
  std::size_t pruned_ = 0, rejected_ = 0;
  std::size_t referenced_ = 0;                     // rejections referenced so far
  std::optional<std::size_t> previous_rejection_;  // that of the plan before, if it was rejected
  // One digit for the initial point, then one for each stage's disturbance. This buffer and
  // states_ are overwritten by each scenario, so a span into states_ is good only until the next
  // one is computed.
  std::vector<std::size_t> digits_ = std::vector<std::size_t>(T_ + 1);
  std::vector<double> states_;
};

// The statements of the result that are not in its report: the kind, the identities, the assurance.
std::variant<Claimed, std::string> claims(const FiniteMinimaxProblem& problem, const PrunedMinimaxOutcome& outcome) {
  Claimed claimed;
  if (const auto* optimal = std::get_if<PrunedOptimal>(&outcome)) {
    claimed = Claimed{&optimal->pruning,  &optimal->problem_id, &optimal->request_id,
                      optimal->assurance, optimal->value,       &optimal->minimizing_plan_indices};
  } else if (const auto* infeasible = std::get_if<PrunedInfeasible>(&outcome)) {
    claimed = Claimed{&infeasible->pruning, &infeasible->problem_id, &infeasible->request_id,
                      infeasible->assurance, std::nullopt, nullptr};
  } else {
    // Other outcomes are refused at once, so the pointers in Claimed are set whenever one is
    // returned.
    return std::string("Only an optimal or infeasible result carries decisions to replay.");
  }
  if (*claimed.problem_id != problem.problem_id || *claimed.request_id != problem.request_id) {
    return std::string("The result names another problem or request.");
  }
  if (claimed.assurance != planning::Assurance::numerical) {
    return std::string("The result claims an assurance the search does not give.");
  }
  return claimed;
}

}  // namespace

CheckReport check_pruned(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                         const planning::RunControl& control, const PrunedMinimaxOutcome& outcome) {
  // The guard lives until the function returns and so covers both preparation and replay; bitwise
  // comparison makes sense only if all of the arithmetic runs under one floating-point
  // environment.
  const numeric::FloatEnvironmentGuard environment;
  auto claimed = claims(problem, outcome);
  if (auto* failure = std::get_if<std::string>(&claimed)) return CheckReport{false, std::move(*failure)};
  const Claimed& c = std::get<Claimed>(claimed);
  auto prepared = detail::prepare(problem, limits, control);
  if (!std::holds_alternative<detail::Prepared>(prepared)) {
    return CheckReport{false, "The problem ends before any plan is decided."};
  }
  const detail::Prepared& p = std::get<detail::Prepared>(prepared);
  // The replay indexes decisions by plan number without a bounds test of its own, so the sizes
  // must agree before it is built.
  if (c.report->decisions.size() != p.search.plan_count)
    return CheckReport{false, "The decisions do not cover the plans."};
  Replay replay(problem, limits, control, p, c);
  if (auto failure = replay.run()) return CheckReport{false, std::move(*failure)};
  return CheckReport{true, {}};
}

}  // namespace qor::pruning
