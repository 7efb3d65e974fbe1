#pragma once
// Each bindings file registers one area with QUORVEL_BINDING(name, order);
// the module init runs them in `order` (base classes before the classes that
// derive from them), so adding an area needs no edit anywhere else.

#include <pybind11/pybind11.h>

#include <functional>
#include <string>

namespace quorvel::bindings {

namespace py = pybind11;

using BindFunction = void (*)(py::module_& root);
struct BindingArea {
  const char* name;
  int order;
  BindFunction bind;
};

bool register_area(const char* name, int order, BindFunction bind);
void bind_all(py::module_& root);

// The module that Python code imports under `dotted_name` (for example
// "Quorvel.core.node_logic"): created on first request, put into sys.modules
// and set as an attribute of its parent, whose missing packages are created
// empty when no real folder provides them.
py::module_ module_for(const std::string& dotted_name);

}  // namespace quorvel::bindings

#define QUORVEL_BINDING_CONCAT2(a, b) a##b
#define QUORVEL_BINDING_CONCAT(a, b) QUORVEL_BINDING_CONCAT2(a, b)
#define QUORVEL_BINDING(name, order)                                                   \
  static void QUORVEL_BINDING_CONCAT(bind_area_, name)(pybind11::module_ & root);      \
  static const bool QUORVEL_BINDING_CONCAT(registered_area_, name) =                   \
      ::quorvel::bindings::register_area(#name, order,                                 \
                                         &QUORVEL_BINDING_CONCAT(bind_area_, name));   \
  static void QUORVEL_BINDING_CONCAT(bind_area_, name)(pybind11::module_ & root)
