/*
 * Runs a receding-horizon loop: the current state becomes the initial point of a finite minimax
 * problem, the problem is solved, one action is applied together with a disturbance, and the
 * resulting state starts the next step. The input is validated once, which also fixes the plan
 * count and the disturbance points that the steps share. A solved plan is propagated again to get
 * its tube and worst scenario, and is then remembered. When a later step has no safe plan, the
 * loop follows the remaining actions of the remembered one until they run out. Refused input
 * yields a bare diagnostic, while an end inside the loop yields the trajectory gathered so far.
 */
#include "qor/simulation/closed_loop.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

#include "qor/numeric/float_environment.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/planning/plan_kernel_internal.hpp"
#include "qor/planning/workspace.hpp"
#include "qor/planning/worst_case.hpp"
#include "qor/pruning/certified_search.hpp"
#include "qor/simulation/disturbance_points.hpp"

namespace qor::simulation {

namespace {

using planning::FiniteMinimaxProblem;

// Entries are compared exactly, without a tolerance, so matrices that differ by one rounding error
// count as different, and a NaN entry makes a matrix differ even from itself.
bool same_matrix(const numeric::Matrix& a, const numeric::Matrix& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) {
      if (a.at(i, j) != b.at(i, j)) return false;
    }
  }
  return true;
}

// The ranges must agree in length as well as in values, so a shorter vector that is a prefix of
// the other is not equal to it.
bool same_vector(const numeric::Vector& a, const numeric::Vector& b) {
  return std::ranges::equal(a.values(), b.values());
}

bool same_dynamics(const model::Dynamics& a, const model::Dynamics& b) {
  return same_matrix(a.A, b.A) && same_matrix(a.B, b.B) && same_matrix(a.E, b.E) && same_vector(a.offset, b.offset);
}

// The same points: identities and labels may differ between stages.
bool same_set(const sets::Set& a, const sets::Set& b) {
  const auto& ra = a.stored_representation();
  const auto& rb = b.stored_representation();
  // Stored forms are compared, not geometry: the same region written once as inequalities and once
  // as vertices, or with its rows in another order, counts as different. The error is on the
  // strict side, since such a problem is refused as time-varying rather than simulated wrongly.
  if (ra.index() != rb.index()) return false;
  if (const auto* h = std::get_if<sets::HRepresentation>(&ra)) {
    const auto& g = std::get<sets::HRepresentation>(rb);
    return same_matrix(h->A, g.A) && same_vector(h->b, g.b) && same_matrix(h->A_eq, g.A_eq) && same_vector(h->b_eq, g.b_eq);
  }
  if (const auto* v = std::get_if<sets::VRepresentation>(&ra)) {
    const auto& u = std::get<sets::VRepresentation>(rb);
    return same_matrix(v->V, u.V) && same_matrix(v->R, u.R);
  }
  if (const auto* p = std::get_if<sets::SingletonRepresentation>(&ra)) {
    return same_vector(p->point, std::get<sets::SingletonRepresentation>(rb).point);
  }
  // The kinds of representation not handled above are compared by ambient dimension alone.
  return a.stored_description().ambient_dimension == b.stored_description().ambient_dimension;
}

std::string decimal(std::size_t k) { return std::to_string(k); }

bool all_finite(std::span<const double> x) {
  return std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
}

// The loop takes stage 0 as the model of each real step: it advances the state with the stage 0
// dynamics and draws from or tests against disturbances[0]. That is sound only if the later stages
// repeat them, so the first stage that differs is reported. With a horizon of 1 there is nothing
// to compare.
std::optional<Diagnostic> check_time_invariant(const FiniteMinimaxProblem& problem) {
  const std::size_t T = problem.system.horizon();
  for (std::size_t k = 1; k < T; ++k) {
    if (!same_dynamics(problem.system.stored_stage(k), problem.system.stored_stage(0))) {
      return unsupported("simulation.time_varying",
                         "The dynamics of stage " + decimal(k) +
                             " differ from those of stage 0; the closed loop needs a time-invariant problem.");
    }
  }
  for (std::size_t k = 1; k < problem.disturbances.size(); ++k) {
    if (!same_set(problem.disturbances[k], problem.disturbances[0])) {
      return unsupported("simulation.time_varying",
                         "The disturbance set of stage " + decimal(k) +
                             " differs from that of stage 0; the closed loop needs a time-invariant problem.");
    }
  }
  return std::nullopt;
}

