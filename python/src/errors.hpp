#pragma once
// How the module turns the library's failure values into Python exceptions: qor.Error for a
// Diagnostic (kind, field, message), qor.Stopped for a StopReport, TypeError for an argument of
// the wrong Python type. Binding code throws these C++ types; one translator raises them.

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/stop_report.hpp"

namespace qor::python {

struct RaisedDiagnostics {
  std::vector<Diagnostic> diagnostics;  // never empty; the first is the one reported
};

struct RaisedStop {
  StopReport report;
};

// A problem file refused by the reader: its Diagnostic with where it came from.
struct RaisedReadError {
  Diagnostic diagnostic;
  std::string source;
  std::string pointer;
  std::size_t line;
  std::size_t column;
  std::string text;  // the reader's own one-line message
};

[[noreturn]] void raise(Diagnostic diagnostic);
[[noreturn]] void raise(std::vector<Diagnostic> diagnostics);
[[noreturn]] void raise(StopReport report);
// A rejected Python argument: the field is "python.<argument>".
[[noreturn]] void raise_argument(const char* argument, const char* message);
// TypeError "<argument>: expected <what>, got <type name>".
[[noreturn]] void raise_type(const char* argument, const char* what, const char* got);

[[nodiscard]] std::string kind_name(DiagnosticKind kind);
[[nodiscard]] std::string reason_name(StopReason reason);

// The factory result's handle, or the exception of its failure.
template <class Handle, class... Failures>
[[nodiscard]] Handle unwrap(std::variant<Handle, Failures...> result) {
  if (auto* handle = std::get_if<Handle>(&result)) return std::move(*handle);
  if (auto* d = std::get_if<Diagnostic>(&result)) raise(std::move(*d));
  if constexpr ((std::is_same_v<Failures, StopReport> || ...)) {
    if (auto* s = std::get_if<StopReport>(&result)) raise(std::move(*s));
  }
  throw std::logic_error("unexpected result alternative");
}

}  // namespace qor::python
