/*
 * Turns a search outcome into one JSON text, written member by member through a single JsonWriter.
 * Each write_outcome overload opens the root object, writes the head from the variant's index and
 * then branches: an optimum or an infeasible answer writes its own ids and its records, while
 * another ending takes the ids from the problem and adds diagnostics or a stop. The exhaustive
 * overloads share one template; the pruned one also writes the search's counts. Helpers for a
 * record or a plan open and close their own object, and those for groups of members need one
 * already open.
 */
#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "qor/io/json_writer.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/io/outcome_internal.hpp"
#include "qor/numeric/to_string.hpp"
#include "qor/planning/plan_kernel_internal.hpp"

namespace qor::io {
namespace {

using detail::JsonWriter;

// The status is written ahead of the members in which the two record shapes differ. A rejected
// plan has no value: its stage and violating successor take the place of value, maximizer and
// vertex count.
void write_rejected(JsonWriter& w, std::size_t plan, const planning::RejectedPlan& r) {
  w.begin_object();
  w.key("plan");
  w.count(plan);
  w.key("status");
  w.string("rejected");
  w.key("action_indices");
  w.counts(r.action_indices);
  w.key("stage");
  w.count(r.stage);
  w.key("violating_successor");
  w.numbers(r.violating_successor);
  w.end_object();
}

// Serves the full and the compact evaluated record, which share these members; the terminal set is
// what sets them apart.
template <class Evaluated>
void write_evaluated(JsonWriter& w, std::size_t plan, const Evaluated& e) {
  w.begin_object();
  w.key("plan");
  w.count(plan);
  w.key("status");
  w.string("evaluated");
  w.key("action_indices");
  w.counts(e.action_indices);
  w.key("value");
  w.number(e.value);
  w.key("maximizer");
  w.numbers(e.maximizer);
  w.key("evaluated_vertices");
  w.count(e.evaluated_vertices);
  // Settled at compile time, so the compact type needs no terminal_set member for this template to
  // build.
  if constexpr (std::is_same_v<Evaluated, planning::EvaluatedPlan>) {
    w.key("terminal_set");
    detail::write_set(w, e.terminal_set);
  }
  w.end_object();
}

// The plan number comes from the caller because its source differs: the position in an exhaustive
// list, or the candidate's own number in a pruned report.
template <class Record>
void write_any_record(JsonWriter& w, std::size_t plan, const Record& record) {
  std::visit(
      [&](const auto& r) {
        // decltype(r) is a const reference, so without the decay this comparison would fail for a
        // rejected plan and send it to write_evaluated.
        if constexpr (std::is_same_v<std::decay_t<decltype(r)>, planning::RejectedPlan>) {
          write_rejected(w, plan, r);
        } else {
          write_evaluated(w, plan, r);
        }
      },
      record);
}

// The lambda names its return type to keep a reference. Left to deduction it would return a copy,
// and this function would hand out a reference to a dead temporary. The result points into the
// record and lasts as long as that does.
const std::vector<std::size_t>& indices_of(const planning::PlanRecord& r) {
  return std::visit([](const auto& p) -> const std::vector<std::size_t>& { return p.action_indices; }, r);
}
const std::vector<std::size_t>& indices_of(const planning::CompactPlanRecord& r) {
  return std::visit([](const auto& p) -> const std::vector<std::size_t>& { return p.action_indices; }, r);
}

void write_ids(JsonWriter& w, const std::string& problem_id, const std::string& request_id) {
  w.key("problem_id");
  w.string(problem_id);
  w.key("request_id");
  w.string(request_id);
}

// The ids and assurance of an answer with plans (an optimum or infeasibility); the searches give
// numerical answers only.
template <class Answer>
void write_answer_head(JsonWriter& w, const Answer& answer) {
  write_ids(w, answer.problem_id, answer.request_id);
  w.key("assurance");
  w.string(optimization::to_string(planning::Assurance::numerical));
}

// The schema, the search method (when not the exhaustive search) and the status of the
// outcome's alternative.
void write_outcome_head(JsonWriter& w, const char* method, std::size_t alternative) {
  w.key("schema");
  w.string(outcome_schema);
  // A null method leaves the member out, so a document without "method" is an exhaustive one.
  if (method != nullptr) {
    w.key("method");
    w.string(method);
  }
  // The name is looked up by the variant's index for all three outcome types. Their alternatives
  // and this table must keep the same order; a reordering would still compile and write the wrong
  // status.
  w.key("status");
  w.string(outcome_status_names[alternative]);
}

// One minimising plan: its number, then (when known) its catalogue row indices and the rows.
void write_minimizing_plan(JsonWriter& w, const planning::FiniteMinimaxProblem& problem, std::size_t plan,
                           const std::vector<std::size_t>* indices) {
  w.begin_object();
  w.key("plan");
  w.count(plan);
  if (indices != nullptr) {
    w.key("action_indices");
    w.counts(*indices);
    w.key("actions");
    w.begin_array();
    // Each index picks a row of the problem's catalogue without a range check, so the problem must
    // be the one the outcome was found for. Indices {1, 0} write row 1 and then row 0.
    for (const std::size_t a : *indices) w.numbers(problem.actions[a]);
    w.end_array();
  }
  w.end_object();
}

// A guess of the text's size, so that a large outcome is built without repeated regrowth.
template <class Record>
std::size_t estimated_bytes(const std::vector<Record>& plans) {
  std::size_t bytes = 256;
  for (const auto& record : plans) {
    bytes += 256;
    if constexpr (std::is_same_v<Record, planning::PlanRecord>) {
      if (const auto* e = std::get_if<planning::EvaluatedPlan>(&record)) {
        const auto& d = e->terminal_set.stored_description();
        // For a full record with 1000 vertices in dimension 4 this adds 1000 * (4 * 24 + 8) =
        // 104000 bytes. A low guess costs regrowth, not correctness.
        bytes += e->evaluated_vertices * (d.ambient_dimension * 24 + 8);
      }
    }
  }
  return bytes;
}

// The members of an outcome that ends without plans to report: its diagnostics or its stop.
template <class Outcome>
void write_ending(JsonWriter& w, const Outcome& outcome) {
  if (const auto* list = std::get_if<std::vector<Diagnostic>>(&outcome)) {
    w.key("diagnostics");
    w.begin_array();
    for (const Diagnostic& d : *list) {
      w.begin_object();
      w.key("kind");
      w.string(qor::to_string(d.kind));
      w.key("field");
      w.string(d.field);
      w.key("message");
      w.string(d.message);
      w.end_object();
    }
    w.end_array();
  } else if (const auto* stop = std::get_if<StopReport>(&outcome)) {
    w.key("stop");
    w.begin_object();
    w.key("reason");
    w.string(qor::to_string(stop->reason));
    w.key("message");
    w.string(stop->message);
    w.end_object();
  }
}

// The members of an exhaustive optimum: value, minimisers (the rows of those whose record is
// kept) and every plan's record.
template <class Optimal>
void write_optimal(JsonWriter& w, const planning::FiniteMinimaxProblem& problem, const Optimal& optimal,
                   const char* detail) {
  write_answer_head(w, optimal);
  w.key("value");
  w.number(optimal.value);
  w.key("minimizing_plans");
  w.begin_array();
  for (const std::size_t plan : optimal.minimizing_plan_indices) {
    // A record's position in plans is its plan number, so a minimiser past the end has no kept
    // record. With no records kept, minimiser 7 is written with its number alone.
    write_minimizing_plan(w, problem, plan, plan < optimal.plans.size() ? &indices_of(optimal.plans[plan]) : nullptr);
  }
  w.end_array();
  w.key("records");
  w.string(detail);
  w.key("plans");
  w.begin_array();
  for (std::size_t i = 0; i < optimal.plans.size(); ++i) write_any_record(w, i, optimal.plans[i]);
  w.end_array();
}

void write_infeasible(JsonWriter& w, const planning::Infeasible& infeasible, const char* detail) {
  write_answer_head(w, infeasible);
  w.key("records");
  w.string(detail);
  w.key("plans");
  w.begin_array();
  for (std::size_t i = 0; i < infeasible.rejected_plans.size(); ++i) write_rejected(w, i, infeasible.rejected_plans[i]);
  w.end_array();
}

// Optimal stands first because it cannot be deduced and the callers name it; Outcome follows from
// the argument. Optimal also settles which record type the plans have.
template <class Optimal, class Outcome>
std::string write(const planning::FiniteMinimaxProblem& problem, const Outcome& outcome, const char* detail) {
  JsonWriter w;
  if (const auto* optimal = std::get_if<Optimal>(&outcome)) w.reserve(estimated_bytes(optimal->plans));
  w.begin_object();
  write_outcome_head(w, nullptr, outcome.index());
  if (const auto* optimal = std::get_if<Optimal>(&outcome)) {
    write_optimal(w, problem, *optimal, detail);
  } else if (const auto* infeasible = std::get_if<planning::Infeasible>(&outcome)) {
    write_infeasible(w, *infeasible, detail);
  } else {
    // These endings carry no ids that are read here, so the problem supplies them.
    write_ids(w, problem.problem_id, problem.request_id);
    write_ending(w, outcome);
  }
  w.end_object();
  return w.take();
}

void write_pruning(JsonWriter& w, const pruning::CertifiedReport& report) {
  w.key("pruning");
  w.begin_object();
  // A braced list has one element type, so the six counts must share one integer type for this
  // loop to compile.
  for (const auto& [key, value] :
       {std::pair{"candidate_plans", report.candidate_plans}, std::pair{"rejected_plans", report.rejected_plans},
        std::pair{"pruned_plans", report.pruned_plans}, std::pair{"rejected_subtrees", report.rejected_subtrees},
        std::pair{"pruned_subtrees", report.pruned_subtrees}, std::pair{"nodes", report.nodes}}) {
    w.key(key);
    w.count(value);
  }
  // The plans each depth of the plan tree decided: the prefix length of the subtree.
  const std::size_t depths = std::max(report.rejected_by_depth.size(), report.pruned_by_depth.size());
  w.key("depths");
  w.begin_array();
  // The two lists may differ in length, and the shorter one counts as zero past its end. With
  // rejected {0, 3} and pruned {0, 1, 5}, depth 2 is written as 0 rejected and 5 pruned.
  for (std::size_t d = 0; d < depths; ++d) {
    w.begin_object();
    w.key("depth");
    w.count(d);
    w.key("rejected_plans");
    w.count(d < report.rejected_by_depth.size() ? report.rejected_by_depth[d] : 0);
    w.key("pruned_plans");
    w.count(d < report.pruned_by_depth.size() ? report.pruned_by_depth[d] : 0);
    w.end_object();
  }
  w.end_array();
  w.key("threshold");
  w.begin_object();
  w.key("value");
  w.number(report.threshold.value);
  w.key("source");
  w.string(pruning::to_string(report.threshold.source));
  w.key("plan");
  w.count(report.threshold.plan);
  w.end_object();
  w.end_object();
}

// Full records when every candidate kept one (the search kept terminal sets), else compact.
void write_candidates(JsonWriter& w, const pruning::CertifiedReport& report) {
  // all_of holds for an empty list, so the emptiness test is what makes a report without
  // candidates say "compact". One candidate without a full record makes the whole list compact,
  // which keeps the records member true for each entry.
  const bool full = !report.candidates.empty() &&
                    std::all_of(report.candidates.begin(), report.candidates.end(),
                                [](const pruning::CertifiedCandidate& c) { return c.full.has_value(); });
  w.key("records");
  w.string(full ? "full" : "compact");
  w.key("plans");
  w.begin_array();
  for (const pruning::CertifiedCandidate& c : report.candidates) {
    if (full) {
      write_any_record(w, c.plan, *c.full);
    } else {
      write_any_record(w, c.plan, c.record);
    }
  }
  w.end_array();
}

}  // namespace

// The detail word is passed by hand and must match the records that Optimal holds, since nothing
// compares the two.
std::string write_outcome(const planning::FiniteMinimaxProblem& problem, const planning::FiniteMinimaxOutcome& outcome) {
  return write<planning::NumericalOptimal>(problem, outcome, "full");
}

std::string write_outcome(const planning::FiniteMinimaxProblem& problem, const planning::CompactMinimaxOutcome& outcome) {
  return write<planning::CompactOptimal>(problem, outcome, "compact");
}

std::string write_outcome(const planning::FiniteMinimaxProblem& problem,
                          const pruning::CertifiedMinimaxOutcome& outcome) {
  JsonWriter w;
  w.begin_object();
  write_outcome_head(w, "pruned", outcome.index());
  if (const auto* optimal = std::get_if<pruning::CertifiedOptimal>(&outcome)) {
    write_answer_head(w, *optimal);
    w.key("value");
    w.number(optimal->value);
    w.key("minimizing_plans");
    w.begin_array();
    // The report keeps no record of most plans, so the rows are decoded from the plan numbers.
    std::vector<std::size_t> indices(problem.system.horizon());
    for (const std::size_t plan : optimal->minimizing_plan_indices) {
      // One buffer with an entry per stage is refilled for each minimiser, so its rows have to be
      // written before the next plan is decoded.
      planning::detail::plan_indices(plan, problem.actions.size(), indices);
      write_minimizing_plan(w, problem, plan, &indices);
    }
    w.end_array();
    write_candidates(w, optimal->report);
    write_pruning(w, optimal->report);
  } else if (const auto* infeasible = std::get_if<pruning::CertifiedInfeasible>(&outcome)) {
    write_answer_head(w, *infeasible);
    write_candidates(w, infeasible->report);
    write_pruning(w, infeasible->report);
  } else {
    write_ids(w, problem.problem_id, problem.request_id);
    write_ending(w, outcome);
  }
  w.end_object();
  return w.take();
}

namespace detail {

// Gives code outside this unnamed namespace the same record text that a whole document contains.
void write_record(JsonWriter& w, std::size_t plan, const planning::PlanRecord& record) {
  write_any_record(w, plan, record);
}
void write_record(JsonWriter& w, std::size_t plan, const planning::CompactPlanRecord& record) {
  write_any_record(w, plan, record);
}

}  // namespace detail

}  // namespace qor::io
