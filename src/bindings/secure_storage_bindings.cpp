// Quorvel.utils.secure_storage: the token store.

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings/binding_registry.h"
#include "foundation/secure_storage.h"

namespace py = pybind11;

// The call guards cover only the C++ call: pybind11 converts the arguments before it and the
// result after it, with the GIL held, so these conversions never run while the lock is released.
// The three properties carry no guard and are read with the GIL held.
QUORVEL_BINDING(foundation_secure_storage, 5) {
  using quorvel::SecureStorage;
  py::module_ m = quorvel::bindings::module_for("Quorvel.utils.secure_storage");
  // The keyring calls wait on the Secret Service: never with the GIL held.
  py::class_<SecureStorage>(m, "SecureStorage")
      .def(py::init<const std::string&>(), py::arg("service_name") = "QuorvelApp",
           py::call_guard<py::gil_scoped_release>())
      .def_property_readonly("service_name", &SecureStorage::service_name)
      .def_property_readonly("storage_file", &SecureStorage::storage_file)
      .def_property_readonly("use_keyring", &SecureStorage::use_keyring)
      .def("set_password", &SecureStorage::set_password, py::arg("key"), py::arg("value"),
           py::call_guard<py::gil_scoped_release>())
      .def("get_password", &SecureStorage::get_password, py::arg("key"),
           py::call_guard<py::gil_scoped_release>())
      .def("delete_password", &SecureStorage::delete_password, py::arg("key"),
           py::call_guard<py::gil_scoped_release>());
}
