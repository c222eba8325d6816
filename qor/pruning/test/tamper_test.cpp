// The replay against tampered streams: every kind of edit below is applied to the decision
// stream, the candidates' records or the claim of the certified search on seeded random
// problems, and whenever the replay accepts an edited statement, it must still be entirely true,
// as judged by an oracle built on the exhaustive search's records and on its own propagation
// (not on the replay's arithmetic). So every edit that turns the true statement into a false one
// is refused. QOR_TAMPER_SEEDS=N runs N problems (a longer run than the suite's) and prints the
// refused and accepted counts of every kind, and how many of its edits were false.

#include <gtest/gtest.h>

#include <algorithm>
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
#include "qor/pruning/certified_search.hpp"
#include "qor/pruning/enclosure_internal.hpp"
#include "qor/pruning/exact_internal.hpp"
#include "qor/pruning/interval_internal.hpp"
#include "qor/pruning/test/random_problems.hpp"

namespace qor::pruning {
namespace {

using namespace qor::pruning::testing;
// Stands for the absence of a number throughout: no feasible plan, no U* stated with a decision,
// or the bound of a candidate that is rejected. Its negative is the bound a rejected subtree
// carries.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Bitwise on purpose: many edits move a number by a single representable step, and 0.0 must not
// pass for -0.0.
bool same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same(std::span<const double> a, std::span<const double> b) {
  // The size test has to come first, because this form of std::equal reads as many elements from b
  // as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) { return same(x, y); });
}

// The terminal sets of the random problems are V sets, or the initial V set when there are no stages.
bool same_points(const sets::Set& a, const sets::Set& b) {
  if (!(a.stored_description() == b.stored_description())) return false;
  const auto* x = std::get_if<sets::VRepresentation>(&a.stored_representation());
  const auto* y = std::get_if<sets::VRepresentation>(&b.stored_representation());
  // When either set is not a V set, the two agree only if neither is one, and then the equal
  // descriptions above decide. Otherwise the points are compared row by row, so the same points in
  // another order count as different.
  if (x == nullptr || y == nullptr) return x == y;
  if (x->V.rows() != y->V.rows() || x->V.cols() != y->V.cols() || x->R.rows() != y->R.rows()) return false;
  for (std::size_t i = 0; i < x->V.rows(); ++i) {
    for (std::size_t j = 0; j < x->V.cols(); ++j) {
      if (!same(x->V.at(i, j), y->V.at(i, j))) return false;
    }
  }
  return true;
}

// Compares full records, terminal set included. The overload below does the same for compact
// records, which have no terminal set.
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

bool same_record(const planning::CompactPlanRecord& a, const planning::CompactPlanRecord& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<planning::CompactEvaluatedPlan>(&a)) {
    const auto& y = std::get<planning::CompactEvaluatedPlan>(b);
    return x->action_indices == y.action_indices && same(x->value, y.value) && same(x->maximizer, y.maximizer) &&
           x->evaluated_vertices == y.evaluated_vertices;
  }
  const auto& x = std::get<planning::RejectedPlan>(a);
  const auto& y = std::get<planning::RejectedPlan>(b);
  return x.action_indices == y.action_indices && x.stage == y.stage &&
         same(x.violating_successor, y.violating_successor);
}

// What is true of one problem: the exhaustive records, and every scenario's states under every
// plan as the exhaustive propagation computes them (with every safe set universal, so that no
// scenario stops early).
class Truth {
 public:
  // Scenarios are numbered in mixed radix, the initial point as the most significant digit and the
  // disturbance of stage k as digit k + 1. Radices 2, 3 and 3 give 18 scenarios. The case is kept
  // by reference and must outlive this object.
  Truth(const RandomCase& c, const planning::FiniteMinimaxOutcome& exhaustive) : c_(c) {
    const auto& p = c.problem;
    T_ = p.system.horizon();
    n_ = p.system.dimensions().state_dim;
    radix_.push_back(point_count(p.initial));
    for (const auto& w : p.disturbances) radix_.push_back(point_count(w));
    scenarios_ = 1;
    for (const std::size_t r : radix_) scenarios_ *= r;
    // Any outcome other than an optimum must be an infeasible one, or the std::get below throws.
    // The test therefore builds the truth only after the certified search has returned a claim.
    // For an infeasible problem best_ stays infinite.
    if (const auto* o = std::get_if<planning::NumericalOptimal>(&exhaustive)) {
      for (const auto& r : o->plans) records_.push_back(r);
      best_ = o->value;
    } else {
      for (const auto& r : std::get<planning::Infeasible>(exhaustive).rejected_plans) records_.push_back(r);
    }
    // From here on a plan's number is its position in records_, so the exhaustive search has to
    // list its records in plan order.
    for (std::size_t N = 0; N < records_.size(); ++N) states_.push_back(propagate(N));
  }

