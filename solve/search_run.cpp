/*
 * Runs the search for a problem file and presents its outcome. run_search solves with full
 * records, then keeps them or reduces them to compact ones as the file asks. The outcome functions
 * visit whichever form the SearchRun holds, so callers need not know which it is.
 */
#include <utility>

#include "qor/io/outcome_file.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "solve/support.hpp"

namespace qor::solve {
namespace {

// An evaluated plan keeps only the four fields copied here; a rejected plan is passed on whole.
planning::CompactPlanRecord compact(const planning::PlanRecord& record) {
  if (const auto* e = std::get_if<planning::EvaluatedPlan>(&record)) {
    return planning::CompactEvaluatedPlan{e->action_indices, e->value, e->maximizer, e->evaluated_vertices};
  }
  return std::get<planning::RejectedPlan>(record);
}

// Cases follow the order of alternatives in FiniteMinimaxOutcome, so reordering that variant means
// changing this switch. Only the optimal outcome is rebuilt, with its plans kept in order.
planning::CompactMinimaxOutcome compact(planning::FiniteMinimaxOutcome full) {
  switch (full.index()) {
    case 0: {
      auto& o = std::get<0>(full);
      planning::CompactOptimal c{o.problem_id, o.request_id, o.value, {}, o.minimizing_plan_indices, o.assurance};
      c.plans.reserve(o.plans.size());
      for (const auto& r : o.plans) c.plans.push_back(compact(r));
      return c;
    }
    case 1: return std::get<1>(std::move(full));
    case 2: return std::get<2>(full);
    case 3: return std::get<3>(full);
    case 4: return std::get<4>(std::move(full));
    default: return std::get<5>(std::move(full));
  }
}

}  // namespace

SearchRun run_search(const io::ProblemFile& file, std::stop_token stop, ProgressBar& bar) {
  const planning::RunControl control{std::move(stop), std::nullopt, file.search.absolute_tolerance,
                                     file.search.relative_tolerance};
  const auto start = std::chrono::steady_clock::now();
  // The single-thread search until the search with options is available to link.
  planning::FiniteMinimaxOutcome full = planning::solve_finite_minimax(file.problem, file.limits, control);
  SearchRun run{planning::FiniteMinimaxOutcome{}, {}};
  if (file.search.records == io::RecordDetail::compact) {
    run.outcome = compact(std::move(full));
  } else {
    run.outcome = std::move(full);
  }
  bar.finish();
  // Taken last, so the elapsed time covers the search, any reduction to compact records and
  // finishing the bar.
  run.elapsed = std::chrono::steady_clock::now() - start;
  return run;
}

std::string outcome_text(const io::ProblemFile& file, const SearchRun& run) {
  return std::visit([&](const auto& outcome) { return io::write_outcome(file.problem, outcome); }, run.outcome);
}

std::size_t outcome_index(const SearchRun& run) {
  return std::visit([](const auto& outcome) { return outcome.index(); }, run.outcome);
}

}  // namespace qor::solve
