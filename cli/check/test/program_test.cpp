// Whole-program runs of the certified search: qor-solve --method pruned with its certificate,
// and qor-check confirming or refusing certificates.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/support/test/program.hpp"
#include "qor/io/certificate_file.hpp"
#include "qor/io/outcome_reader.hpp"
#include "qor/planning/search.hpp"

extern char** environ;

namespace qor::io {
namespace {

namespace fs = std::filesystem;

// The build passes this folder as a macro. It is used without a trailing slash, so each use adds
// its own, and its length is what one test cuts from the front of a printed path.
const std::string examples = QOR_EXAMPLE_PROBLEMS_DIR;

using cli::testing::Result;
using cli::testing::slurp;

// Fixture for tests that run the built programs as child processes and compare what they leave
// behind. The base class supplies the scratch folder behind path() and dir, and finish(), which
// turns a started process into its status and output.
class Certified : public cli::testing::ProgramTest {
 protected:
  Certified() : ProgramTest("qor_check_program_") {}

  // Returns while the child is still running, which is what lets a test send it a signal. The
  // caller must hand the pid to finish() to get the result; run() below does both at once.
  pid_t start(const char* program, const std::vector<std::string>& args) const { return start_program(program, args); }
  Result run(const char* program, const std::vector<std::string>& args) const { return finish(start(program, args)); }

  // The double integrator over twelve stages: about 2 s of pruned search in an optimised build.
  void write_long_problem() const {
    // Starting from the example keeps the parts that are not overwritten below, so a change to
    // those parts of the example changes this problem too.
    nlohmann::json p = nlohmann::json::parse(slurp(examples + "/double_integrator.json"));
    p["system"]["stages"] = 12;
    p["initial"] = {{"kind", "point"}, {"point", {-5, -2}}};
    p["disturbance"] = {{"kind", "box"}, {"lower", {-0.1, -0.1}}, {"upper", {0.1, 0.1}}};
    p["safe"] = {{"kind", "h"}, {"A", {{0, 1}}}, {"b", {2}}};
    // The limits have to grow with the stages: 244140625 is 5^12 and 16777216 is 4^12, one factor
    // for each of the twelve stages, where 4 is the number of corners of the two-dimensional box
    // above. Raising the stages without raising these would hit the limits.
    p["limits"] = {{"max_plans", 244140625}, {"max_points_per_stage", 16777216}, {"near_optimal_tolerance", 1e-8}};
    // The stream is a temporary that is destroyed at the end of the statement, so the file is
    // flushed and closed before a program is started on it.
    std::ofstream(path("long.json")) << p.dump();
  }
};

// The certificate the library streams for a run of the certified search, and that run's outcome.
std::pair<std::string, pruning::CertifiedMinimaxOutcome> library_run(const ProblemFile& file, bool full) {
  // Declared before the writer because the writer's callback appends to it by reference for as
  // long as the search and finish() run.
  std::string text;
  CertificateWriter writer(
      file,
      [&](std::string_view line) {
        text += line;
        return true;
      },
      full);
  // The tolerances are taken from the problem file. The callers compare this run with the
  // program's output byte for byte, so both sides have to search with the same settings.
  const planning::RunControl control{{}, std::nullopt, file.search.absolute_tolerance, file.search.relative_tolerance};
  auto outcome =
      pruning::search_certified_minimax(file.problem, file.limits, control, {}, writer.settings(), writer.sink());
  // finish() needs the outcome, so it comes after the search and before the outcome is moved out
  // below. Anything it returns that tests as true fails the test.
  EXPECT_FALSE(writer.finish(outcome));
  return {std::move(text), std::move(outcome)};
}

// The pruned search from the command line has the exhaustive value and minimisers, writes the
// outcome and the certificate the library writes (with terminal sets under --full), and its
// certificate is confirmed by qor-check.
TEST_F(Certified, PrunedRunIsTheExhaustiveAnswerAndIsConfirmed) {
  // The last problem has no optimal plan, so it takes the other branch of the comparison with the
  // exhaustive search below.
  for (const char* name : {"double_integrator.json", "b08.json", "infeasible.json"}) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(name) + (full ? " --full" : ""));
      const std::string problem = examples + "/" + name;
      std::vector<std::string> args = {problem,        "--method", "pruned",       "--certificate",
                                       path("c.cert"), "--output", path("o.json"), "--quiet"};
      if (full) args.push_back("--full");
      const Result solved = run(QOR_SOLVE_PATH, args);
      ASSERT_EQ(solved.status, 0) << solved.err;
      ProblemFile file = std::get<ProblemFile>(read_problem_file(problem));
      // The problem file itself says nothing of the --full flag, so the flag is applied by hand
      // here, before the library run reads the file's settings.
      if (full) file.search.records = RecordDetail::full;
      const auto [certificate, pruned] = library_run(file, full);
      // Both files are compared whole, so nothing that differs between two runs, such as a time,
      // may ever be written into the outcome or the certificate.
      EXPECT_EQ(slurp(path("o.json")), write_outcome(file.problem, pruned));
      EXPECT_EQ(slurp(path("c.cert")), certificate);
      // Full records are expected exactly when they were asked for and a plan exists: the
      // infeasible problem under --full must still have none.
      EXPECT_EQ(slurp(path("c.cert")).find("\"full_record\"") != std::string::npos,
                full && std::string(name) != "infeasible.json");

