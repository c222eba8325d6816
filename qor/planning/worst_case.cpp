#include "qor/planning/worst_case.hpp"

#include <limits>
#include <span>
#include <utility>

#include "qor/numeric/finite.hpp"

namespace qor::planning {
namespace {

constexpr const char* cancelled_message = "Worst-case vertex evaluation cancelled.";
constexpr const char* deadline_message = "Worst-case vertex evaluation deadline expired.";

std::vector<Diagnostic> reject(DiagnosticKind kind, const char* field, const char* message) {
  return single_diagnostic(field, message, static_cast<std::int32_t>(kind));
}

}  // namespace

WorstCaseOutcome evaluate_worst_case(const sets::Set& set, const optimization::Objective& objective,
                                     std::size_t max_vertices, const RunControl& control) {
  const std::size_t n = objective.dimension();
  if (n != set.stored_description().ambient_dimension) {
    return reject(DiagnosticKind::invalid_input, "worst_case.dimension", "Set and objective dimensions differ.");
  }
  const auto& rep = set.stored_representation();
  if (std::holds_alternative<sets::EmptyRepresentation>(rep)) return EmptyVertexSet{};

  // Vertex i is vertices[i * n, (i + 1) * n): the rows of a V matrix are read in place.
  const double* vertices = nullptr;
  std::ptrdiff_t row_stride = 0;
  std::ptrdiff_t col_stride = 1;
  std::size_t count = 1;
  if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) {
    if (v->R.rows() != 0) return reject(DiagnosticKind::unsupported, "worst_case.bounded", "V rays make the set unbounded.");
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
    return reject(DiagnosticKind::unsupported, "worst_case.representation",
                  "A complete bounded native V description or singleton is required.");
  }
  if (count > max_vertices) {
    return reject(DiagnosticKind::unsupported, "worst_case.capacity", "Vertex count exceeds the caller limit.");
  }

  if (auto stop = poll_run_control(control, cancelled_message, deadline_message)) return std::move(*stop);
  // Rows are contiguous unless the vertex matrix is column-major or strided; only then is a
  // point gathered into a buffer.
  const bool contiguous = n == 0 || (vertices != nullptr && (col_stride == 1 || n == 1));
  std::vector<double> gathered;
  if (!contiguous) gathered.resize(n);
  double best = -std::numeric_limits<double>::infinity();
  std::vector<double> maximizer;
  for (std::size_t i = 0; i < count; ++i) {
    if (auto stop = poll_run_control(control, cancelled_message, deadline_message)) return std::move(*stop);
    std::span<const double> point;
    if (contiguous) {
      point = std::span<const double>(vertices + static_cast<std::ptrdiff_t>(i) * row_stride, n);
    } else {
      const auto& V = std::get<sets::VRepresentation>(rep).V;
      for (std::size_t j = 0; j < n; ++j) gathered[j] = V.at(i, j);
      point = gathered;
    }
    auto result = objective.evaluate(point);
    if (auto* d = std::get_if<Diagnostic>(&result)) return detail::as_list(std::move(*d));
    if (auto* stop = std::get_if<StopReport>(&result)) return std::move(*stop);
    const double value = std::get<double>(result);
    if (!is_finite(value)) return StopReport{StopReason::numerical_failure, "Nonfinite objective evaluation."};
    if (value > best) {
      best = value;
      maximizer.assign(point.begin(), point.end());
    }
  }
  return WorstCaseValue{best, std::move(maximizer), count, Assurance::numerical};
}

}  // namespace qor::planning
