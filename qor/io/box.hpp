#pragma once
// A box lower <= x <= upper in the representation a use needs. Callers have checked the bounds
// (same length as the header's dimension, lower <= upper) and, for corners, that 2^n is within
// their limit.

#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/sets/set.hpp"

namespace qor::io {

// Rows e_i x <= upper_i for every i, then -e_i x <= -lower_i for every i.
[[nodiscard]] std::variant<sets::Set, Diagnostic> box_as_h_set(const sets::SetHeader& header,
                                                               const std::vector<double>& lower,
                                                               const std::vector<double>& upper);
// The 2^n corners in binary counting order, the first coordinate most significant: corner j has
// coordinate i at its upper bound exactly when bit n-1-i of j is set.
[[nodiscard]] std::variant<sets::Set, Diagnostic> box_as_v_set(const sets::SetHeader& header,
                                                               const std::vector<double>& lower,
                                                               const std::vector<double>& upper);

}  // namespace qor::io
