/*
 * Turns kinds, reasons and reports into one line of text. The enum overloads supply the words, the
 * struct overloads build their sentence around them, and the stream operators print what to_string
 * returns, so both routes give the same text.
 */
#include "qor/numeric/to_string.hpp"

namespace qor {

std::string to_string(DiagnosticKind kind) {
  switch (kind) {
    case DiagnosticKind::invalid_input: return "invalid_input";
    case DiagnosticKind::unsupported: return "unsupported";
  }
  // Reached for a value that matches no enumerator, which a cast from an integer can produce: code
  // 7 gives "DiagnosticKind(7)".
  return "DiagnosticKind(" + std::to_string(static_cast<std::int32_t>(kind)) + ")";
}

std::string to_string(const Diagnostic& diagnostic) {
  return diagnostic.field + ": " + diagnostic.message + " (" + to_string(diagnostic.kind) + ")";
}

std::string to_string(StopReason reason) {
  switch (reason) {
    case StopReason::cancelled: return "cancelled";
    case StopReason::deadline_expired: return "deadline_expired";
    case StopReason::numerical_failure: return "numerical_failure";
  }
  // Also covers the reserved code 2, which has no enumerator and prints as "StopReason(2)".
  return "StopReason(" + std::to_string(static_cast<std::int32_t>(reason)) + ")";
}

std::string to_string(const StopReport& report) { return to_string(report.reason) + ": " + report.message; }

std::ostream& operator<<(std::ostream& os, DiagnosticKind kind) { return os << to_string(kind); }
std::ostream& operator<<(std::ostream& os, const Diagnostic& diagnostic) { return os << to_string(diagnostic); }
std::ostream& operator<<(std::ostream& os, StopReason reason) { return os << to_string(reason); }
std::ostream& operator<<(std::ostream& os, const StopReport& report) { return os << to_string(report); }

}  // namespace qor
