/*
 * Turns rows of numbers into an authored matrix, adds the remaining terms and passes the
 * definition to the objective factory. Ragged rows end the call with a Diagnostic before the
 * factory runs. An omitted vector is filled in here, since the factory needs its full length.
 */
#include "qor/optimization/builders.hpp"

#include <utility>

namespace qor::optimization {

ObjectivePolicy default_objective_policy() noexcept {
  return ObjectivePolicy{Assurance::numerical, 1e-8, 1e-8};
}

std::variant<Objective, Diagnostic, StopReport> quadratic_objective(const numeric::Rows& Q,
                                                                    const std::optional<std::vector<double>>& q,
                                                                    double offset, const ObjectivePolicy& policy) {
  auto authored = numeric::authored_from_rows(Q, "objective.Q");
  if (auto* d = std::get_if<Diagnostic>(&authored)) return std::move(*d);
  // The default q is sized by the rows of Q, so for a 2 x 3 Q it holds two zeros and the factory's
  // squareness test still refuses the matrix.
  return Objective::create(QuadraticDefinition{std::get<numeric::AuthoredMatrix>(std::move(authored)),
                                               q ? *q : std::vector<double>(Q.size(), 0.0), offset},
                           policy);
}

std::variant<Objective, Diagnostic, StopReport> residual_norm_objective(const numeric::Rows& C,
                                                                        const std::optional<std::vector<double>>& r,
                                                                        const ObjectivePolicy& policy) {
  auto authored = numeric::authored_from_rows(C, "objective.C");
  if (auto* d = std::get_if<Diagnostic>(&authored)) return std::move(*d);
  // One zero per row, not per column: a 3 x 2 C gets three zeros, which is the length the factory
  // compares with the map's rows.
  return Objective::create(ResidualNormDefinition{std::get<numeric::AuthoredMatrix>(std::move(authored)),
                                                  r ? *r : std::vector<double>(C.size(), 0.0)},
                           policy);
}

}  // namespace qor::optimization
