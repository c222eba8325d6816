#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include "qor/pruning/certified_search_internal.hpp"
#include "qor/pruning/enclosure_internal.hpp"
#include "qor/sets/set.hpp"

namespace qor::pruning::detail {
namespace {

Interval join(Interval a, double x) { return {std::min(a.lo, x), std::max(a.hi, x)}; }

// The slab directions (each used as the doubles given, in the slab and in the cell test alike): in
// the plane fourteen evenly turned ones besides the axes, else the diagonals e_i + e_j, e_i - e_j.
std::vector<std::vector<double>> directions(std::size_t n) {
  std::vector<std::vector<double>> out;
  if (n == 2) {
    for (std::size_t a = 1; a < 16; ++a) {
      if (a == 8) continue;  // the axes are the box's own
      const double angle = 3.141592653589793 * static_cast<double>(a) / 16.0;
      out.push_back({std::cos(angle), std::sin(angle)});
    }
    return out;
  }
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      for (const double sign : {1.0, -1.0}) {
        std::vector<double> v(n, 0.0);
        v[i] = 1.0;
        v[j] = sign;
        out.push_back(std::move(v));
      }
    }
  }
  return out;
}

// Upper bounds of a sum and a product of nonnegative numbers.
double up_add(double a, double b) { return next_up(a + b); }
double up_mul(double a, double b) { return next_up(a * b); }

// The ranges of the coordinates that the inequality rows with one nonzero coefficient allow a
// point accepted by the containment test. With s the computed product alpha x_j, the test accepts
// when fl(s - b) <= fl(r max(1, |s|, |b|) + a). Either s <= M = max(1, |b|), or s > M, the scale is
// s, and (s - b)(1 - u) <= (r s (1 + u) + a)(1 + u), so s <= (b + u|b| + a(1 + u)) / (1 - u - r(1 + u)^2)
// (the inflations below are far larger than u). Then alpha x_j <= next_up of the larger, as the
// rounding of alpha x_j is monotone.
void clip_rows(const sets::HRepresentation& h, double a, double r, std::vector<Interval>& clips) {
  if (!(r >= 0.0 && r < 0.25) || !(a >= 0.0) || !is_finite(a)) return;
  const double inflate = 1.0 + std::ldexp(1.0, -30);
  const double den = next_down(next_down(1.0 - std::ldexp(1.0, -50)) - next_up(r * inflate));
  for (std::size_t i = 0; i < h.A.rows(); ++i) {
    std::size_t column = h.A.cols();
    bool single = true;
    for (std::size_t j = 0; j < h.A.cols() && single; ++j) {
      if (h.A.at(i, j) == 0.0) continue;
      single = column == h.A.cols();
      column = j;
    }
    const double b = h.b.at(i);
    if (!single || column == h.A.cols() || !is_finite(b)) continue;
    const double alpha = h.A.at(i, column);
    const double num = next_up(next_up(b + next_up(std::fabs(b) * std::ldexp(1.0, -50))) + next_up(a * inflate));
    const double limit = next_up(std::max({1.0, std::fabs(b), next_up(next_up(num / den))}));
    if (!is_finite(limit) || !is_finite(alpha)) continue;
    Interval& c = clips[column];
    if (alpha > 0.0) {
      c.hi = std::min(c.hi, next_up(next_up(limit / alpha)));
    } else {
      c.lo = std::max(c.lo, next_down(next_down(limit / alpha)));
    }
  }
}

}  // namespace

