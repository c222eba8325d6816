#pragma once
// The interval machinery of the certified search and of its replay: the stage step over boxes of
// states, actions and disturbances (in the order of the exact step, so that every computed state
// lies inside), the hull of the catalogue's rows, and a lower bound of every objective value
// computed at a point of a box. Internal to the library (never installed).

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "qor/planning/fixed_plan_internal.hpp"
#include "qor/planning/records.hpp"
#include "qor/pruning/interval_internal.hpp"

namespace qor::pruning::detail {

class HullModel {
 public:
  HullModel(const planning::FiniteMinimaxProblem& problem, const planning::detail::ScenarioPoints& points);

  // The enclosure after stage k from the box x under every action in u and disturbance in w (the
  // exact step's order: A x, B u, E w, each left to right, then the offset); false when not finite.
  [[nodiscard]] bool step(std::size_t k, std::span<const Interval> x, std::span<const Interval> u,
                          std::span<const Interval> w, std::span<Interval> y) const noexcept;
  // The smallest box holding every catalogue row (m entries).
  [[nodiscard]] std::span<const Interval> action_hull() const noexcept { return hull_; }
  // Catalogue row `a` as point intervals.
  [[nodiscard]] std::span<const Interval> action(std::size_t a) const noexcept {
    return std::span<const Interval>(actions_).subspan(a * m_, m_);
  }
  // The box of stage k's disturbance points (p entries).
  [[nodiscard]] std::span<const Interval> disturbance_box(std::size_t k) const noexcept {
    return std::span<const Interval>(boxes_).subspan(k * p_, p_);
  }
  // Stage k's disturbance point q as point intervals.
  void disturbance_point(std::size_t k, std::size_t q, std::span<Interval> w) const noexcept;
  // A lower bound of every objective value computed at a point of the box; nothing when the
  // objective arithmetic could overflow there.
  [[nodiscard]] std::optional<double> objective_lower(std::span<const Interval> x) const noexcept;

  [[nodiscard]] std::size_t states() const noexcept { return n_; }
  [[nodiscard]] std::size_t controls() const noexcept { return m_; }
  [[nodiscard]] std::size_t externals() const noexcept { return p_; }

 private:
  struct Stage {
    std::vector<double> A, B, E, c;
  };
  const planning::FiniteMinimaxProblem* problem_;
  const planning::detail::ScenarioPoints* points_;
  std::size_t n_, m_, p_;
  std::vector<Stage> stages_;
  std::vector<Interval> hull_, actions_, boxes_;
};

}  // namespace qor::pruning::detail