      const auto read = read_outcome_file(path("o.json"));
      const auto& document = std::get<OutcomeDocument>(read);
      const auto& outcome = std::get<pruning::CertifiedMinimaxOutcome>(document);
      // The independent answer: the exhaustive search runs in this process, and its value has to
      // equal the one read back from the program's file exactly, not within a tolerance.
      const auto exhaustive = planning::search_finite_minimax_compact(file.problem, file.limits, {}, {});
      if (const auto* o = std::get_if<planning::CompactOptimal>(&exhaustive)) {
        const auto& p = std::get<pruning::CertifiedOptimal>(outcome);
        EXPECT_EQ(p.value, o->value);
        EXPECT_EQ(p.minimizing_plan_indices, o->minimizing_plan_indices);
        for (const auto& c : p.report.candidates) EXPECT_EQ(c.full.has_value(), full);
      } else {
        EXPECT_TRUE(std::holds_alternative<pruning::CertifiedInfeasible>(outcome));
      }

      const Result checked = run(QOR_CHECK_PATH, {problem, path("c.cert")});
      EXPECT_EQ(checked.status, 0) << checked.err;
      // The expected sentence is built from the claim of the library's run, not from the
      // certificate. The infeasible outcome must yield a claim as well, since the result is
      // dereferenced for all three problems.
      EXPECT_EQ(checked.out, confirmation(*pruning::claim_of(pruned)) + "\n");
    }
  }
}

// The README's tour and the certificate page show these two runs, up to the times.
TEST_F(Certified, DocumentedExampleRunsAsShown) {
  const std::string readme = slurp(QOR_README_PATH);
  const std::string page = slurp(std::string(QOR_DOCS_DIR) + "/certificate-format.md");
  const std::string problem = examples + "/double_integrator.json";
  const Result solved = run(
      QOR_SOLVE_PATH, {problem, "--method", "pruned", "--certificate", path("di.cert"), "--output", path("di.json")});
  ASSERT_EQ(solved.status, 0) << solved.err;
  // The times start at "  read ", so the text is cut there and only the repeatable part is looked
  // up in the pages.
  std::string summary = solved.err.substr(0, solved.err.find("  read "));
  // The summary begins with the problem's path as given. Replacing the folder's length of
  // characters turns "<folder>/double_integrator.json" into
  // "examples/problems/double_integrator.json", the form the pages print. The fence in front
  // requires the summary to open a code block.
  summary = "```\n" + summary.replace(0, examples.size(), "examples/problems");
  EXPECT_NE(readme.find(summary), std::string::npos) << solved.err;
  EXPECT_NE(page.find(summary), std::string::npos) << solved.err;
  const Result checked = run(QOR_CHECK_PATH, {problem, path("di.cert")});
  ASSERT_EQ(checked.status, 0) << checked.err;
  // The checker's output holds no times, so all of it must appear as one complete code block,
  // closing fence included.
  EXPECT_NE(readme.find("```\n" + checked.out + "```\n"), std::string::npos) << checked.out;
  EXPECT_NE(page.find("```\n" + checked.out + "```\n"), std::string::npos) << checked.out;
}

