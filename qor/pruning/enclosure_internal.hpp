#pragma once
// The machinery shared by the pruned search and its checker: interval enclosures of every state
// a plan's propagation computes, the classification of an enclosure against a safe set, an upper
// bound of the objective over an enclosure, and single scenarios pushed through the very step,
// containment test and objective evaluation the exhaustive search uses, so that a value found on
// a scenario is one of the values the exhaustive search takes the maximum of.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "qor/planning/fixed_plan_internal.hpp"
#include "qor/planning/records.hpp"
#include "qor/pruning/interval_internal.hpp"

namespace qor::pruning::detail {

// An enclosure against a safe set: every enclosed point is certainly inside; some may be outside;
// or the containment arithmetic itself may overflow.
enum class Safety { inside, uncertain, overflow };

// A direction whose maximisation over the scenarios would push a state out of a safe set.
struct Direction {
  std::vector<double> g;  // n entries
};

class PlanModel {
 public:
  PlanModel(const planning::FiniteMinimaxProblem& problem, const planning::detail::ScenarioPoints& points,
            const planning::RunControl& control);

  [[nodiscard]] std::size_t states() const noexcept { return n_; }
  [[nodiscard]] std::size_t horizon() const noexcept { return T_; }
  [[nodiscard]] std::size_t actions() const noexcept { return K_; }

  // Scenario numbers are mixed-radix: the initial point index, then one disturbance point index
  // per stage, most significant first. Their count is bounded by the scenario limit, so it fits.
  [[nodiscard]] std::size_t encode(std::span<const std::size_t> digits) const noexcept;
  void decode(std::size_t scenario, std::span<std::size_t> digits) const noexcept;
  // The number of scenarios, so every valid scenario number is below it.
  [[nodiscard]] std::size_t scenarios() const noexcept;

  // The box of the initial points.
  void initial_box(std::span<Interval> x) const noexcept;
  // The enclosure after stage k under catalogue row `action`; false when it is not finite.
  [[nodiscard]] bool step_box(std::size_t k, std::span<const Interval> x, std::size_t action,
                              std::span<Interval> y) const noexcept;
  // The enclosure at state time t against safe[t]; the directions of the rows that are not
  // certainly satisfied are appended to `open` when given.
  [[nodiscard]] Safety classify(std::size_t t, std::span<const Interval> x, std::vector<Direction>* open) const;
  // An upper bound of every objective value computed at a point of the box; nothing when the
  // objective arithmetic could overflow there.
  [[nodiscard]] std::optional<double> objective_upper(std::span<const Interval> x) const noexcept;

  // The scenario whose points maximise the linearised push of direction g (given at state time t)
  // stage by stage; digits after t are zero.
  void greedy_scenario(std::size_t t, std::vector<double> g, std::span<std::size_t> digits) const;
  // The objective's gradient (up to a positive factor) at x.
  [[nodiscard]] std::vector<double> gradient(std::span<const double> x) const;

  // The scenario's states at times 0 .. t under the plan's first t actions, each computed by the
  // stage step exactly as the propagation computes it. states holds (t + 1) * n entries. False
  // when a step reports a numerical failure.
  [[nodiscard]] bool scenario_states(std::span<const std::size_t> plan, std::span<const std::size_t> digits,
                                     std::size_t t, std::vector<double>& states) const;
  // The first state time in 1 .. t whose state is outside its safe set, or nothing; a nonfinite or
  // unsupported containment result is nothing too (the exact evaluation decides those).
  [[nodiscard]] std::optional<std::size_t> first_violation(const std::vector<double>& states, std::size_t t) const;
  // The objective at a point, computed by Objective::evaluate; nothing on failure or a nonfinite value.
  [[nodiscard]] std::optional<double> objective_at(std::span<const double> x) const;

  [[nodiscard]] const planning::FiniteMinimaxProblem& problem() const noexcept { return *problem_; }
  [[nodiscard]] const planning::detail::ScenarioPoints& points() const noexcept { return *points_; }

 private:
  struct Stage {
    std::vector<double> A, B, E, c;  // row-major copies of the stored coefficients
    std::vector<Interval> w;         // the box of the disturbance points
    std::vector<double> pushes;      // E w for every disturbance point, n per point
  };
  const planning::FiniteMinimaxProblem* problem_;
  const planning::detail::ScenarioPoints* points_;
  double absolute_, relative_;
  std::size_t n_, m_, p_, T_, K_;
  std::vector<Stage> stages_;
  std::vector<std::size_t> radix_;  // T + 1 point counts
};

// The entries of a matrix, row after row.
[[nodiscard]] std::vector<double> dense(const numeric::Matrix& m);

// An interval holding every value the objective computes at a point of the box (its evaluation's
// grouping, outward-rounded); nothing when that arithmetic could overflow there. The searches take
// its upper end for certified-safe bounds and its lower end for pruning bounds.
[[nodiscard]] std::optional<Interval> objective_enclosure(const optimization::Objective& objective,
                                                          std::span<const Interval> x) noexcept;

// L - U > tolerance, decided so that the exhaustive search's own test, tolerance >= V - best
// rounded to double, is certainly false for every V >= L and best <= U.
[[nodiscard]] bool beyond_tolerance(double lower, double upper, double tolerance) noexcept;

}  // namespace qor::pruning::detail