// A state given in the options takes precedence over the problem's initial set. Without one, the
// set must pin down a single point, either as a singleton or as one vertex with no rays; a larger
// set is refused because the loop needs one concrete state to start from.
std::variant<std::vector<double>, Diagnostic> first_state(const FiniteMinimaxProblem& problem,
                                                          const SimulationOptions& options) {
  const std::size_t n = problem.system.dimensions().state_dim;
  if (options.initial_state) {
    const auto& x = *options.initial_state;
    if (x.size() != n) {
      return invalid_input("simulation.initial_state", "The initial state has " + decimal(x.size()) +
                                                           " coordinates; the system has " + decimal(n) + ".");
    }
    if (!all_finite(x)) return invalid_input("simulation.initial_state", "The initial state must be finite.");
    return x;
  }
  const auto& representation = problem.initial.stored_representation();
  std::vector<double> x;
  if (const auto* point = std::get_if<sets::SingletonRepresentation>(&representation)) {
    const auto values = point->point.values();
    x.assign(values.begin(), values.end());
  } else if (const auto* v = std::get_if<sets::VRepresentation>(&representation);
             v != nullptr && v->V.rows() == 1 && v->R.rows() == 0) {
    for (std::size_t j = 0; j < v->V.cols(); ++j) x.push_back(v->V.at(0, j));
  } else {
    return invalid_input("simulation.initial_state", "The initial set is not a single point; give the initial state.");
  }
  if (x.size() != n) {
    return invalid_input("simulation.initial_state", "The initial point has " + decimal(x.size()) +
                                                         " coordinates; the system has " + decimal(n) + ".");
  }
  return x;
}

// The problem of one step: the measured state as its initial point.
std::variant<FiniteMinimaxProblem, Diagnostic> step_problem(const FiniteMinimaxProblem& problem, std::size_t step,
                                                            const std::vector<double>& state) {
  // Creating the vector can fail, and the diagnostic is passed on so that the caller can end the
  // run with it.
  auto point = numeric::Vector::create(state);
  if (auto* d = std::get_if<Diagnostic>(&point)) return std::move(*d);
  const auto& header = problem.initial.stored_description();
  auto initial = sets::Set::singleton(
      {"simulation/step/" + decimal(step), state.size(), header.labels}, std::get<numeric::Vector>(std::move(point)));
  if (auto* d = std::get_if<Diagnostic>(&initial)) return std::move(*d);
  // The whole problem is copied and just the initial set and the request id are replaced, so the
  // caller's problem stays untouched and the horizon, actions and disturbances are the same at
  // each step. For step 3 the id gains the suffix "/step/3".
  FiniteMinimaxProblem out = problem;
  out.initial = std::get<sets::Set>(std::move(initial));
  out.request_id = problem.request_id + "/step/" + decimal(step);
  return out;
}

// Tests the entries that the run will use and fills outside with one flag per step. A sequence
// longer than the step count is accepted and its surplus entries are not looked at. Checking
// happens before the first solve, so a bad entry late in the sequence does not waste the steps
// before it.
std::optional<Diagnostic> check_sequence(const FiniteMinimaxProblem& problem, const planning::RunControl& control,
                                         const SimulationOptions& options, const GivenDisturbance& given,
                                         std::vector<bool>& outside) {
  const std::size_t p = problem.system.dimensions().external_dim;
  if (given.sequence.size() < options.steps) {
    return invalid_input("simulation.disturbance.length", "The disturbance sequence has " +
                                                              decimal(given.sequence.size()) + " entries; " +
                                                              decimal(options.steps) + " steps need as many.");
  }
  // The vector gets its size only here, so it stays empty for the other kinds of disturbance;
  // simulate tests for that before indexing it.
  outside.assign(options.steps, false);
  for (std::size_t k = 0; k < options.steps; ++k) {
    const auto& w = given.sequence[k];
    if (w.size() != p) {
      return invalid_input("simulation.disturbance.dimension", "Disturbance " + decimal(k) + " has " +
                                                                   decimal(w.size()) + " coordinates; the system has " +
                                                                   decimal(p) + ".");
    }
    if (!all_finite(w))
      return invalid_input("simulation.disturbance.finite", "Disturbance " + decimal(k) + " must be finite.");
    // Membership has more than two answers. Anything but inside, including a case that could not
    // be decided, needs allow_outside and is then flagged as outside, so the flag means "not shown
    // to be inside".
    const auto membership = disturbance_membership(problem.disturbances[0], w, control.absolute_tolerance,
                                                   control.relative_tolerance);
    if (membership == Membership::inside) continue;
    if (!given.allow_outside) {
      return unsupported("simulation.disturbance.outside",
                         membership == Membership::outside
                             ? "Disturbance " + decimal(k) +
                                   " lies outside the disturbance set, which voids the robustness guarantee; allow "
                                   "disturbances outside the set to use it."
                             : "Disturbance " + decimal(k) +
                                   " cannot be shown inside the disturbance set (only points and boxes are tested); "
                                   "allow disturbances outside the set to use it.");
    }
    outside[k] = true;
  }
  return std::nullopt;
}