// A stop signal during a long pruned search ends it as it ends the exhaustive one: its status,
// and neither the outcome nor the certificate streamed so far (nor a temporary) is left behind.
TEST_F(Certified, StopSignalsLeaveNoFiles) {
  write_long_problem();
  // The expected statuses follow the shell's convention of 128 plus the signal number: 128 + 2 for
  // SIGINT and 128 + 15 for SIGTERM.
  for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(status);
    const pid_t pid = start(QOR_SOLVE_PATH, {path("long.json"), "--method", "pruned", "--certificate", path("c.cert"),
                                             "--output", path("o.json"), "--quiet"});
    // The wait has to end inside the search: long enough for the program to have read the problem
    // and begun streaming, short against the roughly two seconds the search takes. Making the
    // problem much easier would let the run finish before the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    kill(pid, signal);
    const Result r = finish(pid);
    EXPECT_EQ(r.status, status) << r.err;
    std::vector<std::string> left;
    // Directory order is unspecified, hence the sort before the comparison. The folder is shared
    // by both rounds, so a file left by the first signal would also fail the second.
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"long.json", "stderr", "stdout"}));
  }
}

// A certificate that can no longer be written stops the search at once, leaving no outcome: a
// FIFO whose reader leaves after the first kilobyte.
TEST_F(Certified, AFailedCertificateWriteStopsTheSearch) {
  write_long_problem();
  ASSERT_EQ(mkfifo(path("c.fifo").c_str(), 0600), 0);
  // Opening a FIFO for reading blocks until someone opens it for writing, so the reader needs its
  // own thread while the main one runs the program. The jthread joins by itself at the end of the
  // test.
  std::jthread reader([&] {
    const int fd = ::open(path("c.fifo").c_str(), O_RDONLY);
    char buffer[1000];
    // Closing after one read leaves the FIFO without a reader, and the program's later writes to
    // it then fail.
    if (fd >= 0 && ::read(fd, buffer, sizeof buffer) >= 0) ::close(fd);
  });
  // This local hides the fixture's start() in the rest of the test; run() is a member and still
  // reaches it.
  const auto start = std::chrono::steady_clock::now();
  const Result r = run(QOR_SOLVE_PATH, {path("long.json"), "--method", "pruned", "--certificate", path("c.fifo"),
                                        "--output", path("o.json"), "--quiet"});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 1) << r.err;
  // rfind with position 0 can match only at the beginning, so this is a prefix test: the reason
  // after the path is left open.
  EXPECT_EQ(r.err.rfind("qor-solve: certificate: cannot write " + path("c.fifo"), 0), 0U) << r.err;
  EXPECT_FALSE(fs::exists(path("o.json")));
  // The whole search takes seconds (many more under sanitizers); the stop comes at the next line.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
}

// The search method can be set in the problem file, both programs accept such a file, and the
// command line overrides it.
TEST_F(Certified, MethodFromTheProblemFile) {
  std::string text = slurp(examples + "/double_integrator.json");
  // The last closing brace ends the root object, so replacing it with a new member and a brace
  // extends the object without touching the rest of the text.
  text.replace(text.rfind('}'), 1, ", \"search\": {\"method\": \"pruned\"}}");
  std::ofstream(path("p.json")) << text;
  const Result solved = run(QOR_SOLVE_PATH, {path("p.json"), "--quiet", "--certificate", path("c.cert")});
  ASSERT_EQ(solved.status, 0) << solved.err;
  // No --output is given, so the outcome is read from standard output.
  EXPECT_NE(solved.out.find("\"method\": \"pruned\""), std::string::npos);
  EXPECT_EQ(run(QOR_CHECK_PATH, {path("p.json"), path("c.cert")}).status, 0);
  // --method on the command line wins over the file.
  const Result exhaustive = run(QOR_SOLVE_PATH, {path("p.json"), "--quiet", "--method", "exhaustive"});
  EXPECT_EQ(exhaustive.status, 0);
  // An exhaustive outcome carries no method key, so its absence shows that the file's choice was
  // overridden.
  EXPECT_EQ(exhaustive.out.find("\"method\""), std::string::npos);
}

