#pragma once
// The pruned search's result objects, shared with the file bindings: a result made from a search
// keeps the limits and tolerances the checker replays under; one read from an outcome file has
// none (nor decisions).

#include <pybind11/pybind11.h>

#include <optional>

#include "qor/planning/records.hpp"
#include "qor/pruning/pruned_search.hpp"

namespace qor::python {

struct PrunedLimits {
  planning::SearchLimits limits;
  double absolute_tolerance;
  double relative_tolerance;
};

// PrunedOptimal or PrunedInfeasible for the two answers, the exhaustive search's objects for
// EmptyCatalogue and NoScenarios; Diagnostics and a StopReport raise.
[[nodiscard]] pybind11::object pruned_to_python(pruning::PrunedMinimaxOutcome outcome, std::optional<PrunedLimits> limits);

struct PrunedSource {
  const pruning::PrunedMinimaxOutcome* outcome;
  const std::optional<PrunedLimits>* limits;
};
// The library's outcome behind a pruned result object, or nothing for any other value.
[[nodiscard]] std::optional<PrunedSource> pruned_source(pybind11::handle result);

}  // namespace qor::python
