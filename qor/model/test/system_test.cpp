/*
 * Checks what System::create accepts, in which order it refuses bad specifications, and how a
 * built System stores and shares its data. The rejection test is a table of specification and time
 * pairs, each expecting one exact diagnostic. The remaining tests build valid systems and read
 * them back through horizon, stage_dynamics, stored_stage and channels. The last one checks that
 * moving from a System leaves it unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "qor/model/system.hpp"
#include "qor/model/test/builders.hpp"
#include "qor/testing/matchers.hpp"
#include "qor/testing/moved_from.hpp"

namespace qor::model {
namespace {

using qor::testing::HasDiagnostic;
using test::authored;
using test::dynamics;
using test::grid;
using test::system_spec;
using test::zero_dynamics;
constexpr auto invalid = DiagnosticKind::invalid_input;
constexpr auto unsupported = DiagnosticKind::unsupported;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// These texts are shared by many rows and compared with what create reports, so a change of
// wording there has to be repeated here.
const char* const dynamics_message = "Expected finite A(n,n), B(n,m), E(n,p), offset(n) with valid storage";
const char* const count_message = "Indexed coefficient count must match its stages or samples";
const char* const times_message = "State times must be finite and strictly increasing";

// One refused creation: the two arguments of System::create, then the kind, field and message it
// must report.
struct CreateCase {
  std::string name;
  SystemSpec system_spec;
  std::vector<double> times;
  DiagnosticKind kind;
  std::string field;
  std::string message;
};

// Takes the specification by value, so the change of domain stays in the returned copy and a table
// row can wrap a temporary.
SystemSpec with_domain(TimeDomain domain, SystemSpec s) {
  s.time_domain = domain;
  return s;
}

// A channel that is fine on any grid except for its one sample's state stage.
ObservationChannelSpec channel_observing(std::size_t state_stage) {
  AuthoredObservation o{authored(1, 1, {1.0}), authored(1, 1, {0.0}), authored(1, 1, {0.0}), authored(1, 0, {}), {0.0}};
  // The one stage number fills each stage reference of the sample, so a single argument decides
  // whether the channel fits a grid. On a grid with one transition, stages 0 and 1 fit and 2 does
  // not.
  return ObservationChannelSpec{o, {{state_stage, {state_stage, EventPhase::at_stage},
                                     {state_stage, EventPhase::at_stage}, std::nullopt}}};
}

// Rows with two faults fix the order of checks: time domain, state times, number of stages, the
// coefficients themselves, then the channels. A continuous domain with no times must therefore be
// reported as unsupported, not as missing times.
TEST(SystemCreate, RejectionsInCheckOrder) {
  const SystemDimensions d111{1, 1, 1};
  const auto good = zero_dynamics(1, 1, 1);
  auto nan_in_B = dynamics(2, 2, 0, {1, 0, 0, 1}, {1, 2, nan, 4}, {}, {0, 0});
  // The sizes here are right and the value is infinite, while the next vector has finite values
  // and an offset one entry too long. Together they require both kinds of check to reach stages
  // beyond the first.
  std::vector<AuthoredDynamics> third_stage_bad{good, good, dynamics(1, 1, 1, {1}, {inf}, {0}, {0})};
  std::vector<AuthoredDynamics> second_stage_bad{good, dynamics(1, 1, 1, {1}, {1}, {1}, {0, 0}), good};

  // The number of transitions T is one less than the number of state times, and an indexed
  // sequence needs exactly T stages. On a grid with T = 2, three stages and one stage are both
  // refused, and with a single time even one stage is too many. Constant dynamics have no count to
  // match, but their coefficients are checked even when T = 0. A single infinite time is refused
  // although it has no neighbour to be compared with.
  const std::vector<CreateCase> cases = {
      {"continuous before times, even with none",
       with_domain(TimeDomain::continuous, system_spec(d111, good)),
       {},
       unsupported,
       "model.time_domain",
       "Only supplied discrete-time transitions are supported; no discretization is performed"},
      {"any nonzero domain value", with_domain(static_cast<TimeDomain>(7), system_spec(d111, good)), grid(1),
       unsupported, "model.time_domain",
       "Only supplied discrete-time transitions are supported; no discretization is performed"},
      {"no state times",
       system_spec(d111, good),
       {},
       invalid,
       "model.times",
       "Expected at least one finite state time"},
      {"equal neighbours", system_spec(d111, good), {0.0, 1.0, 1.0}, invalid, "model.times", times_message},
      {"NaN time", system_spec(d111, good), {0.0, nan}, invalid, "model.times", times_message},
      {"infinite single time", system_spec(d111, good), {-inf}, invalid, "model.times", times_message},
      {"decreasing", system_spec(d111, good), {0.0, 2.0, 1.0}, invalid, "model.times", times_message},
      {"times before dynamics",
       system_spec(d111, dynamics(1, 1, 1, {nan}, {1}, {1}, {0})),
       {1.0, 0.0},
       invalid,
       "model.times",
       times_message},
      {"indexed T+1 stages", system_spec(d111, std::vector<AuthoredDynamics>{good, good, good}), grid(2), invalid,
       "model.dynamics.coefficients", count_message},
      {"indexed T-1 stages", system_spec(d111, std::vector<AuthoredDynamics>{good}), grid(2), invalid,
       "model.dynamics.coefficients", count_message},
      {"T = 0 needs an empty sequence",
       system_spec(d111, std::vector<AuthoredDynamics>{good}),
       {0.0},
       invalid,
       "model.dynamics.coefficients",
       count_message},
      {"count before elements",
       system_spec(d111, std::vector<AuthoredDynamics>{dynamics(1, 1, 1, {nan}, {1}, {1}, {0})}), grid(2), invalid,
       "model.dynamics.coefficients", count_message},
      {"T = 0 still validates constant dynamics",
       system_spec(d111, dynamics(1, 1, 1, {1}, {1}, {1}, {})),
       {0.0},
       invalid,
       "model.dynamics.coefficients",
       dynamics_message},
      {"A with n+1 rows",
       system_spec(d111, AuthoredDynamics{authored(2, 1, {1, 1}), authored(1, 1, {1}), authored(1, 1, {1}), {0}}),
       grid(1), invalid, "model.dynamics.coefficients", dynamics_message},
      {"A with n-1 columns",
       system_spec(d111, AuthoredDynamics{authored(1, 0, {}), authored(1, 1, {1}), authored(1, 1, {1}), {0}}), grid(1),
       invalid, "model.dynamics.coefficients", dynamics_message},
      {"B with m+1 columns", system_spec(d111, dynamics(1, 2, 1, {1}, {1, 1}, {1}, {0})), grid(1), invalid,
       "model.dynamics.coefficients", dynamics_message},
      {"E with p+1 columns", system_spec(d111, dynamics(1, 1, 2, {1}, {1}, {1, 1}, {0})), grid(1), invalid,
       "model.dynamics.coefficients", dynamics_message},
      {"offset of n+1 entries", system_spec(d111, dynamics(1, 1, 1, {1}, {1}, {1}, {0, 0})), grid(1), invalid,
       "model.dynamics.coefficients", dynamics_message},
      {"NaN in B gives the model message", system_spec({2, 2, 0}, nan_in_B), grid(1), invalid,
       "model.dynamics.coefficients", dynamics_message},
      {"infinite offset", system_spec(d111, dynamics(1, 1, 1, {1}, {1}, {1}, {inf})), grid(1), invalid,
       "model.dynamics.coefficients", dynamics_message},
      {"values not rows x cols",
       system_spec(d111, AuthoredDynamics{authored(1, 1, {1}), authored(1, 1, {1, 2}), authored(1, 1, {1}), {0}}),
       grid(1), invalid, "model.dynamics.coefficients", dynamics_message},
      {"last indexed stage bad", system_spec(d111, third_stage_bad), grid(3), invalid, "model.dynamics.coefficients",
       dynamics_message},
      {"middle indexed stage bad", system_spec(d111, second_stage_bad), grid(3), invalid, "model.dynamics.coefficients",
       dynamics_message},
      {"dynamics before channels", system_spec(d111, dynamics(1, 1, 1, {1}, {nan}, {1}, {0}), {channel_observing(9)}),
       grid(1), invalid, "model.dynamics.coefficients", dynamics_message},
      {"a later channel's Diagnostic unchanged", system_spec(d111, good, {channel_observing(1), channel_observing(2)}),
       grid(1), invalid, "model.observation.schedule", "State/input stages or event phases are outside this grid"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(System::create(c.system_spec, c.times), HasDiagnostic(c.kind, c.field, c.message)) << c.name;
  }
}

// A matrix with no columns still has to keep its row count: with n = 2 and m = 0, B is stored as 2
// x 0, not 0 x 0. Likewise n = 0 keeps the m columns of B and the p columns of E.
TEST(SystemCreate, EmptyDimensionsAreValid) {
  struct Case {
    std::string name;
    SystemDimensions dims;
    AuthoredDynamics d;
  };
  const std::vector<Case> cases = {
      {"m = 0 with an n x 0 B", {2, 0, 1}, dynamics(2, 0, 1, {1, 0, 0, 1}, {}, {1, 1}, {0, 0})},
      {"p = 0 with an n x 0 E", {1, 1, 0}, dynamics(1, 1, 0, {1}, {1}, {}, {0})},
      {"n = 0 with 0 x m and 0 x p inputs", {0, 2, 1}, dynamics(0, 2, 1, {}, {}, {}, {})},
  };
  for (const auto& c : cases) {
    auto result = System::create(system_spec(c.dims, c.d), grid(2));
    ASSERT_EQ(result.index(), 0U) << c.name;
    const System& s = std::get<System>(result);
    EXPECT_EQ(s.dimensions(), c.dims) << c.name;
    // Stage 1 is the last transition of this grid, so the shapes are read from a stage other than
    // the first.
    EXPECT_EQ(s.stored_stage(1).B.rows(), c.dims.state_dim) << c.name;
    EXPECT_EQ(s.stored_stage(1).B.cols(), c.dims.control_dim) << c.name;
    EXPECT_EQ(s.stored_stage(1).E.cols(), c.dims.external_dim) << c.name;
  }
}

// With T = 0 both forms are accepted: constant dynamics, which no transition uses, and an empty
// sequence, whose count matches. Stage 0 is then already outside [0,T).
TEST(SystemCreate, SingleStateTimeGivesNoTransitions) {
  for (const IndexedCoefficients<AuthoredDynamics>& d :
       {IndexedCoefficients<AuthoredDynamics>(zero_dynamics(1, 1, 1)),
        IndexedCoefficients<AuthoredDynamics>(std::vector<AuthoredDynamics>{})}) {
    const System s = test::make_system(system_spec({1, 1, 1}, d), {5.0});
    EXPECT_EQ(s.horizon(), 0U);
    EXPECT_THAT(s.stage_dynamics(0), HasDiagnostic(invalid, "model.stage", "Expected a transition stage in [0,T)"));
  }
}

TEST(SystemCreate, IndexedStagesAreKeptInOrderAndShared) {
  std::vector<AuthoredDynamics> stages;
  // A, B and the offset get a, a + 1 and a + 2, so a swapped coefficient or stage shows up. Stage
  // 1 holds 20, 21 and 22.
  for (double a : {10.0, 20.0, 30.0}) stages.push_back(dynamics(1, 1, 0, {a}, {a + 1}, {}, {a + 2}));
  std::vector<double> times{-1.0, 0.25, 0.5, 4.0};
  const System s = test::make_system(system_spec({1, 1, 0}, stages), times);
  times[1] = 100.0;  // the system holds its own copy

  EXPECT_EQ(s.horizon(), 3U);
  EXPECT_EQ(std::vector<double>(s.state_times().begin(), s.state_times().end()),
            (std::vector<double>{-1.0, 0.25, 0.5, 4.0}));
  for (std::size_t k = 0; k < 3; ++k) {
    auto stage = s.stage_dynamics(k);
    ASSERT_EQ(stage.index(), 0U);
    const Dynamics& d = std::get<Dynamics>(stage);
    // Rebuilds the authored value from the index: k = 0, 1, 2 gives 10, 20, 30.
    const double a = 10.0 * static_cast<double>(k + 1);
    EXPECT_EQ(d.A.at(0, 0), a);
    EXPECT_EQ(d.B.at(0, 0), a + 1);
    EXPECT_EQ(d.offset.at(0), a + 2);
    // The stage shares the stored payloads rather than copying coefficients.
    EXPECT_EQ(d.A.dense(), s.stored_stage(k).A.dense());
    // This compares addresses, so a copy with equal values would fail.
    EXPECT_EQ(d.offset.values().data(), s.stored_stage(k).offset.values().data());
  }
  // With three transitions the last stage is 2, so k = 3 is refused even though a fourth state
  // time exists.
  EXPECT_THAT(s.stage_dynamics(3), HasDiagnostic(invalid, "model.stage", "Expected a transition stage in [0,T)"));
}

// Constant dynamics are stored once. Stages 0 and 3 return the same object, not equal copies, so a
// long grid does not multiply the coefficients.
TEST(SystemCreate, ConstantDynamicsServeEveryStage) {
  const System s = test::make_system(system_spec({1, 0, 0}, dynamics(1, 0, 0, {2.0}, {}, {}, {1.0})), grid(4));
  EXPECT_EQ(s.horizon(), 4U);
  EXPECT_EQ(&s.stored_stage(0), &s.stored_stage(3));
  EXPECT_EQ(s.stored_stage(3).A.at(0, 0), 2.0);
}

// The channels observe stages 2, 0 and 1 of the times 0, 0.5 and 2, so their samples must show 2,
// 0 and 0.5 in that order. Sorting the channels by time would break this. Stage 2 is the final
// state and is allowed for an observation, although no transition starts there.
TEST(SystemCreate, StoresValidatedChannelsInOrder) {
  const System s = test::make_system(system_spec({1, 1, 1}, zero_dynamics(1, 1, 1),
                                          {channel_observing(2), channel_observing(0), channel_observing(1)}),
                                     {0.0, 0.5, 2.0});
  ASSERT_EQ(s.channels().size(), 3U);
  EXPECT_EQ(s.channels()[0].samples.at(0).state_time, 2.0);
  EXPECT_EQ(s.channels()[1].samples.at(0).state_time, 0.0);
  EXPECT_EQ(s.channels()[2].samples.at(0).state_time, 0.5);
}

TEST(SystemOwnership, AMovedFromSystemStaysTheSystemItWas) {
  const System source = test::make_system(
      system_spec({2, 1, 1}, dynamics(2, 1, 1, {1, 2, 3, 4}, {5, 6}, {7, 8}, {9, 10})), grid(2));
  // It differs from the source in dimensions, horizon and coefficients, so a source that took over
  // this system's contents would be noticed.
  const System other = test::make_system(system_spec({1, 0, 0}, zero_dynamics(1, 0, 0)), grid(1));
  const std::vector<double> x{1.0, -1.0};
  const std::vector<double> u{0.5};
  const std::vector<double> w{2.0};
  // The first callable gives the address of the stored times, the second gathers the observable
  // state to compare. The second captures x, u and w by reference, so they must outlive this call.
  testing::ExpectMovesKeepTheSource(
      source, other, [](const System& s) { return s.state_times().data(); },
      [&](const System& s) {
        // Including a step shows that the coefficients remain usable as well as visible. Its
        // successor is 1 - 2 + 2.5 + 14 + 9 = 24.5 in row 0 and 3 - 4 + 3 + 16 + 10 = 28 in row 1.
        return std::tuple(s.dimensions(), s.horizon(), s.stored_stage(1).A.dense(), s.channels().size(),
                          s.step(1, x, u, w));
      });
}

}  // namespace
}  // namespace qor::model
