/*
 * Runs a fixture a batch of times under a steady clock, checks each result and writes one JSON
 * line. run_trial looks up the description and hashes its input first, then times the loop of
 * calls and comparisons, and finally builds the record from the last result. Any exception on the
 * way ends the trial before the output stream is touched. The helpers for text, digest, comparison
 * and counts keep no state and can be called on their own.
 */
#include "driver/trial.hpp"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <span>
#include <stdexcept>

#include "driver/description.hpp"
#include "driver/fixtures/support.hpp"
#include "driver/provenance.hpp"
#include "qor/problem/content.hpp"

namespace qor::driver {
namespace {

using nlohmann::json;

constexpr std::string_view b08_name = "b08_rounded";
constexpr double b08_displayed_value = 67.150601101407;
// Used both by the comparison and for the record's "absolute_tolerance", so the record reports the
// limit that was applied.
constexpr double b08_value_tolerance = 1e-8;

}  // namespace

std::string canonical_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::strict); }

std::string content_sha256(std::string_view text) {
  const auto bytes = std::as_bytes(std::span<const char>(text.data(), text.size()));
  const problem::Content content = require_fixture_value(problem::Content::create(bytes));
  return problem::to_hex(content.digest());
}

// Every name but one gets plain equality. For "b08_rounded" the value is first measured against
// the literal, then replaced by the expected one, so that the final equality judges all other
// members exactly.
bool matches_expectation(json observed, json expected, std::string_view name) {
  if (name != b08_name) return observed == expected;
  if (!observed.is_object()) return false;
  const auto value = observed.find("value");
  if (value == observed.end() || !value->is_number()) return false;
  // Written as "not within" so that a NaN value fails as well.
  if (!(std::fabs(value->get<double>() - b08_displayed_value) <= b08_value_tolerance)) return false;
  // Needed before the indexing below, which would insert a null member into an object that has no
  // "value".
  if (!expected.is_object() || !expected.contains("value")) return false;
  *value = expected["value"];
  return observed == expected;
}

// Tries sources in order: an explicit count, the length of the rejected list (two rejected plans
// give 2), then 0 for an empty catalogue. Otherwise null says that the count is unknown.
json derive_plan_count(const json& observed) {
  if (!observed.is_object()) return nullptr;
  if (const auto it = observed.find("plan_count"); it != observed.end()) return *it;
  if (const auto it = observed.find("rejected_plans"); it != observed.end()) return it->size();
  if (observed.value("status", json()) == "empty_catalogue") return 0;
  return nullptr;
}

json derive_evaluated_terminal_rows(const json& observed) {
  if (!observed.is_object()) return nullptr;
  if (const auto it = observed.find("evaluated_vertices"); it != observed.end()) return *it;
  // A missing status becomes null, which matches neither string and falls through to the null
  // result.
  const json status = observed.value("status", json());
  if (status == "infeasible" || status == "empty_catalogue") return 0;
  return nullptr;
}

void run_trial(std::string_view name, FixtureFunction run, std::uint64_t round, bool warmup, std::uint64_t batch,
               std::ostream& out) {
  const json description = describe_fixture(name);
  const std::string input_canonical = canonical_text(description.at("input"));
  const std::string input_sha256 = content_sha256(input_canonical);

  // The interval covers the calls, the expectation lookups, the copies and the comparisons only.
  json observed;
  const auto start = std::chrono::steady_clock::now();
  for (std::uint64_t call = 0; call < batch; ++call) {
    observed = run();
    const json& expected = description.at("expected");
    if (!matches_expectation(observed, expected, name)) {
      throw std::runtime_error("observed result differs from independent fixture expectation");
    }
  }
  const auto end = std::chrono::steady_clock::now();
  const std::int64_t elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
  // Zero is refused too: it means the clock did not advance during the batch.
  if (elapsed_ns <= 0) throw std::runtime_error("nonpositive clock interval");

  json record = json::object();
  record["assurance"] = description.at("assurance");
  record["batch"] = batch;
  record["checked_calls"] = batch;
  // Both branches are doubles, so an exact comparison is recorded as 0.0, not 0.
  record["checks"] = {{"absolute_tolerance", name == b08_name ? b08_value_tolerance : 0.0},
                      {"expected", description.at("expected")},
                      {"observed", observed},
                      {"passed", true}};
  record["elapsed_ns"] = elapsed_ns;
  record["evaluated_terminal_rows"] = derive_evaluated_terminal_rows(observed);
  record["fixture"] = name;
  record["fixture_sha256"] = fixture_sha256();
  record["harness_commit"] = harness_commit;
  record["input_canonical"] = input_canonical;
  record["input_sha256"] = input_sha256;
  record["limits"] = description.at("limits");
  record["objective_convention"] = description.at("objective_convention");
  record["plan_count"] = derive_plan_count(observed);
  record["problem_id"] = description.at("problem_id");
  record["request_id"] = description.at("request_id");
  record["result"] = observed;
  record["round"] = round;
  record["schema"] = record_schema;
  record["source_commit"] = source_commit;
  record["warmup"] = warmup;
  // The text is complete before the first insertion, so a dump that throws on invalid UTF-8 writes
  // nothing.
  out << canonical_text(record) << '\n';
}

}  // namespace qor::driver
