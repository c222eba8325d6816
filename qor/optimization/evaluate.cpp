// Objective evaluation: the hot path of the worst-case and minimax searches. The storage form of
// each matrix is resolved once per call, coefficients are read in place, every operation is one
// rounded double operation in the written order, and strings exist only on failure.

#include <array>
#include <cmath>
#include <cstddef>

#include "qor/numeric/finite.hpp"
#include "qor/numeric/float_environment.hpp"
#include "qor/optimization/evaluate_internal.hpp"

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

StopReport residual_failure() { return StopReport{StopReason::numerical_failure, "Nonfinite residual arithmetic."}; }

// ||C x - r||_2, accumulated with hypot row by row so that no square overflows or underflows;
// false when the norm is not finite.
template <class At>
[[gnu::always_inline]] inline bool residual_norm(std::span<const double> r, At at, const double* x, std::size_t n,
                                                 double& norm) {
  double d = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    double e = -r[i];
    for (std::size_t j = 0; j < n; ++j) e = e + at(i, j) * x[j];
    // hypot(0, e) is |e| exactly (C Annex F), so the first row needs no call.
    d = i == 0 ? std::fabs(e) : std::hypot(d, e);
  }
  norm = d;
  return is_finite(d);
}

EvaluationResult residual_value(const ResidualNormTerminal& t, std::span<const double> x) {
  return with_coefficients(t.map, [&](auto at) -> EvaluationResult {
    double d = 0.0;
    if (!residual_norm(t.target.values(), at, x.data(), x.size(), d)) return residual_failure();
    return d;
  });
}

Diagnostic nonfinite_point() { return invalid_input("objective.point", "Point must be finite."); }

[[gnu::always_inline]] inline bool all_finite(const double* x, std::size_t n) {
  for (std::size_t j = 0; j < n; ++j) {
    if (!is_finite(x[j])) return false;
  }
  return true;
}

// The residual batch with one accessor for every point; Width, when not zero, is n as a constant,
// so that the loops over a point's coordinates unroll (the same operations in the same order).
template <std::size_t Width = 0, class At>
std::optional<detail::RowFailure> residual_rows(const ResidualNormTerminal& t, At at, const double* rows,
                                                std::ptrdiff_t row_stride, std::size_t count, std::size_t n,
                                                double* values) {
  const std::span<const double> r = t.target.values();
  if constexpr (Width != 0) {
    n = Width;
    // A map of at most Width rows and its target held in locals, which the stores to values
    // cannot alias, so that they stay in registers from point to point.
    if (r.size() <= Width) {
      // Zeroed, though only the first r.size() rows are read: g++ 12 cannot see that bound.
      std::array<double, Width * Width> map{};
      std::array<double, Width> target{};
      for (std::size_t i = 0; i < r.size(); ++i) {
        for (std::size_t j = 0; j < Width; ++j) map[i * Width + j] = at(i, j);
        target[i] = r[i];
      }
      const std::span<const double> local_target(target.data(), r.size());
      const auto local_at = [&map](std::size_t i, std::size_t j) { return map[i * Width + j]; };
      for (std::size_t i = 0; i < count; ++i) {
        const double* x = rows + static_cast<std::ptrdiff_t>(i) * row_stride;
        if (!all_finite(x, n)) return detail::RowFailure{i, nonfinite_point()};
        if (!residual_norm(local_target, local_at, x, n, values[i])) return detail::RowFailure{i, residual_failure()};
      }
      return std::nullopt;
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    const double* x = rows + static_cast<std::ptrdiff_t>(i) * row_stride;
    if (!all_finite(x, n)) return detail::RowFailure{i, nonfinite_point()};
    if (!residual_norm(r, at, x, n, values[i])) return detail::RowFailure{i, residual_failure()};
  }
  return std::nullopt;
}

template <class At>
std::optional<detail::RowFailure> residual_rows_of_width(const ResidualNormTerminal& t, At at, const double* rows,
                                                         std::ptrdiff_t row_stride, std::size_t count, std::size_t n,
                                                         double* values) {
  switch (n) {
    case 1: return residual_rows<1>(t, at, rows, row_stride, count, n, values);
    case 2: return residual_rows<2>(t, at, rows, row_stride, count, n, values);
    case 3: return residual_rows<3>(t, at, rows, row_stride, count, n, values);
    case 4: return residual_rows<4>(t, at, rows, row_stride, count, n, values);
    default: return residual_rows(t, at, rows, row_stride, count, n, values);
  }
}

// evaluate without the environment guard, for the batch below, which runs under its caller's.
EvaluationResult evaluate_in_place(const Objective& objective, std::span<const double> point) {
  if (point.size() != objective.dimension()) {
    return invalid_input("objective.point", "Point dimension does not match objective.");
  }
  for (const double coordinate : point) {
    if (!is_finite(coordinate)) {
      return nonfinite_point();
    }
  }
  const Terminal& t = objective.terminal();
  if (const auto* affine = std::get_if<AffineTerminal>(&t)) return affine_value(*affine, point);
  if (const auto* quadratic = std::get_if<QuadraticTerminal>(&t)) return quadratic_value(*quadratic, point);
  return residual_value(*std::get_if<ResidualNormTerminal>(&t), point);
}

}  // namespace

EvaluationResult Objective::evaluate(std::span<const double> point) const {
  const numeric::FloatEnvironmentGuard environment;
  return evaluate_in_place(*this, point);
}

namespace detail {

std::optional<RowFailure> evaluate_rows(const Objective& objective, const double* rows, std::ptrdiff_t row_stride,
                                        std::size_t count, double* values) {
  const std::size_t n = objective.dimension();
  if (const auto* t = std::get_if<ResidualNormTerminal>(&objective.terminal())) {
    if (const auto* dense = t->map.dense()) {
      return residual_rows_of_width(*t, DenseCoefficients{dense->values.data(), dense->row_stride, dense->col_stride},
                                    rows, row_stride, count, n, values);
    }
    return residual_rows(*t, StoredCoefficients{&t->map}, rows, row_stride, count, n, values);
  }
  for (std::size_t i = 0; i < count; ++i) {
    auto result =
        evaluate_in_place(objective, std::span<const double>(rows + static_cast<std::ptrdiff_t>(i) * row_stride, n));
    if (const double* v = std::get_if<double>(&result)) {
      values[i] = *v;
    } else {
      return RowFailure{i, std::move(result)};
    }
  }
  return std::nullopt;
}

}  // namespace detail

}  // namespace qor::optimization
