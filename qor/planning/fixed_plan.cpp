/*
 * Pushes the product of initial and disturbance points through the system under one control
 * sequence and tests each resulting state against the safe set of its state time. A request is
 * validated first, and its sets are turned into flat point lists only after the checks have
 * passed. Propagation then goes stage by stage: the successors of the current points are computed
 * and tested, stored as a V set, and read back from that set as the next current points. The first
 * stop, numerical failure, violation or empty point set ends the run with its own outcome, so the
 * order of polls, steps and tests decides what the caller sees.
 */
#include "qor/planning/fixed_plan_internal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qor/model/step_internal.hpp"
#include "qor/numeric/finite.hpp"
#include "qor/numeric/float_environment.hpp"

namespace qor::planning {
namespace {

using numeric::Matrix;
using sets::Set;

constexpr const char* cancelled_message = "Fixed-plan propagation cancelled.";
constexpr const char* deadline_message = "Fixed-plan propagation deadline expired.";
constexpr const char* safe_representation_message =
    "Safe set requires H, singleton, universal or empty representation.";

// NaN and infinity fail the first test; zero is accepted and makes the containment comparisons
// exact.
bool tolerance_ok(double t) { return is_finite(t) && t >= 0.0; }

// An empty span passes, so a system without control coordinates has valid controls.
bool all_finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return is_finite(v); });
}

// Length-prefixed, so that no choice of identities can make two different inputs collide.
void append_length_prefixed(std::string& out, std::string_view s) {
  // digits10 is one less than the digit count of the largest size_t, so the extra place lets every
  // length fit and to_chars cannot run out of room. "a" and "bc" give 1:a2:bc, while "ab" and "c"
  // give 2:ab1:c.
  char digits[std::numeric_limits<std::size_t>::digits10 + 1];
  const auto end = std::to_chars(digits, digits + sizeof digits, s.size()).ptr;
  out.append(digits, end);
  out += ':';
  out += s;
}

// Goes coordinate by coordinate, and the first one that is outside or nonfinite decides. The
// caller must have matched the length of x to that of s; a point without coordinates is inside.
Containment singleton_contains(const numeric::Vector& s, std::span<const double> x, double a, double r) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!is_finite(x[i])) return Containment::nonfinite;
    const double si = s.at(i);
    // The floor of 1 keeps the relative part from vanishing near zero. With a = r = 1e-9,
    // coordinates near 1000 may differ by about 1e-6, and coordinates near 0.5 by 2e-9.
    const double scale = std::max({1.0, std::fabs(x[i]), std::fabs(si)});
    const double tol = r * scale + a;
    // An infinite tolerance would accept every deviation, so it is reported instead. With a finite
    // one, a difference that itself overflows to infinity counts as outside.
    if (!is_finite(tol)) return Containment::nonfinite;
    if (std::fabs(x[i] - si) > tol) return Containment::outside;
  }
  return Containment::inside;
}

// One block of rows of an H description; `equality` selects |sum - b| over sum - b.
Containment rows_contain(const Matrix& m, const numeric::Vector& b, bool equality, std::span<const double> x,
                         double a, double r) {
  // The first row that fails decides, so a violated row hides a nonfinite sum further down. A
  // block without rows returns inside, which is how a description with no equalities passes that
  // half of the test.
  for (std::size_t i = 0; i < m.rows(); ++i) {
    double sum = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) sum += m.at(i, j) * x[j];
    const double bi = b.at(i);
    const double scale = std::max({1.0, std::fabs(sum), std::fabs(bi)});
    // A NaN sum would make `d > tol` false and pass as inside, so it has to leave here, before the
    // scale computed from it is used.
    if (!is_finite(sum)) return Containment::nonfinite;
    const double tol = r * scale + a;
    if (!is_finite(tol)) return Containment::nonfinite;
    // For b = 2 and a sum of 1.5 the inequality has d = -0.5 and holds with slack, while the
    // equality has d = 0.5 and fails unless the tolerance covers it.
    const double d = equality ? std::fabs(sum - bi) : sum - bi;
    if (d > tol) return Containment::outside;
  }
  return Containment::inside;
}

