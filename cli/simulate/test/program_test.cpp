// Whole-program runs of qor-simulate: the trajectory compared with the library's own, across
// thread counts and methods, refused inputs named by their option, and Ctrl-C between steps.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/simulate/simulate_main.hpp"
#include "cli/support/test/program.hpp"
#include "qor/io/trajectory_file.hpp"

// Starts the built qor-simulate as a child process and judges it from outside, by its exit status,
// its two output streams and the files it leaves. Arguments go through start, which gives a
// process id, and finish turns that id into a Result; run joins the two when nothing has to happen
// in between. Expected trajectories are computed in this process from the same example file, and
// solve times are cut from both sides before the texts are compared.
extern char** environ;

namespace qor::cli {
namespace {

namespace fs = std::filesystem;

const std::string example = std::string(QOR_EXAMPLE_PROBLEMS_DIR) + "/closed_loop.json";

using testing::Result;
using testing::slurp;

// Wall-clock times differ from run to run, so each is cut from its key to the end of its line,
// trailing comma included; the newline stays. The field must be followed by a newline somewhere:
// otherwise from becomes npos and the last append throws.
std::string without_solve_times(const std::string& text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\"solve_seconds\": ", from)) != std::string::npos;) {
    out.append(text, from, at - from);
    from = text.find('\n', at);
  }
  out.append(text, from);
  return out;
}

class Program : public testing::ProgramTest {
 protected:
  Program() : ProgramTest("qor_simulate_program_") {}

  // Kept apart from run so that a test can signal the child while it works, or give it another
  // working directory.
  pid_t start(const std::vector<std::string>& args, const char* cwd = nullptr) const {
    return start_program(QOR_SIMULATE_PATH, args, -1, cwd);
  }
  Result run(const std::vector<std::string>& args) const { return finish(start(args)); }
};

// The library's run of the example, written as the program writes it.
std::string library_trajectory(simulation::DisturbanceSource source, std::size_t steps) {
  const std::string text = slurp(example);
  // A problem that cannot be read makes std::get throw, which fails the calling test.
  const auto file = std::get<io::ProblemFile>(io::read_problem(text, example));
  simulation::SimulationOptions options;
  options.steps = steps;
  options.disturbance = std::move(source);
  // The digest is taken from the same bytes that were parsed, so the text can match what the
  // program writes for this file.
  auto document = io::describe_run(file.problem, options, io::sha256_hex(text));
  document.trajectory = std::get<simulation::Trajectory>(simulation::simulate(file.problem, file.limits, {}, options));
  return io::write_trajectory(document, file.problem.safe[1]);
}

TEST_F(Program, TheTrajectoryIsTheLibrarysWhateverTheThreadsAndMethod) {
  // The seed and step count must stay equal to the random:5 and --steps 8 passed below, or the
  // texts cannot match.
  const std::string random = without_solve_times(library_trajectory(simulation::RandomDisturbance{5}, 8));
  const std::string worst = without_solve_times(library_trajectory(simulation::WorstDisturbance{}, 8));
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, {"--threads", "15"}, {"--threads", "1", "--method", "pruned"}}) {
    // No thread count or method in the first round, so the defaults are compared with the library
    // too.
    std::vector<std::string> args{example, "--steps", "8", "--disturbance", "random:5", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_solve_times(r.out), random);
  }
  const fs::path output = dir / "t.json";
  const Result to_file = run({example, "--steps", "8", "--disturbance", "worst", "--output", output.string()});
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  // rfind with position 0 tests for a prefix only, which leaves the rest of the summary unchecked.
  EXPECT_EQ(to_file.err.rfind(example + ": completed after 8 of 8 steps (0 on a tail)", 0), 0u) << to_file.err;
  EXPECT_EQ(without_solve_times(slurp(output)), worst);
  EXPECT_NE(worst.find("\"problem_sha256\": \"" + io::sha256_hex(slurp(example)) + "\""), std::string::npos);
  // The exhaustive search differs in its counts only.
  const Result exhaustive = run({example, "--steps", "8", "--disturbance", "worst", "--method", "exhaustive", "--quiet"});
  EXPECT_EQ(exhaustive.status, 0) << exhaustive.err;
  // Index 0 is the parsed document. This run is checked for being readable and for recording its
  // method, not against the library's text.
  EXPECT_EQ(io::read_trajectory(exhaustive.out).index(), 0u);
  EXPECT_NE(exhaustive.out.find("\"method\": \"exhaustive\""), std::string::npos);
}

