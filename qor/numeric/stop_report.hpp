#pragma once
// StopReport: a computation ended early without blaming its input (a stop was requested, a
// deadline passed, or the double format could not represent the arithmetic).

#include <cstdint>
#include <string>

namespace qor {

// Why a computation stopped early.
enum class StopReason : std::int32_t {
  cancelled = 0,         // a stop was requested through the run control
  deadline_expired = 1,  // the run control's deadline passed
  // 2 is reserved and never produced.
  numerical_failure = 3,  // the double format could not represent the arithmetic
};

// A computation that ended early: why, and a fixed English sentence naming where.
struct StopReport {
  StopReason reason;    // why it stopped
  std::string message;  // fixed English sentence

  friend bool operator==(const StopReport&, const StopReport&) = default;
};

}  // namespace qor
