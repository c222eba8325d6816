// Whole-program runs of qor-solve: outcomes compared with the library's own, refused inputs and
// command lines, a closed output pipe, and Ctrl-C during a long search.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/support/test/program.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/search.hpp"
#include "qor/testing/sanitizers.hpp"

extern char** environ;

namespace qor::cli {
namespace {

namespace fs = std::filesystem;

// Has no trailing slash: each use adds the separator, and the documentation test swaps exactly
// this many leading characters for the path the pages print.
const std::string examples = QOR_EXAMPLE_PROBLEMS_DIR;

using testing::Result;
using testing::slurp;

// Runs the built qor-solve as a child process. Most tests go through run, which starts it and
// waits for its end; the signal test calls start alone, because it has to act while the child is
// still running, and then does its own waiting.
class Program : public testing::ProgramTest {
 protected:
  Program() : ProgramTest("qor_solve_program_") {}

  // Starts qor-solve with its output streams in files (or stdout into `stdout_fd`).
  pid_t start(const std::vector<std::string>& args, int stdout_fd = -1) const {
    return start_program(QOR_SOLVE_PATH, args, stdout_fd);
  }
  // Also removes the stream files, so that the folder holds only what the program wrote.
  Result finish(pid_t pid) const {
    // The base class goes first: the stream files may be removed only after the program has ended
    // and its text is in the result. fs::remove just returns false for a file that does not exist,
    // so a run without a stdout file is fine too.
    Result r = ProgramTest::finish(pid);
    fs::remove(dir / "stdout");
    fs::remove(dir / "stderr");
    return r;
  }
  Result run(const std::vector<std::string>& args) const { return finish(start(args)); }
};

// A refused file makes std::get throw, so a broken example fails the test at once instead of being
// compared.
io::ProblemFile read(const std::string& path) { return std::get<io::ProblemFile>(io::read_problem_file(path)); }

TEST_F(Program, ExamplesGiveTheLibrarysOutcome) {
  for (const char* name : {"double_integrator.json", "b08.json", "infeasible.json"}) {
    SCOPED_TRACE(name);
    const std::string path = examples + "/" + name;
    const io::ProblemFile file = read(path);
    const auto outcome = planning::solve_finite_minimax(file.problem, file.limits, planning::RunControl{});

    const Result full = run({path, "--full"});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(full.out, io::write_outcome(file.problem, outcome));
    // rfind with position 0 can match only at the very start, which makes this a prefix test. The
    // rest of the summary is left open because it contains times that differ from run to run.
    EXPECT_EQ(full.err.rfind(path + ": " + io::outcome_status_names[outcome.index()], 0), 0U) << full.err;

    // Compact records are the default.
    const std::string compact = io::write_outcome(
        file.problem, planning::search_finite_minimax_compact(file.problem, file.limits, planning::RunControl{}, {}));
    // Both runs are held to the same bytes, so neither a second thread nor spelling out the
    // default may change the outcome text.
    for (const auto& args :
         {std::vector<std::string>{path, "--threads", "2"}, std::vector<std::string>{path, "--compact"}}) {
      const Result r = run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, compact);
    }

    const fs::path output = dir / "outcome.json";
    // Options stand on both sides of the path here, so this also checks that their order does not
    // matter. The outcome must go to the file alone, with nothing on either stream.
    const Result to_file = run({"--quiet", path, "--output", output.string(), "--full"});
    EXPECT_EQ(to_file.status, 0);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, "");
    EXPECT_EQ(slurp(output), full.out);
  }
}

