#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "cli/support/support.hpp"

namespace qor::cli {
namespace {

constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

std::size_t times(std::size_t a, std::size_t b) {
  if (a == 0 || b == 0) return 0;
  return a > unbounded / b ? unbounded : a * b;
}

std::size_t plus(std::size_t a, std::size_t b) { return a > unbounded - b ? unbounded : a + b; }

// Points of an initial or disturbance set as the search enumerates them; nullopt where the
// search refuses the set itself (it then says why).
std::optional<std::size_t> points_of(const sets::Set& set) {
  const auto& rep = set.stored_representation();
  if (std::holds_alternative<sets::EmptyRepresentation>(rep)) return 0;
  if (std::holds_alternative<sets::SingletonRepresentation>(rep)) return 1;
  if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) return v->V.rows();
  return std::nullopt;
}

// Terminal vertices of one plan: every scenario's end point, as the search keeps them.
std::optional<std::size_t> terminal_vertices(const io::ProblemFile& file) {
  auto count = points_of(file.problem.initial);
  if (!count) return std::nullopt;
  std::size_t c = *count;
  for (const sets::Set& w : file.problem.disturbances) {
    const auto points = points_of(w);
    if (!points) return std::nullopt;
    c = times(c, *points);
  }
  // More is refused by the search's own capacity check.
  return std::min(c, file.limits.max_points_per_stage);
}

// The memory this process may use: the machine's, or less under an address-space or data limit.
std::size_t memory_available() {
  std::size_t bytes = unbounded;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0) bytes = times(static_cast<std::size_t>(pages), static_cast<std::size_t>(page));
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bytes = std::min(bytes, static_cast<std::size_t>(limit.rlim_cur));
    }
  }
  return bytes;
}

std::string count_text(std::size_t n) { return n == unbounded ? "more than " + std::to_string(n) : std::to_string(n); }

}  // namespace

std::string capacity_detail(const io::ProblemFile& file, const Diagnostic& diagnostic) {
  const std::string& field = diagnostic.field;
  if (field == "finite_minimax.capacity") {
    const std::size_t actions = file.problem.actions.size();
    const std::size_t T = file.problem.system.horizon();
    std::size_t plans = 1;
    for (std::size_t k = 0; k < T; ++k) plans = times(plans, actions);
    return "needed " + std::to_string(actions) + "^" + std::to_string(T) + " = " + count_text(plans) +
           " plans, limits.max_plans is " + std::to_string(file.limits.max_plans);
  }
  if (field != "fixed_plan.capacity" && field != "worst_case.capacity") return "";
  // Every scenario of a plan is a point of its successor and terminal sets; one set's own points
  // count as well.
  std::size_t largest = 0;
  std::size_t scenarios = 1;
  const auto take = [&](const sets::Set& set) {
    const auto points = points_of(set);
    if (!points) return;
    largest = std::max(largest, *points);
    scenarios = times(scenarios, *points);
  };
  take(file.problem.initial);
  for (const sets::Set& w : file.problem.disturbances) take(w);
  return "needed " + count_text(std::max({largest, scenarios, std::size_t{1}})) +
         " points per set (the initial points times the disturbance points of every stage), "
         "limits.max_points_per_stage is " +
         std::to_string(file.limits.max_points_per_stage);
}

std::string byte_size(std::size_t bytes) {
  if (bytes == unbounded) return "more than 16 EB";
  const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < std::size(units)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%zu bytes", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  }
  return text;
}

std::optional<RecordMemory> record_memory(const io::ProblemFile& file) {
  const auto plans = planning::count_plans(file.problem, file.limits);
  if (!std::holds_alternative<std::size_t>(plans)) return std::nullopt;  // the search ends before any plan
  const auto vertices = terminal_vertices(file);
  if (!vertices) return std::nullopt;
  const std::size_t n = file.problem.system.dimensions().state_dim;
  const std::size_t T = file.problem.system.horizon();
  const bool full = file.search.records == io::RecordDetail::full;
  // A record held in memory (its action indices and maximiser beside it, and for full records
  // the terminal set's coordinates and handle), and the same record written out, where a double
  // takes up to 25 characters and an index a few.
  std::size_t per_plan = full ? sizeof(planning::PlanRecord) : sizeof(planning::CompactPlanRecord);
  per_plan = plus(per_plan, times(T, sizeof(std::size_t) + 8));
  per_plan = plus(per_plan, times(n, sizeof(double) + 25));
  per_plan = plus(per_plan, 160);
  if (full) per_plan = plus(per_plan, plus(256, times(times(*vertices, n), sizeof(double) + 25)));
  RecordMemory memory;
  memory.plans = std::get<std::size_t>(plans);
  memory.terminal_vertices = *vertices;
  memory.needed = times(memory.plans, per_plan);
  memory.available = memory_available();
  return memory;
}

std::optional<std::string> memory_refusal(const io::ProblemFile& file) {
  const auto memory = record_memory(file);
  if (!memory || memory->needed <= memory->available) return std::nullopt;
  std::string text = "the records ";
  if (file.search.records == io::RecordDetail::full) {
    text += "of " + std::to_string(memory->plans) + " plans x " + std::to_string(memory->terminal_vertices) +
            " terminal vertices (full records) ";
  } else {
    text += "of " + std::to_string(memory->plans) + " plans ";
  }
  text += "and their outcome text need about " + byte_size(memory->needed) + ", more than the " +
          byte_size(memory->available) + " of memory available";
  text += file.search.records == io::RecordDetail::full ? "; compact records need less" : "; fewer plans need less";
  return text;
}

}  // namespace qor::cli
