/*
 * Checks an observation channel against its system's dimensions and time grid and turns it into a
 * schedule with concrete times. Coefficients are validated first, for shape and storage and then
 * for equal output and error sizes across samples. Each sample then passes the grid test, the
 * causality test and, without an input stage, the zero feedthrough test. That order matters: the
 * time lookups at the end index the state times unchecked and rely on the grid test. The first
 * failure ends the validation and is returned.
 */
#include "qor/model/observation.hpp"

#include <optional>
#include <utility>

#include "qor/model/indexed_validation_internal.hpp"

namespace qor::model {
namespace {

constexpr const char* coefficients_field = "model.observation.coefficients";

// Wrong shapes and refused matrix or vector data share this one answer, so the reason given by a
// failing create call is not passed on.
Diagnostic coefficients_diagnostic() {
  return invalid_input(coefficients_field,
                       "Expected finite C(r,n), Du(r,m), Dw(r,p), F(r,q), offset(r) with valid storage");
}

// r is the authored row count of C; q (the columns of F) is free.
std::variant<Observation, Diagnostic> validate_observation(const AuthoredObservation& a, const SystemDimensions& dims) {
  const std::size_t r = a.C.rows;
  // Du and Dw need r rows even when the system has no controls or disturbances; they are then r x
  // 0.
  if (a.C.cols != dims.state_dim || a.Du.rows != r || a.Du.cols != dims.control_dim || a.Dw.rows != r ||
      a.Dw.cols != dims.external_dim || a.F.rows != r || a.offset.size() != r) {
    return coefficients_diagnostic();
  }
  auto C = numeric::Matrix::create(a.C);
  if (C.index() != 0) return coefficients_diagnostic();
  auto Du = numeric::Matrix::create(a.Du);
  if (Du.index() != 0) return coefficients_diagnostic();
  auto Dw = numeric::Matrix::create(a.Dw);
  if (Dw.index() != 0) return coefficients_diagnostic();
  auto F = numeric::Matrix::create(a.F);
  if (F.index() != 0) return coefficients_diagnostic();
  auto offset = numeric::Vector::create(a.offset);
  if (offset.index() != 0) return coefficients_diagnostic();
  return Observation{std::get<0>(std::move(C)), std::get<0>(std::move(Du)), std::get<0>(std::move(Dw)),
                     std::get<0>(std::move(F)), std::get<0>(std::move(offset))};
}

// A sequence may change its values from sample to sample but not r or q. Every element is compared
// with the first, and an empty sequence passes.
bool constant_dimensions(const std::vector<Observation>& elements) {
  if (elements.empty()) return true;
  const std::size_t r = elements.front().C.rows();
  const std::size_t q = elements.front().F.cols();
  for (const auto& e : elements) {
    if (e.C.rows() != r || e.F.cols() != q) return false;
  }
  return true;
}

// Grid of T + 1 state times: (k, at_stage) needs k <= T, (k, after_stage) needs k < T.
bool event_on_grid(const StageEvent& e, std::size_t T) {
  switch (e.phase) {
    case EventPhase::at_stage: return e.stage <= T;
    case EventPhase::after_stage: return e.stage < T;
  }
  return false;  // a phase value that is neither
}

bool on_grid(const ObservationSample& s, std::size_t T) {
  // Inputs act on transitions 0 to T - 1, so an input stage must be below T while a state stage
  // may equal it. With T = 3, x_3 can be observed but input stage 3 is refused; with T = 0 no
  // input stage is accepted.
  return s.state_stage <= T && event_on_grid(s.measurement, T) && event_on_grid(s.availability, T) &&
         !(s.input_stage && *s.input_stage >= T);
}

// Events on the grid, ordered by stage and then at_stage before after_stage.
bool before(const StageEvent& a, const StageEvent& b) {
  if (a.stage != b.stage) return a.stage < b.stage;
  return a.phase == EventPhase::at_stage && b.phase == EventPhase::after_stage;
}

// x_j is released when transition j-1 has happened; x_0 at the start of the grid.
StageEvent release_of(std::size_t j) {
  return j == 0 ? StageEvent{0, EventPhase::at_stage} : StageEvent{j - 1, EventPhase::after_stage};
}

// Compares events by their order on the grid, not by time, and equal events pass. For x_2 the
// release is (1, after_stage), so measuring at (1, at_stage) fails while (1, after_stage) and (2,
// at_stage) pass. Those last two share the time t_2, yet a sample measured at (2, at_stage) cannot
// be available at (1, after_stage).
bool causal(const ObservationSample& s) {
  if (before(s.measurement, release_of(s.state_stage))) return false;
  if (before(s.availability, s.measurement)) return false;
  // Inputs of stage k count as released once transition k has happened: with input stage 2, a
  // measurement at (2, at_stage) is too early and (2, after_stage) is the first accepted.
  if (s.input_stage && before(s.measurement, StageEvent{*s.input_stage, EventPhase::after_stage})) return false;
  return true;
}

// A matrix without rows or columns counts as zero, so a system with no controls passes for Du.
bool all_zero(const numeric::Matrix& m) {
  for (std::size_t i = 0; i < m.rows(); ++i) {
    for (std::size_t j = 0; j < m.cols(); ++j) {
      if (m.at(i, j) != 0.0) return false;  // -0.0 == 0.0
    }
  }
  return true;
}

bool zero_feedthrough(const Observation& o) { return all_zero(o.Du) && all_zero(o.Dw); }

double event_time(const StageEvent& e, std::span<const double> times) {
  // The index stage + 1 stays in range because the grid test admits after_stage only for stages
  // below T.
  return e.phase == EventPhase::at_stage ? times[e.stage] : times[e.stage + 1];
}

}  // namespace

std::variant<ObservationChannel, Diagnostic> validate_observation_channel(const ObservationChannelSpec& channel_spec,
                                                                          const SystemDimensions& dimensions,
                                                                          std::span<const double> state_times) {
  // Without a state time there is no grid, and T below would wrap around.
  if (state_times.empty()) return invalid_input("model.times", "Expected at least one finite state time");
  const std::size_t T = state_times.size() - 1;
  // A sequence must have one element per sample, which makes indexing it by sample number below
  // valid.
  auto validated = detail::validate_indexed<Observation>(
      channel_spec.coefficients, channel_spec.samples.size(), coefficients_field,
      [&](const AuthoredObservation& a) { return validate_observation(a, dimensions); });
  if (auto* d = std::get_if<Diagnostic>(&validated)) return std::move(*d);
  auto& coefficients = std::get<0>(validated);

  const auto* indexed = std::get_if<1>(&coefficients);
  if (indexed != nullptr && !constant_dimensions(*indexed)) {
    return invalid_input(coefficients_field, "Channel output and error dimensions must be constant across samples");
  }

  // With one set for all samples its feedthrough test is made once and reused.
  std::optional<bool> shared_zero_feedthrough;
  std::vector<ScheduledSample> scheduled;
  scheduled.reserve(channel_spec.samples.size());
  for (std::size_t index = 0; index < channel_spec.samples.size(); ++index) {
    const ObservationSample& s = channel_spec.samples[index];
    if (!on_grid(s, T)) {
      return invalid_input("model.observation.schedule", "State/input stages or event phases are outside this grid");
    }
    if (!causal(s)) {
      return invalid_input("model.observation.causality",
                           "Measurement must follow source release and availability must follow measurement");
    }
    // Such a sample names no stage whose u and w could multiply Du and Dw, so nonzero entries
    // would have no meaning.
    if (!s.input_stage) {
      bool zero = false;
      if (indexed != nullptr) {
        zero = zero_feedthrough((*indexed)[index]);
      } else {
        if (!shared_zero_feedthrough) shared_zero_feedthrough = zero_feedthrough(*std::get_if<0>(&coefficients));
        zero = *shared_zero_feedthrough;
      }
      if (!zero) return invalid_input(coefficients_field, "Feedthrough without a declared input stage must be zero");
    }
    // Appended in input order, so sample i keeps matching element i of a coefficient sequence.
    scheduled.push_back(ScheduledSample{s.state_stage, s.measurement, s.availability, s.input_stage,
                                        state_times[s.state_stage], event_time(s.measurement, state_times),
                                        event_time(s.availability, state_times)});
  }
  // The coefficients are moved only now because the loop reads them through `indexed` and the
  // reference.
  return ObservationChannel{std::move(coefficients), std::move(scheduled)};
}

}  // namespace qor::model
