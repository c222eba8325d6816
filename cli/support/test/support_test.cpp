#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

std::variant<CommandLine, std::string> parse(std::vector<const char*> args) { return parse_command_line(args); }

TEST(SolveCommandLine, AcceptedForms) {
  struct Case {
    std::vector<const char*> args;
    CommandLine expected;
  };
  const Case cases[] = {
      {{"p.json"}, {"p.json", std::nullopt, false, std::nullopt, false, false}},
      {{"--threads", "0", "p.json"}, {"p.json", 0, false, std::nullopt, false, false}},
      {{"p.json", "--threads", "007", "--compact", "--output", "o.json", "--quiet"}, {"p.json", 7, true, "o.json", true, false}},
      {{"--help"}, {"", std::nullopt, false, std::nullopt, false, true}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.args);
    ASSERT_EQ(parsed.index(), 0U) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<CommandLine>(parsed), c.expected);
  }
}

TEST(SolveCommandLine, Refused) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "no problem file"},
      {{"--compact"}, "no problem file"},
      {{"a.json", "b.json"}, "more than one problem file (a.json, b.json)"},
      {{"p.json", "--threads"}, "--threads needs a number"},
      {{"p.json", "--threads", "-1"}, "--threads needs a nonnegative whole number, not \"-1\""},
      {{"p.json", "--threads", "+2"}, "--threads needs a nonnegative whole number, not \"+2\""},
      {{"p.json", "--threads", "2x"}, "--threads needs a nonnegative whole number, not \"2x\""},
      {{"p.json", "--threads", ""}, "--threads needs a nonnegative whole number, not \"\""},
      {{"p.json", "--threads", "99999999999999999999"},
       "--threads needs a nonnegative whole number, not \"99999999999999999999\""},
      {{"p.json", "--threads", "1", "--threads", "2"}, "--threads given twice"},
      {{"p.json", "--output"}, "--output needs a file name"},
      {{"p.json", "--output", ""}, "--output needs a file name"},
      {{"p.json", "--compact", "--compact"}, "--compact given twice"},
      {{"p.json", "--verbose"}, "unknown option --verbose"},
      {{"p.json", "-q"}, "unknown option -q"},
      {{""}, "the problem file name is empty"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.args);
    ASSERT_EQ(parsed.index(), 1U) << c.message;
    EXPECT_EQ(std::get<std::string>(parsed), c.message);
  }
}

TEST(SolveExitStatus, AnswersAreSuccessRefusalsAreNot) {
  // Alternatives: optimal, infeasible, empty catalogue, no scenarios, Diagnostics, StopReport.
  const int expected[] = {0, 0, 0, 0, 1, 1};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(exit_status_for(i, false), expected[i]) << i;
    EXPECT_EQ(exit_status_for(i, true), 130) << i;
  }
}

std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, f) != nullptr) s += buffer;
  return s;
}

TEST(SolveProgressBar, DrawsOnlyAfterTheDelayAndClearsItsLine) {
  std::FILE* f = std::tmpfile();
  ProgressBar late(f, true, std::chrono::hours(1));
  late.update({5, 10});
  late.finish();
  EXPECT_EQ(contents(f), "");

  ProgressBar bar(f, true, std::chrono::nanoseconds(0));
  bar.update({5, 10});
  const std::string drawn = contents(f);
  EXPECT_EQ(drawn.rfind("\r[###############...............] 5/10 plans  ", 0), 0U) << drawn;
  EXPECT_NE(drawn.find(" left "), std::string::npos) << drawn;
  bar.finish();
  EXPECT_EQ(contents(f).substr(drawn.size()), "\r\x1b[K");

  ProgressBar off(f, false, std::chrono::nanoseconds(0));
  off.update({5, 10});
  off.finish();
  EXPECT_EQ(contents(f).size(), drawn.size() + 4);
  std::fclose(f);
}

class SolveOutput : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qor_solve_test_" + std::to_string(getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
};

TEST_F(SolveOutput, ReplacesTheFileWhole) {
  const auto target = dir / "out.json";
  { std::ofstream(target) << "old contents that are longer than the new ones"; }
  EXPECT_EQ(write_output(target.string(), "new\n"), std::nullopt);
  std::ifstream in(target);
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "new\n");
  EXPECT_EQ(entries(), 1U);  // no temporary left beside it
}

TEST_F(SolveOutput, FailuresLeaveNothingBehind) {
  EXPECT_EQ(write_output((dir / "missing" / "out.json").string(), "x"),
            "cannot write " + (dir / "missing" / "out.json").string() + ": No such file or directory");
  EXPECT_EQ(write_output(dir.string(), "x"), dir.string() + ": is a directory");
  EXPECT_EQ(entries(), 0U);
}

}  // namespace
}  // namespace qor::cli