HullModel::HullModel(const planning::FiniteMinimaxProblem& problem, const planning::detail::ScenarioPoints& points)
    : problem_(&problem),
      points_(&points),
      n_(problem.system.dimensions().state_dim),
      m_(problem.system.dimensions().control_dim),
      p_(problem.system.dimensions().external_dim) {
  const std::size_t T = problem.system.horizon();
  stages_.resize(T);
  for (std::size_t k = 0; k < T; ++k) {
    const model::Dynamics& d = problem.system.stored_stage(k);
    stages_[k] = Stage{dense(d.A), dense(d.B), dense(d.E), {d.offset.values().begin(), d.offset.values().end()}};
    const planning::PointList& w = points.disturbances[k];
    for (std::size_t j = 0; j < p_; ++j) {
      Interval box = Interval::point(w.count > 0 ? w.point(0)[j] : 0.0);
      for (std::size_t q = 1; q < w.count; ++q) box = join(box, w.point(q)[j]);
      boxes_.push_back(box);
    }
  }
  for (std::size_t j = 0; j < m_; ++j) {
    Interval box = Interval::point(problem.actions.empty() ? 0.0 : problem.actions[0][j]);
    for (const auto& u : problem.actions) box = join(box, u[j]);
    hull_.push_back(box);
  }
  for (const auto& u : problem.actions) {
    for (std::size_t j = 0; j < m_; ++j) actions_.push_back(Interval::point(u[j]));
  }
}

namespace {

// sum + m v, with the terms the computation adds unchanged left out: a zero coefficient times a
// finite value is a signed zero, which leaves every partial sum's value as it is, and a unit
// coefficient's product is exact.
void add_term(Interval& sum, double m, const Interval& v) noexcept {
  if (m == 0.0) return;
  sum = sum + (m == 1.0 ? v : m * v);
}

bool all_finite(std::span<const Interval> v) noexcept {
  return std::all_of(v.begin(), v.end(), [](const Interval& i) { return i.finite(); });
}

}  // namespace

bool HullModel::step(std::size_t k, std::span<const Interval> x, std::span<const Interval> u,
                     std::span<const Interval> w, std::span<Interval> y) const noexcept {
  // Nonfinite inputs would make a zero coefficient's product NaN: they are a failure here.
  if (!all_finite(x) || !all_finite(u) || !all_finite(w)) return false;
  const Stage& s = stages_[k];
  bool finite = true;
  for (std::size_t i = 0; i < n_; ++i) {
    Interval sum = Interval::point(0.0);
    for (std::size_t j = 0; j < n_; ++j) add_term(sum, s.A[i * n_ + j], x[j]);
    for (std::size_t j = 0; j < m_; ++j) add_term(sum, s.B[i * m_ + j], u[j]);
    for (std::size_t j = 0; j < p_; ++j) add_term(sum, s.E[i * p_ + j], w[j]);
    if (s.c[i] != 0.0) sum = sum + Interval::point(s.c[i]);
    y[i] = sum;
    finite = finite && sum.finite();
  }
  return finite;
}

void HullModel::disturbance_point(std::size_t k, std::size_t q, std::span<Interval> w) const noexcept {
  const auto pt = points_->disturbances[k].point(q);
  for (std::size_t j = 0; j < p_; ++j) w[j] = Interval::point(pt[j]);
}

std::optional<double> HullModel::objective_lower(std::span<const Interval> x) const noexcept {
  const auto v = objective_enclosure(problem_->objective, x);
  return v ? std::optional<double>(v->lo) : std::nullopt;
}

