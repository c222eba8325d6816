/*
 * Checks the brace-literal builders quadratic_objective and residual_norm_objective against
 * objectives assembled step by step through Objective::create. Equality is judged by
 * same_objective, which compares the policy, the terminal kind, the coefficients and, for
 * quadratics, the certificate numbers. Failures go through a table of diagnostics: uneven rows are
 * reported under the argument's own name, and the other errors are passed on from the factory.
 * Both tables hold the full variant a builder returns, so an unexpected alternative shows up as a
 * failed expectation.
 */
#include "qor/optimization/builders.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "qor/testing/matchers.hpp"
#include "qor/testing/same_values.hpp"

namespace qor::optimization {
namespace {

using numeric::AuthoredMatrix;
using qor::testing::HasDiagnostic;
using qor::testing::same_bits;
using qor::testing::same_matrix;
using qor::testing::same_vector;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Compares representations, so 0.0 and -0.0 count as different and a NaN equals a NaN with the
// same bits; operator== would say the opposite in both cases.
bool same_double(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Takes q row by row as n * n values. The std::get throws std::bad_variant_access if the factory
// rejects the definition, so a bad reference objective aborts the test instead of being compared.
Objective quadratic_by_hand(std::size_t n, std::vector<double> q, std::vector<double> linear, double offset,
                            const ObjectivePolicy& policy) {
  const QuadraticDefinition definition{AuthoredMatrix{n, n, std::move(q)}, std::move(linear), offset};
  return std::get<Objective>(Objective::create(definition, policy));
}
Objective residual_by_hand(std::size_t rows, std::size_t cols, std::vector<double> c, std::vector<double> target,
                           const ObjectivePolicy& policy) {
  const ResidualNormDefinition definition{AuthoredMatrix{rows, cols, std::move(c)}, std::move(target)};
  return std::get<Objective>(Objective::create(definition, policy));
}

::testing::AssertionResult same_objective(const Objective& a, const Objective& b) {
  const auto pa = a.policy();
  const auto pb = b.policy();
  if (pa.assurance != pb.assurance || !same_double(pa.absolute_tolerance, pb.absolute_tolerance) ||
      !same_double(pa.relative_tolerance, pb.relative_tolerance)) {
    return ::testing::AssertionFailure() << "policies differ";
  }
  // Matching the kinds first is what lets the std::get calls on b below succeed once a's
  // alternative is known.
  if (a.terminal().index() != b.terminal().index()) return ::testing::AssertionFailure() << "terminal kinds differ";
  if (const auto* x = std::get_if<QuadraticTerminal>(&a.terminal())) {
    const auto& y = std::get<QuadraticTerminal>(b.terminal());
    if (auto r = same_matrix(x->quadratic, y.quadratic); !r) return r;
    if (auto r = same_vector(x->linear, y.linear); !r) return r;
    if (!same_double(x->offset, y.offset)) return ::testing::AssertionFailure() << "offsets differ";
    // A quadratic accepted by the factory carries a certificate, so both optionals are
    // dereferenced without a check. Only the computed numbers are compared; the certificate's
    // tolerances come from the policy, already matched above.
    const auto& ca = *a.psd_certificate();
    const auto& cb = *b.psd_certificate();
    return same_bits(
        std::vector<double>{ca.symmetry.asymmetry, ca.spectrum.min_eigenvalue, ca.spectrum.spectral_scale},
        std::vector<double>{cb.symmetry.asymmetry, cb.spectrum.min_eigenvalue, cb.spectrum.spectral_scale});
  }
  // Whatever is not quadratic is taken as a residual norm: an affine objective would make this
  // std::get throw, and neither builder in the tables produces one.
  const auto& x = std::get<ResidualNormTerminal>(a.terminal());
  const auto& y = std::get<ResidualNormTerminal>(b.terminal());
  if (auto r = same_matrix(x.map, y.map); !r) return r;
  if (a.psd_certificate() || b.psd_certificate()) return ::testing::AssertionFailure() << "residual with certificate";
  return same_vector(x.target, y.target);
}

using Built = std::variant<Objective, Diagnostic, StopReport>;

struct SameCase {
  std::string name;
  Built built;
  Objective by_hand;
};

TEST(ObjectiveBuilders, EqualTheObjectiveBuiltByHand) {
  const ObjectivePolicy policy = default_objective_policy();
  EXPECT_EQ(policy.assurance, Assurance::numerical);
  EXPECT_EQ(policy.absolute_tolerance, 1e-8);
  EXPECT_EQ(policy.relative_tolerance, 1e-8);
  // Differs from the default in both tolerances, so a builder that dropped its policy argument
  // would fail the policy comparison.
  const ObjectivePolicy loose{Assurance::numerical, 1e-3, 0.0};
  // The hand-built side spells out the omitted arguments: a missing linear term becomes {0, 0} for
  // a 2x2 Q, a missing target becomes one zero per row, so {0} for the 1x2 map, and a missing
  // offset becomes 0.0.
  const std::vector<SameCase> cases = {
      {"quadratic, zero linear term and offset", quadratic_objective({{2, 0}, {0, 1}}),
       quadratic_by_hand(2, {2, 0, 0, 1}, {0, 0}, 0.0, policy)},
      {"quadratic with all terms and a policy", quadratic_objective({{1}}, std::vector<double>{-2.0}, 1.0, loose),
       quadratic_by_hand(1, {1}, {-2.0}, 1.0, loose)},
      {"residual to the origin", residual_norm_objective({{1, 0}}),
       residual_by_hand(1, 2, {1, 0}, {0}, policy)},
      {"residual to a target", residual_norm_objective({{1, 0}, {0, 1}}, std::vector<double>{3, -0.0}, loose),
       residual_by_hand(2, 2, {1, 0, 0, 1}, {3, -0.0}, loose)},
  };
  for (const auto& c : cases) {
    const auto* o = std::get_if<Objective>(&c.built);
    // Stops the test here, since the next line dereferences o.
    ASSERT_NE(o, nullptr) << c.name;
    EXPECT_TRUE(same_objective(*o, c.by_hand)) << c.name;
  }
}

struct ErrorCase {
  std::string name;
  // The builder runs while the table is being initialised, so this holds the finished outcome and
  // the loop only inspects it.
  Built built;
  DiagnosticKind kind;
  std::string field;
  std::string message;
};

TEST(ObjectiveBuilders, Errors) {
  // Rows are counted from zero, so {{1, 0}, {0}} reports row 1. A list such as {{1, 0}} has even
  // rows and forms a proper 1x2 matrix, so it is Objective::create that turns it down, under
  // objective.shape.
  const std::vector<ErrorCase> cases = {
      {"ragged Q", quadratic_objective({{1, 0}, {0}}), invalid, "objective.Q", "Row 1 has 1 values where row 0 has 2."},
      {"ragged C", residual_norm_objective({{1}, {0, 1}}), invalid, "objective.C",
       "Row 1 has 2 values where row 0 has 1."},
      {"Q not square, from the factory", quadratic_objective({{1, 0}}), invalid, "objective.shape",
       "Quadratic matrix must be square and match the linear term."},
      {"q length, from the factory", quadratic_objective({{1}}, std::vector<double>{1, 2}), invalid, "objective.shape",
       "Quadratic matrix must be square and match the linear term."},
      {"asymmetric Q, from the factory", quadratic_objective({{1, 1}, {0, 1}}), invalid, "objective.symmetry",
       "Quadratic exceeds the symmetry tolerance."},
      {"indefinite Q, from the factory", quadratic_objective({{-1}}), invalid, "objective.psd",
       "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported."},
      {"NaN offset, from the factory", quadratic_objective({{1}}, std::nullopt, nan), invalid, "objective.offset",
       "Offset must be finite."},
      {"r length, from the factory", residual_norm_objective({{1}}, std::vector<double>{0, 0}), invalid,
       "objective.shape", "Residual target must match map rows."},
      {"bad policy, from the factory", residual_norm_objective({{1}}, std::nullopt, {Assurance::numerical, -1.0, 0.0}),
       invalid, "objective.policy", "Tolerances must be finite and nonnegative."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.built, HasDiagnostic(c.kind, c.field, c.message)) << c.name;
  }
}

}  // namespace
}  // namespace qor::optimization
