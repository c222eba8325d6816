/*
 * Exercises the trial runner from its parts up to the whole record line. The comparison, count and
 * text tests take the authored expectation of a fixture, or a small literal, and feed altered
 * copies to the helpers. The record tests then send run_trial into a string stream through
 * record_of, parse the line back and hold it against describe_fixture and the same helpers. Small
 * fixture functions near the end return summaries just inside or outside what the comparison
 * accepts, to show which value is recorded and that a failure leaves the stream empty.
 */
#include "driver/trial.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/description.hpp"
#include "driver/fixture_table.hpp"
#include "driver/fixtures/integrator_family.hpp"
#include "driver/provenance.hpp"

namespace qor::driver {
namespace {

using nlohmann::json;

// The cases of the derived-count test repeat these eight names with their counts, so a new fixture
// has to be added in both places.
const char* const fixture_names[] = {"l19",          "integrator",  "all_infeasible", "empty_catalogue",
                                     "no_scenarios", "unsupported", "cancelled",      "b08_rounded"};

json expected_of(std::string_view name) { return describe_fixture(name).at("expected"); }

TEST(MatchesExpectation, EveryFixtureAcceptsItsExpectationAndRejectsAnExtraMember) {
  for (const char* name : fixture_names) {
    const json expected = expected_of(name);
    EXPECT_TRUE(matches_expectation(expected, expected, name)) << name;
    json extra = expected;
    // An added member and a removed one are tried separately because a comparison that only walked
    // the expected members would miss the first.
    extra["note"] = "extra";
    EXPECT_FALSE(matches_expectation(extra, expected, name)) << name;
    json missing = expected;
    missing.erase("status");
    EXPECT_FALSE(matches_expectation(missing, expected, name)) << name;
  }
}

TEST(MatchesExpectation, EveryFixtureRejectsAReorderedArray) {
  // The authored expectations with arrays of distinct elements, each with one array reversed.
  struct Case {
    const char* name;
    const char* member;
  };
  for (const Case& c : {Case{"l19", "minimizing_plan_indices"}, Case{"l19", "maximizers"},
                        Case{"integrator", "worst_values"}, Case{"all_infeasible", "rejected_plans"},
                        Case{"b08_rounded", "minimizing_plan_indices"}}) {
    const json expected = expected_of(c.name);
    json reordered = expected;
    std::reverse(reordered[c.member].begin(), reordered[c.member].end());
    EXPECT_FALSE(matches_expectation(reordered, expected, c.name)) << c.name << " " << c.member;
  }
  // Fixtures whose expectation holds no array still compare arrays in order.
  for (const char* name : fixture_names) {
    // The value equals the reference literal in both objects, so under "b08_rounded" the tolerance
    // check passes and the array order alone decides.
    const json expected = {{"order", {1, 2}}, {"value", 67.150601101407}};
    const json reordered = {{"order", {2, 1}}, {"value", 67.150601101407}};
    EXPECT_FALSE(matches_expectation(reordered, expected, name)) << name;
  }
}

TEST(MatchesExpectation, NumbersCompareByValueAcrossKinds) {
  for (const char* name : fixture_names) {
    const json expected = {{"status", "x"}, {"value", 67}, {"list", {1, 4}}};
    const json floats = {{"status", "x"}, {"value", 67.0}, {"list", {1.0, 4.0}}};
    // "b08_rounded" is left out because its value must lie near 67.1506: 67 is about 0.15 away and
    // would be refused before any number kinds are compared.
    if (std::string_view(name) != "b08_rounded") {
      EXPECT_TRUE(matches_expectation(floats, expected, name)) << name;
      // 4.000000000000001 parses to the double next above 4.0, so the smallest possible difference
      // inside a nested array must already fail.
      const json off = {{"status", "x"}, {"value", 67.0}, {"list", {1.0, 4.000000000000001}}};
      EXPECT_FALSE(matches_expectation(off, expected, name)) << name;
    }
  }
}

TEST(MatchesExpectation, B08ValueIsComparedWithTheDisplayedReference) {
  const json expected = expected_of("b08_rounded");
  // Copies the expectation and replaces only "value", so each verdict below depends on that member
  // alone.
  const auto with_value = [&](json value) {
    json observed = expected;
    observed["value"] = std::move(value);
    return observed;
  };
  const double reference = 67.150601101407;
  // The offsets are half and twice the 1e-8 tolerance, on both sides. Doubles near 67 are about
  // 1.4e-14 apart, so rounding cannot move any of them across the limit.
  EXPECT_TRUE(matches_expectation(with_value(reference + 5e-9), expected, "b08_rounded"));
  EXPECT_TRUE(matches_expectation(with_value(reference - 5e-9), expected, "b08_rounded"));
  EXPECT_FALSE(matches_expectation(with_value(reference + 2e-8), expected, "b08_rounded"));
  EXPECT_FALSE(matches_expectation(with_value(reference - 2e-8), expected, "b08_rounded"));
  // These fail for different reasons: 67 is a number but too far away, the string is no number
  // even though its digits match, and NaN makes the distance comparison false.
  EXPECT_FALSE(matches_expectation(with_value(67), expected, "b08_rounded"));
  EXPECT_FALSE(matches_expectation(with_value("67.150601101407"), expected, "b08_rounded"));
  EXPECT_FALSE(matches_expectation(with_value(std::numeric_limits<double>::quiet_NaN()), expected, "b08_rounded"));
  json no_value = expected;
  no_value.erase("value");
  EXPECT_FALSE(matches_expectation(no_value, expected, "b08_rounded"));
  EXPECT_FALSE(matches_expectation(json::array({expected}), expected, "b08_rounded"));
  // The tolerance is for "value" only, and it measures against the literal, not the expectation.
  json other = with_value(reference + 5e-9);
  // The value is within tolerance here, so the rejection comes from the exact comparison of the
  // remaining members.
  other["plan_count"] = 624;
  EXPECT_FALSE(matches_expectation(other, expected, "b08_rounded"));
  json shifted = expected;
  shifted["value"] = reference + 2e-8;
  // The two arguments are identical and would pass plain equality; they fail because 2e-8 from the
  // literal is too far.
  EXPECT_FALSE(matches_expectation(shifted, shifted, "b08_rounded"));
  // Outside "b08_rounded" the same closeness is not enough.
  EXPECT_FALSE(matches_expectation(with_value(reference + 5e-9), expected, "l19"));
}

TEST(DerivedCounts, FollowTheObservedSummary) {
  struct Case {
    const char* name;
    json plan_count;
    json rows;
  };
  const Case cases[] = {{"l19", 2, 4},           {"integrator", 2, 4},          {"all_infeasible", 2, 0},
                        {"empty_catalogue", 0, 0}, {"no_scenarios", nullptr, nullptr}, {"unsupported", nullptr, nullptr},
                        {"cancelled", nullptr, nullptr}, {"b08_rounded", 625, 160000}};
  for (const Case& c : cases) {
    const json expected = expected_of(c.name);
    EXPECT_EQ(canonical_text(derive_plan_count(expected)), canonical_text(c.plan_count)) << c.name;
    EXPECT_EQ(canonical_text(derive_evaluated_terminal_rows(expected)), canonical_text(c.rows)) << c.name;
  }
  // Anything but an object yields null instead of an exception from a member lookup.
  EXPECT_TRUE(derive_plan_count(nullptr).is_null());
  EXPECT_TRUE(derive_evaluated_terminal_rows(json::array()).is_null());
}

TEST(CanonicalText, IsCompactRawUtf8AndStrict) {
  // Members come out sorted by key although "b" is given first. The two bytes of the accented
  // letter stay unescaped, 10.0 keeps its ".0" so that it still reads as floating point, and 1e-8
  // prints with a two-digit exponent.
  const json value = {{"b", {1, 2.5, 1e-8, 10.0}}, {"a", "caf\xc3\xa9 \"q\""}};
  EXPECT_EQ(canonical_text(value), "{\"a\":\"caf\xc3\xa9 \\\"q\\\"\",\"b\":[1,2.5,1e-08,10.0]}");
  // The byte 0xff cannot occur in UTF-8, so the strict handler has to throw.
  EXPECT_THROW(std::ignore = canonical_text(json("\xff")), json::type_error);
}

// Runs one trial into memory and returns the parsed record, with the raw text in `line` when asked
// for. The raw text matters where parsing loses detail, such as spacing or 0.0 against 0.
json record_of(std::string_view name, FixtureFunction run, std::uint64_t round, bool warmup, std::uint64_t batch,
               std::string* line = nullptr) {
  std::ostringstream out;
  run_trial(name, run, round, warmup, batch, out);
  const std::string text = out.str();
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line ending in one newline";
  if (line != nullptr) *line = text;
  return json::parse(text);
}

TEST(RunTrial, WritesTheRecordOfEveryFixture) {
  const auto table = make_fixture_table();
  // Must stay in sorted order, because the json object iterates its members by key and the vectors
  // are compared element by element.
  const std::vector<std::string> keys = {
      "assurance",      "batch",         "checked_calls",   "checks",     "elapsed_ns",    "evaluated_terminal_rows",
      "fixture",        "fixture_sha256", "harness_commit", "input_canonical", "input_sha256", "limits",
      "objective_convention", "plan_count", "problem_id",    "request_id", "result",        "round",
      "schema",         "source_commit", "warmup"};
  for (const FixtureEntry& entry : table) {
    // A batch of 3 shows that both counts follow the argument; "b08_rounded", whose expectation
    // counts 160000 terminal rows, runs once.
    const std::uint64_t batch = entry.name == "b08_rounded" ? 1 : 3;
    std::string line;
    const json record = record_of(entry.name, entry.run, 5, true, batch, &line);
    const json description = describe_fixture(entry.name);
    SCOPED_TRACE(std::string(entry.name));

    std::vector<std::string> written;
    for (const auto& item : record.items()) written.push_back(item.key());
    EXPECT_EQ(written, keys);
    EXPECT_EQ(line, canonical_text(record) + "\n") << "compact, members in key order";

    EXPECT_EQ(record["assurance"], description["assurance"]);
    EXPECT_TRUE(record["batch"].is_number_unsigned());
    EXPECT_EQ(record["batch"], batch);
    EXPECT_EQ(record["checked_calls"], batch);
    EXPECT_TRUE(record["elapsed_ns"].is_number_integer());
    EXPECT_GE(record["elapsed_ns"].get<std::int64_t>(), 1);
    EXPECT_EQ(record["fixture"], entry.name);
    EXPECT_EQ(record["fixture_sha256"], fixture_sha256());
    EXPECT_EQ(record["harness_commit"], harness_commit);
    EXPECT_EQ(record["source_commit"], source_commit);
    EXPECT_EQ(record["input_canonical"], canonical_text(description["input"]));
    EXPECT_EQ(record["input_sha256"], content_sha256(canonical_text(description["input"])));
    // Comparing the text also catches a limit that changed between integer and floating point.
    EXPECT_EQ(canonical_text(record["limits"]), canonical_text(description["limits"]));
    EXPECT_EQ(record["objective_convention"], description["objective_convention"]);
    // Deriving the counts again from the written result ties them to the record itself, not only
    // to the authored expectation.
    EXPECT_EQ(record["plan_count"], derive_plan_count(record["result"]));
    EXPECT_EQ(record["evaluated_terminal_rows"], derive_evaluated_terminal_rows(record["result"]));
    EXPECT_EQ(record["problem_id"], description["problem_id"]);
    EXPECT_EQ(record["request_id"], description["request_id"]);
    EXPECT_EQ(record["round"], 5);
    EXPECT_EQ(record["schema"], "qor.issue3-raw-trial/1");
    EXPECT_EQ(record["warmup"], true);

    const json& checks = record["checks"];
    EXPECT_EQ(checks.size(), 4u);
    EXPECT_EQ(canonical_text(checks["expected"]), canonical_text(description["expected"]));
    EXPECT_EQ(canonical_text(checks["observed"]), canonical_text(record["result"]));
    EXPECT_EQ(checks["passed"], true);
    const std::string tolerance = entry.name == "b08_rounded" ? "1e-08" : "0.0";
    // Searched in the raw line, since parsed json would accept 0 for 0.0. The tolerance comes
    // directly after the brace because its key sorts first.
    EXPECT_NE(line.find("\"checks\":{\"absolute_tolerance\":" + tolerance + ",\"expected\":"), std::string::npos);
  }
}

// Off by half the tolerance: accepted, yet different from the authored value, so an overwritten
// result would show.
json b08_just_inside() {
  json summary = describe_fixture("b08_rounded").at("expected");
  summary["value"] = 67.150601101407 + 5e-9;
  return summary;
}
json b08_outside() {
  json summary = describe_fixture("b08_rounded").at("expected");
  summary["value"] = 67.150601101407 + 2e-8;
  return summary;
}
// Uses a fixture without a tolerance, where one surplus member is enough to fail.
json integrator_with_extra_member() {
  json summary = describe_fixture("integrator").at("expected");
  summary["extra"] = true;
  return summary;
}
json failing_fixture() { throw std::runtime_error("fixture says no"); }

// matches_expectation overwrites "value" in its own copy. If that copy reached the record, the
// result would show the reference instead of the fixture's number. Exact equality works here
// because dumped doubles parse back to the same value.
TEST(RunTrial, RecordKeepsTheFixtureOwnB08Value) {
  const json record = record_of("b08_rounded", b08_just_inside, 0, false, 2);
  EXPECT_EQ(record["result"]["value"].get<double>(), 67.150601101407 + 5e-9);
  EXPECT_EQ(record["checks"]["observed"]["value"].get<double>(), 67.150601101407 + 5e-9);
  EXPECT_EQ(record["checks"]["expected"]["value"].get<double>(), 67.150601101407);
}

// Covers a value out of tolerance, a surplus member, a genuine result under another fixture's
// name, an exception from the fixture, which must pass through with its message unchanged, and a
// name that differs only in case, which the metadata lookup refuses before the fixture is called.
TEST(RunTrial, FailureWritesNothing) {
  struct Case {
    const char* name;
    FixtureFunction run;
    const char* message;
  };
  const Case cases[] = {
      {"b08_rounded", b08_outside, "observed result differs from independent fixture expectation"},
      {"integrator", integrator_with_extra_member, "observed result differs from independent fixture expectation"},
      {"l19", run_integrator, "observed result differs from independent fixture expectation"},
      {"cancelled", failing_fixture, "fixture says no"},
      {"L19", [] { return json(); }, "unknown fixture metadata"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    try {
      run_trial(c.name, c.run, 0, false, 1, out);
      ADD_FAILURE() << c.name << " wrote a record";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.message) << c.name;
    }
    // Holds because run_trial touches the stream only in its last statement.
    EXPECT_EQ(out.str(), "") << c.name;
  }
}

}  // namespace
}  // namespace qor::driver
