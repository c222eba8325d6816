#pragma once
// Canonical fixture descriptions: for each fixture its identities, search limits, a
// self-contained rendering of its problem input and the authored expected result summary. They
// are literal data, kept apart from the fixtures' builders and oracles so that a fault in one
// shows up as a mismatch against the other.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor::driver {

// Built anew on every call. Throws std::runtime_error "unknown fixture metadata" for a name
// outside the table (the match is exact and case-sensitive); for "b08_rounded" also whatever
// the B08 builder throws.
[[nodiscard]] nlohmann::json describe_fixture(std::string_view name);

// Exact text of a binary64 value: "0x1." + 13 hex digits of the fraction + "p" + signed decimal
// exponent for normal numbers, "-" in front when negative. Zero is "0x0p+0", subnormals
// "0x0.<13 digits>p-1022", infinities "inf", NaN "nan" (each with "-" for a set sign bit).
[[nodiscard]] std::string binary64_hex(double value);

}  // namespace qor::driver
