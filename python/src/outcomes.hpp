#pragma once
// Outcomes of the analyses as Python objects: each answer is a result object with a `status`;
// a Diagnostic list raises qor.Error and a StopReport raises qor.Stopped.

#include <pybind11/pybind11.h>

#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"

namespace qor::python {

[[nodiscard]] pybind11::object to_python(planning::FixedPlanOutcome outcome);
[[nodiscard]] pybind11::object to_python(planning::WorstCaseOutcome outcome);
[[nodiscard]] pybind11::object to_python(planning::FiniteMinimaxOutcome outcome);
[[nodiscard]] pybind11::object to_python(planning::CompactMinimaxOutcome outcome);
// One record, as the search's sink passes it on.
[[nodiscard]] pybind11::object record_to_python(const planning::PlanRecord& record);
[[nodiscard]] pybind11::object record_to_python(const planning::CompactPlanRecord& record);

}  // namespace qor::python