// What a solve found: the least minimising plan, or that no plan is safe, or how it ended.
struct Solved {
  std::vector<std::size_t> plan;  // empty: no safe plan
  std::size_t plans = 0;
  std::size_t minimizing = 0;
  std::size_t candidates = 0;
  std::size_t pruned = 0;
  std::size_t rejected = 0;
};
// Carries the reason a step could not be solved up to finish. The diagnostic is filled in just
// when the underlying analysis supplied one; otherwise the message has to explain the end alone.
struct SolveEnd {
  Ending ending;
  std::string message;
  std::optional<Diagnostic> diagnostic;
};

// Turns a plan number into one action index per stage. The vector is given its T entries
// beforehand because plan_indices writes into it.
std::vector<std::size_t> plan_digits(std::size_t number, std::size_t K, std::size_t T) {
  std::vector<std::size_t> digits(T, 0);
  planning::detail::plan_indices(number, K, digits);
  return digits;
}

// Translates the outcomes that hold no search result. Callers must have handled the optimal and
// infeasible cases first: whatever remains after the three tests is taken to be a StopReport, and
// std::get throws if it is not. A numerical failure ends the run as failed, any other stop reason
// as stopped. Of several diagnostics the first is reported.
template <class Outcome>
std::variant<Solved, SolveEnd> end_of(const Outcome& outcome, std::size_t step) {
  const std::string at = "Step " + decimal(step) + ": ";
  if (std::holds_alternative<planning::EmptyCatalogue>(outcome)) return SolveEnd{Ending::failed, at + "the action catalogue is empty.", {}};
  if (std::holds_alternative<planning::NoScenarios>(outcome)) return SolveEnd{Ending::failed, at + "no scenario points.", {}};
  if (const auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) return SolveEnd{Ending::failed, at + d->front().message, d->front()};
  const auto& stop = std::get<StopReport>(outcome);
  return SolveEnd{stop.reason == StopReason::numerical_failure ? Ending::failed : Ending::stopped, at + stop.message, {}};
}

