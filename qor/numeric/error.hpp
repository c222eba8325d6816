#pragma once
// Opt-in exceptions for callers who prefer them. The library itself never throws for bad input;
// unwrap turns a factory result into its value or throws qor::Error carrying what refused it.

#include <stdexcept>
#include <utility>
#include <variant>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/stop_report.hpp"

namespace qor {

// The exception unwrap throws: a std::runtime_error holding the Diagnostic or StopReport that
// refused the value.
class Error : public std::runtime_error {
 public:
  // what() is the to_string text of the Diagnostic or StopReport.
  explicit Error(Diagnostic diagnostic);
  explicit Error(StopReport report);

  // Exactly one of the two is non-null: the Diagnostic that refused the value, or null.
  [[nodiscard]] const Diagnostic* diagnostic() const noexcept { return std::get_if<Diagnostic>(&cause_); }
  // The StopReport that refused the value, or null.
  [[nodiscard]] const StopReport* stop_report() const noexcept { return std::get_if<StopReport>(&cause_); }

 private:
  std::variant<Diagnostic, StopReport> cause_;
};

// The value of a factory result, or throws qor::Error with the Diagnostic or StopReport it
// holds instead. Analysis outcomes have several non-error alternatives and are switched on (or
// summarised), not unwrapped.
template <class T>
[[nodiscard]] T unwrap(std::variant<T, Diagnostic> result) {
  if (auto* value = std::get_if<T>(&result)) return std::move(*value);
  throw Error(std::get<Diagnostic>(std::move(result)));
}
template <class T>
[[nodiscard]] T unwrap(std::variant<T, Diagnostic, StopReport> result) {
  if (auto* value = std::get_if<T>(&result)) return std::move(*value);
  if (auto* diagnostic = std::get_if<Diagnostic>(&result)) throw Error(std::move(*diagnostic));
  throw Error(std::get<StopReport>(std::move(result)));
}

}  // namespace qor
