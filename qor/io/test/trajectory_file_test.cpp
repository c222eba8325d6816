/*
 * Simulates a four-step run of a small workload, writes it as trajectory text and reads it back,
 * comparing both the values and a second writing of the text. The refusal cases start from text
 * that is known to be good and spoil one place in it, so each expected pointer and message belongs
 * to that change alone. Disturbance lists and the hash helper are checked on literal input.
 */
#include "qor/io/trajectory_file.hpp"

#include <gtest/gtest.h>

#include "qor/testing/workloads.hpp"

namespace qor::io {
namespace {

using namespace qor::testing::workloads;

// The document is what went into the writer and the text is what came out, so a test can compare a
// document read from the text with the one it was written from.
struct SimulatedRun {
  planning::FiniteMinimaxProblem problem;
  TrajectoryDocument document;
  std::string text;
};

// Simulates first, then describes the run and adds the trajectory, because describe_run leaves
// that part empty. If the simulation returns anything but a Trajectory, std::get throws and the
// test fails here.
SimulatedRun run(simulation::DisturbanceSource source, std::size_t threads = 1) {
  SimulatedRun r{double_integrator_problem(2), {}, {}};
  simulation::SimulationOptions options;
  options.steps = 4;
  options.disturbance = std::move(source);
  options.search.threads = threads;
  auto outcome = simulation::simulate(r.problem, limits_for(2), {}, options);
  r.document = describe_run(r.problem, options, sha256_hex("problem text"), "w.json");
  r.document.trajectory = std::get<simulation::Trajectory>(std::move(outcome));
  r.text = write_trajectory(r.document, r.problem.safe[1]);
  return r;
}

// Cuts from the key up to the newline, which stays in the output. With `"solve_seconds": 0.01` the
// whole member disappears, not just its number, so texts from runs with different timings can be
// compared byte by byte.
std::string without_solve_times(std::string text) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find("\"solve_seconds\": ", from)) != std::string::npos;) {
    const std::size_t end = text.find('\n', at);
    out.append(text, from, at - from);
    from = end;
  }
  out.append(text, from);
  return out;
}

TEST(TrajectoryFile, ReadsBackWhatItWroteAndWritesTheSameText) {
  for (const auto& source : {simulation::DisturbanceSource{simulation::RandomDisturbance{9}},
                             simulation::DisturbanceSource{simulation::WorstDisturbance{}},
                             simulation::DisturbanceSource{simulation::GivenDisturbance{{{0.1, 0.0}, {0.0, 0.3}, {0, 0}, {0, 0}}, true}}}) {
    SCOPED_TRACE(source.index());
    const SimulatedRun r = run(source);
    EXPECT_NE(r.text.find("\"schema\": \"qor.trajectory/1\""), std::string::npos);
    // The text after the assertion is evaluated only when it fails, so std::get<ReadError> is not
    // reached on a successful read.
    auto read = read_trajectory(r.text, "t.json");
    ASSERT_EQ(read.index(), 0u) << std::get<ReadError>(read).diagnostic.message;
    const auto& d = std::get<TrajectoryDocument>(read);
    EXPECT_EQ(d.problem_sha256, r.document.problem_sha256);
    EXPECT_EQ(d.disturbance.kind, r.document.disturbance.kind);
    EXPECT_EQ(d.trajectory.steps.size(), 4u);
    EXPECT_EQ(d.trajectory.final_state, r.document.trajectory.final_state);
    for (std::size_t k = 0; k < 4; ++k) {
      const auto& a = d.trajectory.steps[k];
      const auto& b = r.document.trajectory.steps[k];
      EXPECT_EQ(a.state, b.state);
      EXPECT_EQ(a.disturbance, b.disturbance);
      EXPECT_EQ(a.disturbance_outside, b.disturbance_outside);
      EXPECT_EQ(a.tube.back().upper, b.tube.back().upper);
    }
    // Solve times are the only bytes that differ between runs, whatever the thread count.
    EXPECT_EQ(without_solve_times(write_trajectory(d, r.problem.safe[1])), without_solve_times(r.text));
    // Repeats the simulation with three search threads in place of one.
    EXPECT_EQ(without_solve_times(run(source, 3).text), without_solve_times(r.text));
  }
  // At least one given row must fall outside the problem's disturbance set for this flag to
  // appear; the trailing `true` is what permits such rows.
  EXPECT_NE(run(simulation::GivenDisturbance{{{0.1, 0.0}, {0.0, 0.3}, {0, 0}, {0, 0}}, true}).text.find("\"disturbance_outside\": true"),
            std::string::npos);
}

