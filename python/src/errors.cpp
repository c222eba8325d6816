#include "errors.hpp"

#include <pybind11/pybind11.h>

namespace qor::python {

namespace py = pybind11;

void raise(Diagnostic diagnostic) {
  std::vector<Diagnostic> list;
  list.push_back(std::move(diagnostic));
  raise(std::move(list));
}
void raise(std::vector<Diagnostic> diagnostics) { throw RaisedDiagnostics{std::move(diagnostics)}; }
void raise(StopReport report) { throw RaisedStop{std::move(report)}; }

void raise_argument(const char* argument, const char* message) {
  raise(Diagnostic{DiagnosticKind::invalid_input, std::string("python.") + argument, message});
}

void raise_type(const char* argument, const char* what, const char* got) {
  throw py::type_error(std::string(argument) + ": expected " + what + ", got " + got);
}

const char* kind_name(DiagnosticKind kind) {
  switch (kind) {
    case DiagnosticKind::invalid_input: return "invalid_input";
    case DiagnosticKind::unsupported: return "unsupported";
  }
  return "unknown";
}

const char* reason_name(StopReason reason) {
  switch (reason) {
    case StopReason::cancelled: return "cancelled";
    case StopReason::deadline_expired: return "deadline_expired";
    case StopReason::numerical_failure: return "numerical_failure";
  }
  return "unknown";
}

}  // namespace qor::python
