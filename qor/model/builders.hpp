#pragma once
// A time-invariant system in one call: x+ = A x + B u + E w + c over T stages, at state times
// 0, 1, ..., T. The builder checks only its own input form (rows of equal length per matrix),
// then calls System::create and returns its result unchanged, so shapes that do not fit
// together and nonfinite coefficients are refused exactly as the factory refuses them.

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "qor/model/system.hpp"
#include "qor/numeric/builders.hpp"
#include "qor/numeric/diagnostic.hpp"

namespace qor::model {

// n is the number of rows of A, m the row length of B (0 when B has no rows), and p the row
// length of E. E defaults to the n x n identity (the disturbance enters every state), c to zero.
// Ragged rows are refused with field "model.A", "model.B" or "model.E".
[[nodiscard]] std::variant<System, Diagnostic> time_invariant_system(
    const numeric::Rows& A, const numeric::Rows& B, std::size_t stages,
    const std::optional<numeric::Rows>& E = std::nullopt, const std::optional<std::vector<double>>& c = std::nullopt);

}  // namespace qor::model
