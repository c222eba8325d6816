#pragma once
// System: an immutable, shared handle over a validated discrete-time affine system on a time grid
// t_0 < ... < t_T, x_{k+1} = A_k x_k + B_k u_k + E_k w_k + c_k for k = 0 .. T-1, with its
// observation channels. Creation validates everything once; afterwards every stage has exactly
// the shapes n x n, n x m, n x p and n, and every coefficient is finite. Moving a System copies
// the handle: a moved-from System is still the same system, and every operation on it is valid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "qor/model/coefficients.hpp"
#include "qor/model/observation.hpp"
#include "qor/model/step.hpp"
#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/stop_report.hpp"

namespace qor::model {

// Only supplied discrete-time transitions are accepted; nothing is discretized.
enum class TimeDomain : std::int32_t { discrete = 0, continuous = 1 };

// A system as the caller gives it; the state times are passed beside it to System::create.
struct SystemSpec {
  SystemDimensions dimensions;  // n, m, p
  TimeDomain time_domain;       // discrete; continuous is refused
  IndexedCoefficients<AuthoredDynamics> dynamics;  // one set for all T stages, or exactly T
  std::vector<ObservationChannelSpec> channels;    // none, or any number
};

namespace detail {

struct SystemStorage {
  SystemDimensions dimensions;
  std::vector<double> state_times;
  IndexedCoefficients<Dynamics> dynamics;  // same alternative as the input
  std::vector<ObservationChannel> channels;
};

}  // namespace detail

// Alternative 0: x' (n entries); 1: a rejected request; 2: nonfinite arithmetic.
using StepResult = std::variant<std::vector<double>, Diagnostic, StopReport>;

// An immutable affine system on a time grid (see the header's opening comment).
class System {
 public:
  // Declared so that no move operations are: a move is this copy, which shares the immutable
  // payload and leaves the source a valid handle (a stolen pointer would leave it null).
  System(const System&) noexcept = default;
  System& operator=(const System&) noexcept = default;

  // Checks the time domain ("model.time_domain", unsupported), the state times (at least one,
  // finite and strictly increasing: "model.times"), every stage's coefficients against the
  // dimensions, and every observation channel; the first failed check's Diagnostic is returned.
  [[nodiscard]] static std::variant<System, Diagnostic> create(const SystemSpec& system_spec,
                                                               std::span<const double> state_times);

  // n, m and p.
  [[nodiscard]] SystemDimensions dimensions() const { return storage_->dimensions; }
  // T: the number of state times minus one.
  [[nodiscard]] std::size_t horizon() const { return storage_->state_times.size() - 1; }

  // The coefficients of transition k, sharing the system's handles; k >= T is rejected.
  [[nodiscard]] std::variant<Dynamics, Diagnostic> stage_dynamics(std::size_t k) const;

  // x' = A_k x + B_k u + E_k w + c_k after checking k, then x, u and w (length and finiteness).
  // Allocates only its result.
  [[nodiscard]] StepResult step(std::size_t k, std::span<const double> x, std::span<const double> u,
                                std::span<const double> w) const;

  // Hot path: the stored coefficients of stage k (precondition k < horizon()), no handle copies.
  [[nodiscard]] const Dynamics& stored_stage(std::size_t k) const noexcept {
    const auto& dynamics = storage_->dynamics;
    if (const auto* single = std::get_if<0>(&dynamics)) return *single;
    return (*std::get_if<1>(&dynamics))[k];
  }

  // t_0 .. t_T.
  [[nodiscard]] std::span<const double> state_times() const noexcept { return storage_->state_times; }
  // The validated observation channels, in the caller's order.
  [[nodiscard]] const std::vector<ObservationChannel>& channels() const noexcept { return storage_->channels; }

 private:
  explicit System(std::shared_ptr<const detail::SystemStorage> storage) : storage_(std::move(storage)) {}
  std::shared_ptr<const detail::SystemStorage> storage_;
};

}  // namespace qor::model
