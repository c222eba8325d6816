#pragma once
// The pieces of the fixed-plan propagation that the searches run over many plans: the scenario
// points of a validated request, and the propagation's steps in its order. Internal to the
// library (never installed): the public analysis is propagate_fixed_plan.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "qor/planning/fixed_plan.hpp"

namespace qor::planning::detail {

// The disturbance point lists of the stages, indexed by stage; stages served by the same set
// handle share one list.
class StagePointLists {
 public:
  [[nodiscard]] const PointList& operator[](std::size_t k) const noexcept { return lists_[list_of_stage_[k]]; }
  [[nodiscard]] std::size_t size() const noexcept { return list_of_stage_.size(); }

  // Stage by stage, as a range of lists.
  class iterator {
   public:
    using value_type = PointList;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const StagePointLists* lists, std::size_t k) : lists_(lists), k_(k) {}
    const PointList& operator*() const noexcept { return (*lists_)[k_]; }
    iterator& operator++() noexcept {
      ++k_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++k_;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const StagePointLists* lists_ = nullptr;
    std::size_t k_ = 0;
  };
  [[nodiscard]] iterator begin() const noexcept { return {this, 0}; }
  [[nodiscard]] iterator end() const noexcept { return {this, size()}; }

  // The list of `set` for the next stage: `make` builds it only for a set not seen before.
  template <class Make>
  void add_stage(const void* set_identity, Make&& make) {
    const auto [it, added] = list_of_set_.try_emplace(set_identity, lists_.size());
    if (added) lists_.push_back(make());
    list_of_stage_.push_back(it->second);
  }
  void reserve(std::size_t stages) { list_of_stage_.reserve(stages); }

 private:
  std::vector<PointList> lists_;
  std::vector<std::size_t> list_of_stage_;
  std::unordered_map<const void*, std::size_t> list_of_set_;
};

// The scenario points of a validated request, built once; they depend only on the initial and
// disturbance sets, not on the plan.
struct ScenarioPoints {
  PointList initial;
  StagePointLists disturbances;
};

// Every request check, in order, ending with the point enumeration and the successor capacity.
[[nodiscard]] std::variant<ScenarioPoints, Diagnostic> validate_fixed_plan(const FixedPlanProblem& problem,
                                                                           std::size_t max_points_per_stage,
                                                                           const RunControl& control);

// The V set of a stage's successors, identified by the initial set, the request and the stage.
[[nodiscard]] std::variant<sets::Set, Diagnostic> make_stage_set(const sets::Set& initial, std::string_view request_id,
                                                                 std::size_t n, std::size_t stage,
                                                                 PointList successors);
// The same set from borrowed coordinates (count points of n), which are copied once.
[[nodiscard]] std::variant<sets::Set, Diagnostic> make_stage_set(const sets::Set& initial, std::string_view request_id,
                                                                 std::size_t n, std::size_t stage, std::size_t count,
                                                                 std::span<const double> coordinates);

// The pieces of the propagation, in its order, for callers that run them over many plans:
// the poll, the test of the initial points against safe[0], the successor buffer of a stage, and
// one stage (successors of `count` current points written to out, count * w.count points of n
// coordinates); each returns the outcome that ends the propagation there, if any.
[[nodiscard]] std::optional<FixedPlanOutcome> poll_propagation(const RunControl& control);
[[nodiscard]] std::optional<FixedPlanOutcome> test_initial_points(const PointList& initial, const sets::Set& safe,
                                                                  const RunControl& control);
[[nodiscard]] std::optional<FixedPlanOutcome> propagate_stage(const model::Dynamics& dynamics,
                                                              std::span<const double> u, std::size_t k,
                                                              const double* current, std::size_t count,
                                                              const PointList& w, const sets::Set& safe,
                                                              const RunControl& control, double* out);
// propagate_stage into `buffer`, which it sizes. Successors whose coordinates would exceed size_t
// cannot be stored: they are still stepped and tested one at a time, in the same order, so that a
// stop, a failed step or a violation ends the stage as it would, and otherwise the stage ends with
// the Diagnostic its reachable set gives.
[[nodiscard]] std::optional<FixedPlanOutcome> propagate_stage_into(
    std::vector<double>& buffer, const model::Dynamics& dynamics, std::span<const double> u, std::size_t k,
    const double* current, std::size_t count, const PointList& w, const sets::Set& safe, const RunControl& control);

// Propagation of a request that validate_fixed_plan accepted with these points.
[[nodiscard]] FixedPlanOutcome propagate_validated(const FixedPlanProblem& problem, const ScenarioPoints& points,
                                                   const RunControl& control);

}  // namespace qor::planning::detail