// Both methods fill the same Solved, so the loop need not know which one ran. An infeasible
// problem is a normal result here, returned with an empty plan, because the loop may still follow
// an earlier plan; other outcomes without a plan become a SolveEnd.
std::variant<Solved, SolveEnd> solve(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                                     const planning::RunControl& control, const SimulationOptions& options,
                                     std::size_t step, std::size_t plan_count, planning::SearchWorkspace& workspace) {
  const std::size_t K = problem.actions.size();
  const std::size_t T = problem.system.horizon();
  Solved solved;
  solved.plans = plan_count;
  if (options.method == Method::pruned) {
    const auto outcome = pruning::search_certified_minimax(problem, limits, control, options.search);
    const pruning::CertifiedReport* report = nullptr;
    if (const auto* o = std::get_if<pruning::CertifiedOptimal>(&outcome)) {
      report = &o->report;
      // Several plans may share the least worst value. The first listed index is the one applied,
      // and the number of ties is kept in minimizing.
      solved.plan = plan_digits(o->minimizing_plan_indices.front(), K, T);
      solved.minimizing = o->minimizing_plan_indices.size();
    } else if (const auto* i = std::get_if<pruning::CertifiedInfeasible>(&outcome)) {
      report = &i->report;
    } else {
      return end_of(outcome, step);
    }
    solved.candidates = report->candidate_plans;
    solved.pruned = report->pruned_plans;
    solved.rejected = report->rejected_plans;
    return solved;
  }
  planning::SearchOptions search = options.search;
  // Records are not stored, since the loop needs just the number of rejected plans, which the
  // callback counts as they pass. The counter is a plain integer without locking, so this relies
  // on the callback not being run by two threads at once.
  search.keep_records = false;
  std::size_t rejected = 0;
  const auto count = [&rejected](std::size_t, const planning::CompactPlanRecord& record) {
    if (std::holds_alternative<planning::RejectedPlan>(record)) ++rejected;
  };
  const auto outcome = planning::search_finite_minimax_compact(problem, limits, control, search, workspace, count);
  if (const auto* o = std::get_if<planning::CompactOptimal>(&outcome)) {
    solved.plan = plan_digits(o->minimizing_plan_indices.front(), K, T);
    solved.minimizing = o->minimizing_plan_indices.size();
  } else if (!std::holds_alternative<planning::Infeasible>(outcome)) {
    return end_of(outcome, step);
  }
  solved.rejected = rejected;
  // This search has no pruning, so pruned stays 0 and each plan that was not rejected is a
  // candidate: with 3 actions over 2 stages there are 9 plans, and 4 rejections leave 5
  // candidates.
  solved.candidates = plan_count - rejected;
  return solved;
}

// The applied plan as the search saw it: its worst value, its reachable tube and the disturbance
// point of each stage of its worst scenario.
struct PlanDetail {
  double value = 0.0;
  std::vector<StateBox> tube;
  std::vector<std::size_t> worst_disturbances;  // point indices, one per stage
};

// Gives the smallest axis-aligned box around the stored points. The vertices (0, 3) and (2, 1)
// give lower (0, 1) and upper (2, 3), while a singleton gives equal bounds. A set that is not a
// singleton must be stored by vertices with at least one row, because row 0 seeds the minimum and
// maximum.
StateBox box_of(const sets::Set& set, std::size_t n) {
  StateBox box{std::vector<double>(n), std::vector<double>(n)};
  if (const auto* p = std::get_if<sets::SingletonRepresentation>(&set.stored_representation())) {
    for (std::size_t j = 0; j < n; ++j) box.lower[j] = box.upper[j] = p->point.at(j);
    return box;
  }
  const auto& V = std::get<sets::VRepresentation>(set.stored_representation()).V;
  for (std::size_t j = 0; j < n; ++j) {
    double lo = V.at(0, j);
    double hi = lo;
    for (std::size_t i = 1; i < V.rows(); ++i) {
      lo = std::min(lo, V.at(i, j));
      hi = std::max(hi, V.at(i, j));
    }
    box.lower[j] = lo;
    box.upper[j] = hi;
  }
  return box;
}

