/*
 * Bounds what a plan can do over all scenarios, and computes what it does in a single one. The
 * constructor copies each stage into dense arrays and forms the hull of its disturbances; the
 * other methods only read this data. On the interval side, a box starts as the hull of the initial
 * points, is pushed through one stage at a time, is classified against each safe set and finally
 * gives an upper bound on the objective. On the scenario side, a number is decoded into digits,
 * which select the points for a run of states that is then tested for violations and evaluated.
 * The gradient and the greedy choice link the two by turning a direction into a scenario likely to
 * be bad.
 */
#include "qor/pruning/enclosure_internal.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "qor/model/step_internal.hpp"

namespace qor::pruning::detail {
namespace {

// Reads a.size() numbers from b, so the caller must ensure that many follow the pointer.
double dot(std::span<const double> a, const double* b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The containment tolerance r * max(1, |x|, |b|) + a is at least the value computed with the
// smallest scale max(1, |b|) (rounding is monotone) and at most the outward bound at the largest.
double tolerance_low(double r, double a, double bound) { return r * std::max(1.0, std::fabs(bound)) + a; }
// Each of the two rounded operations, the product and the sum, is followed by one step up, so the
// result does not fall below the exact value.
double tolerance_high(double r, double a, double scale) { return next_up(next_up(r * scale) + a); }

// One row (sum over j of M(i, j) x_j, in order) against its bound, as the containment test forms it.
Safety row_safety(const numeric::Matrix& M, std::size_t i, std::span<const Interval> x, double b, bool equality,
                  double r, double a) {
  Interval sum = Interval::point(0.0);
  for (std::size_t j = 0; j < x.size(); ++j) sum = sum + M.at(i, j) * x[j];
  if (!sum.finite()) return Safety::overflow;
  // This largest tolerance serves only to show that the test's own arithmetic stays finite; the
  // verdict below uses the smallest one.
  const double high = tolerance_high(r, a, std::max({1.0, sum.magnitude(), std::fabs(b)}));
  if (!is_finite(high)) return Safety::overflow;
  const Interval d = sum - b;
  // With a tolerance of 0.5, a row sum in [1, 3] against b = 3 differs by [-2, 0]: the inequality
  // has worst 0 and is inside, while the equality has worst 2 and is uncertain.
  const double worst = equality ? abs(d).hi : d.hi;
  return worst <= tolerance_low(r, a, b) ? Safety::inside : Safety::uncertain;
}

// Picks the larger enumerator value, so the order in which Safety is declared decides which
// verdict wins.
Safety worse(Safety a, Safety b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

}  // namespace

// Keeps pointers to the problem and the points instead of copies, so both must outlive the model.
PlanModel::PlanModel(const planning::FiniteMinimaxProblem& problem, const planning::detail::ScenarioPoints& points,
                     const planning::RunControl& control)
    : problem_(&problem),
      points_(&points),
      absolute_(control.absolute_tolerance),
      relative_(control.relative_tolerance),
      n_(problem.system.dimensions().state_dim),
      m_(problem.system.dimensions().control_dim),
      p_(problem.system.dimensions().external_dim),
      T_(problem.system.horizon()),
      K_(problem.actions.size()) {
  // Digit 0 belongs to the initial point and digit k + 1 to stage k; every method that takes
  // digits uses this layout.
  radix_.push_back(points.initial.count);
  stages_.resize(T_);
  for (std::size_t k = 0; k < T_; ++k) {
    const model::Dynamics& d = problem.system.stored_stage(k);
    Stage& s = stages_[k];
    s.A = dense(d.A);
    s.B = dense(d.B);
    s.E = dense(d.E);
    s.c.assign(d.offset.values().begin(), d.offset.values().end());
    const planning::PointList& w = points.disturbances[k];
    radix_.push_back(w.count);
    // Without disturbance points the box stays at zero; otherwise the first point replaces it and
    // the later ones widen it.
    s.w.assign(p_, Interval{0.0, 0.0});
    for (std::size_t q = 0; q < w.count; ++q) {
      const auto pt = w.point(q);
      for (std::size_t j = 0; j < p_; ++j) {
        s.w[j] = q == 0 ? Interval::point(pt[j]) : Interval{std::min(s.w[j].lo, pt[j]), std::max(s.w[j].hi, pt[j])};
      }
      // Stores E w for each disturbance point, n_ numbers per point, so the push of point q starts
      // at q * n_.
      for (std::size_t i = 0; i < n_; ++i) s.pushes.push_back(dot(pt, s.E.data() + i * p_));
    }
  }
}

// Mixed-radix number with the initial point as the most significant digit. For radices 2, 3, 4 the
// digits 1, 2, 3 give 1, then 5, then 23, the last of 24 scenarios.
std::size_t PlanModel::encode(std::span<const std::size_t> digits) const noexcept {
  std::size_t s = 0;
  for (std::size_t i = 0; i < radix_.size(); ++i) s = s * radix_[i] + digits[i];
  return s;
}

std::size_t PlanModel::scenarios() const noexcept {
  std::size_t s = 1;
  for (const std::size_t r : radix_) s *= r;
  return s;
}

// Inverse of encode, taking the last digit first: 23 with radices 2, 3, 4 leaves remainders 3, 2
// and 1. The scenario must be below scenarios(), since any excess is dropped.
void PlanModel::decode(std::size_t scenario, std::span<std::size_t> digits) const noexcept {
  for (std::size_t i = radix_.size(); i-- > 0;) {
    digits[i] = scenario % radix_[i];
    scenario /= radix_[i];
  }
}

void PlanModel::initial_box(std::span<Interval> x) const noexcept {
  const planning::PointList& x0 = points_->initial;
  for (std::size_t q = 0; q < x0.count; ++q) {
    const auto pt = x0.point(q);
    for (std::size_t j = 0; j < n_; ++j) {
      x[j] = q == 0 ? Interval::point(pt[j]) : Interval{std::min(x[j].lo, pt[j]), std::max(x[j].hi, pt[j])};
    }
  }
}

// The boxes x and y must not overlap, because every row reads all of x after earlier rows have
// been written. All of y is filled even when the result is false.
bool PlanModel::step_box(std::size_t k, std::span<const Interval> x, std::size_t action,
                         std::span<Interval> y) const noexcept {
  const Stage& s = stages_[k];
  const std::vector<double>& u = problem_->actions[action];
  bool finite = true;
  for (std::size_t i = 0; i < n_; ++i) {
    // The step's order: A x, then B u, then E w, each left to right, then the offset.
    Interval sum = Interval::point(0.0);
    for (std::size_t j = 0; j < n_; ++j) sum = sum + s.A[i * n_ + j] * x[j];
    for (std::size_t j = 0; j < m_; ++j) sum = sum + s.B[i * m_ + j] * Interval::point(u[j]);
    for (std::size_t j = 0; j < p_; ++j) sum = sum + s.E[i * p_ + j] * s.w[j];
    sum = sum + Interval::point(s.c[i]);
    y[i] = sum;
    finite = finite && sum.finite();
  }
  return finite;
}

// Pass a null open when only the verdict matters. Otherwise it receives the directions in which
// the box may leave the set, as starting points for greedy_scenario.
Safety PlanModel::classify(std::size_t t, std::span<const Interval> x, std::vector<Direction>* open) const {
  const double r = relative_;
  const double a = absolute_;
  const auto& rep = problem_->safe[t].stored_representation();
  auto note = [&](std::vector<double> g) {
    if (open != nullptr) open->push_back(Direction{std::move(g)});
  };
  if (std::holds_alternative<sets::UniversalRepresentation>(rep)) return Safety::inside;
  if (std::holds_alternative<sets::EmptyRepresentation>(rep)) {
    // A zero direction makes every push equal, so the greedy choice settles on the first point
    // everywhere.
    note(std::vector<double>(n_, 0.0));  // every scenario leaves the empty set
    return Safety::uncertain;
  }
  if (const auto* single = std::get_if<sets::SingletonRepresentation>(&rep)) {
    Safety result = Safety::inside;
    for (std::size_t i = 0; i < n_; ++i) {
      const double si = single->point.at(i);
      const double high = tolerance_high(r, a, std::max({1.0, x[i].magnitude(), std::fabs(si)}));
      if (!is_finite(high)) return Safety::overflow;
      if (abs(x[i] - si).hi <= tolerance_low(r, a, si)) continue;
      result = Safety::uncertain;
      std::vector<double> g(n_, 0.0);
      // The coordinate may miss the point on either side, so both signs are noted.
      g[i] = 1.0;
      note(g);
      g[i] = -1.0;
      note(std::move(g));
    }
    return result;
  }
  const auto* h = std::get_if<sets::HRepresentation>(&rep);
  if (h == nullptr) return Safety::overflow;  // a V safe set never passes validation
  Safety result = Safety::inside;
  auto rows = [&](const numeric::Matrix& M, const numeric::Vector& b, bool equality) {
    for (std::size_t i = 0; i < M.rows(); ++i) {
      const Safety s = row_safety(M, i, x, b.at(i), equality, r, a);
      // An overflowing row does not stop the loop, but it notes no direction, and no later row can
      // improve the verdict.
      result = worse(result, s);
      if (s != Safety::uncertain) continue;
      std::vector<double> g(n_);
      for (std::size_t j = 0; j < n_; ++j) g[j] = M.at(i, j);
      if (equality) {
        std::vector<double> minus(n_);
        for (std::size_t j = 0; j < n_; ++j) minus[j] = -g[j];
        note(std::move(minus));
      }
      note(std::move(g));
    }
  };
  rows(h->A, h->b, false);
  rows(h->A_eq, h->b_eq, true);
  return result;
}

// Row-major, so entry (i, j) is at i * cols + j, as step_box and the greedy choice index it.
std::vector<double> dense(const numeric::Matrix& m) {
  std::vector<double> out(m.rows() * m.cols());
  for (std::size_t i = 0; i < m.rows(); ++i) {
    for (std::size_t j = 0; j < m.cols(); ++j) out[i * m.cols() + j] = m.at(i, j);
  }
  return out;
}

std::optional<Interval> objective_enclosure(const optimization::Objective& objective,
                                            std::span<const Interval> x) noexcept {
  const optimization::Terminal& t = objective.terminal();
  if (const auto* affine = std::get_if<optimization::AffineTerminal>(&t)) {
    Interval v = Interval::point(affine->offset);
    for (std::size_t i = 0; i < x.size(); ++i) v = v + affine->coefficients.at(i) * x[i];
    return v.finite() ? std::optional<Interval>(v) : std::nullopt;
  }
  if (const auto* quadratic = std::get_if<optimization::QuadraticTerminal>(&t)) {
    Interval v = Interval::point(quadratic->offset);
    // For x in [1, 2], matrix entry 2, linear term 1 and offset 0, sum is [2, 4], the product with
    // x / 2 is [1, 4], and adding x gives [2, 6], apart from outward rounding.
    for (std::size_t i = 0; i < x.size(); ++i) {
      Interval sum = Interval::point(0.0);
      for (std::size_t j = 0; j < x.size(); ++j) sum = sum + quadratic->quadratic.at(i, j) * x[j];
      if (!sum.finite()) return std::nullopt;
      // q_i x_i + ((x_i * 0.5) * sum + v), in the evaluation's grouping.
      v = quadratic->linear.at(i) * x[i] + ((0.5 * x[i]) * sum + v);
    }
    return v.finite() ? std::optional<Interval>(v) : std::nullopt;
  }
  const auto& residual = std::get<optimization::ResidualNormTerminal>(t);
  Interval d = Interval::point(0.0);
  for (std::size_t i = 0; i < residual.target.size(); ++i) {
    Interval e = Interval::point(-residual.target.at(i));
    for (std::size_t j = 0; j < x.size(); ++j) e = e + residual.map.at(i, j) * x[j];
    if (!e.finite()) return std::nullopt;
    // d holds the norm of the residuals so far. The first one needs only its absolute value, and
    // an empty target leaves the norm at zero.
    d = i == 0 ? abs(e) : Interval{hypot_lower(d, e), hypot_upper(d, e)};
    if (!d.finite()) return std::nullopt;
  }
  return d;
}

std::optional<double> PlanModel::objective_upper(std::span<const Interval> x) const noexcept {
  const auto v = objective_enclosure(problem_->objective, x);
  return v ? std::optional<double>(v->hi) : std::nullopt;
}

std::vector<double> PlanModel::gradient(std::span<const double> x) const {
  std::vector<double> g(n_, 0.0);
  const optimization::Terminal& t = problem_->objective.terminal();
  if (const auto* affine = std::get_if<optimization::AffineTerminal>(&t)) {
    for (std::size_t i = 0; i < n_; ++i) g[i] = affine->coefficients.at(i);
  } else if (const auto* quadratic = std::get_if<optimization::QuadraticTerminal>(&t)) {
    for (std::size_t i = 0; i < n_; ++i) {
      double s = quadratic->linear.at(i);
      for (std::size_t j = 0; j < n_; ++j) {
        // Averages the matrix with its transpose, because it need not be symmetric. With a single
        // entry 2 at (0, 1), the term is x0 * x1, and at (1, 1) both slopes come out as 1.
        s += 0.5 * (quadratic->quadratic.at(i, j) + quadratic->quadratic.at(j, i)) * x[j];
      }
      g[i] = s;
    }
  } else {
    const auto& residual = std::get<optimization::ResidualNormTerminal>(t);
    for (std::size_t i = 0; i < residual.target.size(); ++i) {
      double e = -residual.target.at(i);
      for (std::size_t j = 0; j < n_; ++j) e += residual.map.at(i, j) * x[j];
      // Builds the gradient of half the squared norm. It points the same way as that of the norm
      // where the residual is not zero, and needs no division where it is.
      for (std::size_t j = 0; j < n_; ++j) g[j] += residual.map.at(i, j) * e;
    }
  }
  return g;
}

// Works backwards: the direction g at state k + 1 splits into a part for the disturbance and a
// part A^T g for state k, so each digit can be chosen by itself. Apart from rounding, the scenario
// found maximises g times the state at time t.
void PlanModel::greedy_scenario(std::size_t t, std::vector<double> g, std::span<std::size_t> digits) const {
  // Digits beyond t stay zero, which is the form that rejection evidence must have.
  std::fill(digits.begin(), digits.end(), 0);
  std::vector<double> next(n_);
  for (std::size_t k = t; k-- > 0;) {
    const Stage& s = stages_[k];
    std::size_t best = 0;
    double best_push = -std::numeric_limits<double>::infinity();
    for (std::size_t q = 0; q < radix_[k + 1]; ++q) {
      const double push = dot(g, s.pushes.data() + q * n_);
      // The strict comparison keeps the lowest index on a tie: pushes 3, 5, 5 select point 1.
      if (push > best_push) {
        best_push = push;
        best = q;
      }
    }
    digits[k + 1] = best;
    for (std::size_t j = 0; j < n_; ++j) {
      double v = 0.0;
      for (std::size_t i = 0; i < n_; ++i) v += s.A[i * n_ + j] * g[i];
      next[j] = v;
    }
    g.swap(next);
  }
  std::size_t best = 0;
  double best_push = -std::numeric_limits<double>::infinity();
  for (std::size_t q = 0; q < radix_[0]; ++q) {
    const double push = dot(g, points_->initial.point(q).data());
    if (push > best_push) {
      best_push = push;
      best = q;
    }
  }
  digits[0] = best;
}

// Leaves states 0 to t in one array, n_ numbers each. Resizing may move the array, so earlier
// spans into it must not be kept, and after false the later states are not meaningful.
bool PlanModel::scenario_states(std::span<const std::size_t> plan, std::span<const std::size_t> digits,
                                std::size_t t, std::vector<double>& states) const {
  states.resize((t + 1) * n_);
  const auto x0 = points_->initial.point(digits[0]);
  std::copy(x0.begin(), x0.end(), states.begin());
  for (std::size_t k = 0; k < t; ++k) {
    const model::detail::StageStep step(problem_->system.stored_stage(k), problem_->actions[plan[k]]);
    const std::span<const double> x(states.data() + k * n_, n_);
    const std::span<double> y(states.data() + (k + 1) * n_, n_);
    if (step(x, points_->disturbances[k].point(digits[k + 1]), y)) return false;
  }
  return true;
}

// An empty result means either that no state time from 1 to t is outside or that a test gave
// neither answer, so it does not prove the scenario stays inside.
std::optional<std::size_t> PlanModel::first_violation(const std::vector<double>& states, std::size_t t) const {
  for (std::size_t j = 1; j <= t; ++j) {
    const std::span<const double> y(states.data() + j * n_, n_);
    const planning::Containment c = planning::safe_contains(problem_->safe[j], y, absolute_, relative_);
    if (c == planning::Containment::outside) return j;
    if (c != planning::Containment::inside) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> PlanModel::objective_at(std::span<const double> x) const {
  const auto result = problem_->objective.evaluate(x);
  const double* v = std::get_if<double>(&result);
  if (v == nullptr || !is_finite(*v)) return std::nullopt;
  return *v;
}

// The gap is rounded down and the tolerance up, so a near tie counts as within tolerance. With
// tolerance 1 and upper 3, lower 5 is beyond it and lower 4 is not.
bool beyond_tolerance(double lower, double upper, double tolerance) noexcept {
  if (!is_finite(lower) || !is_finite(upper)) return false;
  return next_down(lower - upper) > next_up(tolerance);
}

}  // namespace qor::pruning::detail
