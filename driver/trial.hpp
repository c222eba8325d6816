#pragma once
// One trial: a fixture run a batch of times under the steady clock, every call checked against
// the fixture's authored expectation, reported as one raw-trial record line.

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "driver/fixture_table.hpp"

namespace qor::driver {

inline constexpr const char* record_schema = "qor.issue3-raw-trial/1";

// Compact, raw UTF-8, and a type_error for invalid UTF-8 instead of a replacement character, so
// that a digest is never taken over text other than the value's own.
[[nodiscard]] std::string canonical_text(const nlohmann::json& value);

// SHA-256 of the bytes of `text` as 64 lowercase hex digits; throws "invalid report fixture" if
// the content factory refuses them.
[[nodiscard]] std::string content_sha256(std::string_view text);

// Deep equality (numbers by value across integer and floating-point kinds). For "b08_rounded"
// the "value" member instead must lie within 1e-8 of the displayed reference 67.150601101407.
// Takes copies: the caller's observed summary keeps the fixture's own value.
[[nodiscard]] bool matches_expectation(nlohmann::json observed, nlohmann::json expected, std::string_view name);

// The record's "plan_count" and "evaluated_terminal_rows", read off an observed summary.
[[nodiscard]] nlohmann::json derive_plan_count(const nlohmann::json& observed);
[[nodiscard]] nlohmann::json derive_evaluated_terminal_rows(const nlohmann::json& observed);

// Writes one record line to `out` (not flushed), or throws std::runtime_error and writes nothing.
void run_trial(std::string_view name, FixtureFunction run, std::uint64_t round, bool warmup, std::uint64_t batch,
               std::ostream& out = std::cout);

}  // namespace qor::driver
