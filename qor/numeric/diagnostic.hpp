#pragma once
// Diagnostic: one rejected input or declined request, returned as a value by every factory and
// analysis of the library. Kind, field code and message are compared byte for byte by callers.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// What a Diagnostic blames: the input itself, or a request the library does not serve.
enum class DiagnosticKind : std::int32_t {
  invalid_input = 0,  // malformed data: shape, count, nonfinite value, identity, grid, causality
  unsupported = 1,    // well formed, but outside what the library does or a caller's limit
};

// A refusal: its kind, the field code of the check that refused, and the check's message.
struct Diagnostic {
  DiagnosticKind kind;  // invalid_input or unsupported
  std::string field;    // dotted code, first component names the rejecting subsystem
  std::string message;  // fixed English sentence

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// field and message are null-terminated texts, never null (not checked).
[[nodiscard]] Diagnostic make_diagnostic(DiagnosticKind kind, const char* field, const char* message);

// The Diagnostic of a failed check, by kind: every validation of the library builds its
// Diagnostic with one of these, the field code and message written once at the check.
[[nodiscard]] Diagnostic invalid_input(std::string field, std::string message);
// The same with kind unsupported: a request outside what the library does.
[[nodiscard]] Diagnostic unsupported(std::string field, std::string message);

// The one-element list that the analyses carry in their outcome variants, taking d over.
[[nodiscard]] std::vector<Diagnostic> as_list(Diagnostic d);

// The one-element list that the analyses carry in their outcome variants. kind is stored as
// given: a value other than 0 or 1 is kept, not refused, and names no DiagnosticKind.
[[nodiscard]] std::vector<Diagnostic> single_diagnostic(std::string field, std::string message,
                                                        std::int32_t kind);

}  // namespace qor
