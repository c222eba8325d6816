/*
 * Turns a plan number into its record, or into the outcome that ends the search there. Callers
 * take the plan count from check_search, pass it to prepare_search, which validates one plan's
 * request and yields the scenario points, and then reset a PlanEvaluator on the result. For each
 * plan the evaluator decodes the number into catalogue rows, propagates the points stage by stage
 * and takes the worst terminal objective value. The prepared search points at the problem and
 * limits, and the evaluator points at the prepared search, so all of them must outlive the
 * evaluation.
 */
#include "qor/planning/plan_kernel_internal.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "qor/numeric/finite.hpp"
#include "qor/planning/worst_case_internal.hpp"

namespace qor::planning::detail {
namespace {

// Validation of the search's own request, in order; an empty optional means it passed.
std::optional<std::vector<Diagnostic>> validate(const FiniteMinimaxProblem& problem, const SearchLimits& limits) {
  const auto dims = problem.system.dimensions();
  const std::size_t T = problem.system.horizon();
  if (problem.problem_id.empty() || problem.request_id.empty()) {
    return as_list(invalid_input("finite_minimax.identity", "Nonempty problem and request identities are required."));
  }
  // NaN < 0.0 is false, so the sign test alone would let a NaN tolerance through.
  if (!is_finite(limits.near_optimal_tolerance) || limits.near_optimal_tolerance < 0.0) {
    return as_list(invalid_input("finite_minimax.tolerance", "Near-optimal tolerance must be finite and nonnegative."));
  }
  // States exist at T + 1 times but disturbances only at T stages. PlanEvaluator::propagate relies
  // on these sizes when it reads safe[k + 1] and the disturbance points of stage k without a
  // bounds check.
  if (problem.action_dimension != dims.control_dim || problem.disturbances.size() != T ||
      problem.safe.size() != T + 1 || problem.objective.dimension() != dims.state_dim) {
    return as_list(
        invalid_input("finite_minimax.dimension", "Action, stage, or objective dimensions differ from the model."));
  }
  for (const auto& row : problem.actions) {
    if (row.size() != dims.control_dim) {
      return as_list(invalid_input("finite_minimax.action", "Action row has the wrong dimension."));
    }
    if (!std::all_of(row.begin(), row.end(), [](double v) { return is_finite(v); })) {
      return as_list(invalid_input("finite_minimax.action", "Action rows must be finite."));
    }
  }
  return std::nullopt;
}

// K^T, refused when it exceeds max_plans; the divisions keep the product from overflowing.
std::optional<std::size_t> plan_count(std::size_t K, std::size_t T, std::size_t max_plans) {
  std::size_t count = 1;
  for (std::size_t k = 0; k < T; ++k) {
    // With K = 3, T = 3 and max_plans = 20 the bound is 20 / 3 = 6: the count goes 1, 3, 9, and 9
    // > 6 refuses the third multiplication, as 27 would exceed 20. K must not be 0 here when T >
    // 0; check_search returns before that can happen.
    if (count > max_plans / K) return std::nullopt;
    count *= K;
  }
  // After a multiplication the count is already within the limit, so this test matters for T = 0,
  // where the single empty plan is still refused if max_plans is 0.
  if (count > max_plans) return std::nullopt;
  return count;
}

bool any_known_empty(const FiniteMinimaxProblem& problem) {
  return problem.initial.is_known_empty() ||
         std::any_of(problem.disturbances.begin(), problem.disturbances.end(),
                     [](const sets::Set& w) { return w.is_known_empty(); });
}

void set_plan_request_id(std::string& id, std::size_t prefix_length, std::size_t plan) {
  // digits10 is one less than the digits the largest value can need, hence the + 1. to_chars
  // writes no terminator, so the end pointer delimits the text.
  char digits[std::numeric_limits<std::size_t>::digits10 + 1];
  const auto end = std::to_chars(digits, digits + sizeof digits, plan).ptr;
  // Cutting back to the prefix removes the previous plan's number and lets the string reuse its
  // storage.
  id.resize(prefix_length);
  id.append(digits, end);
}

// The end of a search at a plan, built in place (the nested variants are never moved).
template <class Record, class T>
PlanEvaluationOf<Record> end_with(T&& value) {
  return PlanEvaluationOf<Record>(std::in_place_type<SearchEnd>, std::in_place_type<std::decay_t<T>>,
                                  std::forward<T>(value));
}

template <class Record, class T>
PlanEvaluationOf<Record> record_with(T&& value) {
  return PlanEvaluationOf<Record>(std::in_place_type<Record>, std::in_place_type<std::decay_t<T>>,
                                  std::forward<T>(value));
}

FixedPlanProblem plan_request(const FiniteMinimaxProblem& problem) {
  FixedPlanProblem request{problem.system, problem.initial, {}, problem.disturbances, problem.safe,
                           problem.request_id + "/plan/"};
  // The controls start as T empty rows, which prepare_search fills, and the request id ends in
  // "/plan/" until the plan number is appended.
  request.controls.resize(problem.system.horizon());
  return request;
}

}  // namespace

void plan_indices(std::size_t plan, std::size_t K, std::span<std::size_t> indices) noexcept {
  // Digits come out from the last stage backwards. Plan 5 with K = 3 and two stages gives 5 % 3 =
  // 2 for stage 1, then 1 % 3 = 1 for stage 0, so the rows are {1, 2}. Neighbouring plan numbers
  // therefore tend to differ only in late stages, which propagate exploits.
  for (std::size_t k = indices.size(); k-- > 0; plan /= K) indices[k] = plan % K;
}

std::variant<std::size_t, SearchEnd> check_search(const FiniteMinimaxProblem& problem, const SearchLimits& limits) {
  if (auto rejected = validate(problem, limits)) return SearchEnd{std::move(*rejected)};
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  // This must come before plan_count, which divides by K. With T = 0 an empty catalogue is fine:
  // there is one plan, with no actions.
  if (T > 0 && K == 0) return SearchEnd{EmptyCatalogue{}};
  const auto count = plan_count(K, T, limits.max_plans);
  if (!count) {
    return SearchEnd{as_list(unsupported("finite_minimax.capacity", "Action product exceeds the caller plan limit."))};
  }
  return *count;
}

std::variant<PreparedSearch, Diagnostic> prepare_search(const FiniteMinimaxProblem& problem,
                                                        const SearchLimits& limits, const RunControl& control,
                                                        std::size_t plan_count, std::size_t plan) {
  FixedPlanProblem request = plan_request(problem);
  std::vector<std::size_t> indices(problem.system.horizon());
  plan_indices(plan, problem.actions.size(), indices);
  for (std::size_t k = 0; k < indices.size(); ++k) request.controls[k] = problem.actions[indices[k]];
  set_plan_request_id(request.request_id, request.request_id.size(), plan);
  auto validated = validate_fixed_plan(request, limits.max_points_per_stage, control);
  if (auto* d = std::get_if<Diagnostic>(&validated)) return std::move(*d);
  return PreparedSearch{&problem, &limits, plan_count, std::get<ScenarioPoints>(std::move(validated))};
}

void PlanEvaluator::reset(const PreparedSearch& search) {
  search_ = &search;
  request_id_.assign(search.problem->request_id);
  request_id_.append("/plan/");
  prefix_length_ = request_id_.size();
  const std::size_t T = search.problem->system.horizon();
  indices_.assign(T, 0);
  n_ = search.problem->system.dimensions().state_dim;
  initial_tested_ = false;
  initial_failure_.reset();
  // With no stage valid, the zeros in stage_action_ cannot be mistaken for a cached stage that
  // used action 0.
  valid_stages_ = 0;
  stage_action_.assign(T, 0);
  // The successor buffers keep their capacity: a later search of the same shape allocates nothing.
  successors_.resize(T);
  successor_count_.assign(T, 0);
  stage_violation_.assign(T, std::nullopt);
}

std::optional<FixedPlanOutcome> PlanEvaluator::propagate(const RunControl& control) {
  const FiniteMinimaxProblem& problem = *search_->problem;
  const ScenarioPoints& points = search_->points;
  if (auto stop = poll_propagation(control)) return stop;
  if (points.initial.count == 0) return FixedPlanOutcome{NoScenarioPoints{0}};
  if (!initial_tested_) {
    initial_failure_ = test_initial_points(points.initial, problem.safe[0], control);
    initial_tested_ = true;
  }
  // The result is copied out, not moved, because later plans return the same one.
  if (initial_failure_) return initial_failure_;

  const double* current = points.initial.coordinates.data();
  std::size_t count = points.initial.count;
  for (std::size_t k = 0; k < indices_.size(); ++k) {
    if (auto stop = poll_propagation(control)) return stop;
    const PointList& w = points.disturbances[k];
    if (w.count == 0) return FixedPlanOutcome{NoScenarioPoints{k + 1}};
    const std::size_t next_count = count * w.count;
    // A stage is reused only if all stages before it were reused too: recomputing stage k sets
    // valid_stages_ to k + 1, which forces stage k + 1 to be recomputed even when its action is
    // unchanged, since its input points are new. With K = 3 and T = 3, going from plan 4 {0,1,1}
    // to plan 5 {0,1,2} recomputes stage 2 alone.
    if (k >= valid_stages_ || stage_action_[k] != indices_[k]) {
      // Lowered before the buffer is overwritten, so an early return below cannot leave a
      // half-written stage marked as valid.
      valid_stages_ = k;
      auto failure = propagate_stage_into(successors_[k], problem.system.stored_stage(k), problem.actions[indices_[k]],
                                          k, current, count, w, problem.safe[k + 1], control);
      // A stop or a failed step is not kept: it ends the search.
      if (failure && !std::holds_alternative<SafetyViolation>(*failure)) return failure;
      stage_action_[k] = indices_[k];
      successor_count_[k] = next_count;
      stage_violation_[k] = std::move(failure);
      valid_stages_ = k + 1;
    }
    // A cached violation rejects every following plan that shares the actions up to stage k
    // without propagating again; the stages after k are not computed for them.
    if (stage_violation_[k]) return stage_violation_[k];
    // The pointer stays good through the next step, which writes successors_[k + 1] and leaves
    // this buffer alone.
    current = successors_[k].data();
    count = next_count;
  }
  return std::nullopt;
}

template <class Record>
PlanEvaluationOf<Record> PlanEvaluator::evaluate_as(std::size_t plan, const RunControl& control) {
  constexpr bool full = std::is_same_v<Record, PlanRecord>;
  const FiniteMinimaxProblem& problem = *search_->problem;
  const SearchLimits& limits = *search_->limits;
  const std::size_t T = indices_.size();
  plan_indices(plan, problem.actions.size(), indices_);
  set_plan_request_id(request_id_, prefix_length_, plan);

  std::optional<FixedPlanOutcome> ended = propagate(control);
  std::optional<sets::Set> made;
  if (!ended && T > 0) {
    // The terminal set copies the last stage's successors, whose buffer the next plan reuses (it
    // recomputes them, as it would after taking them over).
    if constexpr (full) {
      auto set = make_stage_set(problem.initial, request_id_, n_, T, successor_count_[T - 1], successors_[T - 1]);
      if (auto* d = std::get_if<Diagnostic>(&set)) {
        ended = FixedPlanOutcome{as_list(std::move(*d))};
      } else {
        made = std::get<sets::Set>(std::move(set));
      }
    }
    // Marks the last stage as stale while keeping the earlier ones, so the next plan always
    // recomputes it. The T > 0 condition above keeps T - 1 from wrapping.
    valid_stages_ = T - 1;
  }

  // Diagnostics and stops take precedence over the empty-set test below, and that test over a
  // violation.
  if (ended) {
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&*ended)) return end_with<Record>(std::move(*d));
    if (auto* stop = std::get_if<StopReport>(&*ended)) return end_with<Record>(std::move(*stop));
  }
  // A set known to be empty ends the search at plan 0 even if an earlier stage already violated
  // safety. A range starting at a later plan skips this test, but merge_plan_ranges needs plan 0
  // covered first, so the end found there decides the merged outcome.
  if (plan == 0 && any_known_empty(problem)) return end_with<Record>(NoScenarios{});
  if (ended && std::holds_alternative<NoScenarioPoints>(*ended)) return end_with<Record>(NoScenarios{});
  if (ended) {
    // The other endings have returned by now; std::get would throw on anything but a violation.
    const auto& violation = std::get<SafetyViolation>(*ended);
    return record_with<Record>(RejectedPlan{indices_, violation.stage, violation.violating_successor});
  }
  // With T = 0 there are no successors, so the initial set is itself the terminal set, and the T
  // == 0 test also keeps successors_[T - 1] from being indexed.
  WorstCaseOutcome worst = full || T == 0 ? evaluate_worst_case(made ? *made : problem.initial, problem.objective,
                                                                limits.max_points_per_stage, control)
                                          : worst_case_of_rows(successors_[T - 1].data(), successor_count_[T - 1], n_,
                                                               problem.objective, limits.max_points_per_stage, control);
  if (auto* d = std::get_if<std::vector<Diagnostic>>(&worst)) return end_with<Record>(std::move(*d));
  if (auto* stop = std::get_if<StopReport>(&worst)) return end_with<Record>(std::move(*stop));
  if (std::holds_alternative<EmptyVertexSet>(worst)) return end_with<Record>(NoScenarios{});
  auto& found = std::get<WorstCaseValue>(worst);
  if constexpr (full) {
    // indices_ is copied because the evaluator overwrites it for the next plan, whereas the
    // maximizer belongs to this result and can be moved.
    return record_with<Record>(EvaluatedPlan{indices_, found.value, std::move(found.maximizer),
                                             found.evaluated_vertices, made ? *made : problem.initial});
  } else {
    return record_with<Record>(
        CompactEvaluatedPlan{indices_, found.value, std::move(found.maximizer), found.evaluated_vertices});
  }
}

// The template body lives in this source file, so other translation units can link only against
// these two forms; another Record type needs its own instantiation here.
template PlanEvaluationOf<PlanRecord> PlanEvaluator::evaluate_as<PlanRecord>(std::size_t, const RunControl&);
template PlanEvaluationOf<CompactPlanRecord> PlanEvaluator::evaluate_as<CompactPlanRecord>(std::size_t,
                                                                                           const RunControl&);

CompactPlanRecord compact_record(PlanRecord&& record) {
  if (auto* evaluated = std::get_if<EvaluatedPlan>(&record)) {
    return CompactEvaluatedPlan{std::move(evaluated->action_indices), evaluated->value,
                                std::move(evaluated->maximizer), evaluated->evaluated_vertices};
  }
  // RejectedPlan is an alternative of both record types, so it passes through unchanged; only an
  // evaluated plan loses something, its terminal set.
  return std::get<RejectedPlan>(std::move(record));
}

}  // namespace qor::planning::detail
