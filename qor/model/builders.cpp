/*
 * Turns plain row lists into the authored matrices, default terms and state times that
 * System::create takes, stopping at the first matrix whose rows cannot be converted.
 */
#include "qor/model/builders.hpp"

#include <utility>

namespace qor::model {

std::variant<System, Diagnostic> time_invariant_system(const numeric::Rows& A, const numeric::Rows& B,
                                                       std::size_t stages, const std::optional<numeric::Rows>& E,
                                                       const std::optional<std::vector<double>>& c) {
  auto a = numeric::authored_from_rows(A, "model.A");
  if (auto* d = std::get_if<Diagnostic>(&a)) return std::move(*d);
  auto b = numeric::authored_from_rows(B, "model.B");
  if (auto* d = std::get_if<Diagnostic>(&b)) return std::move(*d);
  const std::size_t n = A.size();
  // When E is given this value is only a placeholder, so no n * n storage is filled for it; the
  // converted E replaces it whole, column count included.
  numeric::AuthoredMatrix e{n, n, std::vector<double>(E ? 0 : n * n, 0.0)};
  if (E) {
    auto given = numeric::authored_from_rows(*E, "model.E");
    if (auto* d = std::get_if<Diagnostic>(&given)) return std::move(*d);
    e = std::get<numeric::AuthoredMatrix>(std::move(given));
  } else {
    // Row-major diagonal: for n = 2 the ones land at indices 0 and 3.
    for (std::size_t i = 0; i < n; ++i) e.values[i * n + i] = 1.0;
  }
  // Must come before stages + 1 is formed: at the largest size_t that sum wraps to 0 and the loop
  // below would write into an empty vector.
  if (stages >= std::vector<double>().max_size()) {
    return unsupported("model.stages", "The number of stages exceeds the largest storable list of state times.");
  }
  std::vector<double> times(stages + 1);
  // T stages need T + 1 times: stages = 2 gives 0, 1, 2.
  for (std::size_t k = 0; k <= stages; ++k) times[k] = static_cast<double>(k);

  auto& b_matrix = std::get<numeric::AuthoredMatrix>(b);
  // B's column count is its row length; with no rows the control dimension is zero.
  const SystemDimensions dimensions{n, b_matrix.cols, e.cols};
  const SystemSpec system_spec{dimensions, TimeDomain::discrete,
                        AuthoredDynamics{std::get<numeric::AuthoredMatrix>(std::move(a)), std::move(b_matrix),
                                         std::move(e), c ? *c : std::vector<double>(n, 0.0)},
                        {}};
  return System::create(system_spec, times);
}

}  // namespace qor::model
