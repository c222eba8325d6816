#pragma once
// The one-step transition and the affine accumulation it is built on. Every row is summed
// strictly left to right from +0.0 over the terms in the given order and then the offset, each
// operation rounded in double precision (no reassociation, no fused multiply-add), and the first
// nonfinite product or partial sum ends the computation with a StopReport.

#include <optional>
#include <span>
#include <vector>
#include <variant>

#include "qor/model/coefficients.hpp"
#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/stop_report.hpp"
#include "qor/numeric/vector.hpp"

namespace qor::model {

// matrix * values, named in failure messages (e.g. "A*x").
struct AffineTerm {
  const numeric::Matrix& matrix;   // the coefficients
  std::span<const double> values;  // the vector they multiply
  const char* name;                // never null; read only to build a failure message
};

// offset + sum of the terms. Preconditions, not checked: every term's matrix has at least
// offset.size() rows and at least values.size() columns, and context is not null. Never yields
// the Diagnostic alternative.
[[nodiscard]] std::variant<std::vector<double>, Diagnostic, StopReport> accumulate_affine(
    const numeric::Vector& offset, std::span<const AffineTerm> terms, const char* context);

}  // namespace qor::model
