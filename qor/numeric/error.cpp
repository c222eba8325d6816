/*
 * The base is initialised before cause_, so to_string reads the argument before it is moved from.
 */
#include "qor/numeric/error.hpp"

#include "qor/numeric/to_string.hpp"

namespace qor {

Error::Error(Diagnostic diagnostic) : std::runtime_error(to_string(diagnostic)), cause_(std::move(diagnostic)) {}
Error::Error(StopReport report) : std::runtime_error(to_string(report)), cause_(std::move(report)) {}

}  // namespace qor
