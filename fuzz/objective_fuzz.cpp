// Objective::create and Objective::evaluate with huge, tiny, subnormal and nonfinite coefficients
// and tolerances, quadratics that are symmetric, Gram (PSD), diagonal, scaled or arbitrary. The
// checks before the eigenproblem are modelled exactly; after it, a created quadratic must carry a
// certificate whose smallest eigenvalue is not below minus its PSD tolerance (r*g + a), and the
// verdict must agree, within rounding, with the Rayleigh quotient of an independently computed
// eigenvector. Every evaluation must be the Diagnostic due, or the value or StopReport of the
// prescribed operation order bit for bit, and a returned value is never nonfinite.

#include <Eigen/Eigenvalues>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "qor/numeric/finite.hpp"
#include "qor/optimization/objective.hpp"

namespace {

using qor::Diagnostic;
using qor::DiagnosticKind;
using qor::StopReason;
using qor::StopReport;
using qor::fuzz::describe;
using qor::fuzz::Input;
using qor::fuzz::same_bits;
using qor::numeric::AuthoredMatrix;
namespace opt = qor::optimization;

using Created = std::variant<opt::Objective, Diagnostic, StopReport>;

// A run decodes its bytes into a policy, a definition and then evaluation points, all through one
// Input cursor, so the order of reads decides what a given input means. expect works out from
// policy and definition what create owes before any eigenvalue is needed, and a predicted
// Diagnostic or StopReport ends the run once it is matched. A quadratic that gets further is
// judged by check_quadratic_verdict against a second eigensolve in long double. An objective that
// was created then goes through check_stored and check_evaluations, where reference_value
// recomputes each result from the definition rather than from the objective.
constexpr const char* quadratic_failure = "Nonrepresentable objective arithmetic or eigensolver failure.";

Diagnostic invalid(const char* field, const char* message) { return Diagnostic{DiagnosticKind::invalid_input, field, message}; }

// An empty span passes, so empty coefficient lists and zero-dimensional points count as finite.
bool all_finite(std::span<const double> v) {
  for (const double x : v) {
    if (!qor::is_finite(x)) return false;
  }
  return true;
}

// Ten of the twelve remainders keep n, so most definitions stay consistent and reach the later
// checks. Zero has no predecessor: it stays 0, since n - 1 would wrap to the largest size_t and be
// used as an allocation size.
std::size_t near(Input& in, std::size_t n) {
  switch (in.byte() % 12) {
    case 0: return n + 1;
    case 1: return n == 0 ? 0 : n - 1;
    default: return n;
  }
}

// Below 192 the remainder picks a palette entry, 48 selectors for each; selector 5, for example,
// gives 5 % 4 = 1 and so 0.0. The other selectors take a raw number, which is how the tolerance
// branches of expect are reached.
double tolerance(Input& in) {
  const std::uint8_t selector = in.byte();
  if (selector < 192) {
    constexpr double palette[] = {1e-8, 0.0, 1e-6, 1e-12};
    return palette[selector % 4];
  }
  return in.number();
}

// Builds a row-major n by n matrix in one of five forms, then may scale it, disturb one entry and
// break its shape. These later steps draw their own selector bytes, so they can combine. With n =
// 0 the loops do nothing and the value list stays empty.
AuthoredMatrix quadratic(Input& in, std::size_t n) {
  AuthoredMatrix q{n, n, std::vector<double>(n * n, 0.0)};
  // Indexes with n, not q.cols, and looks into q.values through the reference. It must not be used
  // after the resize at the end, when i * n + j may lie past the last value.
  auto at = [&](std::size_t i, std::size_t j) -> double& { return q.values[i * n + j]; };
  switch (in.byte() % 5) {
    case 0:  // anything
      for (double& v : q.values) v = in.number();
      break;
    case 1:  // symmetric
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) at(i, j) = at(j, i) = in.number();
      }
      break;
    case 2: {  // Gram matrix B B', exactly symmetric and PSD up to rounding
      // When k is smaller than n the product has rank at most k, so its smallest eigenvalue is
      // zero in exact arithmetic and rounding alone decides the computed sign. That puts the
      // matrix right at the edge between acceptance and rejection.
      const std::size_t k = 1 + in.below_or_equal(2);
      const std::vector<double> b = in.coefficients(n * k);
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
          double s = 0.0;
          // Entry (j, i) sums the same products in the same order of l as entry (i, j), which is
          // why the two agree exactly and not just within rounding.
          for (std::size_t l = 0; l < k; ++l) s = s + b[i * k + l] * b[j * k + l];
          at(i, j) = s;
        }
      }
      break;
    }
    case 3:  // diagonal
      for (std::size_t i = 0; i < n; ++i) at(i, i) = in.number();
      break;
    default:  // symmetric small values
      for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i; j < n; ++j) at(i, j) = at(j, i) = in.coefficient();
      }
      break;
  }
  if (in.byte() >= 128) {  // scale into the huge, tiny or subnormal range
    const double factor = in.number();
    // Mirrored entries take the same factor, so a symmetric matrix stays symmetric. The product
    // may overflow to infinity, and zero times an infinite factor is NaN; expect then owes the
    // numeric.values Diagnostic.
    for (double& v : q.values) v = v * factor;
  }
  // The n > 0 test comes first: it keeps n - 1 below from wrapping, and for an empty matrix no
  // selector byte is spent. If i and j turn out equal, only a diagonal entry moves and symmetry is
  // kept.
  if (n > 0 && in.byte() >= 224) {  // one asymmetric perturbation
    const std::size_t i = in.below_or_equal(n - 1);
    const std::size_t j = in.below_or_equal(n - 1);
    at(i, j) = at(i, j) + in.number();
  }
  // Now and then a shape or value count that misses.
  if (in.byte() >= 248) q.cols = near(in, n);
  // Changing both cols and the count can cancel out: n = 1 with cols = 2 and two values passes the
  // storage check and is refused later as a shape that is not square. Growing the list pads it
  // with 0.0.
  if (in.byte() >= 248) q.values.resize(near(in, q.values.size()));
  return q;
}