// Maps a containment result other than inside to the outcome it ends the propagation with.
FixedPlanOutcome containment_failure(Containment c, std::size_t stage, std::span<const double> point) {
  switch (c) {
    case Containment::outside:
      // The point is copied because the span may view a successor buffer that is gone once the
      // propagation has returned.
      return SafetyViolation{stage, std::vector<double>(point.begin(), point.end())};
    case Containment::unsupported:
      return single_diagnostic("fixed_plan.safe.representation", safe_representation_message,
                               static_cast<std::int32_t>(DiagnosticKind::unsupported));
    // Callers come here only with a result other than inside; that case is listed so that the
    // switch covers the whole enumeration.
    case Containment::nonfinite:
    case Containment::inside:
      break;
  }
  return StopReport{StopReason::numerical_failure, "Nonfinite safe-set arithmetic."};
}

}  // namespace

namespace {

// The checks of the point enumeration, which need only the point count: the count, or the
// enumeration's Diagnostic.
std::variant<std::size_t, Diagnostic> point_count(const Set& set, std::size_t limit) {
  const auto& rep = set.stored_representation();
  // An empty set needs no capacity, so it gives 0 even under a limit of 0, where a singleton is
  // refused.
  if (std::holds_alternative<sets::EmptyRepresentation>(rep)) return std::size_t{0};
  if (std::holds_alternative<sets::SingletonRepresentation>(rep)) {
    if (limit == 0) return unsupported("fixed_plan.capacity", "Initial or disturbance point exceeds caller limit.");
    return std::size_t{1};
  }
  if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) {
    // A ray makes the set unbounded, and its vertices alone would then not describe it.
    if (v->R.rows() != 0) return unsupported("fixed_plan.bounded", "Unbounded V sets are unsupported.");
    // A count equal to the limit passes. A V description without vertices gives 0 and is then
    // treated like an empty set.
    if (v->V.rows() > limit) return unsupported("fixed_plan.capacity", "Point count exceeds caller limit.");
    return v->V.rows();
  }
  // H descriptions and the universal set end here, since neither lists its points.
  return unsupported("fixed_plan.representation",
                     "Initial and disturbance sets require complete bounded V descriptions or singletons.");
}

// The points of a set whose point_count passed.
PointList copy_points(const Set& set, std::size_t count) {
  const std::size_t d = set.stored_description().ambient_dimension;
  const auto& rep = set.stored_representation();
  // The count is kept even when no coordinates follow: in dimension 0, `point(i)` gives an empty
  // span for each of the `count` points. An empty set keeps both the zero count and the empty
  // storage.
  PointList points{d, count, {}};
  if (const auto* s = std::get_if<sets::SingletonRepresentation>(&rep)) {
    const auto values = s->point.values();
    points.coordinates.assign(values.begin(), values.end());
  } else if (const auto* v = std::get_if<sets::VRepresentation>(&rep); v != nullptr && d != 0) {
    // Rows without coordinates need nothing copied, however many.
    points.coordinates.reserve(count * d);
    // Row by row, because `PointList::point` expects the coordinates of one point to be adjacent.
    for (std::size_t i = 0; i < count; ++i) {
      for (std::size_t j = 0; j < d; ++j) points.coordinates.push_back(v->V.at(i, j));
    }
  }
  return points;
}

}  // namespace

std::variant<PointList, Diagnostic> enumerate_points(const Set& set, std::size_t limit) {
  // The limit is tested on the count alone, so a set that is too large is refused before its
  // points are allocated.
  auto count = point_count(set, limit);
  if (auto* d = std::get_if<Diagnostic>(&count)) return std::move(*d);
  return copy_points(set, std::get<std::size_t>(count));
}

Containment safe_contains(const Set& safe, std::span<const double> point, double absolute_tolerance,
                          double relative_tolerance) {
  // Every coefficient read below is indexed by the point's coordinates.
  if (point.size() != safe.stored_description().ambient_dimension) return Containment::unsupported;
  return std::visit(
      [&](const auto& rep) -> Containment {
        using Rep = std::decay_t<decltype(rep)>;
        if constexpr (std::is_same_v<Rep, sets::HRepresentation>) {
          // Inequalities come first, so a point that violates one is outside even if an equality
          // row would give a nonfinite sum.
          const Containment c = rows_contain(rep.A, rep.b, false, point, absolute_tolerance, relative_tolerance);
          if (c != Containment::inside) return c;
          return rows_contain(rep.A_eq, rep.b_eq, true, point, absolute_tolerance, relative_tolerance);
        } else if constexpr (std::is_same_v<Rep, sets::SingletonRepresentation>) {
          return singleton_contains(rep.point, point, absolute_tolerance, relative_tolerance);
        } else if constexpr (std::is_same_v<Rep, sets::UniversalRepresentation>) {
          // No arithmetic takes place, so the tolerances play no part; propagate_stage relies on
          // this when it skips the test for universal sets.
          return Containment::inside;
        } else if constexpr (std::is_same_v<Rep, sets::EmptyRepresentation>) {
          return Containment::outside;
        } else {
          // A new alternative in the representation variant fails to compile here until it is
          // given a rule of its own.
          static_assert(std::is_same_v<Rep, sets::VRepresentation>, "a representation without a containment rule");
          // Membership in a convex hull cannot be read off row by row. validate_fixed_plan refuses
          // such safe sets beforehand, so a validated propagation does not get this result.
          return Containment::unsupported;
        }
      },
      safe.stored_representation());
}

