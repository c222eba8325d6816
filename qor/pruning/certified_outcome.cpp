/*
 * Small stateless helpers around the certified search's results: they name enum values, split a
 * scenario number into one index per set, and reduce an outcome to the claim it makes. The outcome
 * helpers branch on which alternative the variant holds and leave it unchanged.
 */
#include <cstdint>
#include <variant>

#include "qor/pruning/certified_search.hpp"

namespace qor::pruning {

// A value outside the enumerators falls past the switch and prints as its number, such as
// ThresholdSource(7).
std::string to_string(ThresholdSource source) {
  switch (source) {
    case ThresholdSource::none: return "none";
    case ThresholdSource::enclosure: return "enclosure";
    case ThresholdSource::evaluated: return "evaluated";
  }
  return "ThresholdSource(" + std::to_string(static_cast<std::int32_t>(source)) + ")";
}

std::string to_string(SubtreeKind kind) {
  switch (kind) {
    case SubtreeKind::candidate: return "candidate";
    case SubtreeKind::rejected: return "rejected";
    case SubtreeKind::pruned: return "pruned";
  }
  return "SubtreeKind(" + std::to_string(static_cast<std::int32_t>(kind)) + ")";
}

// Mixed-radix digits, with the initial set first and most significant and the last disturbance
// varying fastest. With counts 2, 3, 4, scenario 14 gives 14 % 4 = 2, then 3 % 3 = 0, then 1, so
// {1, 0, 2}. A number at or above the product of the counts wraps, as the last quotient is
// dropped.
std::vector<std::size_t> scenario_digits(const planning::FiniteMinimaxProblem& problem, std::size_t scenario) {
  auto count = [](const sets::Set& s) -> std::size_t {
    const auto& rep = s.stored_representation();
    if (std::holds_alternative<sets::SingletonRepresentation>(rep)) return 1;
    if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) return v->V.rows();
    return 0;
  };
  std::vector<std::size_t> radix{count(problem.initial)};
  for (const sets::Set& w : problem.disturbances) radix.push_back(count(w));
  std::vector<std::size_t> digits(radix.size(), 0);
  for (std::size_t i = radix.size(); i-- > 0;) {
    // A set that is neither a singleton nor a vertex list counts 0; skipping it avoids division by
    // zero and leaves its digit 0.
    if (radix[i] == 0) continue;
    digits[i] = scenario % radix[i];
    scenario /= radix[i];
  }
  return digits;
}

// Defined by exclusion: an alternative added to the variant counts as an answer unless it is
// listed here.
bool is_answer(const CertifiedMinimaxOutcome& outcome) noexcept {
  return !std::holds_alternative<std::vector<Diagnostic>>(outcome) && !std::holds_alternative<StopReport>(outcome);
}

std::optional<CertifiedClaim> claim_of(const CertifiedMinimaxOutcome& outcome) {
  // Points into the outcome, so both accepted kinds share the copying below.
  const CertifiedReport* report = nullptr;
  CertifiedClaim claim;
  if (const auto* o = std::get_if<CertifiedOptimal>(&outcome)) {
    report = &o->report;
    claim.optimal = true;
    claim.value = o->value;
    claim.minimizing_plan_indices = o->minimizing_plan_indices;
  } else if (const auto* i = std::get_if<CertifiedInfeasible>(&outcome)) {
    // Infeasible outcomes leave the optimal flag, value and plan indices at their defaults.
    report = &i->report;
  } else {
    return std::nullopt;
  }
  claim.threshold = report->threshold;
  claim.candidate_plans = report->candidate_plans;
  claim.rejected_plans = report->rejected_plans;
  claim.pruned_plans = report->pruned_plans;
  claim.rejected_subtrees = report->rejected_subtrees;
  claim.pruned_subtrees = report->pruned_subtrees;
  claim.rejected_by_depth = report->rejected_by_depth;
  claim.pruned_by_depth = report->pruned_by_depth;
  return claim;
}

}  // namespace qor::pruning
