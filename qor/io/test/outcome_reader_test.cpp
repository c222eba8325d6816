/*
 * Runs searches on example problems, writes the outcomes as text, reads that text back and
 * requires a second writing to give the same text. Problems enter through read_example, and
 * outcomes return through read_back, which also checks the document's alternative: 0 for full
 * records, 1 for compact ones, 2 for the certified search. What equal text would not show, such as
 * the description of a terminal set, is compared on the objects. The other tests cover outcomes
 * that hold no plans and malformed documents, whose errors must state the right place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qor/io/outcome_internal.hpp"
#include "qor/io/outcome_reader.hpp"
#include "qor/planning/finite_minimax.hpp"

namespace qor::io {
namespace {

// A problem that does not read makes std::get throw, so the calling test fails by exception and
// the ReadError text is not shown.
ProblemFile read_example(const std::string& name) {
  std::ifstream in(std::string(QOR_EXAMPLE_PROBLEMS_DIR) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return std::get<ProblemFile>(read_problem(s.str(), name));
}

// Every member a record holds beyond what its text shows: a terminal set's whole description.
void expect_same_sets(const std::vector<planning::PlanRecord>& a, const std::vector<planning::PlanRecord>& b) {
  // A fatal failure here leaves this helper but not the test that called it. Equal sizes are
  // required first because the loop indexes b by a's length.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto* x = std::get_if<planning::EvaluatedPlan>(&a[i]);
    const auto* y = std::get_if<planning::EvaluatedPlan>(&b[i]);
    // Both records must hold an EvaluatedPlan or neither. Past this point y is non-null whenever x
    // is, so testing x alone guards both dereferences.
    ASSERT_EQ(x == nullptr, y == nullptr) << i;
    if (x != nullptr) {
      EXPECT_EQ(x->terminal_set.stored_description(), y->terminal_set.stored_description()) << i;
    }
  }
}

template <class Outcome>
const Outcome& read_back(const std::string& text, std::size_t alternative) {
  // There is one such object per Outcome type, so the reference handed out stays valid until the
  // next call with the same type. A caller must finish with one result before it reads another.
  static OutcomeReadResult read;  // keeps the result alive for the caller's checks
  read = read_outcome(text, "outcome.json");
  // This reports the reader's message and goes on; the std::get below then throws, which ends the
  // test.
  if (const auto* e = std::get_if<ReadError>(&read)) ADD_FAILURE() << to_string(*e);
  const auto& document = std::get<OutcomeDocument>(read);
  EXPECT_EQ(document.index(), alternative);
  return std::get<Outcome>(document);
}

// An outcome read back and written again is the same text (every double has the bits it was
// written with), and full records get back terminal sets with the same descriptions.
TEST(OutcomeReader, EveryOutcomeReadsBackBitForBit) {
  for (const char* name : {"double_integrator.json", "b08.json", "infeasible.json"}) {
    SCOPED_TRACE(name);
    const ProblemFile file = read_example(name);
    const auto full = planning::search_finite_minimax(file.problem, file.limits, {}, {});
    const std::string full_text = write_outcome(file.problem, full);
    const auto& full_back = read_back<planning::FiniteMinimaxOutcome>(full_text, 0);
    EXPECT_EQ(write_outcome(file.problem, full_back), full_text);
    // Outcomes of another kind, such as that of an infeasible problem, are compared by their text
    // alone.
    if (const auto* o = std::get_if<planning::NumericalOptimal>(&full)) {
      expect_same_sets(o->plans, std::get<planning::NumericalOptimal>(full_back).plans);
    }

    const auto compact = planning::search_finite_minimax_compact(file.problem, file.limits, {}, {});
    const std::string compact_text = write_outcome(file.problem, compact);
    EXPECT_EQ(write_outcome(file.problem, read_back<planning::CompactMinimaxOutcome>(compact_text, 1)), compact_text);

    // The certified search's outcome, with compact and with full records: the whole report
    // (candidates, counts per kind and depth, U*, nodes) comes back and writes the same text.
    for (const bool terminal_sets : {false, true}) {
      pruning::CertifiedSettings settings;
      settings.terminal_sets = terminal_sets;
      const auto pruned = pruning::search_certified_minimax(file.problem, file.limits, {}, {}, settings);
      const std::string pruned_text = write_outcome(file.problem, pruned);
      const auto& pruned_back = read_back<pruning::CertifiedMinimaxOutcome>(pruned_text, 2);
      // Checked before the reports are taken, so both sides go through the same branch of the
      // lambda below.
      ASSERT_EQ(pruned_back.index(), pruned.index());
      EXPECT_EQ(write_outcome(file.problem, pruned_back), pruned_text);
      // Returns a reference into its argument. An outcome that is neither optimal nor infeasible
      // makes std::get throw, so these examples must end in one of the two.
      const auto report = [](const pruning::CertifiedMinimaxOutcome& o) -> const pruning::CertifiedReport& {
        if (const auto* p = std::get_if<pruning::CertifiedOptimal>(&o)) return p->report;
        return std::get<pruning::CertifiedInfeasible>(o).report;
      };
      const auto& a = report(pruned);
      const auto& b = report(pruned_back);
      EXPECT_EQ(b.rejected_by_depth, a.rejected_by_depth);
      EXPECT_EQ(b.pruned_by_depth, a.pruned_by_depth);
      EXPECT_EQ(b.nodes, a.nodes);
      // Stops the test on a length mismatch, since the loop indexes both lists.
      ASSERT_EQ(b.candidates.size(), a.candidates.size());
      for (std::size_t i = 0; i < a.candidates.size(); ++i) {
        // A full record is present exactly when the settings asked for terminal sets.
        EXPECT_EQ(b.candidates[i].full.has_value(), terminal_sets);
        // The compact record a full one brings is the search's own.
        detail::JsonWriter x, y;
        // Both records are written with the same arguments, so the two texts can differ only
        // through the records.
        detail::write_record(x, 0, b.candidates[i].record);
        detail::write_record(y, 0, a.candidates[i].record);
        EXPECT_EQ(x.take(), y.take());
      }
    }
  }
}

TEST(OutcomeReader, OutcomesWithoutRecords) {
  const ProblemFile file = read_example("double_integrator.json");
  // Each element converts to a different alternative of the outcome. No search runs here; the
  // problem serves only as the writer's other argument.
  const planning::FiniteMinimaxOutcome cases[] = {
      planning::EmptyCatalogue{}, planning::NoScenarios{},
      std::vector<Diagnostic>{Diagnostic{DiagnosticKind::unsupported, "sets.kind", "Not here."}},
      StopReport{StopReason::deadline_expired, "Late."}};
  for (const auto& outcome : cases) {
    const std::string text = write_outcome(file.problem, outcome);
    EXPECT_EQ(write_outcome(file.problem, read_back<planning::FiniteMinimaxOutcome>(text, 0)), text);
  }
}

TEST(OutcomeReader, BadDocumentsNameTheirPlace) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // Positions count from 1 and point at the value, not its key. In the schema case the brace is
  // column 1, the quoted key takes 2 to 9, the colon 10 and the space 11, so the value starts at
  // 12. The last case shows that a plan's number must equal its index in the list: the first entry
  // says 1 where 0 is due.
  const Case cases[] = {
      {"not JSON", "{", ""},
      {"another schema", R"({"schema": "qor.problem/1"})",
       "outcome.json:1:12: Unknown schema \"qor.problem/1\"; expected \"qor.outcome/1\" at /schema"},
      {"unknown status", R"({"schema": "qor.outcome/1", "status": "fine"})",
       "outcome.json:1:39: Unknown status \"fine\" at /status"},
      {"unknown method", R"({"schema": "qor.outcome/1", "method": "guess", "status": "optimal"})",
       "outcome.json:1:39: Unknown method \"guess\"; expected exhaustive or pruned at /method"},
      {"a plan out of place",
       R"({"schema": "qor.outcome/1", "status": "infeasible", "problem_id": "p", "request_id": "r", "assurance": "numerical", "records": "compact", "plans": [{"plan": 1, "status": "rejected", "action_indices": [0], "stage": 1, "violating_successor": [1.0]}]})",
       "outcome.json:1:158: Expected plan 0, found 1 at /plans/0/plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_outcome(c.text, "outcome.json");
    ASSERT_TRUE(std::holds_alternative<ReadError>(read));
    // A case without a message requires just that reading fails and leaves the wording open.
    if (!c.message.empty()) {
      EXPECT_EQ(to_string(std::get<ReadError>(read)), c.message);
    }
  }
}

}  // namespace
}  // namespace qor::io
