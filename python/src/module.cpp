// The extension module qor._core; the package qor re-exports its names.

#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "errors.hpp"

namespace py = pybind11;

namespace {

// Looks the exception class up in qor._errors by name and makes the given instance the pending
// Python error, so the attributes set by its constructor reach the Python caller. PyErr_SetObject
// takes its own references, so both handles may be dropped on return.
void set_python_error(const char* name, py::object instance) {
  py::object type = py::module_::import("qor._errors").attr(name);
  PyErr_SetObject(type.ptr(), instance.ptr());
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  using namespace qor::python;
  m.doc() = "Robust open-loop planning over finite action catalogues, computed by the qor C++ library.";
  py::register_exception_translator([](std::exception_ptr raised) {
    try {
      // Rethrowing is how the concrete type is recovered from the exception_ptr. A type that no
      // handler below matches leaves the lambda, and pybind11 then offers it to the next
      // translator.
      if (raised) std::rethrow_exception(raised);
    } catch (const RaisedDiagnostics& e) {
      py::module_ errors = py::module_::import("qor._errors");
      py::list all;
      for (const auto& d : e.diagnostics) all.append(py::make_tuple(kind_name(d.kind), d.field, d.message));
      // The first diagnostic supplies the leading fields of Error, while the full list travels as
      // the last argument. front() needs a non-empty list, so whoever raises must supply at least
      // one entry.
      const auto& first = e.diagnostics.front();
      set_python_error("Error", errors.attr("Error")(kind_name(first.kind), first.field, first.message, py::tuple(all)));
    } catch (const RaisedReadError& e) {
      py::module_ errors = py::module_::import("qor._errors");
      set_python_error("ReadError", errors.attr("ReadError")(kind_name(e.diagnostic.kind), e.diagnostic.field,
                                                             e.diagnostic.message, e.source, e.pointer, e.line,
                                                             e.column, e.text));
    } catch (const RaisedStop& e) {
      py::module_ errors = py::module_::import("qor._errors");
      set_python_error("Stopped", errors.attr("Stopped")(reason_name(e.report.reason), e.report.message));
    } catch (const std::bad_alloc&) {
      // pybind11 would say only "std::bad_alloc"; say what ran out and what helps.
      PyErr_SetString(PyExc_MemoryError,
                      "qor: memory ran out: the request needs more memory than this process can have "
                      "(fewer plans, stages or points need less; compact records keep no terminal sets)");
    }
  });
  bind_descriptions(m);
  bind_builders(m);
  bind_outcomes(m);
  bind_analyses(m);
  bind_search(m);
  bind_pruning(m);
#ifdef QOR_PYTHON_WITH_IO
  // Registered only when the build defines QOR_PYTHON_WITH_IO.
  bind_io(m);
  bind_simulate(m);
#endif
}
