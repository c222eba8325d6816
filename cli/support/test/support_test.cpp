/*
 * Exercises the support code of the command-line tools: argument parsing, exit statuses, the
 * progress bar and file output. The parser and the output functions report refusals as values,
 * which the tests compare word for word. The progress tests draw into a temporary stdio stream and
 * read it back. The output tests share a fixture with a folder of its own and count its entries,
 * which reveals a temporary left beside a target. An OutputFile is opened, written and then
 * committed; if it is stopped or dropped before the commit, the target must stay as it was.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

// Takes the vector by value so that the tests can hand over plain lists. Alternative 0 of the
// result is the parsed line, alternative 1 the refusal message.
std::variant<CommandLine, std::string> parse(std::vector<const char*> args) { return parse_command_line(args); }

// Options may stand before or after the problem file. Absent ones stay nullopt or false, and
// --help is accepted without a file, leaving its name empty. "007" is read as decimal 7, and 1024
// is the largest thread count accepted: 1025 is refused below.
TEST(SolveCommandLine, AcceptedForms) {
  struct Case {
    std::vector<const char*> args;
    CommandLine expected;
  };
  const Case cases[] = {
      {{"p.json"}, {"p.json", std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt}},
      {{"--threads", "0", "p.json"},
       {"p.json", 0, std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt}},
      {{"p.json", "--threads", "007", "--compact", "--output", "o.json", "--quiet"},
       {"p.json", 7, io::RecordDetail::compact, "o.json", true, false, std::nullopt, std::nullopt}},
      {{"p.json", "--full", "--threads", "1024"},
       {"p.json", 1024, io::RecordDetail::full, std::nullopt, false, false, std::nullopt, std::nullopt}},
      {{"--help"}, {"", std::nullopt, std::nullopt, std::nullopt, false, true, std::nullopt, std::nullopt}},
      {{"p.json", "--method", "pruned", "--certificate", "c.cert"},
       {"p.json", std::nullopt, std::nullopt, std::nullopt, false, false, io::SearchMethod::pruned, "c.cert"}},
      {{"--method", "exhaustive", "p.json"},
       {"p.json", std::nullopt, std::nullopt, std::nullopt, false, false, io::SearchMethod::exhaustive, std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.args);
    // The text after << is evaluated on failure only, so std::get does not throw when the case
    // passes.
    ASSERT_EQ(parsed.index(), 0U) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<CommandLine>(parsed), c.expected);
  }
}

// Each row must be refused with exactly this text, so rewording a message in the parser means
// changing it here too. An overflowing number gets the same message as a malformed one, whereas
// 1025, which can be read, gets the range message. An empty argument counts as a problem file with
// an empty name, not as a missing one.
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
      {{"p.json", "--threads", "1025"}, "--threads must be at most 1024 (0 for every hardware thread), not 1025"},
      {{"p.json", "--threads", "5000"}, "--threads must be at most 1024 (0 for every hardware thread), not 5000"},
      {{"p.json", "--full", "--full"}, "--full given twice"},
      {{"p.json", "--full", "--compact"}, "--full and --compact together"},
      {{"p.json", "--compact", "--full"}, "--full and --compact together"},
      {{"p.json", "--output"}, "--output needs a file name"},
      {{"p.json", "--output", ""}, "--output needs a file name"},
      {{"p.json", "--compact", "--compact"}, "--compact given twice"},
      {{"p.json", "--verbose"}, "unknown option --verbose"},
      {{"p.json", "-q"}, "unknown option -q"},
      {{""}, "the problem file name is empty"},
      {{"p.json", "--method"}, "--method needs exhaustive or pruned"},
      {{"p.json", "--method", "Pruned"}, "--method needs exhaustive or pruned, not \"Pruned\""},
      {{"p.json", "--method", "pruned", "--method", "pruned"}, "--method given twice"},
      {{"p.json", "--certificate"}, "--certificate needs a file name"},
      {{"p.json", "--certificate", "a", "--certificate", "b"}, "--certificate given twice"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.args);
    ASSERT_EQ(parsed.index(), 1U) << c.message;
    EXPECT_EQ(std::get<std::string>(parsed), c.message);
  }
}

TEST(SolveExitStatus, AnswersAreSuccessRefusalsAndStopsAreNot) {
  // Puts the same alternative into both outcome variants, which must map it to the same status.
  // The optimal alternatives have different types, so they are checked separately.
  const auto both = [](auto alternative, int expected) {
    EXPECT_EQ(exit_status_for(planning::FiniteMinimaxOutcome{alternative}), expected);
    EXPECT_EQ(exit_status_for(planning::CompactMinimaxOutcome{alternative}), expected);
  };
  EXPECT_EQ(exit_status_for(planning::FiniteMinimaxOutcome{planning::NumericalOptimal{}}), 0);
  EXPECT_EQ(exit_status_for(planning::CompactMinimaxOutcome{planning::CompactOptimal{}}), 0);
  both(planning::Infeasible{}, 0);
  both(planning::EmptyCatalogue{}, 0);
  both(planning::NoScenarios{}, 0);
  both(std::vector<Diagnostic>{}, 1);
  both(StopReport{}, 1);
}

// Returns everything written to the stream so far. The rewind lets reading follow writing, and
// reading on to end of file leaves the position there, so the next output is appended and C allows
// it without another seek.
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

  // With no delay the first update draws at once; 5 of 10 plans fill 15 of the 30 cells.
  ProgressBar bar(f, true, std::chrono::nanoseconds(0));
  bar.update({5, 10});
  const std::string drawn = contents(f);
  EXPECT_EQ(drawn.rfind("\r[###############...............] 5/10 plans  ", 0), 0U) << drawn;
  EXPECT_NE(drawn.find(" estimating "), std::string::npos) << drawn;
  bar.finish();
  EXPECT_EQ(contents(f).substr(drawn.size()), "\r\x1b[K");

  ProgressBar off(f, false, std::chrono::nanoseconds(0));
  off.update({5, 10});
  off.finish();
  // The disabled bar adds nothing: the stream still holds the drawn line and the 4 bytes that
  // cleared it (carriage return, escape, [ and K).
  EXPECT_EQ(contents(f).size(), drawn.size() + 4);
  std::fclose(f);
}

// Cheap plans first (rejected early) at 200 a second, then costly ones at 40 a second: the early
// rate would promise a few seconds where tens remain, so the bar says "estimating" until the
// recent rate is representative. Updates come every 100 ms, as from the search.
TEST(SolveProgressBar, EstimatesTimeLeftOnlyFromRepresentativeWork) {
  using namespace std::chrono_literals;
  // Plans done at time t: one per 5 ms up to 500 ms, which makes 100, then one per 25 ms. At 10000
  // ms that is 100 + 9500 / 25 = 480, leaving 520 of the 1000.
  const auto done_at = [](std::chrono::milliseconds t) -> std::size_t {
    return t <= 500ms ? static_cast<std::size_t>(t.count() / 5)
                      : 100 + static_cast<std::size_t>((t - 500ms).count() / 25);
  };
  struct Shown {
    std::chrono::milliseconds at;
    const char* text;
  };
  const Shown expected[] = {
      {500ms, "estimating"},   // 200 plans/s so far, steady: 0:05 would be wrong
      {2000ms, "estimating"},  // the recent rate has fallen to 40/s
      {4000ms, "estimating"},  // recent 40/s, whole run 60/s
      {10000ms, "0:13 left"},  // recent 40/s, whole run 48/s: 520 plans at 40/s
      {20000ms, "0:03 left"},
  };
  std::FILE* f = std::tmpfile();
  ProgressBar bar(f, true, 400ms);
  std::size_t seen = 0;
  std::size_t next = 0;
  // The times are passed in, so 20 seconds of progress run without waiting. The 100 ms step meets
  // each expected time exactly, and the test on `next` keeps the index inside the table.
  for (auto t = 100ms; t <= 20000ms && next < std::size(expected); t += 100ms) {
    bar.update({done_at(t), 1000}, t);
    // The stream keeps all earlier drawings; cutting off what was already seen leaves the output
    // of this update.
    const std::string line = contents(f).substr(seen);
    seen += line.size();
    if (t != expected[next].at) continue;
    EXPECT_NE(line.find(std::string(" plans/s  ") + expected[next].text + " \x1b[K"), std::string::npos)
        << t.count() << " ms: " << line.substr(1);
    ++next;
  }
  std::fclose(f);
}

// The process id keeps test programs that run at the same time apart, and removing the folder
// after each test lets the next one count from zero. entries() counts direct children only, so a
// subfolder needs a count of its own.
class SolveOutput : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qor_solve_test_" + std::to_string(getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
};

// The longer old text would leave a tail behind if the new one were written over it without
// truncation. A nullopt from write_output means success; otherwise it holds the message.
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

// The messages name the path as it was given. Neither the missing parent folder nor a temporary
// may appear: the folder ends empty.
TEST_F(SolveOutput, FailuresLeaveNothingBehind) {
  EXPECT_EQ(write_output((dir / "missing" / "out.json").string(), "x"),
            "cannot write " + (dir / "missing" / "out.json").string() + ": No such file or directory");
  EXPECT_EQ(write_output(dir.string(), "x"), dir.string() + ": is a directory");
  EXPECT_EQ(entries(), 0U);
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Renaming a regular file over a link, a FIFO or a device would replace the node itself.
TEST_F(SolveOutput, FollowsLinksAndWritesStraightIntoFifosAndDevices) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "elsewhere");
  { std::ofstream(dir / "elsewhere" / "target.json") << "old"; }
  // A relative link text counts from the link's own folder, not from the working directory. The
  // second link is absolute and its target does not exist yet.
  fs::create_symlink("elsewhere/target.json", dir / "link.json");
  fs::create_symlink(dir / "elsewhere" / "new.json", dir / "dangling.json");
  EXPECT_EQ(write_output((dir / "link.json").string(), "through the link"), std::nullopt);
  EXPECT_EQ(write_output((dir / "dangling.json").string(), "made by the link"), std::nullopt);
  EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.json"));
  EXPECT_EQ(slurp(dir / "elsewhere" / "target.json"), "through the link");
  EXPECT_EQ(slurp(dir / "elsewhere" / "new.json"), "made by the link");
  EXPECT_EQ(entries(), 3U);  // elsewhere, link.json, dangling.json: no temporary beside the links
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "elsewhere"), {}), 2);

  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reader is open first, so that the writer's open does not wait; the text fits the pipe.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(write_output(fifo.string(), "into the fifo"), std::nullopt);
  // One byte is kept back from read(), so the zeroed array stays terminated for the string
  // comparison; 13 is the length of the text.
  char received[64] = {};
  EXPECT_EQ(::read(reader, received, sizeof received - 1), 13);
  ::close(reader);
  EXPECT_STREQ(received, "into the fifo");
  EXPECT_TRUE(fs::is_fifo(fifo));

  EXPECT_EQ(write_output("/dev/null", "into the device"), std::nullopt);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(entries(), 4U);
}

// /dev/stdout on a pipe: a link of /proc/self/fd whose text ("pipe:[N]") names no path.
TEST_F(SolveOutput, WritesIntoAPipeReachedThroughProcSelfFd) {
  // ends[1] is the writing end. The 13 bytes fit into the pipe, so writing before anyone reads
  // does not block this single thread.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string through = "/proc/self/fd/" + std::to_string(ends[1]);
  EXPECT_EQ(OutputFile::check(through), std::nullopt);
  EXPECT_EQ(write_output(through, "into the pipe"), std::nullopt);
  ::close(ends[1]);
  char received[64] = {};
  EXPECT_EQ(::read(ends[0], received, sizeof received - 1), 13);
  ::close(ends[0]);
  EXPECT_STREQ(received, "into the pipe");
}

TEST_F(SolveOutput, SameFileThroughLinksAndSpellings) {
  namespace fs = std::filesystem;
  {
    std::ofstream(dir / "a.json") << "a";
  }
  { std::ofstream(dir / "b.json") << "b"; }
  fs::create_symlink("a.json", dir / "link.json");
  fs::create_hard_link(dir / "a.json", dir / "hard.json");
  const std::string d = dir.string();
  // A hard link gives one file two resolved names, so comparing paths alone would miss it. Files
  // that do not exist yet have only their paths to compare: `sub` is missing too, so its ".." has
  // to be resolved from the text. /dev/null counts as different even from itself.
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {d + "/a.json", d + "/a.json", true},
      {d + "/a.json", d + "/./a.json", true},
      {d + "/a.json", d + "/link.json", true},
      {d + "/a.json", d + "/hard.json", true},
      {d + "/a.json", d + "/b.json", false},
      {d + "/new.json", d + "/sub/../new.json", true},  // neither exists yet
      {d + "/new.json", d + "/other.json", false},
      {d + "/new.json", d + "/a.json", false},
      {"/dev/null", "/dev/null", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_file(c.a, c.b), c.same) << c.a << " " << c.b;
  }
}

TEST_F(SolveOutput, RefusesWhatItCannotReplaceOrWriteInto) {
  const auto socket_path = dir / "socket";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string message =
      socket_path.string() + ": is a socket; an output must be a regular file, a FIFO or a character device";
  EXPECT_EQ(OutputFile::check(socket_path.string()), message);
  EXPECT_EQ(write_output(socket_path.string(), "x"), message);
  EXPECT_TRUE(std::filesystem::is_socket(socket_path));
  ::close(fd);
  EXPECT_EQ(OutputFile::check(dir.string()), dir.string() + ": is a directory");
  // A path that could be created passes the check, yet the check must not create it: the final
  // count finds the socket alone.
  EXPECT_EQ(OutputFile::check((dir / "new.json").string()), std::nullopt);
  EXPECT_EQ(OutputFile::check((dir / "missing" / "out.json").string()),
            "cannot write " + (dir / "missing" / "out.json").string() + ": No such file or directory");
  EXPECT_EQ(entries(), 1U);
}

// More than a pipe holds, to a reader that comes late and reads slowly: all of it arrives.
TEST_F(SolveOutput, WritesALongTextWholeIntoAFifo) {
  const auto fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string text(3 << 20, 'x');
  // Marks every 4099th byte with a letter. Successive marks move 17 letters on (4099 % 26), giving
  // a, r, i and so on, so swapped blocks show up as well as lost ones.
  for (std::size_t i = 0; i < text.size(); i += 4099) text[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::jthread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(fifo, std::ios::binary);
    char buffer[8192];
    // A short last block makes read() fail but still reports its bytes through gcount(). End of
    // file comes when the writer closes the FIFO.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      received.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
  });
  EXPECT_EQ(write_output(fifo.string(), text), std::nullopt);
  // The other thread fills `received`, so it has to end before the comparison.
  reader.join();
  EXPECT_EQ(received, text);
}

// A FIFO nobody reads: the wait for a reader ends with the stop request, not never.
TEST_F(SolveOutput, AStopEndsTheWaitForAFifosReader) {
  const auto fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::stop_source stop;
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(write_output(fifo.string(), "nobody reads this", stop.get_token()),
            "stopped before " + fifo.string() + " was written");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// A stop (SIGINT, SIGTERM, SIGHUP) during a long write leaves the path as it was and no temporary.
TEST_F(SolveOutput, AStopRemovesTheTemporary) {
  const auto target = dir / "out.json";
  { std::ofstream(target) << "previous"; }
  std::stop_source stop;
  auto opened = OutputFile::open(target.string(), stop.get_token());
  ASSERT_EQ(opened.index(), 0U);
  OutputFile& file = std::get<OutputFile>(opened);
  file.write(std::string(3 << 20, 'x'));
  EXPECT_EQ(entries(), 2U);  // the temporary beside the target
  stop.request_stop();
  // Written after the stop request, this text must not reach the target. The caller learns of the
  // stop from stopped() and from the message of commit().
  file.write(std::string(3 << 20, 'y'));
  EXPECT_TRUE(file.stopped());
  EXPECT_EQ(file.commit(), "stopped before " + target.string() + " was written");
  EXPECT_EQ(slurp(target), "previous");
  // `file` is still alive here, so the temporary is gone by the end of commit() and does not wait
  // for the destructor.
  EXPECT_EQ(entries(), 1U);

  // Dropped without a commit, as on the way out of a failed run: the same.
  {
    auto dropped = OutputFile::open(target.string());
    ASSERT_EQ(dropped.index(), 0U);
    std::get<OutputFile>(dropped).write("partial");
    EXPECT_EQ(entries(), 2U);
  }
  EXPECT_EQ(slurp(target), "previous");
  EXPECT_EQ(entries(), 1U);
}

}  // namespace
}  // namespace qor::cli
