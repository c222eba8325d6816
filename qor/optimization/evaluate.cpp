// Objective evaluation: the hot path of the worst-case and minimax searches. The storage form of
// each matrix is resolved once per call, coefficients are read in place, every operation is one
// rounded double operation in the written order, and strings exist only on failure.

#include <cmath>
#include <cstddef>

#include "qor/numeric/finite.hpp"
#include "qor/optimization/objective.hpp"

namespace qor::optimization {
namespace {

// Element access with the dense form and its strides hoisted out of the loops.
struct DenseCoefficients {
  const double* values;
  std::ptrdiff_t row_stride;
  std::ptrdiff_t col_stride;
  double operator()(std::size_t i, std::size_t j) const noexcept {
    return values[static_cast<std::ptrdiff_t>(i) * row_stride + static_cast<std::ptrdiff_t>(j) * col_stride];
  }
};

// Any other storage form, through the matrix's own element access.
struct StoredCoefficients {
  const numeric::Matrix* matrix;
  double operator()(std::size_t i, std::size_t j) const noexcept { return matrix->at(i, j); }
};

// Calls body with the cheapest accessor for m.
template <class Body>
EvaluationResult with_coefficients(const numeric::Matrix& m, Body&& body) {
  if (const auto* dense = m.dense()) {
    return body(DenseCoefficients{dense->values.data(), dense->row_stride, dense->col_stride});
  }
  return body(StoredCoefficients{&m});
}

StopReport quadratic_failure() {
  return StopReport{StopReason::numerical_failure, "Nonrepresentable objective arithmetic or eigensolver failure."};
}

EvaluationResult affine_value(const AffineTerminal& t, std::span<const double> x) {
  const std::span<const double> c = t.coefficients.values();
  double v = t.offset;
  for (std::size_t i = 0; i < x.size(); ++i) v = v + c[i] * x[i];
  if (!is_finite(v)) return StopReport{StopReason::numerical_failure, "Nonfinite objective arithmetic."};
  return v;
}

// 0.5*x'Qx + q'x + c, row by row, without forming Q*x; each row sum is tested as it is formed,
// the running value only at the end.
EvaluationResult quadratic_value(const QuadraticTerminal& t, std::span<const double> x) {
  const std::span<const double> q = t.linear.values();
  return with_coefficients(t.quadratic, [&](auto at) -> EvaluationResult {
    const std::size_t n = x.size();
    double v = t.offset;
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (std::size_t j = 0; j < n; ++j) sum = sum + at(i, j) * x[j];
      if (!is_finite(sum)) return quadratic_failure();
      v = q[i] * x[i] + ((x[i] * 0.5) * sum + v);
    }
    if (!is_finite(v)) return quadratic_failure();
    return v;
  });
}

// ||C x - r||_2, accumulated with hypot row by row so that no square overflows or underflows.
EvaluationResult residual_value(const ResidualNormTerminal& t, std::span<const double> x) {
  const std::span<const double> r = t.target.values();
  return with_coefficients(t.map, [&](auto at) -> EvaluationResult {
    double d = 0.0;
    for (std::size_t i = 0; i < r.size(); ++i) {
      double e = -r[i];
      for (std::size_t j = 0; j < x.size(); ++j) e = e + at(i, j) * x[j];
      // hypot(0, e) is |e| exactly (C Annex F), so the first row needs no call.
      d = i == 0 ? std::fabs(e) : std::hypot(d, e);
    }
    if (!is_finite(d)) return StopReport{StopReason::numerical_failure, "Nonfinite residual arithmetic."};
    return d;
  });
}

}  // namespace

EvaluationResult Objective::evaluate(std::span<const double> point) const {
  if (point.size() != dimension()) {
    return make_diagnostic(DiagnosticKind::invalid_input, "objective.point", "Point dimension does not match objective.");
  }
  for (const double coordinate : point) {
    if (!is_finite(coordinate)) {
      return make_diagnostic(DiagnosticKind::invalid_input, "objective.point", "Point must be finite.");
    }
  }
  const Terminal& t = storage_->terminal;
  if (const auto* affine = std::get_if<AffineTerminal>(&t)) return affine_value(*affine, point);
  if (const auto* quadratic = std::get_if<QuadraticTerminal>(&t)) return quadratic_value(*quadratic, point);
  return residual_value(*std::get_if<ResidualNormTerminal>(&t), point);
}

}  // namespace qor::optimization
