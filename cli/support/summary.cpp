#include <charconv>
#include <cinttypes>
#include <fstream>
#include <map>
#include <sstream>

#include "qor/io/outcome_file.hpp"
#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

// The shortest text that reads back to the same double, as in the outcome file.
std::string number(double v) {
  char buffer[40];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}

std::string milliseconds(std::chrono::nanoseconds t) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.1f ms", std::chrono::duration<double, std::milli>(t).count());
  return buffer;
}

std::string actions_of(const io::ProblemFile& file, const std::vector<std::size_t>& indices) {
  std::string text;
  for (const std::size_t a : indices) {
    text += text.empty() ? "[" : " [";
    const auto& row = file.problem.actions[a];
    for (std::size_t i = 0; i < row.size(); ++i) text += (i == 0 ? "" : ", ") + number(row[i]);
    text += "]";
  }
  return text;
}

template <class Records>
std::string rejected_by_stage(const Records& records) {
  std::map<std::size_t, std::size_t> by_stage;
  std::size_t rejected = 0;
  for (const auto& record : records) {
    const planning::RejectedPlan* r = nullptr;
    if constexpr (std::is_same_v<std::decay_t<decltype(record)>, planning::RejectedPlan>) {
      r = &record;
    } else {
      r = std::get_if<planning::RejectedPlan>(&record);
    }
    if (r != nullptr) {
      ++by_stage[r->stage];
      ++rejected;
    }
  }
  std::string text = std::to_string(rejected) + " rejected";
  if (rejected == 0) return text;
  text += " (";
  bool first = true;
  for (const auto& [stage, n] : by_stage) {
    text += (first ? "" : ", ") + std::string("at state ") + std::to_string(stage) + ": " + std::to_string(n);
    first = false;
  }
  return text + ")";
}

template <class Optimal, class Outcome>
std::string describe(const std::string& source, const io::ProblemFile& file, const Outcome& outcome) {
  if (const auto* o = std::get_if<Optimal>(&outcome)) {
    std::string text = source + ": optimal, value " + number(o->value) + "; " + std::to_string(o->plans.size()) +
                       " plans, " + rejected_by_stage(o->plans) + "\n";
    for (const std::size_t plan : o->minimizing_plan_indices) {
      const auto& indices = std::visit([](const auto& r) -> const std::vector<std::size_t>& { return r.action_indices; },
                                       o->plans[plan]);
      text += "  minimising plan " + std::to_string(plan) + ": actions " + actions_of(file, indices) + "\n";
    }
    return text;
  }
  if (const auto* i = std::get_if<planning::Infeasible>(&outcome)) {
    return source + ": infeasible, every one of " + std::to_string(i->rejected_plans.size()) + " plans leaves the safe sets; " +
           rejected_by_stage(i->rejected_plans) + "\n";
  }
  if (std::holds_alternative<planning::EmptyCatalogue>(outcome)) return source + ": empty action catalogue, no plan to search\n";
  if (std::holds_alternative<planning::NoScenarios>(outcome)) {
    return source + ": no scenarios (an initial or disturbance set without points)\n";
  }
  if (const auto* list = std::get_if<std::vector<Diagnostic>>(&outcome)) {
    // Placed in the file like a read error; the file is read again only on this path.
    std::ifstream in(source, std::ios::binary);
    std::stringstream file_text;
    file_text << in.rdbuf();
    std::string text;
    for (const Diagnostic& d : *list) {
      text += io::to_string(io::place(file_text.str(), source, io::pointer_for_search_field(d.field), d)) + " (" +
              d.field + ")\n";
    }
    return text;
  }
  return source + ": stopped: " + std::get<StopReport>(outcome).message + "\n";
}

}  // namespace

std::string summary(const std::string& source, const io::ProblemFile& file, const SearchRun& run,
                    std::chrono::nanoseconds read_time) {
  std::string text = std::visit(
      [&](const auto& outcome) {
        using Outcome = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<Outcome, planning::FiniteMinimaxOutcome>) {
          return describe<planning::NumericalOptimal>(source, file, outcome);
        } else {
          return describe<planning::CompactOptimal>(source, file, outcome);
        }
      },
      run.outcome);
  if (is_answer(run)) text += "  read " + milliseconds(read_time) + ", search " + milliseconds(run.elapsed) + "\n";
  return text;
}

}  // namespace qor::cli
