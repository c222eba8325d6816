/*
 * Replays the decisions of a certified search and accepts its outcome only if the same decisions,
 * recomputed, support it. A stream of subtree decisions, in plan order and without gaps, goes one
 * by one through feed, which redoes the exact evaluation, the violating scenario or the lower
 * bound behind each and keeps running totals. finish then compares those totals and the surviving
 * minimisers with the claim, so it must come after the last decision. The first failure is stored
 * in the shared state and blocks further calls. check_certified drives this sequence, pairs
 * candidates with the outcome's records and polls for cancellation.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/plan_kernel_internal.hpp"
#include "qor/planning/search_rules_internal.hpp"
#include "qor/pruning/certified_search.hpp"
#include "qor/pruning/certified_search_internal.hpp"
#include "qor/pruning/enclosure_internal.hpp"
#include "qor/pruning/exact_internal.hpp"
#include "qor/pruning/scenario_search_internal.hpp"

namespace qor::pruning {
namespace {

using detail::Safety;

constexpr const char* check_cancelled_message = "Replay cancelled.";
constexpr const char* check_deadline_message = "Replay deadline expired.";
// The poll falls on decision 0 and then on each 1024th, so a cancelled or expired run stops before
// its first decision is read.
constexpr std::size_t check_poll_every = 1024;

// The subtree a message names; its text is made only when a check fails.
struct Where {
  std::size_t plan;
};
// Call sites evaluate this inside their failing branch, so a decision that passes builds no
// string.
std::string operator+(Where where, const char* message) {
  return "Subtree at plan " + std::to_string(where.plan) + ": " + message;
}

// Stricter than ==: 0.0 and -0.0 differ, while a NaN equals a NaN with the same bits. Replayed
// arithmetic must reproduce the recorded number exactly, so there is no tolerance here.
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

bool same_doubles(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same_bits(a[i], b[i])) return false;
  }
  return true;
}

// Copies both vectors to reuse the overload above.
bool same_doubles(const numeric::Vector& a, const numeric::Vector& b) {
  const auto x = a.values();
  const auto y = b.values();
  return same_doubles(std::vector<double>(x.begin(), x.end()), std::vector<double>(y.begin(), y.end()));
}

bool same_matrix(const numeric::Matrix& a, const numeric::Matrix& b) {
  // The shapes are compared first, which keeps at(i, j) in range for both matrices and tells apart
  // empty matrices of different shapes, such as 0x2 and 0x3.
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) {
      if (!same_bits(a.at(i, j), b.at(i, j))) return false;
    }
  }
  return true;
}

// The same description and the same stored numbers, bit for bit.
bool same_set(const sets::Set& a, const sets::Set& b) {
  if (!(a.stored_description() == b.stored_description())) return false;
  return std::visit(
      [&](const auto& x) {
        using Rep = std::decay_t<decltype(x)>;
        // Null when b holds another kind of representation than a; the two sets then count as
        // different even if they describe the same points.
        const auto* y = std::get_if<Rep>(&b.stored_representation());
        if (y == nullptr) return false;
        if constexpr (std::is_same_v<Rep, sets::HRepresentation>) {
          return same_matrix(x.A, y->A) && same_doubles(x.b, y->b) && same_matrix(x.A_eq, y->A_eq) &&
                 same_doubles(x.b_eq, y->b_eq);
        } else if constexpr (std::is_same_v<Rep, sets::VRepresentation>) {
          return same_matrix(x.V, y->V) && same_matrix(x.R, y->R);
        } else if constexpr (std::is_same_v<Rep, sets::SingletonRepresentation>) {
          return same_doubles(x.point, y->point);
        } else {
          // For the remaining alternatives, the equal description and the matching type decide; no
          // numbers are compared.
          return true;
        }
      },
      a.stored_representation());
}

// Compares full records, including the terminal set. The index test comes first because the
// std::get calls below would throw if b held the other alternative.
bool same_record(const planning::PlanRecord& a, const planning::PlanRecord& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<planning::EvaluatedPlan>(&a)) {
    const auto& y = std::get<planning::EvaluatedPlan>(b);
    return x->action_indices == y.action_indices && same_bits(x->value, y.value) &&
           same_doubles(x->maximizer, y.maximizer) && x->evaluated_vertices == y.evaluated_vertices &&
           same_set(x->terminal_set, y.terminal_set);
  }
  const auto& x = std::get<planning::RejectedPlan>(a);
  const auto& y = std::get<planning::RejectedPlan>(b);
  return x.action_indices == y.action_indices && x.stage == y.stage &&
         same_doubles(x.violating_successor, y.violating_successor);
}

// As above for the compact form, whose evaluated plan is compared without a terminal set.
bool same_record(const planning::CompactPlanRecord& a, const planning::CompactPlanRecord& b) {
  if (a.index() != b.index()) return false;
  if (const auto* p = std::get_if<planning::CompactEvaluatedPlan>(&a)) {
    const auto& q = std::get<planning::CompactEvaluatedPlan>(b);
    return p->action_indices == q.action_indices && same_bits(p->value, q.value) &&
           same_doubles(p->maximizer, q.maximizer) && p->evaluated_vertices == q.evaluated_vertices;
  }
  const auto& p = std::get<planning::RejectedPlan>(a);
  const auto& q = std::get<planning::RejectedPlan>(b);
  return p.action_indices == q.action_indices && p.stage == q.stage &&
         same_doubles(p.violating_successor, q.violating_successor);
}

}  // namespace

// Everything a replay keeps between calls: the models rebuilt from the problem, scratch buffers
// sized once by the constructor, and the running totals that finish compares with the claim.
struct CertifiedReplay::State {
  // Held by pointer and read again by later calls, so the caller's problem must outlive the
  // replay.
  const planning::FiniteMinimaxProblem* problem;
  // Copies, so that the caller may pass temporaries; the prepared search refers to them.
  planning::SearchLimits limits_copy;
  planning::RunControl control_copy;
  // These point into this same object, so a copied or moved State would refer to the old one. It
  // stays at one heap address behind state_.
  const planning::SearchLimits* limits = &limits_copy;
  const planning::RunControl* control = &control_copy;
  std::optional<detail::Prepared> prepared;
  // Built at the first candidate that brings a full record; a stream without full records never
  // creates it.
  std::optional<planning::detail::PlanEvaluator> full;
  std::optional<detail::PlanModel> model;
  std::optional<detail::HullModel> hull;
  std::optional<detail::SharedBound> shared;
  std::optional<detail::ScenarioSearch> scenarios;
  std::size_t T = 0, K = 0, n = 0, plans = 0;
  // subtree[d] is the number of plans sharing a prefix of d actions. plan and digits are
  // overwritten by each feed with the decision's first plan and its scenario.
  std::vector<std::size_t> subtree, plan, digits;
  std::vector<std::vector<Interval>> boxes;
  std::vector<Interval> x, y, w, completion;
  std::vector<double> states;
  std::vector<std::vector<std::size_t>> set_digits;
  std::vector<std::vector<double>> set_starts;
  // Running totals of the stream.
  std::size_t next = 0, candidate = 0, rejected_plans = 0, pruned_plans = 0, rejected_subtrees = 0, pruned_subtrees = 0;
  std::vector<std::size_t> rejected_by_depth, pruned_by_depth;
  double least_pruned = std::numeric_limits<double>::infinity();
  double least_threshold = std::numeric_limits<double>::infinity();
  double best = std::numeric_limits<double>::infinity();
  double tolerance = 0.0;
  // The candidates within the tolerance of the best value so far, in plan order: a value that is
  // not can never be again, since the best only falls.
  std::vector<std::pair<std::size_t, double>> near;
  std::string failure;

  // Keeps the first message and drops later ones. It returns false so that a check can report and
  // leave in one statement.
  bool fail(std::string message) {
    if (failure.empty()) failure = std::move(message);
    return false;
  }

  // The prefix enclosures of the decision's plans through state time t: finite and computable.
  bool prefix_boxes(std::size_t t) {
    model->initial_box(boxes[0]);
    for (std::size_t k = 0; k < t; ++k) {
      if (!model->step_box(k, boxes[k], plan[k], boxes[k + 1])) return false;
      // Only overflow stops the prefix. An uncertain box is acceptable, since the callers need
      // finite, computable states here, not proof that they are safe.
      if (model->classify(k + 1, boxes[k + 1], nullptr) == Safety::overflow) return false;
    }
    return true;
  }

  bool rejected(const SubtreeDecision& d, Where where) {
    // A violation later than the prefix would depend on actions in which the subtree's plans
    // differ, so it could not reject them all.
    if (d.stage > d.depth) return fail(where + "the violation is after the prefix.");
    // Disturbances after the violation have no effect on it. Requiring zeros leaves one scenario
    // number per violating path, the form the search emits.
    for (std::size_t i = d.stage + 1; i <= T; ++i) {
      if (digits[i] != 0) return fail(where + "the scenario's digits after the violation are not zero.");
    }
    // No action has been taken at state time 0, so the test needs the initial points alone.
    if (d.stage == 0) {
      const planning::PointList& x0 = prepared->search.points.initial;
      for (std::size_t i = 0; i <= digits[0]; ++i) {
        const auto c = planning::safe_contains(problem->safe[0], x0.point(i), control->absolute_tolerance,
                                               control->relative_tolerance);
        // With digits[0] = 2, points 0 and 1 must be inside and point 2 outside. Any other result,
        // including one that is neither, is refused.
        if (c != (i == digits[0] ? planning::Containment::outside : planning::Containment::inside)) {
          return fail(where + "the initial point is not the first one outside.");
        }
      }
      if (d.count != plans) return fail(where + "an initial point outside rejects every plan.");
      rejected_plans += d.count;
      ++rejected_subtrees;
      return true;
    }
    // Run before the scenario: a plan of this prefix that could fail to compute must not be passed
    // off as rejected.
    if (!prefix_boxes(d.stage)) return fail(where + "the prefix's enclosures do not exclude a failure.");
    // The first violation must fall exactly at the stated stage; one that comes earlier is refused
    // too.
    if (!model->scenario_states(plan, digits, d.stage, states) || model->first_violation(states, d.stage) != d.stage) {
      return fail(where + "the scenario does not leave its safe set there.");
    }
    // Totals grow only after the last check, so a refused decision adds nothing.
    rejected_plans += d.count;
    ++rejected_subtrees;
    return true;
  }

  // Rebuilds the bound as the search did: the prefix's boxes, then boxes holding the states of
  // every completion, then the shared lower bound of the named scenarios. Relies on partners
  // having accepted the decision's list.
  bool pruned(const SubtreeDecision& d, Where where) {
    if (!prefix_boxes(d.depth)) return fail(where + "the prefix's enclosures do not exclude a failure.");
    x = boxes[d.depth];
    for (std::size_t k = d.depth; k < T; ++k) {
      // Rows count from the prefix's end. With T = 4 and depth 2, the boxes of times 2 and 3 go to
      // rows 0 and 1, and the bound later reads the first 2 * n entries.
      std::copy(x.begin(), x.end(), completion.begin() + static_cast<std::ptrdiff_t>((k - d.depth) * n));
      // One step covers all actions and all disturbances of stage k at once, so a single pass
      // serves the whole subtree however many plans it has.
      if (!hull->step(k, x, hull->action_hull(), hull->disturbance_box(k), y) ||
          model->classify(k + 1, y, nullptr) == Safety::overflow) {
        return fail(where + "the completions' enclosures do not exclude a failure.");
      }
      // After the swap x is the newest box; when the loop ends it encloses the terminal states,
      // which the objective check below needs.
      std::swap(x, y);
    }
    if (!model->objective_upper(x)) return fail(where + "the completions' objective may overflow.");
    std::array<detail::SharedBound::Scenario, max_bound_scenarios> sets;
    const std::size_t count = d.partner_count + 1;
    for (std::size_t i = 0; i < count; ++i) {
      // Entry 0 is the decision's own scenario and the partners follow in their stated order, so
      // the bound is recomputed from the inputs in the order the search gave them.
      model->decode(i == 0 ? d.scenario : d.partners[i - 1], set_digits[i]);
      if (!model->scenario_states(plan, set_digits[i], d.depth, states))
        return fail(where + "the scenario's step fails.");
      // states holds n numbers per state time, so the state at the prefix's end begins at depth *
      // n. It is copied out because the next round overwrites states.
      std::copy_n(states.begin() + static_cast<std::ptrdiff_t>(d.depth * n), n, set_starts[i].begin());
      sets[i] = detail::SharedBound::Scenario{set_digits[i], set_starts[i]};
    }
    // Takes the U* stated by the decision, not the final one: the search formed its bound against
    // the U* it held at that moment, and the result must match bit for bit.
    const auto lower = shared->lower(d.depth, std::span<const Interval>(completion).first((T - d.depth) * n),
                                     std::span<const detail::SharedBound::Scenario>(sets).first(count), d.threshold,
                                     limits->near_optimal_tolerance);
    if (!lower || !same_bits(*lower, d.bound)) return fail(where + "the lower bound is not the scenarios'.");
    // The smallest bound is enough for finish: if it lies beyond the tolerance of the final value,
    // the larger ones do too.
    least_pruned = std::min(least_pruned, d.bound);
    pruned_plans += d.count;
    ++pruned_subtrees;
    return true;
  }

  // A pruned decision names distinct existing scenarios, its unused partner entries zero; other
  // decisions name no partners.
  bool partners(const SubtreeDecision& d, Where where) {
    // Zero for other kinds, so a rejection with partner_count 1 fails the next test because 1 > 0.
    const std::size_t used = d.kind == SubtreeKind::pruned ? d.partner_count : 0;
    if (d.partner_count > used || used > d.partners.size()) {
      return fail(where + "its bound names more scenarios than it may.");
    }
    // Walks the whole array, not just the used part, so that stray numbers in unused entries are
    // refused.
    for (std::size_t i = 0; i < d.partners.size(); ++i) {
      if (i >= used && d.partners[i] != 0) return fail(where + "its bound names scenarios it does not use.");
      if (i >= used) continue;
      if (d.partners[i] >= model->scenarios()) return fail(where + "a partner scenario does not exist.");
      if (d.partners[i] == d.scenario) return fail(where + "a partner scenario is named twice.");
      for (std::size_t j = 0; j < i; ++j) {
        if (d.partners[j] == d.partners[i]) return fail(where + "a partner scenario is named twice.");
      }
    }
    return true;
  }

  // Evaluates the plan again and compares value and records with the claimed ones. A plan that
  // leaves a safe set is still a candidate, with value +infinity.
  bool evaluated(const SubtreeDecision& d, const planning::CompactPlanRecord* claimed,
                 const planning::PlanRecord* claimed_full, Where where) {
    if (d.depth != T) return fail(where + "a candidate is one plan.");
    // These fields must hold the fixed values that the search writes for a candidate.
    if (d.scenario != 0 || d.stage != 0 || d.threshold != std::numeric_limits<double>::infinity()) {
      return fail(where + "a candidate states a scenario, stage or U* it does not use.");
    }
    if (claimed == nullptr) return fail(where + "the candidate comes without its record.");
    auto result = scenarios->evaluate(d.first_plan, plan, *control);
    if (std::holds_alternative<planning::SearchEnd>(result))
      return fail(where + "the plan's evaluation ends the search.");
    const auto& record = std::get<planning::CompactPlanRecord>(result);
    const auto* p = std::get_if<planning::CompactEvaluatedPlan>(&record);
    const double value = p != nullptr ? p->value : std::numeric_limits<double>::infinity();
    // The bound field of a candidate carries its value, or +infinity if the evaluation rejected
    // the plan.
    if (!same_bits(value, d.bound)) return fail(where + "the candidate's value differs from its evaluation.");
    if (!same_record(*claimed, record)) return fail(where + "the candidate's record differs from its evaluation.");
    if (claimed_full != nullptr) {
      if (!full) full.emplace(prepared->search);
      auto evaluated = full->evaluate(d.first_plan, *control);
      if (std::holds_alternative<planning::SearchEnd>(evaluated))
        return fail(where + "the plan's evaluation ends the search.");
      if (!same_record(*claimed_full, std::get<planning::PlanRecord>(evaluated))) {
        return fail(where + "the candidate's full record differs from its evaluation.");
      }
    }
    // Counts rejected candidates as well, since the claim's candidate_plans does; only evaluated
    // ones can enter near.
    ++candidate;
    if (p != nullptr) {
      if (value < best) {
        best = value;
        // A lower best shrinks the set of near-optimal values, so the earlier entries are tested
        // again before the new plan is added.
        std::erase_if(near, [&](const auto& c) { return !planning::detail::near_optimal(tolerance, c.second, best); });
      }
      if (planning::detail::near_optimal(tolerance, value, best)) near.emplace_back(d.first_plan, value);
    }
    return true;
  }
};

// Prepares the problem as the search does and sizes the buffers. It does not report a problem
// directly: the caller learns of it from feed, finish or failure.
CertifiedReplay::CertifiedReplay(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                                 const planning::RunControl& control)
    : state_(std::make_unique<State>()) {
  // Held for the whole call, as in the search itself, because the numbers are later compared bit
  // for bit.
  const numeric::FloatEnvironmentGuard environment;
  State& s = *state_;
  s.problem = &problem;
  s.limits_copy = limits;
  s.control_copy = control;
  s.tolerance = limits.near_optimal_tolerance;
  auto prepared = detail::prepare(problem, s.limits_copy, s.control_copy);
  // The models stay empty on this path. That is harmless because feed and finish return on a
  // recorded failure before they use them.
  if (!std::holds_alternative<detail::Prepared>(prepared)) {
    s.fail("The search ends before its plans, so it decides none.");
    return;
  }
  // Moved into place before the reference below is taken, so that search refers to the stored
  // object and not to the local one.
  s.prepared.emplace(std::get<detail::Prepared>(std::move(prepared)));
  const auto& search = s.prepared->search;
  s.model.emplace(problem, search.points, s.control_copy);
  s.hull.emplace(problem, search.points);
  s.shared.emplace(problem, search.points, *s.hull, s.control_copy);
  s.scenarios.emplace(search, s.control_copy);
  s.T = s.model->horizon();
  s.K = s.model->actions();
  s.n = s.model->states();
  s.plans = search.plan_count;
  s.subtree.assign(s.T + 1, 1);
  // Filled from the leaves up: with K = 3 and T = 2, subtree becomes 9, 3, 1.
  for (std::size_t d = s.T; d-- > 0;) s.subtree[d] = s.subtree[d + 1] * s.K;
  s.rejected_by_depth.assign(s.T + 1, 0);
  s.pruned_by_depth.assign(s.T + 1, 0);
  s.plan.assign(s.T, 0);
  s.digits.assign(s.T + 1, 0);
  s.boxes.assign(s.T + 1, std::vector<Interval>(s.n));
  s.x.resize(s.n);
  s.y.resize(s.n);
  s.w.resize(s.hull->externals());
  // Sized for the longest case, a subtree of depth 0 with all T stages open.
  s.completion.resize(s.T * s.n);
  s.set_digits.assign(max_bound_scenarios, std::vector<std::size_t>(s.T + 1, 0));
  s.set_starts.assign(max_bound_scenarios, std::vector<double>(s.n, 0.0));
}

// Defined here because destroying the unique_ptr needs the complete State.
CertifiedReplay::~CertifiedReplay() = default;

// Checks one decision: position and shape first, then the fields its kind must leave unused, then
// the mathematics. Returns false on this or any earlier failure.
bool CertifiedReplay::feed(const SubtreeDecision& d, const planning::CompactPlanRecord* record,
                           const planning::PlanRecord* full) {
  const numeric::FloatEnvironmentGuard environment;
  State& s = *state_;
  if (!s.failure.empty()) return false;
  const Where where{d.first_plan};
  // Together with the advance by count below, this excludes gaps, overlaps and repeated plans.
  if (d.first_plan != s.next) return s.fail(where + "it does not start where the last one ended.");
  // The depth is tested first because it indexes subtree. With K = 3 and T = 2, a decision of
  // depth 1 covers 3 plans and may start at plan 0, 3 or 6, but not at 4.
  if (d.depth > s.T || d.count != s.subtree[d.depth] || d.first_plan % d.count != 0) {
    return s.fail(where + "its plan count is not that of its depth.");
  }
  if (d.kind != SubtreeKind::candidate && d.scenario >= s.model->scenarios()) {
    return s.fail(where + "its scenario does not exist.");
  }
  if (!s.partners(d, where)) return false;
  if (d.kind != SubtreeKind::candidate && (record != nullptr || full != nullptr)) {
    return s.fail(where + "only a candidate has a record.");
  }
  // The walk numbers plans with the first action most significant: for K = 3, actions 1, 2 make
  // plan 5. For a shorter prefix only the first d.depth entries matter.
  detail::plan_digits(d.first_plan, s.K, s.plan);
  s.model->decode(d.scenario, s.digits);
  constexpr double plus_infinity = std::numeric_limits<double>::infinity();
  bool ok = false;
  switch (d.kind) {
    case SubtreeKind::rejected:
      if (d.bound != -plus_infinity || d.threshold != plus_infinity) {
        return s.fail(where + "a rejection states a bound or U* it does not use.");
      }
      ok = s.rejected(d, where);
      if (ok) s.rejected_by_depth[d.depth] += d.count;
      break;
    case SubtreeKind::pruned:
      if (d.stage != 0) return s.fail(where + "a pruned subtree states a stage it does not use.");
      // Tests the decision against the U* it states; finish tests the bounds again against the
      // value the candidates really reach.
      if (!detail::beyond_tolerance(d.bound, d.threshold, s.tolerance)) {
        return s.fail(where + "the lower bound is not beyond the tolerance of the U* it states.");
      }
      ok = s.pruned(d, where);
      if (ok) {
        s.pruned_by_depth[d.depth] += d.count;
        s.least_threshold = std::min(s.least_threshold, d.threshold);
      }
      break;
    case SubtreeKind::candidate: ok = s.evaluated(d, record, full, where); break;
    default: return s.fail(where + "its kind is unknown.");
  }
  // Advances even after a failed check, which has no effect because the stored failure ends later
  // calls.
  s.next += d.count;
  return ok;
}

// To be called once the stream has ended. It checks what no single decision can show: full
// coverage, totals, the value, the minimisers and U*.
bool CertifiedReplay::finish(const CertifiedClaim& claim) {
  const numeric::FloatEnvironmentGuard environment;
  State& s = *state_;
  if (!s.failure.empty()) return false;
  // The decisions were contiguous from plan 0, so reaching the plan count means each plan was
  // decided exactly once.
  if (s.next != s.plans) return s.fail("The decisions do not cover every plan.");
  if (claim.candidate_plans != s.candidate || claim.rejected_plans != s.rejected_plans ||
      claim.pruned_plans != s.pruned_plans || claim.rejected_subtrees != s.rejected_subtrees ||
      claim.pruned_subtrees != s.pruned_subtrees || claim.rejected_by_depth != s.rejected_by_depth ||
      claim.pruned_by_depth != s.pruned_by_depth) {
    return s.fail("The outcome's counts differ from the decisions'.");
  }
  if (s.pruned_subtrees > 0 && !detail::beyond_tolerance(s.least_pruned, s.best, s.tolerance)) {
    return s.fail("A pruned subtree's bound is not beyond the tolerance of the value.");
  }
  const Threshold& u = claim.threshold;
  // Without a feasible plan no U* can exist, so the claim must hold the untouched one: no source,
  // +infinity, plan 0.
  if (!claim.optimal) {
    if (s.best != std::numeric_limits<double>::infinity()) return s.fail("A candidate is feasible.");
    if (u.source != ThresholdSource::none || u.value != std::numeric_limits<double>::infinity() || u.plan != 0) {
      return s.fail("U* is stated although no plan is feasible.");
    }
    return true;
  }
  if (!same_bits(claim.value, s.best)) return s.fail("The value is not the least candidate value.");
  std::vector<std::size_t> minimizing;
  for (const auto& [plan, value] : s.near) minimizing.push_back(plan);
  // Compares order too: near was filled in plan order, and the claim must list its plans likewise.
  if (minimizing != claim.minimizing_plan_indices) return s.fail("The minimisers differ from the candidates'.");
  // U* is the value: every bound it was formed from is at least the value, and the minimising
  // candidates' values were among them.
  const bool from_plan = std::any_of(s.near.begin(), s.near.end(),
                                     [&](const auto& c) { return c.first == u.plan && same_bits(c.second, u.value); });
  if ((u.source != ThresholdSource::enclosure && u.source != ThresholdSource::evaluated) ||
      !same_bits(u.value, s.best) || !from_plan) {
    return s.fail("U* is not the value of a minimising candidate.");
  }
  // U* only falls during the search, so none used for pruning can be below the final one. If the
  // final U* is 4.0, a subtree pruned against 3.5 is refused. Without pruning the minimum is
  // +infinity and passes.
  if (s.least_threshold < u.value) return s.fail("A pruned subtree states a U* below the final one.");
  return true;
}

// Empty as long as nothing has failed. The reference is valid only while the replay lives.
const std::string& CertifiedReplay::failure() const noexcept { return state_->failure; }

// Feeds a stored list through the streaming overload; an empty optional marks its end.
CertifiedCheck check_certified(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                               const planning::RunControl& control, const CertifiedMinimaxOutcome& outcome,
                               const std::vector<SubtreeDecision>& decisions) {
  std::size_t next = 0;
  return check_certified(problem, limits, control, outcome, [&]() -> std::optional<SubtreeDecision> {
    if (next == decisions.size()) return std::nullopt;
    return decisions[next++];
  });
}

// Checks an outcome against a stream of decisions, read one at a time and not kept. The first
// refusal ends the check and leaves the rest of the stream unread.
CertifiedCheck check_certified(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                               const planning::RunControl& control, const CertifiedMinimaxOutcome& outcome,
                               const DecisionSource& decisions) {
  const auto refuse = [](std::string message) { return CertifiedCheck{false, std::move(message)}; };
  const auto claim = claim_of(outcome);
  if (!claim) return refuse("The outcome holds no decisions to replay.");
  const auto same_ids = [&](const auto& o) {
    return o.problem_id == problem.problem_id && o.request_id == problem.request_id &&
           o.assurance == planning::Assurance::numerical;
  };
  const auto* optimal = std::get_if<CertifiedOptimal>(&outcome);
  const auto* infeasible = std::get_if<CertifiedInfeasible>(&outcome);
  // Relies on a claim existing only for the optimal and the infeasible outcome, so that one of the
  // two pointers is set.
  const CertifiedReport& report = optimal != nullptr ? optimal->report : infeasible->report;
  if (optimal != nullptr ? !same_ids(*optimal) : !same_ids(*infeasible)) {
    return refuse("The outcome's identities or assurance are not the problem's.");
  }
  CertifiedReplay replay(problem, limits, control);
  std::size_t candidate = 0;
  for (std::size_t i = 0;; ++i) {
    if (i % check_poll_every == 0) {
      if (auto stop = planning::poll_run_control(control, check_cancelled_message, check_deadline_message)) {
        return refuse(stop->message);
      }
    }
    const std::optional<SubtreeDecision> next = decisions();
    if (!next) break;
    const SubtreeDecision& d = *next;
    const planning::CompactPlanRecord* record = nullptr;
    const planning::PlanRecord* full = nullptr;
    if (d.kind == SubtreeKind::candidate) {
      // Candidates are matched by position: the next unused entry must name this decision's plan.
      // The size test comes first, as the stream may hold more candidates than the report.
      if (candidate >= report.candidates.size() || report.candidates[candidate].plan != d.first_plan) {
        return refuse("Subtree at plan " + std::to_string(d.first_plan) +
                      ": the outcome's candidates differ from the decisions'.");
      }
      // Points into the outcome, so nothing is copied; the outcome must stay unchanged during the
      // replay.
      record = &report.candidates[candidate].record;
      if (report.candidates[candidate].full) full = &*report.candidates[candidate].full;
      ++candidate;
    }
    if (!replay.feed(d, record, full)) return refuse(replay.failure());
  }
  // Catches surplus entries: with 5 listed candidates and only 3 candidate decisions, the last two
  // were never compared with an evaluation.
  if (candidate != report.candidates.size()) return refuse("The outcome lists candidates never decided.");
  if (!replay.finish(*claim)) return refuse(replay.failure());
  return CertifiedCheck{true, {}};
}

}  // namespace qor::pruning
