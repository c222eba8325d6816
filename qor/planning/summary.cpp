/*
 * Turns the outcome of a finite minimax search into a few lines of text, each ending in a newline.
 * Both public overloads go to one template, which picks the wording by the alternative the outcome
 * holds and passes an optimum or an infeasible result to its own formatter. Those formatters count
 * rejected plans by state time and build their text from the helpers in detail, which other
 * summaries share. Nothing here keeps state, and the problem is read only for its action rows.
 */
#include "qor/planning/summary.hpp"

#include <charconv>
#include <map>
#include <type_traits>
#include <variant>

#include "qor/numeric/to_string.hpp"
#include "qor/planning/summary_internal.hpp"

namespace qor::planning {
namespace detail {

std::string summary_number(double x) {
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so 32
  // suffice and the error code needs no look. to_chars writes no terminating zero, which is why
  // the string is built up to the end pointer.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
  return std::string(buffer, end);
}

std::string plan_count(std::size_t count) { return std::to_string(count) + (count == 1 ? " plan" : " plans"); }

namespace {

// "(a, b)": one action row; an index outside the catalogue is shown as such rather than read.
std::string action_row(const FiniteMinimaxProblem& problem, std::size_t index) {
  if (index >= problem.actions.size()) return "(action " + std::to_string(index) + " not in the catalogue)";
  std::string text = "(";
  const auto& row = problem.actions[index];
  for (std::size_t j = 0; j < row.size(); ++j) text += (j == 0 ? "" : ", ") + summary_number(row[j]);
  return text + ")";
}

}  // namespace

std::string plan_line(const FiniteMinimaxProblem& problem, std::size_t plan, const std::vector<std::size_t>& indices) {
  std::string line = "minimising plan " + std::to_string(plan) + ":";
  for (std::size_t k = 0; k < indices.size(); ++k) {
    line += (k == 0 ? " stage " : ", stage ") + std::to_string(k) + " " + action_row(problem, indices[k]);
  }
  return line + "\n";
}

std::string rejected_lines(const std::map<std::size_t, std::size_t>& counts) {
  std::string text;
  for (const auto& [stage, count] : counts) {
    text += "rejected at state time " + std::to_string(stage) + ": " + plan_count(count) + "\n";
  }
  return text;
}

}  // namespace detail

namespace {

using detail::plan_count;
using detail::plan_line;
using detail::rejected_lines;
using detail::summary_number;

// NumericalOptimal or CompactOptimal; a search that kept no records still names its minimisers.
template <class Optimal>
std::string optimal(const FiniteMinimaxProblem& problem, const Optimal& o) {
  std::map<std::size_t, std::size_t> counts;
  std::size_t rejected = 0;
  for (const auto& record : o.plans) {
    if (const auto* r = std::get_if<RejectedPlan>(&record)) {
      ++counts[r->stage];
      ++rejected;
    }
  }
  std::string text = "optimal: worst terminal value " + summary_number(o.value);
  if (o.plans.empty()) {
    text += " (plan records not kept)\n";
    for (const std::size_t plan : o.minimizing_plan_indices) text += "minimising plan " + std::to_string(plan) + "\n";
    return text;
  }
  // Records that are not rejected count as safe: 125 plans with 78 rejected print 47 safe.
  text += " over " + plan_count(o.plans.size()) + " (" + std::to_string(o.plans.size() - rejected) + " safe, " +
          std::to_string(rejected) + " rejected)\n";
  for (const std::size_t plan : o.minimizing_plan_indices) {
    // Plan numbers index the records directly, so a number beyond them is passed over rather than
    // read.
    if (plan >= o.plans.size()) continue;
    std::visit(
        [&](const auto& record) {
          // Decided per record type at compile time, so action_indices is needed just of the types
          // that are not RejectedPlan.
          if constexpr (!std::is_same_v<std::decay_t<decltype(record)>, RejectedPlan>) {
            text += plan_line(problem, plan, record.action_indices);
          }
        },
        o.plans[plan]);
  }
  return text + rejected_lines(counts);
}

std::string infeasible(const Infeasible& o) {
  std::string text = "infeasible: every one of " + plan_count(o.rejected_plans.size()) + " leaves a safe set\n";
  std::map<std::size_t, std::size_t> counts;
  for (const auto& r : o.rejected_plans) ++counts[r.stage];
  return text + rejected_lines(counts);
}

template <class Outcome>
std::string any_summary(const FiniteMinimaxProblem& problem, const Outcome& outcome) {
  // Alternative 0 is taken by position because its type differs between the two outcomes; the
  // other alternatives have the same types in both and are found by type.
  if (outcome.index() == 0) return optimal(problem, *std::get_if<0>(&outcome));
  if (const auto* o = std::get_if<Infeasible>(&outcome)) return infeasible(*o);
  if (std::holds_alternative<EmptyCatalogue>(outcome)) return "empty catalogue: there are no actions to plan with\n";
  if (std::holds_alternative<NoScenarios>(outcome)) {
    return "no scenarios: the initial set or a disturbance set has no points\n";
  }
  if (const auto* list = std::get_if<std::vector<Diagnostic>>(&outcome)) {
    std::string text;
    for (const auto& d : *list) text += "refused: " + to_string(d) + "\n";
    // An empty list would give an empty string, so the bare word keeps a refusal visible.
    return text.empty() ? "refused\n" : text;
  }
  return "stopped: " + to_string(std::get<StopReport>(outcome)) + "\n";
}

}  // namespace

std::string summary(const FiniteMinimaxProblem& problem, const FiniteMinimaxOutcome& outcome) {
  return any_summary(problem, outcome);
}

std::string summary(const FiniteMinimaxProblem& problem, const CompactMinimaxOutcome& outcome) {
  return any_summary(problem, outcome);
}

}  // namespace qor::planning
