/*
 * Publishes the build-time revisions as strings and hashes the fixture descriptions into one
 * digest.
 */
#include "driver/provenance.hpp"

#include "driver/description.hpp"
#include "driver/fixture_table.hpp"
#include "driver/provenance_generated.hpp"
#include "driver/trial.hpp"

namespace qor::driver {

const char* const source_commit = QOR_DRIVER_SOURCE_COMMIT;
const char* const harness_commit = QOR_DRIVER_HARNESS_COMMIT;

const std::string& fixture_sha256() {
  static const std::string digest = [] {
    std::string texts;
    for (const FixtureEntry& entry : make_fixture_table()) {
      texts += canonical_text(describe_fixture(entry.name));
      // The newline keeps the boundary between two neighbouring descriptions in the hash.
      texts += '\n';
    }
    return content_sha256(texts);
  }();
  return digest;
}

}  // namespace qor::driver
