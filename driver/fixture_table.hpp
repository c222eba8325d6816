#pragma once
// The fixed battery of the driver: eight named fixtures, each a callback that builds its problem
// from literals, runs the search, checks the outcome and returns its JSON result summary.

#include <array>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qor::driver {

// A fixture reports its own failures by throwing a standard exception.
using FixtureFunction = nlohmann::json (*)();

struct FixtureEntry {
  std::string_view name;  // views a string literal
  FixtureFunction run;
};

inline constexpr std::size_t fixture_count = 8;

// In table order: "l19", the six integrator-family fixtures, "b08_rounded".
[[nodiscard]] std::array<FixtureEntry, fixture_count> make_fixture_table();

}  // namespace qor::driver