SharedBound::SharedBound(const planning::FiniteMinimaxProblem& problem, const planning::detail::ScenarioPoints& points,
                         const HullModel& hull, const planning::RunControl& control)
    : problem_(&problem),
      points_(&points),
      hull_(&hull),
      n_(problem.system.dimensions().state_dim),
      m_(problem.system.dimensions().control_dim),
      p_(problem.system.dimensions().external_dim),
      T_(problem.system.horizon()),
      // gamma_N = N u / (1 - N u) <= 2 N u while N u <= 1/2, u = 2^-53.
      gamma_(std::ldexp(static_cast<double>(n_ + m_ + p_ + 1), -52)),
      phi_(T_ + 1, std::vector<Interval>(n_ * n_, Interval::point(0.0))),
      stage_a_(T_),
      A_(T_),
      E_(T_),
      fixed_(T_, std::vector<double>(n_, 0.0)),
      pushes_(T_),
      shared_(T_ + 1, std::vector<Interval>(n_, Interval::point(0.0))),
      r_(n_),
      e_(n_),
      probe_(n_),
      point_(n_),
      x_(n_),
      y_(n_),
      w_(p_) {
  clips_.assign(T_ + 1, std::vector<Interval>(n_, Interval{-std::numeric_limits<double>::infinity(),
                                                           std::numeric_limits<double>::infinity()}));
  for (std::size_t t = 0; t <= T_ && t < problem.safe.size(); ++t) {
    const auto* h = std::get_if<sets::HRepresentation>(&problem.safe[t].stored_representation());
    if (h != nullptr) clip_rows(*h, control.absolute_tolerance, control.relative_tolerance, clips_[t]);
  }
  const std::span<const Interval> U = hull.action_hull();
  for (std::size_t i = 0; i < n_; ++i) phi_[T_][i * n_ + i] = Interval::point(1.0);
  slab_directions_ = directions(n_);
  slabs_.assign(T_ + 1, std::vector<Interval>(slab_directions_.size(), Interval::point(0.0)));
  for (std::size_t k = T_; k-- > 0;) {
    const model::Dynamics& d = problem.system.stored_stage(k);
    const std::vector<double> A = dense(d.A), B = dense(d.B), E = dense(d.E);
    A_[k] = A;
    E_[k] = E;
    const auto c = d.offset.values();
    const std::vector<Interval>& next = phi_[k + 1];
    // Phi_k = Phi_{k+1} A_k.
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t j = 0; j < n_; ++j) {
        Interval sum = Interval::point(0.0);
        for (std::size_t l = 0; l < n_; ++l) sum = sum + A[l * n_ + j] * next[i * n_ + l];
        phi_[k][i * n_ + j] = sum;
      }
    }
    // C_k = C_{k+1} + Phi_{k+1} B_k U.
    for (std::size_t i = 0; i < n_; ++i) {
      Interval term = Interval::point(0.0);
      for (std::size_t j = 0; j < m_; ++j) {
        Interval coefficient = Interval::point(0.0);
        for (std::size_t l = 0; l < n_; ++l) coefficient = coefficient + B[l * m_ + j] * next[i * n_ + l];
        term = term + coefficient * U[j];
      }
      shared_[k][i] = shared_[k + 1][i] + term;
    }
    // The range of v'c over the stage's part, for every direction v.
    for (std::size_t s = 0; s < slab_directions_.size(); ++s) {
      const std::vector<double>& v = slab_directions_[s];
      std::vector<Interval> row(n_, Interval::point(0.0));  // v' Phi_{k+1}
      for (std::size_t l = 0; l < n_; ++l) {
        for (std::size_t i = 0; i < n_; ++i) row[l] = row[l] + v[i] * next[i * n_ + l];
      }
      Interval term = Interval::point(0.0);
      for (std::size_t j = 0; j < m_; ++j) {
        Interval coefficient = Interval::point(0.0);
        for (std::size_t l = 0; l < n_; ++l) coefficient = coefficient + B[l * m_ + j] * row[l];
        term = term + coefficient * U[j];
      }
      slabs_[k][s] = slabs_[k + 1][s] + term;
    }
    // Phi_{k+1} (E_k w_q + c_k) for every disturbance point.
    const planning::PointList& w = points.disturbances[k];
    std::vector<Interval> v(n_);
    for (std::size_t q = 0; q < w.count; ++q) {
      const auto pt = w.point(q);
      for (std::size_t l = 0; l < n_; ++l) {
        Interval sum = Interval::point(0.0);
        for (std::size_t j = 0; j < p_; ++j) sum = sum + E[l * p_ + j] * Interval::point(pt[j]);
        v[l] = sum + Interval::point(c[l]);
      }
      for (std::size_t i = 0; i < n_; ++i) {
        Interval sum = Interval::point(0.0);
        for (std::size_t l = 0; l < n_; ++l) sum = sum + next[i * n_ + l] * v[l];
        pushes_[k].push_back(sum);
      }
    }
    // The terms of the step that do not depend on the state: sum |B| |U| + |E| |W| + |c|.
    const std::span<const Interval> W = hull.disturbance_box(k);
    stage_a_[k].resize(n_ * n_);
    for (std::size_t l = 0; l < n_; ++l) {
      double bound = std::fabs(c[l]);
      for (std::size_t j = 0; j < m_; ++j) bound = up_add(bound, up_mul(std::fabs(B[l * m_ + j]), U[j].magnitude()));
      for (std::size_t j = 0; j < p_; ++j) bound = up_add(bound, up_mul(std::fabs(E[l * p_ + j]), W[j].magnitude()));
      fixed_[k][l] = bound;
      for (std::size_t j = 0; j < n_; ++j) stage_a_[k][l * n_ + j] = std::fabs(A[l * n_ + j]);
    }
  }
}