std::variant<Set, Diagnostic> make_reachable_set(const FixedPlanProblem& problem, std::size_t stage,
                                                 PointList successors) {
  return detail::make_stage_set(problem.initial, problem.request_id, problem.system.dimensions().state_dim, stage,
                                std::move(successors));
}

namespace detail {

namespace {

// The V set of a stage from its vertex matrix, or the matrix's Diagnostic.
std::variant<Set, Diagnostic> stage_set_of(const Set& initial_set, std::string_view request_id, std::size_t n,
                                           std::size_t stage, std::variant<Matrix, Diagnostic> vertices) {
  // With zero rays the stage set is bounded, so enumerate_points can take it as input again.
  auto rays = Matrix::create(numeric::AuthoredMatrix{0, n, {}});
  // If both matrices failed, the Diagnostic of the vertices is the one reported.
  if (auto* d = std::get_if<Diagnostic>(&vertices)) return std::move(*d);
  if (auto* d = std::get_if<Diagnostic>(&rays)) return std::move(*d);

  const auto& initial = initial_set.stored_description();
  char digits[std::numeric_limits<std::size_t>::digits10 + 1];
  const auto digits_end = std::to_chars(digits, digits + sizeof digits, stage).ptr;
  std::string id;
  // Only a starting capacity; a longer id still grows as needed.
  id.reserve(32 + initial.id.size() + request_id.size());
  id += "fixed-plan/";
  // Initial id "x0", request "r7" and stage 3 give fixed-plan/2:x02:r73. The stage needs no
  // prefix, because the two lengths before it fix where it starts.
  append_length_prefixed(id, initial.id);
  append_length_prefixed(id, request_id);
  id.append(digits, digits_end);
  return Set::v_polyhedron(
      sets::SetHeader{std::move(id), n, initial.labels},
      sets::VRepresentation{std::get<Matrix>(std::move(vertices)), std::get<Matrix>(std::move(rays))});
}

std::optional<Diagnostic> storage_overflow(std::size_t c, std::size_t n) {
  // Tests c * n without forming it, and the zero test also guards the division. If the largest
  // value were 255, c = 50 would allow n up to 255 / 50 = 5 (250 values) and refuse n = 6 (300).
  if (c != 0 && n > std::numeric_limits<std::size_t>::max() / c) {
    return unsupported("fixed_plan.storage", "Candidate matrix exceeds size_t.");
  }
  return std::nullopt;
}

}  // namespace

std::variant<Set, Diagnostic> make_stage_set(const Set& initial_set, std::string_view request_id, std::size_t n,
                                             std::size_t stage, PointList successors) {
  const std::size_t c = successors.count;
  if (auto d = storage_overflow(c, n)) return std::move(*d);
  return stage_set_of(initial_set, request_id, n, stage,
                      Matrix::create(numeric::AuthoredMatrix{c, n, std::move(successors.coordinates)}));
}

std::variant<Set, Diagnostic> make_stage_set(const Set& initial_set, std::string_view request_id, std::size_t n,
                                             std::size_t stage, std::size_t count,
                                             std::span<const double> coordinates) {
  if (auto d = storage_overflow(count, n)) return std::move(*d);
  // The authored form of a nonempty row-major matrix is read through this view; any other shape
  // takes the authored path itself, so both overloads give the same matrix or the same Diagnostic.
  const bool viewable = n != 0 && count <= std::numeric_limits<std::size_t>::max() / n &&
                        count * n == coordinates.size() && count != 0 &&
                        n <= static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // Rows are n values apart and columns one, so count = 2 and n = 3 read six values with row 1
  // starting at offset 3. The stride is signed, hence the bound on n in `viewable`.
  auto vertices = viewable ? Matrix::create(numeric::DenseView{
                                 coordinates.data(), coordinates.size(), count, n, static_cast<std::ptrdiff_t>(n), 1,
                                 static_cast<std::int32_t>(numeric::DenseLayout::row_major)})
                           : Matrix::create(numeric::AuthoredMatrix{
                                 count, n, std::vector<double>(coordinates.begin(), coordinates.end())});
  return stage_set_of(initial_set, request_id, n, stage, std::move(vertices));
}

}  // namespace detail

