#include "qor/model/step_internal.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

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

// One term with its storage form resolved once per call: a dense payload is read through raw
// strides, the compressed form through element access.
struct PreparedTerm {
  const double* values;
  std::size_t cols;                // values read: the length of the term's vector
  const double* dense;             // null for the compressed form
  std::ptrdiff_t row_stride;
  std::ptrdiff_t col_stride;
  const numeric::Matrix* matrix;
  const char* name;
};

inline PreparedTerm prepare(const AffineTerm& t) noexcept {
  PreparedTerm p{t.values.data(), t.values.size(), nullptr, 0, 0, &t.matrix, t.name};
  // A term without columns reads nothing, which also keeps null payload pointers out of the arithmetic.
  if (const numeric::detail::DenseStorage* d = t.matrix.dense(); d != nullptr && p.cols != 0) {
    p.dense = d->values.data();
    p.row_stride = d->row_stride;
    p.col_stride = d->col_stride;
  }
  return p;
}

// s += element(j) * v[j] for j = 0, 1, ..., one rounded product and one rounded sum at a time.
// On failure `column` is the offending column.
template <class Element>
inline Failure add_products(Element element, const double* v, std::size_t cols, double& s, std::size_t& column) {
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

inline Failure add_row(const PreparedTerm& t, std::size_t i, double& s, std::size_t& column) {
  if (t.dense != nullptr) {
    const double* row = t.dense + static_cast<std::ptrdiff_t>(i) * t.row_stride;
    const std::ptrdiff_t cs = t.col_stride;
    return add_products([row, cs](std::size_t j) { return row[static_cast<std::ptrdiff_t>(j) * cs]; }, t.values,
                        t.cols, s, column);
  }
  if (t.cols == 0) return Failure::none;
  const numeric::Matrix& m = *t.matrix;
  return add_products([&m, i](std::size_t j) { return m.at(i, j); }, t.values, t.cols, s, column);
}

// The arithmetic of every affine accumulation; term_at(t) yields the prepared term t.
template <class Count, class TermAt>
std::optional<StopReport> accumulate(Count term_count, TermAt&& term_at, const numeric::Vector& offset,
                                     const char* context, std::span<double> out) {
  const double* c = offset.values().data();
  const std::size_t rows = offset.size();
  double* result = out.data();
  for (std::size_t i = 0; i < rows; ++i) {
    // +0.0 so that a row of -0.0 products and a -0.0 offset yields +0.0.
    double s = 0.0;
    for (std::size_t t = 0; t < term_count; ++t) {
      const PreparedTerm& term = term_at(t);
      std::size_t column = 0;
      switch (add_row(term, i, s, column)) {
        case Failure::none: break;
        case Failure::product: return product_failure(context, term.name, i, column);
        case Failure::sum: return sum_failure(context, term.name, i);
      }
    }
    s = s + c[i];
    if (!is_finite(s)) [[unlikely]] return offset_failure(context, i);
    result[i] = s;
  }
  return std::nullopt;
}

// The widest control and disturbance whose coefficients a batch holds in locals.
constexpr std::size_t local_width = 4;

// Enough for the step's three terms; longer lists resolve each term's form once per row instead.
constexpr std::size_t prepared_capacity = 4;

}  // namespace

