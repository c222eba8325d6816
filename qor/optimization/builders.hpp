#pragma once
// The two terminal objectives a search usually minimises, in one call each. A builder checks
// only its own input form (rows of equal length), then calls Objective::create and returns its
// result unchanged, so asymmetric or indefinite Q, shapes that do not fit and nonfinite values
// are refused exactly as the factory refuses them.

#include <optional>
#include <variant>
#include <vector>

#include "qor/numeric/builders.hpp"
#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/stop_report.hpp"
#include "qor/optimization/objective.hpp"

namespace qor::optimization {

// The policy the builders use unless given one: numerical arithmetic, and 1e-8 absolute and
// 1e-8 relative tolerance in the symmetry and positive-semidefiniteness checks (the same
// tolerances a RunControl uses for containment by default).
[[nodiscard]] ObjectivePolicy default_objective_policy() noexcept;

// 0.5*x'Q*x + q'x + offset; q defaults to zero (one entry per row of Q). Ragged rows: field
// "objective.Q".
[[nodiscard]] std::variant<Objective, Diagnostic, StopReport> quadratic_objective(
    const numeric::Rows& Q, const std::optional<std::vector<double>>& q = std::nullopt, double offset = 0.0,
    const ObjectivePolicy& policy = default_objective_policy());

// ||C x - r||_2; r defaults to zero (one entry per row of C). Ragged rows: field "objective.C".
[[nodiscard]] std::variant<Objective, Diagnostic, StopReport> residual_norm_objective(
    const numeric::Rows& C, const std::optional<std::vector<double>>& r = std::nullopt,
    const ObjectivePolicy& policy = default_objective_policy());

}  // namespace qor::optimization