// The lengths of the linear term and of the residual target go through near, separately from their
// matrix, so a definition can have well-formed parts that do not fit together. An affine
// definition has no second length to miss.
opt::ObjectiveDefinition definition(Input& in) {
  switch (in.byte() % 3) {
    case 0: {
      opt::AffineDefinition a{in.numbers(in.below_or_equal(4)), 0.0};
      a.offset = in.byte() < 224 ? in.coefficient() : in.number();
      return a;
    }
    case 1: {
      // Mostly small; now and then large enough for the eigensolver's iterative stages.
      const std::size_t n = in.byte() < 240 ? in.below_or_equal(4) : 5 + in.below_or_equal(7);
      opt::QuadraticDefinition q{quadratic(in, n), {}, 0.0};
      q.linear = in.byte() < 160 ? in.coefficients(near(in, n)) : in.numbers(near(in, n));
      q.offset = in.byte() < 224 ? in.coefficient() : in.number();
      return q;
    }
    default: {
      const std::size_t rows = in.below_or_equal(3);
      const std::size_t cols = in.below_or_equal(3);
      opt::ResidualNormDefinition r{AuthoredMatrix{rows, cols, {}}, {}};
      r.map.values = in.byte() < 160 ? in.coefficients(rows * cols) : in.numbers(rows * cols);
      if (in.byte() >= 248) r.map.values.resize(near(in, rows * cols));
      r.target = in.byte() < 160 ? in.coefficients(near(in, rows)) : in.numbers(near(in, rows));
      return r;
    }
  }
}

// The count is judged before the values, so a matrix that has too few values and a NaN among them
// owes the storage message.
std::optional<Diagnostic> authored_failure(const AuthoredMatrix& a) {
  if (a.values.size() != a.rows * a.cols) {
    return invalid("numeric.dense.storage", "Authored dense storage must equal rows times columns.");
  }
  if (!all_finite(a.values)) return invalid("numeric.values", "Numeric coefficients must be finite doubles.");
  return std::nullopt;
}

