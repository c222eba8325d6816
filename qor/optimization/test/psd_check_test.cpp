/*
 * Tests check_quadratic, which decides whether a matrix can be accepted as positive semidefinite
 * within given tolerances and returns a certificate, a diagnostic or a stop report. One table
 * covers refusals, the other the numbers written into certificates. Several matrices sit near the
 * limits of double, so that one intermediate step, such as the asymmetry, a tolerance, the scaling
 * or the final rescaling, leaves the representable range while the input itself is valid. Expected
 * eigenvalues are those of the symmetric part, which takes the midpoint of each off-diagonal pair,
 * and not of the raw coefficients.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "qor/optimization/objective.hpp"
#include "qor/optimization/test/builders.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::optimization {
namespace {

using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;
using test::make_matrix;
using CheckResult = std::variant<PsdCertificate, Diagnostic, StopReport>;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr auto unsupported = DiagnosticKind::unsupported;

// Shared by the numerical stops in the table, so the case name and not the message tells which
// step gave out.
const std::string failure_message = "Nonrepresentable objective arithmetic or eigensolver failure.";
// A negative computed eigenvalue has two outcomes: beyond the tolerance the matrix is invalid
// input, within it the answer is unsupported. Being within tolerance does not earn a certificate.
const std::string indefinite_message =
    "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported.";
const std::string unresolved_message =
    "Negative eigenvalue within tolerance leaves PSD numerically unresolved; coefficients were not repaired.";

// A A' for A = [[-2, 9], [4, 8], [-9, -7]]: rank 2, yet the eigensolver reports the smallest
// eigenvalue of its scaled symmetric part as about -3.6e-16.
const std::vector<double> gram_with_negative_rounding{85, 64, -45, 64, 80, -92, -45, -92, 130};
// A A' for A = [[6, 4], [-9, 2], [5, 9]]: rank 2, smallest eigenvalue computed as exactly 0.
const std::vector<double> gram_with_exact_zero{52, -46, 66, -46, 85, -27, 66, -27, 106};

// Works on its own copy, so the shared gram constant stays as it is.
std::vector<double> times(std::vector<double> values, double factor) {
  for (double& v : values) v *= factor;
  return values;
}

TEST(CheckQuadratic, Rejections) {
  // Integers times 2^-1060 are exact subnormals, and dividing them by the largest one gives the
  // very quotients of the unscaled matrix; only the final product with the scale underflows.
  const std::vector<double> tiny_gram = times(gram_with_negative_rounding, 0x1p-1060);
  struct Case {
    std::string name;
    std::size_t rows;
    std::size_t cols;
    std::vector<double> values;
    // The two tolerances are passed separately, so a case can set one to zero and let the other
    // decide alone.
    double absolute;
    double relative;
    ::testing::Matcher<const CheckResult&> expected;
  };
  // The asymmetry of {4, 1, 0, 4} is 1, above 0.2 times the largest coefficient, 0.8. The pair
  // 1.5e308 and -1.5e308 differs by 3e308, and 10 * 1e308 overflows as a tolerance. Dividing
  // 1e-300 by the largest coefficient 1e300 gives 1e-600, which is lost to zero. A 2x2 matrix
  // filled with v has largest eigenvalue 2v: 1.5e308 gives 3e308, which overflows itself, whereas
  // 5e307 gives a finite 1e308 that overflows only when multiplied by 3.0.
  const std::vector<Case> cases = {
      {"indefinite", 2, 2, {0, 1, 1, 0}, 1e-8, 1e-8, HasDiagnostic(invalid, "objective.psd", indefinite_message)},
      {"PSD with a tiny negative computed eigenvalue", 3, 3, gram_with_negative_rounding, 1e-8, 1e-8,
       HasDiagnostic(unsupported, "objective.psd", unresolved_message)},
      {"asymmetry beyond zero tolerances", 2, 2, {1, 1e-9, 0, 1}, 0.0, 0.0,
       HasDiagnostic(invalid, "objective.symmetry", "Quadratic exceeds the symmetry tolerance.")},
      {"asymmetry beyond a relative tolerance", 2, 2, {4, 1, 0, 4}, 0.0, 0.2,
       HasDiagnostic(invalid, "objective.symmetry", "Quadratic exceeds the symmetry tolerance.")},
      {"rectangular", 2, 3, {1, 0, 0, 0, 1, 0}, 1e-8, 1e-8,
       HasDiagnostic(invalid, "objective.shape", "Quadratic matrix must be square and match the linear term.")},
      // Off-diagonal 1.5e308 and 1e308 would overflow a plain (u + v) * 0.5 into a stop; the
      // overflow-safe midpoint 1.25e308 gives eigenvalues 0.5e308 -+ 1.25e308 instead.
      {"huge unequal off-diagonal pair, indefinite", 2, 2, {0.5e308, 1.5e308, 1e308, 0.5e308}, 0.0, 0.34,
       HasDiagnostic(invalid, "objective.psd", indefinite_message)},
      {"asymmetry overflows", 2, 2, {0, 1.5e308, -1.5e308, 0}, 0.0, 1.0,
       HasStopReport(StopReason::numerical_failure, failure_message)},
      {"symmetry tolerance overflows", 1, 1, {10}, 0.0, 1e308,
       HasStopReport(StopReason::numerical_failure, failure_message)},
      {"scaled coefficient underflows", 2, 2, {1e300, 1e-300, 1e-300, 1e300}, 1e-8, 1e-8,
       HasStopReport(StopReason::numerical_failure, failure_message)},
      {"nonzero smallest eigenvalue underflows when rescaled", 3, 3, tiny_gram, 0.0, 0.0,
       HasStopReport(StopReason::numerical_failure, failure_message)},
      {"spectral scale overflows", 2, 2, {1.5e308, 1.5e308, 1.5e308, 1.5e308}, 0.0, 0.0,
       HasStopReport(StopReason::numerical_failure, failure_message)},
      {"PSD tolerance overflows", 2, 2, {5e307, 5e307, 5e307, 5e307}, 0.0, 3.0,
       HasStopReport(StopReason::numerical_failure, failure_message)},
  };
  for (const auto& c : cases) {
    // A 2x3 matrix is legal for make_matrix, so the shape refusal comes from check_quadratic
    // itself.
    EXPECT_THAT(check_quadratic(make_matrix({c.rows, c.cols, c.values}), c.absolute, c.relative), c.expected) << c.name;
  }
}

TEST(CheckQuadratic, Certificates) {
  struct Case {
    std::string name;
    std::size_t rows;
    std::size_t cols;
    std::vector<double> values;
    double absolute;
    double relative;
    double asymmetry;
    double min_eigenvalue;
    // Equals the largest eigenvalue magnitude in these cases, and 0 for the zero and the empty
    // matrix.
    double spectral_scale;
    double min_error;  // allowed |difference|; 0 asks for the exact value
    double scale_error;
  };
  // Averaging 1e-9 and 0 gives 5e-10 off the diagonal, hence eigenvalues 1 -+ 5e-10. The gram
  // matrix has trace 243, determinant 0 and principal 2x2 minors summing to 11741, so its other
  // eigenvalues solve t^2 - 243t + 11741 = 0, whose discriminant is 12085. For the pair 1.2e308
  // and 0 the midpoint is 6e307, giving 1e308 -+ 6e307. There the asymmetry equals the largest
  // coefficient and passes with relative tolerance 1.0, so equality is within tolerance.
  const std::vector<Case> cases = {
      {"asymmetry within tolerance", 2, 2, {1, 1e-9, 0, 1}, 1e-8, 1e-8, 1e-9, 1 - 5e-10, 1 + 5e-10, 1e-15, 1e-15},
      {"smallest eigenvalue computed as exactly 0", 3, 3, gram_with_exact_zero, 0.0, 0.0, 0.0, 0.0,
       (243 + std::sqrt(12085.0)) / 2, 0.0, 1e-12},
      {"rank one", 2, 2, {1, 1, 1, 1}, 0.0, 0.0, 0.0, 0.0, 2.0, 0.0, 1e-15},
      {"all zero", 2, 2, {0, 0, 0, 0}, 1e-8, 1e-8, 0.0, 0.0, 0.0, 0.0, 0.0},
      {"0x0", 0, 0, {}, 1e-8, 1e-8, 0.0, 0.0, 0.0, 0.0, 0.0},
      {"huge diagonal, midpoint of two huge equal values", 2, 2, {1.5e308, 0, 0, 1.5e308}, 0.0, 0.0, 0.0, 1.5e308,
       1.5e308, 0.0, 0.0},
      {"midpoint of a zero and a huge value", 2, 2, {1e308, 1.2e308, 0, 1e308}, 0.0, 1.0, 1.2e308, 4e307, 1.6e308,
       1e294, 1e294},
      {"midpoint of a huge value and a zero", 2, 2, {1e308, 0, 1.2e308, 1e308}, 0.0, 1.0, 1.2e308, 4e307, 1.6e308,
       1e294, 1e294},
  };
  for (const auto& c : cases) {
    const CheckResult result = check_quadratic(make_matrix({c.rows, c.cols, c.values}), c.absolute, c.relative);
    const auto* certificate = std::get_if<PsdCertificate>(&result);
    // Prints the diagnostic or stop report that came instead, and stops before the null pointer is
    // used.
    ASSERT_NE(certificate, nullptr) << c.name << " " << ::testing::PrintToString(result);
    EXPECT_EQ(certificate->symmetry.absolute_tolerance, c.absolute) << c.name;
    EXPECT_EQ(certificate->symmetry.relative_tolerance, c.relative) << c.name;
    EXPECT_EQ(certificate->symmetry.asymmetry, c.asymmetry) << c.name;
    // The method names are compared in full, so altering either identifier in the certificate
    // means updating this test.
    EXPECT_EQ(certificate->symmetry.method, "qor.objectives.symmetry.v1") << c.name;
    EXPECT_EQ(certificate->spectrum.absolute_tolerance, c.absolute) << c.name;
    EXPECT_EQ(certificate->spectrum.relative_tolerance, c.relative) << c.name;
    EXPECT_EQ(certificate->spectrum.reserved, 0.0) << c.name;
    EXPECT_EQ(certificate->spectrum.method, "qor.objectives.eigen-3.4.0.symmetric-part.v1") << c.name;
    // An allowed error of 0.0 demands equality; the huge midpoint cases allow 1e294, roughly 1e-14
    // of the values.
    EXPECT_NEAR(certificate->spectrum.min_eigenvalue, c.min_eigenvalue, c.min_error) << c.name;
    EXPECT_NEAR(certificate->spectrum.spectral_scale, c.spectral_scale, c.scale_error) << c.name;
  }
}

}  // namespace
}  // namespace qor::optimization