// The problem format's page shows the example file whole, the commands' page the beginning of its
// outcome, and both the README and the commands' page its summary; the MPI page shows B08's.
TEST_F(Program, DocumentedExampleRunsAsShown) {
  const std::string readme = slurp(QOR_README_PATH);
  const std::string format = slurp(std::string(QOR_DOCS_DIR) + "/problem-format.md");
  const std::string commands = slurp(std::string(QOR_DOCS_DIR) + "/commands.md");
  const std::string example = slurp(examples + "/double_integrator.json");
  // The closing fence follows the example directly, so the file has to end in a newline for this
  // to match.
  EXPECT_NE(format.find("```json\n" + example + "```\n"), std::string::npos);

  const fs::path output = dir / "di.json";
  const Result r = run({examples + "/double_integrator.json", "--output", output.string()});
  ASSERT_EQ(r.status, 0);
  // The opening fence is part of the pattern so that the match is the start of a code block; its
  // four characters are skipped again when the shown text is cut out.
  const std::string shown_begin = "```\n{\n  \"schema\": \"qor.outcome/1\"";
  const std::size_t begin = commands.find(shown_begin);
  ASSERT_NE(begin, std::string::npos);
  const std::size_t end = commands.find("    ...\n", begin);
  ASSERT_NE(end, std::string::npos);
  const std::string shown = commands.substr(begin + 4, end - begin - 4);
  // The page breaks the outcome off at a line of dots, so only as much of the real outcome as the
  // page shows is compared.
  EXPECT_EQ(slurp(output).substr(0, shown.size()), shown);
  // The summary as shown, up to the times.
  std::string summary = r.err.substr(0, r.err.find("  read "));
  // The summary begins with the path as given on the command line. Its folder part is replaced by
  // the one a reader would type from the repository, giving
  // "examples/problems/double_integrator.json: ...".
  summary = "```\n" + summary.replace(0, examples.size(), "examples/problems");
  EXPECT_NE(readme.find(summary), std::string::npos) << r.err;
  EXPECT_NE(commands.find(summary), std::string::npos) << r.err;

  // The MPI page shows the summary of B08, which the ranks print as qor-solve does.
  const Result b08 = run({examples + "/b08.json", "--output", (dir / "b08.json").string()});
  ASSERT_EQ(b08.status, 0);
  std::string b08_summary = b08.err.substr(0, b08.err.find("  read "));
  b08_summary = "```\n" + b08_summary.replace(0, examples.size(), "examples/problems");
  EXPECT_NE(slurp(std::string(QOR_DOCS_DIR) + "/mpi.md").find(b08_summary), std::string::npos) << b08.err;
}

TEST_F(Program, RefusedProblemsWriteOneMessageAndNoOutput) {
  const std::string base = slurp(examples + "/double_integrator.json");
  // Changes the first occurrence only. If the example no longer contains the text, find returns
  // npos and replace throws, so a case cannot silently run on an unchanged problem.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = base;
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;  // after "<path>"
  };
  // The messages give line and column in the edited text, so reformatting the example file changes
  // the expected positions. The edits add no line breaks, which keeps the line numbers those of
  // the example itself.
  const Case cases[] = {
      {"syntax", replaced("\"stages\": 3,", "\"stages\": 3,,"),
       ":7:17: Malformed JSON: object key - unexpected ','; expected string literal at /system/stages"},
      {"dimension", replaced("[[0.5], [1]]", "[[0.5], [1, 2]]"), ":9:18: Expected 1 number, found 2 at /system/B/1"},
      {"refused by the search", replaced("\"max_plans\": 1000", "\"max_plans\": 100"),
       ":16:27: Action product exceeds the caller plan limit. at /limits/max_plans (finite_minimax.capacity); "
       "needed 5^3 = 125 plans, limits.max_plans is 100"},
      {"too many scenarios", replaced("\"max_points_per_stage\": 256", "\"max_points_per_stage\": 100"),
       ":16:57: Generated successor count exceeds caller limit. at /limits/max_points_per_stage (fixed_plan.capacity); "
       "needed 256 points per set (the initial points times the disturbance points of every stage), "
       "limits.max_points_per_stage is 100"},
      {"threads refused by the search", replaced("\"limits\"", "\"search\": {\"threads\": 5000}, \"limits\""),
       ":16:25: Thread count must be at most 1024 (0 selects every hardware thread). at /search/threads "
       "(finite_minimax.threads)"},
  };
  // An earlier outcome is put in place so that each refused run can be seen to leave it untouched,
  // not merely to create nothing.
  const fs::path output = write("outcome.json", "previous outcome");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write("bad.json", c.text);
    const Result r = run({path.string(), "--output", output.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, path.string() + c.message + "\n");
    EXPECT_EQ(slurp(output), "previous outcome");
  }
  const Result missing = run({(dir / "missing.json").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, (dir / "missing.json").string() + ": Cannot be read: No such file or directory\n");
  const Result directory = run({dir.string()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_EQ(directory.err, dir.string() + ": Is a directory, not a file\n");
  // Every entry is counted, so a temporary left behind by a refused run would show up here.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);  // bad.json and outcome.json only
}

TEST_F(Program, BadCommandLinesPrintUsage) {
  const std::string usage =
      "usage: qor-solve PROBLEM.json [--threads N] [--full | --compact] [--method exhaustive|pruned] "
      "[--certificate FILE] [--output FILE] [--quiet]\n";
  const std::string problem = examples + "/double_integrator.json";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "no problem file"},
      {{problem, "--threads", "many"}, "--threads needs a nonnegative whole number, not \"many\""},
      // A bad option value is the command line's fault, not a member of the file.
      {{problem, "--threads", "5000"}, "--threads must be at most 1024 (0 for every hardware thread), not 5000"},
      {{problem, "--full", "--compact"}, "--full and --compact together"},
      {{problem, "--frobnicate"}, "unknown option --frobnicate"},
      {{problem, problem}, "more than one problem file (" + problem + ", " + problem + ")"},
      {{problem, "--output"}, "--output needs a file name"},
      {{problem, "--method", "greedy"}, "--method needs exhaustive or pruned, not \"greedy\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Result r = run(c.args);
    // Status 2 sets a wrong command line apart from a problem that was read and refused, which
    // ends with 1.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qor-solve: " + c.message + "\n" + usage);
  }
  // Usage that was asked for is a result: it goes to standard output with status 0, while the
  // errors above print it to standard error.
  const Result help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usage);
}