// Looks at values only. Callers compare the length afterwards, so a nonfinite entry outranks a
// wrong length.
std::optional<Diagnostic> vector_failure(std::span<const double> v) {
  if (!all_finite(v)) return invalid("numeric.values", "Vector values must be finite doubles.");
  return std::nullopt;
}

// What the rules decide before the eigenproblem. `reaches_spectrum` is set when only the
// spectral verdict remains; `asymmetry` is then the largest |Q(i,j) - Q(j,i)|.
struct Due {
  // When expect returns, at most one of diagnostic, stop and reaches_spectrum is set. None of them
  // set means an affine or residual definition that create must accept.
  std::optional<Diagnostic> diagnostic;
  std::optional<StopReport> stop;
  bool reaches_spectrum = false;
  double asymmetry = 0.0;
  // Largest |Q(i,j)|, used later as the unit for eigenvalues. It stays 0 for an empty or all-zero
  // matrix, so users must rule that out before dividing by it.
  double scale = 0.0;
};

// The first failure wins: policy, then coefficients, then shape, then offset, then symmetry.
// Moving a check changes which Diagnostic is due when a definition has several faults, so the
// order has to follow that of create.
Due expect(const opt::ObjectiveDefinition& def, const opt::ObjectivePolicy& policy) {
  Due due;
  const double a = policy.absolute_tolerance;
  const double r = policy.relative_tolerance;
  if (policy.assurance != opt::Assurance::numerical && policy.assurance != opt::Assurance::validated) {
    due.diagnostic = invalid("objective.assurance", "Unknown requested assurance.");
  } else if (!qor::is_finite(a) || !qor::is_finite(r) || a < 0.0 || r < 0.0) {
    due.diagnostic = invalid("objective.policy", "Tolerances must be finite and nonnegative.");
  } else if (policy.assurance == opt::Assurance::validated) {
    // Reached only with valid tolerances: a validated request with a negative tolerance is
    // reported as objective.policy instead.
    due.diagnostic = Diagnostic{DiagnosticKind::unsupported, "objective.assurance",
                                "This module supplies numerical arithmetic only; validated evidence is unavailable."};
  }
  if (due.diagnostic) return due;

  if (const auto* affine = std::get_if<opt::AffineDefinition>(&def)) {
    due.diagnostic = vector_failure(affine->coefficients);
    if (!due.diagnostic && !qor::is_finite(affine->offset)) due.diagnostic = invalid("objective.offset", "Offset must be finite.");
    return due;
  }
  if (const auto* residual = std::get_if<opt::ResidualNormDefinition>(&def)) {
    due.diagnostic = authored_failure(residual->map);
    if (!due.diagnostic) due.diagnostic = vector_failure(residual->target);
    if (!due.diagnostic && residual->target.size() != residual->map.rows) {
      due.diagnostic = invalid("objective.shape", "Residual target must match map rows.");
    }
    return due;
  }
  const auto& q = std::get<opt::QuadraticDefinition>(def);
  due.diagnostic = authored_failure(q.quadratic);
  if (!due.diagnostic) due.diagnostic = vector_failure(q.linear);
  // The two comparisons together tie rows, columns and linear length to one n, which the loops
  // below and the later checks take for granted.
  if (!due.diagnostic && (q.quadratic.rows != q.quadratic.cols || q.quadratic.cols != q.linear.size())) {
    due.diagnostic = invalid("objective.shape", "Quadratic matrix must be square and match the linear term.");
  }
  if (!due.diagnostic && !qor::is_finite(q.offset)) due.diagnostic = invalid("objective.offset", "Offset must be finite.");
  if (due.diagnostic) return due;

  const std::size_t n = q.quadratic.rows;
  const auto& v = q.quadratic.values;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      due.scale = std::fmax(due.scale, std::fabs(v[i * n + j]));
      // Finite entries can still give an infinite difference: 1e308 and -1e308 are 2e308 apart,
      // beyond the largest double. The stop below covers that case.
      const double deviation = std::fabs(v[i * n + j] - v[j * n + i]);
      // A NaN deviation (never, with finite entries) would not be absorbed by fmax unnoticed.
      if (!(deviation <= due.asymmetry)) due.asymmetry = deviation;
    }
  }
  // With r = 1e-6, a = 0 and scale = 4 the limit is 4e-6, so an asymmetry of 1e-5 is refused. The
  // sum can overflow, as with r = 10 and scale = 1e308, and has to be tested for that before it is
  // used, because no finite asymmetry exceeds an infinite limit.
  const double t_sym = r * due.scale + a;
  if (!qor::is_finite(t_sym) || !qor::is_finite(due.asymmetry)) {
    due.stop = StopReport{StopReason::numerical_failure, quadratic_failure};
  } else if (due.asymmetry > t_sym) {
    due.diagnostic = invalid("objective.symmetry", "Quadratic exceeds the symmetry tolerance.");
  } else {
    // An asymmetry equal to the limit gets here too, so with both tolerances zero an exactly
    // symmetric matrix still passes.
    due.reaches_spectrum = true;
  }
  return due;
}

