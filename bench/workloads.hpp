#pragma once
// The workloads the search benchmarks share, from the one catalogue: the four-stage problem of
// 625 plans with 256 scenarios each, and a larger one of 7,776 plans with 4,096 terminal vertices.

#include "qor/testing/workloads.hpp"

namespace qor::bench {
using testing::workloads::five_stage_problem;
using testing::workloads::four_stage_problem;
}  // namespace qor::bench
