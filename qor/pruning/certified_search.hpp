#pragma once
// The finite minimax search for long horizons. The plan tree is walked depth first and whole
// subtrees are decided at once: a scenario whose exact states leave a safe set along a prefix
// rejects every completion of it, and a lower bound valid for every completion of a prefix (formed
// from up to four scenarios that meet the same completion, over enclosures of their terminal
// states under the hull of the remaining actions) that exceeds the best certified bound by more
// than the near-optimal tolerance prunes it. Only the plans left are evaluated exactly. Decisions
// are handed to a sink as they are found and never stored, so memory does not grow with the
// number of plans. The value, the minimising plan indices and every candidate's compact record
// are those of solve_finite_minimax, bit for bit, and so is every other ending.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"
#include "qor/pruning/threshold.hpp"

namespace qor::pruning {

// How a subtree of the plan tree was decided: its plans evaluated exactly (a single plan),
// rejected by evidence, or pruned by a bound.
enum class SubtreeKind : std::uint8_t { candidate = 0, rejected = 1, pruned = 2 };
// Every SubtreeKind, in value order (readers map names back through to_string of these).
inline constexpr SubtreeKind all_subtree_kinds[] = {SubtreeKind::candidate, SubtreeKind::rejected, SubtreeKind::pruned};
// "candidate", "rejected", "pruned": the names files and summaries use; any other code as
// "SubtreeKind(7)".
[[nodiscard]] std::string to_string(SubtreeKind kind);

// A pruning bound may cover the worst over several scenarios at once: the one of
// SubtreeDecision::scenario and up to max_bound_scenarios - 1 partners.
inline constexpr std::size_t max_bound_scenarios = 4;

// One decided subtree: the plans whose first `depth` catalogue rows are those of `first_plan`,
// numbers first_plan .. first_plan + count - 1. Scenarios are numbered as scenario_digits decodes them.
struct SubtreeDecision {
  SubtreeKind kind = SubtreeKind::candidate;  // what was decided
  std::size_t first_plan = 0;                 // the lowest plan number of the subtree
  std::size_t count = 1;                      // its plans: K^(T - depth)
  std::size_t depth = 0;                      // the prefix length that decides it
  // rejected: the scenario leaving a safe set (digits after `stage` zero); pruned: the scenario
  // of the lower bound; candidate: 0.
  std::size_t scenario = 0;
  std::size_t stage = 0;  // rejected: the state time of the violation; else 0
  // pruned: the lower bound of every completion's worst value; candidate: the evaluated worst
  // value (+inf when the plan was rejected by its evaluation); rejected: -inf.
  double bound = -std::numeric_limits<double>::infinity();
  double threshold = std::numeric_limits<double>::infinity();  // pruned: the U* it was compared with
  // pruned: the further scenarios of the bound (the first partner_count entries; the rest 0).
  std::array<std::size_t, max_bound_scenarios - 1> partners{};
  std::size_t partner_count = 0;  // pruned: how many partners the bound uses (at most three); else 0
};

// Receives every decided subtree, in plan order, as soon as it is decided.
using SubtreeSink = std::function<void(const SubtreeDecision&)>;

struct CertifiedCandidate;
// Receives each candidate with its records as soon as it is evaluated, just before its decision
// reaches the SubtreeSink (a certificate writes the two on one line).
using CandidateSink = std::function<void(const CertifiedCandidate&)>;

// What the certified search keeps besides the answer.
struct CertifiedSettings {
  bool terminal_sets = false;  // keep each candidate's full record (with its terminal set) too
  CandidateSink candidates = nullptr;  // called for every candidate, when given
};

// A plan that was evaluated exactly.
struct CertifiedCandidate {
  std::size_t plan;                          // its number
  planning::CompactPlanRecord record;        // exactly the exhaustive search's compact record
  std::optional<planning::PlanRecord> full;  // the full record, when terminal sets were asked for
};

// Counts of the decisions, in plans and in subtrees, in total and per deciding depth.
struct CertifiedReport {
  std::size_t candidate_plans = 0;             // evaluated exactly
  std::size_t rejected_plans = 0;              // rejected by evidence without evaluation
  std::size_t pruned_plans = 0;                // pruned by a bound
  std::size_t rejected_subtrees = 0;           // rejected decisions
  std::size_t pruned_subtrees = 0;             // pruned decisions
  std::vector<std::size_t> rejected_by_depth;  // T + 1 entries: plans rejected at each depth
  std::vector<std::size_t> pruned_by_depth;    // T + 1 entries: plans pruned at each depth
  std::size_t nodes = 0;                       // prefixes whose bounds were formed
  std::vector<CertifiedCandidate> candidates;  // in plan order
  Threshold threshold;                         // the final U*
};

// value and minimizing_plan_indices are those of NumericalOptimal.
struct CertifiedOptimal {
  std::string problem_id;                            // the problem's
  std::string request_id;                            // the problem's
  double value;                                      // the least worst terminal value
  std::vector<std::size_t> minimizing_plan_indices;  // the minimising plan numbers, ascending
  CertifiedReport report;                            // how the plans were decided
  planning::Assurance assurance;                     // numerical
};
// Every plan is rejected, by evidence or by its exact evaluation.
struct CertifiedInfeasible {
  std::string problem_id;         // the problem's
  std::string request_id;         // the problem's
  CertifiedReport report;         // how the plans were decided
  planning::Assurance assurance;  // numerical
};
// The alternative order is that of FiniteMinimaxOutcome; alternatives 2 to 5 are exactly the
// exhaustive search's.
using CertifiedMinimaxOutcome = std::variant<CertifiedOptimal, CertifiedInfeasible, EmptyCatalogue, NoScenarios,
                                             std::vector<Diagnostic>, StopReport>;

// The certified search. Of the options, progress and progress_interval apply (threads is checked
// but the walk runs on the caller's thread); they are checked first, as the exhaustive search
// checks them. The run control is polled as work is done.
[[nodiscard]] CertifiedMinimaxOutcome search_certified_minimax(const planning::FiniteMinimaxProblem& problem,
                                                               const planning::SearchLimits& limits,
                                                               const planning::RunControl& control,
                                                               const planning::SearchOptions& options = {},
                                                               const CertifiedSettings& settings = {},
                                                               const SubtreeSink& sink = {});

// Whether the outcome answers its question (an optimum, infeasibility, an empty catalogue or no
// scenarios) rather than refusing the request or stopping, as planning::is_answer.
[[nodiscard]] bool is_answer(const CertifiedMinimaxOutcome& outcome) noexcept;

// What an outcome claims once its decisions are all given: the answer, U* and the counts. A
// certificate states it on its last line.
struct CertifiedClaim {
  bool optimal = false;                                    // else infeasible
  double value = std::numeric_limits<double>::infinity();  // optimal: the least worst value
  std::vector<std::size_t> minimizing_plan_indices;        // optimal: ascending
  Threshold threshold;                                     // the final U*
  std::size_t candidate_plans = 0;                         // as in CertifiedReport
  std::size_t rejected_plans = 0;                          // as in CertifiedReport
  std::size_t pruned_plans = 0;                            // as in CertifiedReport
  std::size_t rejected_subtrees = 0;                       // as in CertifiedReport
  std::size_t pruned_subtrees = 0;                         // as in CertifiedReport
  std::vector<std::size_t> rejected_by_depth;              // as in CertifiedReport
  std::vector<std::size_t> pruned_by_depth;                // as in CertifiedReport
};
// The claim of an optimal or infeasible outcome; nothing for the other endings.
[[nodiscard]] std::optional<CertifiedClaim> claim_of(const CertifiedMinimaxOutcome& outcome);

// Replays the decisions of a certified search, as they stream, and then the claim they end with,
// in memory that does not grow with the number of decisions (only the candidates within the
// tolerance of the best value so far are kept): every rejection's scenario is stepped again and
// must leave its safe set where it says; every pruning bound is formed again and must exceed the
// U* it states, and, with the smallest of them, the final value, beyond the tolerance; every
// candidate is evaluated again and must give its records; the fields a kind does not use must
// hold their defaults; the decisions must cover every plan once, in order; and the value,
// minimisers, U* and counts of the claim must follow from them.
class CertifiedReplay {
 public:
  // The problem must outlive the replay; the limits and the control are copied.
  CertifiedReplay(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                  const planning::RunControl& control);
  ~CertifiedReplay();
  CertifiedReplay(const CertifiedReplay&) = delete;
  CertifiedReplay& operator=(const CertifiedReplay&) = delete;

