#pragma once
// The compile half of NodeManager's Python face: the trampoline overrides of
// the compile methods (mixed into the bindings' PyNodeManager) and their
// definitions on the bound class.

#include <pybind11/pybind11.h>

#include <memory>
#include <string>

#include "core/node_manager.h"

namespace quorvel::bindings {

namespace py = pybind11;

// The compile methods forwarded to Python overrides; `Base` is NodeManager.
template <class Base>
class NodeManagerCompileTrampoline : public Base {
 public:
  using Base::Base;
  using PortPtr = typename Base::PortPtr;

  void compile(py::object context) override { PYBIND11_OVERRIDE(void, Base, compile, context); }
  void base_compile(py::object context) override { PYBIND11_OVERRIDE(void, Base, base_compile, context); }
  std::string path_to_module_name(py::object script_path) override {
    PYBIND11_OVERRIDE(std::string, Base, path_to_module_name, script_path);
  }
  py::object load_node_class(py::object script_path) override {
    PYBIND11_OVERRIDE(py::object, Base, load_node_class, script_path);
  }
  void compile_next_node(py::object context) override { PYBIND11_OVERRIDE(void, Base, compile_next_node, context); }
  py::object get_next_nodes() override { PYBIND11_OVERRIDE(py::object, Base, get_next_nodes, ); }
  void initialize_exec_outputs() override { PYBIND11_OVERRIDE(void, Base, initialize_exec_outputs, ); }
  void register_as_execution_output(const PortPtr& output) override {
    PYBIND11_OVERRIDE(void, Base, register_as_execution_output, output);
  }
  void add_jump_to_self(py::object context) override { PYBIND11_OVERRIDE(void, Base, add_jump_to_self, context); }
  void add_jump_to_last_exec(py::object context) override {
    PYBIND11_OVERRIDE(void, Base, add_jump_to_last_exec, context);
  }
  py::object get_execution_outputs() override { PYBIND11_OVERRIDE(py::object, Base, get_execution_outputs, ); }
  // Nothing in C++ calls register_exec_node_id; an override written with
  // two or three parameters is reached from Python directly.
  void with_exec_controller(py::object context, py::object func) override {
    PYBIND11_OVERRIDE(void, Base, with_exec_controller, context, func);
  }
};

// Adds the compile methods to the bound NodeManager class.
template <class Class>
void def_node_manager_compile(Class& cls) {
  using M = NodeManager;
  cls.def("compile", &M::compile, py::arg("context"))
      .def("base_compile", &M::base_compile, py::arg("context"))
      .def("path_to_module_name", &M::path_to_module_name, py::arg("script_path"))
      .def_static("_ensure_plugin_parent_packages", &M::_ensure_plugin_parent_packages, py::arg("module_name"),
                  py::arg("script_path"))
      .def("load_node_class", &M::load_node_class, py::arg("script_path"))
      .def("compile_next_node", &M::compile_next_node, py::arg("context"))
      .def("get_next_nodes", &M::get_next_nodes)
      .def("initialize_exec_outputs", &M::initialize_exec_outputs)
      .def("register_as_execution_output", &M::register_as_execution_output, py::arg("output"))
      .def("add_jump_to_self", &M::add_jump_to_self, py::arg("context"))
      .def("add_jump_to_last_exec", &M::add_jump_to_last_exec, py::arg("context"))
      .def("get_execution_outputs", &M::get_execution_outputs)
      .def("register_exec_node_id", &M::register_exec_node_id, py::arg("context"), py::arg("exec_connected_nodes"),
           py::arg("compiled_node") = py::none())
      .def("with_exec_controller", &M::with_exec_controller, py::arg("context"), py::arg("func"));
}

}  // namespace quorvel::bindings
