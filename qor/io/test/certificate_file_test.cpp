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
#include "qor/io/problem_file.hpp"
#include "qor/io/test/examples.hpp"
#include "qor/io/trajectory_file.hpp"
#include "qor/planning/finite_minimax.hpp"

namespace qor::io {
namespace {

using nlohmann::json;

using testing::read_example;

pruning::PrunedMinimaxOutcome search(const ProblemFile& f) {
  const planning::RunControl control{{}, std::nullopt, f.search.absolute_tolerance, f.search.relative_tolerance};
  return pruning::search_pruned_minimax(f.problem, f.limits, control);
}

std::string certificate(const ProblemFile& f, const pruning::PrunedMinimaxOutcome& outcome) {
  return std::get<std::string>(write_certificate(f, outcome));
}

CertificateCheck check(const ProblemFile& f, const std::string& text) {
  std::istringstream in(text);
  return check_certificate(f, in);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

const pruning::PruningReport& report_of(const pruning::PrunedMinimaxOutcome& o) {
  if (const auto* optimal = std::get_if<pruning::PrunedOptimal>(&o)) return optimal->pruning;
  return std::get<pruning::PrunedInfeasible>(o).pruning;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length no longer fits the first padding block; 1000 bytes: several blocks.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
}

// The certificate reads back to the outcome it was written from, entry for entry and bit for
// bit, and the checker confirms it; the pruned outcome is the exhaustive one.
TEST(CertificateFile, ReadsBackAndIsConfirmed) {
  for (const char* name : {"double_integrator.json", "b08.json", "infeasible.json"}) {
    SCOPED_TRACE(name);
    const ProblemFile file = read_example(name);
    const auto outcome = search(file);
    const std::string text = certificate(file, outcome);
    auto read = read_certificate(text);
    ASSERT_TRUE(std::holds_alternative<Certificate>(read)) << to_string(std::get<CertificateError>(read), name);
    const Certificate& c = std::get<Certificate>(read);
    EXPECT_EQ(c.header.problem_sha256, std::get<std::string>(problem_digest(file)));
    EXPECT_EQ(c.outcome.index(), outcome.index());
    const auto& a = report_of(outcome);
    const auto& b = report_of(c.outcome);
    ASSERT_EQ(a.decisions.size(), b.decisions.size());
    for (std::size_t i = 0; i < a.decisions.size(); ++i) {
      EXPECT_EQ(a.decisions[i].decision, b.decisions[i].decision) << i;
      EXPECT_EQ(a.decisions[i].scenario, b.decisions[i].scenario) << i;
      EXPECT_EQ(bits(a.decisions[i].lower_bound), bits(b.decisions[i].lower_bound)) << i;
      EXPECT_EQ(a.decisions[i].rejection, b.decisions[i].rejection) << i;
    }
    ASSERT_EQ(a.rejections.size(), b.rejections.size());
    for (std::size_t i = 0; i < a.rejections.size(); ++i) {
      EXPECT_EQ(a.rejections[i].scenario, b.rejections[i].scenario);
      EXPECT_EQ(a.rejections[i].stage, b.rejections[i].stage);
      EXPECT_EQ(a.rejections[i].violating_successor, b.rejections[i].violating_successor);
    }
    EXPECT_EQ(bits(a.threshold.value), bits(b.threshold.value));
    EXPECT_EQ(a.threshold.source, b.threshold.source);
    EXPECT_EQ(a.threshold.plan, b.threshold.plan);
    EXPECT_EQ(a.coverage, b.coverage);
    EXPECT_EQ(a.coverage_reason, b.coverage_reason);
    // The candidates' records, the value and the minimisers, through the outcome's own text.
    EXPECT_EQ(write_outcome(file.problem, c.outcome), write_outcome(file.problem, outcome));
    // Writing the read certificate again gives the same text.
    EXPECT_EQ(certificate(file, c.outcome), text);

    const CertificateCheck checked = check(file, text);
    EXPECT_TRUE(checked.confirmed) << to_string(checked.failure, name);

    const auto exhaustive = planning::search_finite_minimax_compact(file.problem, file.limits, {}, {});
    if (const auto* o = std::get_if<planning::CompactOptimal>(&exhaustive)) {
      const auto& p = std::get<pruning::PrunedOptimal>(outcome);
      EXPECT_EQ(bits(p.value), bits(o->value));
      EXPECT_EQ(p.minimizing_plan_indices, o->minimizing_plan_indices);
    } else {
      EXPECT_TRUE(std::holds_alternative<pruning::PrunedInfeasible>(outcome));
    }
  }
}

TEST(CertificateFile, ConfirmationLine) {
  const ProblemFile file = read_example("double_integrator.json");
  const CertificateCheck checked = check(file, certificate(file, search(file)));
  ASSERT_TRUE(checked.confirmed);
  const auto& r = report_of(checked.outcome);
  const auto& o = std::get<pruning::PrunedOptimal>(checked.outcome);
  std::string value;
  detail::append_double(value, o.value);
  EXPECT_EQ(confirmation(checked.outcome),
            "confirmed: value " + value + ", " + std::to_string(o.minimizing_plan_indices.size()) +
                " minimising plans, 125 plans (" + std::to_string(r.candidate_count) + " candidates, " +
                std::to_string(r.pruned_count) + " pruned, " + std::to_string(r.rejected_count) + " rejected)");
}

// The first line of each kind of entry, by its decision.
std::size_t first_line(const std::vector<std::string>& lines, const std::string& decision) {
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    if (json::parse(lines[i])["decision"] == decision) return i;
  }
  return 0;
}

// Every way of spoiling a certificate is refused with the line of the first bad entry.
TEST(CertificateFile, TamperedCertificatesAreRefused) {
  const ProblemFile file = read_example("double_integrator.json");
  const std::string text = certificate(file, search(file));
  const std::vector<std::string> lines = lines_of(text);
  const std::size_t pruned = first_line(lines, "pruned");
  const std::size_t candidate = first_line(lines, "candidate");
  ASSERT_NE(pruned, 0U);
  ASSERT_NE(candidate, 0U);
  const std::size_t end = lines.size();

  // An edit of one member of one line.
  const auto edited = [&](std::size_t index, const std::function<void(json&)>& edit) {
    std::vector<std::string> copy = lines;
    json j = json::parse(copy[index]);
    edit(j);
    copy[index] = j.dump();
    return joined(copy);
  };
  struct Case {
    const char* name;
    std::string text;
    std::size_t line;
    std::string message;
  };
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
      {"truncated", text.substr(0, text.size() - lines.back().size() - 1), end,
       "Truncated: no end entry after 125 of 125 plans"},
      {"cut mid-line", text.substr(0, text.size() - 5), end, "Truncated: the last line has no line break"},
      {"a plan skipped", edited(1, [](json& j) { j["plan"] = 1; }), 2, "Expected plan 0, found 1"},
      {"an unknown decision", edited(pruned, [](json& j) { j["decision"] = "ignored"; }), pruned + 1,
       "Unknown decision \"ignored\""},
      {"a bound lowered", edited(pruned, [](json& j) { j["lower_bound"] = j["lower_bound"].get<double>() * 0.5; }),
       pruned + 1, "Plan 37: the lower bound is not the scenario's value."},
      {"an evidence point moved", edited(pruned, [](json& j) { j["scenario"] = j["scenario"].get<std::size_t>() + 1; }),
       pruned + 1, "Plan 37: the lower bound is not the scenario's value."},
      {"a decision changed", edited(pruned, [](json& j) { j["decision"] = "candidate"; }), pruned + 1,
       "Missing member \"record\""},
      {"a record edited",
       edited(candidate, [](json& j) { j["record"]["value"] = j["record"]["value"].get<double>() + 1.0; }),
       candidate + 1, "Plan 38: the candidate record differs from its evaluation."},
      {"the value edited", edited(end - 1, [](json& j) { j["value"] = 0.0; }), end,
       "The value or the minimising plans differ from the candidates' records."},
      {"content after the end", text + "{}\n", end + 1, "Content after the end entry"},
      {"more plans than the limits", edited(0, [](json& j) { j["plans"] = 1001; }), 1,
       "More plans than the certificate's own max_plans"},
      {"another plan count", edited(0, [](json& j) { j["plans"] = 124; }), 1,
       "The certificate covers 124 plans; the problem has 125"},
      {"a long key with control characters", edited(pruned, [](json& j) { j[std::string(5000, '\x01')] = 1; }),
       pruned + 1, ""},
      {"an unknown member", edited(pruned, [](json& j) { j["note"] = 1; }), pruned + 1, "Unknown member \"note\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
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
    EXPECT_LT(shown.size(), 700U) << shown;
    EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }),
              0);
  }
}

