#include <algorithm>
#include <cmath>
#include <variant>

#include "qor/pruning/certified_search_internal.hpp"
#include "qor/pruning/enclosure_internal.hpp"

namespace qor::pruning::detail {
namespace {

std::vector<double> dense(const numeric::Matrix& m) {
  std::vector<double> out(m.rows() * m.cols());
  for (std::size_t i = 0; i < m.rows(); ++i) {
    for (std::size_t j = 0; j < m.cols(); ++j) out[i * m.cols() + j] = m.at(i, j);
  }
  return out;
}

Interval join(Interval a, double x) { return {std::min(a.lo, x), std::max(a.hi, x)}; }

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

bool HullModel::step(std::size_t k, std::span<const Interval> x, std::span<const Interval> u,
                     std::span<const Interval> w, std::span<Interval> y) const noexcept {
  const Stage& s = stages_[k];
  bool finite = true;
  for (std::size_t i = 0; i < n_; ++i) {
    Interval sum = Interval::point(0.0);
    for (std::size_t j = 0; j < n_; ++j) sum = sum + s.A[i * n_ + j] * x[j];
    for (std::size_t j = 0; j < m_; ++j) sum = sum + s.B[i * m_ + j] * u[j];
    for (std::size_t j = 0; j < p_; ++j) sum = sum + s.E[i * p_ + j] * w[j];
    sum = sum + Interval::point(s.c[i]);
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

}  // namespace qor::pruning::detail
