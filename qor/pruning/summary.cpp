/*
 * Words a certified outcome by the alternative it holds. An optimum gets its value, a line per
 * minimising plan and then the account of how plans were decided; infeasibility gets one headline
 * and the same account. The remaining endings are rewrapped as the exhaustive search's compact
 * outcome and worded by planning::summary.
 */
#include "qor/pruning/summary.hpp"

#include <algorithm>
#include <map>
#include <type_traits>
#include <variant>
#include <vector>

#include "qor/planning/plan_kernel_internal.hpp"
#include "qor/planning/summary.hpp"
#include "qor/planning/summary_internal.hpp"

namespace qor::pruning {
namespace {

using planning::detail::plan_count;
using planning::detail::summary_number;

std::string decisions(const CertifiedReport& report) {
  std::string text = "decided: " + std::to_string(report.candidate_plans) + " candidates evaluated, " +
                     std::to_string(report.pruned_plans) + " pruned in " + std::to_string(report.pruned_subtrees) +
                     " subtrees, " + std::to_string(report.rejected_plans) + " rejected by evidence in " +
                     std::to_string(report.rejected_subtrees) + " subtrees\n";
  text += "U* ";
  // With no threshold source, the value and plan number are left out and only the source's name is
  // shown.
  text += report.threshold.source == ThresholdSource::none
              ? to_string(report.threshold.source)
              : summary_number(report.threshold.value) + " from " + to_string(report.threshold.source) + " plan " +
                    std::to_string(report.threshold.plan);
  text += "\n";
  // The two lists may differ in length, so the loop runs to the longer one and a missing entry
  // counts as zero.
  const std::size_t depths = std::max(report.rejected_by_depth.size(), report.pruned_by_depth.size());
  for (std::size_t d = 0; d < depths; ++d) {
    const std::size_t r = d < report.rejected_by_depth.size() ? report.rejected_by_depth[d] : 0;
    const std::size_t p = d < report.pruned_by_depth.size() ? report.pruned_by_depth[d] : 0;
    if (r == 0 && p == 0) continue;
    text += "depth " + std::to_string(d) + ": " + std::to_string(r) + " rejected, " + std::to_string(p) + " pruned\n";
  }
  // Keyed by stage, so the lines can come out in ascending order; plans rejected within subtrees
  // are not counted here.
  std::map<std::size_t, std::size_t> counts;
  for (const auto& c : report.candidates) {
    if (const auto* r = std::get_if<planning::RejectedPlan>(&c.record)) ++counts[r->stage];
  }
  return text + planning::detail::rejected_lines(counts);
}

// The three kinds sum to the headline's total: 1 evaluated, 95 rejected and 29 pruned give 125.
std::size_t plans_of(const CertifiedReport& report) {
  return report.candidate_plans + report.rejected_plans + report.pruned_plans;
}

}  // namespace

std::string summary(const planning::FiniteMinimaxProblem& problem, const CertifiedMinimaxOutcome& outcome) {
  if (const auto* o = std::get_if<CertifiedOptimal>(&outcome)) {
    std::string text = "optimal (pruned search): worst terminal value " + summary_number(o->value) + " over " +
                       plan_count(plans_of(o->report)) + "\n";
    // One entry per stage, refilled for each plan: with 5 actions and 3 stages, plan 38 = 1*25 +
    // 2*5 + 3 gives 1, 2, 3.
    std::vector<std::size_t> indices(problem.system.horizon());
    for (const std::size_t plan : o->minimizing_plan_indices) {
      planning::detail::plan_indices(plan, problem.actions.size(), indices);
      text += planning::detail::plan_line(problem, plan, indices);
    }
    return text + decisions(o->report);
  }
  if (const auto* o = std::get_if<CertifiedInfeasible>(&outcome)) {
    return "infeasible (pruned search): every one of " + plan_count(plans_of(o->report)) + " leaves a safe set\n" +
           decisions(o->report);
  }
  return std::visit(
      [&](const auto& ending) -> std::string {
        using Ending = std::decay_t<decltype(ending)>;
        // Not reached at run time, since both types returned above; the branch keeps them out of
        // the conversion below.
        if constexpr (std::is_same_v<Ending, CertifiedOptimal> || std::is_same_v<Ending, CertifiedInfeasible>) {
          return "";
        } else {
          return planning::summary(problem, planning::CompactMinimaxOutcome{ending});
        }
      },
      outcome);
}

}  // namespace qor::pruning
