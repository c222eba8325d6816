/*
 * Sorts search outcomes into answers and non-answers, and words the report of a stopped run.
 */
#include "qor/planning/records.hpp"

namespace qor::planning {

bool is_answer(const FiniteMinimaxOutcome& outcome) noexcept {
  return !std::holds_alternative<std::vector<Diagnostic>>(outcome) && !std::holds_alternative<StopReport>(outcome);
}

StopReport make_stop(const RunControl& control, const char* cancelled_message, const char* deadline_message) {
  if (control.stop_token.stop_requested()) return StopReport{StopReason::cancelled, cancelled_message};
  // Reached without reading the clock, so callers must already know that the run has to stop.
  return StopReport{StopReason::deadline_expired, deadline_message};
}

}  // namespace qor::planning