// Rejections: the evidence of a rejected subtree is replayed too.
TEST(CertificateFile, TamperedRejectionsAreRefused) {
  const ProblemFile file = read_example("infeasible.json");
  const std::vector<std::string> lines = lines_of(certificate(file, search(file)));
  const std::size_t rejected = first_line(lines, "rejected");
  ASSERT_NE(rejected, 0U);
  const auto edited = [&](const std::function<void(json&)>& edit) {
    std::vector<std::string> copy = lines;
    json j = json::parse(copy[rejected]);
    edit(j);
    copy[rejected] = j.dump();
    return joined(copy);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"a successor moved",
       edited([](json& j) { j["violating_successor"][0] = j["violating_successor"][0].get<double>() + 0.25; }),
       "Plan 0: the evidence successor is not the scenario's, or is not outside."},
      {"another stage", edited([](json& j) { j["stage"] = j["stage"].get<std::size_t>() + 1; }),
       "Plan 0: the evidence successor is not the scenario's, or is not outside."},
      {"another scenario",
       edited([](json& j) { j["rejection_scenario"] = j["rejection_scenario"].get<std::size_t>() + 1; }),
       "Plan 0: the rejection does not match the decision."},
      {"a rejection out of order", edited([](json& j) { j["rejection"] = 5; }), "Rejection 5 before rejection 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CertificateCheck checked = check(file, c.text);
    EXPECT_FALSE(checked.confirmed);
    EXPECT_EQ(checked.failure.line, rejected + 1) << checked.failure.message;
    if (!c.message.empty()) {
      EXPECT_EQ(checked.failure.message, c.message);
    }
  }
}

