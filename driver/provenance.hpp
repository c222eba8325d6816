#pragma once
// Where a record came from: the revision of the sources and of the driver folder the program was
// built from, and the fingerprint of the fixture battery it ran.

#include <string>

namespace qor::driver {

// `git rev-parse HEAD` of the source tree at build time (40 zeros outside a git checkout);
// uncommitted changes are not reflected.
extern const char* const source_commit;
// `git rev-parse HEAD:driver`: the tree id of driver/ in that commit (40 zeros without one).
extern const char* const harness_commit;

// SHA-256 over the canonical text of the eight fixture descriptions, each followed by "\n", in
// table order; computed once from the literal descriptions on first use.
[[nodiscard]] const std::string& fixture_sha256();

}  // namespace qor::driver
