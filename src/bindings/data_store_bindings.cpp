// Quorvel.managers.data_manager: the data store as node packages use it.
//
// get_data returns a Python dict made from the store's cached document, and
// the same dict object on every call until the store drops or replaces that
// document (a write, clear_cache). Python callers thus share one object as
// the store's readers do; changes made to it stay on the Python side.

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings/binding_registry.h"
#include "foundation/data_manager.h"
#include "foundation/py_json.h"

namespace py = pybind11;

namespace quorvel {
namespace {

// Python-side cache: key -> (capsule holding the C++ document, dict). Never
// freed: destroying a py::object at exit could run without the interpreter.
py::dict& python_documents() {
  static py::dict* documents = new py::dict();
  return *documents;
}

py::capsule hold(const DataDocument& doc) {
  return py::capsule(new DataDocument(doc), [](void* p) { delete static_cast<DataDocument*>(p); });
}

py::object python_document(const std::string& key) {
  DataDocument doc = DataManager::get_data(key);
  py::dict& cache = python_documents();
  py::str k(key);
  if (cache.contains(k)) {
    py::tuple entry = cache[k];
    auto* held = static_cast<DataDocument*>(entry[0].cast<py::capsule>().get_pointer());
    if (held->get() == doc.get()) return entry[1];
  }
  py::object value = to_python(*doc);
  cache[k] = py::make_tuple(hold(doc), value);
  return value;
}

std::vector<std::string> path_list(const py::object& path_keys) {
  std::vector<std::string> out;
  if (path_keys.is_none()) return out;
  for (auto item : path_keys) out.push_back(py::str(item).cast<std::string>());
  return out;
}

}  // namespace
}  // namespace quorvel

QUORVEL_BINDING(data_store, 10) {
  using namespace quorvel;
  py::module_ m = bindings::module_for("Quorvel.managers.data_manager");
  py::class_<DataManager> cls(m, "DataManager");
  cls.def_static("get_data", &python_document, py::arg("key"))
      .def_static("_load_json", &python_document, py::arg("key"))
      .def_static(
          "update_data",
          [](const std::string& key, py::object path_keys, py::object value) {
            const auto path = path_list(path_keys);
            ordered_json json = from_python(value);
            bool ok = false;
            try {
              ok = DataManager::update_data(key, path, std::move(json));
            } catch (const std::invalid_argument& e) {
              throw py::type_error(e.what());
            }
            // The store now holds the written document; with an empty path
            // that is the caller's own object, as the store's readers expect.
            if (ok && path.empty())
              python_documents()[py::str(key)] = py::make_tuple(hold(DataManager::get_data(key)), value);
            return ok;
          },
          py::arg("key"), py::arg("path_keys") = py::none(), py::arg("value") = py::none())
      .def_static(
          "clear_cache",
          [](py::object key) {
            DataManager::clear_cache(key.is_none() ? std::string() : py::str(key).cast<std::string>());
          },
          py::arg("key") = py::none())
      .def_static("get_data_node_configuration", &DataManager::get_data_node_configuration)
      .def_static("reload_nodes", &DataManager::reload_nodes, py::call_guard<py::gil_scoped_release>())
      .def_static("create_nodes_json", &DataManager::create_nodes_json,
                  py::call_guard<py::gil_scoped_release>())
      .def_static("find_json_files", &DataManager::find_json_files, py::arg("directory"))
      .def_static("register_bytecode_path", &DataManager::register_bytecode_path,
                  py::arg("module_name"), py::arg("path"))
      .def_static("get_loaded_bytecode_paths",
                  [] {
                    py::dict out;
                    for (const auto& [name, path] : DataManager::get_loaded_bytecode_paths())
                      out[py::str(name)] = py::cast(path);
                    return out;
                  })
      .def_static("clear_bytecode_registry", &DataManager::clear_bytecode_registry)
      .def_static("preload_all_plugin_modules", &DataManager::preload_all_plugin_modules,
                  py::call_guard<py::gil_scoped_release>())
      .def_property_readonly_static("_data_files",
                                    [](py::object) {
                                      py::dict out;
                                      for (const auto& [k, p] : DataManager::data_files())
                                        out[py::str(k)] = py::cast(p);
                                      return out;
                                    })
      .def_static(
          "_set_data_files_for_testing",
          [](py::dict table) {
            DataManager::DataFileTable t;
            for (auto [k, v] : table)
              t.emplace_back(py::str(k).cast<std::string>(), v.cast<std::filesystem::path>());
            DataManager::set_data_files_for_testing(std::move(t));
          },
          py::arg("table"))
      .def_static("_restore_data_files", &DataManager::restore_data_files);
}
