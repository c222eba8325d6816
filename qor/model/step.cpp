#include "qor/model/step.hpp"

#include <cstddef>
#include <string>

#include "qor/numeric/finite.hpp"

namespace qor::model {
namespace {

// Failure messages are built only here, off the hot path.
[[gnu::cold, gnu::noinline]] StopReport product_failure(const char* context, const char* name, std::size_t row,
                                                        std::size_t column) {
  return StopReport{StopReason::numerical_failure, std::string(context) + " nonfinite product in " + name + " row " +
                                                       std::to_string(row) + " column " + std::to_string(column)};
}

[[gnu::cold, gnu::noinline]] StopReport sum_failure(const char* context, const char* name, std::size_t row) {
  return StopReport{StopReason::numerical_failure,
                    std::string(context) + " nonfinite sum in " + name + " row " + std::to_string(row)};
}

[[gnu::cold, gnu::noinline]] StopReport offset_failure(const char* context, std::size_t row) {
  return StopReport{StopReason::numerical_failure,
                    std::string(context) + " nonfinite offset sum at row " + std::to_string(row)};
}

enum class Failure { none, product, sum };

// s += element(j) * values[j] for j = 0, 1, ..., one rounded product and one rounded sum at a
// time. On failure `column` is the offending column.
template <class Element>
inline Failure add_products(Element element, std::span<const double> values, double& s, std::size_t& column) {
  const double* v = values.data();
  const std::size_t cols = values.size();
  for (std::size_t j = 0; j < cols; ++j) {
    const double f = element(j) * v[j];
    if (!is_finite(f)) [[unlikely]] {
      column = j;
      return Failure::product;
    }
    s = s + f;
    if (!is_finite(s)) [[unlikely]] {
      column = j;
      return Failure::sum;
    }
  }
  return Failure::none;
}

// One term of row i. The form test is made once per term: dense rows are read through raw
// strides, the compressed form through element access.
inline Failure add_term(const AffineTerm& term, std::size_t i, double& s, std::size_t& column) {
  if (term.values.empty()) return Failure::none;  // also keeps null payload pointers out of the arithmetic
  if (const numeric::detail::DenseStorage* d = term.matrix.dense()) {
    const double* row = d->values.data() + static_cast<std::ptrdiff_t>(i) * d->row_stride;
    const std::ptrdiff_t cs = d->col_stride;
    if (cs == 1) return add_products([row](std::size_t j) { return row[j]; }, term.values, s, column);
    return add_products([row, cs](std::size_t j) { return row[static_cast<std::ptrdiff_t>(j) * cs]; }, term.values,
                        s, column);
  }
  return add_products([&term, i](std::size_t j) { return term.matrix.at(i, j); }, term.values, s, column);
}

}  // namespace

namespace detail {

std::optional<StopReport> accumulate_affine_into(const numeric::Vector& offset, std::span<const AffineTerm> terms,
                                                 const char* context, std::span<double> out) {
  const std::span<const double> c = offset.values();
  const std::size_t rows = c.size();
  for (std::size_t i = 0; i < rows; ++i) {
    // +0.0 so that a row of -0.0 products and a -0.0 offset yields +0.0.
    double s = 0.0;
    for (const AffineTerm& term : terms) {
      std::size_t column = 0;
      switch (add_term(term, i, s, column)) {
        case Failure::none: break;
        case Failure::product: return product_failure(context, term.name, i, column);
        case Failure::sum: return sum_failure(context, term.name, i);
      }
    }
    s = s + c[i];
    if (!is_finite(s)) [[unlikely]] return offset_failure(context, i);
    out[i] = s;
  }
  return std::nullopt;
}

std::optional<StopReport> step_into(const Dynamics& d, std::span<const double> x, std::span<const double> u,
                                    std::span<const double> w, std::span<double> out) {
  const AffineTerm terms[] = {{d.A, x, "A*x"}, {d.B, u, "B*u"}, {d.E, w, "E*w"}};
  return accumulate_affine_into(d.offset, terms, "step", out);
}

}  // namespace detail

std::variant<std::vector<double>, Diagnostic, StopReport> accumulate_affine(const numeric::Vector& offset,
                                                                            std::span<const AffineTerm> terms,
                                                                            const char* context) {
  std::vector<double> result(offset.size(), 0.0);
  if (result.empty()) return result;
  if (auto stop = detail::accumulate_affine_into(offset, terms, context, result)) return std::move(*stop);
  return result;
}

}  // namespace qor::model
