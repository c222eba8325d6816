#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/support/support.hpp"
#include "qor/io/outcome_file.hpp"
#include "qor/planning/summary.hpp"

namespace qor::cli {
namespace {

std::string milliseconds(std::chrono::nanoseconds t) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.1f ms", std::chrono::duration<double, std::milli>(t).count());
  return buffer;
}

// Refusals are placed in the file like a read error, at the member each field code names; the
// file is read again only on this path.
// A capacity refusal adds what was needed and the limit, after the library's own text.
std::string placed(const std::string& source, const io::ProblemFile& file, const std::vector<Diagnostic>& list) {
  std::ifstream in(source, std::ios::binary);
  std::stringstream file_text;
  file_text << in.rdbuf();
  std::string text;
  for (const Diagnostic& d : list) {
    const std::string detail = capacity_detail(file, d);
    text += io::to_string(io::place(file_text.str(), source, io::pointer_for_search_field(d.field), d)) + " (" +
            d.field + ")" + (detail.empty() ? "" : "; " + detail) + "\n";
  }
  return text;
}

// The library's account, each line after the first indented under the file name.
std::string indented(const std::string& source, const std::string& account, const std::string& first_line_end) {
  std::string text = source + ": ";
  std::size_t begin = 0;
  bool first = true;
  while (begin < account.size()) {
    std::size_t end = account.find('\n', begin);
    if (end == std::string::npos) end = account.size();
    text += (first ? "" : "  ") + account.substr(begin, end - begin) + (first ? first_line_end : "") + "\n";
    first = false;
    begin = end + 1;
  }
  return text;
}

}  // namespace

std::string summary(const std::string& source, const io::ProblemFile& file, const SearchRun& run,
                    std::chrono::nanoseconds read_time, std::optional<std::size_t> outcome_bytes) {
  return std::visit(
      [&](const auto& outcome) {
        if (const auto* list = std::get_if<std::vector<Diagnostic>>(&outcome); list != nullptr && !list->empty()) {
          return placed(source, file, *list);
        }
        std::string size;
        if (outcome_bytes && cli::is_answer(outcome)) {
          using Outcome = std::decay_t<decltype(outcome)>;
          constexpr bool full = std::is_same_v<Outcome, planning::FiniteMinimaxOutcome>;
          constexpr bool pruned = std::is_same_v<Outcome, pruning::CertifiedMinimaxOutcome>;
          const bool full_records = pruned ? file.search.records == io::RecordDetail::full : full;
          size = "; outcome " + byte_size(*outcome_bytes) +
                 (pruned         ? (full_records ? ", candidates' full records" : ", candidates' compact records")
                  : full_records ? ", full records"
                                 : ", compact records");
        }
        std::string text = indented(source, account(file.problem, outcome), size);
        if (cli::is_answer(outcome)) {
          text += "  read " + milliseconds(read_time) + ", search " + milliseconds(run.elapsed) + "\n";
        }
        return text;
      },
      run.outcome);
}

}  // namespace qor::cli
