/*
 * Turns an authored definition into an immutable objective, or into the result of the first check
 * that fails. The policy is tested first, then the parts of the definition are converted to
 * validated matrices and vectors, and only then are their shapes compared. A quadratic goes on to
 * the eigenvalue check, whose certificate is stored beside the terminal. The later queries rely on
 * these checks and do not repeat them.
 */
#include "qor/optimization/objective.hpp"

#include "qor/numeric/finite.hpp"
#include "qor/numeric/float_environment.hpp"

namespace qor::optimization {
namespace {

using Created = std::variant<Objective, Diagnostic, StopReport>;

Diagnostic offset_diagnostic() { return invalid_input("objective.offset", "Offset must be finite."); }

Diagnostic shape_diagnostic(const char* message) { return invalid_input("objective.shape", message); }

// The first failed policy check, in the order assurance code, tolerances, assurance support.
std::optional<Diagnostic> policy_failure(const ObjectivePolicy& policy) {
  // An enum with a fixed underlying type can hold any 32-bit code, such as a cast 7, so both known
  // values are compared explicitly.
  if (policy.assurance != Assurance::numerical && policy.assurance != Assurance::validated) {
    return invalid_input("objective.assurance", "Unknown requested assurance.");
  }
  const double a = policy.absolute_tolerance;
  const double r = policy.relative_tolerance;
  // Finiteness needs its own test because a NaN compares false with 0.0 and would pass the sign
  // tests. Zero is accepted for either tolerance.
  if (!is_finite(a) || !is_finite(r) || a < 0.0 || r < 0.0) {
    return invalid_input("objective.policy", "Tolerances must be finite and nonnegative.");
  }
  // Tested last, so a validated request with a negative tolerance is reported as a policy error
  // rather than as unsupported.
  if (policy.assurance == Assurance::validated) {
    return unsupported("objective.assurance",
                       "This module supplies numerical arithmetic only; validated evidence is unavailable.");
  }
  return std::nullopt;
}

}  // namespace

std::variant<Objective, Diagnostic, StopReport> Objective::create(const ObjectiveDefinition& definition,
                                                                  const ObjectivePolicy& policy) {
  const numeric::FloatEnvironmentGuard environment;
  if (auto failure = policy_failure(policy)) return *std::move(failure);

  // Each successful branch ends here, so nothing is allocated for the objective until its checks
  // have passed.
  auto store = [&policy](Terminal terminal, std::optional<PsdCertificate> certificate) -> Created {
    return Objective(std::make_shared<const detail::ObjectiveStorage>(
        detail::ObjectiveStorage{std::move(terminal), policy, std::move(certificate)}));
  };

  if (const auto* affine = std::get_if<AffineDefinition>(&definition)) {
    auto coefficients = numeric::Vector::create(affine->coefficients);
    if (auto* d = std::get_if<Diagnostic>(&coefficients)) return std::move(*d);
    if (!is_finite(affine->offset)) return offset_diagnostic();
    return store(AffineTerminal{std::get<numeric::Vector>(std::move(coefficients)), affine->offset}, std::nullopt);
  }

  if (const auto* quadratic = std::get_if<QuadraticDefinition>(&definition)) {
    auto matrix = numeric::Matrix::create(quadratic->quadratic);
    if (auto* d = std::get_if<Diagnostic>(&matrix)) return std::move(*d);
    auto linear = numeric::Vector::create(quadratic->linear);
    if (auto* d = std::get_if<Diagnostic>(&linear)) return std::move(*d);
    const auto& q = std::get<numeric::Matrix>(matrix);
    const auto& l = std::get<numeric::Vector>(linear);
    // Must come before check_quadratic, which never sees the linear term: a 2 x 2 Q with three
    // linear entries is refused only here.
    if (q.rows() != q.cols() || q.cols() != l.size()) {
      return shape_diagnostic("Quadratic matrix must be square and match the linear term.");
    }
    if (!is_finite(quadratic->offset)) return offset_diagnostic();
    auto checked = check_quadratic(q, policy.absolute_tolerance, policy.relative_tolerance);
    if (auto* d = std::get_if<Diagnostic>(&checked)) return std::move(*d);
    if (auto* s = std::get_if<StopReport>(&checked)) return std::move(*s);
    // Stores Q as authored, not the symmetrised and scaled copy that the eigenvalue check works
    // on, so a small accepted asymmetry remains in the coefficients.
    return store(QuadraticTerminal{q, l, quadratic->offset}, std::get<PsdCertificate>(std::move(checked)));
  }

  // The last alternative is taken without a test; a fourth kind of definition would need its own
  // branch above, or std::get would throw here.
  const auto& residual = std::get<ResidualNormDefinition>(definition);
  auto map = numeric::Matrix::create(residual.map);
  if (auto* d = std::get_if<Diagnostic>(&map)) return std::move(*d);
  auto target = numeric::Vector::create(residual.target);
  if (auto* d = std::get_if<Diagnostic>(&target)) return std::move(*d);
  const auto& c = std::get<numeric::Matrix>(map);
  const auto& r = std::get<numeric::Vector>(target);
  // Only the rows are constrained. A 3 x 2 map needs a target of three entries, and the objective
  // then takes points of length 2.
  if (r.size() != c.rows()) return shape_diagnostic("Residual target must match map rows.");
  return store(ResidualNormTerminal{c, r}, std::nullopt);
}

std::size_t Objective::dimension() const noexcept {
  const Terminal& t = storage_->terminal;
  if (const auto* affine = std::get_if<AffineTerminal>(&t)) return affine->coefficients.size();
  // The linear term's length stands for both sides of Q, because create refused any other shape.
  if (const auto* quadratic = std::get_if<QuadraticTerminal>(&t)) return quadratic->linear.size();
  return std::get_if<ResidualNormTerminal>(&t)->map.cols();
}

std::string to_string(Assurance assurance) {
  switch (assurance) {
    case Assurance::numerical: return "numerical";
    case Assurance::validated: return "validated";
  }
  return "Assurance(" + std::to_string(static_cast<std::int32_t>(assurance)) + ")";
}

}  // namespace qor::optimization