  // The next decision of the stream; a candidate comes with its compact record and, optionally,
  // its full record, and no other kind with either. False once any decision was refused.
  bool feed(const SubtreeDecision& decision, const planning::CompactPlanRecord* record = nullptr,
            const planning::PlanRecord* full = nullptr);
  // After the last decision: true when the claim follows from the whole stream.
  [[nodiscard]] bool finish(const CertifiedClaim& claim);
  // Why the replay refused, naming the first false statement; empty while it has not.
  [[nodiscard]] const std::string& failure() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The replay's verdict on a whole outcome.
struct CertifiedCheck {
  bool confirmed = false;  // every check passed
  std::string failure;     // the first check that failed; empty when confirmed
};
// Gives the decisions of a stream one at a time, in order; nothing after the last.
using DecisionSource = std::function<std::optional<SubtreeDecision>()>;
// Replays `outcome` (a result of search_certified_minimax for this problem, limits and control)
// with the decisions its sink received, in order: candidates' records are taken from the
// outcome's report, in order, and its identities and assurance must be the problem's. The
// control is polled between decisions: a stop or deadline refuses with its message.
[[nodiscard]] CertifiedCheck check_certified(const planning::FiniteMinimaxProblem& problem,
                                             const planning::SearchLimits& limits, const planning::RunControl& control,
                                             const CertifiedMinimaxOutcome& outcome, const DecisionSource& decisions);
// The same over a stream held in memory.
[[nodiscard]] CertifiedCheck check_certified(const planning::FiniteMinimaxProblem& problem,
                                             const planning::SearchLimits& limits, const planning::RunControl& control,
                                             const CertifiedMinimaxOutcome& outcome,
                                             const std::vector<SubtreeDecision>& decisions);

}  // namespace qor::pruning
