/*
 * Exercises validate_observation_channel on a small fixed grid: which samples it accepts, the
 * times it attaches to them, and which Diagnostic it returns when a channel breaks a rule. The
 * helpers build a valid coefficient set and a one-sample channel, and the cases vary them. Several
 * cases break two rules at once to pin the order of the checks: the count of coefficient sets,
 * then their shapes and constant dimensions, then sample by sample the schedule, causality and
 * feedthrough.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "qor/model/observation.hpp"
#include "qor/model/system.hpp"
#include "qor/model/test/builders.hpp"
#include "qor/testing/matchers.hpp"

namespace qor::model {
namespace {

using numeric::AuthoredMatrix;
using qor::testing::HasDiagnostic;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Shape, count, constant-dimension and feedthrough failures share the field
// model.observation.coefficients, so in the cases below the message is what tells them apart.
const char* const schedule_message = "State/input stages or event phases are outside this grid";
const char* const causality_message = "Measurement must follow source release and availability must follow measurement";
const char* const feedthrough_message = "Feedthrough without a declared input stage must be zero";
const char* const shape_message = "Expected finite C(r,n), Du(r,m), Dw(r,p), F(r,q), offset(r) with valid storage";
const char* const constant_message = "Channel output and error dimensions must be constant across samples";
const char* const count_message = "Indexed coefficient count must match its stages or samples";

// T = 2 with distinct gaps, so that every grid time identifies its stage.
const std::vector<double> times{0.0, 0.5, 2.0};
// n = 1, m = 2, p = 0: room for a Du of [[0.0, -0.0]] next to a Dw without columns.
const SystemDimensions dims{1, 2, 0};

// On this grid (k, at) falls on times[k] and (k, after) on times[k + 1], so after(0) is 0.5 and
// after(1) is 2.0. There is no time for after(2).
StageEvent at(std::size_t k) { return {k, EventPhase::at_stage}; }
StageEvent after(std::size_t k) { return {k, EventPhase::after_stage}; }
// The cast lets a case carry a phase number that is neither of the two phases used above, such as
// 2 or -1.
StageEvent with_phase(std::size_t k, std::int32_t phase) { return {k, static_cast<EventPhase>(phase)}; }

// r outputs of x with feedthrough Du and an error of q columns.
AuthoredObservation obs(std::vector<double> du = {0.0, 0.0}, std::size_t r = 1, std::size_t q = 1) {
  // Du is taken as given and needs 2 * r values to be valid: four for r = 2. obs({0.0}) therefore
  // makes a set whose Du has one value for a 1 x 2 matrix. Dw has no columns because p = 0, so its
  // value list is empty.
  return AuthoredObservation{AuthoredMatrix{r, 1, std::vector<double>(r, 1.0)}, AuthoredMatrix{r, 2, std::move(du)},
                             AuthoredMatrix{r, 0, {}}, AuthoredMatrix{r, q, std::vector<double>(r * q, 1.0)},
                             std::vector<double>(r, 0.0)};
}

// Without an input stage the sample is tied to no control or disturbance, and the coefficients
// that multiply them must then be zero.
ObservationSample sample(std::size_t state, StageEvent measurement, StageEvent availability,
                         std::optional<std::size_t> input = std::nullopt) {
  return ObservationSample{state, measurement, availability, input};
}

// Makes a channel with one shared coefficient set and one sample.
ObservationChannelSpec one(ObservationSample s, AuthoredObservation o = obs()) { return {o, {s}}; }

TEST(ObservationSchedule, AcceptedSamplesCarryTheirGridTimes) {
  struct Case {
    std::string name;
    ObservationChannelSpec channel_spec;
    double state_time;
    double measurement_time;
    double availability_time;
  };
  // The three numbers are the expected state, measurement and availability times. State 1 measured
  // at (0, after) and available at (1, after) gives 0.5, 0.5 and 2.0. State 1 may be measured as
  // early as (0, after), the end of the transition that produces it, and input stage 1 as early as
  // (1, after). The last case needs a zero test by value, under which -0.0 equals 0.0.
  const std::vector<Case> cases = {
      {"state 2 at (2, at)", one(sample(2, at(2), at(2))), 2.0, 2.0, 2.0},
      {"state 1 measured at its release (0, after)", one(sample(1, after(0), after(1))), 0.5, 0.5, 2.0},
      {"state 0 at (0, at), available at once", one(sample(0, at(0), at(0))), 0.0, 0.0, 0.0},
      {"(1, after) lies on the grid at t2", one(sample(0, after(1), after(1))), 0.0, 2.0, 2.0},
      {"(k, after) equals (k+1, at) in time, not in order", one(sample(1, after(0), at(1))), 0.5, 0.5, 0.5},
      {"input stage 1 measured at (1, after)", one(sample(1, after(1), at(2), 1), obs({3.0, 4.0})), 0.5, 2.0, 2.0},
      {"input stage 0 with a later state", one(sample(2, at(2), at(2), 0), obs({1.0, 0.0})), 2.0, 2.0, 2.0},
      {"Du of 0.0 and -0.0 is zero feedthrough", one(sample(0, at(0), at(1)), obs({0.0, -0.0})), 0.0, 0.0, 0.5},
  };
  for (const auto& c : cases) {
    auto result = validate_observation_channel(c.channel_spec, dims, times);
    // A refused case stops the test here, before std::get would throw on the Diagnostic.
    ASSERT_EQ(result.index(), 0U) << c.name;
    const auto& samples = std::get<ObservationChannel>(result).samples;
    ASSERT_EQ(samples.size(), 1U) << c.name;
    const ObservationSample& in = c.channel_spec.samples[0];
    // The stage, events and input stage must come through unchanged beside the resolved times.
    // Exact comparison of the times works because they are grid entries, not computed values.
    EXPECT_EQ(samples[0], (ScheduledSample{in.state_stage, in.measurement, in.availability, in.input_stage,
                                           c.state_time, c.measurement_time, c.availability_time}))
        << c.name;
  }
}

struct RejectCase {
  std::string name;
  ObservationChannelSpec channel_spec;
  std::string field;
  std::string message;
};

// The grid is the shared one, but the dimensions are a parameter, since one case below needs p =
// 1. EXPECT_THAT lets the remaining cases run after a mismatch.
void expect_rejections(const std::vector<RejectCase>& cases, const SystemDimensions& d) {
  for (const auto& c : cases) {
    EXPECT_THAT(validate_observation_channel(c.channel_spec, d, times), HasDiagnostic(invalid, c.field, c.message))
        << c.name;
  }
}

TEST(ObservationSchedule, GridAndCausalityRejections) {
  const std::string schedule = "model.observation.schedule";
  const std::string causality = "model.observation.causality";
  // With T = 2 the grid has state stages 0 to 2, events (0 to 2, at) and (0 to 1, after), and
  // input stages 0 and 1; the schedule cases step outside these. The causality cases stay on the
  // grid but measure too early, or make a value available before it is measured. Two cases break
  // two rules: state 3 measured at (0, at) must give the schedule message, and state 1 measured at
  // (0, at) with a nonzero Du the causality one.
  expect_rejections(
      {
          {"state stage 3", one(sample(3, at(2), at(2))), schedule, schedule_message},
          {"measurement (3, at)", one(sample(0, at(3), at(3))), schedule, schedule_message},
          {"measurement (2, after)", one(sample(0, after(2), after(2))), schedule, schedule_message},
          {"availability (2, after)", one(sample(0, at(0), after(2))), schedule, schedule_message},
          {"measurement phase 2", one(sample(0, with_phase(0, 2), at(1))), schedule, schedule_message},
          {"availability phase -1", one(sample(0, at(0), with_phase(1, -1))), schedule, schedule_message},
          {"input stage 2", one(sample(2, at(2), at(2), 2)), schedule, schedule_message},
          {"grid before causality", one(sample(3, at(0), at(0))), schedule, schedule_message},
          {"state 1 measured at (0, at)", one(sample(1, at(0), at(1))), causality, causality_message},
          {"state 2 measured at (1, at)", one(sample(2, at(1), at(2))), causality, causality_message},
          {"availability (1, at) before measurement (1, after)", one(sample(0, after(1), at(1))), causality,
           causality_message},
          {"input stage 1 measured at (1, at)", one(sample(1, at(1), at(2), 1)), causality, causality_message},
          {"input stage 1 measured at (0, after)", one(sample(0, after(0), at(2), 1)), causality, causality_message},
          {"causality before feedthrough", one(sample(1, at(0), at(1)), obs({1.0, 0.0})), causality,
           causality_message},
      },
      dims);
}

TEST(ObservationChannel, CoefficientAndFeedthroughRejections) {
  const std::string coefficients = "model.observation.coefficients";
  const std::string schedule = "model.observation.schedule";
  // Passes every check when its coefficients do, so a failure in a case that uses only this sample
  // comes from the coefficients.
  const auto ok = sample(0, at(0), at(0));
  const auto off_grid = sample(3, at(0), at(0));
  // Declares input stage 0 and is measured at (0, after), the earliest event allowed for that
  // input, so a nonzero Du is accepted for it.
  const auto with_input = sample(1, after(0), at(2), 0);
  // Applies one change to a fresh copy of the valid set, so the cases do not affect each other.
  auto bad_shape = [](auto change) {
    AuthoredObservation o = obs();
    change(o);
    return o;
  };
  // A Dw of 2 x 0 has no values at all, yet its row count must still match r. In the case where
  // the rows of C change, the second set gets four zeros for Du, so each set is valid alone and
  // only the change from r = 1 to r = 2 is at fault. The entry 1e-300 shows that the zero test has
  // no tolerance. A shared nonzero Du is judged per sample: with_input passes and ok, which
  // declares no input, fails. For indexed sets the second sample is judged by the second set, with
  // its 5.0.
  expect_rejections(
      {
          {"C with n+1 columns", one(ok, bad_shape([](auto& o) { o.C = {1, 2, {1, 1}}; })), coefficients,
           shape_message},
          {"Du with r+1 rows", one(ok, bad_shape([](auto& o) { o.Du = {2, 2, {0, 0, 0, 0}}; })), coefficients,
           shape_message},
          {"Du with m-1 columns", one(ok, bad_shape([](auto& o) { o.Du = {1, 1, {0}}; })), coefficients,
           shape_message},
          {"Dw with p+1 columns", one(ok, bad_shape([](auto& o) { o.Dw = {1, 1, {0}}; })), coefficients,
           shape_message},
          {"Dw with r+1 rows", one(ok, bad_shape([](auto& o) { o.Dw = {2, 0, {}}; })), coefficients, shape_message},
          {"F with r-1 rows", one(ok, bad_shape([](auto& o) { o.F = {0, 1, {}}; })), coefficients, shape_message},
          {"offset of r+1 entries", one(ok, bad_shape([](auto& o) { o.offset = {0, 0}; })), coefficients,
           shape_message},
          {"NaN in F gives the model message", one(ok, bad_shape([](auto& o) { o.F.values[0] = nan; })),
           coefficients, shape_message},
          {"values not rows x cols", one(ok, bad_shape([](auto& o) { o.C.values = {}; })), coefficients,
           shape_message},
          {"coefficients before schedule", one(off_grid, bad_shape([](auto& o) { o.offset = {}; })), coefficients,
           shape_message},
          {"indexed count below samples", {std::vector<AuthoredObservation>{obs()}, {ok, ok}}, coefficients,
           count_message},
          {"indexed count above samples", {std::vector<AuthoredObservation>{obs()}, {}}, coefficients,
           count_message},
          {"count before element shapes", {std::vector<AuthoredObservation>{obs({0.0})}, {ok, ok}}, coefficients,
           count_message},
          {"C rows change, before any schedule", {std::vector<AuthoredObservation>{obs(), obs({0, 0, 0, 0}, 2)},
                                                  {off_grid, ok}}, coefficients, constant_message},
          {"F columns change", {std::vector<AuthoredObservation>{obs(), obs({0, 0}, 1, 3)}, {ok, ok}}, coefficients,
           constant_message},
          {"Du entry 1e-300", one(ok, obs({0.0, 1e-300})), coefficients, feedthrough_message},
          {"feedthrough before a later sample's grid failure", {obs({-1.0, 0.0}), {ok, off_grid}}, coefficients,
           feedthrough_message},
          {"an earlier sample's grid failure first", {obs({-1.0, 0.0}), {off_grid, ok}}, schedule, schedule_message},
          {"shared nonzero Du, only the sample without input fails", {obs({2.0, 0.0}), {with_input, ok}},
           coefficients, feedthrough_message},
          {"indexed: the sample's own set is tested",
           {std::vector<AuthoredObservation>{obs(), obs({0.0, 5.0})}, {ok, ok}}, coefficients, feedthrough_message},
      },
      dims);

  // With p > 0 the feedthrough of w counts as well.
  AuthoredObservation dw{test::authored(1, 1, {1}), test::authored(1, 0, {}), test::authored(1, 1, {-0.5}),
                         test::authored(1, 0, {}), {0}};
  // With m = 0 the matrix Du has no entries, so the -0.5 in Dw is the only value that can break
  // the zero rule.
  expect_rejections({{"Dw entry without input stage", one(ok, dw), coefficients, feedthrough_message}}, {1, 0, 1});
}

TEST(ObservationChannel, AcceptedChannels) {
  // q is free, indexed feedthrough may be nonzero where an input stage is declared, and an empty
  // channel needs either one set or an empty sequence.
  struct Case {
    std::string name;
    ObservationChannelSpec channel_spec;
    // The index of the coefficient form expected in the result: 0 for one shared set, 1 for a
    // sequence. It must be the form the caller supplied.
    std::size_t alternative;
    std::size_t samples;
  };
  const auto ok = sample(0, at(0), at(0));
  // An empty sequence is accepted because its count, 0, equals the number of samples. In the last
  // case the 7.0 belongs to the second sample, which declares input stage 1 and is measured at (2,
  // at), after that input's release at (1, after).
  const std::vector<Case> cases = {
      {"no samples, one set", {obs(), {}}, 0, 0},
      {"no samples, empty sequence", {std::vector<AuthoredObservation>{}, {}}, 1, 0},
      {"error dimension 0", {obs({0, 0}, 1, 0), {ok}}, 0, 1},
      {"two outputs", {obs({0, 0, 0, 0}, 2, 3), {ok, ok}}, 0, 2},
      {"indexed, nonzero Du with input stage",
       {std::vector<AuthoredObservation>{obs(), obs({7.0, 0.0})}, {ok, sample(2, at(2), at(2), 1)}}, 1, 2},
  };
  for (const auto& c : cases) {
    auto result = validate_observation_channel(c.channel_spec, dims, times);
    ASSERT_EQ(result.index(), 0U) << c.name;
    const auto& channel = std::get<ObservationChannel>(result);
    EXPECT_EQ(channel.coefficients.index(), c.alternative) << c.name;
    EXPECT_EQ(channel.samples.size(), c.samples) << c.name;
  }
}

TEST(ObservationChannel, SingleStateTimeAllowsOnlyTheStartEvent) {
  // One time means T = 0: there is no transition, so neither (0, after) nor input stage 0 exists.
  // The start at 3.0 rather than 0 shows that the reported time is read from the grid and not
  // taken from the stage number.
  const std::vector<double> t0{3.0};
  auto accepted = validate_observation_channel(one(sample(0, at(0), at(0))), dims, t0);
  ASSERT_EQ(accepted.index(), 0U);
  EXPECT_EQ(std::get<ObservationChannel>(accepted).samples.at(0).availability_time, 3.0);
  EXPECT_THAT(validate_observation_channel(one(sample(0, at(0), after(0))), dims, t0),
              HasDiagnostic(invalid, "model.observation.schedule", schedule_message));
  EXPECT_THAT(validate_observation_channel(one(sample(0, at(0), at(0), 0)), dims, t0),
              HasDiagnostic(invalid, "model.observation.schedule", schedule_message));
}

// Called on its own, the validator may be given no grid at all; it must not read a time.
TEST(ObservationChannel, NoStateTimesAreRefusedBeforeAnySample) {
  const std::vector<double> none;
  // The second channel would also fail the schedule check on any grid of up to five times, yet the
  // Diagnostic for the missing times must be the one returned.
  for (const ObservationChannelSpec& channel : {one(sample(0, at(0), at(0))), one(sample(5, at(9), after(9)))}) {
    EXPECT_THAT(validate_observation_channel(channel, dims, none),
                HasDiagnostic(invalid, "model.times", "Expected at least one finite state time"));
  }
}

}  // namespace
}  // namespace qor::model