bool SharedBound::radius(std::size_t depth, std::span<const Interval> boxes) {
  const double terms = static_cast<double>(n_ + m_ + p_ + 1);
  const double underflow = up_mul(terms, std::numeric_limits<double>::denorm_min());
  std::fill(r_.begin(), r_.end(), 0.0);
  for (std::size_t k = depth; k < T_; ++k) {
    const Interval* x = boxes.data() + (k - depth) * n_;
    for (std::size_t l = 0; l < n_; ++l) {
      double sum = fixed_[k][l];
      for (std::size_t j = 0; j < n_; ++j) sum = up_add(sum, up_mul(stage_a_[k][l * n_ + j], x[j].magnitude()));
      e_[l] = up_add(up_mul(gamma_, sum), underflow);
    }
    const std::vector<Interval>& phi = phi_[k + 1];
    for (std::size_t i = 0; i < n_; ++i) {
      for (std::size_t l = 0; l < n_; ++l) r_[i] = up_add(r_[i], up_mul(phi[i * n_ + l].magnitude(), e_[l]));
    }
  }
  for (const double r : r_) {
    if (!is_finite(r)) return false;
  }
  return true;
}

std::optional<double> SharedBound::alone(std::size_t depth, std::span<const Interval> boxes,
                                         std::span<const Scenario> scenarios, double threshold, double tolerance) {
  const std::size_t S = scenarios.size();
  const double terms = static_cast<double>(n_ + m_ + p_ + 1);
  const double underflow = up_mul(terms, std::numeric_limits<double>::denorm_min());
  xs_.resize(S * n_);
  deltas_.resize(S * n_);
  std::fill(r_.begin(), r_.end(), 0.0);
  for (std::size_t s = 0; s < S; ++s) {
    for (std::size_t i = 0; i < n_; ++i) {
      xs_[s * n_ + i] = Interval::point(scenarios[s].start[i]);
      deltas_[s * n_ + i] = Interval::point(scenarios[s].start[i]) + Interval::point(-scenarios[0].start[i]);
    }
  }
  auto cut = [](Interval& x, Interval c) {
    x = Interval{std::max(x.lo, c.lo), std::min(x.hi, c.hi)};
    return x.lo <= x.hi;
  };
  for (std::size_t k = depth; k < T_; ++k) {
    const std::vector<double>& A = A_[k];
    const std::vector<double>& E = E_[k];
    // The deviation of the computed states from the exact map from the prefix's end on:
    // eps_{k+1} = A eps_k + e_k, |e_k| bounded as in radius().
    const Interval* box = boxes.data() + (k - depth) * n_;
    // One scenario is cut by nothing but the safe sets: its boxes need no deviation.
    for (std::size_t l = 0; S > 1 && l < n_; ++l) {
      double sum = fixed_[k][l];
      for (std::size_t j = 0; j < n_; ++j) sum = up_add(sum, up_mul(stage_a_[k][l * n_ + j], box[j].magnitude()));
      double carried = 0.0;
      for (std::size_t j = 0; j < n_; ++j) carried = up_add(carried, up_mul(stage_a_[k][l * n_ + j], r_[j]));
      e_[l] = up_add(carried, up_add(up_mul(gamma_, sum), underflow));
    }
    if (S > 1) std::swap(r_, e_);
    const std::span<const double> w0 = points_->disturbances[k].point(scenarios[0].digits[k + 1]);
    for (std::size_t s = 0; s < S; ++s) {
      const std::span<const double> ws = points_->disturbances[k].point(scenarios[s].digits[k + 1]);
      for (std::size_t j = 0; j < p_; ++j) w_[j] = Interval::point(ws[j]);
      const std::span<Interval> x(xs_.data() + s * n_, n_);
      if (!hull_->step(k, x, hull_->action_hull(), w_, y_)) return std::nullopt;
      // The exact difference from the first scenario: A delta + E (w_s - w_0).
      Interval* delta = deltas_.data() + s * n_;
      for (std::size_t i = 0; s > 0 && i < n_; ++i) {
        Interval sum = Interval::point(0.0);
        for (std::size_t j = 0; j < n_; ++j) sum = sum + A[i * n_ + j] * delta[j];
        for (std::size_t j = 0; j < p_; ++j)
          sum = sum + E[i * p_ + j] * (Interval::point(ws[j]) + Interval::point(-w0[j]));
        probe_[i] = sum;
      }
      for (std::size_t i = 0; i < n_; ++i) {
        if (s > 0) delta[i] = probe_[i];
        x[i] = y_[i];
        // A completion with a state outside its safe set is rejected, whatever the bound.
        if (!cut(x[i], clips_[k + 1][i])) return std::numeric_limits<double>::max();
      }
    }
    // Every scenario meets the same completion: the computed states differ by the exact
    // difference and the two deviations, so each box is cut by the others' moved by it.
    for (std::size_t pass = 0; pass < 2 && S > 1; ++pass) {
      for (std::size_t s = 1; s < S; ++s) {
        for (std::size_t i = 0; i < n_; ++i) {
          const double slack = up_add(r_[i], r_[i]);
          const Interval d = deltas_[s * n_ + i] + Interval{-slack, slack};
          Interval& first = xs_[i];
          Interval& other = xs_[s * n_ + i];
          const bool kept = pass == 0 ? cut(first, other + Interval{-d.hi, -d.lo}) : cut(other, first + d);
          if (!kept) return std::numeric_limits<double>::max();
        }
      }
    }
    for (const double r : r_) {
      if (!is_finite(r)) return std::nullopt;
    }
  }
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t s = 0; s < S; ++s) {
    const auto v = objective_enclosure(problem_->objective, std::span<const Interval>(xs_).subspan(s * n_, n_));
    if (!v) return std::nullopt;
    best = std::max(best, v->lo);
    if (beyond_tolerance(best, threshold, tolerance)) break;
  }
  return best;
}

