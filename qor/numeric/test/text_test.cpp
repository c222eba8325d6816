/*
 * Checks the one-line texts of kinds, reasons and reports, and the exceptions that unwrap throws.
 * Each text is compared both as to_string returns it and as operator<< writes it. The unwrap test
 * feeds in a success, a Diagnostic and a StopReport, and checks that the exception carries exactly
 * the object that refused, with that object's text as what().
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "qor/numeric/error.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/to_string.hpp"

namespace qor {
namespace {

// Goes through operator<< alone, so a stream operator that drifts from to_string is caught.
template <class T>
std::string streamed(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(ToString, KindsAndReasons) {
  struct Case {
    std::string text;
    std::string expected;
    std::string via_stream;
  };
  // Codes 7 and 2 name no enumerator and must still give readable text with the number in it.
  const std::vector<Case> cases = {
      {to_string(DiagnosticKind::invalid_input), "invalid_input", streamed(DiagnosticKind::invalid_input)},
      {to_string(DiagnosticKind::unsupported), "unsupported", streamed(DiagnosticKind::unsupported)},
      {to_string(static_cast<DiagnosticKind>(7)), "DiagnosticKind(7)", streamed(static_cast<DiagnosticKind>(7))},
      {to_string(StopReason::cancelled), "cancelled", streamed(StopReason::cancelled)},
      {to_string(StopReason::deadline_expired), "deadline_expired", streamed(StopReason::deadline_expired)},
      {to_string(StopReason::numerical_failure), "numerical_failure", streamed(StopReason::numerical_failure)},
      {to_string(static_cast<StopReason>(2)), "StopReason(2)", streamed(static_cast<StopReason>(2))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.expected);
    EXPECT_EQ(c.via_stream, c.expected);
  }
}

TEST(ToString, DiagnosticAndStopReport) {
  const Diagnostic d{DiagnosticKind::unsupported, "sets.box.corners", "Too many corners."};
  EXPECT_EQ(to_string(d), "sets.box.corners: Too many corners. (unsupported)");
  EXPECT_EQ(streamed(d), to_string(d));
  const StopReport s{StopReason::deadline_expired, "Deadline passed during the search."};
  EXPECT_EQ(to_string(s), "deadline_expired: Deadline passed during the search.");
  EXPECT_EQ(streamed(s), to_string(s));
}

TEST(Unwrap, ReturnsTheValueOrThrowsWhatRefusedIt) {
  const auto made = numeric::Matrix::create(numeric::AuthoredMatrix{1, 1, {2.0}});
  // A successful variant yields its value and does not throw.
  EXPECT_EQ(unwrap(made).at(0, 0), 2.0);

  const Diagnostic d{DiagnosticKind::invalid_input, "numeric.values", "Numeric coefficients must be finite doubles."};
  try {
    (void)unwrap(std::variant<numeric::Matrix, Diagnostic>(d));
    // Reached only if unwrap returned; without it a missing exception would pass silently.
    ADD_FAILURE() << "no exception";
  } catch (const Error& e) {
    ASSERT_NE(e.diagnostic(), nullptr);
    EXPECT_EQ(*e.diagnostic(), d);
    // An Error carries one cause, so the accessor for the other kind must give null.
    EXPECT_EQ(e.stop_report(), nullptr);
    EXPECT_EQ(std::string(e.what()), to_string(d));
  }

  const StopReport s{StopReason::numerical_failure, "Overflow."};
  using Checked = std::variant<double, Diagnostic, StopReport>;
  EXPECT_EQ(unwrap(Checked(1.5)), 1.5);
  try {
    (void)unwrap(Checked(s));
    // The handler below takes std::runtime_error to show that callers who know only the standard
    // type catch an Error too; the cast then recovers the details.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& caught) {
    const auto* e = dynamic_cast<const Error*>(&caught);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->stop_report(), nullptr);
    EXPECT_EQ(*e->stop_report(), s);
    EXPECT_EQ(e->diagnostic(), nullptr);
    EXPECT_EQ(std::string(e->what()), "numerical_failure: Overflow.");
  }
  // A Diagnostic must also be thrown from the variant with three alternatives, not only from the
  // one with two.
  EXPECT_THROW((void)unwrap(Checked(d)), Error);
}

}  // namespace
}  // namespace qor
