#pragma once
// Terminal objectives: the function whose worst value over the reachable terminal states a search
// minimises. An Objective is validated once at creation (a quadratic one also passes a symmetry and
// positive-semidefiniteness check whose certificate it keeps), is immutable afterwards, and is
// evaluated in plain double arithmetic in one fixed operation order. Coefficients are stored as
// the caller gave them; nothing is ever repaired to make a check pass. Moving an Objective copies
// the handle: a moved-from Objective is still the same objective, and every operation on it is valid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/stop_report.hpp"
#include "qor/numeric/vector.hpp"

namespace qor::optimization {

// Which arithmetic the caller asks for. Only numerical arithmetic is offered; validated is refused.
enum class Assurance : std::int32_t { numerical = 0, validated = 1 };

// "numerical", "validated"; an out-of-range code as "Assurance(7)".
[[nodiscard]] std::string to_string(Assurance assurance);

// Every tolerance test against a magnitude s is: deviation <= relative_tolerance * s + absolute_tolerance.
struct ObjectivePolicy {
  Assurance assurance;        // numerical; validated is refused
  double absolute_tolerance;  // added to the scaled tolerance
  double relative_tolerance;  // multiplies the magnitude s
};

// c'x + offset.
struct AffineDefinition {
  std::vector<double> coefficients;  // c, one per state coordinate
  double offset;                     // added to c'x
};

// 0.5*x'Q*x + q'x + offset, with Q square and symmetric positive semidefinite within the policy.
struct QuadraticDefinition {
  numeric::AuthoredMatrix quadratic;  // Q, n x n
  std::vector<double> linear;         // q, n entries
  double offset;                      // added to the quadratic and linear terms
};

// The Euclidean terminal residual norm ||C x - r||_2.
struct ResidualNormDefinition {
  numeric::AuthoredMatrix map;  // C, one column per state coordinate
  std::vector<double> target;   // r, one entry per row of C
};

// Alternative order is part of the interface and matches Terminal.
using ObjectiveDefinition = std::variant<AffineDefinition, QuadraticDefinition, ResidualNormDefinition>;

// A validated AffineDefinition.
struct AffineTerminal {
  numeric::Vector coefficients;  // c
  double offset;                 // as given
};

// A validated QuadraticDefinition.
struct QuadraticTerminal {
  numeric::Matrix quadratic;  // Q, symmetric positive semidefinite within the policy
  numeric::Vector linear;     // q
  double offset;              // as given
};

// A validated ResidualNormDefinition.
struct ResidualNormTerminal {
  numeric::Matrix map;     // C
  numeric::Vector target;  // r
};

// The stored objective; the alternative order matches ObjectiveDefinition.
using Terminal = std::variant<AffineTerminal, QuadraticTerminal, ResidualNormTerminal>;

// asymmetry is the largest |Q(i,j) - Q(j,i)|.
struct SymmetryCheck {
  double absolute_tolerance;  // the policy's
  double relative_tolerance;  // the policy's
  double asymmetry;           // the largest |Q(i,j) - Q(j,i)|
  std::string method;         // the name of the check, e.g. "qor.objectives.symmetry.v1"
};

// Eigenvalues of the symmetric part of Q. reserved is always 0.0 and read by nobody.
struct SpectrumCheck {
  double absolute_tolerance;  // the policy's
  double relative_tolerance;  // the policy's
  double reserved;            // 0.0
  std::string method;         // the name of the eigenvalue computation
  double min_eigenvalue;      // the least eigenvalue
  double spectral_scale;      // largest absolute eigenvalue
};

// The evidence that a quadratic passed its checks, with the policy's tolerances in both parts.
struct PsdCertificate {
  SymmetryCheck symmetry;  // Q against its transpose
  SpectrumCheck spectrum;  // the least eigenvalue of its symmetric part
};

// The value, the Diagnostic of a rejected point, or a numerical_failure StopReport.
using EvaluationResult = std::variant<double, Diagnostic, StopReport>;

namespace detail {

struct ObjectiveStorage {
  Terminal terminal;
  ObjectivePolicy policy;  // as given; its assurance is always numerical
  std::optional<PsdCertificate> psd_certificate;  // present exactly for quadratic objectives
};

}  // namespace detail

// An immutable terminal objective (see the header's opening comment).
class Objective {
 public:
  // Declared so that no move operations are: a move is this copy, which shares the immutable
  // payload and leaves the source a valid handle (a stolen pointer would leave it null).
  Objective(const Objective&) noexcept = default;
  Objective& operator=(const Objective&) noexcept = default;

  // Validates the policy, then the definition; the first failed check's Diagnostic, or a
  // numerical_failure StopReport of the quadratic check, is returned and nothing is stored.
  [[nodiscard]] static std::variant<Objective, Diagnostic, StopReport> create(const ObjectiveDefinition& definition,
                                                                              const ObjectivePolicy& policy);

  // The length of points evaluate accepts: coefficients, linear term, or columns of the map.
  [[nodiscard]] std::size_t dimension() const noexcept;
  // The policy as given at creation.
  [[nodiscard]] ObjectivePolicy policy() const noexcept { return storage_->policy; }
  // The validated coefficients.
  [[nodiscard]] const Terminal& terminal() const noexcept { return storage_->terminal; }
  // The certificate of a quadratic objective's checks; empty for the other kinds.
  [[nodiscard]] const std::optional<PsdCertificate>& psd_certificate() const noexcept {
    return storage_->psd_certificate;
  }

  // Reads the stored coefficients in place and allocates nothing unless it fails.
  [[nodiscard]] EvaluationResult evaluate(std::span<const double> point) const;

 private:
  explicit Objective(std::shared_ptr<const detail::ObjectiveStorage> storage) : storage_(std::move(storage)) {}
  std::shared_ptr<const detail::ObjectiveStorage> storage_;
};

// The symmetry and positive-semidefiniteness check of a quadratic term, on the symmetric part
// scaled by the largest coefficient magnitude. Q must be square ("objective.shape" otherwise).
// The tolerances are not checked here (Objective::create checks its policy first): a nonfinite
// one ends in the numerical_failure StopReport, a negative one only makes the tests stricter.
[[nodiscard]] std::variant<PsdCertificate, Diagnostic, StopReport> check_quadratic(const numeric::Matrix& quadratic,
                                                                                   double absolute_tolerance,
                                                                                   double relative_tolerance);

}  // namespace qor::optimization