// The search hands back plan numbers rather than sets, so the chosen plan is propagated once more
// as a fixed plan to recover its reachable sets, worst value and worst scenario. It uses the same
// limits and tolerances as the search. A plan that the search accepted but that does not propagate
// here ends the run as failed instead of being applied.
std::variant<PlanDetail, SolveEnd> detail_of(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                                             const planning::RunControl& control, const std::vector<std::size_t>& plan,
                                             std::size_t disturbance_points, std::size_t step) {
  const std::size_t n = problem.system.dimensions().state_dim;
  const std::size_t T = plan.size();
  planning::FixedPlanProblem fixed{problem.system, problem.initial, {}, problem.disturbances, problem.safe,
                                   problem.request_id + "/applied"};
  for (const std::size_t a : plan) fixed.controls.push_back(problem.actions[a]);
  const auto propagated = planning::propagate_fixed_plan(fixed, limits.max_points_per_stage, control);
  const auto* reach = std::get_if<planning::PropagatedPlan>(&propagated);
  const std::string at = "Step " + decimal(step) + ": ";
  if (reach == nullptr) {
    if (const auto* d = std::get_if<std::vector<Diagnostic>>(&propagated)) return SolveEnd{Ending::failed, at + d->front().message, d->front()};
    if (const auto* s = std::get_if<StopReport>(&propagated)) {
      return SolveEnd{s->reason == StopReason::numerical_failure ? Ending::failed : Ending::stopped, at + s->message, {}};
    }
    // Neither a diagnostic nor a stop report was returned, so the propagation itself turned the
    // plan down.
    return SolveEnd{Ending::failed, at + "the minimising plan did not propagate safely.", {}};
  }
  const auto worst = planning::evaluate_worst_case(reach->reachable.back(), problem.objective,
                                                   limits.max_points_per_stage, control);
  const auto* value = std::get_if<planning::WorstCaseValue>(&worst);
  if (value == nullptr) return SolveEnd{Ending::failed, at + "the minimising plan has no worst value.", {}};
  PlanDetail detail;
  detail.value = value->value;
  for (const auto& set : reach->reachable) detail.tube.push_back(box_of(set, n));
  // Terminal vertices are in scenario order (the initial point is one, so the disturbance
  // indices are the digits, first stage most significant): the first row equal to the maximiser
  // is the first attaining the worst value.
  const auto& V = std::get<sets::VRepresentation>(reach->reachable.back().stored_representation()).V;
  std::size_t row = 0;
  for (; row < V.rows(); ++row) {
    bool equal = true;
    // The comparison is exact, so it finds the row only if the maximiser repeats one of the
    // terminal vertices coordinate for coordinate.
    for (std::size_t j = 0; j < n && equal; ++j) equal = V.at(row, j) == value->maximizer[j];
    if (equal) break;
  }
  detail.worst_disturbances.assign(T, 0);
  // Reads the row number as T digits in base disturbance_points, last stage first. With 3 points,
  // 2 stages and row 5, stage 1 gets 5 % 3 = 2, the row becomes 5 / 3 = 1, and stage 0 gets 1;
  // indeed 1 * 3 + 2 = 5. The decrement inside the condition lets the unsigned k reach 0 without
  // wrapping into the loop body.
  for (std::size_t k = T; k-- > 0;) {
    detail.worst_disturbances[k] = row % disturbance_points;
    row /= disturbance_points;
  }
  return detail;
}

// Any result other than a number becomes nullopt. The callers treat that differently: at the start
// of a step it ends the run, while in finish it is recorded as NaN.
std::optional<double> objective_at(const FiniteMinimaxProblem& problem, std::span<const double> x) {
  const auto value = problem.objective.evaluate(x);
  if (const auto* v = std::get_if<double>(&value)) return *v;
  return std::nullopt;
}

// What validate works out once and the loop then relies on. The plan count is taken from step 0
// and stays right later, because the steps differ in their initial point and request id, not in
// their actions or horizon.
struct Validated {
  std::vector<double> state;
  std::size_t plan_count = 0;
  planning::PointList disturbance_points;
  std::vector<bool> outside;
};

// Checks run in dependency order: the horizon must be at least 1 and the stages alike before
// disturbances[0] may stand for each stage, and the start state must exist before the first step's
// problem can be built and its plans counted. A failure here returns a diagnostic and no
// trajectory.
std::variant<Validated, Diagnostic> validate(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                                             const planning::RunControl& control, const SimulationOptions& options) {
  if (options.steps == 0 || options.steps > max_steps) {
    return invalid_input("simulation.steps", "The step count must be between 1 and " + decimal(max_steps) + ".");
  }
  if (problem.system.horizon() == 0) {
    return unsupported("simulation.horizon", "The closed loop needs a problem of at least one stage.");
  }
  if (auto d = check_time_invariant(problem)) return std::move(*d);
  Validated v;
  auto state = first_state(problem, options);
  if (auto* d = std::get_if<Diagnostic>(&state)) return std::move(*d);
  v.state = std::get<std::vector<double>>(std::move(state));
  if (options.search.threads > 1024) return invalid_input("simulation.threads", "At most 1024 threads.");
  auto first = step_problem(problem, 0, v.state);
  if (auto* d = std::get_if<Diagnostic>(&first)) return std::move(*d);
  const auto count = planning::count_plans(std::get<FiniteMinimaxProblem>(first), limits);
  if (const auto* end = std::get_if<planning::SearchEnd>(&count)) {
    if (const auto* d = std::get_if<std::vector<Diagnostic>>(end)) return d->front();
    if (std::holds_alternative<planning::EmptyCatalogue>(*end)) {
      return invalid_input("simulation.actions", "The action catalogue is empty.");
    }
    return invalid_input("simulation.disturbance", "The disturbance set has no points.");
  }
  v.plan_count = std::get<std::size_t>(count);
  const auto& w = problem.disturbances[0];
  // Required whatever the source of the disturbances, since a set that passes is a point or a
  // bounded vertex set, which can be listed point by point.
  if (!can_draw(w)) {
    return unsupported("simulation.disturbance",
                       "The disturbance set must be a point or a bounded V set with at least one vertex.");
  }
  // The list is kept because the worst scenario is stored as indices into it, and its count is the
  // base used to decode them.
  auto points = planning::enumerate_points(w, limits.max_points_per_stage);
  if (auto* d = std::get_if<Diagnostic>(&points)) return std::move(*d);
  v.disturbance_points = std::get<planning::PointList>(std::move(points));
  if (const auto* given = std::get_if<GivenDisturbance>(&options.disturbance)) {
    if (auto d = check_sequence(problem, control, options, *given, v.outside)) return std::move(*d);
  }
  return v;
}

