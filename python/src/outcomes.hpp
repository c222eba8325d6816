#pragma once
// Outcomes of the analyses as Python objects: each answer is a result object with a `status`;
// a Diagnostic list raises qor.Error and a StopReport raises qor.Stopped.

#include <pybind11/pybind11.h>

#include <memory>
#include <optional>
#include <variant>

#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::python {

// The library's outcome behind a minimax result object.
using MinimaxSource = std::variant<std::shared_ptr<const planning::FiniteMinimaxOutcome>,
                                   std::shared_ptr<const planning::CompactMinimaxOutcome>>;

[[nodiscard]] pybind11::object to_python(planning::FixedPlanOutcome outcome);
[[nodiscard]] pybind11::object to_python(planning::WorstCaseOutcome outcome);
[[nodiscard]] pybind11::object to_python(planning::FiniteMinimaxOutcome outcome);
[[nodiscard]] pybind11::object to_python(planning::CompactMinimaxOutcome outcome);
// One record, as the search's sink passes it on.
[[nodiscard]] pybind11::object record_to_python(const planning::PlanRecord& record);
[[nodiscard]] pybind11::object record_to_python(const planning::CompactPlanRecord& record);
// The outcome behind a minimax result object, or nothing for any other value.
[[nodiscard]] std::optional<MinimaxSource> minimax_source(pybind11::handle result);

}  // namespace qor::python