// Without a problem to compare with, the header alone bounds what the reader will hold.
TEST(CertificateFile, HugePlanCountsAreRefusedBeforeAnyEntry) {
  const ProblemFile file = read_example("double_integrator.json");
  std::vector<std::string> lines = lines_of(certificate(file, search(file)));
  json header = json::parse(lines[0]);
  header["limits"]["max_plans"] = std::numeric_limits<std::size_t>::max();
  header["plans"] = std::numeric_limits<std::size_t>::max();
  lines[0] = header.dump();
  lines[1] =
      R"({"plan": 0, "count": 18446744073709551615, "decision": "rejected", "scenario": 0, "lower_bound": null, "rejection": 0, "rejection_scenario": 0, "stage": 1, "violating_successor": [0.0, 0.0]})";
  const auto read = read_certificate(joined(lines));
  ASSERT_TRUE(std::holds_alternative<CertificateError>(read));
  EXPECT_EQ(std::get<CertificateError>(read),
            (CertificateError{1, "/plans", "More plans than a certificate may hold (67108864)"}));
}

TEST(CertificateFile, OverlongLineIsRefusedBeforeItIsHeld) {
  std::istringstream in(std::string(max_certificate_line_bytes + 10, ' '));
  auto read = read_certificate(in);
  ASSERT_TRUE(std::holds_alternative<CertificateError>(read));
  EXPECT_EQ(std::get<CertificateError>(read).line, 1U);
  EXPECT_EQ(std::get<CertificateError>(read).message, "Longer than the limit of 67108864 bytes");
}

}  // namespace
}  // namespace qor::io

namespace qor::io {
namespace {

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
  bad.replace(bad.find("\"pruned\""), 8, "\"fast\"");
  const auto read = read_problem(bad, "p.json");
  ASSERT_TRUE(std::holds_alternative<ReadError>(read));
  EXPECT_EQ(std::get<ReadError>(read).diagnostic.message,
            "Unknown search method \"fast\"; expected exhaustive or pruned");
  EXPECT_EQ(std::get<ReadError>(read).pointer, "/search/method");
}

}  // namespace
}  // namespace qor::io
