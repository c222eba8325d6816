#include "qor/numeric/diagnostic.hpp"

#include <utility>

namespace qor {

Diagnostic make_diagnostic(DiagnosticKind kind, const char* field, const char* message) {
  return Diagnostic{kind, field, message};
}

std::vector<Diagnostic> single_diagnostic(std::string field, std::string message,
                                          std::int32_t kind) {
  std::vector<Diagnostic> out;
  out.push_back(Diagnostic{static_cast<DiagnosticKind>(kind), std::move(field), std::move(message)});
  return out;
}

}  // namespace qor
