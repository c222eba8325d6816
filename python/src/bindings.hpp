#pragma once
// The parts of the module, each adding its names to it.

#include <pybind11/pybind11.h>

namespace qor::python {

void bind_descriptions(pybind11::module_& m);
void bind_builders(pybind11::module_& m);
void bind_outcomes(pybind11::module_& m);
void bind_analyses(pybind11::module_& m);
void bind_search(pybind11::module_& m);
void bind_pruning(pybind11::module_& m);
void bind_io(pybind11::module_& m);  // only with qor::io
void bind_simulate(pybind11::module_& m);  // only with qor::io

}  // namespace qor::python