// The most recent plan that was solved, with the step it was solved at. Entry i of plan and of
// worst_disturbances belongs to step + i, which lets a later step without a safe plan pick up
// where this one stands.
struct LastPlan {
  std::size_t step = 0;
  std::vector<std::size_t> plan;
  double value = 0.0;
  std::vector<std::size_t> worst_disturbances;
};

// The disturbance of step k, whose applied action is stage k - last.step of the last solved plan.
std::vector<double> disturbance_for(const FiniteMinimaxProblem& problem, const SimulationOptions& options,
                                    const Validated& v, const LastPlan& last, std::size_t k,
                                    std::optional<Generator>& generator) {
  // The generator exists exactly when random disturbances were asked for, so its presence selects
  // the source. It is passed by reference and keeps its state between steps, so successive draws
  // continue one seeded stream.
  if (generator) return draw(problem.disturbances[0], *generator);
  if (std::holds_alternative<WorstDisturbance>(options.disturbance)) {
    // For a plan solved at step 4, step 6 takes entry 2 of that plan's worst scenario. On tail
    // steps the disturbance thus still comes from the scenario that was worst when the plan was
    // made.
    const auto w = v.disturbance_points.point(last.worst_disturbances[k - last.step]);
    return {w.begin(), w.end()};
  }
  return std::get<GivenDisturbance>(options.disturbance).sequence[k];
}

}  // namespace

