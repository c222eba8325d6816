#pragma once
// The certified search's result objects, shared with the file bindings: a result made from a
// search keeps the limits and tolerances its replay runs under, and its decision stream when it
// was asked to; one read from an outcome file has neither.

#include <pybind11/pybind11.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/planning/records.hpp"
#include "qor/pruning/certified_search.hpp"

namespace qor::python {

struct CertifiedLimits {
  planning::SearchLimits limits;
  double absolute_tolerance;
  double relative_tolerance;
};

// One subtree decision as a row of the numpy structured array, field for field as
// pruning::SubtreeDecision (every integer widened to 64 bits, so that nothing is cut).
struct DecisionRow {
  std::uint8_t kind;
  std::uint64_t first_plan;
  std::uint64_t count;
  std::uint64_t depth;
  std::uint64_t scenario;
  std::uint64_t stage;
  double bound;
  double threshold;
  std::array<std::uint64_t, pruning::max_bound_scenarios - 1> partners;
  std::uint64_t partner_count;
};
[[nodiscard]] DecisionRow row_of(const pruning::SubtreeDecision& decision) noexcept;
[[nodiscard]] pruning::SubtreeDecision decision_of(const DecisionRow& row) noexcept;

// CertifiedOptimal or CertifiedInfeasible for the two answers, the exhaustive search's objects
// for EmptyCatalogue and NoScenarios; Diagnostics and a StopReport raise.
[[nodiscard]] pybind11::object certified_to_python(pruning::CertifiedMinimaxOutcome outcome,
                                                   std::optional<CertifiedLimits> limits,
                                                   std::optional<std::vector<DecisionRow>> decisions,
                                                   bool terminal_sets);

struct CertifiedSource {
  const pruning::CertifiedMinimaxOutcome* outcome;
  const std::optional<CertifiedLimits>* limits;
  const std::optional<std::vector<DecisionRow>>* decisions;
  bool terminal_sets;  // the candidates carry their full records
};
// The library's outcome behind a certified result object, or nothing for any other value.
[[nodiscard]] std::optional<CertifiedSource> certified_source(pybind11::handle result);

// A certificate file written while the search runs (made by the file bindings, with qor::io):
// the search is given its sink and settings; a stream destroyed before finish() leaves nothing
// under the file's name.
class CertificateStream {
 public:
  virtual ~CertificateStream() = default;
  [[nodiscard]] virtual pruning::SubtreeSink sink() = 0;
  [[nodiscard]] virtual pruning::CertifiedSettings settings() = 0;
  // The first failure of the writing: right after opening, that the header was refused (the
  // search ends before its plans, or the problem cannot be written as a file); later, a line
  // that could not be written. Read on the search's thread while it runs.
  [[nodiscard]] virtual const std::optional<Diagnostic>& failure() const noexcept = 0;
  // After the search: the end line of its outcome, then the file is put in place; raises when
  // the certificate cannot be completed.
  virtual void finish(const pruning::CertifiedMinimaxOutcome& outcome) = 0;
};
// The certificate at `path` of `problem` searched under `limits`, with full records when
// `full`; raises when the file cannot be opened.
[[nodiscard]] std::unique_ptr<CertificateStream> open_certificate(pybind11::handle path,
                                                                  const planning::FiniteMinimaxProblem& problem,
                                                                  const CertifiedLimits& limits, bool full);

}  // namespace qor::python