// An eigenvector of the smallest eigenvalue of the symmetric part, found independently (long
// double, with eigenvectors), and its Rayleigh quotient in units of the largest coefficient.
struct Rayleigh {
  long double quotient;  // v'Sv for unit v, S the symmetric part divided by scale
  long double spread;    // largest |eigenvalue| of S
};

// Gives nothing for an empty or zero matrix, where there is no scale to divide by, or when the
// solver does not converge; the caller then leaves out the Rayleigh comparison. Expects a square,
// finite matrix, which expect has established.
std::optional<Rayleigh> smallest_rayleigh(const AuthoredMatrix& q, double scale) {
  const std::size_t n = q.rows;
  if (n == 0 || scale == 0.0) return std::nullopt;
  using M = Eigen::Matrix<long double, Eigen::Dynamic, Eigen::Dynamic>;
  M s(static_cast<Eigen::Index>(n), static_cast<Eigen::Index>(n));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // The sum is formed in long double because two doubles near the top of their range could
      // overflow when added. A midpoint is never larger than scale in magnitude, so after the
      // division the entries lie within [-1, 1] up to rounding.
      const long double mid = (static_cast<long double>(q.values[i * n + j]) + q.values[j * n + i]) / 2;
      s(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = mid / scale;
    }
  }
  const Eigen::SelfAdjointEigenSolver<M> solver(s, Eigen::ComputeEigenvectors);
  if (solver.info() != Eigen::Success) return std::nullopt;
  Eigen::Index smallest = 0;
  solver.eigenvalues().minCoeff(&smallest);
  // A view into the solver's eigenvector matrix, not a copy, so it is valid only while solver
  // lives.
  const auto v = solver.eigenvectors().col(smallest);
  // Dividing by the squared norm makes up for a vector that is not exactly of unit length. For any
  // nonzero v the exact quotient is no smaller than the smallest eigenvalue, so a clearly negative
  // quotient proves a negative direction even if v is inexact.
  const long double quotient = v.dot(s * v) / v.squaredNorm();
  return Rayleigh{quotient, solver.eigenvalues().cwiseAbs().maxCoeff()};
}

