#include "qor/planning/worst_case.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "qor/numeric/finite.hpp"
#include "qor/numeric/float_environment.hpp"
#include "qor/optimization/evaluate_internal.hpp"
#include "qor/planning/worst_case_internal.hpp"

namespace qor::planning {
namespace {

constexpr const char* cancelled_message = "Worst-case vertex evaluation cancelled.";
constexpr const char* deadline_message = "Worst-case vertex evaluation deadline expired.";

StopReport nonfinite_value() { return StopReport{StopReason::numerical_failure, "Nonfinite objective evaluation."}; }

// The evaluation loop over rows stored in place, vertex i at vertices + i * row_stride. Vertices
// are evaluated a block at a time, so that the objective's arithmetic runs in one tight loop; the
// polls that precede the block's vertices are made first, and a stop seen before vertex j of the
// block ends the call only after the vertices before j, whose failures come first, have been
// evaluated: the outcome is the one of polling right before each vertex.
WorstCaseOutcome evaluate_in_blocks(const double* vertices, std::ptrdiff_t row_stride, std::size_t count, std::size_t n,
                                    const optimization::Objective& objective, const RunControl& control) {
  constexpr std::size_t block = 32;
  double values[block];
  double best = -std::numeric_limits<double>::infinity();
  std::size_t best_index = 0;
  for (std::size_t first = 0; first < count; first += block) {
    const std::size_t size = std::min(block, count - first);
    std::optional<StopReport> stop;
    std::size_t polled = 0;
    while (polled < size && !(stop = poll_run_control(control, cancelled_message, deadline_message))) ++polled;
    const double* rows = vertices + static_cast<std::ptrdiff_t>(first) * row_stride;
    auto failure = optimization::detail::evaluate_rows(objective, rows, row_stride, polled, values);
    const std::size_t valued = failure ? failure->index : polled;
    for (std::size_t j = 0; j < valued; ++j) {
      if (!is_finite(values[j])) return nonfinite_value();
      if (values[j] > best) {
        best = values[j];
        best_index = first + j;
      }
    }
    if (failure) {
      if (auto* d = std::get_if<Diagnostic>(&failure->result)) return as_list(std::move(*d));
      return std::get<StopReport>(std::move(failure->result));
    }
    if (stop) return std::move(*stop);
  }
  // The maximiser is the first vertex attaining the value: the comparison above is strict.
  const double* row = vertices + static_cast<std::ptrdiff_t>(best_index) * row_stride;
  return WorstCaseValue{best, std::vector<double>(row, row + n), count, Assurance::numerical};
}

}  // namespace

WorstCaseOutcome detail::worst_case_of_rows(const double* vertices, std::size_t count, std::size_t n,
                                            const optimization::Objective& objective, std::size_t max_vertices,
                                            const RunControl& control) {
  // The steps of evaluate_worst_case for such a set, in its order.
  if (count == 0) return EmptyVertexSet{};
  if (count > max_vertices) {
    return as_list(unsupported("worst_case.capacity", "Vertex count exceeds the caller limit."));
  }
  if (auto stop = poll_run_control(control, cancelled_message, deadline_message)) return std::move(*stop);
  if (n == 0) return evaluate_in_blocks(nullptr, 0, count, 0, objective, control);
  return evaluate_in_blocks(vertices, static_cast<std::ptrdiff_t>(n), count, n, objective, control);
}

WorstCaseOutcome evaluate_worst_case(const sets::Set& set, const optimization::Objective& objective,
                                     std::size_t max_vertices, const RunControl& control) {
  const numeric::FloatEnvironmentGuard environment;
  const std::size_t n = objective.dimension();
  if (n != set.stored_description().ambient_dimension) {
    return as_list(invalid_input("worst_case.dimension", "Set and objective dimensions differ."));
  }
  const auto& rep = set.stored_representation();
  if (std::holds_alternative<sets::EmptyRepresentation>(rep)) return EmptyVertexSet{};

  // Vertex i is vertices[i * n, (i + 1) * n): the rows of a V matrix are read in place.
  const double* vertices = nullptr;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t col_stride = 1;
  std::size_t count = 1;
  if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) {
    if (v->R.rows() != 0) return as_list(unsupported("worst_case.bounded", "V rays make the set unbounded."));
    if (v->V.rows() == 0) return EmptyVertexSet{};
    count = v->V.rows();
    if (const auto* dense = v->V.dense()) {
      vertices = dense->values.data();
      row_stride = dense->row_stride;
      col_stride = dense->col_stride;
    }
  } else if (const auto* s = std::get_if<sets::SingletonRepresentation>(&rep)) {
    vertices = s->point.values().data();
  } else {
    return as_list(
        unsupported("worst_case.representation", "A complete bounded native V description or singleton is required."));
  }
  if (count > max_vertices) {
    return as_list(unsupported("worst_case.capacity", "Vertex count exceeds the caller limit."));
  }

  if (auto stop = poll_run_control(control, cancelled_message, deadline_message)) return std::move(*stop);
  // Rows are contiguous unless the vertex matrix is column-major or strided; only then is a
  // point gathered into a buffer.
  const bool contiguous = n == 0 || (vertices != nullptr && (col_stride == 1 || n == 1));
  // Points without coordinates read nothing, so they need no address.
  if (n == 0) return evaluate_in_blocks(nullptr, 0, count, 0, objective, control);
  if (contiguous) return evaluate_in_blocks(vertices, row_stride, count, n, objective, control);
  std::vector<double> gathered(n);
  double best = -std::numeric_limits<double>::infinity();
  std::vector<double> maximizer;
  for (std::size_t i = 0; i < count; ++i) {
    if (auto stop = poll_run_control(control, cancelled_message, deadline_message)) return std::move(*stop);
    const auto& V = std::get<sets::VRepresentation>(rep).V;
    for (std::size_t j = 0; j < n; ++j) gathered[j] = V.at(i, j);
    auto result = objective.evaluate(gathered);
    if (auto* d = std::get_if<Diagnostic>(&result)) return as_list(std::move(*d));
    if (auto* stop = std::get_if<StopReport>(&result)) return std::move(*stop);
    const double value = std::get<double>(result);
    if (!is_finite(value)) return nonfinite_value();
    if (value > best) {
      best = value;
      maximizer = gathered;
    }
  }
  return WorstCaseValue{best, std::move(maximizer), count, Assurance::numerical};
}

}  // namespace qor::planning
