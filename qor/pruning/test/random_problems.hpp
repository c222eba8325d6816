#pragma once
// The pruned search's tests draw the catalogue's random tie family: exact ties (symmetric
// catalogues), near-ties inside the tolerance, rejected plans and problems where every plan is
// rejected. The planning test builders and the catalogue come along for the tests' own problems.

#include <cstdint>
#include <string>

#include "qor/planning/test/builders.hpp"
#include "qor/testing/random_problems.hpp"

namespace qor::pruning {
namespace workloads = qor::testing::workloads;
}  // namespace qor::pruning

namespace qor::pruning::testing {

using namespace qor::planning::testing;
using qor::testing::workloads::named;

using RandomCase = qor::testing::workloads::Workload;

inline RandomCase random_case(std::uint32_t seed) { return qor::testing::workloads::random_tie_workload(seed); }

}  // namespace qor::pruning::testing
