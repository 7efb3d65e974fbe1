#pragma once
// The parts of the Quorvel._quorvel_dds module, one function per area.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

namespace quorvel::dds::python {

namespace py = pybind11;

// The whole module Quorvel._quorvel_dds.
void define_module(py::module_& m);

void bind_participants(py::module_& m);
void bind_entities(py::module_& m);
void bind_command_listener(py::module_& m);

// Seconds (None: no limit) as nanoseconds; ValueError for a negative or
// non-finite time.
std::optional<std::int64_t> seconds_to_ns(const py::object& seconds);

// Runs `fn` without the GIL when this thread holds it (destructors may run
// with or without it), so DDS deletions that wait for acknowledgements
// never stall other Python threads.
template <class F>
void without_gil(F&& fn) {
  if (PyGILState_Check()) {
    py::gil_scoped_release release;
    fn();
  } else {
    fn();
  }
}

}  // namespace quorvel::dds::python