  [[nodiscard]] std::size_t scenarios() const { return scenarios_; }
  [[nodiscard]] std::size_t plans() const { return records_.size(); }
  [[nodiscard]] const planning::PlanRecord& record(std::size_t N) const { return records_[N]; }
  [[nodiscard]] double best() const { return best_; }
  [[nodiscard]] std::size_t radix(std::size_t i) const { return radix_[i]; }
  // Horner's scheme from the most significant digit. With radices 2, 3 and 3 the digits 1, 0, 2
  // give ((1 * 3) + 0) * 3 + 2 = 11. Digits are not checked against their radix.
  [[nodiscard]] std::size_t encode(const std::vector<std::size_t>& digits) const {
    std::size_t s = 0;
    for (std::size_t i = 0; i < radix_.size(); ++i) s = s * radix_[i] + digits[i];
    return s;
  }
  [[nodiscard]] std::vector<std::size_t> digits(std::size_t scenario) const {
    std::vector<std::size_t> d(radix_.size());
    // Takes the least significant digit first: 11 gives 2, then 0, then 1. What is left above the
    // top radix is dropped, so 29 = 11 + 18 yields the same digits as 11, and callers have to
    // check the range themselves.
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
    // The state at time t depends on digits 0 to t alone, and their prefix is its row. For digits
    // 1, 0, 2 with radices 2, 3, 3 the state at time 1 is row 1 * 3 + 0 = 3. This counts on the
    // propagation keeping one row per prefix, with equal points not merged.
    for (std::size_t i = 0; i <= t; ++i) row = row * radix_[i] + d[i];
    const auto& V = (*states_[N])[t];
    std::vector<double> x(n_);
    for (std::size_t j = 0; j < n_; ++j) x[j] = V.at(row, j);
    return x;
  }
  // Asked separately from outside rather than as its negation, so that a containment answer which
  // is neither satisfies neither. Both use the default tolerances, as the replay in verdict does.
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
    // A set without a vertex matrix counts as a single point, which leaves the product of the
    // radices unchanged.
    return 1;
  }
  std::optional<std::vector<numeric::Matrix>> propagate(std::size_t N) const {
    const auto& p = c_.problem;
    std::vector<sets::Set> universal_sets;
    // Universal sets at each state time, so that a plan which the problem rejects still has its
    // states computed up to the horizon; the checks of rejected subtrees need them.
    for (std::size_t t = 0; t <= T_; ++t) universal_sets.push_back(universal(named("u", t), n_));
    planning::FixedPlanProblem request{p.system, p.initial, {}, p.disturbances, universal_sets, "truth"};
    std::size_t rest = N;
    std::vector<std::size_t> plan(T_);
    // The last stage is the least significant digit of the plan number: with two actions and three
    // stages, plan 5 is 1, 0, 1. Plans that share their first actions are therefore consecutive,
    // which is what makes a subtree a range of plan numbers.
    for (std::size_t k = T_; k-- > 0; rest /= p.actions.size()) plan[k] = rest % p.actions.size();
    for (const std::size_t a : plan) request.controls.push_back(p.actions[a]);
    auto outcome = planning::propagate_fixed_plan(request, c_.limits.max_points_per_stage, {});
    const auto* propagated = std::get_if<planning::PropagatedPlan>(&outcome);
    // A plan whose propagation ends early has no states at all. Statements that would need one of
    // them are then judged false rather than left undecided.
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
  // Indexed by plan number, then by state time; each matrix holds one state per row.
  std::vector<std::optional<std::vector<numeric::Matrix>>> states_;
};

// One decision of the stream with the records a candidate's line carries.
struct Entry {
  // The records are optional so that an edit can drop one from a candidate or attach one to
  // another kind of decision; both are things the replay has to notice.
  SubtreeDecision d;
  std::optional<planning::CompactPlanRecord> record;
  std::optional<planning::PlanRecord> full;
};
// What a certified run states: its stream and its claim.
struct Statement {
  // Owns all its data, so copying a statement gives an edit something to change without touching
  // the honest one.
  std::vector<Entry> stream;
  CertifiedClaim claim;
};

// The replay's verdict: empty when it accepts, else its failure.
std::string verdict(const RandomCase& c, const Statement& s) {
  // A fresh replay for each statement, fed in stream order and stopped at the first refusal. The
  // claim is looked at only after each decision has been accepted. Absent records are passed as
  // null pointers.
  CertifiedReplay replay(c.problem, c.limits, {});
  for (const Entry& e : s.stream) {
    if (!replay.feed(e.d, e.record ? &*e.record : nullptr, e.full ? &*e.full : nullptr)) return replay.failure();
  }
  if (!replay.finish(s.claim)) return replay.failure();
  return {};
}

// Empty when every statement is true; else the first false one.
std::string falsehood(const RandomCase& c, const Truth& truth, const Statement& s) {
  const auto& problem = c.problem;
  const double tolerance = c.limits.near_optimal_tolerance;
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  const bool feasible = truth.best() != infinity;
  std::vector<std::size_t> subtree(T + 1, 1);
  // subtree[d] is the number of plans that share their first d actions, K^(T - d). Three actions
  // and two stages give 9, 3 and 1.
  for (std::size_t d = T; d-- > 0;) subtree[d] = subtree[d + 1] * K;
  auto value_of = [&](std::size_t N) -> std::optional<double> {
    if (const auto* e = std::get_if<planning::EvaluatedPlan>(&truth.record(N))) return e->value;
    return std::nullopt;
  };
  // A rejected plan has no value and so is never a minimiser. The others are measured against the
  // true optimum, with the same tolerance rule as the planning code.
  auto minimiser = [&](std::size_t N) {
    const auto v = value_of(N);
    return v && planning::detail::near_optimal(tolerance, *v, truth.best());
  };
  std::size_t next = 0;
  CertifiedClaim counted;
  counted.rejected_by_depth.assign(T + 1, 0);
  counted.pruned_by_depth.assign(T + 1, 0);
  for (const Entry& e : s.stream) {
    const SubtreeDecision& d = e.d;
    const std::string at = " at plan " + std::to_string(d.first_plan);
    // Each decision must begin where the previous one ended. This one comparison finds gaps,
    // overlaps, swaps and repeated decisions.
    if (d.first_plan != next) return "order" + at;
    // The depth is tested first because it indexes subtree. The remainder keeps the range on a
    // subtree boundary: with a count of 3, plan 3 can start a subtree and plan 4 cannot.
    if (d.depth > T || d.count != subtree[d.depth] || d.first_plan % d.count != 0) return "subtree" + at;
    // Partners are further existing, distinct scenarios of a pruning bound; whether the bound
    // itself is true is judged with the pruned plans' values below.
    const std::size_t partners = d.kind == SubtreeKind::pruned ? d.partner_count : 0;
    // For a decision that is not pruned the expected number is zero, so any partner count there is
    // already false. A count beyond the fixed array is refused before it is used.
    if (d.partner_count != partners || partners > d.partners.size()) return "partners" + at;
    for (std::size_t i = 0; i < d.partners.size(); ++i) {
      const std::size_t p = d.partners[i];
      // Entries past the count must be zero, so that unused space cannot carry anything unnoticed.
      // Entries in use must name an existing scenario other than the decision's own.
      if (i >= partners ? p != 0 : p >= truth.scenarios() || p == d.scenario) return "partners" + at;
      for (std::size_t j = 0; j < i && i < partners; ++j) {
        if (d.partners[j] == p) return "partners" + at;
      }
    }
    const bool candidate = d.kind == SubtreeKind::candidate;
    if (!candidate && (e.record || e.full)) return "record on a non-candidate" + at;
    switch (d.kind) {
      case SubtreeKind::candidate: {
        // A candidate is a single plan at full depth. The fields it has no use for must hold their
        // neutral values; otherwise one statement could be written in several ways.
        if (d.depth != T || d.scenario != 0 || d.stage != 0 || d.threshold != infinity) return "candidate fields" + at;
        if (!e.record) return "candidate without a record" + at;
        const planning::CompactPlanRecord want = planning::compact_record(truth.record(d.first_plan));
        if (!same_record(*e.record, want)) return "candidate record" + at;
        if (e.full && !same_record(*e.full, truth.record(d.first_plan))) return "candidate full record" + at;
        // The bound of a candidate is its exact value, or infinity when the plan turned out to be
        // rejected.
        if (!same(d.bound, value_of(d.first_plan).value_or(infinity))) return "candidate value" + at;
        ++counted.candidate_plans;
        break;
      }
      case SubtreeKind::rejected: {
        if (d.bound != -infinity || d.threshold != infinity) return "rejected fields" + at;
        // The state at time t depends on the first t actions only. With the stage no greater than
        // the depth, the subtree's plans share the violating state, and checking the first plan's
        // states covers them all.
        if (d.scenario >= truth.scenarios() || d.stage > d.depth) return "rejected scenario" + at;
        const auto digits = truth.digits(d.scenario);
        // Digits after the stage cannot affect the violating state. Requiring zeros there leaves
        // one way to name the scenario.
        for (std::size_t i = d.stage + 1; i <= T; ++i) {
          if (digits[i] != 0) return "rejected digits" + at;
        }
        for (std::size_t N = d.first_plan; N < d.first_plan + d.count; ++N) {
          if (!std::holds_alternative<planning::RejectedPlan>(truth.record(N))) return "rejected feasible plan" + at;
        }
        // The stage must be the first exit: the same scenario has to be inside at each earlier
        // state time, and a state that is missing counts against the statement.
        for (std::size_t t = 0; t < d.stage; ++t) {
          const auto x = truth.state(d.first_plan, d.scenario, t);
          if (!x || !truth.inside(t, *x)) return "rejected before its stage" + at;
        }
        const auto x = truth.state(d.first_plan, d.scenario, d.stage);
        if (!x || !truth.outside(d.stage, *x)) return "rejected not outside" + at;
        counted.rejected_plans += d.count;
        ++counted.rejected_subtrees;
        counted.rejected_by_depth[d.depth] += d.count;
        break;
      }
      case SubtreeKind::pruned: {
        if (d.stage != 0 || d.scenario >= truth.scenarios()) return "pruned fields" + at;
        // The threshold may lie above the optimum, since it is the U* at the moment of pruning,
        // but not below it. Written as a negated comparison so that a NaN fails too.
        if (!feasible || !(d.threshold >= truth.best())) return "pruned against a false U*" + at;
        if (!detail::beyond_tolerance(d.bound, d.threshold, tolerance)) return "pruned not beyond" + at;
        for (std::size_t N = d.first_plan; N < d.first_plan + d.count; ++N) {
          // The prune must lose no minimiser, and its bound must not exceed the value of any plan
          // it covers. Rejected plans have no value and cannot contradict a bound. The scenario
          // itself is checked only for existing.
          if (minimiser(N)) return "pruned minimiser" + at;
          if (const auto v = value_of(N); v && !(d.bound <= *v)) return "pruned bound above a value" + at;
        }
        counted.pruned_plans += d.count;
        ++counted.pruned_subtrees;
        counted.pruned_by_depth[d.depth] += d.count;
        break;
      }
      // Reachable, because an edit writes kind values outside the enumeration.
      default: return "kind" + at;
    }
    next += d.count;
  }
  // The order check cannot see decisions missing at the end, so the total has to reach the number
  // of plans.
  if (next != truth.plans()) return "coverage";
  const CertifiedClaim& claim = s.claim;
  // The counts are compared with those recounted from the stream, so a stream and a claim that are
  // each plausible alone still fail together when they disagree.
  if (claim.candidate_plans != counted.candidate_plans || claim.rejected_plans != counted.rejected_plans ||
      claim.pruned_plans != counted.pruned_plans || claim.rejected_subtrees != counted.rejected_subtrees ||
      claim.pruned_subtrees != counted.pruned_subtrees || claim.rejected_by_depth != counted.rejected_by_depth ||
      claim.pruned_by_depth != counted.pruned_by_depth) {
    return "counts";
  }
  if (claim.optimal != feasible) return "status";
  const Threshold& u = claim.threshold;
  if (!feasible) {
    // With no feasible plan there is no U* to state, and the three fields must all say so.
    if (u.source != ThresholdSource::none || u.value != infinity || u.plan != 0) return "U* of an infeasible problem";
    return {};
  }
  if (!same(claim.value, truth.best())) return "value";
  std::vector<std::size_t> minimizing;
  for (std::size_t N = 0; N < truth.plans(); ++N) {
    if (minimiser(N)) minimizing.push_back(N);
  }
  // The list must be complete and in ascending order, exactly as the loop above builds it.
  if (claim.minimizing_plan_indices != minimizing) return "minimisers";
  // Enclosure and evaluated both pass, as the exhaustive records cannot tell where a U* came from.
  // An edit that swaps the two is therefore not counted as a false one.
  if (u.source != ThresholdSource::enclosure && u.source != ThresholdSource::evaluated) return "U* source";
  // U* must equal the optimum, and the named plan must itself have that value. Its number is
  // checked against the range before value_of uses it to index the records.
  if (!same(u.value, truth.best()) || u.plan >= truth.plans() || !value_of(u.plan) ||
      !same(*value_of(u.plan), u.value)) {
    return "U*";
  }
  return {};
}

// Random choices for the edits.
struct Context {
  const RandomCase& c;
  const Truth& truth;
  std::mt19937& rng;
  // Needs n of at least 1, since n - 1 would wrap around for 0. The generator is shared by the
  // whole run, so a new kind or an additional draw changes the edits that come after it.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  // A random entry of a kind, if any.
  Entry* of_kind(Statement& s, SubtreeKind kind) {
    // The pointers lead into the stream itself, so the edit changes the statement in place; they
    // hold only until the stream is resized.
    std::vector<Entry*> found;
    for (Entry& e : s.stream) {
      if (e.d.kind == kind) found.push_back(&e);
    }
    return found.empty() ? nullptr : found[pick(found.size())];
  }
};

// An edit; false when it does not apply to this statement.
using Edit = std::function<bool(Statement&, Context&)>;
struct Kind {
  const char* name;
  Edit edit;
};

// These wrappers pick a random target of the right sort and return false when there is none, so
// that the edits in the table need not test for it.
Edit on(SubtreeKind kind, std::function<bool(Entry&, Context&)> f) {
  return [kind, f](Statement& s, Context& ctx) {
    Entry* e = ctx.of_kind(s, kind);
    return e != nullptr && f(*e, ctx);
  };
}
Edit on_any(std::function<bool(Entry&, Context&)> f) {
  return [f](Statement& s, Context& ctx) { return !s.stream.empty() && f(s.stream[ctx.pick(s.stream.size())], ctx); };
}
Edit on_claim(std::function<bool(CertifiedClaim&, Context&)> f) {
  return [f](Statement& s, Context& ctx) { return f(s.claim, ctx); };
}
// For edits that make sense only with an optimum, such as removing a minimiser from a list that
// must not be empty.
Edit on_optimal(std::function<bool(CertifiedClaim&, Context&)> f) {
  return [f](Statement& s, Context& ctx) { return s.claim.optimal && f(s.claim, ctx); };
}
// An evaluated candidate's compact record.
Edit on_evaluated(std::function<bool(planning::CompactEvaluatedPlan&, Context&)> f) {
  return [f](Statement& s, Context& ctx) {
    std::vector<planning::CompactEvaluatedPlan*> found;
    for (Entry& e : s.stream) {
      if (e.record) {
        if (auto* p = std::get_if<planning::CompactEvaluatedPlan>(&*e.record)) found.push_back(p);
      }
    }
    return !found.empty() && f(*found[ctx.pick(found.size())], ctx);
  };
}
// An evaluated candidate's full record.
Edit on_full(std::function<bool(planning::EvaluatedPlan&, Statement&, Context&)> f) {
  return [f](Statement& s, Context& ctx) {
    std::vector<planning::EvaluatedPlan*> found;
    for (Entry& e : s.stream) {
      if (e.full) {
        if (auto* p = std::get_if<planning::EvaluatedPlan>(&*e.full)) found.push_back(p);
      }
    }
    return !found.empty() && f(*found[ctx.pick(found.size())], s, ctx);
  };
}

// Each row is one kind of edit with its name for messages. An edit need not produce a falsehood:
// the oracle judges each result, and refusing a statement that is still true is allowed.
std::vector<Kind> kinds() {
  using S = SubtreeKind;
  return {
      // Bounds.
      {"pruned bound down", on(S::pruned,
                               [](Entry& e, Context&) {
                                 // A lower bound remains a true lower bound after this step, so
                                 // what can become false is the claim that it lies beyond the
                                 // threshold.
                                 e.d.bound = next_down(e.d.bound);
                                 return true;
                               })},
      {"pruned bound up", on(S::pruned,
                             [](Entry& e, Context&) {
                               e.d.bound = next_up(e.d.bound);
                               return true;
                             })},
      {"pruned bound far up", on(S::pruned,
                                 [](Entry& e, Context&) {
                                   // Far more than a rounding step: a bound of 3 becomes
                                   // 1,000,006.
                                   e.d.bound = e.d.bound * 2 + 1e6;
                                   return true;
                                 })},
      {"candidate bound up", on(S::candidate,
                                [](Entry& e, Context&) {
                                  // An infinite bound belongs to a rejected candidate and has no
                                  // larger neighbour, so there would be nothing to change.
                                  if (!is_finite(e.d.bound)) return false;
                                  e.d.bound = next_up(e.d.bound);
                                  return true;
                                })},
      {"candidate bound down", on(S::candidate,
                                  [](Entry& e, Context&) {
                                    e.d.bound = next_down(e.d.bound);
                                    return true;
                                  })},
      {"rejected with a finite bound", on(S::rejected,
                                          [](Entry& e, Context& ctx) {
                                            e.d.bound = static_cast<double>(ctx.pick(5));
                                            return true;
                                          })},
      // Scenarios.
      {"pruned other scenario", on(S::pruned,
                                   [](Entry& e, Context& ctx) {
                                     // May draw the scenario already there. The statement is then
                                     // unchanged and the replay rightly accepts it.
                                     e.d.scenario = ctx.pick(ctx.truth.scenarios());
                                     return true;
                                   })},
      {"pruned scenario wrapped", on(S::pruned,
                                     [](Entry& e, Context& ctx) {
                                       // Adds whole multiples of the scenario count, which leaves
                                       // the decoded digits as they were: with 18 scenarios, 11
                                       // and 29 both decode to 1, 0, 2. Only a range check can
                                       // tell them apart.
                                       e.d.scenario += ctx.truth.scenarios() * (1 + ctx.pick(3));
                                       return true;
                                     })},
      {"rejected other scenario", on(S::rejected,
                                     [](Entry& e, Context& ctx) {
                                       e.d.scenario = ctx.pick(ctx.truth.scenarios());
                                       return true;
                                     })},
      {"rejected scenario wrapped", on(S::rejected,
                                       [](Entry& e, Context& ctx) {
                                         e.d.scenario += ctx.truth.scenarios();
                                         return true;
                                       })},
      {"rejected digit after its stage", on(S::rejected,
                                            [](Entry& e, Context& ctx) {
                                              auto digits = ctx.truth.digits(e.d.scenario);
                                              const std::size_t T = digits.size() - 1;
                                              // Needs a digit after the stage whose radix allows
                                              // the value 1. The violating state is the same as
                                              // before, so this tests only the rule that later
                                              // digits are zero.
                                              if (e.d.stage >= T || ctx.truth.radix(T) < 2) return false;
                                              digits[T] = 1;
                                              e.d.scenario = ctx.truth.encode(digits);
                                              return true;
                                            })},
      {"candidate with a scenario", on(S::candidate,
                                       [](Entry& e, Context& ctx) {
                                         // The 1 added to the draw keeps the result away from
                                         // zero, the one value a candidate may have here.
                                         e.d.scenario = 1 + ctx.pick(ctx.truth.scenarios());
                                         return true;
                                       })},
      // Partners.
      {"pruned with a partner", on(S::pruned,
                                   [](Entry& e, Context& ctx) {
                                     // The partner drawn may be a valid one, which leaves a true
                                     // statement, or the decision's own scenario, which makes a
                                     // false one.
                                     e.d.partners[0] = ctx.pick(ctx.truth.scenarios());
                                     e.d.partner_count = 1;
                                     return true;
                                   })},
      {"partner count without partners", on_any([](Entry& e, Context&) {
         e.d.partner_count = 2;
         return true;
       })},
      {"a partner entry past the count", on_any([](Entry& e, Context&) {
         e.d.partners[2] = 1;
         return true;
       })},
      // Stages.
      {"rejection stage up", on(S::rejected,
                                [](Entry& e, Context&) {
                                  ++e.d.stage;
                                  return true;
                                })},
      {"rejection stage down", on(S::rejected,
                                  [](Entry& e, Context&) {
                                    if (e.d.stage == 0) return false;
                                    --e.d.stage;
                                    return true;
                                  })},
      {"rejection at a later stage where it is outside too",
       [](Statement& s, Context& ctx) {
         const std::size_t T = ctx.c.problem.system.horizon();
         for (Entry& e : s.stream) {
           if (e.d.kind != S::rejected || e.d.stage == 0) continue;
           // Looks for a later time at which the same scenario is outside as well. The violation
           // named is then real, and what is wrong is that it is not the first.
           for (std::size_t t = e.d.stage + 1; t <= T; ++t) {
             const auto x = ctx.truth.state(e.d.first_plan, e.d.scenario, t);
             if (x && ctx.truth.outside(t, *x)) {
               e.d.stage = t;
               return true;
             }
           }
         }
         return false;
       }},
      {"pruned with a stage", on(S::pruned,
                                 [](Entry& e, Context&) {
                                   e.d.stage = 1;
                                   return true;
                                 })},
      {"candidate with a stage", on(S::candidate,
                                    [](Entry& e, Context&) {
                                      e.d.stage = 1;
                                      return true;
                                    })},
      // Depths, counts and plan numbers.
      {"depth up", on_any([](Entry& e, Context&) {
         ++e.d.depth;
         return true;
       })},
      {"depth down", on_any([](Entry& e, Context&) {
         if (e.d.depth == 0) return false;
         --e.d.depth;
         return true;
       })},
      {"depth and count of the parent", on_any([](Entry& e, Context& ctx) {
         // The whole parent subtree claimed at once, when this is its first child.
         const std::size_t K = ctx.c.problem.actions.size();
         // Applies only to a first child: with three actions and a count of 1, plan 3 can claim
         // plans 3 to 5, while plan 4 cannot. The decision then has the shape of a proper subtree,
         // and its siblings, still in the stream, overlap it.
         if (e.d.depth == 0 || e.d.first_plan % (e.d.count * K) != 0) return false;
         --e.d.depth;
         e.d.count *= K;
         return true;
       })},
      {"count up", on_any([](Entry& e, Context&) {
         ++e.d.count;
         return true;
       })},
      {"count down", on_any([](Entry& e, Context&) {
         if (e.d.count < 2) return false;
         --e.d.count;
         return true;
       })},
      {"first plan up", on_any([](Entry& e, Context&) {
         ++e.d.first_plan;
         return true;
       })},
      {"first plan of another subtree", on_any([](Entry& e, Context&) {
         e.d.first_plan += e.d.count;
         return true;
       })},
      // Kinds.
      {"pruned called rejected", on(S::pruned,
                                    [](Entry& e, Context&) {
                                      // The bound and threshold are set to what a rejected subtree
                                      // carries, so those two fields do not give the edit away and
                                      // the rejection itself has to be checked.
                                      e.d.kind = S::rejected;
                                      e.d.bound = -infinity;
                                      e.d.threshold = infinity;
                                      return true;
                                    })},
      {"pruned called candidate", on(S::pruned,
                                     [](Entry& e, Context& ctx) {
                                       // Only a decision at full depth can pose as a candidate. It
                                       // gets the plan's true record but keeps the bound and the
                                       // threshold of the prune.
                                       if (e.d.depth != ctx.c.problem.system.horizon()) return false;
                                       e.d.kind = S::candidate;
                                       e.record = planning::compact_record(ctx.truth.record(e.d.first_plan));
                                       return true;
                                     })},
      {"rejected called pruned", on(S::rejected,
                                    [](Entry& e, Context&) {
                                      e.d.kind = S::pruned;
                                      e.d.stage = 0;
                                      return true;
                                    })},
      {"rejected called candidate", on(S::rejected,
                                       [](Entry& e, Context& ctx) {
                                         if (e.d.depth != ctx.c.problem.system.horizon()) return false;
                                         e.d.kind = S::candidate;
                                         // The decision becomes a perfectly true candidate, record
                                         // included. The lie is left to the claim, whose counts
                                         // still treat the plan as rejected.
                                         e.record = planning::compact_record(ctx.truth.record(e.d.first_plan));
                                         e.d.bound = infinity;
                                         e.d.scenario = 0;
                                         e.d.stage = 0;
                                         return true;
                                       })},
      {"candidate called pruned", on(S::candidate,
                                     [](Entry& e, Context&) {
                                       e.d.kind = S::pruned;
                                       e.record.reset();
                                       e.full.reset();
                                       return true;
                                     })},
      {"candidate called rejected", on(S::candidate,
                                       [](Entry& e, Context&) {
                                         e.d.kind = S::rejected;
                                         e.record.reset();
                                         e.full.reset();
                                         e.d.bound = -infinity;
                                         return true;
                                       })},
      {"kind byte invalid", on_any([](Entry& e, Context& ctx) {
         // Gives values from 3 to 202, past the three kinds and still small enough for a byte.
         e.d.kind = static_cast<S>(3 + ctx.pick(200));
         return true;
       })},
      // U* stated with a decision.
      {"pruned U* down", on(S::pruned,
                            [](Entry& e, Context&) {
                              // The result can still be true when the threshold was above the
                              // optimum, because a pruning threshold only has to be no lower than
                              // it.
                              e.d.threshold = next_down(e.d.threshold);
                              return true;
                            })},
      {"pruned U* up", on(S::pruned,
                          [](Entry& e, Context&) {
                            e.d.threshold = next_up(e.d.threshold);
                            return true;
                          })},
      {"pruned U* below the value", on(S::pruned,
                                       [](Entry& e, Context& ctx) {
                                         if (ctx.truth.best() == infinity) return false;
                                         e.d.threshold = next_down(ctx.truth.best());
                                         return true;
                                       })},
      {"candidate with a U*", on(S::candidate,
                                 [](Entry& e, Context&) {
                                   e.d.threshold = 1.0;
                                   return true;
                                 })},
      {"rejected with a U*", on(S::rejected,
                                [](Entry& e, Context&) {
                                  e.d.threshold = 1.0;
                                  return true;
                                })},
      // Candidates' records.
      {"record value up", on_evaluated([](planning::CompactEvaluatedPlan& p, Context&) {
         // Only the record moves, while the decision's bound keeps the old value, so the two
         // contradict each other.
         p.value = next_up(p.value);
         return true;
       })},
      {"record maximiser moved", on_evaluated([](planning::CompactEvaluatedPlan& p, Context&) {
         p.maximizer[0] = next_down(p.maximizer[0]);
         return true;
       })},
      {"record vertex count", on_evaluated([](planning::CompactEvaluatedPlan& p, Context&) {
         ++p.evaluated_vertices;
         return true;
       })},
      {"record actions", on_evaluated([](planning::CompactEvaluatedPlan& p, Context& ctx) {
         if (p.action_indices.empty()) return false;
         // Steps to the next action and wraps around at the last. A problem with a single action
         // is left as it was, since (0 + 1) % 1 is 0.
         p.action_indices[0] = (p.action_indices[0] + 1) % ctx.c.problem.actions.size();
         return true;
       })},
      {"record dropped", on(S::candidate,
                            [](Entry& e, Context&) {
                              e.record.reset();
                              return true;
                            })},
      {"records of two candidates swapped",
       [](Statement& s, Context&) {
         std::vector<Entry*> found;
         for (Entry& e : s.stream) {
           if (e.record) found.push_back(&e);
         }
         if (found.size() < 2) return false;
         // The compact and the full record travel together, so each pair still agrees with itself
         // and is wrong only for the plan it now stands at.
         std::swap(found[0]->record, found[1]->record);
         std::swap(found[0]->full, found[1]->full);
         return true;
       }},
      {"full terminal set of the initial set", on_full([](planning::EvaluatedPlan& p, Statement&, Context& ctx) {
         // Without stages the terminal set is the initial set, and the edit would change nothing.
         if (ctx.c.problem.system.horizon() == 0) return false;
         p.terminal_set = ctx.c.problem.initial;
         return true;
       })},
      {"full terminal set of another candidate",
       [](Statement& s, Context&) {
         std::vector<planning::EvaluatedPlan*> found;
         for (Entry& e : s.stream) {
           if (e.full) {
             if (auto* p = std::get_if<planning::EvaluatedPlan>(&*e.full)) found.push_back(p);
           }
         }
         for (std::size_t i = 1; i < found.size(); ++i) {
           // Different plans can end in the same points, so the search goes on until it finds a
           // set that really differs from the first.
           if (!same_points(found[0]->terminal_set, found[i]->terminal_set)) {
             found[0]->terminal_set = found[i]->terminal_set;
             return true;
           }
         }
         return false;
       }},
      {"full record value up", on_full([](planning::EvaluatedPlan& p, Statement&, Context&) {
         // The compact record keeps the right value, so this is found only if the full record is
         // checked as well.
         p.value = next_up(p.value);
         return true;
       })},
      // The stream's order and length.
      {"two neighbours swapped",
       [](Statement& s, Context& ctx) {
         if (s.stream.size() < 2) return false;
         const std::size_t i = ctx.pick(s.stream.size() - 1);
         std::swap(s.stream[i], s.stream[i + 1]);
         return true;
       }},
      {"a decision dropped",
       [](Statement& s, Context& ctx) {
         if (s.stream.empty()) return false;
         // Dropping an entry from the middle leaves a gap in the plan numbers; dropping the last
         // one leaves a stream that is in order but too short, which is why that case has its own
         // row below.
         s.stream.erase(s.stream.begin() + static_cast<std::ptrdiff_t>(ctx.pick(s.stream.size())));
         return true;
       }},
      {"the last decision dropped",
       [](Statement& s, Context&) {
         if (s.stream.empty()) return false;
         s.stream.pop_back();
         return true;
       }},
      {"a decision duplicated",
       [](Statement& s, Context& ctx) {
         if (s.stream.empty()) return false;
         const std::size_t i = ctx.pick(s.stream.size());
         // Inserting an element of the vector into itself is allowed; the library has to cope with
         // the reference moving. The same holds for push_back further down.
         s.stream.insert(s.stream.begin() + static_cast<std::ptrdiff_t>(i), s.stream[i]);
         return true;
       }},
      {"the last decision duplicated",
       [](Statement& s, Context&) {
         if (s.stream.empty()) return false;
         s.stream.push_back(s.stream.back());
         return true;
       }},
      // The claim.
      {"value down", on_optimal([](CertifiedClaim& c, Context&) {
         c.value = next_down(c.value);
         return true;
       })},
      {"value up", on_optimal([](CertifiedClaim& c, Context&) {
         c.value = next_up(c.value);
         return true;
       })},
      {"minimiser dropped", on_optimal([](CertifiedClaim& c, Context&) {
         // Relies on an optimal claim naming at least one minimiser, as pop_back on an empty
         // vector is undefined.
         c.minimizing_plan_indices.pop_back();
         return true;
       })},
      {"minimiser added", on_optimal([](CertifiedClaim& c, Context& ctx) {
         const std::size_t N = ctx.pick(ctx.truth.plans());
         auto& m = c.minimizing_plan_indices;
         // A plan already listed would only make a duplicate. Sorting afterwards keeps the order
         // right, so that the added plan is the only thing wrong.
         if (std::find(m.begin(), m.end(), N) != m.end()) return false;
         m.push_back(N);
         std::sort(m.begin(), m.end());
         return true;
       })},
      {"minimisers unsorted", on_optimal([](CertifiedClaim& c, Context&) {
         if (c.minimizing_plan_indices.size() < 2) return false;
         std::swap(c.minimizing_plan_indices[0], c.minimizing_plan_indices[1]);
         return true;
       })},
      {"optimal called infeasible", on_optimal([](CertifiedClaim& c, Context&) {
         c.optimal = false;
         return true;
       })},
      {"infeasible called optimal", on_claim([](CertifiedClaim& c, Context&) {
         if (c.optimal) return false;
         c.optimal = true;
         c.value = 0.0;
         return true;
       })},
      {"U* value down", on_claim([](CertifiedClaim& c, Context&) {
         // An infeasible claim has an infinite U*, and the edit does not apply to it.
         if (!is_finite(c.threshold.value)) return false;
         c.threshold.value = next_down(c.threshold.value);
         return true;
       })},
      {"U* value up", on_claim([](CertifiedClaim& c, Context&) {
         if (!is_finite(c.threshold.value)) return false;
         c.threshold.value = next_up(c.threshold.value);
         return true;
       })},
      {"U* other source", on_claim([](CertifiedClaim& c, Context& ctx) {
         // Adds 1 or 2 modulo 3, which yields one of the other two sources and never the present
         // one: 1 becomes 2 or 0.
         c.threshold.source =
             static_cast<ThresholdSource>((static_cast<int>(c.threshold.source) + 1 + ctx.pick(2)) % 3);
         return true;
       })},
      {"U* unknown source", on_claim([](CertifiedClaim& c, Context&) {
         c.threshold.source = static_cast<ThresholdSource>(7);
         return true;
       })},
      {"U* other plan", on_claim([](CertifiedClaim& c, Context& ctx) {
         // The shift runs from 1 to the number of plans, modulo one more than that, so the result
         // always differs from a plan number in range. With 4 plans, plan 2 becomes 3, 4, 0 or 1,
         // where 4 is just past the end. Another plan of equal value leaves the claim true.
         c.threshold.plan = (c.threshold.plan + 1 + ctx.pick(ctx.truth.plans())) % (ctx.truth.plans() + 1);
         return true;
       })},
      {"candidate count", on_claim([](CertifiedClaim& c, Context&) {
         ++c.candidate_plans;
         return true;
       })},
      {"rejected count", on_claim([](CertifiedClaim& c, Context&) {
         --c.rejected_plans;
         return true;
       })},
      {"pruned count", on_claim([](CertifiedClaim& c, Context&) {
         ++c.pruned_plans;
         return true;
       })},
      {"rejected subtree count", on_claim([](CertifiedClaim& c, Context&) {
         ++c.rejected_subtrees;
         return true;
       })},
      {"pruned subtree count", on_claim([](CertifiedClaim& c, Context&) {
         --c.pruned_subtrees;
         return true;
       })},
      {"plans moved between depths", on_claim([](CertifiedClaim& c, Context& ctx) {
         auto& by = ctx.pick(2) == 0 ? c.rejected_by_depth : c.pruned_by_depth;
         for (std::size_t d = 0; d + 1 < by.size(); ++d) {
           if (by[d] != 0) {
             // The sum over the depths stays the same, so a check of the totals alone would not
             // notice the move.
             --by[d];
             ++by[d + 1];
             return true;
           }
         }
         return false;
       })},
      {"a depth count dropped", on_claim([](CertifiedClaim& c, Context&) {
         if (c.pruned_by_depth.empty()) return false;
         c.pruned_by_depth.pop_back();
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

// The certified search's own statement of a problem; nothing for an ending without decisions.
std::optional<Statement> honest(const RandomCase& c, bool terminal_sets) {
  // The callback collects the decisions as the search makes them; the records come separately,
  // from the report at the end, and are joined to the decisions below.
  std::vector<SubtreeDecision> stream;
  CertifiedSettings settings;
  settings.terminal_sets = terminal_sets;
  const auto outcome = search_certified_minimax(c.problem, c.limits, {}, {}, settings,
                                                [&](const SubtreeDecision& d) { stream.push_back(d); });
  const auto claim = claim_of(outcome);
  if (!claim) return std::nullopt;
  const CertifiedReport& report =
      claim->optimal ? std::get<CertifiedOptimal>(outcome).report : std::get<CertifiedInfeasible>(outcome).report;
  Statement s{{}, *claim};
  std::size_t candidate = 0;
  for (const SubtreeDecision& d : stream) {
    Entry e{d, std::nullopt, std::nullopt};
    if (d.kind == SubtreeKind::candidate) {
      // The n-th candidate decision belongs to the n-th entry of the report, so both must list the
      // candidates in the same order.
      e.record = report.candidates[candidate].record;
      e.full = report.candidates[candidate].full;
      ++candidate;
    }
    s.stream.push_back(std::move(e));
  }
  return s;
}

TEST(Tamper, EveryEditThatMakesTheStatementFalseIsRefused) {
  std::uint32_t seeds = 300;
  // Text that is not a number reads as 0. No seed runs then, and the check at the end of the test
  // fails instead of passing on nothing.
  if (const char* env = std::getenv("QOR_TAMPER_SEEDS")) seeds = static_cast<std::uint32_t>(std::strtoul(env, nullptr, 10));
  const std::vector<Kind> table = kinds();
  std::vector<std::size_t> refused(table.size(), 0), accepted(table.size(), 0), false_edits(table.size(), 0);
  // Fixed seed, so a failure comes back when the same number of problems is run with the same
  // table.
  std::mt19937 rng(12345);
  for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomCase c = tamper_case(seed);
    const auto exhaustive = planning::solve_finite_minimax(c.problem, c.limits, {});
    // Even seeds ask for terminal sets and odd ones do not, so the replay is tried under both
    // settings.
    const auto statement = honest(c, seed % 2 == 0);
    // Skips endings without a claim before the truth is built, whose constructor expects an
    // optimal or an infeasible outcome.
    if (!statement) continue;
    const Truth truth(c, exhaustive);
    // The oracle and the replay both accept the honest statement, or the comparison proves nothing.
    ASSERT_EQ(falsehood(c, truth, *statement), "");
    ASSERT_EQ(verdict(c, *statement), "");
    for (std::size_t k = 0; k < table.size(); ++k) {
      // Two rounds, because most edits pick their target at random and the second may hit another
      // decision.
      for (int round = 0; round < 2; ++round) {
        Statement edited = *statement;
        Context ctx{c, truth, rng};
        if (!table[k].edit(edited, ctx)) continue;
        // The oracle judges the edited statement before the replay does and independently of it,
        // which gives the count of edits that really were false.
        const std::string lie = falsehood(c, truth, edited);
        false_edits[k] += lie.empty() ? 0 : 1;
        if (!verdict(c, edited).empty()) {
          ++refused[k];
          continue;
        }
        ++accepted[k];
        // The only combination that fails the test is an accepted statement with a falsehood in
        // it. A refusal is counted whether or not the edit was false.
        EXPECT_EQ(lie, "") << table[k].name << " was accepted although false";
      }
    }
  }
  if (std::getenv("QOR_TAMPER_SEEDS") != nullptr) {
    for (std::size_t k = 0; k < table.size(); ++k) {
      std::cout << table[k].name << "\t" << refused[k] << "\t" << accepted[k] << "\t" << false_edits[k] << "\n";
    }
  }
  // Every kind must have been tried, or its row proves nothing.
  for (std::size_t k = 0; k < table.size(); ++k) EXPECT_GT(refused[k] + accepted[k], 0u) << table[k].name;
}

// Every plan is rejected at state time 0, and the claim says U* came from a plan's enclosure,
// which starts as certainly safe there: refused, since no plan is feasible.
TEST(Tamper, AThresholdFromAPlanRejectedAtStateTimeZeroIsRefused) {
  std::vector<sets::Set> w, safe;
  for (std::size_t k = 0; k < 2; ++k) w.push_back(points(named("w", k), 1, {{-0.25}, {0.25}}));
  // The initial point 0.5 lies outside the box from 1 to 2, while the later safe sets are
  // universal. State time 0 is thus the only place where a plan can be rejected.
  safe.push_back(box("s0", {1.0}, {2.0}));
  for (std::size_t t = 1; t <= 2; ++t) safe.push_back(universal(named("s", t), 1));
  const planning::FiniteMinimaxProblem problem{"p", "r", integrator(2), points("x0", 1, {{0.5}}), 1,
                                               {{-1.0}, {1.0}}, w, safe, squared_distance_to_one()};
  const planning::SearchLimits limits{1000, 16, 0.0};
  const RandomCase c{"state time 0", problem, limits};
  auto statement = honest(c, false);
  ASSERT_TRUE(statement);
  ASSERT_FALSE(statement->claim.optimal);
  // The honest statement has to pass first, so that the refusal at the end can only come from the
  // threshold written below.
  ASSERT_EQ(verdict(c, *statement), "");
  auto prepared = std::get<detail::Prepared>(detail::prepare(problem, limits, {}));
  const detail::PlanModel model(problem, prepared.search.points, {});
  std::vector<Interval> x0(1), x1(1), x2(1);
  // Carries the initial box through both stages with action 0, which is plan 0, and takes the
  // upper end of its objective. The number is thus a genuine enclosure of a plan that is
  // nevertheless not feasible.
  model.initial_box(x0);
  ASSERT_TRUE(model.step_box(0, x0, 0, x1));
  ASSERT_TRUE(model.step_box(1, x1, 0, x2));
  const auto upper = model.objective_upper(x2);
  ASSERT_TRUE(upper);
  // The rest of the claim still says infeasible, so the threshold is the only thing that has
  // changed.
  statement->claim.threshold = Threshold{*upper, ThresholdSource::enclosure, 0};
  // Compares the message itself, so that a refusal for some other reason does not pass for this
  // one.
  EXPECT_EQ(verdict(c, *statement), "U* is stated although no plan is feasible.");
}

}  // namespace
}  // namespace qor::pruning