// Each step tries a fresh solve first and falls back on the remembered plan only if that finds no
// safe one. The sink receives a record for each finished step; a step that ends the run early
// gives no record, and the trajectory then reports the state at which that step began.
SimulationOutcome simulate(const FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                           const planning::RunControl& control, const SimulationOptions& options,
                           const StepSink& sink) {
  // The plant step and the draws run here, outside the analyses' own guards.
  const numeric::FloatEnvironmentGuard environment;
  auto checked = validate(problem, limits, control, options);
  if (auto* d = std::get_if<Diagnostic>(&checked)) return std::move(*d);
  Validated& v = std::get<Validated>(checked);
  const std::size_t T = problem.system.horizon();
  // Solves see the deadline but not the stop token, so that a stop ends the loop between steps.
  planning::RunControl solve_control{{}, control.deadline, control.absolute_tolerance, control.relative_tolerance};
  std::optional<Generator> generator;
  if (const auto* random = std::get_if<RandomDisturbance>(&options.disturbance)) generator.emplace(random->seed);

  // Worker threads and evaluation storage kept across the steps' searches.
  planning::SearchWorkspace workspace;
  Trajectory trajectory;
  // The start state is moved out of v, which from here on is read just for its plan count,
  // disturbance points and outside flags.
  std::vector<double> x = std::move(v.state);
  std::optional<LastPlan> last;
  // Moves the trajectory out, so each call must be returned at once and nothing may use the
  // trajectory afterwards. It reads x at the time of the call, which is the state before the
  // current step unless that step has completed.
  const auto finish = [&](Ending ending, std::string message, std::optional<Diagnostic> diagnostic) {
    trajectory.ending = ending;
    trajectory.message = std::move(message);
    trajectory.diagnostic = std::move(diagnostic);
    trajectory.final_state = x;
    trajectory.final_objective = objective_at(problem, x).value_or(std::nan(""));
    return std::move(trajectory);
  };
  for (std::size_t k = 0; k < options.steps; ++k) {
    if (control.stop_token.stop_requested()) {
      return finish(Ending::stopped, "Stopped on request before step " + decimal(k) + ".", {});
    }
    StepRecord record;
    record.step = k;
    record.state = x;
    const auto here = objective_at(problem, x);
    if (!here) return finish(Ending::failed, "Step " + decimal(k) + ": the objective cannot be evaluated at the state.", {});
    record.state_objective = *here;
    auto made = step_problem(problem, k, x);
    if (auto* d = std::get_if<Diagnostic>(&made)) return finish(Ending::failed, "Step " + decimal(k) + ": " + d->message, *d);
    const auto& window = std::get<FiniteMinimaxProblem>(made);

    const auto start = std::chrono::steady_clock::now();
    auto result = solve(window, limits, solve_control, options, k, v.plan_count, workspace);
    // Covers the search alone; the propagation in detail_of is not included.
    record.solve_time = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    if (auto* end = std::get_if<SolveEnd>(&result)) return finish(end->ending, std::move(end->message), std::move(end->diagnostic));
    auto& solved = std::get<Solved>(result);
    record.plans = solved.plans;
    record.minimizing = solved.minimizing;
    record.candidates = solved.candidates;
    record.pruned = solved.pruned;
    record.rejected = solved.rejected;

    if (!solved.plan.empty()) {
      // Must run before the plan is moved into last on the lines below.
      auto detail = detail_of(window, limits, solve_control, solved.plan, v.disturbance_points.count, k);
      if (auto* end = std::get_if<SolveEnd>(&detail)) return finish(end->ending, std::move(end->message), std::move(end->diagnostic));
      auto& d = std::get<PlanDetail>(detail);
      last = LastPlan{k, std::move(solved.plan), d.value, std::move(d.worst_disturbances)};
      record.source = StepSource::solved;
      record.tube = std::move(d.tube);
    } else if (last && k - last->step < T) {
      record.source = StepSource::tail;
    } else {
      return finish(Ending::no_tail,
                    last ? "Step " + decimal(k) + " has no safe plan and the plan of step " + decimal(last->step) +
                               " has no action left."
                         : "Step " + decimal(k) + " has no safe plan and no earlier plan to follow.",
                    {});
    }
    // Zero when this step was solved, so the first action of the new plan is applied; on a tail
    // step it counts how far the older plan has been followed.
    const std::size_t offset = k - last->step;
    record.plan_step = last->step;
    record.plan = last->plan;
    record.action_index = last->plan[offset];
    record.action = problem.actions[record.action_index];
    // On a tail step this is still the value computed when the plan was solved, not a new
    // prediction from the current state.
    record.predicted_worst = last->value;

    record.disturbance = disturbance_for(problem, options, v, *last, k, generator);
    record.disturbance_outside = !v.outside.empty() && v.outside[k];

    // Stage 0 serves for each step of the run because the dynamics were checked to be the same at
    // each stage.
    auto next = problem.system.step(0, x, record.action, record.disturbance);
    if (auto* d = std::get_if<Diagnostic>(&next)) return finish(Ending::failed, "Step " + decimal(k) + ": " + d->message, *d);
    if (auto* s = std::get_if<StopReport>(&next)) return finish(Ending::failed, "Step " + decimal(k) + ": " + s->message, {});
    record.next_state = std::get<std::vector<double>>(std::move(next));
    // The next state is one stage ahead, hence safe[1]. The result is recorded but does not end
    // the run, so a disturbance from outside the set can drive the state out of the safe set and
    // the loop still goes on to try another solve.
    record.next_state_safe = planning::safe_contains(problem.safe[1], record.next_state, control.absolute_tolerance,
                                                     control.relative_tolerance) == planning::Containment::inside;
    // Copied rather than moved, since the sink and the stored record still need next_state. The
    // sink must also be called before the record is moved into the trajectory, which would leave
    // it emptied.
    x = record.next_state;
    ++trajectory.steps_taken;
    if (sink) sink(record);
    if (options.keep_steps) trajectory.steps.push_back(std::move(record));
  }
  return finish(Ending::completed, "", {});
}

}  // namespace qor::simulation
