// Whole-program runs of the built driver binary: exact standard error, standard output and exit
// status for the accepted and the malformed command lines.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// POSIX leaves this declaration to the program; passing it to posix_spawn gives the driver the
// same environment as the test.
extern char** environ;

namespace {

using nlohmann::json;

// A status of -1 with empty texts means the run itself could not be set up or completed. An exit
// status lies in 0..255, so the two cannot be confused.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The file is gone afterwards, so a path can be read once. A file that cannot be opened reads as
// empty text.
std::string slurp_and_remove(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  return text;
}

// Runs the driver with stdout and stderr sent to files, so that neither can block on a full pipe;
// `stdout_device` replaces the stdout capture (its output then reads as empty).
Outcome run_driver(const std::vector<std::string>& args, const char* stdout_device = nullptr) {
  // mkstemp overwrites the XXXXXX in place, so these strings must be writable and hold the real
  // file names afterwards.
  std::string out_path = ::testing::TempDir() + "driver-out-XXXXXX";
  std::string err_path = ::testing::TempDir() + "driver-err-XXXXXX";
  const int out_fd = mkstemp(out_path.data());
  const int err_fd = mkstemp(err_path.data());
  // ADD_FAILURE records the failure and carries on, which suits a function that returns a value;
  // the fatal ASSERT macros need a void one.
  if (out_fd < 0 || err_fd < 0) {
    ADD_FAILURE() << "cannot create capture files";
    return {-1, "", ""};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_device != nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_device, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  // Reading standard input gives end of file at once, so a run cannot wait on the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> argv;
  std::string program = QOR_DRIVER_PATH;
  argv.push_back(program.data());
  // argv holds raw pointers into program and these copies, so both must stay alive and unresized
  // until posix_spawn returns.
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  close(err_fd);
  int wait_status = 0;
  // The test order matters: pid is meaningful only after a successful spawn, and wait_status only
  // after waitpid returns that pid. Death by a signal counts as a failure here, unlike in
  // run_driver_into_closed_pipe.
  if (spawned != 0 || waitpid(pid, &wait_status, 0) != pid || !WIFEXITED(wait_status)) {
    ADD_FAILURE() << "driver did not run to an exit";
    slurp_and_remove(out_path);
    slurp_and_remove(err_path);
    return {-1, "", ""};
  }
  // The captures are read after the driver has exited, so they hold its complete output.
  return {WEXITSTATUS(wait_status), slurp_and_remove(out_path), slurp_and_remove(err_path)};
}

// Runs the driver with stdout the write end of a pipe, as in `driver ARGS | head -n LINES`: the
// reader takes `lines` lines (0: it has closed its end before the driver starts) and then closes
// its end. The driver starts with the default SIGPIPE action whatever this process does with it,
// as a shell starts a pipeline. Returns the exit status, or 128 + the signal that ended it.
Outcome run_driver_into_closed_pipe(const std::vector<std::string>& args, std::size_t lines) {
  std::string err_path = ::testing::TempDir() + "driver-err-XXXXXX";
  const int err_fd = mkstemp(err_path.data());
  int pipe_fds[2] = {-1, -1};
  if (err_fd < 0 || pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "cannot create the capture file or the pipe";
    return {-1, "", ""};
  }
  // The smallest buffer, so that the records left unread cannot all fit in the pipe.
  fcntl(pipe_fds[1], F_SETPIPE_SZ, 4096);
  // With no reader left before the spawn, even the driver's first write to the pipe fails.
  if (lines == 0) close(pipe_fds[0]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // If the driver inherited the read end, it would itself count as a reader, and its writes would
  // block on a full pipe instead of failing once the test closes its end.
  if (lines != 0) posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // The signal set above has no effect without this flag.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::string program = QOR_DRIVER_PATH;
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The test must give up its own write end, or the read loop below would never see end of file if
  // the driver stopped early.
  close(pipe_fds[1]);
  close(err_fd);

  std::string out;
  if (lines != 0) {
    // One byte at a time, so that nothing beyond the last line wanted is taken from the pipe.
    char c = 0;
    // Ends after the wanted number of newlines, or sooner when read reports end of file or an
    // error, so out may hold fewer lines than asked for.
    for (std::size_t seen = 0; seen < lines && read(pipe_fds[0], &c, 1) == 1;) {
      out += c;
      if (c == '\n') ++seen;
    }
    // Must come before waitpid: the driver may be blocked on the full pipe, and closing the last
    // reader is what makes that write fail and lets it finish.
    close(pipe_fds[0]);
  }
  int wait_status = 0;
  if (spawned != 0 || waitpid(pid, &wait_status, 0) != pid) {
    ADD_FAILURE() << "driver did not run";
    slurp_and_remove(err_path);
    return {-1, "", ""};
  }
  // SIGPIPE is 13 on Linux, so a driver killed by it yields 141, which cannot pass for the
  // expected 1.
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return {status, out, slurp_and_remove(err_path)};
}

// A final newline adds no extra line: "a\nb\n" and "a\nb" both give two, so a caller that cares
// about the ending must check it separately.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The expected record order. Even rounds follow it and odd rounds run through it backwards.
const std::vector<std::string> table_order = {"l19",          "integrator",  "all_infeasible", "empty_catalogue",
                                              "no_scenarios", "unsupported", "cancelled",      "b08_rounded"};

TEST(DriverProgram, MalformedCommandLinesFailWithTheirMessageOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string usage = "usage: driver --smoke | --measure ROUNDS";
  // The last case is 2^64, one more than a 64-bit unsigned integer can hold: it consists of digits
  // alone, so it fails in the conversion and not with the decimal integer message.
  const std::vector<Case> cases = {
      {{}, usage},
      {{"--smoke", "--smoke", "--smoke"}, usage},
      {{"--measure", "7", "8"}, usage},
      {{"--smoke", "1"}, usage},
      {{"--measure"}, usage},
      {{"--Smoke"}, usage},
      {{"--MEASURE", "7"}, usage},
      {{"--measure=7"}, usage},
      {{"--smoke-test"}, usage},
      {{"--measure", ""}, "rounds must be a decimal integer"},
      {{"--measure", "-7"}, "rounds must be a decimal integer"},
      {{"--measure", "+7"}, "rounds must be a decimal integer"},
      {{"--measure", "7.0"}, "rounds must be a decimal integer"},
      {{"--measure", " 7"}, "rounds must be a decimal integer"},
      {{"--measure", "0"}, "rounds outside 7..1000"},
      {{"--measure", "6"}, "rounds outside 7..1000"},
      {{"--measure", "1001"}, "rounds outside 7..1000"},
      {{"--measure", "18446744073709551616"}, "stoull argument out of range"},
  };
  for (const Case& c : cases) {
    std::string label;
    // Brackets keep an empty argument visible: "--measure" followed by "" is labelled
    // [--measure][].
    for (const std::string& arg : c.args) label += "[" + arg + "]";
    const Outcome run = run_driver(c.args);
    EXPECT_EQ(run.status, 1) << label;
    EXPECT_EQ(run.err, c.message + "\n") << label;
    EXPECT_EQ(run.out, "") << label;
  }
}

// Keyed by fixture, so a later record replaces an earlier one of the same name, and the map's size
// counts distinct fixtures, not distinct digests.
std::map<std::string, std::string> input_digests(const std::vector<json>& records) {
  std::map<std::string, std::string> digests;
  for (const json& record : records) digests[record["fixture"]] = record["input_sha256"];
  return digests;
}

// The expectations are not fatal, so the records are returned even after a mismatch; a line that
// is not JSON makes json::parse throw and ends the test.
std::vector<json> parse_records(const std::string& out) {
  std::vector<json> records;
  for (const std::string& line : lines_of(out)) {
    records.push_back(json::parse(line));
    EXPECT_EQ(records.back().size(), 21u);
    EXPECT_EQ(records.back()["schema"], "qor.issue3-raw-trial/1");
    EXPECT_EQ(records.back()["checks"]["passed"], true);
    EXPECT_EQ(records.back()["checked_calls"], records.back()["batch"]);
    // Writing the parsed record again must give the same bytes, which pins sorted keys, no spaces,
    // no repeated keys and the library's own spelling of numbers.
    EXPECT_EQ(records.back().dump(-1, ' ', false, json::error_handler_t::strict), line);
  }
  return records;
}

TEST(DriverProgram, SmokeWritesEightVerifiedRecordsInTableOrder) {
  const Outcome run = run_driver({"--smoke"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  const std::vector<json> records = parse_records(run.out);
  // Fatal, because the loop below indexes table_order by record position.
  ASSERT_EQ(records.size(), 8u);

  // The fields are json rather than integers so that null, where no count is reported, stays
  // distinct from a count of 0.
  struct Counts {
    json plans;
    json rows;
  };
  const std::map<std::string, Counts> counts = {
      {"l19", {2, 4}},
      {"integrator", {2, 4}},
      {"all_infeasible", {2, 0}},
      {"empty_catalogue", {0, 0}},
      {"no_scenarios", {nullptr, nullptr}},
      {"unsupported", {nullptr, nullptr}},
      {"cancelled", {nullptr, nullptr}},
      {"b08_rounded", {625, 160000}},
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const json& record = records[i];
    const std::string name = table_order[i];
    EXPECT_EQ(record["fixture"], name);
    EXPECT_EQ(record["round"], 0);
    EXPECT_EQ(record["warmup"], false);
    EXPECT_EQ(record["batch"], 1);
    EXPECT_EQ(record["plan_count"], counts.at(name).plans) << name;
    EXPECT_EQ(record["evaluated_terminal_rows"], counts.at(name).rows) << name;
    EXPECT_EQ(record["source_commit"], records[0]["source_commit"]);
    EXPECT_EQ(record["harness_commit"], records[0]["harness_commit"]);
    EXPECT_EQ(record["fixture_sha256"], "9bd4bcff1a2bcf5ef689324e2b687c65fca81bed55337a2ae4bb9258b691b99e");
  }
  const auto digests = input_digests(records);
  // The two descriptions have the same input object and differ in limits and expected, so their
  // input digests must agree.
  EXPECT_EQ(digests.at("integrator"), digests.at("unsupported"));
  EXPECT_EQ(digests.size(), 8u);
}

TEST(DriverProgram, MeasureSevenWritesSixtyFourRecords) {
  const Outcome run = run_driver({"--measure", "7"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<json> records = parse_records(run.out);
  // Seven measured rounds plus warm-up round 0 make eight, with eight fixtures in each: 8 * 8 =
  // 64.
  ASSERT_EQ(records.size(), 64u);
  for (std::size_t round = 0; round < 8; ++round) {
    for (std::size_t i = 0; i < 8; ++i) {
      const json& record = records[8 * round + i];
      // In round 1, record 8 is therefore b08_rounded and record 15 is l19.
      const std::string name = round % 2 == 0 ? table_order[i] : table_order[7 - i];
      EXPECT_EQ(record["fixture"], name) << round << " " << i;
      EXPECT_EQ(record["round"], round);
      EXPECT_EQ(record["warmup"], round == 0);
      EXPECT_EQ(record["batch"], name == "l19" ? 10000 : name == "b08_rounded" ? 1 : 5000) << name;
    }
  }
  const Outcome smoke = run_driver({"--smoke"});
  // Batch size and round must not affect the input digest, so both modes have to agree for each
  // fixture.
  EXPECT_EQ(input_digests(records), input_digests(parse_records(smoke.out)));
}

TEST(DriverProgram, RecordsThatCannotBeWrittenFailTheRun) {
  // On Linux, writes to /dev/full fail with a no-space error, so the driver has to notice the
  // failure and turn it into its exit status.
  const Outcome run = run_driver({"--smoke"}, "/dev/full");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "raw-trial records could not be written to standard output\n");
}

TEST(DriverProgram, AClosedPipeIsAFailedWriteNotASignal) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::size_t lines_read;
  };
  // The second case uses --measure because its 64 records leave plenty unread after the first,
  // more than the shrunken pipe is meant to hold.
  const std::vector<Case> cases = {
      {"reader gone before the first record", {"--smoke"}, 0},
      {"reader takes one record and leaves", {"--measure", "7"}, 1},
  };
  for (const Case& c : cases) {
    const Outcome run = run_driver_into_closed_pipe(c.args, c.lines_read);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, "raw-trial records could not be written to standard output\n") << c.name;
    // Confirms that the reader really got its lines before leaving, so the failure came after a
    // successful write in the second case.
    EXPECT_EQ(lines_of(run.out).size(), c.lines_read) << c.name;
  }
}

}  // namespace