TEST_F(Program, ClosedOutputPipeIsAWriteFailure) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the reading end closed before the program starts, its write is certain to fail with
  // EPIPE. SIGPIPE would by default kill the process, so the exit status and message below show
  // that the failure is reported instead.
  close(fds[0]);
  const pid_t pid = start({examples + "/b08.json"}, fds[1]);
  close(fds[1]);
  const Result r = finish(pid);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "qor-solve: cannot write the outcome to standard output: Broken pipe\n");
}

// Scalar control of a two-state system over twelve stages, one disturbance corner pair per stage:
// 531,441 plans of 4,096 scenarios each, half a minute of work on one thread.
constexpr const char* long_problem = R"({
  "schema": "qor.problem/1", "problem_id": "long", "request_id": "long/run",
  "system": {"dimensions": {"state": 2, "control": 1, "disturbance": 1}, "stages": 12,
             "A": [[1, 0.1], [0, 1]], "B": [[0], [0.1]], "E": [[0], [0.05]]},
  "initial": {"kind": "point", "point": [1, 0]},
  "disturbance": {"kind": "box", "lower": [-1], "upper": [1]},
  "safe": {"kind": "universal"},
  "actions": [[-1], [0], [1]],
  "objective": {"kind": "quadratic", "Q": [[2, 0], [0, 2]]},
  "limits": {"max_plans": 531441, "max_points_per_stage": 4096, "near_optimal_tolerance": 0}
})";

