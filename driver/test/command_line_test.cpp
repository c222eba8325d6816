/*
 * Pins down which command lines the driver accepts and in what order its schedule visits the
 * fixtures. Parser cases go through parse and compare either the resulting fields or the exception
 * type and message. Schedule cases mostly go through visits, whose callback records each call
 * instead of running a fixture, so that order, round, warm-up flag and batch size can be compared
 * as plain data.
 */
#include "driver/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace qor::driver {
namespace {

// The named vector gives a brace list of arguments storage that lasts for the call.
CommandLine parse(const std::vector<const char*>& args) { return parse_command_line(args); }

TEST(CommandLine, AcceptsExactlyTheTwoForms) {
  const CommandLine smoke = parse({"--smoke"});
  EXPECT_EQ(smoke.mode, Mode::smoke);
  EXPECT_EQ(smoke.passes(), 1u);

  struct Case {
    const char* rounds;
    std::uint64_t expected;
  };
  // Leading zeros do not change the number: 0007 is 7. passes() is one more than rounds because
  // pass 0 is the warm-up, so 7 rounds make 8 passes.
  for (const Case& c : {Case{"7", 7}, Case{"0007", 7}, Case{"1000", 1000}, Case{"500", 500}}) {
    const CommandLine measure = parse({"--measure", c.rounds});
    EXPECT_EQ(measure.mode, Mode::measure) << c.rounds;
    EXPECT_EQ(measure.rounds, c.expected) << c.rounds;
    EXPECT_EQ(measure.passes(), c.expected + 1) << c.rounds;
  }
}

enum class Thrown { invalid_argument, out_of_range };

TEST(CommandLine, RejectsEveryOtherFormWithItsMessage) {
  struct Case {
    std::vector<const char*> args;
    Thrown thrown;
    std::string message;
  };
  const std::string usage = "usage: driver --smoke | --measure ROUNDS";
  // A wrong count or spelling gives the usage text, a ROUNDS that is not digits alone the second
  // message, and a number outside the range the third. 18446744073709551615 is 2^64 - 1 and still
  // fits 64 bits, so it reaches the range check; one more overflows and is reported as
  // out_of_range instead.
  const std::vector<Case> cases = {
      {{}, Thrown::invalid_argument, usage},
      {{"--smoke", "7", "8"}, Thrown::invalid_argument, usage},
      {{"--measure", "7", "8"}, Thrown::invalid_argument, usage},
      {{"--smoke", "7"}, Thrown::invalid_argument, usage},
      {{"--smoke", ""}, Thrown::invalid_argument, usage},
      {{"--measure"}, Thrown::invalid_argument, usage},
      {{"--SMOKE"}, Thrown::invalid_argument, usage},
      {{"--Measure", "7"}, Thrown::invalid_argument, usage},
      {{"--measure=7"}, Thrown::invalid_argument, usage},
      {{"--smoker"}, Thrown::invalid_argument, usage},
      {{"--measures", "7"}, Thrown::invalid_argument, usage},
      {{"-smoke"}, Thrown::invalid_argument, usage},
      {{""}, Thrown::invalid_argument, usage},
      {{"7", "--measure"}, Thrown::invalid_argument, usage},
      {{"--measure", ""}, Thrown::invalid_argument, "rounds must be a decimal integer"},
      {{"--measure", "-7"}, Thrown::invalid_argument, "rounds must be a decimal integer"},
      {{"--measure", "+7"}, Thrown::invalid_argument, "rounds must be a decimal integer"},
      {{"--measure", "7.0"}, Thrown::invalid_argument, "rounds must be a decimal integer"},
      {{"--measure", " 7"}, Thrown::invalid_argument, "rounds must be a decimal integer"},
      {{"--measure", "7 "}, Thrown::invalid_argument, "rounds must be a decimal integer"},
      {{"--measure", "0x10"}, Thrown::invalid_argument, "rounds must be a decimal integer"},
      {{"--measure", "0"}, Thrown::invalid_argument, "rounds outside 7..1000"},
      {{"--measure", "6"}, Thrown::invalid_argument, "rounds outside 7..1000"},
      {{"--measure", "1001"}, Thrown::invalid_argument, "rounds outside 7..1000"},
      {{"--measure", "18446744073709551615"}, Thrown::invalid_argument, "rounds outside 7..1000"},
      {{"--measure", "18446744073709551616"}, Thrown::out_of_range, "stoull argument out of range"},
      {{"--measure", "99999999999999999999999"}, Thrown::out_of_range, "stoull argument out of range"},
  };
  for (const Case& c : cases) {
    // Brackets make empty and space-padded arguments visible in a failure message.
    std::string label;
    for (const char* arg : c.args) label += std::string("[") + arg + "]";
    // The two exception types are siblings under std::logic_error, so the order of the handlers
    // does not matter; another type would escape and fail the test.
    try {
      std::ignore = parse(c.args);
      ADD_FAILURE() << label << " was accepted";
    } catch (const std::out_of_range& error) {
      EXPECT_EQ(c.thrown, Thrown::out_of_range) << label;
      EXPECT_EQ(error.what(), c.message) << label;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(c.thrown, Thrown::invalid_argument) << label;
      EXPECT_EQ(error.what(), c.message) << label;
    }
  }
}

// Only fills the function pointer of a table entry; the callbacks in these tests do not call
// entry.run.
nlohmann::json unused_fixture() { return nullptr; }

struct Visit {
  std::string name;
  std::uint64_t round;
  bool warmup;
  std::uint64_t batch;
  friend bool operator==(const Visit&, const Visit&) = default;
};

std::vector<Visit> visits(const CommandLine& command_line) {
  // One fixture for each measured batch size: 10000, 5000 and 1.
  const std::array<FixtureEntry, 3> table{{{"l19", unused_fixture}, {"integrator", unused_fixture},
                                           {"b08_rounded", unused_fixture}}};
  std::vector<Visit> seen;
  run_schedule(command_line, table, [&](const FixtureEntry& entry, std::uint64_t round, bool warmup, std::uint64_t batch) {
    seen.push_back({std::string(entry.name), round, warmup, batch});
  });
  return seen;
}

TEST(Schedule, SmokeIsOneForwardPassOfSingleCalls) {
  EXPECT_EQ(visits({Mode::smoke, 0}), (std::vector<Visit>{{"l19", 0, false, 1}, {"integrator", 0, false, 1},
                                                          {"b08_rounded", 0, false, 1}}));
}

TEST(Schedule, MeasureWarmsUpForwardThenAlternatesStartingBackward) {
  const std::vector<Visit> seen = visits({Mode::measure, 7});
  // Seven rounds and the warm-up make 8 passes over 3 fixtures, so each pass starts at visit 3 *
  // round.
  ASSERT_EQ(seen.size(), 3u * 8u);
  for (std::uint64_t round = 0; round < 8; ++round) {
    // Round 0 is the warm-up, so round 1, the first measured one, runs backward.
    const bool forwards = round % 2 == 0;
    const std::vector<Visit> pass(seen.begin() + static_cast<std::ptrdiff_t>(3 * round),
                                  seen.begin() + static_cast<std::ptrdiff_t>(3 * round + 3));
    const bool warmup = round == 0;
    const Visit l19{"l19", round, warmup, 10000};
    const Visit integrator{"integrator", round, warmup, 5000};
    const Visit b08{"b08_rounded", round, warmup, 1};
    const std::vector<Visit> expected =
        forwards ? std::vector<Visit>{l19, integrator, b08} : std::vector<Visit>{b08, integrator, l19};
    EXPECT_EQ(pass, expected) << "round " << round;
  }
}

TEST(Schedule, LastOfAThousandRoundsIsForward) {
  const std::vector<Visit> seen = visits({Mode::measure, 1000});
  ASSERT_EQ(seen.size(), 3u * 1001u);
  // Round 1000 is even, so its pass starts with l19, three visits from the end; a backward pass
  // would have b08_rounded there.
  EXPECT_EQ(seen[seen.size() - 3], (Visit{"l19", 1000, false, 10000}));
}

TEST(Schedule, BatchSizesDependOnModeAndFixtureOnly) {
  for (const char* name : {"l19", "integrator", "all_infeasible", "empty_catalogue", "no_scenarios", "unsupported",
                           "cancelled", "b08_rounded"}) {
    EXPECT_EQ(batch_size(Mode::smoke, name), 1u) << name;
    // Without the view, == would compare the addresses of two literals, not their text.
    const std::string_view n = name;
    EXPECT_EQ(batch_size(Mode::measure, name), n == "l19" ? 10000u : n == "b08_rounded" ? 1u : 5000u) << name;
  }
}

TEST(Schedule, StopsAtTheFirstFailingTrial) {
  // The entry b fails during the warm-up pass, so neither c nor a later round may be visited.
  const std::array<FixtureEntry, 3> table{{{"a", unused_fixture}, {"b", unused_fixture}, {"c", unused_fixture}}};
  std::vector<std::string> seen;
  EXPECT_THROW(run_schedule({Mode::measure, 7}, table,
                            [&](const FixtureEntry& entry, std::uint64_t, bool, std::uint64_t) {
                              seen.emplace_back(entry.name);
                              if (entry.name == "b") throw std::runtime_error("stop");
                            }),
               std::runtime_error);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace qor::driver