bool SharedBound::scenario_part(std::size_t depth, const Scenario& scenario, std::span<Interval> out) const {
  bool finite = true;
  const std::vector<Interval>& phi = phi_[depth];
  for (std::size_t i = 0; i < n_; ++i) {
    Interval sum = Interval::point(0.0);
    for (std::size_t j = 0; j < n_; ++j) sum = sum + scenario.start[j] * phi[i * n_ + j];
    for (std::size_t k = depth; k < T_; ++k) sum = sum + pushes_[k][scenario.digits[k + 1] * n_ + i];
    out[i] = sum + Interval{-r_[i], r_[i]};
    finite = finite && out[i].finite();
  }
  return finite;
}

bool SharedBound::terminal_box(std::size_t depth, std::span<const Interval> boxes, const Scenario& scenario,
                               std::span<Interval> out) {
  if (!radius(depth, boxes) || !scenario_part(depth, scenario, out)) return false;
  bool finite = true;
  for (std::size_t i = 0; i < n_; ++i) {
    out[i] = out[i] + shared_[depth][i];
    finite = finite && out[i].finite();
  }
  return finite;
}

std::optional<double> SharedBound::lower(std::size_t depth, std::span<const Interval> boxes,
                                         std::span<const Scenario> scenarios, double threshold, double tolerance,
                                         bool give_up, std::size_t budget) {
  const std::size_t S = scenarios.size();
  if (S == 0) return std::nullopt;
  // The scenarios alone first.
  const auto each = this->alone(depth, boxes, scenarios, threshold, tolerance);
  if (!each) return std::nullopt;
  const double alone = *each;
  if (beyond_tolerance(alone, threshold, tolerance)) return alone;
  // One scenario's shared part is its own box without the cuts: it is left out.
  if (S == 1 || !radius(depth, boxes)) return S == 1 ? std::optional<double>(alone) : std::nullopt;
  parts_.resize(S * n_);
  for (std::size_t s = 0; s < S; ++s) {
    if (!scenario_part(depth, scenarios[s], std::span<Interval>(parts_).subspan(s * n_, n_))) return std::nullopt;
  }
  // The worst over the scenarios of the objective's lower end, for every c in the cell.
  const std::vector<Interval>& slabs = slabs_[depth];
  // Stops at the first scenario that carries the cell beyond the threshold: any one scenario's
  // value bounds the cell.
  auto worst = [&](const Interval* cell, bool whole) -> std::optional<double> {
    for (std::size_t s = 0; !whole && s < slab_directions_.size(); ++s) {
      Interval t = Interval::point(0.0);
      for (std::size_t i = 0; i < n_; ++i) t = t + slab_directions_[s][i] * cell[i];
      if (t.hi < slabs[s].lo || t.lo > slabs[s].hi) return std::numeric_limits<double>::infinity();
    }
    double v = -std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s < S; ++s) {
      for (std::size_t i = 0; i < n_; ++i) probe_[i] = parts_[s * n_ + i] + cell[i];
      const auto e = objective_enclosure(problem_->objective, probe_);
      if (!e) return std::nullopt;
      v = std::max(v, e->lo);
      if (beyond_tolerance(v, threshold, tolerance)) break;
    }
    return v;
  };
  cells_.assign(shared_[depth].begin(), shared_[depth].end());
  values_.clear();
  const auto first = worst(cells_.data(), true);
  if (!first) return std::nullopt;
  values_.push_back(*first);
  // Best first: the cell of the least value is halved across its widest side; a part keeps its
  // parent's value when its own is lower, since it lies inside the parent. The cell holding a
  // point c keeps a value of at most about max_s f(P_s + c), so once that estimate at the centre
  // of the least cell is not beyond the threshold no split can carry the bound beyond it, and the
  // subdivision gives up (whether it does is part of the bound's definition, so a replay follows).
  for (std::size_t evaluated = 1; evaluated + 2 <= budget;) {
    const std::size_t least =
        static_cast<std::size_t>(std::min_element(values_.begin(), values_.end()) - values_.begin());
    if (!is_finite(values_[least]) || beyond_tolerance(values_[least], threshold, tolerance)) break;
    Interval* cell = cells_.data() + least * n_;
    double estimate = -std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; give_up && s < S; ++s) {
      for (std::size_t i = 0; i < n_; ++i) point_[i] = parts_[s * n_ + i].midpoint() + cell[i].midpoint();
      const auto v = problem_->objective.evaluate(point_);
      const double* value = std::get_if<double>(&v);
      if (value == nullptr || !is_finite(*value)) return std::nullopt;
      estimate = std::max(estimate, *value);
    }
    if (give_up && !beyond_tolerance(estimate, threshold, tolerance)) break;
    std::size_t side = 0;
    for (std::size_t i = 1; i < n_; ++i) {
      if (cell[i].hi - cell[i].lo > cell[side].hi - cell[side].lo) side = i;
    }
    const double mid = cell[side].midpoint();
    if (!(cell[side].lo < mid && mid < cell[side].hi)) break;
    const std::size_t right = cells_.size();
    cells_.insert(cells_.end(), cell, cell + n_);  // may move the storage
    cell = cells_.data() + least * n_;
    cell[side].hi = mid;
    cells_[right + side].lo = mid;
    const auto a = worst(cell, false);
    const auto b = worst(cells_.data() + right, false);
    if (!a || !b) return std::nullopt;
    const double parent = values_[least];
    values_[least] = std::max(parent, *a);
    values_.push_back(std::max(parent, *b));
    evaluated += 2;
  }
  return std::max(alone, *std::min_element(values_.begin(), values_.end()));
}

}  // namespace qor::pruning::detail
