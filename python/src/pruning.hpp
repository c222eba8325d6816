#pragma once
// The certified search's result objects, shared with the file bindings: a result made from a
// search keeps the limits and tolerances its replay runs under, and its decision stream when it
// was asked to; one read from an outcome file has neither.

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qor/planning/records.hpp"
#include "qor/pruning/certified_search.hpp"

namespace qor::python {

struct CertifiedLimits {
  planning::SearchLimits limits;
  double absolute_tolerance;
  double relative_tolerance;
};

// One subtree decision as a row of the numpy structured array, field for field as
// pruning::SubtreeDecision (every integer widened to 64 bits, so that nothing is cut).
struct DecisionRow {
  std::uint8_t kind;
  std::uint64_t first_plan;
  std::uint64_t count;
  std::uint64_t depth;
  std::uint64_t scenario;
  std::uint64_t stage;
  double bound;
  double threshold;
  std::array<std::uint64_t, pruning::max_bound_scenarios - 1> partners;
  std::uint64_t partner_count;
};
[[nodiscard]] DecisionRow row_of(const pruning::SubtreeDecision& decision) noexcept;
[[nodiscard]] pruning::SubtreeDecision decision_of(const DecisionRow& row) noexcept;

// CertifiedOptimal or CertifiedInfeasible for the two answers, the exhaustive search's objects
// for EmptyCatalogue and NoScenarios; Diagnostics and a StopReport raise.
[[nodiscard]] pybind11::object certified_to_python(pruning::CertifiedMinimaxOutcome outcome,
                                                   std::optional<CertifiedLimits> limits,
                                                   std::optional<std::vector<DecisionRow>> decisions);

struct CertifiedSource {
  const pruning::CertifiedMinimaxOutcome* outcome;
  const std::optional<CertifiedLimits>* limits;
  const std::optional<std::vector<DecisionRow>>* decisions;
};
// The library's outcome behind a certified result object, or nothing for any other value.
[[nodiscard]] std::optional<CertifiedSource> certified_source(pybind11::handle result);

}  // namespace qor::python
