#pragma once
// qor-solve itself, apart from main so that main stays one line.

namespace qor::cli {

// What main returns.
[[nodiscard]] int solve_main(int argc, const char* const* argv);

}  // namespace qor::cli
