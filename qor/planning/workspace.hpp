#pragma once
// SearchWorkspace: what a caller making many searches keeps between them, so that a small search
// costs what its plans cost: worker threads started once (a WorkerPool) and the evaluation
// storage of each thread, which a later search of the same shape reuses without allocating.
//
// A search given a workspace has the outcome of the same search without it, record for record and
// bit for bit; the workspace changes only what a call costs. One search at a time uses a
// workspace: concurrent callers are served in turn, so a sink or progress callback must not search
// on the workspace its own search holds. It may be moved between searches (a moved-from workspace
// may only be assigned to or destroyed), and its destructor joins its threads.

#include <memory>

#include "qor/planning/search.hpp"
#include "qor/planning/worker_pool.hpp"

namespace qor::planning {

// What many searches share (see the header's opening comment).
class SearchWorkspace {
 public:
  SearchWorkspace();
  ~SearchWorkspace();
  // Moves the threads and the storage; the moved-from workspace may only be assigned to or
  // destroyed.
  SearchWorkspace(SearchWorkspace&&) noexcept;
  SearchWorkspace& operator=(SearchWorkspace&&) noexcept;
  SearchWorkspace(const SearchWorkspace&) = delete;
  SearchWorkspace& operator=(const SearchWorkspace&) = delete;

  // The threads the searches run on; a caller may run its own tasks on them between searches.
  [[nodiscard]] WorkerPool& pool();

  struct State;  // defined beside the search

 private:
  friend struct WorkspaceAccess;
  std::unique_ptr<State> state_;
};

// The searches of search.hpp on a workspace.
[[nodiscard]] FiniteMinimaxOutcome search_finite_minimax(const FiniteMinimaxProblem& problem,
                                                         const SearchLimits& limits, const RunControl& control,
                                                         const SearchOptions& options, SearchWorkspace& workspace,
                                                         const RecordSink<PlanRecord>& sink = {});
// The compact search on a workspace.
[[nodiscard]] CompactMinimaxOutcome search_finite_minimax_compact(const FiniteMinimaxProblem& problem,
                                                                  const SearchLimits& limits,
                                                                  const RunControl& control,
                                                                  const SearchOptions& options,
                                                                  SearchWorkspace& workspace,
                                                                  const RecordSink<CompactPlanRecord>& sink = {});

}  // namespace qor::planning