// Call this only when due.reaches_spectrum is set. A Diagnostic, a StopReport and an Objective are
// all possible answers at this point, and each has its own test. All Rayleigh comparisons are made
// in units of due.scale.
void check_quadratic_verdict(const Created& result, const opt::QuadraticDefinition& q, const opt::ObjectivePolicy& policy,
                             const Due& due) {
  const double a = policy.absolute_tolerance;
  const double r = policy.relative_tolerance;
  const std::size_t n = q.quadratic.rows;
  const auto rayleigh = smallest_rayleigh(q.quadratic, due.scale);
  // Rounding of two eigensolvers and of the scaled symmetric part, in units of the scale.
  const long double slack = 1e-9L * static_cast<long double>(n + 1);
  // A midpoint or quotient in the subnormal range keeps only an absolute precision (one
  // denormal, before or after scaling); within that the verdict is not decidable.
  const long double floor =
      1e-300L + (due.scale == 0.0 ? 0.0L
                                  : static_cast<long double>(n + 1) * std::numeric_limits<double>::denorm_min() / due.scale);

  if (const auto* d = std::get_if<Diagnostic>(&result)) {
    const Diagnostic indefinite = invalid("objective.psd",
                                          "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported.");
    const Diagnostic unresolved{
        DiagnosticKind::unsupported, "objective.psd",
        "Negative eigenvalue within tolerance leaves PSD numerically unresolved; coefficients were not repaired."};
    // Both PSD refusals are allowed here because they differ only in how far below zero the
    // eigenvalue lies; the indefinite one is held to a stricter bound further down.
    QOR_FUZZ_CHECK(*d == indefinite || *d == unresolved, "unexpected " + describe(*d));
    // With n = 3 the slack is 4e-9, so for a spread of 1 a quotient of 3e-9 still counts as
    // possibly negative, while 1e-8 contradicts the rejection.
    if (rayleigh) {
      // Rejected: the symmetric part really has a negative direction.
      QOR_FUZZ_CHECK(rayleigh->quotient < slack * rayleigh->spread + floor,
                     "rejected as " + d->message + " but the smallest Rayleigh quotient is " +
                         std::to_string(static_cast<double>(rayleigh->quotient)));
      if (*d == indefinite) {
        // Spread times scale is the real largest |eigenvalue|; the outer division brings the
        // tolerance back to the quotient's units. With r = 1e-6, a = 0.004, spread = 2 and scale =
        // 4 this is (8e-6 + 0.004) / 4 = 0.001002. The scale is nonzero here, since otherwise
        // there would be no Rayleigh result.
        const long double t_psd = (r * static_cast<long double>(rayleigh->spread) * due.scale + a) / due.scale;
        QOR_FUZZ_CHECK(rayleigh->quotient < -t_psd + slack * (1 + r) * rayleigh->spread + floor,
                       "indefinite beyond tolerance");
      }
    }
    return;
  }
  if (const auto* stop = std::get_if<StopReport>(&result)) {
    QOR_FUZZ_CHECK(*stop == (StopReport{StopReason::numerical_failure, quadratic_failure}), "unexpected " + describe(*stop));
    return;
  }
  const auto& objective = std::get<opt::Objective>(result);
  const auto& certificate = objective.psd_certificate();
  QOR_FUZZ_CHECK(certificate.has_value(), "a quadratic objective carries its certificate");
  const auto& sym = certificate->symmetry;
  const auto& spectrum = certificate->spectrum;
  QOR_FUZZ_CHECK(same_bits(sym.absolute_tolerance, a) && same_bits(sym.relative_tolerance, r) &&
                     same_bits(spectrum.absolute_tolerance, a) && same_bits(spectrum.relative_tolerance, r),
                 "certificate tolerances are the policy's");
  QOR_FUZZ_CHECK(sym.method == "qor.objectives.symmetry.v1", "symmetry method");
  QOR_FUZZ_CHECK(spectrum.method == "qor.objectives.eigen-3.4.0.symmetric-part.v1", "spectrum method");
  // create has to take this maximum over the authored coefficients with the same subtraction, so
  // equality is demanded without slack, unlike for the eigenvalues.
  QOR_FUZZ_CHECK(same_bits(sym.asymmetry, due.asymmetry), "asymmetry");
  QOR_FUZZ_CHECK(same_bits(spectrum.reserved, 0.0), "reserved number");
  const double lambda = spectrum.min_eigenvalue;
  const double g = spectrum.spectral_scale;
  // Must precede the next check: a NaN eigenvalue makes lambda < bound false, and the negation
  // would let it through.
  QOR_FUZZ_CHECK(qor::is_finite(lambda) && qor::is_finite(g) && g >= 0.0, "finite spectrum");
  QOR_FUZZ_CHECK(!(lambda < -(r * g + a)), "certificate min eigenvalue " + std::to_string(lambda) +
                                               " below minus the PSD tolerance");
  // Stricter than the check above. With a tolerance of 1e-6, an eigenvalue of -1e-8 satisfies that
  // one, but it belongs to the unresolved Diagnostic and must not appear in a certificate.
  QOR_FUZZ_CHECK(lambda >= 0.0 && lambda <= g, "accepted min eigenvalue in [0, g]");
  if (n == 0 || due.scale == 0.0) {
    QOR_FUZZ_CHECK(same_bits(lambda, 0.0) && same_bits(g, 0.0), "no eigenproblem: zero spectrum");
  } else if (rayleigh) {
    // Mirrors the bound for rejections. With n = 3 and spread 1, quotients within about 4e-9 of
    // zero may go either way, and only those outside that band settle the verdict.
    QOR_FUZZ_CHECK(rayleigh->quotient >= -(slack * rayleigh->spread + floor),
                   "accepted, but the smallest Rayleigh quotient is " +
                       std::to_string(static_cast<double>(rayleigh->quotient)));
  }
}

