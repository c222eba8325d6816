#pragma once
// Observation channels: samples y = C x + Du u + Dw w + F e + offset of the state of one grid
// stage, each measured at one event of the time grid and available at a later one, optionally
// feeding through the inputs of one declared stage. A validated channel promises that every
// stage and event lies on its system's grid, that measurement follows the release of the observed
// state (and of the declared inputs) and availability follows measurement, and that a sample
// without a declared input stage has zero feedthrough.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "qor/model/coefficients.hpp"
#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"

namespace qor::model {

// Caller input for one sample: C r x n, Du r x m, Dw r x p, F r x q, offset r (r = rows of C).
struct AuthoredObservation {
  numeric::AuthoredMatrix C;   // r x n, on the observed state
  numeric::AuthoredMatrix Du;  // r x m, on the declared stage's control
  numeric::AuthoredMatrix Dw;  // r x p, on the declared stage's disturbance
  numeric::AuthoredMatrix F;   // r x q
  std::vector<double> offset;  // r
};

// Validated observation coefficients with the shapes above.
struct Observation {
  numeric::Matrix C;       // r x n
  numeric::Matrix Du;      // r x m
  numeric::Matrix Dw;      // r x p
  numeric::Matrix F;       // r x q
  numeric::Vector offset;  // r
};

// When within a stage an event happens (see StageEvent).
enum class EventPhase : std::int32_t { at_stage = 0, after_stage = 1 };

// (k, at_stage) happens at t_k, (k, after_stage) at t_{k+1}; within one stage at_stage comes first.
struct StageEvent {
  std::size_t stage;  // k
  EventPhase phase;   // at t_k or at t_{k+1}

  friend bool operator==(const StageEvent&, const StageEvent&) = default;
};

// One sample of a channel as the caller gives it.
struct ObservationSample {
  std::size_t state_stage;                 // j of the observed state x_j
  StageEvent measurement;                  // when the sample is measured
  StageEvent availability;                 // when it is available, not before the measurement
  std::optional<std::size_t> input_stage;  // absent: no feedthrough

  friend bool operator==(const ObservationSample&, const ObservationSample&) = default;
};

// A channel as the caller gives it: its coefficients and its samples.
struct ObservationChannelSpec {
  IndexedCoefficients<AuthoredObservation> coefficients;  // one set, or one per sample
  std::vector<ObservationSample> samples;                 // in the caller's order
};

// A validated sample with the grid times of its state and of its two events.
struct ScheduledSample {
  std::size_t state_stage;                 // j of the observed state x_j
  StageEvent measurement;                  // as given
  StageEvent availability;                 // as given
  std::optional<std::size_t> input_stage;  // as given
  double state_time;                       // t_j
  double measurement_time;                 // the grid time of the measurement
  double availability_time;                // the grid time of the availability

  friend bool operator==(const ScheduledSample&, const ScheduledSample&) = default;
};

// A validated channel: its coefficients and its scheduled samples.
struct ObservationChannel {
  IndexedCoefficients<Observation> coefficients;  // same alternative as the input
  std::vector<ScheduledSample> samples;           // input order
};

// Validates one channel against the dimensions and the state times t_0 .. t_T of its system
// (the times are those System::create has already accepted: at least one, strictly increasing).
// No times at all is refused with the Diagnostic System::create gives for them; the order of
// the times is not checked again, so times out of order are only copied into the samples.
[[nodiscard]] std::variant<ObservationChannel, Diagnostic> validate_observation_channel(
    const ObservationChannelSpec& channel_spec, const SystemDimensions& dimensions,
    std::span<const double> state_times);

}  // namespace qor::model
