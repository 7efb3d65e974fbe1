// Quorvel.managers.localization_manager: the translation store. Look-ups give
// str or None.

#include <pybind11/stl.h>

#include "bindings/binding_registry.h"
#include "foundation/localization_manager.h"

namespace py = pybind11;

// Publishes the C++ translation store to Python under a dotted module name that module_for finds
// or creates. No py::init is bound, so Python code cannot construct a store and reaches it through
// get_instance.
QUORVEL_BINDING(localization, 11) {
  using quorvel::LocalizationManager;
  py::module_ m = quorvel::bindings::module_for("Quorvel.managers.localization_manager");
  // The nodelete holder and the reference return policy together keep ownership in C++: when
  // Python drops its last wrapper, the wrapper goes and the store stays.
  py::class_<LocalizationManager, std::unique_ptr<LocalizationManager, py::nodelete>>(m, "LocalizationManager")
      .def_static("get_instance", &LocalizationManager::get_instance, py::return_value_policy::reference)
      .def("get_locale", &LocalizationManager::get_locale)
      .def("set_locale", &LocalizationManager::set_locale, py::arg("locale_code"))
      .def("get_node_name", &LocalizationManager::get_node_name, py::arg("node_type"))
      .def("get_node_description", &LocalizationManager::get_node_description, py::arg("node_type"))
      .def("get_port_name", &LocalizationManager::get_port_name, py::arg("node_type"), py::arg("port_name"),
           py::arg("port_kind") = "parameters")
      .def("get_port_tooltip", &LocalizationManager::get_port_tooltip, py::arg("node_type"),
           py::arg("port_name"), py::arg("port_kind") = "parameters");
}
