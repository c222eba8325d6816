/*
 * Checks that problem files survive reading and writing without losing a bit, and that bad ones
 * are refused with an exact diagnostic. Round trips go through read_ok and write_ok and compare
 * both the description of the problem and its text. The bad files are mostly made by editing one
 * valid base text, so an expected line and column can be counted from that text plus the edit.
 * Further tests cover problems the writer must refuse, dimensions inferred from matrices, and
 * paths that cannot be read. The path tests share a fixture that owns a temporary directory.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "qor/io/problem_file.hpp"
#include "qor/io/test/describe.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::io {
namespace {

using testing::describe;

// Comes from a macro that the build has to define.
const std::string examples_dir = QOR_EXAMPLE_PROBLEMS_DIR;

// A file that cannot be opened gives an empty string, not an error here. The failure then appears
// when the caller parses the text.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// For texts that must be valid. A failure prints the reader's message and aborts the whole test
// program, so no later test runs after it.
ProblemFile read_ok(const std::string& text, const std::string& source = "<text>") {
  ReadResult r = read_problem(text, source);
  if (const auto* e = std::get_if<ReadError>(&r)) {
    ADD_FAILURE() << to_string(*e);
    std::abort();
  }
  return std::get<ProblemFile>(std::move(r));
}

// The writer's counterpart of read_ok: a refusal prints the field and message, then aborts the
// program.
std::string write_ok(const ProblemFile& f) {
  auto w = write_problem(f);
  if (const auto* d = std::get_if<Diagnostic>(&w)) {
    ADD_FAILURE() << d->field << ": " << d->message;
    std::abort();
  }
  return std::get<std::string>(std::move(w));
}

// Reading what was written gives the same descriptions, and writing them again the same text.
void expect_round_trip(const ProblemFile& original) {
  const std::string text = write_ok(original);
  const ProblemFile again = read_ok(text);
  EXPECT_EQ(describe(again), describe(original));
  // Writing the problem read back must give the same text byte for byte, so the writer's choices
  // have to be stable under reading.
  EXPECT_EQ(write_ok(again), text);
}

TEST(ProblemFileRoundTrip, ExampleProblems) {
  for (const char* name : {"double_integrator.json", "b08.json", "infeasible.json"}) {
    SCOPED_TRACE(name);
    // The name is passed as the source, so a read error says which example it came from.
    expect_round_trip(read_ok(slurp(examples_dir + "/" + name), name));
  }
}

// Literals whose doubles are easy to lose on the way out: signed zero, the smallest subnormal,
// the largest finite, a sum that is not its decimal, integers beyond 2^53.
constexpr const char* tricky_problem = R"({
  "schema": "qor.problem/1",
  "problem_id": "tricky \"quoted\" \u00e9\t/~",
  "request_id": "r",
  "system": {
    "dimensions": {"state": 2, "control": 1, "disturbance": 1},
    "stages": 2,
    "state_times": [-0.0, 0.30000000000000004, 1e300],
    "dynamics": [
      {"A": [[1, 5e-324], [-0.0, 1]], "B": [[0.1], [1]], "E": [[1], [0]], "c": [1.7976931348623157e308, -1e-300]},
      {"A": [[0.5, 0], [0, 0.5]], "B": [[9007199254740993], [0]], "E": [[0], [1]]}
    ]
  },
  "initial": {"kind": "v", "id": "x0", "labels": ["p", "v"], "vertices": [[0, 0], [1, 2.2250738585072014e-308]],
              "rays": [[0, 1]]},
  "disturbance": [{"kind": "point", "point": [0.1]}, {"kind": "empty"}],
  "safe": [
    {"kind": "h", "A": [[1, 0]], "b": [3], "A_eq": [[0, 1]], "b_eq": [-0.0]},
    {"kind": "universal", "labels": ["p", "v"]},
    {"kind": "box", "lower": [-1, -2], "upper": [1, 2]}
  ],
  "actions": [[-0.0], [1e-310], [3]],
  "objective": {"kind": "quadratic", "Q": [[2, 0], [0, 1e-20]], "q": [0.1, -0.2], "offset": 123456789012345678901234567890,
                "policy": {"absolute_tolerance": 1e-12, "relative_tolerance": 0}},
  "limits": {"max_plans": 18446744073709551615, "max_points_per_stage": 0, "near_optimal_tolerance": 5e-324},
  "search": {"threads": 3, "records": "compact", "absolute_tolerance": 0.0, "relative_tolerance": 1e-3}
})";

TEST(ProblemFileRoundTrip, BitPatternsSurviveEveryMember) {
  const ProblemFile file = read_ok(tricky_problem);
  EXPECT_EQ(file.problem.problem_id, "tricky \"quoted\" \xc3\xa9\t/~");
  // Negative zero compares equal to zero, so an equality check would pass even if the sign had
  // been lost. The sign bit is tested instead.
  EXPECT_TRUE(std::signbit(file.problem.system.state_times()[0]));
  EXPECT_EQ(file.problem.system.stored_stage(0).A.at(0, 1), 5e-324);
  EXPECT_TRUE(std::signbit(file.problem.system.stored_stage(0).A.at(1, 0)));
  // The literal is 2^53 + 1, halfway between the doubles 2^53 and 2^53 + 2. Rounding to even picks
  // 2^53, which is 9007199254740992.
  EXPECT_EQ(file.problem.system.stored_stage(1).B.at(0, 0), 9007199254740992.0);
  // This is 2^64 - 1. A count that passed through a double would round to 2^64 and no longer fit,
  // so counts must be read as integers.
  EXPECT_EQ(file.limits.max_plans, 18446744073709551615U);
  EXPECT_EQ(file.search.records, RecordDetail::compact);
  expect_round_trip(file);
  // Each string starts in the middle of a JSON string: it is placed right after the opening quote
  // of the kind, so its first quote closes the kind's name and the rest adds members. The last one
  // has a matrix without rows and an empty target.
  for (const auto& kind : {"affine\", \"coefficients\": [-0.0, 1e-320], \"offset\": -0.0",
                           "residual_norm\", \"C\": [[1, 0], [0.1, 0.2], [3, 4]], \"target\": [1, -0.0, 5e-324]",
                           "residual_norm\", \"C\": [], \"target\": []"}) {
    std::string text = tricky_problem;
    const std::size_t from = text.find("\"objective\"");
    const std::size_t to = text.find("\"limits\"");
    // The range cut out runs up to the limits key and so includes the comma and line break before
    // it. Both are put back here, or the text would not parse.
    text.replace(from, to - from, std::string("\"objective\": {\"kind\": \"") + kind + "},\n  ");
    SCOPED_TRACE(kind);
    expect_round_trip(read_ok(text));
  }
}

// Built member by member: g++ 12 -O3 warns on the nested braced form.
model::AuthoredDynamics integrator_stage() {
  model::AuthoredDynamics d;
  // The numbers are rows, columns, then the values row by row, so 1, 1, 0, 1 is [[1, 1], [0, 1]].
  d.A = numeric::AuthoredMatrix{2, 2, std::vector<double>{1, 1, 0, 1}};
  d.B = numeric::AuthoredMatrix{2, 1, std::vector<double>{0.5, 1}};
  d.E = numeric::AuthoredMatrix{2, 2, std::vector<double>{1, 0, 0, 1}};
  d.offset = std::vector<double>{0, 0};
  return d;
}

TEST(ProblemFileRoundTrip, DescriptionsNotReadFromAFile) {
  // A column-major matrix and per-stage coefficients that happen to be identical: the writer
  // states values, not storage, and the stages once for all.
  ProblemFile file = read_ok(slurp(examples_dir + "/double_integrator.json"));
  const double column_major[] = {1.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0, -1.0};  // [[1, 0], [-1, 0], [0, 1], [0, -1]]
  // Eight values form 4 rows and 2 columns, with a step of 1 between rows and 4 between columns.
  // Entry (2, 1) is thus at 2 * 1 + 1 * 4 = 6, which holds 1.0, as in the matrix shown above.
  const numeric::DenseView view{column_major, 8, 4, 2, 1, 4, static_cast<std::int32_t>(numeric::DenseLayout::column_major)};
  auto A = std::get<numeric::Matrix>(numeric::Matrix::create(view));
  // One bound per row of A. Rows [1, 0] and [-1, 0] with bound 2 keep the first coordinate within
  // -2 and 2; the other two keep the second within -1 and 1.
  const std::vector<double> b{2.0, 2.0, 1.0, 1.0};
  auto safe = std::get<sets::Set>(sets::Set::h_polyhedron(
      sets::SetHeader{"column-major", 2, {}},
      sets::HRepresentation{A, std::get<numeric::Vector>(numeric::Vector::create(b)),
                            std::get<numeric::Matrix>(numeric::Matrix::create(numeric::AuthoredMatrix{0, 2, {}})),
                            std::get<numeric::Vector>(numeric::Vector::create(std::vector<double>{}))}));
  // Three stages have four states, counting the one after the last stage, and each state needs a
  // safe set.
  file.problem.safe.assign(4, safe);
  // The three stages are equal in value but stored separately, so the writer has to compare them
  // to find that they can be stated once.
  const model::SystemSpec system_spec{{2, 1, 2}, model::TimeDomain::discrete,
                               std::vector<model::AuthoredDynamics>(3, integrator_stage()), {}};
  // One time per state, hence four for three stages. They must be finite and strictly increasing,
  // or creating the system fails and the std::get below throws.
  const double times[] = {0, 1, 2, 3};
  file.problem.system = std::get<model::System>(model::System::create(system_spec, times));
  expect_round_trip(file);
  // The per-stage list must be absent: identical stages are to be written in the shorthand form,
  // with one set of matrices for all of them.
  EXPECT_EQ(write_ok(file).find("\"dynamics\""), std::string::npos);
}

TEST(ProblemFileWrite, RefusesWhatTheFormatCannotState) {
  const ProblemFile original = read_ok(slurp(examples_dir + "/double_integrator.json"));
  // Each variant starts from a copy of a valid problem and changes one thing, so the refusal can
  // come only from that change. Here one state is left without a safe set.
  ProblemFile short_of_sets = original;
  short_of_sets.problem.safe.pop_back();
  EXPECT_EQ(std::get<Diagnostic>(write_problem(short_of_sets)),
            (Diagnostic{DiagnosticKind::unsupported, "io.dimension", "Action, stage or set counts differ from the system."}));

  // A fact the caller stated has no member to be written to; dropping it would change the set.
  ProblemFile with_fact = original;
  // The vertices are reused unchanged, so the set differs from the original in its header and the
  // added fact, not in its points.
  const auto& v = std::get<sets::VRepresentation>(original.problem.initial.stored_representation());
  with_fact.problem.initial = std::get<sets::Set>(sets::Set::v_polyhedron(
      sets::SetHeader{"initial", 2, {}}, v, sets::AffineDimensionFact{2, sets::ReferenceEvidence{"a", "b"}}));
  ProblemFile wrong_dimension = original;
  // Three coordinates do not fit the disturbance of this system, which has two.
  wrong_dimension.problem.disturbances[1] = std::get<sets::Set>(sets::Set::universal(sets::SetHeader{"w", 3, {}}));
  // Both causes share one diagnostic, so the message names the two possibilities together.
  for (const ProblemFile* file : {&with_fact, &wrong_dimension}) {
    EXPECT_EQ(std::get<Diagnostic>(write_problem(*file)),
              (Diagnostic{DiagnosticKind::unsupported, "io.set",
                          "A set's dimension differs from its use, or it carries a caller-stated fact."}));
  }
}

// --- Bad files ---------------------------------------------------------------------------

constexpr const char* base_problem = R"({
  "schema": "qor.problem/1",
  "problem_id": "di",
  "request_id": "di/run",
  "system": {
    "dimensions": {"state": 2, "control": 1, "disturbance": 2},
    "stages": 3,
    "A": [[1, 1], [0, 1]],
    "B": [[0.5], [1]]
  },
  "initial": {"kind": "box", "lower": [0.9, -0.1], "upper": [1.1, 0.1]},
  "disturbance": {"kind": "box", "lower": [-0.05, -0.05], "upper": [0.05, 0.05]},
  "safe": {"kind": "box", "lower": [-2, -1], "upper": [2, 1]},
  "actions": [[-1], [0], [1]],
  "objective": {"kind": "quadratic", "Q": [[2, 0], [0, 2]]},
  "limits": {"max_plans": 1000, "max_points_per_stage": 256, "near_optimal_tolerance": 1e-9}
})";

// Replaces the first occurrence only, so a pattern must be long enough to pick out the intended
// place. A pattern that is not found is reported as a failure and the text comes back unchanged;
// without that report, a changed base text could leave a case testing nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

std::string edit(const std::string& from, const std::string& to) { return replaced(base_problem, from, to); }

std::string without_dimensions() {
  return edit("\"dimensions\": {\"state\": 2, \"control\": 1, \"disturbance\": 2},\n    ", "");
}

// A problem with an n-dimensional box as its initial set, everything else minimal.
std::string box_problem(std::size_t n) {
  // For n = 2 the loop gives [[1, 0], [0, 1]] as identity, [0, 0] as zeros and [[0], [0]] as
  // column. The separator goes before each item except the first, so no trailing comma is left.
  std::string identity = "[";
  std::string zeros = "[";
  std::string column = "[";
  for (std::size_t i = 0; i < n; ++i) {
    identity += i == 0 ? "[" : ", [";
    for (std::size_t j = 0; j < n; ++j) identity += (j == 0 ? "" : ", ") + std::string(i == j ? "1" : "0");
    identity += "]";
    zeros += i == 0 ? "0" : ", 0";
    column += i == 0 ? "[0]" : ", [0]";
  }
  identity += "]";
  zeros += "]";
  column += "]";
  // The point limit is set to 2^64 - 1 so that it cannot be what stops a large box. With n = 21
  // the box has 2^21 = 2097152 corners and meets the fixed corner limit of 1048576 = 2^20 instead.
  return R"({"schema": "qor.problem/1", "problem_id": "p", "request_id": "r",
 "system": {"dimensions": {"state": )" + std::to_string(n) + R"(, "control": 1, "disturbance": 1}, "stages": 1,
  "A": )" + identity + R"(, "B": )" + column + R"(, "E": )" + column + R"(},
 "initial": {"kind": "box", "lower": )" + zeros + R"(, "upper": )" + zeros + R"(},
 "disturbance": {"kind": "point", "point": [0]}, "safe": {"kind": "universal"}, "actions": [[0]],
 "objective": {"kind": "affine", "coefficients": )" + zeros + R"(},
 "limits": {"max_plans": 1, "max_points_per_stage": 18446744073709551615, "near_optimal_tolerance": 0}})";
}

// A text and the complete error it must give. The members from pointer to message are compared one
// to one with the ReadError.
struct BadFile {
  const char* name;
  std::string text;
  std::string pointer;
  // Lines and columns count from 1, and columns count bytes. In the invalid UTF-8 case the value's
  // quote is at 17, the letter at 18 and the bad byte at 19, which is the position expected.
  std::size_t line;
  std::size_t column;
  // The cases keep two kinds apart. Text that breaks the format is invalid_input: bad syntax,
  // wrong types, unknown names, crossed bounds. Text that is well formed but asks for something
  // not handled is unsupported: another schema, a set kind unfit for its use, a size above a
  // limit.
  DiagnosticKind kind;
  std::string field;
  std::string message;
};

// What a position points at depends on the error. Stage count 3 sits at 7:15 in the base. A wrong
// type is reported at that value, 7:15; a second comma after it at the comma, 7:17; a repeated key
// at its second appearance, 7:18. A missing member has no place of its own, so the error points at
// the object that lacks it: for B, the opening brace of system at 5:13.
std::vector<BadFile> bad_files() {
  constexpr auto invalid = DiagnosticKind::invalid_input;
  constexpr auto unsupported = DiagnosticKind::unsupported;
  // Used to compute the position of the NUL byte instead of counting it by hand. The base has 16
  // line breaks, so its last line is 17. That line is a single brace, so the byte after it is in
  // column 2, which is the size minus the index of the last line break.
  const std::string_view base_view = base_problem;
  // Several cases sit just past a limit: a box with 2^2 = 4 corners against a point limit of 3,
  // and 100001 stages against 100000. The stage count of 2^64 - 1 must be refused by the same
  // check, before anything is sized by it. The number -1e-400 must be an error too, since rounding
  // it silently would turn a nonzero entry into zero. Labelled sets add the label to the message;
  // unlabelled ones give the coordinate alone.
  return {
      {"empty text", "", "", 1, 1, invalid, "io.syntax",
       "Malformed JSON: value - unexpected end of input; expected '[', '{', or a literal"},
      {"two commas", edit("\"stages\": 3,", "\"stages\": 3,,"), "/system/stages", 7, 17, invalid, "io.syntax",
       "Malformed JSON: object key - unexpected ','; expected string literal"},
      {"cut short", std::string(base_problem).substr(0, 200), "/system/A", 8, 27, invalid, "io.syntax",
       "Malformed JSON: object key - unexpected end of input; expected string literal"},
      {"not an object", "[1, 2]", "", 1, 1, invalid, "io.type", "Expected an object, found an array"},
      // The parser alone would stop at the NUL byte and accept the problem before it.
      {"a NUL byte and text after the document", std::string(base_problem) + std::string("\0{\"x\": 1}", 10), "",
       static_cast<std::size_t>(std::count(base_view.begin(), base_view.end(), '\n')) + 1,
       base_view.size() - base_view.rfind('\n'), invalid, "io.syntax", "Malformed JSON: a NUL byte"},
      {"duplicate key", edit("\"stages\": 3,", "\"stages\": 3, \"stages\": 4,"), "/system/stages", 7, 18, invalid,
       "io.duplicate", "Duplicate member \"stages\""},
      {"number too large", edit("[[1, 1], [0, 1]]", "[[1, 1e400], [0, 1]]"), "/system/A/0/1", 8, 15, invalid,
       "io.number", "Number does not fit a double"},
      {"number too small", edit("[[1, 1], [0, 1]]", "[[1, 1], [-1e-400, 1]]"), "/system/A/1/0", 8, 20, invalid,
       "io.number", "Number is too small in magnitude to be represented as a double"},
      {"unknown schema", edit("qor.problem/1", "qor.problem/2"), "/schema", 2, 13, unsupported, "io.schema",
       "Unknown schema \"qor.problem/2\"; expected \"qor.problem/1\""},
      {"missing schema", edit("\"schema\": \"qor.problem/1\",\n", ""), "", 1, 1, invalid, "io.missing_member",
       "Missing member \"schema\""},
      {"unknown member", edit("\"actions\"", "\"limit\": 1, \"actions\""), "/limit", 14, 3, invalid,
       "io.unknown_member", "Unknown member \"limit\""},
      {"unknown set member",
       edit("\"kind\": \"box\", \"lower\": [0.9", "\"kind\": \"box\", \"lowr\": 1, \"lower\": [0.9"), "/initial/lowr",
       11, 30, invalid, "io.unknown_member", "Unknown member \"lowr\""},
      {"string for a count", edit("\"stages\": 3", "\"stages\": \"3\""), "/system/stages", 7, 15, invalid, "io.type",
       "Expected a nonnegative integer, found a string"},
      {"negative count", edit("\"stages\": 3", "\"stages\": -1"), "/system/stages", 7, 15, invalid, "io.type",
       "Expected a nonnegative integer, found a number"},
      {"fraction for a count", edit("\"max_plans\": 1000", "\"max_plans\": 1000.5"), "/limits/max_plans", 16, 27,
       invalid, "io.type", "Expected a nonnegative integer, found a number"},
      {"string for a number", edit("[0.5], [1]", "[0.5], [\"1\"]"), "/system/B/1/0", 9, 19, invalid, "io.type",
       "Expected a number, found a string"},
      {"missing member", edit(",\n    \"B\": [[0.5], [1]]", ""), "/system", 5, 13, invalid, "io.missing_member",
       "Missing member \"B\""},
      {"row too long", edit("[[0.5], [1]]", "[[0.5], [1, 2]]"), "/system/B/1", 9, 18, invalid, "io.dimension",
       "Expected 1 number, found 2"},
      {"too few rows", edit("[[1, 1], [0, 1]]", "[[1, 1]]"), "/system/A", 8, 10, invalid, "io.dimension",
       "Expected 2 rows, found 1"},
      {"box bounds crossed", edit("\"upper\": [1.1, 0.1]", "\"upper\": [1.1, -0.2]"), "/initial/upper/1", 11, 67,
       invalid, "sets.box.bounds", "Lower bound -0.1 exceeds upper bound -0.2 in coordinate 1"},
      {"box bounds crossed, labelled",
       edit("\"lower\": [-2, -1], \"upper\": [2, 1]",
            "\"labels\": [\"p\", \"v\"], \"lower\": [10, -1], \"upper\": [9, 1]"),
       "/safe/upper/0", 13, 78, invalid, "sets.box.bounds",
       "Lower bound 10 exceeds upper bound 9 in coordinate 0 (\"p\")"},
      {"h set as the initial set",
       edit("\"initial\": {\"kind\": \"box\"",
            "\"initial\": {\"kind\": \"h\", \"A\": [], \"b\": [], \"kind2\": \"box\""),
       "/initial/kind", 11, 23, unsupported, "io.kind",
       "Set kind \"h\" cannot be an initial set, whose points are enumerated; expected box (read as its corners), v, "
       "point or empty"},
      {"whole space as a disturbance of one stage",
       edit("\"disturbance\": {\"kind\": \"box\", \"lower\": [-0.05, -0.05], \"upper\": [0.05, 0.05]}",
            "\"disturbance\": [{\"kind\": \"empty\"}, {\"kind\": \"universal\"}, {\"kind\": \"empty\"}]"),
       "/disturbance/1/kind", 12, 47, unsupported, "io.kind",
       "Set kind \"universal\" cannot be a disturbance set, whose points are enumerated; expected box (read as its "
       "corners), v, point or empty"},
      {"v set as a safe set",
       edit("\"safe\": {\"kind\": \"box\"", "\"safe\": {\"kind\": \"v\", \"vertices\": [], \"k\": \"box\""),
       "/safe/kind", 13, 20, unsupported, "io.kind",
       "Set kind \"v\" cannot be a safe set, which is tested by its constraints; expected box, h, point, empty or "
       "universal"},
      {"v set as the safe set of one stage",
       edit("\"safe\": {\"kind\": \"box\", \"lower\": [-2, -1], \"upper\": [2, 1]}",
            "\"safe\": [{\"kind\": \"universal\"}, {\"kind\": \"universal\"},\n    {\"kind\": \"v\", \"vertices\": "
            "[[0, 0]]}, {\"kind\": \"empty\"}]"),
       "/safe/2/kind", 14, 14, unsupported, "io.kind",
       "Set kind \"v\" cannot be a safe set, which is tested by its constraints; expected box, h, point, empty or "
       "universal"},
      {"no dimensions and no state",
       edit("\"dimensions\": {\"state\": 2, \"control\": 1, \"disturbance\": 2},\n    \"stages\": 3,\n    \"A\": [[1, "
            "1], [0, 1]],\n    \"B\": [[0.5], [1]]",
            "\"stages\": 3, \"A\": [], \"B\": []"),
       "/system", 5, 13, invalid, "io.missing_member",
       "Missing member \"dimensions\" (matrices without rows do not show the control and disturbance dimensions)"},
      {"no dimensions and no stages",
       edit("\"dimensions\": {\"state\": 2, \"control\": 1, \"disturbance\": 2},\n    \"stages\": 3,\n    \"A\": [[1, "
            "1], [0, 1]],\n    \"B\": [[0.5], [1]]",
            "\"stages\": 0, \"dynamics\": []"),
       "/system", 5, 13, invalid, "io.missing_member",
       "Missing member \"dimensions\" (no stage has matrices to show them)"},
      {"no dimensions, B short of a row", replaced(without_dimensions(), "[[0.5], [1]]", "[[0.5]]"), "/system/B", 8, 10,
       invalid, "io.dimension", "Expected 2 rows, found 1"},
      {"no dimensions, E of other columns per stage",
       replaced(without_dimensions(), "\"A\": [[1, 1], [0, 1]],\n    \"B\": [[0.5], [1]]",
                "\"dynamics\": [{\"A\": [[1, 1], [0, 1]], \"B\": [[0.5], [1]], \"E\": [[1], [0]]},\n"
                "      {\"A\": [[1, 1], [0, 1]], \"B\": [[0.5], [1]], \"E\": [[1, 0], [0, 1]]}, {}]"),
       "/system/dynamics/1/E/0", 8, 56, invalid, "io.dimension", "Expected 1 number, found 2"},
      {"trailing comma in an array", edit("[[-1], [0], [1]]", "[[-1], [0], [1], ]"), "/actions/3", 14, 31, invalid,
       "io.syntax", "Malformed JSON: value - unexpected ']'; expected '[', '{', or a literal"},
      {"box above the point limit", edit("\"max_points_per_stage\": 256", "\"max_points_per_stage\": 3"), "/initial",
       11, 14, unsupported, "sets.box.corners", "A box in 2 dimensions has 2^2 corners, more than max_corners (3)."},
      {"box above the corner limit", box_problem(21), "/initial", 4, 13, unsupported, "sets.box.corners",
       "A box in 21 dimensions has 2^21 corners, more than max_corners (1048576)."},
      {"unknown set kind", edit("\"kind\": \"box\", \"lower\": [0.9", "\"kind\": \"ball\", \"lower\": [0.9"),
       "/initial/kind", 11, 23, invalid, "io.kind",
       "Unknown set kind \"ball\"; expected box, h, v, point, empty or universal"},
      {"asymmetric quadratic", edit("[[2, 0], [0, 2]]", "[[2, 1], [0, 2]]"), "/objective/Q", 15, 43, invalid,
       "objective.symmetry", "Quadratic exceeds the symmetry tolerance."},
      {"duplicate labels",
       edit("\"kind\": \"box\", \"lower\": [0.9", "\"kind\": \"box\", \"labels\": [\"p\", \"p\"], \"lower\": [0.9"),
       "/initial/labels", 11, 40, invalid, "sets.labels", "Coordinate labels must be nonempty and unique."},
      {"times not increasing", edit("\"stages\": 3,", "\"stages\": 3, \"state_times\": [0, 1, 1, 2],"),
       "/system/state_times", 7, 33, invalid, "model.times", "State times must be finite and strictly increasing"},
      {"too many stages", edit("\"stages\": 3", "\"stages\": 100001"), "/system/stages", 7, 15, unsupported, "io.size",
       "More stages than the limit of 100000"},
      {"stages beyond memory", edit("\"stages\": 3", "\"stages\": 18446744073709551615"), "/system/stages", 7, 15,
       unsupported, "io.size", "More stages than the limit of 100000"},
      {"no default disturbance map", edit("\"disturbance\": 2}", "\"disturbance\": 1}"), "/system", 5, 13, invalid,
       "io.missing_member",
       "Missing member \"E\" (the identity default needs as many disturbance as state coordinates)"},
      {"disturbance per stage count",
       edit("\"disturbance\": {\"kind\": \"box\", \"lower\": [-0.05, -0.05], \"upper\": [0.05, 0.05]}",
            "\"disturbance\": [{\"kind\": \"empty\"}]"),
       "/disturbance", 12, 18, invalid, "io.dimension", "Expected 3 sets, found 1"},
      {"unknown member in a set of a list",
       edit("\"safe\": {\"kind\": \"box\", \"lower\": [-2, -1], \"upper\": [2, 1]}",
            "\"safe\": [{\"kind\": \"universal\"},\n    {\"kind\": \"universal\", \"dim\": 2}, {\"kind\": \"empty\"}, "
            "{\"kind\": \"empty\"}]"),
       "/safe/1/dim", 14, 27, invalid, "io.unknown_member", "Unknown member \"dim\""},
      {"both forms of dynamics", edit("\"stages\": 3,", "\"stages\": 3, \"dynamics\": [],"), "/system/A", 8, 5, invalid,
       "io.conflict", "Member \"dynamics\" excludes the shorthand A, B, E, c"},
      {"action row", edit("[[-1], [0], [1]]", "[[-1], [0, 1], [1]]"), "/actions/1", 14, 21, invalid, "io.dimension",
       "Expected 1 number, found 2"},
      {"record detail", edit("\"limits\"", "\"search\": {\"records\": \"tiny\"}, \"limits\""), "/search/records", 16,
       25, invalid, "io.kind", "Unknown record detail \"tiny\"; expected full or compact"},
      {"invalid UTF-8", edit("\"di\"", "\"d\xff\""), "/problem_id", 3, 19, invalid, "io.syntax",
       "Malformed JSON: value - invalid string: ill-formed UTF-8 byte; last read: '\"d\xff'"},
  };
}

// The line of a position with a mark under its column, to see what a position points at.
std::string caret(const std::string& text, std::size_t line, std::size_t column) {
  std::size_t start = 0;
  for (std::size_t l = 1; l < line && start != std::string::npos; ++l) {
    start = text.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return "(no such line)";
  // On the last line find returns npos, and the difference is then a huge length that substr cuts
  // to the end of the text.
  const std::string row = text.substr(start, text.find('\n', start) - start);
  // Column 3 gets two spaces before the mark. Column 0 is handled apart because subtracting 1 from
  // an unsigned zero would wrap to a huge count.
  return "\n" + row + "\n" + std::string(column == 0 ? 0 : column - 1, ' ') + "^";
}

TEST(ProblemFileRead, BadFilesNameTheMemberAndItsPosition) {
  for (const BadFile& c : bad_files()) {
    SCOPED_TRACE(c.name);
    const ReadResult r = read_problem(c.text, "p.json");
    const auto* e = std::get_if<ReadError>(&r);
    // Ends the test at the first bad text that is accepted, because e is dereferenced below.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->diagnostic, (Diagnostic{c.kind, c.field, c.message}));
    EXPECT_EQ(e->pointer, c.pointer);
    EXPECT_EQ(e->line, c.line);
    // The caret is drawn only when this check fails, and it uses the position found, not the
    // expected one, so the two can be compared by eye.
    EXPECT_EQ(e->column, c.column) << caret(c.text, e->line, e->column);
    EXPECT_EQ(e->source, "p.json");
  }
}

TEST(ProblemFileRead, MessageNamesFilePositionAndPointer) {
  const ReadResult r = read_problem(edit("[[1, 1], [0, 1]]", "[[1, 1], [0, 1e999]]"), "problem.json");
  EXPECT_EQ(to_string(std::get<ReadError>(r)), "problem.json:8:23: Number does not fit a double at /system/A/1/1");
}

// Text from the file is escaped where a message quotes it, so that a message stays one line.
TEST(ProblemFileRead, MessagesStayOnOneLine) {
  const ReadResult r = read_problem(R"({"schema": "qor.problem/1", "a\nb\"c\u0001": 1})", "p.json");
  // The line break and the control character are escaped in both places. The double quote is
  // escaped only inside the quoted name, since the pointer at the end stands without quotes.
  EXPECT_EQ(to_string(std::get<ReadError>(r)), R"(p.json:1:29: Unknown member "a\nb\"c\u0001" at /a\nb"c\u0001)");
}

// Text that grows when escaped (a control character takes six bytes) is shortened after escaping,
// so a pointer or name made of them still gives a short line.
TEST(ProblemFileRead, EscapedTextIsShortenedAsEscaped) {
  // Escaped in full, 300 such characters would take 1800 bytes, far above the 400 allowed below.
  // Limiting the length before escaping would therefore not be enough.
  const std::string name(300, '\x7f');
  const std::string head = "{\"schema\": \"qor.problem/1\", \"";
  // The first text makes the name an unknown member. The second has no colon after x, so it fails
  // as syntax inside the member and the long name enters the message by way of the pointer.
  for (const std::string& text : {head + name + "\": 1}", head + name + "\": {\"x\" 1}}"}) {
    const std::string line = to_string(std::get<ReadError>(read_problem(text, "p.json")));
    EXPECT_LT(line.size(), 400U) << line;
    // The dots must follow a whole escape, so the cut may not fall in the middle of one.
    EXPECT_NE(line.find("\\u007F..."), std::string::npos) << line;
    EXPECT_EQ(line.find('\x7f'), std::string::npos) << line;
  }
}

// The bad files rest on this: if the base text were itself invalid, a case could fail for a reason
// other than its edit.
TEST(ProblemFileRead, BaseProblemIsValid) { read_ok(base_problem); }

// Without "dimensions" the first stage's matrices state them: A's rows, B's and E's columns.
TEST(ProblemFileRead, DimensionsMayBeLeftToTheMatrices) {
  EXPECT_EQ(describe(read_ok(without_dimensions())), describe(read_ok(base_problem)));
  // The second dimension of B becomes 2 and that of E becomes 1, both different from the base, so
  // a dimension carried over from elsewhere would show.
  const std::string per_stage =
      "\"dynamics\": [{\"A\": [[1, 1], [0, 1]], \"B\": [[0.5, 0], [1, 0]], \"E\": [[1], [0]]},\n"
      "      {\"A\": [[1, 1], [0, 1]], \"B\": [[0.5, 0], [1, 1]], \"E\": [[1], [1]]},\n"
      "      {\"A\": [[1, 0], [0, 1]], \"B\": [[0.5, 0], [1, 2]], \"E\": [[0], [1]]}]";
  std::string text = replaced(without_dimensions(), "\"A\": [[1, 1], [0, 1]],\n    \"B\": [[0.5], [1]]", per_stage);
  // Actions and disturbance must follow the new dimensions: each action now has two numbers and
  // the disturbance box one coordinate. Otherwise the text would be refused for its row lengths.
  text = replaced(text, "[[-1], [0], [1]]", "[[-1, 0], [1, 0]]");
  text = replaced(text, "\"lower\": [-0.05, -0.05], \"upper\": [0.05, 0.05]", "\"lower\": [-0.05], \"upper\": [0.05]");
  const ProblemFile file = read_ok(text);
  // Two rows in A give the state dimension, two columns in B the control dimension and one column
  // in E the disturbance dimension.
  EXPECT_EQ(file.problem.system.dimensions().state_dim, 2U);
  EXPECT_EQ(file.problem.system.dimensions().control_dim, 2U);
  EXPECT_EQ(file.problem.system.dimensions().external_dim, 1U);
  // Stated again, the same dimensions give the same problem.
  const std::string stated = replaced(
      text, "\"stages\": 3", "\"dimensions\": {\"state\": 2, \"control\": 2, \"disturbance\": 1}, \"stages\": 3");
  EXPECT_EQ(describe(read_ok(stated)), describe(file));
}

// Gives each test an empty-handed start: the directory is made before the test body and removed
// with its contents after it, even when the body fails an assertion.
class ProblemFilePaths : public ::testing::Test {
 protected:
  // The process id keeps test programs that run at the same time out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qor_io_test_" + std::to_string(getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  // This also removes the file whose permissions a test has taken away, since deleting needs
  // rights on the directory and not on the file.
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(ProblemFilePaths, PathsThatCannotBeRead) {
  const auto big = dir / "big.json";
  { std::ofstream(big) << ' '; }
  // Resizing needs an existing file, which is why one byte is written first. It then extends the
  // file to one byte over the limit without the test having to write 64 MiB.
  std::filesystem::resize_file(big, max_problem_file_bytes + 1);
  struct Case {
    std::filesystem::path path;
    DiagnosticKind kind;
    std::string message;
  };
  // The cases separate the ways a path can fail: it does not exist, it is a directory, it exists
  // but is a device, or it is a regular file that is too large. The text after the colon in the
  // first message is the system's own wording.
  const Case cases[] = {
      {dir / "missing.json", DiagnosticKind::invalid_input, "Cannot be read: No such file or directory"},
      {dir, DiagnosticKind::invalid_input, "Is a directory, not a file"},
      {"/dev/null", DiagnosticKind::invalid_input, "Not a regular file"},
      {big, DiagnosticKind::unsupported, "Larger than the limit of 67108864 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const ReadResult r = read_problem_file(c.path);
    // The ReadError is the second alternative of the result, so index 1 means the file was
    // refused.
    ASSERT_EQ(r.index(), 1U);
    const ReadError& e = std::get<ReadError>(r);
    EXPECT_EQ(e.diagnostic, (Diagnostic{c.kind, "io.file", c.message}));
    EXPECT_EQ(e.line, 0U);
    EXPECT_EQ(to_string(e), c.path.string() + ": " + c.message);
  }
}

TEST_F(ProblemFilePaths, UnreadableFile) {
  // The superuser may read a file whatever its permission bits say, so the error expected below
  // would not occur.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const auto locked = dir / "locked.json";
  { std::ofstream(locked) << base_problem; }
  // Permissions are removed after the content is written, as opening the file for writing would
  // otherwise fail.
  chmod(locked.c_str(), 0);
  const ReadResult r = read_problem_file(locked);
  EXPECT_EQ(std::get<ReadError>(r).diagnostic,
            (Diagnostic{DiagnosticKind::invalid_input, "io.file", "Cannot be read: Permission denied"}));
}

TEST_F(ProblemFilePaths, ReadsAFileLikeItsText) {
  const auto path = dir / "p.json";
  { std::ofstream(path) << base_problem; }
  // The stream above is a temporary that closes at the end of its statement, so the content is on
  // disk before it is read here. A read error would make std::get throw.
  EXPECT_EQ(describe(std::get<ProblemFile>(read_problem_file(path))), describe(read_ok(base_problem)));
}

}  // namespace
}  // namespace qor::io
