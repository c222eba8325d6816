#include "qor/pruning/summary.hpp"

#include <charconv>
#include <map>
#include <type_traits>
#include <variant>

#include "qor/planning/summary.hpp"

namespace qor::pruning {
namespace {

std::string number(double x) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
  return std::string(buffer, end);
}

std::string plans(std::size_t count) { return std::to_string(count) + (count == 1 ? " plan" : " plans"); }

// Plan N's catalogue rows, most significant stage first.
std::string plan_line(const planning::FiniteMinimaxProblem& problem, std::size_t plan) {
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  std::vector<std::size_t> digits(T, 0);
  for (std::size_t t = T, n = plan; t-- > 0 && K != 0;) {
    digits[t] = n % K;
    n /= K;
  }
  std::string line = "minimising plan " + std::to_string(plan) + ":";
  for (std::size_t k = 0; k < T; ++k) {
    line += (k == 0 ? " stage " : ", stage ") + std::to_string(k) + " (";
    const auto& row = problem.actions[digits[k]];
    for (std::size_t j = 0; j < row.size(); ++j) line += (j == 0 ? "" : ", ") + number(row[j]);
    line += ")";
  }
  return line + "\n";
}

// How the plans were decided: the counts, U* and the coverage, then the rejections by state time.
std::string decisions(const pruning::PruningReport& report) {
  std::string text = "decided: " + std::to_string(report.candidate_count) + " candidates evaluated, " +
                     std::to_string(report.pruned_count) + " pruned, " + std::to_string(report.rejected_count) +
                     " rejected by evidence\n";
  text += "U* ";
  text += report.threshold.source == pruning::ThresholdSource::none
              ? pruning::to_string(report.threshold.source)
              : number(report.threshold.value) + " from " + pruning::to_string(report.threshold.source) + " plan " +
                    std::to_string(report.threshold.plan);
  text += "; coverage " + pruning::to_string(report.coverage);
  if (!report.coverage_reason.empty()) text += " (" + report.coverage_reason + ")";
  text += "\n";
  std::map<std::size_t, std::size_t> counts;
  for (const auto& d : report.decisions) {
    if (d.decision == pruning::Decision::rejected && d.rejection < report.rejections.size()) {
      ++counts[report.rejections[d.rejection].stage];
    }
  }
  for (const auto& c : report.candidates) {
    if (const auto* r = std::get_if<planning::RejectedPlan>(&c.record)) ++counts[r->stage];
  }
  for (const auto& [stage, count] : counts) {
    text += "rejected at state time " + std::to_string(stage) + ": " + plans(count) + "\n";
  }
  return text;
}

}  // namespace

std::string summary(const planning::FiniteMinimaxProblem& problem, const PrunedMinimaxOutcome& outcome) {
  if (const auto* o = std::get_if<pruning::PrunedOptimal>(&outcome)) {
    std::string text = "optimal (pruned search): worst terminal value " + number(o->value) + " over " +
                       plans(o->pruning.decisions.size()) + "\n";
    for (const std::size_t plan : o->minimizing_plan_indices) text += plan_line(problem, plan);
    return text + decisions(o->pruning);
  }
  if (const auto* o = std::get_if<pruning::PrunedInfeasible>(&outcome)) {
    return "infeasible (pruned search): every one of " + plans(o->pruning.decisions.size()) + " leaves a safe set\n" +
           decisions(o->pruning);
  }
  // The other endings are the exhaustive search's, alternative for alternative.
  return std::visit(
      [&](const auto& ending) -> std::string {
        using Ending = std::decay_t<decltype(ending)>;
        if constexpr (std::is_same_v<Ending, pruning::PrunedOptimal> ||
                      std::is_same_v<Ending, pruning::PrunedInfeasible>) {
          return "";
        } else {
          return planning::summary(problem, planning::CompactMinimaxOutcome{ending});
        }
      },
      outcome);
}

}  // namespace qor::pruning