namespace detail {

std::optional<StopReport> accumulate_affine_into(const numeric::Vector& offset, std::span<const AffineTerm> terms,
                                                 const char* context, std::span<double> out) {
  if (terms.size() <= prepared_capacity) {
    std::array<PreparedTerm, prepared_capacity> prepared;
    for (std::size_t t = 0; t < terms.size(); ++t) prepared[t] = prepare(terms[t]);
    return accumulate(terms.size(), [&prepared](std::size_t t) -> const PreparedTerm& { return prepared[t]; }, offset,
                      context, out);
  }
  return accumulate(terms.size(), [terms](std::size_t t) { return prepare(terms[t]); }, offset, context, out);
}

std::optional<StopReport> step_into(const Dynamics& d, std::span<const double> x, std::span<const double> u,
                                    std::span<const double> w, std::span<double> out) {
  return StageStep(d, u)(x, w, out);
}

namespace {

StageStep::Strided strided(const numeric::Matrix& m) noexcept {
  const numeric::detail::DenseStorage* d = m.dense();
  if (d == nullptr) return {};
  return {d->values.data(), d->row_stride, d->col_stride};
}

// s[i] += M(i, j) * v[j] for j in order: column by column, so that the independent row sums
// advance together in registers, while each row still adds its products strictly left to right.
template <std::size_t Rows, std::size_t Extent>
inline void add_term(std::array<double, Rows>& s, const StageStep::Strided& m,
                     std::span<const double, Extent> v) noexcept {
  for (std::size_t j = 0; j < v.size(); ++j) {
    const double vj = v[j];
    const double* column = m.values + static_cast<std::ptrdiff_t>(j) * m.col_stride;
    for (std::size_t i = 0; i < Rows; ++i) s[i] = s[i] + column[static_cast<std::ptrdiff_t>(i) * m.row_stride] * vj;
  }
}

// The step's operations in the step's order, without the per-operation tests. A nonfinite product
// or partial sum stays nonfinite through the rest of its row (an infinity plus a finite number is
// that infinity, and NaN absorbs everything), so a finite result row proves that every product and
// partial sum of that row was finite, and the results are those of the checked pass bit for bit.
// Returns false when some row is nonfinite; the caller then runs the checked pass.
template <std::size_t Rows>
[[gnu::always_inline]] inline bool unrolled_step(const StageStep::Strided& a, std::span<const double> x,
                                                 const StageStep::Strided& b, std::span<const double> u,
                                                 const StageStep::Strided& e, std::span<const double> w,
                                                 const double* c, double* out) noexcept {
  std::array<double, Rows> s{};
  // x has the state's length, which is Rows; a fixed length lets the loop unroll.
  add_term(s, a, std::span<const double, Rows>(x.data(), Rows));
  add_term(s, b, u);
  add_term(s, e, w);
  bool finite = true;
  for (std::size_t i = 0; i < Rows; ++i) {
    out[i] = s[i] + c[i];
    finite = finite && is_finite(out[i]);
  }
  return finite;
}

}  // namespace

StageStep::StageStep(const Dynamics& d, std::span<const double> u) noexcept
    : dynamics_(&d), u_(u), a_(strided(d.A)), b_(strided(d.B)), e_(strided(d.E)) {
  const std::size_t rows = d.offset.size();
  // A term without columns reads no coefficients, whatever its form.
  const bool dense = (a_.values != nullptr || d.A.cols() == 0) && (b_.values != nullptr || d.B.cols() == 0) &&
                     (e_.values != nullptr || d.E.cols() == 0);
  unrolled_ = dense && rows >= 1 && rows <= 4;
}

template <std::size_t Rows>
StageStep::Batch StageStep::unrolled_each(const double* xs, std::size_t x_count, const double* ws,
                                          std::size_t count, std::size_t p, double* out) const {
  const double* c = dynamics_->offset.values().data();
  const std::size_t m = u_.size();
  if (m <= local_width && p <= local_width) {
    // The pair's constants held in locals, which the stores to out cannot alias, so that they
    // stay in registers from pair to pair: A, the products B(i, q) * u[q] (the rounded values the
    // step adds, which do not depend on the pair), E and the offset.
    std::array<double, Rows * Rows> a;
    std::array<double, Rows> cs;
    std::array<double, Rows * local_width> bu, e;
    for (std::size_t i = 0; i < Rows; ++i) {
      const auto row = static_cast<std::ptrdiff_t>(i);
      for (std::size_t q = 0; q < Rows; ++q) {
        a[i * Rows + q] = a_.values[row * a_.row_stride + static_cast<std::ptrdiff_t>(q) * a_.col_stride];
      }
      for (std::size_t q = 0; q < m; ++q) {
        bu[i * local_width + q] =
            b_.values[row * b_.row_stride + static_cast<std::ptrdiff_t>(q) * b_.col_stride] * u_[q];
      }
      for (std::size_t q = 0; q < p; ++q) {
        e[i * local_width + q] = e_.values[row * e_.row_stride + static_cast<std::ptrdiff_t>(q) * e_.col_stride];
      }
      cs[i] = c[i];
    }
    std::size_t done = 0;
    for (std::size_t k = 0; k < x_count; ++k) {
      std::array<double, Rows> x;
      for (std::size_t i = 0; i < Rows; ++i) x[i] = xs[k * Rows + i];
      const double* w = ws;
      for (std::size_t j = 0; j < count; ++j, w += p, out += Rows, ++done) {
        std::array<double, Rows> s{};
        for (std::size_t q = 0; q < Rows; ++q) {
          for (std::size_t i = 0; i < Rows; ++i) s[i] = s[i] + a[i * Rows + q] * x[q];
        }
        for (std::size_t q = 0; q < m; ++q) {
          for (std::size_t i = 0; i < Rows; ++i) s[i] = s[i] + bu[i * local_width + q];
        }
        for (std::size_t q = 0; q < p; ++q) {
          const double wq = w[q];
          for (std::size_t i = 0; i < Rows; ++i) s[i] = s[i] + e[i * local_width + q] * wq;
        }
        bool finite = true;
        for (std::size_t i = 0; i < Rows; ++i) {
          out[i] = s[i] + cs[i];
          finite = finite && is_finite(out[i]);
        }
        if (finite) continue;
        if (auto stop = checked(std::span<const double>(xs + k * Rows, Rows), std::span<const double>(w, p),
                                std::span<double>(out, Rows))) {
          return {done, std::move(stop)};
        }
      }
    }
    return {done, std::nullopt};
  }
  std::size_t done = 0;
  for (std::size_t k = 0; k < x_count; ++k) {
    const std::span<const double> x(xs + k * Rows, Rows);
    const double* w = ws;
    for (std::size_t j = 0; j < count; ++j, w += p, out += Rows, ++done) {
      const std::span<const double> wj(w, p);
      if (unrolled_step<Rows>(a_, x, b_, u_, e_, wj, c, out)) continue;
      if (auto stop = checked(x, wj, std::span<double>(out, Rows))) return {done, std::move(stop)};
    }
  }
  return {done, std::nullopt};
}
StageStep::Batch StageStep::each(const double* xs, std::size_t x_count, const double* ws, std::size_t count,
                                 std::size_t p, double* out) const {
  if (unrolled_) {
    switch (dynamics_->offset.size()) {
      case 1: return unrolled_each<1>(xs, x_count, ws, count, p, out);
      case 2: return unrolled_each<2>(xs, x_count, ws, count, p, out);
      case 3: return unrolled_each<3>(xs, x_count, ws, count, p, out);
      default: return unrolled_each<4>(xs, x_count, ws, count, p, out);
    }
  }
  const std::size_t n = dynamics_->offset.size();
  std::size_t done = 0;
  for (std::size_t k = 0; k < x_count; ++k) {
    const std::span<const double> x(xs + k * n, n);
    const double* w = ws;
    for (std::size_t j = 0; j < count; ++j, w += p, out += n, ++done) {
      if (auto stop = checked(x, std::span<const double>(w, p), std::span<double>(out, n)))
        return {done, std::move(stop)};
    }
  }
  return {done, std::nullopt};
}

std::optional<StopReport> StageStep::checked(std::span<const double> x, std::span<const double> w,
                                             std::span<double> out) const {
  const AffineTerm terms[] = {{dynamics_->A, x, "A*x"}, {dynamics_->B, u_, "B*u"}, {dynamics_->E, w, "E*w"}};
  const std::array<PreparedTerm, 3> prepared{prepare(terms[0]), prepare(terms[1]), prepare(terms[2])};
  return accumulate(std::integral_constant<std::size_t, 3>{},
                    [&prepared](std::size_t t) -> const PreparedTerm& { return prepared[t]; }, dynamics_->offset,
                    "step", out);
}

std::optional<StopReport> StageStep::operator()(std::span<const double> x, std::span<const double> w,
                                                std::span<double> out) const {
  if (unrolled_) {
    const double* c = dynamics_->offset.values().data();
    bool finite = false;
    switch (dynamics_->offset.size()) {
      case 1: finite = unrolled_step<1>(a_, x, b_, u_, e_, w, c, out.data()); break;
      case 2: finite = unrolled_step<2>(a_, x, b_, u_, e_, w, c, out.data()); break;
      case 3: finite = unrolled_step<3>(a_, x, b_, u_, e_, w, c, out.data()); break;
      default: finite = unrolled_step<4>(a_, x, b_, u_, e_, w, c, out.data()); break;
    }
    if (finite) return std::nullopt;
  }
  return checked(x, w, out);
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
