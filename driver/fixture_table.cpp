/*
 * Ties each fixture name to the function that runs it, in the order that the schedule and the
 * fixture digest follow.
 */
#include "driver/fixture_table.hpp"

#include "driver/fixtures/b08.hpp"
#include "driver/fixtures/integrator_family.hpp"
#include "driver/fixtures/l19.hpp"

namespace qor::driver {

std::array<FixtureEntry, fixture_count> make_fixture_table() {
  // Captureless lambdas convert to plain function pointers, which a function with defaulted
  // parameters would not.
  return {{
      {"l19", [] { return run_l19(); }},
      {"integrator", [] { return run_integrator(); }},
      {"all_infeasible", [] { return run_all_infeasible(); }},
      {"empty_catalogue", [] { return run_empty_catalogue(); }},
      {"no_scenarios", [] { return run_no_scenarios(); }},
      {"unsupported", [] { return run_unsupported(); }},
      {"cancelled", [] { return run_cancelled(); }},
      {"b08_rounded", [] { return run_b08_rounded(); }},
  }};
}

}  // namespace qor::driver
