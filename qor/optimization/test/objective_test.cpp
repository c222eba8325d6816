/*
 * Exercises Objective::create and the objective it returns: which inputs are turned down, in what
 * order the checks speak, and what a successful objective stores. The rejection tables often give
 * input with two faults and expect the message of the earlier check, so reordering the checks
 * breaks them even if each one still works. Creation looks at the policy first, then at the
 * definition, and for quadratics it leaves symmetry and eigenvalues until the cheaper checks have
 * passed. The remaining tests cover the accessors, moved-from objects and the text form of
 * Assurance.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "qor/optimization/objective.hpp"
#include "qor/optimization/test/builders.hpp"
#include "qor/testing/matchers.hpp"
#include "qor/testing/moved_from.hpp"

namespace qor::optimization {
namespace {

using numeric::AuthoredMatrix;
using qor::testing::HasDiagnostic;
using qor::testing::HasStopReport;
using test::affine;
using test::default_policy;
using test::make_objective;
using test::quadratic;
using test::residual;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr auto unsupported = DiagnosticKind::unsupported;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Valid under the default policy and under zero tolerances, so in the policy cases a rejection can
// only come from the policy.
const QuadraticDefinition unit_quadratic = quadratic(1, 1, {1.0}, {0.0}, 0.0);

TEST(ObjectiveCreate, PolicyChecksRunInOrderBeforeTheDefinition) {
  // An enum value other than numerical and validated, made by a cast; creation has to reject such
  // codes instead of assuming a named enumerator.
  const auto unknown = static_cast<Assurance>(2);
  const std::string unknown_message = "Unknown requested assurance.";
  const std::string policy_message = "Tolerances must be finite and nonnegative.";
  // A definition that would itself be rejected shows that the policy is looked at first.
  const ObjectiveDefinition broken = affine({nan}, nan);
  struct Case {
    std::string name;
    ObjectivePolicy policy;
    ObjectiveDefinition definition;
    DiagnosticKind kind;
    std::string field;
    std::string message;
  };
  // Three steps show in the table: the assurance code must be known, then both tolerances must be
  // finite and nonnegative, and only then is validated assurance turned down. So validated with
  // -1e-8 reports objective.policy as invalid, while validated with good tolerances reports
  // objective.assurance as unsupported: a well-formed request that this module cannot serve.
  const std::vector<Case> cases = {
      {"unknown code before negative tolerances", {unknown, -1.0, -1.0}, unit_quadratic, invalid,
       "objective.assurance", unknown_message},
      {"negative code", {static_cast<Assurance>(-1), 1e-8, 1e-8}, unit_quadratic, invalid, "objective.assurance",
       unknown_message},
      {"validated with a negative absolute tolerance", {Assurance::validated, -1e-8, 1e-8}, unit_quadratic, invalid,
       "objective.policy", policy_message},
      {"validated with a NaN relative tolerance", {Assurance::validated, 1e-8, nan}, unit_quadratic, invalid,
       "objective.policy", policy_message},
      {"numerical with an infinite tolerance", {Assurance::numerical, inf, 0.0}, unit_quadratic, invalid,
       "objective.policy", policy_message},
      {"numerical with a negative relative tolerance", {Assurance::numerical, 0.0, -0.5}, unit_quadratic, invalid,
       "objective.policy", policy_message},
      {"validated with valid tolerances", {Assurance::validated, 1e-8, 1e-8}, unit_quadratic, unsupported,
       "objective.assurance",
       "This module supplies numerical arithmetic only; validated evidence is unavailable."},
      {"policy before a broken definition", {Assurance::validated, 0.0, 0.0}, broken, unsupported,
       "objective.assurance",
       "This module supplies numerical arithmetic only; validated evidence is unavailable."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Objective::create(c.definition, c.policy), HasDiagnostic(c.kind, c.field, c.message)) << c.name;
  }
}

TEST(ObjectiveCreate, ZeroTolerancesAreAccepted) {
  // Zero is the lower end of the allowed range. It leaves no slack, which the 1x1 matrix [1] does
  // not need: it is exactly symmetric with eigenvalue 1.
  const Objective objective = make_objective(unit_quadratic, {Assurance::numerical, 0.0, 0.0});
  EXPECT_EQ(objective.policy().absolute_tolerance, 0.0);
}

TEST(ObjectiveCreate, DefinitionRejectionsInCheckOrder) {
  const std::string quadratic_shape = "Quadratic matrix must be square and match the linear term.";
  const std::string matrix_values = "Numeric coefficients must be finite doubles.";
  const std::string vector_values = "Vector values must be finite doubles.";
  const std::string offset = "Offset must be finite.";
  struct Case {
    std::string name;
    ObjectiveDefinition definition;
    std::string field;
    std::string message;
  };
  // Cases with two faults fix the order for a quadratic: matrix values come before the linear
  // term's values and before the shape, the shape before the offset, and the offset before
  // symmetry. For example {1, 5, 0, 1} is asymmetric by 5, yet with offset -inf the answer is
  // objective.offset. For a residual, the NaN in the map is reported although the target is also
  // too long for one row.
  const std::vector<Case> cases = {
      {"affine NaN coefficient before bad offset", affine({1.0, nan}, inf), "numeric.values",
       vector_values},
      {"affine infinite offset", affine({1.0}, inf), "objective.offset", offset},
      {"quadratic 2x3", quadratic(2, 3, {1, 0, 0, 0, 1, 0}, {0, 0}, 0.0), "objective.shape",
       quadratic_shape},
      {"quadratic 2x2 with a linear term of length 3", quadratic(2, 2, {1, 0, 0, 1}, {0, 0, 0}, 0.0),
       "objective.shape", quadratic_shape},
      {"quadratic NaN coefficient before the shape", quadratic(2, 3, {1, nan, 0, 0, 1, 0}, {0}, 0.0),
       "numeric.values", matrix_values},
      {"quadratic matrix before linear term", quadratic(1, 1, {inf}, {nan}, 0.0), "numeric.values",
       matrix_values},
      {"quadratic authored storage too short", quadratic(2, 2, {1, 0, 1}, {0, 0}, 0.0),
       "numeric.dense.storage", "Authored dense storage must equal rows times columns."},
      {"quadratic NaN linear term", quadratic(1, 1, {1}, {nan}, 0.0), "numeric.values", vector_values},
      {"quadratic shape before offset", quadratic(1, 1, {1}, {0, 0}, nan), "objective.shape",
       quadratic_shape},
      {"quadratic offset before the symmetry check", quadratic(2, 2, {1, 5, 0, 1}, {0, 0}, -inf),
       "objective.offset", offset},
      {"residual target length 2 for 3 rows", residual(3, 2, {1, 0, 0, 1, 1, 1}, {0, 0}),
       "objective.shape", "Residual target must match map rows."},
      {"residual NaN map before target", residual(1, 1, {nan}, {0, 0}), "numeric.values",
       matrix_values},
      {"residual NaN target", residual(1, 1, {1}, {nan}), "numeric.values", vector_values},
  };
  for (const auto& c : cases) {
    // The kind is invalid_input throughout, so the table has no column for it.
    EXPECT_THAT(Objective::create(c.definition, default_policy), HasDiagnostic(invalid, c.field, c.message))
        << c.name;
  }
}

TEST(ObjectiveCreate, QuadraticCheckFailuresArePassedOn) {
  // The matrix has eigenvalues -1 and 1, so the negative one lies far outside the 1e-8 tolerances.
  EXPECT_THAT(Objective::create(quadratic(2, 2, {0, 1, 1, 0}, {0, 0}, 0.0), default_policy),
              HasDiagnostic(invalid, "objective.psd",
                            "Negative eigenvalue exceeds the PSD tolerance; indefinite quadratic unsupported."));
  // Multiplying the coefficient 1e300 by the relative tolerance 1e10 gives 1e310, which overflows.
  // Both inputs are acceptable on their own, so the result is a stop report and not a diagnostic.
  EXPECT_THAT(Objective::create(quadratic(1, 1, {1e300}, {0}, 0.0), {Assurance::numerical, 0.0, 1e10}),
              HasStopReport(StopReason::numerical_failure,
                            "Nonrepresentable objective arithmetic or eigensolver failure."));
}

TEST(ObjectiveCreate, StoresCoefficientsPolicyAndCertificate) {
  // The two tolerances differ so that swapping them anywhere between policy and certificate is
  // noticed.
  const ObjectivePolicy policy{Assurance::numerical, 1e-8, 2e-8};

  const Objective a = make_objective(affine({1, 2, 3}, 4.5), policy);
  EXPECT_EQ(a.dimension(), 3u);
  // The alternative's position is checked as well as its type, fixing affine, quadratic and
  // residual norm at 0, 1 and 2. ASSERT is used because the std::get after it would throw on
  // another alternative.
  ASSERT_EQ(a.terminal().index(), 0u);
  EXPECT_EQ(std::get<AffineTerminal>(a.terminal()).offset, 4.5);
  EXPECT_FALSE(a.psd_certificate().has_value());
  EXPECT_EQ(a.policy().assurance, Assurance::numerical);
  EXPECT_EQ(a.policy().absolute_tolerance, 1e-8);
  EXPECT_EQ(a.policy().relative_tolerance, 2e-8);

  // The slightly asymmetric coefficients are kept as given, not replaced by the symmetric part.
  const Objective q = make_objective(quadratic(2, 2, {1, 1e-9, 0, 1}, {5, 6}, -1.0), policy);
  EXPECT_EQ(q.dimension(), 2u);
  ASSERT_EQ(q.terminal().index(), 1u);
  const auto& terminal = std::get<QuadraticTerminal>(q.terminal());
  // Symmetrising would have left 5e-10 in both places.
  EXPECT_EQ(terminal.quadratic.at(0, 1), 1e-9);
  EXPECT_EQ(terminal.quadratic.at(1, 0), 0.0);
  EXPECT_EQ(terminal.linear.at(1), 6.0);
  EXPECT_EQ(terminal.offset, -1.0);
  ASSERT_TRUE(q.psd_certificate().has_value());
  const PsdCertificate& certificate = *q.psd_certificate();
  // The policy's tolerances are recorded in both parts of the certificate, next to the asymmetry
  // found: |1e-9 - 0| = 1e-9, within the absolute tolerance of 1e-8.
  EXPECT_EQ(certificate.symmetry.absolute_tolerance, 1e-8);
  EXPECT_EQ(certificate.symmetry.relative_tolerance, 2e-8);
  EXPECT_EQ(certificate.symmetry.asymmetry, 1e-9);
  EXPECT_EQ(certificate.spectrum.absolute_tolerance, 1e-8);
  EXPECT_EQ(certificate.spectrum.relative_tolerance, 2e-8);

  // The dimension comes from the columns, 2, and the target length from the rows, 3; a 3x2 map
  // keeps the two apart.
  const Objective r = make_objective(residual(3, 2, {1, 0, 0, 1, 1, 1}, {0, 0, 1}), policy);
  EXPECT_EQ(r.dimension(), 2u);
  ASSERT_EQ(r.terminal().index(), 2u);
  EXPECT_EQ(std::get<ResidualNormTerminal>(r.terminal()).target.size(), 3u);
  EXPECT_FALSE(r.psd_certificate().has_value());

  // A quadratic without coordinates is legal and still certified; with no eigenvalues to take a
  // minimum of, the certificate holds 0.0.
  const Objective empty = make_objective(quadratic(0, 0, {}, {}, 2.0), policy);
  EXPECT_EQ(empty.dimension(), 0u);
  ASSERT_TRUE(empty.psd_certificate().has_value());
  EXPECT_EQ(empty.psd_certificate()->spectrum.min_eigenvalue, 0.0);
}

TEST(ObjectiveOwnership, AMovedFromObjectiveStaysTheObjectiveItWas) {
  const Objective other = make_objective(affine({1.0}, 0.0));
  // One point serves all three kinds because each has dimension 2; their values there are -0.5,
  // 3.25 and 5.5.
  const std::vector<double> point{0.5, -2.0};
  const std::vector<Objective> kinds = {
      make_objective(affine({1.0, 2.0}, 3.0)),
      make_objective(quadratic(2, 2, {2, 0, 0, 2}, {1, 1}, 0.5)),
      make_objective(residual(1, 2, {1, 1}, {4})),
  };
  for (const Objective& objective : kinds) {
    SCOPED_TRACE(objective.terminal().index());
    // The first callback exposes where the terminal is stored, the second gathers what a caller
    // can observe.
    testing::ExpectMovesKeepTheSource(
        objective, other, [](const Objective& o) { return &o.terminal(); },
        [&](const Objective& o) {
          // Evaluation belongs in the tuple because it reads the coefficients themselves, which
          // the dimension, tolerance and certificate flag would not reveal.
          return std::tuple(o.dimension(), o.policy().absolute_tolerance, o.psd_certificate().has_value(),
                            o.evaluate(point));
        });
  }
}

TEST(ObjectiveText, AssuranceNames) {
  EXPECT_EQ(to_string(Assurance::numerical), "numerical");
  EXPECT_EQ(to_string(Assurance::validated), "validated");
  // A value without a name still gives text, with its number in parentheses.
  EXPECT_EQ(to_string(static_cast<Assurance>(7)), "Assurance(7)");
}

}  // namespace
}  // namespace qor::optimization