TEST(TrajectoryFile, RefusalsNameTheMemberAndItsPlace) {
  const SimulatedRun r = run(simulation::WorstDisturbance{});
  struct Case {
    const char* name;
    std::string from, to;
    std::string pointer;
    std::string message;
  };
  // Only the first occurrence of `from` is replaced. A missing member has no place of its own, so
  // that case expects the empty pointer of the enclosing root object.
  const std::vector<Case> cases = {
      {"schema", "qor.trajectory/1", "qor.trajectory/9", "/schema",
       "Unknown schema \"qor.trajectory/9\"; expected \"qor.trajectory/1\""},
      {"method", "\"method\": \"pruned\"", "\"method\": \"greedy\"", "/method", "Unknown name \"greedy\""},
      {"step", "\"step\": 1,", "\"step\": -1,", "/steps/1/step", "Expected a count"},
      {"missing", "\"steps_taken\"", "\"steps_done\"", "", "Missing member \"steps_taken\""},
      {"complete", "\"complete\": true", "\"complete\": false", "/complete", "Contradicts the ending"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = r.text;
    const auto at = text.find(c.from);
    // Without this check a change in the writer's layout would leave the text unspoiled or make
    // replace throw.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, c.from.size(), c.to);
    const auto read = read_trajectory(text, "t.json");
    ASSERT_EQ(read.index(), 1u);
    const auto& e = std::get<ReadError>(read);
    EXPECT_EQ(e.pointer, c.pointer);
    EXPECT_EQ(e.diagnostic.message, c.message);
    EXPECT_EQ(e.source, "t.json");
    if (!c.pointer.empty()) {
      EXPECT_GT(e.line, 1u);
    }
  }
}

TEST(DisturbanceFile, ReadsRowsAndNamesTheFirstBadEntry) {
  const auto good = read_disturbances(R"({"schema": "qor.disturbances/1", "disturbances": [[0.1, -0.1], [0, 0]]})");
  ASSERT_EQ(good.index(), 0u);
  EXPECT_EQ(std::get<0>(good), (std::vector<std::vector<double>>{{0.1, -0.1}, {0, 0}}));
  struct Case {
    std::string text;
    std::string pointer;
    std::string message;
  };
  // The null entry passes the number reader as NaN and is refused by the later finiteness check,
  // while the string is refused at once; hence two different messages for the same place.
  const std::vector<Case> cases = {
      {R"({"schema": "qor.disturbances/1", "disturbances": [[0.1], [null]]})", "/disturbances/1/0", "Expected a finite number"},
      {R"({"schema": "qor.disturbances/1", "disturbances": [[0.1], ["a"]]})", "/disturbances/1/0", "Expected a number"},
      {R"({"schema": "qor.disturbances/1", "disturbances": [0.1]})", "/disturbances/0", "Expected an array of numbers"},
      {R"({"schema": "qor.problem/1", "disturbances": []})", "/schema",
       "Unknown schema \"qor.problem/1\"; expected \"qor.disturbances/1\""},
      {R"({"schema": "qor.disturbances/1"})", "", "Missing member \"disturbances\""},
      {R"([1, 2)", "/1", "Malformed JSON: array - unexpected end of input; expected ']'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = read_disturbances(c.text, "w.json");
    ASSERT_EQ(read.index(), 1u);
    EXPECT_EQ(std::get<ReadError>(read).pointer, c.pointer);
    EXPECT_EQ(std::get<ReadError>(read).diagnostic.message, c.message);
  }
}

// Pins digit order and letter case: the first byte, 0xba, must come out as "ba".
TEST(Sha256Hex, IsTheStandardDigestInLowerCaseHex) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qor::io
