/*
 * Lets a test state the one Diagnostic or StopReport it expects and explains a mismatch by what
 * was held instead. The overloads of single_diagnostic_of and stop_report_of search the argument
 * and return a pointer into it, or null when there is no such report, so the pointer lasts only as
 * long as the argument. The matchers then compare the fields behind that pointer.
 */
#pragma once
// Test-only matchers that name the exact failure a test expects. There is deliberately no
// "holds any error" matcher.

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/stop_report.hpp"

namespace qor {
// Google Test finds PrintTo by argument-dependent lookup, so it stands in qor and not in
// qor::testing.
inline void PrintTo(const Diagnostic& d, std::ostream* os) {
  *os << "Diagnostic{" << static_cast<int>(d.kind) << ", \"" << d.field << "\", \"" << d.message << "\"}";
}
inline void PrintTo(const StopReport& s, std::ostream* os) {
  *os << "StopReport{" << static_cast<int>(s.reason) << ", \"" << s.message << "\"}";
}
}  // namespace qor

namespace qor::testing {

inline const Diagnostic* single_diagnostic_of(const Diagnostic& d) { return &d; }
inline const Diagnostic* single_diagnostic_of(const std::vector<Diagnostic>& list) {
  // An empty list and a list of two both give null, so an unexpected extra diagnostic fails the
  // match.
  return list.size() == 1 ? &list.front() : nullptr;
}
template <class... Ts>
const Diagnostic* single_diagnostic_of(const std::variant<Ts...>& result) {
  const Diagnostic* found = nullptr;
  auto probe = [&](const auto& alternative) {
    using T = std::decay_t<decltype(alternative)>;
    // Other alternatives leave `found` null. A held list goes to the overload above, so it too
    // must have exactly one entry.
    if constexpr (std::is_same_v<T, Diagnostic> || std::is_same_v<T, std::vector<Diagnostic>>) {
      found = single_diagnostic_of(alternative);
    }
  };
  std::visit(probe, result);
  return found;
}

template <class T>
std::string held_alternative(const T& value) {
  // A variant is recognised by index(), which counts from 0, so holding its second type reads
  // "alternative 1". A vector has no index() and falls through to its size.
  if constexpr (requires { value.index(); }) {
    return "alternative " + std::to_string(value.index());
  } else if constexpr (requires { value.size(); }) {
    return std::to_string(value.size()) + " Diagnostics";
  } else {
    return "a plain value";
  }
}

inline const StopReport* stop_report_of(const StopReport& s) { return &s; }
template <class... Ts>
const StopReport* stop_report_of(const std::variant<Ts...>& result) {
  const StopReport* found = nullptr;
  std::visit([&](const auto& alternative) {
    // The alternative is taken by reference; a copy would be gone after the visit and leave
    // `found` dangling.
    if constexpr (std::is_same_v<std::decay_t<decltype(alternative)>, StopReport>) found = &alternative;
  }, result);
  return found;
}

// Holds exactly one Diagnostic with this kind, field and message.
MATCHER_P3(HasDiagnostic, kind, field, message,
           std::string("holds the Diagnostic {") + (kind == DiagnosticKind::invalid_input ? "invalid_input" : "unsupported") +
               ", \"" + field + "\", \"" + message + "\"}") {
  const Diagnostic* d = single_diagnostic_of(arg);
  if (d == nullptr) {
    *result_listener << "which holds no single Diagnostic but " << held_alternative(arg);
    return false;
  }
  *result_listener << "which holds {" << static_cast<int>(d->kind) << ", \"" << d->field << "\", \"" << d->message
                   << "\"}";
  // The message is compared whole, not as a substring, so rewording a diagnostic fails the tests
  // that name it.
  return d->kind == kind && d->field == field && d->message == message;
}

// Holds a StopReport with this reason and message.
MATCHER_P2(HasStopReport, reason, message,
           std::string("holds the StopReport {") + std::to_string(static_cast<int>(reason)) + ", \"" + message +
               "\"}") {
  const StopReport* s = stop_report_of(arg);
  if (s == nullptr) {
    *result_listener << "which holds no StopReport but " << held_alternative(arg);
    return false;
  }
  *result_listener << "which holds {" << static_cast<int>(s->reason) << ", \"" << s->message << "\"}";
  return s->reason == reason && s->message == message;
}

}  // namespace qor::testing