// The evaluation written out from its rules, on the authored coefficients.
std::variant<double, Diagnostic, StopReport> reference_value(const opt::ObjectiveDefinition& def, std::span<const double> x) {
  // Needs x to be finite and of the objective's dimension, since nothing here checks an index. The
  // sum starts at the offset and runs left to right, because the order shows in the result: offset
  // 1 with terms 1e17 and -1e17 gives 0, whereas adding the terms first gives 1.
  if (const auto* a = std::get_if<opt::AffineDefinition>(&def)) {
    double v = a->offset;
    for (std::size_t i = 0; i < x.size(); ++i) v = v + a->coefficients[i] * x[i];
    // One test at the end is enough: once the running sum is infinite or NaN, no later addition
    // makes it finite again.
    if (!qor::is_finite(v)) return StopReport{StopReason::numerical_failure, "Nonfinite objective arithmetic."};
    return v;
  }
  if (const auto* q = std::get_if<opt::QuadraticDefinition>(&def)) {
    const std::size_t n = x.size();
    double v = q->offset;
    for (std::size_t i = 0; i < n; ++i) {
      double sum = 0.0;
      for (std::size_t j = 0; j < n; ++j) sum = sum + q->quadratic.values[i * n + j] * x[j];
      if (!qor::is_finite(sum)) return StopReport{StopReason::numerical_failure, quadratic_failure};
      // For Q = 2, x = 3, linear 1 and offset 4, the row sum is 6, 1.5 * 6 + 4 = 13, and adding 3
      // gives 16. The half is applied to x[i] before the product and the linear term comes last;
      // another grouping may round differently and break the bitwise comparison.
      v = q->linear[i] * x[i] + ((x[i] * 0.5) * sum + v);
    }
    if (!qor::is_finite(v)) return StopReport{StopReason::numerical_failure, quadratic_failure};
    return v;
  }
  const auto& r = std::get<opt::ResidualNormDefinition>(def);
  double d = 0.0;
  for (std::size_t i = 0; i < r.target.size(); ++i) {
    double e = -r.target[i];
    for (std::size_t j = 0; j < x.size(); ++j) e = e + r.map.values[i * r.map.cols + j] * x[j];
    // Folding with hypot avoids squaring: residuals 3e200 and 4e200 give 5e200, although their
    // squares overflow. Without rows the distance stays 0.
    d = std::hypot(d, e);
  }
  if (!qor::is_finite(d)) return StopReport{StopReason::numerical_failure, "Nonfinite residual arithmetic."};
  return d;
}

