/*
 * Checks time_invariant_system against systems assembled by hand through System::create, and
 * checks the Diagnostic it gives for bad input. The first test compares dimensions, times and the
 * stored coefficients of each stage. The second separates ragged rows, reported for the matrix
 * concerned, from faults that only the system's own validation finds.
 */
#include "qor/model/builders.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "qor/testing/matchers.hpp"
#include "qor/testing/same_values.hpp"

namespace qor::model {
namespace {

using numeric::AuthoredMatrix;
using qor::testing::HasDiagnostic;
using qor::testing::same_bits;
using qor::testing::same_matrix;
using qor::testing::same_vector;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// x+ = A x + B u + E w + c with the row-major values of each coefficient.
System by_hand(SystemDimensions dims, std::vector<double> a, std::vector<double> b, std::vector<double> e,
               std::vector<double> c, const std::vector<double>& times) {
  const std::size_t n = dims.state_dim;
  AuthoredDynamics dynamics{AuthoredMatrix{n, n, std::move(a)}, AuthoredMatrix{n, dims.control_dim, std::move(b)},
                            AuthoredMatrix{n, dims.external_dim, std::move(e)}, std::move(c)};
  // Throws if System::create refuses the values, so a mistake in a hand-written expectation shows
  // up while the case table is being built.
  return std::get<System>(System::create(SystemSpec{dims, TimeDomain::discrete, std::move(dynamics), {}}, times));
}

::testing::AssertionResult same_system(const System& a, const System& b) {
  if (!(a.dimensions() == b.dimensions())) return ::testing::AssertionFailure() << "dimensions differ";
  if (auto r = same_bits(a.state_times(), b.state_times()); !r) return r << " (state times)";
  // Channels are not compared: a channel on either side counts as a difference.
  if (!a.channels().empty() || !b.channels().empty()) return ::testing::AssertionFailure() << "channels";
  // The loop is bounded by a's horizon alone and stored_stage does not check k, so b must have as
  // many stages. The comparison of state times has to come before it.
  for (std::size_t k = 0; k < a.horizon(); ++k) {
    const Dynamics& x = a.stored_stage(k);
    const Dynamics& y = b.stored_stage(k);
    for (auto r :
         {same_matrix(x.A, y.A), same_matrix(x.B, y.B), same_matrix(x.E, y.E), same_vector(x.offset, y.offset)}) {
      if (!r) return r << " (stage " << k << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

struct SameCase {
  std::string name;
  // Kept as the variant, so that a refused build is reported under its case name instead of
  // throwing while the table is filled.
  std::variant<System, Diagnostic> built;
  System by_hand;
};

TEST(TimeInvariantSystem, EqualsTheSystemBuiltByHand) {
  // Left out, E is expected to be the n x n identity, which makes p = 2 in the first case, and c
  // to be zero. The number is the horizon: 3 gives the times 0, 1, 2, 3. A single row without
  // values stands for a matrix of one row and no columns, hence m = 0 and p = 0 in the third case.
  // With horizon 0 there is no stage to compare, only dimensions and times.
  const std::vector<SameCase> cases = {
      {"double integrator: E identity, c zero", time_invariant_system({{1, 1}, {0, 1}}, {{0.5}, {1}}, 3),
       by_hand({2, 1, 2}, {1, 1, 0, 1}, {0.5, 1}, {1, 0, 0, 1}, {0, 0}, {0, 1, 2, 3})},
      {"given E and c",
       time_invariant_system({{1, 1}, {0, 1}}, {{0.5}, {1}}, 1, numeric::Rows{{0}, {1}},
                             std::vector<double>{0.25, -0.0}),
       by_hand({2, 1, 1}, {1, 1, 0, 1}, {0.5, 1}, {0, 1}, {0.25, -0.0}, {0, 1})},
      {"no controls, no disturbance", time_invariant_system({{0.5}}, {{}}, 2, numeric::Rows{{}}),
       by_hand({1, 0, 0}, {0.5}, {}, {}, {0}, {0, 1, 2})},
      {"no stages", time_invariant_system({{2}}, {{1}}, 0), by_hand({1, 1, 1}, {2}, {1}, {1}, {0}, {0})},
  };
  for (const auto& c : cases) {
    const auto* s = std::get_if<System>(&c.built);
    // Ends the test on a refused build, because s is dereferenced on the next line.
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_TRUE(same_system(*s, c.by_hand)) << c.name;
  }
}

struct ErrorCase {
  std::string name;
  std::variant<System, Diagnostic> built;
  DiagnosticKind kind;
  std::string field;
  std::string message;
};

TEST(TimeInvariantSystem, Errors) {
  const std::string dynamics = "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage";
  // Row 0 sets the width that later rows are held to: {{1, 1}, {0}} fails at row 1 with 1 value
  // against 2. The other inputs have even rows and so get as far as System::create: {{1, 1}} is a
  // proper 1 x 2 matrix, but A must be n x n. Their expected text is the one dynamics_diagnostic
  // returns, and the two must be changed together.
  const std::vector<ErrorCase> cases = {
      {"ragged A", time_invariant_system({{1, 1}, {0}}, {{0}, {1}}, 1), invalid, "model.A",
       "Row 1 has 1 values where row 0 has 2."},
      {"ragged B", time_invariant_system({{1, 1}, {0, 1}}, {{0}, {1, 2}}, 1), invalid, "model.B",
       "Row 1 has 2 values where row 0 has 1."},
      {"ragged E", time_invariant_system({{1, 1}, {0, 1}}, {{0}, {1}}, 1, numeric::Rows{{1, 0}, {1}}), invalid,
       "model.E", "Row 1 has 1 values where row 0 has 2."},
      {"A not square, from the factory", time_invariant_system({{1, 1}}, {{0}}, 1), invalid,
       "model.dynamics.coefficients", dynamics},
      {"B rows differ from A, from the factory", time_invariant_system({{1}}, {{0}, {1}}, 1), invalid,
       "model.dynamics.coefficients", dynamics},
      {"c length differs, from the factory",
       time_invariant_system({{1}}, {{0}}, 1, std::nullopt, std::vector<double>{0, 0}), invalid,
       "model.dynamics.coefficients", dynamics},
      {"NaN coefficient, from the factory", time_invariant_system({{nan}}, {{0}}, 1), invalid,
       "model.dynamics.coefficients", dynamics},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.built, HasDiagnostic(c.kind, c.field, c.message)) << c.name;
  }
}

}  // namespace
}  // namespace qor::model
