/*
 * Tests the line-by-line certificate of the certified minimax search from both ends. The writer is
 * fed by the search's decision sink, the reader takes the text back entry by entry, and
 * check_certificate replays it against the problem. written() runs the search once and keeps the
 * outcome, the decisions and the text together, so that what is read can be held against what was
 * produced. The tampering cases split that text into lines, spoil it and look at the line and
 * wording of the refusal. The last test covers the search method member of the problem file, which
 * is separate from certificates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "qor/io/certificate_file.hpp"
#include "qor/io/json_writer.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/io/outcome_internal.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/io/test/examples.hpp"
#include "qor/io/trajectory_file.hpp"
#include "qor/planning/finite_minimax.hpp"

namespace qor::io {
namespace {

using nlohmann::json;

using testing::read_example;

// Takes both tolerances from the problem file, because the check refuses a certificate whose
// tolerances differ from the file's, as the "other tolerance" case below shows. The members are
// set by position, so their order has to follow RunControl.
planning::RunControl control_of(const ProblemFile& f) {
  return planning::RunControl{{}, std::nullopt, f.search.absolute_tolerance, f.search.relative_tolerance};
}

// A run of the certified search with its certificate written as it goes, and the stream it gave.
struct Written {
  pruning::CertifiedMinimaxOutcome outcome;
  // Copies of the decisions in the order the search handed them over. The reader has to return its
  // entries in this same order.
  std::vector<pruning::SubtreeDecision> stream;
  // The writer's lines run together with nothing added, so the line breaks in it are the writer's
  // own.
  std::string text;
};
Written written(const ProblemFile& f, bool full = false) {
  // EmptyCatalogue only fills the outcome until the search assigns the real one.
  Written w{planning::EmptyCatalogue{}, {}, {}};
  CertificateWriter writer(
      f,
      [&](std::string_view line) {
        w.text += line;
        // True tells the writer that the line was taken. False counts as a failed write, which the
        // writer failure test below relies on.
        return true;
      },
      full);
  const pruning::SubtreeSink sink = writer.sink();
  // The flag for full records goes to the writer alone. The search learns of it through
  // settings(), so the report's candidates carry full records to compare with only when these
  // settings are passed on.
  w.outcome = pruning::search_certified_minimax(f.problem, f.limits, control_of(f), {}, writer.settings(),
                                                [&](const pruning::SubtreeDecision& d) {
                                                  // The sink has two takers: the decision is kept for
                                                  // the tests and then forwarded. Without the forward
                                                  // the certificate would hold no decisions.
                                                  w.stream.push_back(d);
                                                  sink(d);
                                                });
  // This has to follow the search, because the end entry states the outcome's value, minimisers
  // and counts. An empty result means that the whole certificate was written.
  const auto failure = writer.finish(w.outcome);
  EXPECT_FALSE(failure) << failure->message;
  return w;
}

CertificateCheck check(const ProblemFile& f, const std::string& text) {
  std::istringstream in(text);
  return check_certificate(f, in);
}

// Splits at line breaks and drops them. A break at the very end gives no extra empty line, so the
// size of the result is also the number of the certificate's last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
// Ends each line with a break, the last one included, and so undoes lines_of for a text that ends
// in a break. Without that last break the reader would report a truncated file instead of the edit
// under test.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// Serves the two outcomes that can be certified. For the others std::get throws, which fails the
// test at once. The reference points into the outcome, so the outcome must outlive it.
const pruning::CertifiedReport& report_of(const pruning::CertifiedMinimaxOutcome& o) {
  if (const auto* optimal = std::get_if<pruning::CertifiedOptimal>(&o)) return optimal->report;
  return std::get<pruning::CertifiedInfeasible>(o).report;
}

// Comparing bit patterns is stricter than comparing doubles: 0.0 and -0.0 are equal as doubles but
// differ here, and a NaN equals itself here.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Padding adds one byte and an 8-byte length, so up to 55 bytes of message fit into the last
// 64-byte block. "abc" needs one block, and the 56-byte text needs two because 56 + 9 = 65.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block; 1000 bytes: several blocks.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000 = 15 * 64 + 40, so fifteen full blocks are followed by one with 40 bytes of message,
  // which still has room for the padding and the length.
  EXPECT_EQ(sha256_hex(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// The certificate reads back to the stream and the claim it was written from, field for field and
// bit for bit, records included, and the replay confirms it; the answer is the exhaustive one.
TEST(CertificateFile, ReadsBackAndIsConfirmed) {
  // Two problems with an optimum and one without, each with compact and with full records, so that
  // both forms of the end entry and both record details are read back.
  for (const char* name : {"double_integrator.json", "b08.json", "infeasible.json"}) {
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(name) + (full ? " full" : " compact"));
      const ProblemFile file = read_example(name);
      const Written w = written(file, full);
      std::istringstream in(w.text);
      CertificateReader reader(in);
      // The header is read before the first call of next(), since the entries are judged against
      // its plan count and its record detail.
      auto header = reader.header();
      ASSERT_TRUE(std::holds_alternative<CertificateHeader>(header))
          << to_string(std::get<CertificateError>(header), name);
      const CertificateHeader& h = std::get<CertificateHeader>(header);
      EXPECT_EQ(h.problem_sha256, std::get<std::string>(problem_digest(file)));
      EXPECT_EQ(h.problem_id, file.problem.problem_id);
      EXPECT_EQ(h.request_id, file.problem.request_id);
      // Counted afresh from the problem, so the header's figure is not merely compared with
      // itself.
      EXPECT_EQ(h.plans, std::get<std::size_t>(planning::count_plans(file.problem, file.limits)));
      EXPECT_EQ(h.horizon, file.problem.system.horizon());
      EXPECT_EQ(h.full_records, full);
      EXPECT_EQ(h.library_version, std::string(library_version()));
      const pruning::CertifiedReport& report = report_of(w.outcome);
      // Position in the report's candidates, which stand in the order of the candidate decisions
      // in the stream. It moves on only at entries that carry a record, so it lags behind the
      // number of lines read.
      std::size_t candidate = 0;
      for (const pruning::SubtreeDecision& want : w.stream) {
        auto next = reader.next();
        ASSERT_TRUE(std::holds_alternative<CertificateEntry>(next)) << reader.line();
        const CertificateEntry& e = std::get<CertificateEntry>(next);
        const pruning::SubtreeDecision& got = e.decision;
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.first_plan, want.first_plan);
        EXPECT_EQ(got.count, want.count);
        EXPECT_EQ(got.depth, want.depth);
        EXPECT_EQ(got.scenario, want.scenario);
        EXPECT_EQ(got.stage, want.stage);
        EXPECT_EQ(bits(got.bound), bits(want.bound));
        EXPECT_EQ(bits(got.threshold), bits(want.threshold));
        EXPECT_EQ(got.partners, want.partners);
        EXPECT_EQ(got.partner_count, want.partner_count);
        // A record is present exactly on candidate lines, and a full one only if the certificate
        // is also full. Checking absence matters as much as presence, because the comparisons
        // below are skipped when there is no record.
        EXPECT_EQ(e.record.has_value(), want.kind == pruning::SubtreeKind::candidate);
        EXPECT_EQ(e.full.has_value(), full && want.kind == pruning::SubtreeKind::candidate);
        if (e.record) {
          // Stops before the index is used if the certificate holds more records than the report
          // has candidates.
          ASSERT_LT(candidate, report.candidates.size());
          // Through the outcome writer's own text, which holds every bit of a record.
          detail::JsonWriter a, b;
          detail::write_record(a, 0, *e.record);
          detail::write_record(b, 0, report.candidates[candidate].record);
          EXPECT_EQ(a.take(), b.take());
          if (e.full) {
            detail::JsonWriter c, d;
            detail::write_record(c, 0, *e.full);
            detail::write_record(d, 0, *report.candidates[candidate].full);
            EXPECT_EQ(c.take(), d.take());
          }
          ++candidate;
        }
      }
      // The loop has taken as many entries as the search made decisions, so the next item has to
      // be the claim. A surplus entry in the file would show up here as the wrong alternative.
      auto end = reader.next();
      ASSERT_TRUE(std::holds_alternative<pruning::CertifiedClaim>(end));
      const pruning::CertifiedClaim& claim = std::get<pruning::CertifiedClaim>(end);
      // Dereferenced without a test, because report_of has already thrown for an outcome that is
      // neither optimal nor infeasible.
      const pruning::CertifiedClaim want = *pruning::claim_of(w.outcome);
      EXPECT_EQ(claim.optimal, want.optimal);
      EXPECT_EQ(bits(claim.value), bits(want.value));
      EXPECT_EQ(claim.minimizing_plan_indices, want.minimizing_plan_indices);
      EXPECT_EQ(bits(claim.threshold.value), bits(want.threshold.value));
      EXPECT_EQ(claim.threshold.source, want.threshold.source);
      EXPECT_EQ(claim.threshold.plan, want.threshold.plan);
      EXPECT_EQ(claim.candidate_plans, want.candidate_plans);
      EXPECT_EQ(claim.rejected_plans, want.rejected_plans);
      EXPECT_EQ(claim.pruned_plans, want.pruned_plans);
      EXPECT_EQ(claim.rejected_subtrees, want.rejected_subtrees);
      EXPECT_EQ(claim.pruned_subtrees, want.pruned_subtrees);
      EXPECT_EQ(claim.rejected_by_depth, want.rejected_by_depth);
      EXPECT_EQ(claim.pruned_by_depth, want.pruned_by_depth);

      const CertificateCheck checked = check(file, w.text);
      EXPECT_TRUE(checked.confirmed) << to_string(checked.failure, name);

      // A second answer from a search that leaves no plan out by a bound. Pruning may save work
      // but must not change the value by a single bit or lose a tied minimiser.
      const auto exhaustive = planning::search_finite_minimax_compact(file.problem, file.limits, {}, {});
      if (const auto* o = std::get_if<planning::CompactOptimal>(&exhaustive)) {
        EXPECT_TRUE(claim.optimal);
        EXPECT_EQ(bits(claim.value), bits(o->value));
        EXPECT_EQ(claim.minimizing_plan_indices, o->minimizing_plan_indices);
      } else {
        // Anything but an optimum lands here, so this branch asks only that the claim does not
        // state one.
        EXPECT_FALSE(claim.optimal);
      }
    }
  }
}

TEST(CertificateFile, ConfirmationLine) {
  const ProblemFile file = read_example("double_integrator.json");
  const Written w = written(file);
  const CertificateCheck checked = check(file, w.text);
  ASSERT_TRUE(checked.confirmed);
  const auto& o = std::get<pruning::CertifiedOptimal>(w.outcome);
  std::string value;
  // The value is formatted by the same function as the files' numbers, so the expected line has
  // the same digits without a literal that depends on the example.
  detail::append_double(value, o.value);
  EXPECT_EQ(confirmation(checked.claim),
            "confirmed: value " + value + ", " + std::to_string(o.minimizing_plan_indices.size()) +
                " minimising plans, 125 plans (" + std::to_string(o.report.candidate_plans) + " candidates, " +
                std::to_string(o.report.pruned_plans) + " pruned, " + std::to_string(o.report.rejected_plans) +
                " rejected)");
  const ProblemFile infeasible = read_example("infeasible.json");
  const CertificateCheck none = check(infeasible, written(infeasible).text);
  ASSERT_TRUE(none.confirmed);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // counts that follow it are left open.
  EXPECT_EQ(confirmation(none.claim).rfind("confirmed: infeasible, ", 0), 0U) << confirmation(none.claim);
}

// The first decision line of a kind.
std::size_t first_line(const std::vector<std::string>& lines, const std::string& kind) {
  // Starts after the header and stops before the end entry, as neither is a decision. Writing the
  // bound as i + 1 keeps the unsigned size from wrapping when there are no lines.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (json::parse(lines[i])["kind"] == kind) return i;
  }
  // Index 0 is the header's, so it can stand for "not found". The callers assert that they did not
  // get it.
  return 0;
}

// Every way of spoiling a certificate is refused with the line of the first bad entry.
TEST(CertificateFile, TamperedCertificatesAreRefused) {
  // The cases below state this example's figures outright: 3 stages, 125 plans numbered 0 to 124,
  // max_plans 1000 and an absolute tolerance of 1e-08. Changing the example means changing them
  // too.
  const ProblemFile file = read_example("double_integrator.json");
  const std::string text = written(file).text;
  const std::vector<std::string> lines = lines_of(text);
  const std::size_t pruned = first_line(lines, "pruned");
  const std::size_t candidate = first_line(lines, "candidate");
  const std::size_t rejected = first_line(lines, "rejected");
  ASSERT_NE(pruned, 0U);
  ASSERT_NE(candidate, 0U);
  ASSERT_NE(rejected, 0U);
  // Indices into lines count from 0 while the reader's line numbers count from 1. An edit at index
  // pruned is therefore expected at line pruned + 1, and the end entry sits at index end - 1 but
  // is reported as line end.
  const std::size_t end = lines.size();
  // The replay's messages open with the first plan of the subtree. It is taken from the line
  // itself, so the expected text does not depend on where the search happened to prune.
  const std::string at_pruned = "Subtree at plan " + json::parse(lines[pruned])["first_plan"].dump() + ": ";
  const std::string at_candidate = "Subtree at plan " + json::parse(lines[candidate])["first_plan"].dump() + ": ";

  // An edit of one member of one line.
  const auto edited = [&](std::size_t index, const std::function<void(json&)>& edit) {
    // Works on a copy, so each case starts from the good certificate. dump() rewrites the whole
    // line without spaces and with its keys sorted, so the reader must accept any layout for the
    // edit alone to be what it refuses.
    std::vector<std::string> copy = lines;
    json j = json::parse(copy[index]);
    edit(j);
    copy[index] = j.dump();
    return joined(copy);
  };
  const auto swapped = [&](std::size_t a, std::size_t b) {
    std::vector<std::string> copy = lines;
    std::swap(copy[a], copy[b]);
    return joined(copy);
  };
  // Raw text after one line's object, or in place of some of its text.
  const auto with_tail = [&](std::size_t index, const std::string& tail) {
    // The tail lands after the closing brace and before the line break, so it is still part of the
    // same line. The expected column is therefore the line's length plus one.
    std::vector<std::string> copy = lines;
    copy[index] += tail;
    return joined(copy);
  };
  const auto replaced = [&](std::size_t index, const std::string& from, const std::string& to) {
    // Edits the text itself, for content that a parsed value could not carry through: a key given
    // twice, an integer beyond 64 bits, a byte that is not UTF-8. The search string must match the
    // writer's own spacing, and only its first occurrence is changed.
    std::vector<std::string> copy = lines;
    const auto at = copy[index].find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) copy[index].replace(at, from.size(), to);
    return joined(copy);
  };
  struct Case {
    const char* name;
    std::string text;
    // Expected line, counted from 1. 0 leaves the line unchecked, as for the empty text, which has
    // no line to name.
    std::size_t line;
    // Exact wording expected. An empty string leaves it open, and the loop then asks only that
    // there is some message.
    std::string message;
  };
  // A bound must match the replay's own, so half of it is refused just like double.
  // 18446744073709551616 is 2 to the power 64, one more than 64 bits hold. For the oversized
  // count, twenty nines go in front of the digits already there. Strings with a NUL byte are built
  // with a length, since a plain literal would end at that byte. A missing end entry is reported
  // at the line where it should have stood, which is why cutting the last line off still expects
  // end.
  const Case cases[] = {
      {"empty", "", 0, "Empty: no header"},
      {"not JSON", "{\"schema\": \n", 1,
       "Malformed JSON: value - unexpected end of input; expected '[', '{', or a literal (column 12)"},
      {"another schema", edited(0, [](json& j) { j["schema"] = "qor.outcome/1"; }), 1,
       "Unknown schema \"qor.outcome/1\"; expected \"qor.certificate/1\""},
      {"other limits", edited(0, [](json& j) { j["limits"]["max_plans"] = 999; }), 1,
       "The certificate is for other limits: max_plans 999, the problem file's is 1000"},
      {"other tolerance", edited(0, [](json& j) { j["run_control"]["absolute_tolerance"] = 1e-6; }), 1,
       "The certificate is for other limits: absolute_tolerance 1e-06, the problem file's is 1e-08"},
      {"another problem", edited(0, [](json& j) { j["problem_sha256"] = std::string(64, '0'); }), 1,
       "The certificate is for another problem: its SHA-256 is \"" + std::string(64, '0') + "\", the problem's is " +
           std::get<std::string>(problem_digest(file))},
      {"more plans than the limits", edited(0, [](json& j) { j["plans"] = 1001; }), 1,
       "More plans than the certificate's own max_plans"},
      {"another horizon", edited(0, [](json& j) { j["horizon"] = 2; }), 1,
       "The certificate is for 2 stages; the problem has 3"},
      {"another plan count", edited(0, [](json& j) { j["plans"] = 124; }), 1,
       "The certificate covers 124 plans; the problem has 125"},
      {"unknown record detail", edited(0, [](json& j) { j["records"] = "some"; }), 1,
       "Unknown record detail \"some\"; expected compact or full"},
      {"truncated", text.substr(0, text.size() - lines.back().size() - 1), end,
       "Truncated: no end entry after 125 of 125 plans"},
      {"cut mid-line", text.substr(0, text.size() - 5), end, "Truncated: the last line has no line break"},
      {"a plan skipped", edited(1, [](json& j) { j["first_plan"] = 1; }), 2, "Expected plan 0, found 1"},
      {"a count beyond the plans", edited(1, [](json& j) { j["count"] = 126; }), 2,
       "A subtree covers at least one plan and no more than the header's 125 in all"},
      {"a count of another depth", edited(1, [](json& j) { j["count"] = j["count"].get<std::size_t>() - 1; }), 2,
       "Subtree at plan 0: its plan count is not that of its depth."},
      {"an unknown kind", edited(pruned, [](json& j) { j["kind"] = "ignored"; }), pruned + 1,
       "Unknown kind \"ignored\""},
      {"a bound lowered", edited(pruned, [](json& j) { j["bound"] = j["bound"].get<double>() * 0.5; }), pruned + 1,
       at_pruned + "the lower bound is not the scenarios'."},
      {"a bound raised", edited(pruned, [](json& j) { j["bound"] = j["bound"].get<double>() * 2; }), pruned + 1,
       at_pruned + "the lower bound is not the scenarios'."},
      {"another bound scenario", edited(pruned, [](json& j) { j["scenario"] = j["scenario"].get<std::size_t>() + 1; }),
       pruned + 1, at_pruned + "the lower bound is not the scenarios'."},
      {"a U* raised", edited(pruned, [](json& j) { j["threshold"] = 1e300; }), pruned + 1,
       at_pruned + "the lower bound is not beyond the tolerance of the U* it states."},
      {"a partner repeating the scenario",
       edited(pruned, [](json& j) { j["partners"] = json::array({j["scenario"].get<std::size_t>()}); }), pruned + 1,
       at_pruned + "a partner scenario is named twice."},
      {"four partners",
       edited(pruned,
              [](json& j) {
                // The four numbers differ from each other, so the limit on how many there are is
                // tested, not a repetition among them.
                j["partners"] = json::array({1, 2, 3, 4});
              }),
       pruned + 1, "At most 3 partner scenarios"},
      {"a stage on a pruned subtree", edited(pruned, [](json& j) { j["stage"] = 1; }), pruned + 1,
       at_pruned + "a pruned subtree states a stage it does not use."},
      {"pruned called candidate", edited(pruned, [](json& j) { j["kind"] = "candidate"; }), pruned + 1,
       "Missing member \"record\""},
      {"a record on a pruned subtree",
       edited(pruned, [&](json& j) { j["record"] = json::parse(lines[candidate])["record"]; }), pruned + 1,
       "Unknown member \"record\""},
      {"a rejection at another stage",
       edited(rejected, [](json& j) { j["stage"] = j["stage"].get<std::size_t>() + 1; }), rejected + 1, ""},
      {"a rejection with a bound", edited(rejected, [](json& j) { j["bound"] = 0.0; }), rejected + 1,
       "Subtree at plan 0: a rejection states a bound or U* it does not use."},
      {"a record edited",
       edited(candidate, [](json& j) { j["record"]["value"] = j["record"]["value"].get<double>() + 1.0; }),
       candidate + 1, at_candidate + "the candidate's record differs from its evaluation."},
      {"a candidate value edited", edited(candidate, [](json& j) { j["bound"] = j["bound"].get<double>() + 1.0; }),
       candidate + 1, at_candidate + "the candidate's value differs from its evaluation."},
      {"a full record in a compact certificate", edited(candidate, [](json& j) { j["full_record"] = j["record"]; }),
       candidate + 1, "A compact certificate holds no full records"},
      {"lines swapped", swapped(1, 2), 2, "Expected plan 0, found " + json::parse(lines[2])["first_plan"].dump()},
      {"the value edited", edited(end - 1, [](json& j) { j["value"] = 0.0; }), end,
       "The value is not the least candidate value."},
      {"a minimiser added", edited(end - 1, [](json& j) { j["minimizing_plans"].push_back(124); }), end,
       "The minimisers differ from the candidates'."},
      {"a count edited", edited(end - 1, [](json& j) { j["pruned_subtrees"] = j["pruned_subtrees"].get<int>() + 1; }),
       end, "The outcome's counts differ from the decisions'."},
      {"U* from another plan", edited(end - 1, [](json& j) { j["threshold"]["plan"] = 0; }), end,
       "U* is not the value of a minimising candidate."},
      {"an infeasible end", edited(end - 1, [](json& j) { j["end"] = "infeasible"; }), end,
       "An infeasible certificate states no value or minimisers"},
      {"content after the end", text + "{}\n", end + 1, "Content after the end entry"},
      {"an empty line after the end", text + "\n", end + 1, "Content after the end entry"},
      {"an unended empty line after the end", text + " ", end + 1, "Truncated: the last line has no line break"},
      // The parser would take a NUL byte for the end of the line and ignore what follows.
      {"a NUL byte and text after the header", with_tail(0, std::string("\0{\"x\": 1}", 10)), 1,
       "Malformed JSON: a NUL byte (column " + std::to_string(lines[0].size() + 1) + ")"},
      {"a NUL byte and text after a decision", with_tail(1, std::string("\0garbage", 8)), 2,
       "Malformed JSON: a NUL byte (column " + std::to_string(lines[1].size() + 1) + ")"},
      {"a NUL byte after the end", with_tail(end - 1, std::string(1, '\0')), end,
       "Malformed JSON: a NUL byte (column " + std::to_string(lines[end - 1].size() + 1) + ")"},
      {"a scenario beyond 64 bits", replaced(1, "\"scenario\": 0", "\"scenario\": 18446744073709551616"), 2,
       "Expected a nonnegative integer, found a number"},
      {"a negative scenario", replaced(1, "\"scenario\": 0", "\"scenario\": -1"), 2,
       "Expected a nonnegative integer, found a number"},
      {"a count beyond 64 bits",
       replaced(end - 1, "\"pruned_subtrees\": ", "\"pruned_subtrees\": 99999999999999999999"), end, ""},
      {"a tolerance beyond the doubles",
       replaced(0, "\"near_optimal_tolerance\": 1e-09", "\"near_optimal_tolerance\": 1e400"), 1, ""},
      {"a key twice", replaced(1, "\"scenario\": 0", "\"scenario\": 0, \"scenario\": 0"), 2, ""},
      {"a stray byte that is not UTF-8", replaced(1, "\"kind\": \"", "\"kind\": \"\xff"), 2, ""},
      {"a long key with control characters", edited(pruned, [](json& j) { j[std::string(5000, '\x01')] = 1; }),
       pruned + 1, ""},
      {"an unknown member", edited(pruned, [](json& j) { j["note"] = 1; }), pruned + 1, "Unknown member \"note\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The problem file stays the same in all cases and only the text varies, so a refusal comes
    // from the certificate.
    const CertificateCheck checked = check(file, c.text);
    EXPECT_FALSE(checked.confirmed);
    if (c.line != 0) {
      EXPECT_EQ(checked.failure.line, c.line) << checked.failure.message;
    }
    if (!c.message.empty()) {
      EXPECT_EQ(checked.failure.message, c.message);
    }
    EXPECT_FALSE(checked.failure.message.empty());
    // One short line, whatever the file holds.
    const std::string shown = to_string(checked.failure, "c.cert");
    // The case with a key of 5000 control characters gives these two checks their weight: quoting
    // the key whole would pass 700 bytes, and quoting it raw would put control characters into the
    // message.
    EXPECT_LT(shown.size(), 700U) << shown;
    // The cast matters where char is signed: a byte such as 0xff would be negative there and would
    // count as a control character.
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
              0);
  }
}

// The reader alone, without a problem to compare with: a decision that would reach past the
// header's plan count is refused at its own line, before any later line is read.
TEST(CertificateFile, EntriesBeyondThePlanCountAreRefusedAtTheirLine) {
  const ProblemFile file = read_example("double_integrator.json");
  std::vector<std::string> lines = lines_of(written(file).text);
  json header = json::parse(lines[0]);
  // Raised together with the plan count, because a header with more plans than its own max_plans
  // is refused before any decision is read.
  header["limits"]["max_plans"] = std::numeric_limits<std::size_t>::max();
  header["plans"] = std::numeric_limits<std::size_t>::max();
  lines[0] = header.dump();
  json first = json::parse(lines[1]);
  // Plan 0 plus the largest size_t reaches the stated total exactly, without wrapping, so this
  // entry uses up all the plans.
  first["count"] = std::numeric_limits<std::size_t>::max();
  lines[1] = first.dump();
  lines[2] = "not even JSON";
  std::istringstream in(joined(lines));
  CertificateReader reader(in);
  ASSERT_TRUE(std::holds_alternative<CertificateHeader>(reader.header()));
  auto next = reader.next();
  ASSERT_TRUE(std::holds_alternative<CertificateEntry>(next));  // it fits the stated count
  EXPECT_EQ(std::get<CertificateEntry>(next).decision.count, std::numeric_limits<std::size_t>::max());
  next = reader.next();
  ASSERT_TRUE(std::holds_alternative<CertificateError>(next));
  EXPECT_EQ(std::get<CertificateError>(next).line, 3U);
}

TEST(CertificateFile, OverlongLineIsRefusedBeforeItIsHeld) {
  // Ten bytes over the limit and no line break. A shorter text like this would be reported as
  // truncated, so the length has to be tested first. The limit in the message is 64 * 1024 * 1024
  // bytes.
  std::istringstream in(std::string(max_certificate_line_bytes + 10, ' '));
  CertificateReader reader(in);
  auto read = reader.header();
  ASSERT_TRUE(std::holds_alternative<CertificateError>(read));
  EXPECT_EQ(std::get<CertificateError>(read).line, 1U);
  EXPECT_EQ(std::get<CertificateError>(read).message, "Longer than the limit of 67108864 bytes");
}

// A sink that fails is not called again; the search still ends with its answer, and the writer
// reports the failure; an outcome that decided nothing has no certificate.
TEST(CertificateFile, WriterFailuresAreReportedAfterTheSearch) {
  const ProblemFile file = read_example("double_integrator.json");
  std::size_t calls = 0;
  // Takes the first two lines and refuses the third: calls becomes 1, then 2, then 3, and 3 < 3 is
  // false.
  CertificateWriter writer(file, [&](std::string_view) { return ++calls < 3; });
  const auto outcome = pruning::search_certified_minimax(file.problem, file.limits, control_of(file), {},
                                                         writer.settings(), writer.sink());
  EXPECT_TRUE(std::holds_alternative<pruning::CertifiedOptimal>(outcome));
  // Still 3 although the search ran to its end, so no line was offered after the refusal.
  EXPECT_EQ(calls, 3U);
  // The failure can be seen as soon as the search returns, before finish() is called.
  ASSERT_TRUE(writer.failure());
  const auto failure = writer.finish(outcome);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->field, "io.certificate");
  EXPECT_EQ(failure->message, "The certificate could not be written");

  // The line sink takes everything here, so the refusal can come only from the outcome, which
  // stopped without an answer and has no claim to state.
  CertificateWriter unused(file, [](std::string_view) { return true; });
  const auto refused = unused.finish(StopReport{StopReason::cancelled, "stopped"});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "Only an optimal or infeasible outcome has decisions to certify");
}

}  // namespace
}  // namespace qor::io

namespace qor::io {
namespace {

// Sends the member through write_problem and read_problem, then spoils its value. The digest has
// to stay the same, because a certificate names its problem by digest and would otherwise fit only
// one setting of the method.
TEST(SearchMethodMember, ReadsWritesAndRefuses) {
  const ProblemFile base = read_example("double_integrator.json");
  EXPECT_EQ(base.search.method, SearchMethod::exhaustive);
  ProblemFile pruned = base;
  pruned.search.method = SearchMethod::pruned;
  const std::string text = std::get<std::string>(write_problem(pruned));
  EXPECT_NE(text.find("\"method\": \"pruned\""), std::string::npos);
  EXPECT_EQ(std::get<ProblemFile>(read_problem(text)).search.method, SearchMethod::pruned);
  // The default is not written, so files of the exhaustive search read as before.
  EXPECT_EQ(std::get<std::string>(write_problem(base)).find("\"method\""), std::string::npos);
  // The method does not change the problem's digest.
  EXPECT_EQ(problem_digest(pruned), problem_digest(base));

  std::string bad = text;
  // The 8 characters are the six letters of the word and its two quotes. If the text were not
  // found, replace would throw and the test would fail.
  bad.replace(bad.find("\"pruned\""), 8, "\"fast\"");
  const auto read = read_problem(bad, "p.json");
  ASSERT_TRUE(std::holds_alternative<ReadError>(read));
  EXPECT_EQ(std::get<ReadError>(read).diagnostic.message,
            "Unknown search method \"fast\"; expected exhaustive or pruned");
  // The pointer leads to the member inside the file, so a caller can show where the bad value
  // stands as well as what is wrong with it.
  EXPECT_EQ(std::get<ReadError>(read).pointer, "/search/method");
}

}  // namespace
}  // namespace qor::io