// Tries one to four points on the same objective. def must be the definition it was created from,
// as the expected values are computed from that alone.
void check_evaluations(Input& in, const opt::Objective& objective, const opt::ObjectiveDefinition& def) {
  for (std::size_t calls = 1 + in.byte() % 4; calls > 0; --calls) {
    const std::size_t length = near(in, objective.dimension());
    const std::vector<double> x = in.byte() < 128 ? in.coefficients(length) : in.numbers(length);
    const auto got = objective.evaluate(x);
    if (const auto* value = std::get_if<double>(&got)) QOR_FUZZ_CHECK(qor::is_finite(*value), "nonfinite value returned");

    std::variant<double, Diagnostic, StopReport> due;
    // Length is judged before finiteness, so a point that is too short and holds a NaN owes the
    // dimension message. Only points that pass both tests reach reference_value, which relies on
    // them.
    if (x.size() != objective.dimension()) {
      due = invalid("objective.point", "Point dimension does not match objective.");
    } else if (!all_finite(x)) {
      due = invalid("objective.point", "Point must be finite.");
    } else {
      due = reference_value(def, x);
    }
    // The std::get calls on got below need the alternatives to match, so this comparison has to
    // come first.
    QOR_FUZZ_CHECK(got.index() == due.index(), "evaluate: alternative " + std::to_string(got.index()) + ", expected " +
                                                   std::to_string(due.index()));
    if (const auto* d = std::get_if<Diagnostic>(&due)) QOR_FUZZ_CHECK(*d == std::get<Diagnostic>(got), describe(*d));
    if (const auto* s = std::get_if<StopReport>(&due)) QOR_FUZZ_CHECK(*s == std::get<StopReport>(got), describe(*s));
    if (const auto* v = std::get_if<double>(&due)) QOR_FUZZ_CHECK(same_bits(*v, std::get<double>(got)), "evaluate: value");
  }
}

// Numerical is the only assurance that can be stored, because expect owes a Diagnostic for the
// others. The dimension of a residual objective is its column count, not the length of its target.
void check_stored(const opt::Objective& objective, const opt::ObjectiveDefinition& def, const opt::ObjectivePolicy& policy) {
  const auto stored = objective.policy();
  QOR_FUZZ_CHECK(stored.assurance == opt::Assurance::numerical && same_bits(stored.absolute_tolerance, policy.absolute_tolerance) &&
                     same_bits(stored.relative_tolerance, policy.relative_tolerance),
                 "policy kept");
  QOR_FUZZ_CHECK(objective.terminal().index() == def.index(), "terminal kind");
  std::size_t dimension = 0;
  if (const auto* a = std::get_if<opt::AffineDefinition>(&def)) dimension = a->coefficients.size();
  if (const auto* q = std::get_if<opt::QuadraticDefinition>(&def)) dimension = q->linear.size();
  if (const auto* r = std::get_if<opt::ResidualNormDefinition>(&def)) dimension = r->map.cols;
  QOR_FUZZ_CHECK(objective.dimension() == dimension, "dimension");
  // Relies on the quadratic being the second alternative of ObjectiveDefinition; reordering that
  // variant would break this test.
  QOR_FUZZ_CHECK(objective.psd_certificate().has_value() == (def.index() == 1), "certificate exactly for quadratics");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  opt::ObjectivePolicy policy{};
  // The cast may produce a value that names no enumerator, which is the first thing expect looks
  // for.
  policy.assurance = static_cast<opt::Assurance>(in.byte() < 224 ? 0 : in.int32_code(2));
  policy.absolute_tolerance = tolerance(in);
  policy.relative_tolerance = tolerance(in);
  const opt::ObjectiveDefinition def = definition(in);

  const Due due = expect(def, policy);
  const Created result = opt::Objective::create(def, policy);
  if (due.diagnostic) {
    const auto* d = std::get_if<Diagnostic>(&result);
    QOR_FUZZ_CHECK(d != nullptr && *d == *due.diagnostic, "expected " + describe(*due.diagnostic));
    return 0;
  }
  if (due.stop) {
    const auto* s = std::get_if<StopReport>(&result);
    QOR_FUZZ_CHECK(s != nullptr && *s == *due.stop, "expected " + describe(*due.stop));
    return 0;
  }
  // reaches_spectrum is set only for quadratics, so this std::get cannot throw.
  if (due.reaches_spectrum) check_quadratic_verdict(result, std::get<opt::QuadraticDefinition>(def), policy, due);
  const auto* objective = std::get_if<opt::Objective>(&result);
  // A refusal or stop for a quadratic has just been judged, so the run ends here. For the other
  // kinds a missing objective is an error, which the next check reports.
  if (due.reaches_spectrum && objective == nullptr) return 0;
  QOR_FUZZ_CHECK(objective != nullptr, "expected an objective");
  check_stored(*objective, def, policy);
  check_evaluations(in, *objective, def);
  return 0;
}