// SIGTERM and SIGHUP end the run as Ctrl-C does, each with its conventional status.
TEST_F(Program, StopSignalsStopTheSearchAndWriteNothing) {
  // Three actions over 12 stages make 3^12 = 531,441 plans, and two disturbance corners per stage
  // make 2^12 = 4,096 scenarios. Both equal the limits in the file, so the problem is admitted and
  // the search really runs.
  const fs::path problem = write("long.json", long_problem);
  const fs::path output = dir / "outcome.json";
  struct Case {
    int signal;
    const char* threads;
  };
  for (const Case c : {Case{SIGINT, "1"}, Case{SIGINT, "4"}, Case{SIGTERM, "4"}, Case{SIGHUP, "1"}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", threads " + c.threads);
    const pid_t pid = start({problem.string(), "--threads", c.threads, "--output", output.string()});
    // Long enough for the program to be inside the search even on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const auto sent = std::chrono::steady_clock::now();
    // A program that ended too early is not noticed here: until waitpid collects the child, kill
    // on its pid still succeeds. The status check below catches it.
    ASSERT_EQ(kill(pid, c.signal), 0);
    // Bounded wait: a search that ignored the stop would run on for many seconds.
    int raw = 0;
    pid_t done = 0;
    // waitpid with WNOHANG returns 0 while the child runs and its pid once it has ended. The
    // deadline is wider than the five seconds demanded below, so a slow stop is reported as slow
    // and only a hanging one is killed.
    while ((done = waitpid(pid, &raw, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - sent < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
      // The child is killed and collected before FAIL leaves the test, so that no search keeps
      // running behind the tests that follow.
      kill(pid, SIGKILL);
      waitpid(pid, &raw, 0);
      FAIL() << "qor-solve did not stop after the signal";
    }
    const auto latency = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
    // The shell's convention for a signal: 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
    EXPECT_EQ(WEXITSTATUS(raw), 128 + c.signal);
    EXPECT_LT(latency, std::chrono::seconds(5));
    // This test bypasses finish, so the stream files are still in the folder: they are read
    // directly and included in the count below.
    EXPECT_EQ(slurp(dir / "stderr"), problem.string() + ": interrupted, no outcome written\n");
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 3);  // long.json, stdout, stderr
  }
}

// Half a minute of search would be lost on an output that cannot be written: it is refused first.
TEST_F(Program, OutputsThatCannotBeWrittenAreRefusedBeforeTheSearch) {
  const fs::path problem = write("long.json", long_problem);
  fs::create_directories(dir / "folder");
  struct Case {
    fs::path output;
    std::string message;
  };
  const Case cases[] = {
      {dir / "folder", (dir / "folder").string() + ": is a directory"},
      {dir / "missing" / "out.json",
       "cannot write " + (dir / "missing" / "out.json").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.string());
    const auto began = std::chrono::steady_clock::now();
    const Result r = run({problem.string(), "--output", c.output.string()});
    // The whole search would take about half a minute, so ending within five seconds shows that
    // the output was checked first.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qor-solve: " + c.message + "\n");
  }
}

// A catalogue of 1000 actions over four stages with a limit that admits all 10^12 plans: the
// records alone would need hundreds of terabytes, so the run is refused before the search.
TEST_F(Program, RecordsThatCannotFitAreRefusedBeforeTheSearch) {
  std::string actions;
  // Builds "[0], [1], ..., [999]"; the outer brackets are added when the list is put into the
  // problem.
  for (int a = 0; a < 1000; ++a) actions += (a == 0 ? "[" : ", [") + std::to_string(a) + "]";
  const std::string_view text = R"({
  "schema": "qor.problem/1", "problem_id": "wide", "request_id": "wide/run",
  "system": {"dimensions": {"state": 1, "control": 1, "disturbance": 1}, "stages": 4,
             "A": [[1]], "B": [[0.001]]},
  "initial": {"kind": "point", "point": [0]},
  "disturbance": {"kind": "point", "point": [0]},
  "safe": {"kind": "universal"},
  "actions": ACTIONS,
  "objective": {"kind": "quadratic", "Q": [[2]]},
  "limits": {"max_plans": 1000000000000, "max_points_per_stage": 4, "near_optimal_tolerance": 0}
})";
  // The search for the placeholder is case-sensitive, so it passes over the "actions" key; 7 is
  // the placeholder's length.
  const fs::path problem = write("wide.json", std::string(text).replace(text.find("ACTIONS"), 7, "[" + actions + "]"));
  for (const char* records : {"--compact", "--full"}) {
    SCOPED_TRACE(records);
    const auto began = std::chrono::steady_clock::now();
    const Result r = run({problem.string(), records});
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // One initial point and one disturbance point per stage leave a single terminal vertex, hence
    // "x 1", which only full records mention. The message is compared up to the first size,
    // because the memory available depends on the machine.
    const std::string expected = problem.string() + ": the records of 1000000000000 plans " +
                                 (std::string(records) == "--full" ? "x 1 terminal vertices (full records) " : "") +
                                 "and their outcome text need about ";
    EXPECT_EQ(r.err.rfind(expected, 0), 0U) << r.err;
    EXPECT_NE(r.err.find(" of memory available; "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// Memory that runs out (here reading a 25 MB file under a 200 MB address-space limit) is one
// message and status 1, never an abort.
TEST_F(Program, MemoryThatRunsOutIsOneMessageAndStatusOne) {
#ifdef QOR_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  std::string actions = "[[0.5]";
  // Two million different actions make the text large; the list's closing bracket is added at the
  // replacement.
  for (int a = 1; a < 2000000; ++a) actions += ", [" + std::to_string(a) + ".5]";
  std::string text = slurp(examples + "/double_integrator.json");
  const std::string from = "[[-1], [-0.5], [0], [0.5], [1]]";
  text.replace(text.find(from), from.size(), actions + "]");
  const fs::path problem = write("big.json", text);
  // ulimit -v counts in kB and binds only the shell that system starts, not the test itself. exec
  // then puts the program in that shell's place, so a signal that ended it is seen as one in the
  // status, not as a shell's ordinary exit code.
  const std::string command = "ulimit -v 200000 && exec '" + std::string(QOR_SOLVE_PATH) + "' '" + problem.string() +
                              "' --quiet >'" + (dir / "stdout").string() + "' 2>'" + (dir / "stderr").string() + "'";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = slurp(dir / "stderr");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The C++ runtime's message for an uncaught exception begins with this word.
  EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
  EXPECT_EQ(slurp(dir / "stdout"), "");
#endif
}

}  // namespace
}  // namespace qor::cli
