// Quorvel._quorvel: the one extension module over the core library. The editor
// imports it into its own interpreter, pytest into a plain python3, and both
// then share the core library's singletons.

#include <algorithm>
#include <vector>

#include "bindings/binding_registry.h"

namespace quorvel::bindings {
namespace {

std::vector<BindingArea>& areas() {
  static std::vector<BindingArea> list;
  return list;
}

}  // namespace

bool register_area(const char* name, int order, BindFunction bind) {
  areas().push_back({name, order, bind});
  return true;
}

void bind_all(py::module_& root) {
  auto list = areas();
  std::stable_sort(list.begin(), list.end(),
                   [](const BindingArea& a, const BindingArea& b) { return a.order < b.order; });
  for (const auto& area : list) area.bind(root);
}

py::module_ module_for(const std::string& dotted_name) {
  py::dict modules = py::module_::import("sys").attr("modules");
  if (modules.contains(dotted_name.c_str())) return modules[dotted_name.c_str()].cast<py::module_>();
  const auto dot = dotted_name.rfind('.');
  py::module_ importlib = py::module_::import("importlib");
  py::object parent;
  if (dot != std::string::npos) {
    const std::string parent_name = dotted_name.substr(0, dot);
    try {
      parent = importlib.attr("import_module")(parent_name);
    } catch (py::error_already_set&) {
      parent = module_for(parent_name);
      parent.attr("__path__") = py::list();
    }
  }
  py::module_ mod = py::module_::import("types").attr("ModuleType")(dotted_name);
  modules[dotted_name.c_str()] = mod;
  if (parent) py::setattr(parent, dotted_name.substr(dot + 1).c_str(), mod);
  return mod;
}

}  // namespace quorvel::bindings

PYBIND11_MODULE(_quorvel, m) {
  m.doc() = "Quorvel core library bindings";
  quorvel::bindings::bind_all(m);
}
