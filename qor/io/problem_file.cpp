#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "qor/io/json_reader_internal.hpp"
#include "qor/io/json_source_internal.hpp"
#include "qor/io/problem_file.hpp"

namespace qor::io {
namespace {

ReadError file_error(const std::string& source, Diagnostic d) { return ReadError{source, "", 0, 0, std::move(d)}; }

}  // namespace

ReadResult read_problem_file(const std::filesystem::path& path) {
  const std::string source = path.string();
  std::error_code ec;
  // The error_code overload reports a failed lookup in ec instead of throwing.
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    return file_error(source, detail::invalid("io.file", ec ? "Cannot be read: " + ec.message() : "No such file"));
  }
  if (std::filesystem::is_directory(status)) return file_error(source, detail::invalid("io.file", "Is a directory, not a file"));
  if (!std::filesystem::is_regular_file(status)) return file_error(source, detail::invalid("io.file", "Not a regular file"));

  std::FILE* stream = std::fopen(source.c_str(), "rb");
  if (stream == nullptr) return file_error(source, detail::invalid("io.file", std::string("Cannot be read: ") + std::strerror(errno)));
  // Read at most one byte past the limit, so that a file growing under us is still refused.
  std::string text;
  char buffer[65536];
  bool failed = false;
  // A file over the limit leaves the loop with more text than the limit allows, and read_problem
  // then refuses it by size.
  while (text.size() <= max_problem_file_bytes) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream);
    text.append(buffer, got);
    // A short read means the end of the file or an error, and ferror tells which.
    if (got < sizeof buffer) {
      failed = std::ferror(stream) != 0;
      break;
    }
  }
  // Saved first because fclose may change errno before the message is made.
  const int read_errno = errno;
  std::fclose(stream);
  if (failed) return file_error(source, detail::invalid("io.file", std::string("Cannot be read: ") + std::strerror(read_errno)));
  return read_problem(text, source);
}

std::string to_string(const ReadError& error) {
  std::string out = error.source;
  if (error.line != 0) {
    out.push_back(':');
    out.append(std::to_string(error.line));
    out.push_back(':');
    out.append(std::to_string(error.column));
  }
  out.append(": ");
  out.append(error.diagnostic.message);
  if (!error.pointer.empty()) {
    // Member names are the file's text: a long pointer is shortened in its middle, so that the
    // line keeps where the pointer starts and the member it ends at.
    constexpr std::size_t limit = 160;
    const std::string_view p = error.pointer;
    out.append(" at ");
    // The length is measured after escaping, because the escaped text is what gets printed.
    if (std::string whole = detail::escaped(p); whole.size() <= limit) {
      out.append(whole);
    } else {
      out.append(detail::escaped_within(p, limit / 2));
      out.append(detail::escaped_within(p, limit / 2, true).substr(3));
    }
  }
  return out;
}

std::string pointer_for_search_field(const std::string& field) {
  static const std::pair<const char*, const char*> table[] = {
      {"finite_minimax.identity", "/problem_id"},
      {"finite_minimax.tolerance", "/limits/near_optimal_tolerance"},
      {"finite_minimax.action", "/actions"},
      {"finite_minimax.capacity", "/limits/max_plans"},
      {"finite_minimax.threads", "/search/threads"},
  };
  // Exact codes go before the substring tests: "finite_minimax.capacity" also contains "capacity",
  // and would otherwise point to max_points_per_stage instead of max_plans.
  for (const auto& [code, pointer] : table) {
    if (field == code) return pointer;
  }
  if (field.find("points") != std::string::npos || field.find("capacity") != std::string::npos) {
    return "/limits/max_points_per_stage";
  }
  return "";
}

}  // namespace qor::io