TEST_F(Program, BadInputIsNamedByItsOptionBeforeAnySolve) {
  // Each file is wrong in one way for its case: two entries where three steps are asked for, a
  // second entry outside the set, and a string in place of a number.
  const std::string inside = write("inside.json", R"({"schema": "qor.disturbances/1", "disturbances": [[0.1, 0], [0, -0.1]]})").string();
  const std::string outside = write("outside.json", R"({"schema": "qor.disturbances/1", "disturbances": [[0.1, 0], [0, -0.5]]})").string();
  const std::string broken = write("broken.json", R"({"schema": "qor.disturbances/1", "disturbances": [[0.1, 0], [0, "x"]]})").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage = std::string(simulate_usage) + "\n";
  // Status 2 is for a command line that is wrong in itself, and the usage text follows the
  // message. Status 1 is for values that fail only against the problem, a limit or a file's
  // contents, and has no usage text. In the last case 1:65 is the line and column of the opening
  // quote of "x".
  const std::vector<Case> cases = {
      {{example}, 2, "qor-simulate: --steps is required\n" + usage},
      {{example, "--steps", "0"}, 2, "qor-simulate: --steps needs a whole number from 1 to 1000000, not \"0\"\n" + usage},
      {{example, "--steps", "2", "--disturbance", "random:-1"}, 2,
       "qor-simulate: --disturbance random:SEED needs a seed from 0 to 18446744073709551615, not \"-1\"\n" + usage},
      {{example, "--steps", "2", "--disturbance", "best"}, 2,
       "qor-simulate: --disturbance needs random:SEED, worst or file:W.json, not \"best\"\n" + usage},
      {{example, "--steps", "2", "--method", "greedy"}, 2, "qor-simulate: --method needs exhaustive or pruned, not \"greedy\"\n" + usage},
      {{example, "--steps", "2", "--initial", "1,x"}, 2,
       "qor-simulate: --initial needs finite numbers separated by commas, not \"1,x\"\n" + usage},
      {{example, "--steps", "2", "--allow-outside-disturbances"}, 2,
       "qor-simulate: --allow-outside-disturbances applies to --disturbance file:W.json only\n" + usage},
      {{example, "--steps", "2", "--initial", "1,2,3"}, 1,
       "qor-simulate: --initial: The initial state has 3 coordinates; the system has 2.\n"},
      {{example, "--steps", "2", "--threads", "5000"}, 1, "qor-simulate: --threads: At most 1024 threads.\n"},
      {{example, "--steps", "3", "--disturbance", "file:" + inside}, 1,
       "qor-simulate: --disturbance " + inside + ": The disturbance sequence has 2 entries; 3 steps need as many.\n"},
      {{example, "--steps", "2", "--disturbance", "file:" + outside}, 1,
       "qor-simulate: --disturbance " + outside +
           ": Disturbance 1 lies outside the disturbance set, which voids the robustness guarantee; allow disturbances "
           "outside the set to use it.\n"},
      {{example, "--steps", "2", "--disturbance", "file:" + broken}, 1, broken + ":1:65: Expected a number at /disturbances/1/1\n"},
  };
  for (const auto& c : cases) {
    // The last argument tells the cases apart in a failure report, so no case may have an empty
    // argument list.
    SCOPED_TRACE(c.args.back());
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // Allowed explicitly, the run goes on and the trajectory says which disturbance left the set.
  const Result allowed = run({example, "--steps", "2", "--disturbance", "file:" + outside, "--allow-outside-disturbances", "--quiet"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  const auto document = std::get<io::TrajectoryDocument>(io::read_trajectory(allowed.out));
  EXPECT_TRUE(document.disturbance.outside_allowed);
  EXPECT_EQ(document.disturbance.source, outside);
  // Steps count from 0: [0.1, 0] is step 0 and stays inside, [0, -0.5] is step 1 and is the one
  // flagged.
  EXPECT_FALSE(document.trajectory.steps[0].disturbance_outside);
  EXPECT_TRUE(document.trajectory.steps[1].disturbance_outside);
}

TEST_F(Program, CtrlCEndsAfterTheCurrentStepWithTheTrajectorySoFar) {
  // Steps of a few tenths of a second each: the exhaustive search at five stages.
  std::string text = slurp(example);
  for (auto [from, to] : {std::pair<std::string, std::string>{"\"stages\": 4", "\"stages\": 5"},
                          {"\"max_plans\": 1000", "\"max_plans\": 5000"},
                          {"\"max_points_per_stage\": 256", "\"max_points_per_stage\": 1024"}}) {
    // If the example no longer holds one of these texts, find gives npos and replace throws, so
    // the test cannot go on quietly with the smaller problem.
    text.replace(text.find(from), from.size(), to);
  }
  const fs::path problem = write("long.json", text);
  const fs::path output = dir / "t.json";
  const pid_t pid = start({problem.string(), "--steps", "1000", "--method", "exhaustive", "--output", output.string()});
  // Long enough for at least one step to finish, and far too short for all 1000; both bounds are
  // checked below.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const Result r = finish(pid);
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(r.status, 130) << r.err;
  const auto read = io::read_trajectory(slurp(output));
  ASSERT_EQ(read.index(), 0u);
  const auto& document = std::get<io::TrajectoryDocument>(read);
  EXPECT_TRUE(document.interrupted);
  EXPECT_EQ(document.trajectory.ending, simulation::Ending::stopped);
  EXPECT_GT(document.trajectory.steps_taken, 0u);
  EXPECT_LT(document.trajectory.steps_taken, 1000u);
  // A step cut short by the signal must not appear as an entry of its own.
  EXPECT_EQ(document.trajectory.steps.size(), document.trajectory.steps_taken);
  EXPECT_NE(slurp(output).find("\"complete\": false"), std::string::npos);
  // A fifth entry would be something the interrupted run left behind, such as a temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 4);  // long.json, t.json, stdout, stderr
}

// The README's closed-loop run prints what the README shows, but for the solve time.
TEST_F(Program, TheReadmeRunPrintsWhatItShows) {
  const std::string readme = slurp(std::string(QOR_SOURCE_DIR) + "/README.md");
  const std::string command = "build/release/cli/simulate/qor-simulate ";
  const auto at = readme.find(command);
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> args;
  // The rest of the command's line is split at white space, with no shell quoting, so the README's
  // arguments must not contain spaces.
  std::istringstream words(readme.substr(at + command.size(), readme.find('\n', at) - at - command.size()));
  for (std::string word; words >> word;) args.push_back(word);
  // The next line replaces the last argument, so it has to be the output file; the run then writes
  // to the test's directory and not into the source tree.
  ASSERT_EQ(args.back(), "loop.json");
  args.back() = (dir / "loop.json").string();
  // The 4 skips the three backquotes and the newline that open the block.
  const auto shown = readme.find("```\n", readme.find("prints (the time varies)", at)) + 4;
  const std::string expected = readme.substr(shown, readme.find(", solves ", shown) - shown);
  // Started in the source directory, so that the README's relative problem path resolves.
  const Result r = finish(start(args, QOR_SOURCE_DIR));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.substr(0, r.err.find(", solves ")), expected);
  EXPECT_EQ(io::read_trajectory(slurp(dir / "loop.json")).index(), 0u);
}

}  // namespace
}  // namespace qor::cli
