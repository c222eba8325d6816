#pragma once
// The element lookup of the compressed form, on its own so that it can be tested on a storage.
// Internal to the library (never installed).

#include <cstddef>

#include "qor/numeric/matrix.hpp"

namespace qor::numeric::detail {

// Preconditions i < s.rows and j < s.cols, and the invariants of CompressedRowStorage; not checked.
[[nodiscard]] double compressed_at(const CompressedRowStorage& s, std::size_t i, std::size_t j) noexcept;

}  // namespace qor::numeric::detail
