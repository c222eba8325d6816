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

// A lower bound of the worst value of every completion of a prefix, formed from several scenarios
// at once. Every scenario meets the same completion, and in exact arithmetic the terminal state of
// scenario s under the completion's actions u_d .. u_{T-1} is
//   x_T = Phi_d x_d(s) + sum_k Phi_{k+1} (E_k w_k(s) + c_k) + sum_k Phi_{k+1} B_k u_k,
// Phi_k = A_{T-1} ... A_k (Phi_T = I), k = d .. T-1: a scenario part P_s plus a part c shared by
// all scenarios, inside the box C_d of the hull of the actions (precomputed per depth). The
// computed states differ from the exact affine map: each computed step is a floating sum of at
// most N = n + m + p + 1 rounded products, in any order, so it is off the exact step of the same
// computed input by at most gamma_N * sum |terms| + N * denorm_min per coordinate; the magnitudes
// are bounded by the all-completions enclosure of every state, and the errors are carried to the
// terminal time through |Phi_{k+1}|, giving a radius r (one for every scenario, though the
// errors themselves differ between scenarios). So every computed terminal state of scenario s
// lies in [P_s] + [-r, r] + c with c in C_d, and for a completion with c in a cell Z of a
// subdivision of C_d its worst value is at least max_s lower([P_s] + [-r, r] + Z). The least of
// these over the cells bounds every completion; the cells are split best-first, always the same
// way, so that a replay forms the same bits. The shared parts do not fill their box: along a few
// fixed directions v the range of v'c is enclosed too, and a cell whose v'Z misses it holds no
// completion's c and is dropped.
//
// Each scenario also bounds alone: its states from the prefix on under the hull of the actions,
// every state box cut to the part a state accepted by its safe set can lie in (a completion with
// a state outside is rejected, its worst value +inf, so any bound holds for it). The scenarios are
// walked together: the computed states of two scenarios under one completion differ by the exact
// difference of their scenario parts (A delta + E (w_s - w_0) stage by stage, the actions
// cancelling) and by the two deviations of computed from exact states (eps' = A eps + e, e the
// rounding bound above), so after each stage every box is also cut by the others moved by that
// difference, and a safe set's cut on one scenario reaches all of them. The bound is the larger
// of this and the shared one.
class SharedBound {
 public:
  SharedBound(const planning::FiniteMinimaxProblem& problem, const planning::detail::ScenarioPoints& points,
              const HullModel& hull, const planning::RunControl& control);

  // Cells of C_d evaluated at most, by default. On the catalogue's double integrator the scenarios
  // walked together decide nearly every bound, and splitting into five cells changed no decision at
  // T = 15, so the search's bounds take the whole box; the tests exercise larger budgets.
  static constexpr std::size_t cell_budget = 1;

  // One scenario: its digits and its computed state at the prefix's end (n entries).
  struct Scenario {
    std::span<const std::size_t> digits;
    std::span<const double> start;
  };

  // The box holding every computed terminal state of the scenario under every completion of a
  // prefix of length `depth` whose all-completions enclosures at state times depth .. T - 1 are
  // `boxes` ((T - depth) * n entries); false when not finite.
  [[nodiscard]] bool terminal_box(std::size_t depth, std::span<const Interval> boxes, const Scenario& scenario,
                                  std::span<Interval> out);
  // The bound over the scenarios (1 to max four); the subdivision stops early once every cell is
  // beyond the tolerance of `threshold`, or, when it may give up, once a point estimate shows it
  // cannot get there. Nothing when an enclosure or the objective's is not finite.
  [[nodiscard]] std::optional<double> lower(std::size_t depth, std::span<const Interval> boxes,
                                            std::span<const Scenario> scenarios, double threshold, double tolerance,
                                            bool give_up = true, std::size_t budget = cell_budget);

 private:
  bool radius(std::size_t depth, std::span<const Interval> boxes);
  [[nodiscard]] std::optional<double> alone(std::size_t depth, std::span<const Interval> boxes,
                                            std::span<const Scenario> scenarios, double threshold, double tolerance);
  bool scenario_part(std::size_t depth, const Scenario& scenario, std::span<Interval> out) const;

  const planning::FiniteMinimaxProblem* problem_;
  const planning::detail::ScenarioPoints* points_;
  const HullModel* hull_;
  std::size_t n_, m_, p_, T_;
  std::vector<std::vector<Interval>> clips_;  // per state time, the range of each coordinate inside the safe set
  double gamma_;
  std::vector<std::vector<Interval>> phi_;     // T + 1 matrices, n x n row-major
  std::vector<std::vector<double>> stage_a_;   // |A_k| row-major, T matrices
  std::vector<std::vector<double>> A_, E_;     // A_k and E_k row-major
  std::vector<std::vector<double>> fixed_;     // per stage, n upper bounds of sum |B u| + |E w| + |c|
  std::vector<std::vector<Interval>> pushes_;  // per stage, Phi_{k+1} (E_k w_q + c_k) for each point q
  std::vector<std::vector<Interval>> shared_;  // per depth 0 .. T, C_d (n entries)
  std::vector<std::vector<double>> slab_directions_;
  std::vector<std::vector<Interval>> slabs_;  // per depth, the range of v'c for every direction
  // Scratch.
  std::vector<double> r_, e_;
  std::vector<Interval> parts_, cells_, probe_;
  std::vector<double> point_;
  std::vector<Interval> x_, y_, w_, xs_, deltas_;
  std::vector<double> values_;
};

}  // namespace qor::pruning::detail
