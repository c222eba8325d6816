// The problem-file reader on arbitrary bytes. Oracle: it never crashes; a refusal is one line of
// bounded length and names a JSON Pointer that exists in the document (its member, or the
// object a missing member belongs in) and a position inside the text; an accepted problem is
// written and read back to the same descriptions bit for bit, and written again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "qor/io/problem_file.hpp"
#include "qor/io/test/describe.hpp"

namespace {

[[noreturn]] void violated(const char* what, const std::string& detail) {
  std::fprintf(stderr, "oracle violated: %s: %s\n", what, detail.c_str());
  std::abort();
}

// Refusals the text gives before it is a JSON document, which therefore need not name an
// existing value.
bool before_document(const std::string& field) {
  return field == "io.syntax" || field == "io.number" || field == "io.duplicate" || field == "io.depth" ||
         field == "io.file";
}

std::size_t largest_set(const qor::planning::FiniteMinimaxProblem& p) {
  const auto rows = [](const qor::sets::Set& s) -> std::size_t {
    const auto& r = s.stored_representation();
    if (const auto* v = std::get_if<qor::sets::VRepresentation>(&r)) return v->V.rows() * v->V.cols();
    if (const auto* h = std::get_if<qor::sets::HRepresentation>(&r)) return h->A.rows() * h->A.cols();
    return 0;
  };
  std::size_t most = rows(p.initial);
  for (const auto& s : p.disturbances) most = std::max(most, rows(s));
  for (const auto& s : p.safe) most = std::max(most, rows(s));
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qor::io::ReadResult read = qor::io::read_problem(text, "fuzz.json");

  if (const auto* error = std::get_if<qor::io::ReadError>(&read)) {
    const std::string message = qor::io::to_string(*error);
    if (error->diagnostic.message.empty() || error->diagnostic.field.empty()) violated("empty diagnostic", message);
    if (message.size() > 600 || message.find('\n') != std::string::npos) violated("not one short line", message);
    if (!error->pointer.empty() && error->pointer.front() != '/') violated("not a JSON Pointer", message);
    if (error->line == 0 || error->column == 0) violated("no position", message);
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    if (error->line > lines) violated("position past the text", message);
    if (!before_document(error->diagnostic.field)) {
      const auto document = nlohmann::json::parse(text, nullptr, false);
      if (document.is_discarded()) violated("a document error on text that is not JSON", message);
      if (!document.contains(nlohmann::json::json_pointer(error->pointer))) violated("pointer names nothing", message);
    }
    return 0;
  }

  const qor::io::ProblemFile& file = std::get<qor::io::ProblemFile>(read);
  // Writing a million-corner box out as text proves nothing more than a small one does.
  if (largest_set(file.problem) > (std::size_t{1} << 16)) return 0;
  auto written = qor::io::write_problem(file);
  if (const auto* d = std::get_if<qor::Diagnostic>(&written)) violated("a read problem cannot be written", d->message);
  const std::string& first = std::get<std::string>(written);
  qor::io::ReadResult again = qor::io::read_problem(first, "written.json");
  if (const auto* error = std::get_if<qor::io::ReadError>(&again)) violated("written text refused", qor::io::to_string(*error));
  const auto& reread = std::get<qor::io::ProblemFile>(again);
  if (qor::io::testing::describe(reread) != qor::io::testing::describe(file)) violated("round trip changed bits", first);
  const std::string second = std::get<std::string>(qor::io::write_problem(reread));
  if (second != first) violated("second write differs", second);
  return 0;
}
