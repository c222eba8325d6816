// The certificate reader and check_certificate on arbitrary bytes, against a fixed problem.
// Oracle: it never crashes; a refusal names a line inside the text (or 0) and is one short line;
// a confirmed certificate claims exactly the exhaustive search's status, value and minimising plans,
// and counts that cover every plan.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "qor/io/certificate_file.hpp"
#include "qor/io/problem_file.hpp"

namespace {

[[noreturn]] void violated(const char* what, const std::string& detail) {
  std::fprintf(stderr, "oracle violated: %s: %s\n", what, detail.c_str());
  std::abort();
}

// The double integrator of the examples over two stages, small enough that each replay is fast.
constexpr const char* problem_text = R"({
  "schema": "qor.problem/1",
  "problem_id": "double-integrator",
  "request_id": "double-integrator/fuzz",
  "system": {"dimensions": {"state": 2, "control": 1, "disturbance": 2}, "stages": 2,
             "A": [[1, 1], [0, 1]], "B": [[0.5], [1]]},
  "initial": {"kind": "box", "lower": [0.9, -0.1], "upper": [1.1, 0.1]},
  "disturbance": {"kind": "box", "lower": [-0.05, -0.05], "upper": [0.05, 0.05]},
  "safe": {"kind": "box", "lower": [-2, -1], "upper": [2, 1]},
  "actions": [[-1], [-0.5], [0], [0.5], [1]],
  "objective": {"kind": "quadratic", "Q": [[2, 0], [0, 2]]},
  "limits": {"max_plans": 1000, "max_points_per_stage": 256, "near_optimal_tolerance": 1e-9}
})";

struct Fixture {
  qor::io::ProblemFile file;
  qor::planning::CompactMinimaxOutcome exhaustive;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    auto file = std::get<qor::io::ProblemFile>(qor::io::read_problem(problem_text));
    auto exhaustive = qor::planning::search_finite_minimax_compact(file.problem, file.limits, {}, {});
    return Fixture{std::move(file), std::move(exhaustive)};
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fixture& f = fixture();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  const qor::io::CertificateCheck checked = qor::io::check_certificate(f.file, in);
  if (!checked.confirmed) {
    const std::string message = qor::io::to_string(checked.failure, "fuzz.cert");
    if (checked.failure.message.empty()) violated("empty message", message);
    if (message.size() > 1000 || message.find('\n') != std::string::npos) violated("not one short line", message);
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    if (checked.failure.line > lines) violated("line past the text", message);
    return 0;
  }
  // Confirmed: the exhaustive answer, whatever the bytes.
  const auto* exhaustive = std::get_if<qor::planning::CompactOptimal>(&f.exhaustive);
  const qor::pruning::CertifiedClaim& claim = checked.claim;
  const std::string said = qor::io::confirmation(claim);
  if ((exhaustive != nullptr) != claim.optimal) violated("another status", said);
  if (exhaustive != nullptr &&
      (claim.value != exhaustive->value || claim.minimizing_plan_indices != exhaustive->minimizing_plan_indices ||
       claim.candidate_plans + claim.pruned_plans + claim.rejected_plans != exhaustive->plans.size())) {
    violated("another answer", said);
  }
  return 0;
}
