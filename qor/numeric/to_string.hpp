#pragma once
// Text for people: the kinds, Diagnostics and StopReports of the library as one line each, for
// logs and error messages. Nothing reads these strings back; the values themselves are the
// interface.

#include <ostream>
#include <string>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/stop_report.hpp"

namespace qor {

// "invalid_input", "unsupported"; an out-of-range code as "DiagnosticKind(7)".
[[nodiscard]] std::string to_string(DiagnosticKind kind);
// "<field>: <message> (<kind>)", e.g. "sets.id: Set identity must be nonempty. (invalid_input)".
[[nodiscard]] std::string to_string(const Diagnostic& diagnostic);
// "cancelled", "deadline_expired", "numerical_failure"; any other code as "StopReason(2)".
[[nodiscard]] std::string to_string(StopReason reason);
// "<reason>: <message>".
[[nodiscard]] std::string to_string(const StopReport& report);

// Each writes the to_string text of its value.
std::ostream& operator<<(std::ostream& os, DiagnosticKind kind);
std::ostream& operator<<(std::ostream& os, const Diagnostic& diagnostic);
std::ostream& operator<<(std::ostream& os, StopReason reason);
std::ostream& operator<<(std::ostream& os, const StopReport& report);

}  // namespace qor
