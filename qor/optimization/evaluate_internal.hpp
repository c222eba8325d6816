#pragma once
// Objective values for a batch of points, for the analyses that evaluate many vertices at once.
// Internal to the library (never installed): the public evaluation is Objective::evaluate.

#include <cstddef>
#include <optional>

#include "qor/optimization/objective.hpp"

namespace qor::optimization::detail {

// The first point of a batch whose evaluation gave no value, and what it gave instead.
struct RowFailure {
  std::size_t index;
  EvaluationResult result;
};

// evaluate for `count` points in order, point i being the objective's dimension() coordinates at
// rows + i * row_stride: values[i] is evaluate's value bit for bit, and the first point whose
// evaluation is a Diagnostic or a StopReport ends the batch with its index and that result. The
// storage form of the coefficients is resolved once for the batch, not once per point.
[[nodiscard]] std::optional<RowFailure> evaluate_rows(const Objective& objective, const double* rows,
                                                      std::ptrdiff_t row_stride, std::size_t count, double* values);

}  // namespace qor::optimization::detail