// One good certificate is made first, then spoiled or misused in a table of runs. Each row fixes
// the exit status and the beginning of the error text; the checks after the loop make sure that
// refused runs created or overwrote nothing.
TEST_F(Certified, RefusalsAndCommandLines) {
  const std::string problem = examples + "/double_integrator.json";
  ASSERT_EQ(run(QOR_SOLVE_PATH, {problem, "--method", "pruned", "--certificate", path("c.cert"), "--quiet"}).status, 0);
  std::string spoiled = slurp(path("c.cert"));
  // The lower bound of a pruned subtree moved by one digit somewhere inside the file.
  const auto at = spoiled.find("\"kind\": \"pruned\"");
  ASSERT_NE(at, std::string::npos);
  // The searched text is nine characters long, so adding 9 lands on the first character of the
  // number.
  const auto bound = spoiled.find("\"bound\": ", at) + 9;
  // A 9 steps down to 8 and any other digit steps up by one, for example 3 to 4, so the number
  // keeps its length and the file stays well formed.
  spoiled[bound] = spoiled[bound] == '9' ? '8' : static_cast<char>(spoiled[bound] + 1);
  std::ofstream(path("bad.cert"), std::ios::binary) << spoiled;
  // Line numbers start at 1: the line breaks before the entry are counted and one is added. This
  // is the line the checker must name.
  const std::size_t line =
      static_cast<std::size_t>(std::count(spoiled.begin(), spoiled.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
      1;

  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int status;
    // Only the beginning of the error output is compared, so a row can stop before details such as
    // a plan number.
    std::string err_begins;
  };
  nlohmann::json small = nlohmann::json::parse(slurp(problem));
  small["limits"]["max_plans"] = 100;
  std::ofstream(path("small.json")) << small.dump();
  // A problem of its own to spoil, and another name of it.
  fs::copy_file(problem, path("copy.json"));
  // The target is relative and resolves in the link's own folder, so both names reach the same
  // file and only a comparison of files, not of path strings, can tell.
  fs::create_symlink("copy.json", path("link.json"));
  const Case cases[] = {
      {"a refused problem",
       QOR_SOLVE_PATH,
       {path("small.json"), "--method", "pruned", "--certificate", path("x.cert"), "--quiet"},
       1,
       path("small.json") + ":1:"},
      {"tampered",
       QOR_CHECK_PATH,
       {problem, path("bad.cert")},
       1,
       path("bad.cert") + ":" + std::to_string(line) + ": Subtree at plan "},
      {"another problem",
       QOR_CHECK_PATH,
       {examples + "/b08.json", path("c.cert")},
       1,
       path("c.cert") + ":1: The certificate is for other limits: max_plans 1000, the problem file's is 625"},
      {"not a certificate", QOR_CHECK_PATH, {problem, problem}, 1, problem + ":1: "},
      {"no certificate",
       QOR_CHECK_PATH,
       {problem, path("none.cert")},
       1,
       path("none.cert") + ": cannot be read: No such file or directory\n"},
      {"a folder for a certificate",
       QOR_CHECK_PATH,
       {problem, dir.string()},
       1,
       dir.string() + ": cannot be read: is a directory\n"},
      // A file renamed over another that the run reads or writes would destroy it.
      {"the certificate over the outcome",
       QOR_SOLVE_PATH,
       {problem, "--method", "pruned", "--certificate", path("same.json"), "--output", path("same.json"), "--quiet"},
       2,
       "qor-solve: --certificate " + path("same.json") + " names the same file as --output\n"},
      {"the certificate over the problem",
       QOR_SOLVE_PATH,
       {path("copy.json"), "--method", "pruned", "--certificate", path("link.json"), "--quiet"},
       2,
       "qor-solve: --certificate " + path("link.json") + " names the same file as the problem\n"},
      {"the certificate over standard output",
       QOR_SOLVE_PATH,
       {problem, "--method", "pruned", "--certificate", "/dev/stdout", "--quiet"},
       2,
       "qor-solve: --certificate /dev/stdout names the same file as standard output\n"},
      {"the outcome over the problem",
       QOR_SOLVE_PATH,
       {path("copy.json"), "--output", path("./copy.json"), "--quiet"},
       2,
       "qor-solve: --output " + path("./copy.json") + " names the same file as the problem\n"},
      {"one argument", QOR_CHECK_PATH, {problem}, 2, "qor-check: needs a problem file and a certificate"},
      {"unknown option", QOR_CHECK_PATH, {problem, path("c.cert"), "--fast"}, 2, "qor-check: unknown option --fast"},
      {"unknown method",
       QOR_SOLVE_PATH,
       {problem, "--method", "greedy"},
       2,
       "qor-solve: --method needs exhaustive or pruned, not \"greedy\""},
      {"certificate of the exhaustive search",
       QOR_SOLVE_PATH,
       {problem, "--certificate", path("x.cert")},
       2,
       "qor-solve: --certificate needs the pruned search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // If the program printed less than expected, substr gives the shorter text and the comparison
    // fails, so a silent refusal does not pass.
    EXPECT_EQ(r.err.substr(0, c.err_begins.size()), c.err_begins) << r.err;
  }
  EXPECT_FALSE(fs::exists(path("x.cert")));
  EXPECT_FALSE(fs::exists(path("same.json")));
  // The copy was named as problem and target at once in two rows; it must still equal the example
  // after all of them.
  EXPECT_EQ(slurp(path("copy.json")), slurp(problem));
}

}  // namespace
}  // namespace qor::io
