/*
 * Turns an authored system into the immutable storage behind a System, then answers stage queries
 * and single steps from it. Creation works in a fixed order, time domain, state times, stage
 * coefficients, channels, and returns at the first failure, so the storage is built only once all
 * of them have passed. The times come before the coefficients because the horizon drawn from them
 * is the stage count that the coefficients are checked against. Later calls rest on those checks:
 * they test only k and the given vectors, then use the stored stage as it is.
 */
#include "qor/model/system.hpp"

#include <optional>

#include "qor/model/indexed_validation_internal.hpp"
#include "qor/numeric/finite.hpp"
#include "qor/numeric/float_environment.hpp"

namespace qor::model {
namespace {

constexpr const char* dynamics_field = "model.dynamics.coefficients";

Diagnostic dynamics_diagnostic() {
  return invalid_input(dynamics_field, "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage");
}

Diagnostic stage_diagnostic() { return invalid_input("model.stage", "Expected a transition stage in [0,T)"); }

bool has_shape(const numeric::AuthoredMatrix& m, std::size_t rows, std::size_t cols) {
  return m.rows == rows && m.cols == cols;
}

// The length is compared first. When the expected length is 0, as for a system without controls,
// an empty span passes.
bool is_finite_of_length(std::span<const double> v, std::size_t length) {
  if (v.size() != length) return false;
  for (const double x : v) {
    if (!is_finite(x)) return false;
  }
  return true;
}

// The numeric factories' own Diagnostics are replaced by the dynamics one: the caller authored a
// stage, not a matrix.
std::variant<Dynamics, Diagnostic> validate_stage(const AuthoredDynamics& authored, const SystemDimensions& dims) {
  const std::size_t n = dims.state_dim;
  // The shapes must be compared here because a matrix on its own says nothing about n, m or p.
  // With n = 2 and m = 1, a B of 1 x 2 with two finite values is consistent in itself and is
  // refused only by this test.
  if (!has_shape(authored.A, n, n) || !has_shape(authored.B, n, dims.control_dim) ||
      !has_shape(authored.E, n, dims.external_dim) || authored.offset.size() != n) {
    return dynamics_diagnostic();
  }
  auto A = numeric::Matrix::create(authored.A);
  // Alternative 0 is the created matrix. Each result is tested before the std::get<0> calls below,
  // which would throw on any other alternative.
  if (A.index() != 0) return dynamics_diagnostic();
  auto B = numeric::Matrix::create(authored.B);
  if (B.index() != 0) return dynamics_diagnostic();
  auto E = numeric::Matrix::create(authored.E);
  if (E.index() != 0) return dynamics_diagnostic();
  auto offset = numeric::Vector::create(authored.offset);
  if (offset.index() != 0) return dynamics_diagnostic();
  return Dynamics{std::get<0>(std::move(A)), std::get<0>(std::move(B)), std::get<0>(std::move(E)),
                  std::get<0>(std::move(offset))};
}

std::optional<Diagnostic> check_times(std::span<const double> times) {
  if (times.empty()) return invalid_input("model.times", "Expected at least one finite state time");
  // Both tests are needed: {0, 1, 1} fails at i = 2 on order, while {0, infinity} is increasing
  // and fails only on finiteness. The i > 0 guard keeps the first time from reading a predecessor.
  for (std::size_t i = 0; i < times.size(); ++i) {
    // Written as !(t_i > t_{i-1}) so that equal neighbours are rejected too.
    if (!is_finite(times[i]) || (i > 0 && !(times[i] > times[i - 1]))) {
      return invalid_input("model.times", "State times must be finite and strictly increasing");
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<System, Diagnostic> System::create(const SystemSpec& system_spec, std::span<const double> state_times) {
  if (system_spec.time_domain != TimeDomain::discrete) {
    return unsupported("model.time_domain",
                       "Only supplied discrete-time transitions are supported; no discretization is performed");
  }
  if (auto d = check_times(state_times)) return std::move(*d);
  // check_times has refused an empty grid, so the subtraction cannot wrap. A single time gives
  // horizon 0, a system without transitions.
  const std::size_t horizon = state_times.size() - 1;

  auto dynamics = detail::validate_indexed<Dynamics>(
      system_spec.dynamics, horizon, dynamics_field,
      [&](const AuthoredDynamics& stage) { return validate_stage(stage, system_spec.dimensions); });
  if (auto* d = std::get_if<Diagnostic>(&dynamics)) return std::move(*d);

  std::vector<ObservationChannel> channels;
  channels.reserve(system_spec.channels.size());
  for (const auto& channel_spec : system_spec.channels) {
    auto channel = validate_observation_channel(channel_spec, system_spec.dimensions, state_times);
    if (auto* d = std::get_if<Diagnostic>(&channel)) return std::move(*d);
    channels.push_back(std::get<0>(std::move(channel)));
  }

  // The times are copied out of the caller's span, so the System does not depend on the caller's
  // buffer afterwards.
  return System(std::make_shared<const detail::SystemStorage>(detail::SystemStorage{
      system_spec.dimensions, std::vector<double>(state_times.begin(), state_times.end()),
      std::get<0>(std::move(dynamics)), std::move(channels)}));
}

std::variant<Dynamics, Diagnostic> System::stage_dynamics(std::size_t k) const {
  if (k >= horizon()) return stage_diagnostic();
  return stored_stage(k);
}

StepResult System::step(std::size_t k, std::span<const double> x, std::span<const double> u,
                        std::span<const double> w) const {
  // Held until the function returns, so the finiteness tests and the accumulation both run within
  // its scope.
  const numeric::FloatEnvironmentGuard environment;
  // Same test and Diagnostic as stage_dynamics, without copying the stage's handles.
  if (k >= horizon()) return stage_diagnostic();
  const SystemDimensions& dims = storage_->dimensions;
  if (!is_finite_of_length(x, dims.state_dim)) {
    return invalid_input("model.step.state", "Expected a finite state vector of dimension n");
  }
  if (!is_finite_of_length(u, dims.control_dim)) {
    return invalid_input("model.step.control", "Expected a finite control vector of dimension m");
  }
  if (!is_finite_of_length(w, dims.external_dim)) {
    return invalid_input("model.step.external", "Expected a finite external vector of dimension p");
  }
  const Dynamics& d = stored_stage(k);
  // The order of this array is part of the result: A*x, B*u, E*w and then the offset are summed in
  // turn, so swapping terms can change the rounding and which failure is met first. The length
  // tests above meet the column precondition that accumulate_affine leaves unchecked.
  const AffineTerm terms[] = {{d.A, x, "A*x"}, {d.B, u, "B*u"}, {d.E, w, "E*w"}};
  return accumulate_affine(d.offset, terms, "step");
}

}  // namespace qor::model
