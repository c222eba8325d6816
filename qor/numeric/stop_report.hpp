#pragma once
// StopReport: a computation ended early without blaming its input (a stop was requested, a
// deadline passed, or the double format could not represent the arithmetic).

#include <cstdint>
#include <string>

namespace qor {

enum class StopReason : std::int32_t {
  cancelled = 0,
  deadline_expired = 1,
  // 2 is reserved and never produced.
  numerical_failure = 3,
};

struct StopReport {
  StopReason reason;
  std::string message;

  friend bool operator==(const StopReport&, const StopReport&) = default;
};

}  // namespace qor
