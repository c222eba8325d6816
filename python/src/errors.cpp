/*
 * The raising functions throw a C++ carrier or a pybind11 type_error; a single diagnostic,
 * including one for a rejected argument, is wrapped in a vector so that it takes the same path as
 * a list.
 */
#include "errors.hpp"

#include <pybind11/pybind11.h>

#include "qor/numeric/to_string.hpp"

namespace qor::python {

namespace py = pybind11;

void raise(Diagnostic diagnostic) {
  // push_back moves the diagnostic in; an initializer list would copy it.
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

std::string kind_name(DiagnosticKind kind) { return to_string(kind); }
std::string reason_name(StopReason reason) { return to_string(reason); }

}  // namespace qor::python
