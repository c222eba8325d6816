/*
 * Builds Diagnostic values by moving the caller's strings into them, and wraps one in a list where
 * an outcome carries several.
 */
#include "qor/numeric/diagnostic.hpp"

#include <utility>

namespace qor {

Diagnostic make_diagnostic(DiagnosticKind kind, const char* field, const char* message) {
  return Diagnostic{kind, field, message};
}

Diagnostic invalid_input(std::string field, std::string message) {
  return Diagnostic{DiagnosticKind::invalid_input, std::move(field), std::move(message)};
}

Diagnostic unsupported(std::string field, std::string message) {
  return Diagnostic{DiagnosticKind::unsupported, std::move(field), std::move(message)};
}

std::vector<Diagnostic> as_list(Diagnostic d) {
  std::vector<Diagnostic> list;
  // Moved in by push_back, since a braced initialiser list would copy its element.
  list.push_back(std::move(d));
  return list;
}

std::vector<Diagnostic> single_diagnostic(std::string field, std::string message,
                                          std::int32_t kind) {
  std::vector<Diagnostic> out;
  // The enum's underlying type is fixed as std::int32_t, so the cast is defined for any kind.
  out.push_back(Diagnostic{static_cast<DiagnosticKind>(kind), std::move(field), std::move(message)});
  return out;
}

}  // namespace qor
