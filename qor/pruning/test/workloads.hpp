#pragma once
// The workloads of the pruned search's tests and benchmark: the catalogue's, under this name.

#include "qor/testing/workloads.hpp"

namespace qor::pruning {
namespace workloads = qor::testing::workloads;
}  // namespace qor::pruning