namespace detail {

// The first failing check picks the Diagnostic, so reordering them changes what a request with
// several faults reports. Propagation indexes stages, controls and coordinates without testing
// again and depends on a request having passed here.
std::variant<ScenarioPoints, Diagnostic> validate_fixed_plan(const FixedPlanProblem& problem,
                                                             std::size_t max_points_per_stage,
                                                             const RunControl& control) {
  const auto dims = problem.system.dimensions();
  const std::size_t n = dims.state_dim;
  const std::size_t T = problem.system.horizon();
  if (problem.request_id.empty()) {
    return invalid_input("fixed_plan.request", "A nonempty caller-unique request ID is required.");
  }
  // Stage k leads from state time k to k + 1, hence one more safe set than stages; T = 0 needs one
  // safe set and no controls. The loops below index by stage, so the sizes must be settled first.
  if (problem.controls.size() != T || problem.disturbances.size() != T || problem.safe.size() != T + 1) {
    return invalid_input("fixed_plan.horizon", "Controls, disturbances and safe sets must match the system horizon.");
  }
  if (!tolerance_ok(control.absolute_tolerance) || !tolerance_ok(control.relative_tolerance)) {
    return invalid_input("fixed_plan.numerical", "Numerical tolerances must be finite and nonnegative.");
  }
  const auto& initial = problem.initial.stored_description();
  if (initial.ambient_dimension != n) {
    return invalid_input("fixed_plan.initial.dimension", "Initial state dimension differs from model.");
  }
  for (std::size_t k = 0; k < T; ++k) {
    if (problem.controls[k].size() != dims.control_dim ||
        problem.disturbances[k].stored_description().ambient_dimension != dims.external_dim) {
      return invalid_input("fixed_plan.stage.dimension", "Control or disturbance dimension differs from model.");
    }
    if (!all_finite(problem.controls[k])) return invalid_input("fixed_plan.control", "Controls must be finite.");
  }
  for (const Set& safe : problem.safe) {
    const auto& s = safe.stored_description();
    // Names are compared only when both sets have them; an unlabelled set fits any naming.
    const bool labels_differ = !s.labels.empty() && !initial.labels.empty() && s.labels != initial.labels;
    if (s.ambient_dimension != n || labels_differ) {
      return invalid_input("fixed_plan.safe.dimension",
                           "Safe set dimensions or named coordinates differ from initial state.");
    }
    // Refused before any state is computed; otherwise it would surface only at the first
    // containment test against this set.
    if (std::holds_alternative<sets::VRepresentation>(safe.stored_representation())) {
      return unsupported("fixed_plan.safe.representation", safe_representation_message);
    }
  }

  // Every remaining check needs only point counts, so nothing is copied before they have all
  // passed.
  auto initial_count = point_count(problem.initial, max_points_per_stage);
  if (auto* d = std::get_if<Diagnostic>(&initial_count)) return std::move(*d);
  std::vector<std::size_t> counts;
  counts.reserve(T);
  for (const Set& w : problem.disturbances) {
    auto count = point_count(w, max_points_per_stage);
    if (auto* d = std::get_if<Diagnostic>(&count)) return std::move(*d);
    counts.push_back(std::get<std::size_t>(count));
  }

  // The scenario count, in divisions so that no product overflows; an empty stage ends the count.
  std::size_t c = std::get<std::size_t>(initial_count);
  // With a limit of 10, two initial points and stages of 3 and 2 points: 2 <= 10 / 3 gives c = 6,
  // then 6 > 10 / 2 is refused, as 12 would exceed 10. After an empty stage c stays 0, but an
  // excess reached before that stage is still refused.
  for (const std::size_t w : counts) {
    if (w == 0) {
      c = 0;
    } else if (c > max_points_per_stage / w) {
      return unsupported("fixed_plan.capacity", "Generated successor count exceeds caller limit.");
    } else {
      c *= w;
    }
  }

  ScenarioPoints points;
  points.initial = copy_points(problem.initial, std::get<std::size_t>(initial_count));
  points.disturbances.reserve(T);
  // A set that serves several stages is copied once; handles sharing a description are one set.
  for (std::size_t k = 0; k < T; ++k) {
    const Set& w = problem.disturbances[k];
    // The key is the address of the stored representation, which holds because the problem
    // outlives this loop. The lambda runs inside add_stage, if at all, so capturing `w` and `k` by
    // reference is sound.
    points.disturbances.add_stage(&w.stored_representation(), [&] { return copy_points(w, counts[k]); });
  }
  return points;
}

std::optional<FixedPlanOutcome> poll_propagation(const RunControl& control) {
  if (auto stop = poll_run_control(control, cancelled_message, deadline_message))
    return FixedPlanOutcome{std::move(*stop)};
  return std::nullopt;
}

std::optional<FixedPlanOutcome> test_initial_points(const PointList& initial, const Set& safe,
                                                    const RunControl& control) {
  // Stops at the first point that is not inside, so the reported violation is the earliest in list
  // order, at state time 0. There is no poll between points.
  for (std::size_t i = 0; i < initial.count; ++i) {
    const auto x = initial.point(i);
    const Containment c = safe_contains(safe, x, control.absolute_tolerance, control.relative_tolerance);
    if (c != Containment::inside) return containment_failure(c, 0, x);
  }
  return std::nullopt;
}

std::optional<FixedPlanOutcome> propagate_stage(const model::Dynamics& dynamics, std::span<const double> u,
                                                std::size_t k, const double* current, std::size_t count,
                                                const PointList& w, const Set& safe, const RunControl& control,
                                                double* out) {
  const double a = control.absolute_tolerance;
  const double r = control.relative_tolerance;
  const std::size_t n = dynamics.offset.size();
  // Built once, since every successor of the stage shares the dynamics and the control.
  const model::detail::StageStep step(dynamics, u);
  // Every point of a universal set is inside, so its test can be left out.
  const bool universal = std::holds_alternative<sets::UniversalRepresentation>(safe.stored_representation());
  // The steps of a run of current points go together, ahead of their polls and tests; they are
  // pure, so each poll, failure and test still comes in successor order. A run holds about
  // `run_successors` successors, so that a stop waits for little arithmetic.
  constexpr std::size_t run_successors = 256;
  // 100 disturbance points give runs of two current points, or 200 successors; 1000 give 256 /
  // 1000 = 0, raised to 1 so that the loop advances. The zero case avoids the division, and its
  // single run has no successors.
  const std::size_t run = w.count == 0 ? count : std::max<std::size_t>(1, run_successors / w.count);
  for (std::size_t i = 0; i < count; i += run) {
    // The last run may be shorter.
    const std::size_t xs = std::min(run, count - i);
    // The inputs are valid by construction (validated controls, finite set points, successors
    // that passed the finiteness tests of the step), so the step's own request checks cannot
    // fail and only its arithmetic runs.
    auto batch = step.each(current + i * n, xs, w.coordinates.data(), w.count, w.dimension, out);
    // `out` moves by n per successor, so after this loop it stands where the next run has to
    // write.
    for (std::size_t j = 0; j < xs * w.count; ++j, out += n) {
      // Polled ahead of the failure test, so a stop wins over a failed step of the same successor.
      if (auto stop = poll_run_control(control, cancelled_message, deadline_message))
        return FixedPlanOutcome{std::move(*stop)};
      // `batch.done` is the index at which the stepping stopped. Successors before it are tested
      // first, so a violation among them is reported rather than the later failure.
      if (j == batch.done) return FixedPlanOutcome{std::move(*batch.stop)};
      if (universal) continue;
      const std::span<double> y(out, n);
      const Containment c = safe_contains(safe, y, a, r);
      // The successor belongs to state time k + 1, which is also the index of the safe set it was
      // tested against.
      if (c != Containment::inside) return containment_failure(c, k + 1, y);
    }
  }
  return std::nullopt;
}

std::optional<FixedPlanOutcome> propagate_stage_into(std::vector<double>& buffer, const model::Dynamics& dynamics,
                                                     std::span<const double> u, std::size_t k, const double* current,
                                                     std::size_t count, const PointList& w, const Set& safe,
                                                     const RunControl& control) {
  const std::size_t n = dynamics.offset.size();
  // For a validated request the capacity check has already bounded this product; what may still
  // overflow is its multiple by n.
  const std::size_t successors = count * w.count;
  auto overflow = storage_overflow(successors, n);
  if (!overflow) {
    // A buffer reused across calls keeps its capacity, so a later stage of the same or smaller
    // size allocates nothing. Old values need no clearing, as the steps write over them.
    buffer.resize(successors * n);
    return propagate_stage(dynamics, u, k, current, count, w, safe, control, buffer.data());
  }
  // Nothing is kept here: one state buffer is overwritten by each successor, so memory stays at n
  // values while polls, failures and tests come in the order propagate_stage gives them.
  const model::detail::StageStep step(dynamics, u);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<const double> x(current + i * n, n);
    for (std::size_t j = 0; j < w.count; ++j) {
      if (auto stop = poll_run_control(control, cancelled_message, deadline_message))
        return FixedPlanOutcome{std::move(*stop)};
      if (auto stop = step(x, w.point(j), y)) return FixedPlanOutcome{std::move(*stop)};
      const Containment c = safe_contains(safe, y, control.absolute_tolerance, control.relative_tolerance);
      if (c != Containment::inside) return containment_failure(c, k + 1, y);
    }
  }
  // Reached only when all successors passed, so a violation or a stop takes precedence over the
  // storage Diagnostic.
  return FixedPlanOutcome{as_list(std::move(*overflow))};
}

