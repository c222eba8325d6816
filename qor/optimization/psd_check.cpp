// The symmetry and positive-semidefiniteness check of quadratic objectives. The only file of the
// library that includes Eigen.

#include <Eigen/Eigenvalues>

#include <cmath>
#include <cstdint>
#include <limits>

#include "qor/numeric/finite.hpp"
#include "qor/numeric/float_environment.hpp"
#include "qor/optimization/objective.hpp"

namespace qor::optimization {
namespace {

using Checked = std::variant<PsdCertificate, Diagnostic, StopReport>;

constexpr const char* symmetry_method = "qor.objectives.symmetry.v1";
constexpr const char* spectrum_method = "qor.objectives.eigen-3.4.0.symmetric-part.v1";

StopReport numerical_failure() {
  return StopReport{StopReason::numerical_failure, "Nonrepresentable objective arithmetic or eigensolver failure."};
}

// (u + v) / 2 without overflow for huge operands, and without halving a tiny operand (which
// could lose its last bits) when the other one is huge.
double midpoint(double u, double v) noexcept {
  // Two magnitudes up to this bound have a sum no larger than the largest double, so adding before
  // halving cannot overflow.
  constexpr double half_max = 8.988465674311579e307;   // largest double / 2
  constexpr double twice_min = 4.450147717014403e-308;  // smallest normal double * 2
  if (std::isnan(u) || std::isnan(v)) return u + v;
  const double au = std::fabs(u);
  const double av = std::fabs(v);
  if (au <= half_max && av <= half_max) return (u + v) * 0.5;
  // Here at least one operand exceeds half_max. For u = 4e-308 and v = 1e308 the result is 5e307,
  // and the unhalved u vanishes in rounding.
  if (au < twice_min) return u + v * 0.5;
  if (av < twice_min) return u * 0.5 + v;
  // Halving first keeps the sum in range: 1e308 and 1e308 give 5e307 + 5e307 = 1e308, where u + v
  // would already be infinite.
  return u * 0.5 + v * 0.5;
}

}  // namespace

std::variant<PsdCertificate, Diagnostic, StopReport> check_quadratic(const numeric::Matrix& quadratic,
                                                                     double absolute_tolerance,
                                                                     double relative_tolerance) {
  const numeric::FloatEnvironmentGuard environment;
  const double a = absolute_tolerance;
  const double r = relative_tolerance;
  // Every pair (i, j) is read below, so a rectangular matrix would be read out of range.
  if (quadratic.rows() != quadratic.cols()) {
    return invalid_input("objective.shape", "Quadratic matrix must be square and match the linear term.");
  }
  const std::size_t n = quadratic.rows();
  constexpr auto index_max = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  // Tests n * n against the signed 64-bit range by division, since the product itself could wrap;
  // n = 0 is excluded to avoid dividing by zero.
  if (n != 0 && n > index_max / n) {
    return unsupported("objective.shape", "Quadratic exceeds native index range.");
  }

  double scale = 0.0;
  double asymmetry = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      const double q_ij = quadratic.at(i, j);
      const double magnitude = std::fabs(q_ij);
      // The difference of two finite entries can overflow, as with 1e308 and -1e308; the infinite
      // asymmetry is caught after the loop.
      const double deviation = std::fabs(q_ij - quadratic.at(j, i));
      if (magnitude > scale) scale = magnitude;
      if (deviation > asymmetry) asymmetry = deviation;
    }
  }
  const double symmetry_tolerance = r * scale + a;
  // Has to precede the comparison: an infinite tolerance would accept any finite asymmetry, and a
  // NaN one would make the test false.
  if (!is_finite(symmetry_tolerance) || !is_finite(asymmetry)) return numerical_failure();
  if (asymmetry > symmetry_tolerance) {
    return invalid_input("objective.symmetry", "Quadratic exceeds the symmetry tolerance.");
  }

  double lambda = 0.0;
  double spectral_scale = 0.0;
  // An empty or all-zero matrix skips the solver, which avoids dividing by a zero scale and leaves
  // both spectral values at 0.0.
  if (n != 0 && scale != 0.0) {
    const auto size = static_cast<Eigen::Index>(n);
    Eigen::MatrixXd scaled(size, size);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const double mid = midpoint(quadratic.at(j, i), quadratic.at(i, j));
        // Dividing by the largest magnitude keeps the entries within about 1, so the solver works
        // far from overflow whatever the size of Q.
        const double s_ij = mid / scale;
        // A nonzero entry must not vanish in the scaling: 1e-30 over a scale of 1e300 underflows
        // to zero, and the solver would then judge a different matrix.
        if (mid != 0.0 && s_ij == 0.0) return numerical_failure();
        scaled(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = s_ij;
      }
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(scaled, Eigen::EigenvaluesOnly);
    if (solver.info() != Eigen::Success) return numerical_failure();
    const auto& eigenvalues = solver.eigenvalues();
    for (Eigen::Index k = 0; k < eigenvalues.size(); ++k) {
      if (!is_finite(eigenvalues[k])) return numerical_failure();
    }
    const double mu = eigenvalues.minCoeff();
    // Eigenvalues scale with the matrix, so multiplying undoes the division. For rows (1, 2) and
    // (2, 1) the scale is 2, the scaled eigenvalues are 1.5 and -0.5, and the results are lambda =
    // -1 and spectral_scale = 3.
    lambda = mu * scale;
    // If a negative mu underflowed to zero here, its sign would be lost and the matrix would pass
    // the tests below.
    if (mu != 0.0 && lambda == 0.0) return numerical_failure();
    spectral_scale = eigenvalues.cwiseAbs().maxCoeff() * scale;
  }

  const double psd_tolerance = r * spectral_scale + a;
  if (!is_finite(lambda) || !is_finite(spectral_scale) || !is_finite(psd_tolerance)) return numerical_failure();
  // With both tolerances at 1e-8 and spectral_scale 3 the bound is 4e-8, so lambda = -1 is refused
  // as indefinite.
  if (lambda < -psd_tolerance) {
    return invalid_input("objective.psd",
                         "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported.");
  }
  // The tolerance chooses which refusal is given and never admits a negative eigenvalue: under
  // that same bound, lambda = -1e-9 ends here as unsupported. Only lambda >= 0 reaches the
  // certificate.
  if (lambda < 0.0) {
    return make_diagnostic(
        DiagnosticKind::unsupported, "objective.psd",
        "Negative eigenvalue within tolerance leaves PSD numerically unresolved; coefficients were not repaired.");
  }
  return PsdCertificate{SymmetryCheck{a, r, asymmetry, symmetry_method},
                        SpectrumCheck{a, r, 0.0, spectrum_method, lambda, spectral_scale}};
}

}  // namespace qor::optimization
