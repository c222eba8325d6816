// System::create with random dimensions, time domains, time grids, constant or indexed dynamics
// (shapes and value counts that match or miss) and observation channels with random schedules,
// then System::step on random stages and vectors. A reference model of the checks in their order
// names the one Diagnostic due from the factory; a created system must report its dimensions,
// horizon, grid and schedule times and store the authored coefficients; every step result must be
// the Diagnostic due, or the value or StopReport of the prescribed left-to-right accumulation,
// bit for bit, and the analyses' buffer-writing entry points must agree with it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "qor/model/step_internal.hpp"
#include "qor/model/system.hpp"
#include "qor/numeric/finite.hpp"

namespace {

using qor::Diagnostic;
using qor::DiagnosticKind;
using qor::StopReason;
using qor::StopReport;
using qor::fuzz::describe;
using qor::fuzz::Input;
using qor::fuzz::same_bits;
using qor::numeric::AuthoredMatrix;
namespace model = qor::model;

// The checks compare the whole Diagnostic with ==, so field and message take part in the expected
// answer as well as the kind.
Diagnostic invalid(const char* field, const char* message) { return Diagnostic{DiagnosticKind::invalid_input, field, message}; }

// The same Diagnostic stands for a wrong shape, a wrong value count or a nonfinite value in any of
// the four blocks, so the order of the tests inside dynamics_valid does not affect the outcome.
const Diagnostic dynamics_failure =
    invalid("model.dynamics.coefficients", "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage");
const Diagnostic observation_failure = invalid(
    "model.observation.coefficients", "Expected finite C(r,n), Du(r,m), Dw(r,p), F(r,q), offset(r) with valid storage");

// About one draw in ten gives n + 1 and one in ten n - 1. Zero stays zero in the second case,
// since subtracting would wrap to the largest size_t.
std::size_t near(Input& in, std::size_t n) {
  switch (in.byte() % 10) {
    case 0: return n + 1;
    case 1: return n == 0 ? 0 : n - 1;
    default: return n;
  }
}

// A vector length near n; a dimension too wide to fill gets a few values only.
std::size_t length(Input& in, std::size_t n) { return n > 16 ? in.below_or_equal(3) : near(in, n); }

// Mostly the requested shape with the right number of values; sometimes a shape or count off.
AuthoredMatrix authored(Input& in, std::size_t rows, std::size_t cols, bool zeros = false) {
  // The braces fix the evaluation order, rows before cols, so the same input bytes give the same
  // shape.
  AuthoredMatrix a{near(in, rows), near(in, cols), {}};
  const bool wide = a.rows > 16 || a.cols > 16;
  // A wide shape gets a token few values, because the product could wrap or ask for a huge
  // allocation. A zero dimension still gets count 0, so a block of 0 rows and a huge column count
  // can be valid, while 17 by 1 with at most three values cannot. Other shapes have at most 16 *
  // 16 = 256 values and get the exact count for 245 of 256 byte values.
  const std::size_t count = wide ? (a.rows == 0 || a.cols == 0 ? 0 : in.below_or_equal(3))
                            : in.byte() < 245 ? a.rows * a.cols
                                              : near(in, a.rows * a.cols);
  // With zeros set, 224 of 256 byte values give an all-zero block. Its sign varies because -0.0
  // also has to pass as zero feedthrough and be stored with its sign bit intact.
  a.values = zeros && in.byte() < 224 ? std::vector<double>(count, in.flag() ? 0.0 : -0.0) : in.coefficients(count);
  return a;
}

bool all_finite(std::span<const double> v) {
  for (const double x : v) {
    if (!qor::is_finite(x)) return false;
  }
  return true;
}

// The product in wide arithmetic: a wrapped rows * cols must not look like a match.
bool valid_storage(const AuthoredMatrix& a) {
  // For example, 2^63 rows by 2 columns wraps to 0 in 64 bits and would match an empty value list;
  // in 128 bits it is 2^64 and fails.
  return static_cast<unsigned __int128>(a.rows) * a.cols == a.values.size() && all_finite(a.values);
}

bool has_shape(const AuthoredMatrix& a, std::size_t rows, std::size_t cols) { return a.rows == rows && a.cols == cols; }

// Shape and storage are separate conditions: has_shape reads the declared dimensions and
// valid_storage ties them to the value count. With control_dim 0, B must still be declared n by 0
// and passes with no values.
bool dynamics_valid(const model::AuthoredDynamics& d, const model::SystemDimensions& dims) {
  const std::size_t n = dims.state_dim;
  return has_shape(d.A, n, n) && has_shape(d.B, n, dims.control_dim) && has_shape(d.E, n, dims.external_dim) &&
         d.offset.size() == n && valid_storage(d.A) && valid_storage(d.B) && valid_storage(d.E) && all_finite(d.offset);
}

bool observation_valid(const model::AuthoredObservation& o, const model::SystemDimensions& dims) {
  // The output dimension is whatever C declares, and the other blocks are measured against it. The
  // column count of F is left free here; channel_failure requires it to agree across an indexed
  // list.
  const std::size_t r = o.C.rows;
  return o.C.cols == dims.state_dim && has_shape(o.Du, r, dims.control_dim) && has_shape(o.Dw, r, dims.external_dim) &&
         o.F.rows == r && o.offset.size() == r && valid_storage(o.C) && valid_storage(o.Du) && valid_storage(o.Dw) &&
         valid_storage(o.F) && all_finite(o.offset);
}

model::AuthoredDynamics stage(Input& in, const model::SystemDimensions& dims) {
  const std::size_t n = dims.state_dim;
  model::AuthoredDynamics d{authored(in, n, n), authored(in, n, dims.control_dim), authored(in, n, dims.external_dim), {}};
  // The offset uses length rather than near because state_dim can be close to the limit of size_t,
  // where near would request that many values.
  d.offset = in.coefficients(length(in, n));
  return d;
}

model::AuthoredObservation observation(Input& in, const model::SystemDimensions& dims, std::size_t r, std::size_t q) {
  // Du and Dw are mostly zero because a sample without an input stage must have zero feedthrough;
  // random values there would make almost every such channel fail and hide the later checks.
  model::AuthoredObservation o{authored(in, r, dims.state_dim), authored(in, r, dims.control_dim, true),
                               authored(in, r, dims.external_dim, true), authored(in, r, q), {}};
  o.offset = in.coefficients(near(in, r));
  return o;
}

model::StageEvent event(Input& in, std::size_t T) {
  // Stages run up to T + 1, so off-grid events occur: with T = 3, stage 4 is outside for either
  // phase.
  model::StageEvent e{in.below_or_equal(T + 1), model::EventPhase::at_stage};
  const std::uint8_t phase = in.byte();
  // Most bytes pick phase 0 or 1 by their low bit. The rest take a code that may be neither
  // enumerator, which event_on_grid must reject.
  e.phase = static_cast<model::EventPhase>(phase < 240 ? phase % 2 : in.int32_code(2));
  return e;
}

model::ObservationChannelSpec channel(Input& in, const model::SystemDimensions& dims, std::size_t T) {
  model::ObservationChannelSpec c;
  const std::size_t samples = in.below_or_equal(3);
  const std::size_t r = in.below_or_equal(2);
  const std::size_t q = in.below_or_equal(2);
  if (in.flag()) {
    c.coefficients = observation(in, dims, r, q);
  } else {
    std::vector<model::AuthoredObservation> list;
    // The list length is drawn near the sample count, so the two sometimes disagree and the count
    // check gets exercised.
    for (std::size_t k = near(in, samples); k > 0; --k) {
      // One byte value in sixteen redraws r and q for this entry, which can give a well-formed
      // block whose dimensions differ from the first one's.
      const bool other = in.byte() >= 240;
      list.push_back(observation(in, dims, other ? near(in, r) : r, other ? near(in, q) : q));
    }
    c.coefficients = std::move(list);
  }
  for (std::size_t k = 0; k < samples; ++k) {
    model::ObservationSample s{in.below_or_equal(T + 1), event(in, T), event(in, T), std::nullopt};
    if (in.flag()) s.input_stage = in.below_or_equal(T + 1);
    c.samples.push_back(s);
  }
  return c;
}

// Events on a grid ordered by stage and then phase: (k, at_stage) < (k, after_stage) < (k + 1, at_stage).
std::size_t order_key(const model::StageEvent& e) { return 2 * e.stage + static_cast<std::size_t>(e.phase); }

bool event_on_grid(const model::StageEvent& e, std::size_t T) {
  if (e.phase == model::EventPhase::at_stage) return e.stage <= T;
  // An event after stage k falls on the time of state k + 1, so k = T would need a time past the
  // end of the grid. With T = 3, (3, at_stage) is valid and (3, after_stage) is not.
  if (e.phase == model::EventPhase::after_stage) return e.stage < T;
  return false;
}

// The comparison is by value, so -0.0 counts as zero, and a block without values is zero too.
bool all_zero(const AuthoredMatrix& a) {
  for (const double v : a.values) {
    if (v != 0.0) return false;
  }
  return true;
}

// Returns the first failure in the order the factory has to follow: coefficient count, validity of
// the blocks, constant dimensions, then the samples one by one. Moving a check changes which
// Diagnostic is expected when a channel has several faults.
std::optional<Diagnostic> channel_failure(const model::ObservationChannelSpec& c, const model::SystemDimensions& dims,
                                          std::size_t T) {
  const auto* list = std::get_if<1>(&c.coefficients);
  if (list == nullptr) {
    if (!observation_valid(std::get<0>(c.coefficients), dims)) return observation_failure;
  } else {
    // This comes before the blocks are inspected, so two blocks for three samples report the count
    // even if one block is malformed. It also keeps the lookup by sample index below in range.
    if (list->size() != c.samples.size()) {
      return invalid("model.observation.coefficients", "Indexed coefficient count must match its stages or samples");
    }
    for (const auto& o : *list) {
      if (!observation_valid(o, dims)) return observation_failure;
    }
    // A second pass, because a malformed block outranks a dimension mismatch found earlier in the
    // list. If block 1 has another row count and block 2 holds a NaN, observation_failure is due.
    for (const auto& o : *list) {
      if (o.C.rows != list->front().C.rows || o.F.cols != list->front().F.cols) {
        return invalid("model.observation.coefficients",
                       "Channel output and error dimensions must be constant across samples");
      }
    }
  }
  // Each sample passes its grid, causality and feedthrough checks before the next is looked at, so
  // forbidden feedthrough in sample 0 is reported ahead of an off-grid stage in sample 1.
  for (std::size_t index = 0; index < c.samples.size(); ++index) {
    const auto& s = c.samples[index];
    // States exist at stages 0 to T but inputs act on transitions 0 to T - 1, hence the different
    // bounds. With T = 0, any declared input stage is rejected.
    if (s.state_stage > T || !event_on_grid(s.measurement, T) || !event_on_grid(s.availability, T) ||
        (s.input_stage && *s.input_stage >= T)) {
      return invalid("model.observation.schedule", "State/input stages or event phases are outside this grid");
    }
    // State k > 0 is released by the event after stage k - 1. State 3 has release key 5, so a
    // measurement at (2, after_stage) is allowed and one at (2, at_stage), key 4, is too early.
    // State 0 is handled apart because k - 1 would wrap.
    const std::size_t release = s.state_stage == 0 ? 0 : 2 * (s.state_stage - 1) + 1;
    const std::size_t measured = order_key(s.measurement);
    // Equality passes in all three comparisons, so an observation may be available at the moment
    // it is measured. An input of stage 1 requires a measurement key of at least 3, that is (1,
    // after_stage) or later.
    if (measured < release || order_key(s.availability) < measured ||
        (s.input_stage && measured < 2 * *s.input_stage + 1)) {
      return invalid("model.observation.causality",
                     "Measurement must follow source release and availability must follow measurement");
    }
    if (!s.input_stage) {
      const auto& o = list == nullptr ? std::get<0>(c.coefficients) : (*list)[index];
      if (!all_zero(o.Du) || !all_zero(o.Dw)) {
        return invalid("model.observation.coefficients", "Feedthrough without a declared input stage must be zero");
      }
    }
  }
  return std::nullopt;
}

// An empty result means that System::create must succeed. The order is time domain, times,
// dynamics, channels, and the first failure wins.
std::optional<Diagnostic> system_failure(const model::SystemSpec& system_spec, std::span<const double> times) {
  if (system_spec.time_domain != model::TimeDomain::discrete) {
    return Diagnostic{DiagnosticKind::unsupported, "model.time_domain",
                      "Only supplied discrete-time transitions are supported; no discretization is performed"};
  }
  if (times.empty()) return invalid("model.times", "Expected at least one finite state time");
  for (std::size_t i = 0; i < times.size(); ++i) {
    // The previous time was found finite in the round before, so the comparison sees two finite
    // numbers. Equal neighbours such as 0.5, 0.5 are rejected.
    if (!qor::is_finite(times[i]) || (i > 0 && !(times[i] > times[i - 1]))) {
      return invalid("model.times", "State times must be finite and strictly increasing");
    }
  }
  // T + 1 state times bound T transitions, and the empty case has already returned, so this cannot
  // wrap. A single time gives T = 0: an indexed list must then be empty, while constant dynamics
  // are still validated.
  const std::size_t T = times.size() - 1;
  if (const auto* single = std::get_if<0>(&system_spec.dynamics)) {
    if (!dynamics_valid(*single, system_spec.dimensions)) return dynamics_failure;
  } else {
    const auto& list = std::get<1>(system_spec.dynamics);
    if (list.size() != T) {
      return invalid("model.dynamics.coefficients", "Indexed coefficient count must match its stages or samples");
    }
    for (const auto& d : list) {
      if (!dynamics_valid(d, system_spec.dimensions)) return dynamics_failure;
    }
  }
  for (const auto& c : system_spec.channels) {
    if (auto d = channel_failure(c, system_spec.dimensions, T)) return d;
  }
  return std::nullopt;
}

// The caller must ensure k < T, because the list is indexed without a check; constant dynamics
// ignore k. The reference points into system_spec and lives no longer than it does.
const model::AuthoredDynamics& authored_stage(const model::SystemSpec& system_spec, std::size_t k) {
  if (const auto* single = std::get_if<0>(&system_spec.dynamics)) return *single;
  return std::get<1>(system_spec.dynamics)[k];
}

bool same_matrix(const qor::numeric::Matrix& m, const AuthoredMatrix& a) {
  if (m.rows() != a.rows || m.cols() != a.cols) return false;
  // Values are row-major: in a 2 by 3 matrix, entry (1, 2) is values[5]. The test on a.cols stops
  // a matrix with a huge row count and no columns from looping over all its empty rows.
  for (std::size_t i = 0; i < a.rows && a.cols != 0; ++i) {
    for (std::size_t j = 0; j < a.cols; ++j) {
      if (!same_bits(m.at(i, j), a.values[i * a.cols + j])) return false;
    }
  }
  return true;
}

// The step written out from its rules: rows, then the terms A*x, B*u, E*w, then columns, from +0.0.
std::variant<std::vector<double>, StopReport> reference_step(const model::AuthoredDynamics& d, std::span<const double> x,
                                                             std::span<const double> u, std::span<const double> w) {
  const struct {
    const AuthoredMatrix& m;
    std::span<const double> v;
    const char* name;
  } terms[] = {{d.A, x, "A*x"}, {d.B, u, "B*u"}, {d.E, w, "E*w"}};
  // The dimensions must have been validated already: the offset gives the row count, and each
  // vector's length is taken as the column count of its matrix.
  std::vector<double> out(d.offset.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Starting from +0.0 affects the bits of the result: adding -0.0 products to it leaves +0.0,
    // whereas starting from the first product would keep -0.0.
    double s = 0.0;
    for (const auto& t : terms) {
      for (std::size_t j = 0; j < t.v.size(); ++j) {
        // The product is tested before it is added, so 1e200 * 1e200 is reported as a product with
        // its column, not as a sum.
        const double f = t.m.values[i * t.m.cols + j] * t.v[j];
        if (!qor::is_finite(f)) {
          return StopReport{StopReason::numerical_failure, std::string("step nonfinite product in ") + t.name + " row " +
                                                               std::to_string(i) + " column " + std::to_string(j)};
        }
        s = s + f;
        // Finite products can still overflow together, as 1e308 + 1e308 does. Testing after each
        // addition stops there even if a later negative term would have brought an exact sum back
        // into range.
        if (!qor::is_finite(s)) {
          return StopReport{StopReason::numerical_failure,
                            std::string("step nonfinite sum in ") + t.name + " row " + std::to_string(i)};
        }
      }
    }
    // The offset goes in last and has its own report. Adding it earlier could change the rounding,
    // and with it the bits compared.
    s = s + d.offset[i];
    if (!qor::is_finite(s)) {
      return StopReport{StopReason::numerical_failure, "step nonfinite offset sum at row " + std::to_string(i)};
    }
    out[i] = s;
  }
  return out;
}

// A system with n = 0 can have a control dimension near the limit of size_t; u then gets at most
// three values and its length is wrong, so such a call must end in a Diagnostic.
std::vector<double> step_vector(Input& in, std::size_t n) { return in.coefficients(length(in, n)); }

void check_step(Input& in, const model::System& system, const model::SystemSpec& system_spec) {
  const auto dims = system_spec.dimensions;
  const std::size_t T = system.horizon();
  // The usual range includes T itself, the first stage without a transition. When T is 0, every
  // draw is out of range and only the stage check is reached.
  const std::size_t k = in.byte() < 240 ? in.below_or_equal(T) : in.size(3);
  const auto x = step_vector(in, dims.state_dim);
  const auto u = step_vector(in, dims.control_dim);
  const auto w = step_vector(in, dims.external_dim);
  const auto result = system.step(k, x, u, w);

  std::optional<Diagnostic> due;
  // The order decides the answer when several arguments are wrong: stage, then state, control and
  // external vector. A NaN in x together with a short u reports the state.
  if (k >= T) {
    due = invalid("model.stage", "Expected a transition stage in [0,T)");
  } else if (x.size() != dims.state_dim || !all_finite(x)) {
    due = invalid("model.step.state", "Expected a finite state vector of dimension n");
  } else if (u.size() != dims.control_dim || !all_finite(u)) {
    due = invalid("model.step.control", "Expected a finite control vector of dimension m");
  } else if (w.size() != dims.external_dim || !all_finite(w)) {
    due = invalid("model.step.external", "Expected a finite external vector of dimension p");
  }
  if (due) {
    const auto* d = std::get_if<Diagnostic>(&result);
    QOR_FUZZ_CHECK(d != nullptr && *d == *due, "step: expected " + describe(*due));
    // Returning here keeps the code below to valid stages and finite vectors of the right length,
    // which authored_stage and reference_step need.
    return;
  }

  // The reference reads the coefficients from the authored specification, not from the system, so
  // it is independent of how the system stores them.
  const auto expected = reference_step(authored_stage(system_spec, k), x, u, w);
  if (const auto* stop = std::get_if<StopReport>(&expected)) {
    const auto* got = std::get_if<StopReport>(&result);
    QOR_FUZZ_CHECK(got != nullptr && *got == *stop, "step: expected " + describe(*stop));
  } else {
    const auto* got = std::get_if<std::vector<double>>(&result);
    QOR_FUZZ_CHECK(got != nullptr, "step: expected a state");
    QOR_FUZZ_CHECK(got->size() == dims.state_dim, "step: result length n");
    QOR_FUZZ_CHECK(same_bits(*got, std::get<std::vector<double>>(expected)), "step: left-to-right accumulation");
  }

  // The entry point of the analyses runs the same arithmetic into a caller buffer.
  std::vector<double> out(dims.state_dim, 0.0);
  // The buffer is sized to n beforehand. After a stop its contents are not compared, since the
  // report alone is the outcome.
  const auto stop = model::detail::step_into(system.stored_stage(k), x, u, w, out);
  if (const auto* s = std::get_if<StopReport>(&expected)) {
    QOR_FUZZ_CHECK(stop && *stop == *s, "step_into: same StopReport as step");
  } else {
    QOR_FUZZ_CHECK(!stop && same_bits(out, std::get<std::vector<double>>(expected)), "step_into: same state as step");
  }

  // And so does the stage step that a propagation resolves once per stage and control.
  const model::detail::StageStep stage_step(system.stored_stage(k), u);
  std::vector<double> staged(dims.state_dim, 0.0);
  const auto staged_stop = stage_step(x, w, staged);
  if (const auto* s = std::get_if<StopReport>(&expected)) {
    QOR_FUZZ_CHECK(staged_stop && *staged_stop == *s, "StageStep: same StopReport as step");
  } else {
    QOR_FUZZ_CHECK(!staged_stop && same_bits(staged, std::get<std::vector<double>>(expected)),
                   "StageStep: same state as step");
  }

  // A batch of the pair twice: both successors as the step gives them, or a stop at the first.
  std::vector<double> ws(w.begin(), w.end());
  ws.insert(ws.end(), w.begin(), w.end());
  std::vector<double> batched(2 * dims.state_dim, 0.0);
  // One state is paired with two external vectors laid end to end, w.size() values apart. With p =
  // 0 the buffer is empty, yet the count of 2 still asks for two successors.
  const auto batch = stage_step.each(x.data(), 1, ws.data(), 2, w.size(), batched.data());
  if (const auto* s = std::get_if<StopReport>(&expected)) {
    // Both pairs are identical, so a failing step already fails on the first one and no successor
    // counts as done.
    QOR_FUZZ_CHECK(batch.done == 0 && batch.stop && *batch.stop == *s, "StageStep batch: same StopReport as step");
  } else {
    const auto& once = std::get<std::vector<double>>(expected);
    // The successors are expected back to back: for n = 2, the first fills entries 0 and 1 and the
    // second entries 2 and 3.
    std::vector<double> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    QOR_FUZZ_CHECK(batch.done == 2 && !batch.stop && same_bits(batched, twice), "StageStep batch: same states as step");
  }
}

// Called only after system_failure found nothing, so times has at least one entry and the
// scheduled stages can be used as indices into it.
void check_created(const model::System& system, const model::SystemSpec& system_spec, std::span<const double> times) {
  const std::size_t T = times.size() - 1;
  QOR_FUZZ_CHECK(system.dimensions() == system_spec.dimensions, "dimensions");
  QOR_FUZZ_CHECK(system.horizon() == T, "horizon");
  QOR_FUZZ_CHECK(same_bits(std::vector<double>(system.state_times().begin(), system.state_times().end()),
                           std::vector<double>(times.begin(), times.end())),
                 "state times copied");
  // The loop runs one past the last transition on purpose, to check the Diagnostic at the
  // boundary; the continue keeps k = T away from authored_stage.
  for (std::size_t k = 0; k <= T; ++k) {
    const auto d = system.stage_dynamics(k);
    if (k == T) {
      const auto* diag = std::get_if<Diagnostic>(&d);
      QOR_FUZZ_CHECK(diag != nullptr && *diag == invalid("model.stage", "Expected a transition stage in [0,T)"),
                     "stage_dynamics(T)");
      continue;
    }
    const auto* dyn = std::get_if<model::Dynamics>(&d);
    QOR_FUZZ_CHECK(dyn != nullptr, "stage_dynamics(k < T)");
    const auto& a = authored_stage(system_spec, k);
    QOR_FUZZ_CHECK(same_matrix(dyn->A, a.A) && same_matrix(dyn->B, a.B) && same_matrix(dyn->E, a.E), "stored stage");
    QOR_FUZZ_CHECK(same_bits(std::vector<double>(dyn->offset.values().begin(), dyn->offset.values().end()), a.offset),
                   "stored offset");
  }
  QOR_FUZZ_CHECK(system.channels().size() == system_spec.channels.size(), "channel count");
  for (std::size_t c = 0; c < system_spec.channels.size(); ++c) {
    const auto& stored = system.channels()[c];
    const auto& authored_channel = system_spec.channels[c];
    QOR_FUZZ_CHECK(stored.coefficients.index() == authored_channel.coefficients.index(), "channel coefficient kind");
    QOR_FUZZ_CHECK(stored.samples.size() == authored_channel.samples.size(), "sample count");
    for (std::size_t s = 0; s < stored.samples.size(); ++s) {
      const auto& got = stored.samples[s];
      const auto& in = authored_channel.samples[s];
      // With times 0, 0.25 and 0.75, the event after stage 1 has time 0.75. The index stage + 1
      // stays in range because an accepted after_stage event has a stage below T.
      const auto time_of = [&](const model::StageEvent& e) {
        return e.phase == model::EventPhase::at_stage ? times[e.stage] : times[e.stage + 1];
      };
      QOR_FUZZ_CHECK(got.state_stage == in.state_stage && got.measurement == in.measurement &&
                         got.availability == in.availability && got.input_stage == in.input_stage,
                     "sample kept");
      QOR_FUZZ_CHECK(same_bits(got.state_time, times[in.state_stage]) &&
                         same_bits(got.measurement_time, time_of(in.measurement)) &&
                         same_bits(got.availability_time, time_of(in.availability)),
                     "sample grid times");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  model::SystemSpec system_spec;
  system_spec.dimensions = {in.below_or_equal(5), in.below_or_equal(2), in.below_or_equal(2)};
  // Now and then a dimension at the edge of size_t: only coefficient blocks without values fit.
  if (in.byte() >= 248) {
    const std::uint8_t which = in.byte() % 3;
    (which == 0 ? system_spec.dimensions.state_dim : which == 1 ? system_spec.dimensions.control_dim : system_spec.dimensions.external_dim) =
        in.size(3);
  }
  // Most bytes choose value 0; other codes exercise the rejection that precedes all other checks.
  system_spec.time_domain = static_cast<model::TimeDomain>(in.byte() < 240 ? 0 : in.int32_code(2));

  std::vector<double> times(in.below_or_equal(4));
  for (std::size_t i = 0; i < times.size(); ++i) {
    const std::uint8_t selector = in.byte();
    if (selector < 224) {
      // Each step is between 0.25 and 1.0: selector 6 gives 0.25 * (1 + 2) = 0.75. The raw numbers
      // in the other branch can break the order or be nonfinite.
      times[i] = (i == 0 ? 0.0 : times[i - 1]) + 0.25 * (1 + selector % 4);
    } else {
      times[i] = in.number();
    }
  }
  // An empty grid is rejected by the factory, but the generators below still need a horizon, and
  // size() - 1 would wrap.
  const std::size_t T = times.empty() ? 0 : times.size() - 1;

  if (in.flag()) {
    system_spec.dynamics = stage(in, system_spec.dimensions);
  } else {
    std::vector<model::AuthoredDynamics> list;
    for (std::size_t k = near(in, T); k > 0; --k) list.push_back(stage(in, system_spec.dimensions));
    system_spec.dynamics = std::move(list);
  }
  for (std::size_t c = in.byte() % 3; c > 0; --c) system_spec.channels.push_back(channel(in, system_spec.dimensions, T));

  // The expected outcome is worked out from the inputs alone, before the factory's result exists.
  const auto due = system_failure(system_spec, times);
  const auto result = model::System::create(system_spec, times);
  if (due) {
    const auto* d = std::get_if<Diagnostic>(&result);
    QOR_FUZZ_CHECK(d != nullptr, "expected " + describe(*due) + ", got a system");
    QOR_FUZZ_CHECK(*d == *due, "expected " + describe(*due) + ", got " + describe(*d));
    return 0;
  }
  const auto* system = std::get_if<model::System>(&result);
  QOR_FUZZ_CHECK(system != nullptr, "expected a system, got " + describe(std::get<Diagnostic>(result)));
  check_created(*system, system_spec, times);
  // One to four steps run on the same system, so a step that changed the system could show up in
  // the next comparison.
  for (std::size_t calls = 1 + in.byte() % 4; calls > 0; --calls) check_step(in, *system, system_spec);
  return 0;
}