FixedPlanOutcome propagate_validated(const FixedPlanProblem& problem, const ScenarioPoints& points,
                                     const RunControl& control) {
  const std::size_t n = problem.system.dimensions().state_dim;
  const std::size_t T = problem.system.horizon();

  // The poll comes before the empty test, so a cancelled run reports the stop even when there are
  // no initial points.
  if (auto stop = poll_propagation(control)) return std::move(*stop);
  if (points.initial.count == 0) return NoScenarioPoints{0};
  if (auto failure = test_initial_points(points.initial, problem.safe[0], control)) return std::move(*failure);

  std::vector<Set> reachable;
  reachable.reserve(T + 1);
  // Entry k holds the states at time k, and entry 0 is the caller's own set, not a rebuilt V set.
  // With T = 0 it is the whole result.
  reachable.push_back(problem.initial);
  // The current points are read in place: first the initial list, then the vertex storage of the
  // set just made from the previous stage's successors (row-major, n per row).
  const double* current = points.initial.coordinates.data();
  std::size_t current_count = points.initial.count;

  for (std::size_t k = 0; k < T; ++k) {
    if (auto stop = poll_propagation(control)) return std::move(*stop);
    const PointList& w = points.disturbances[k];
    // Index 0 stands for the initial set, so the disturbance set of stage k is reported as k + 1.
    // Earlier stages have been propagated by then, and a violation in one of them comes first.
    if (w.count == 0) return NoScenarioPoints{k + 1};

    // The coordinates start empty and are sized by propagate_stage_into, which can still refuse
    // the size.
    PointList successors{n, current_count * w.count, {}};
    if (auto failure = propagate_stage_into(successors.coordinates, problem.system.stored_stage(k), problem.controls[k],
                                            k, current, current_count, w, problem.safe[k + 1], control)) {
      return std::move(*failure);
    }

    // The successor storage is handed over, so `successors` must not be read after this call.
    auto set = make_reachable_set(problem, k + 1, std::move(successors));
    if (auto* d = std::get_if<Diagnostic>(&set)) return as_list(std::move(*d));
    reachable.push_back(std::get<Set>(std::move(set)));
    // `current` points into the set held by `reachable`, so it is taken only after the push. The
    // capacity reserved for T + 1 sets keeps later pushes from moving the elements.
    const auto& v = std::get<sets::VRepresentation>(reachable.back().stored_representation()).V;
    current = v.dense()->values.data();
    current_count = v.rows();
  }
  // The assurance is numerical because the states come from floating-point steps and the safety
  // tests allow a tolerance.
  return PropagatedPlan{std::move(reachable), Assurance::numerical};
}

}  // namespace detail

FixedPlanOutcome propagate_fixed_plan(const FixedPlanProblem& problem, std::size_t max_points_per_stage,
                                      const RunControl& control) {
  // Declared first and so destroyed last: validation and propagation both run while it is alive.
  const numeric::FloatEnvironmentGuard environment;
  auto points = detail::validate_fixed_plan(problem, max_points_per_stage, control);
  if (auto* d = std::get_if<Diagnostic>(&points)) return as_list(std::move(*d));
  // `points` stays owned here for the whole call, as the propagation reads the initial and
  // disturbance coordinates in place.
  return detail::propagate_validated(problem, std::get<detail::ScenarioPoints>(points), control);
}

}  // namespace qor::planning
