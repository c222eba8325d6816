#pragma once
// The finite minimax search without enumerating every plan. Every plan is first bounded cheaply:
// an interval enclosure of every state its propagation computes (shared by all plans with the
// same prefix) either certifies that the plan stays safe, with an upper bound of its worst value,
// or leaves it open; one scenario pushed through the exact operations gives a lower bound, or a
// successor outside a safe set that rejects the plan (and every plan sharing the prefix). Plans
// whose lower bound exceeds the best certified bound by more than the near-optimal tolerance can
// be neither minimal nor near-optimal and are pruned; every other plan is a candidate and is
// evaluated by the propagation and worst case of the exhaustive search. The value, the minimising plan indices
// and the record of every candidate are therefore those of solve_finite_minimax, bit for bit.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "qor/planning/records.hpp"
#include "qor/planning/search.hpp"
#include "qor/pruning/threshold.hpp"

namespace qor::pruning {

// How the pruned search decided a plan: evaluated exactly, rejected by evidence, or pruned.
enum class Decision : std::uint8_t { candidate = 0, rejected = 1, pruned = 2 };
// Every Decision, in value order (readers map names back through to_string of these).
inline constexpr Decision all_decisions[] = {Decision::candidate, Decision::rejected, Decision::pruned};
// "candidate", "rejected", "pruned": the names files and summaries use; any other code as
// "Decision(7)".
[[nodiscard]] std::string to_string(Decision decision);

// How one plan was decided. Scenarios are numbered in mixed radix: the initial point index, then
// one disturbance point index per stage, most significant first (scenario_digits decodes them).
// Every field is a statement the checker verifies; a field a decision does not use holds its
// default, so that nothing unchecked can be carried.
struct PlanDecision {
  Decision decision = Decision::candidate;  // candidate, rejected or pruned
  // rejected: the evidence scenario; pruned and bounded candidate: the scenario of the lower
  // bound; 0 for a candidate without a bound. Always below the scenario count.
  std::size_t scenario = 0;
  // The objective at that scenario's terminal state (pruned and bounded candidate plans); -inf
  // for a rejected plan and for a candidate whose enclosure overflowed or that was not bounded.
  double lower_bound = -std::numeric_limits<double>::infinity();
  std::size_t rejection = 0;  // rejected: index into PruningReport::rejections; else 0
};

// A successor outside its safe set, reached by one scenario whose states at every earlier state
// time are inside theirs; shared by every plan with the prefix. Rejections are listed in the
// order of their first plans; each decides one run of consecutive plans, every one is used, and
// the runs of two neighbouring rejections never state the same rejection.
struct Rejection {
  std::size_t scenario;                     // digits after `stage` are zero
  std::size_t stage;                        // the state time of the successor, as in a RejectedPlan
  std::vector<double> violating_successor;  // the successor outside
};

// A plan that was evaluated exactly.
struct Candidate {
  std::size_t plan;             // its number
  planning::PlanRecord record;  // exactly the exhaustive search's record of this plan
};

// bounded: the enclosures decided plans; every_plan_candidate: the bounds do not apply to this
// problem (coverage_reason says why) and every plan was evaluated.
enum class Coverage : std::uint8_t { bounded = 0, every_plan_candidate = 1 };
// Every Coverage, in value order.
inline constexpr Coverage all_coverages[] = {Coverage::bounded, Coverage::every_plan_candidate};
// "bounded", "every_plan_candidate"; any other code as "Coverage(7)".
[[nodiscard]] std::string to_string(Coverage coverage);

// How the pruned search decided every plan.
struct PruningReport {
  std::vector<PlanDecision> decisions;    // one per plan, in plan-number order
  std::vector<Rejection> rejections;      // the evidence PlanDecision::rejection indexes
  std::vector<Candidate> candidates;      // in plan-number order
  Threshold threshold;                    // the final U*
  Coverage coverage = Coverage::bounded;  // whether the bounds applied
  std::string coverage_reason;            // why not, for every_plan_candidate; else empty
  std::size_t candidate_count = 0;        // the plans evaluated exactly
  std::size_t pruned_count = 0;           // the plans pruned
  std::size_t rejected_count = 0;  // rejected by evidence, not counting rejected candidates
};

// value and minimizing_plan_indices are those of NumericalOptimal.
struct PrunedOptimal {
  std::string problem_id;                            // the problem's
  std::string request_id;                            // the problem's
  double value;                                      // the least worst terminal value
  std::vector<std::size_t> minimizing_plan_indices;  // the minimising plan numbers, ascending
  PruningReport pruning;                             // how each plan was decided
  planning::Assurance assurance;                     // numerical
};
// Every plan is rejected, by evidence or by its exact evaluation.
struct PrunedInfeasible {
  std::string problem_id;         // the problem's
  std::string request_id;         // the problem's
  PruningReport pruning;          // how each plan was decided
  planning::Assurance assurance;  // numerical
};
// The alternative order is that of FiniteMinimaxOutcome; alternatives 2 to 5 are exactly the
// exhaustive search's.
using PrunedMinimaxOutcome = std::variant<PrunedOptimal, PrunedInfeasible, EmptyCatalogue, NoScenarios,
                                          std::vector<Diagnostic>, StopReport>;

// Whether the outcome answers its question (an optimum, infeasibility, an empty catalogue or no
// scenarios) rather than refusing the request or stopping, as planning::is_answer.
[[nodiscard]] bool is_answer(const PrunedMinimaxOutcome& outcome) noexcept;

// The pruned search. Of the options, threads, progress and progress_interval apply, and they are
// checked first, as the exhaustive search checks them: the bounds are computed on `threads`
// threads (0: one per hardware thread) and the outcome is the same, entry for entry, whatever
// their number; candidates are evaluated on the caller's thread, and their records are always
// kept. The run control is polled as work is done, wherever the plans end.
[[nodiscard]] PrunedMinimaxOutcome search_pruned_minimax(const planning::FiniteMinimaxProblem& problem,
                                                         const planning::SearchLimits& limits,
                                                         const planning::RunControl& control,
                                                         const planning::SearchOptions& options = {});

}  // namespace qor::pruning
