#pragma once
// Outcome documents read back: any "qor.outcome/1" text the outcome writer produces becomes the
// result type it was written from, every number with the bits it was written with. A pruned
// outcome comes back as a CertifiedMinimaxOutcome whose report holds the candidates' records
// (with their full records when the document holds those), the counts, U* and the node count;
// the decisions themselves and their evidence are in the certificate, not in the outcome.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "qor/io/outcome_file.hpp"
#include "qor/io/problem_file.hpp"

namespace qor::io {

// Files above this size are refused before they are read.
inline constexpr std::size_t max_outcome_file_bytes = std::size_t{1} << 30;

// Alternative 0: an exhaustive outcome with full records (also every outcome without records);
// 1: an exhaustive outcome with compact records; 2: a pruned (certified search) outcome.
using OutcomeDocument =
    std::variant<planning::FiniteMinimaxOutcome, planning::CompactMinimaxOutcome, pruning::CertifiedMinimaxOutcome>;
// The document, or the first failure with its place in the text.
using OutcomeReadResult = std::variant<OutcomeDocument, ReadError>;

// Reads an outcome document's text; `source` names it in the error.
[[nodiscard]] OutcomeReadResult read_outcome(std::string_view text, std::string source = "<text>");
// Reads an outcome file; refuses a path that is not a regular file or is above max_outcome_file_bytes.
[[nodiscard]] OutcomeReadResult read_outcome_file(const std::filesystem::path& path);

}  // namespace qor::io
