// Quorvel.core.node_logic (NodeLogic, subclassable), Quorvel.core.port_logic
// (PortLogic), Quorvel.core.connection (Connection) and
// Quorvel.managers.node_manager (NodeManager, subclassable). Nodes, ports and
// wires are the model objects themselves (shared_ptr holders; is_alive()
// tells a dead one); definitions are live views of the node's document.

#include <pybind11/stl.h>

#include "bindings/binding_registry.h"
#include "bindings/json_proxy.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/manager_loader.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/type_following.h"
#include "bindings/node_manager_compile_bindings.h"
#include "core/port_logic.h"
#include "foundation/py_json.h"

namespace quorvel {
namespace {

// Exposes the node graph model to Python, so that scripts can work on nodes, ports and wires and
// change behaviour in subclasses. Two trampoline classes carry C++ virtual calls over to Python
// overrides, and small helpers turn model state into Python values: JSON documents become views,
// null pointers become None. One bind function per model class registers its constructor,
// properties and methods, and the block at the end obtains the modules, registers the exceptions
// and runs those functions. Nodes, ports and wires compare and hash by the address of the C++
// object, so equality means identity, not equal content.
class PyNodeLogic : public NodeLogic {
 public:
  using NodeLogic::NodeLogic;
  // The macro looks for a Python method of this name on the instance and runs NodeLogic's own
  // version when there is none. The optional reaches Python as a str or None, through the
  // pybind11/stl.h converters.
  void check_output_port_type(std::optional<std::string> new_type) override {
    PYBIND11_OVERRIDE(void, NodeLogic, check_output_port_type, new_type);
  }
};

// Trampoline for behaviour classes written in Python; it sits on top of the compile trampoline so
// that one object carries both sets of overrides. Each macro takes the GIL and searches by method
// name, so a name here has to equal the one bound in bind_node_manager. A Python override that
// calls super() enters the trampoline again, because the bound member pointer dispatches
// virtually; pybind11 recognises the calling frame and runs the C++ version, which prevents
// endless recursion.
class PyNodeManager : public bindings::NodeManagerCompileTrampoline<NodeManager> {
 public:
  using NodeManagerCompileTrampoline::NodeManagerCompileTrampoline;
  void on_parameter_connected(const PortPtr& param_port, const PortPtr& other_port) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_parameter_connected, param_port, other_port);
  }
  void on_output_connected(const PortPtr& param_port, const PortPtr& other_port) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_output_connected, param_port, other_port);
  }
  void on_parameter_unconnected(const PortPtr& param_port) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_parameter_unconnected, param_port);
  }
  void on_output_unconnected(const PortPtr& param_port) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_output_unconnected, param_port);
  }
  void on_parameter_type_changed(const PortPtr& param_port) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_parameter_type_changed, param_port);
  }
  void on_parameter_value_changed(const PortPtr& param_port) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_parameter_value_changed, param_port);
  }
  void on_output_type_changed(const PortPtr& output_port) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_output_type_changed, output_port);
  }
  void on_param_widget_value_changed(const PortPtr& param_port) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_param_widget_value_changed, param_port);
  }
  // The field is converted to a Python object only once an override has been found, and that
  // conversion needs FieldLogic to be a type registered with pybind11.
  void on_field_value_changed(const std::shared_ptr<FieldLogic>& field) override {
    PYBIND11_OVERRIDE(void, NodeManager, on_field_value_changed, field);
  }
  // The trailing comma passes an empty argument list to the variadic macro, which methods without
  // parameters need for a portable expansion.
  void on_node_double_click() override { PYBIND11_OVERRIDE(void, NodeManager, on_node_double_click, ); }
  void trigger_all_connected_ports(const std::string& connected_to_port_name,
                                   const std::string& param_or_output) override {
    PYBIND11_OVERRIDE(void, NodeManager, trigger_all_connected_ports, connected_to_port_name, param_or_output);
  }
  void on_parameter_added() override { PYBIND11_OVERRIDE(void, NodeManager, on_parameter_added, ); }
  void on_parameter_removed() override { PYBIND11_OVERRIDE(void, NodeManager, on_parameter_removed, ); }
  // Returning py::object leaves the choice of value to the override: whatever it returns, None
  // included, is handed to the C++ caller without conversion.
  py::object get_port_graph_passing_args(const PortPtr& port) override {
    PYBIND11_OVERRIDE(py::object, NodeManager, get_port_graph_passing_args, port);
  }
  void set_graph_passing_args(py::object new_args) override {
    PYBIND11_OVERRIDE(void, NodeManager, set_graph_passing_args, new_args);
  }
  py::object get_main_window() override { PYBIND11_OVERRIDE(py::object, NodeManager, get_main_window, ); }
  void on_undo_call() override { PYBIND11_OVERRIDE(void, NodeManager, on_undo_call, ); }
  py::object followed_type(const PortPtr& port, const PortPtr& source) override {
    PYBIND11_OVERRIDE(py::object, NodeManager, followed_type, port, source);
  }
  void retype_follower(const PortPtr& port, const std::string& new_type) override {
    PYBIND11_OVERRIDE(void, NodeManager, retype_follower, port, new_type);
  }
};

using bindings::json_from_python;
using bindings::json_view;
using bindings::JsonRef;

// Refers to the whole definition when no key is given and to one top-level entry otherwise:
// node_document(n, "outputs") points at the entry under "outputs". The lambda captures only a raw
// pointer, so it may run only while the node exists; that is why the shared pointer is passed
// along beside it.
JsonRef node_document(const NodeLogic::Ptr& node, const std::string& key = {}) {
  NodeLogic* raw = node.get();
  // The lambda asks for the document's address when it is called, so no address is fixed at the
  // moment the view is made.
  JsonRef ref{node, [raw] { return &raw->node_definition(); }, {}};
  return key.empty() ? ref : ref.child(key);
}

// Port counterpart of node_document, without a key: the reference starts at the root of
// port_def(), and the shared pointer again travels beside the raw one.
JsonRef port_document(const PortLogic::Ptr& port) {
  PortLogic* raw = port.get();
  return {port, [raw] { return &raw->port_def(); }, {}};
}

// Unpacks a registry entry, which holds either a port or a field. get_if yields null when the
// entry is not a port, and std::get then takes the field; it would throw bad_variant_access for a
// further alternative, so a new kind of item needs its own branch here.
py::object registered_item(const RegisteredItem& item) {
  if (auto* port = std::get_if<std::shared_ptr<PortLogic>>(&item)) return py::cast(*port);
  return py::cast(std::get<std::shared_ptr<FieldLogic>>(item));
}

// Missing text becomes None while an empty string stays a str, so Python can tell "no message"
// from a blank one. Both arms are wrapped in py::object because the conditional operator needs one
// common type.
py::object optional_text(const std::optional<std::string>& text) {
  return text ? py::object(py::str(*text)) : py::object(py::none());
}

py::object connection_or_none(const std::shared_ptr<Connection>& wire) {
  return wire ? py::cast(wire) : py::object(py::none());
}

// For a C++ object that already has a living Python wrapper, py::cast returns that same wrapper. A
// node found through a look-up therefore still has its Python subclass and any attributes set on
// it.
template <class T>
py::object shared_or_none(const std::shared_ptr<T>& value) {
  return value ? py::cast(value) : py::object(py::none());
}

// Registers the node class in three steps: a bare constructor, a replacement __init__ that also
// builds the node from its definition, then the properties and methods.
void bind_node_logic(py::module_& m) {
  // dynamic_attr gives nodes a __dict__, so Python code can set attributes of its own on them.
  // Those attributes belong to the Python object and last as long as it does, not as long as the
  // C++ node.
  py::class_<NodeLogic, PyNodeLogic, std::shared_ptr<NodeLogic>> node(m, "NodeLogic", py::dynamic_attr(),
                                                                      "The model of one placed node.");
  // pybind11 calls the first factory when NodeLogic itself is instantiated and the second for a
  // Python subclass, whose overrides need the trampoline. Both make an empty node; its id,
  // definition and position arrive later through build.
  node.def(py::init([]() { return std::make_shared<NodeLogic>(); }, []() { return std::make_shared<PyNodeLogic>(); }));
  // The base __init__ builds the node after pybind11 has registered the
  // instance, so ports and the behaviour object see this very object (and a
  // subclass's overrides).
  py::object bare_init = node.attr("__init__");
  // setattr replaces the attribute, whereas def would add one more overload next to the bare
  // constructor and leave that callable without a definition. The original stays reachable through
  // the captured bare_init.
  py::setattr(node, "__init__",
              py::cpp_function(
                  [bare_init](py::handle self, py::object id_in_grid, py::object this_node_json, double x, double y,
                              py::object forced_id_in_grid) {
                    // A subclass may hand the definition as the only argument;
                    // the node then starts at id 0, position (0, 0).
                    if (this_node_json.is_none() && !py::isinstance<py::int_>(id_in_grid)) {
                      // NodeLogic({...}) is moved over to a definition of {...} with id 0, while
                      // NodeLogic(7) keeps 7 as the id and fails the next check for want of a
                      // definition. The definition has to be taken out before the following line
                      // overwrites id_in_grid.
                      this_node_json = id_in_grid;
                      id_in_grid = py::int_(0);
                    }
                    // Also catches NodeLogic(None), where the shift above has only moved None from
                    // one argument to the other. Raising before bare_init means that no C++ node
                    // has been made yet.
                    if (this_node_json.is_none()) throw py::type_error("NodeLogic needs its node definition");
                    // A forced id wins and id_in_grid is then not even converted: id_in_grid=3
                    // with forced_id_in_grid=12 gives 12. A value that does not convert to NodeId
                    // raises here, still ahead of the construction.
                    const NodeId id =
                        forced_id_in_grid.is_none() ? id_in_grid.cast<NodeId>() : forced_id_in_grid.cast<NodeId>();
                    // Creates the empty C++ node inside self, so the cast to NodeLogic& on the
                    // next line depends on it.
                    bare_init(self);
                    auto& built = self.cast<NodeLogic&>();
                    // The exact types are compared, so any class derived from NodeLogic counts as
                    // a subclass and NodeLogic itself does not.
                    const bool is_subclass = !py::type::of(self).is(py::type::of<NodeLogic>());
                    // Overrides and attributes of a subclass live in the Python object, not in the
                    // C++ node, so the node is given a counted reference to it before build runs.
                    // A plain NodeLogic has no such overrides and gets no reference.
                    if (is_subclass) built.keep_python_self(py::reinterpret_borrow<py::object>(self));
                    try {
                      // The conversion of the definition happens inside the try block as well, so
                      // a value that cannot become JSON takes the same clean-up path as a failure
                      // in build itself.
                      built.build(id, json_from_python(this_node_json), x, y, nullptr);
                    } catch (...) {
                      // An empty object takes the place of the reference given above, so that a
                      // failed build does not leave the node holding on to its own Python object.
                      // The exception then goes on to the caller unchanged.
                      built.keep_python_self(py::object());
                      throw;
                    }
                  },
                  py::name("__init__"), py::is_method(node), py::arg("id_in_grid"),
                  py::arg("this_node_json") = py::none(), py::arg("x") = 0.0, py::arg("y") = 0.0,
                  py::arg("forced_id_in_grid") = py::none()));

  node.def_property(
          "node_definition", [](const NodeLogic::Ptr& n) { return json_view(node_document(n)); },
          [](NodeLogic& n, py::handle value) {
            // The right-hand side is evaluated first, so a value that cannot be converted raises
            // and leaves the old document in place. Only the document is assigned; this setter
            // makes no call to rebuild ports or fields.
            n.node_definition() = json_from_python(value);
          })
      .def_property(
          "parameters_list", [](const NodeLogic::Ptr& n) { return json_view(node_document(n, "parameters")); },
          [](NodeLogic& n, py::handle value) {
            // operator[] adds the key if the definition lacks it, so this also works for a node
            // defined without parameters. The document itself has to be a JSON object or null; on
            // an array or a string the text key throws. The fields and outputs setters below
            // follow the same rule.
            n.node_definition()["parameters"] = json_from_python(value);
          })
      .def_property(
          "fields_list", [](const NodeLogic::Ptr& n) { return json_view(node_document(n, "fields")); },
          [](NodeLogic& n, py::handle value) {
            n.node_definition()["fields"] = json_from_python(value);
          })
      .def_property(
          "outputs_list", [](const NodeLogic::Ptr& n) { return json_view(node_document(n, "outputs")); },
          [](NodeLogic& n, py::handle value) {
            n.node_definition()["outputs"] = json_from_python(value);
          })
      .def_readwrite("x", &NodeLogic::x)
      .def_readwrite("y", &NodeLogic::y)
      .def_readwrite("id_in_grid", &NodeLogic::id_in_grid)
      .def_property_readonly("node_id", [](const NodeLogic& n) { return to_python(n.node_id()); })
      .def_readwrite("name", &NodeLogic::name)
      .def_property_readonly("node_type", &NodeLogic::node_type)
      .def_property_readonly("description", &NodeLogic::description)
      .def_property_readonly("has_main_entry", &NodeLogic::has_main_entry)
      .def_property_readonly("has_main_exit", &NodeLogic::has_main_exit)
      .def_property_readonly("port_id_registry",
                             [](const NodeLogic& n) {
                               // A new dict is filled on every read, so adding or deleting keys in
                               // it from Python does not change the node's registry. Entries are
                               // taken out through remove_port_from_registry.
                               py::dict registry;
                               // The look-up result is dereferenced without a test, which relies
                               // on get_all_port_ids listing only ids that are registered. The
                               // bound get_port_by_id does test, because there the id comes from
                               // the caller.
                               for (int id : n.get_all_port_ids()) registry[py::int_(id)] = registered_item(*n.get_port_by_id(id));
                               return registry;
                             })
      .def_property_readonly("_node_port_counter", &NodeLogic::node_port_counter)
      .def_property_readonly("ports",
                             [](const NodeLogic& n) {
                               // This dict too is built on each read: replacing the value under
                               // "outputs" in it changes the copy, not the node.
                               py::dict ports;
                               ports["entry"] = py::cast(n.ports().entry);
                               ports["exit"] = py::cast(n.ports().exit);
                               ports["parameters"] = py::cast(n.ports().parameters);
                               ports["fields"] = py::cast(n.ports().fields);
                               ports["outputs"] = py::cast(n.ports().outputs);
                               return ports;
                             })
      .def_readwrite("error_state", &NodeLogic::error_state)
      .def_property(
          "error_message", [](const NodeLogic& n) { return optional_text(n.error_message); },
          [](NodeLogic& n, std::optional<std::string> text) { n.error_message = std::move(text); })
      .def_readwrite("warning_state", &NodeLogic::warning_state)
      .def_property(
          "warning_message", [](const NodeLogic& n) { return optional_text(n.warning_message); },
          [](NodeLogic& n, std::optional<std::string> text) { n.warning_message = std::move(text); })
      .def_property("node_manager", &NodeLogic::node_manager, &NodeLogic::set_node_manager)
      .def_property_readonly("node_ui",
                             [](const NodeLogic& n) { return n.view() ? n.view()->python_object() : py::none(); })
      .def_property_readonly("display_name", &NodeLogic::display_name)
      .def_property_readonly("display_description", &NodeLogic::display_description)
      .def_static("_strip_abi_tag", &NodeLogic::_strip_abi_tag, py::arg("stem"))
      .def("path_to_module_name",
           [](const NodeLogic&, const std::string& script_path) {
             // The node argument is ignored and only the path is passed on, so the result does not
             // depend on which node is asked. load_node_class below works in the same way.
             return manager_loader::path_to_module_name(script_path);
           },
           py::arg("script_path"))
      .def("load_node_class",
           [](const NodeLogic&, const std::string& script_path) { return manager_loader::load_node_class(script_path); },
           py::arg("script_path"))
      .def("_get_next_port_id", &NodeLogic::_get_next_port_id)
      .def("_register_port",
           [](NodeLogic& n, py::handle item) {
             // One Python method serves ports and fields. Ports are recognised first, everything
             // else is cast to a field, and an object of an unrelated class makes that cast raise.
             if (py::isinstance<PortLogic>(item)) return n._register_port(item.cast<std::shared_ptr<PortLogic>>());
             return n._register_field(item.cast<std::shared_ptr<FieldLogic>>());
           },
           py::arg("port"))
      .def("get_port_by_id",
           [](const NodeLogic& n, int port_id) {
             // An id that is not registered gives an empty result, which must be tested before it
             // is unpacked; Python sees None instead of an exception.
             auto item = n.get_port_by_id(port_id);
             return item ? registered_item(*item) : py::object(py::none());
           },
           py::arg("port_id"))
      .def("get_all_port_ids", &NodeLogic::get_all_port_ids)
      .def("remove_port_from_registry", &NodeLogic::remove_port_from_registry, py::arg("port_id"))
      .def("_reassign_port_ids", &NodeLogic::_reassign_port_ids)
      .def("get_field_values", &NodeLogic::get_field_values)
      .def("get_main_entry_port", [](const NodeLogic& n) { return shared_or_none(n.get_main_entry_port()); })
      .def("get_main_exit_port", [](const NodeLogic& n) { return shared_or_none(n.get_main_exit_port()); })
      .def("get_parameter_by_name", [](const NodeLogic& n, const std::string& name) {
             // A null result from the search reaches Python as None, here and in the output and
             // field look-ups below, so callers have to test it before use.
             return shared_or_none(n.get_parameter_by_name(name)); }, py::arg("name"))
      .def("get_output_by_name", [](const NodeLogic& n, const std::string& name) {
             return shared_or_none(n.get_output_by_name(name)); }, py::arg("name"))
      .def("get_field_by_name", [](const NodeLogic& n, const std::string& name) {
             return shared_or_none(n.get_field_by_name(name)); }, py::arg("name"))
      .def("get_exec_connected_node", [](const NodeLogic& n) { return shared_or_none(n.get_exec_connected_node()); })
      .def("get_ports_by_type", &NodeLogic::get_ports_by_type, py::arg("port_type"))
      .def("get_all_parameters_of_var_type", &NodeLogic::get_all_parameters_of_var_type, py::arg("var_type"))
      .def("get_all_parameters_of_possible_var_type", &NodeLogic::get_all_parameters_of_possible_var_type,
           py::arg("var_type"))
      .def("get_all_outputs_of_var_type", &NodeLogic::get_all_outputs_of_var_type, py::arg("var_type"))
      .def("get_all_outputs_of_possible_var_type", &NodeLogic::get_all_outputs_of_possible_var_type,
           py::arg("var_type"))
      .def("get_all_parameters", &NodeLogic::get_all_parameters)
      .def("get_all_outputs", &NodeLogic::get_all_outputs)
      .def("get_all_fields", &NodeLogic::get_all_fields)
      .def("get_connected_parameters", &NodeLogic::get_connected_parameters)
      .def("get_all_exec_ports", &NodeLogic::get_all_exec_ports)
      .def("has_entry", &NodeLogic::has_entry)
      .def("has_exit", &NodeLogic::has_exit)
      .def("has_parameters", &NodeLogic::has_parameters)
      .def("has_outputs", &NodeLogic::has_outputs)
      .def("has_fields", &NodeLogic::has_fields)
      .def("get_connected_ports", &NodeLogic::get_connected_ports)
      .def("move_connected_ports", &NodeLogic::move_connected_ports)
      .def("instantiate_ui", &NodeLogic::instantiate_ui)
      .def("check_output_port_type", &NodeLogic::check_output_port_type, py::arg("new_type") = py::none())
      .def("update_json", &NodeLogic::update_json)
      .def("update_json_with_name_change", &NodeLogic::update_json_with_name_change, py::arg("old_name"),
           py::arg("new_name"), py::arg("port_type"))
      .def("restore_port_groups",
           [](NodeLogic& n, py::handle groups_data) { n.restore_port_groups(json_from_python(groups_data)); },
           py::arg("groups_data"))
      .def("_get_port_by_name_excluding",
           [](const NodeLogic& n, const std::string& name, const std::string& side, std::vector<int> exclude_ids) {
             // The ids were converted from a Python sequence into a fresh vector, so the caller's
             // list is not touched.
             return shared_or_none(n._get_port_by_name_excluding(name, side, exclude_ids));
           },
           py::arg("name"), py::arg("side"), py::arg("exclude_ids"))
      .def("is_alive", &NodeLogic::is_alive)
      .def("destroy", &NodeLogic::destroy)
      .def("__eq__", [](const NodeLogic& a, py::handle b) {
             // The isinstance test comes before the cast, so comparing a node with None or an
             // unrelated object gives False instead of raising. A class that defines __eq__ loses
             // its inherited hash, and the __hash__ that follows restores it, which lets nodes
             // serve as dict keys. It uses the same address, so equal objects have equal hashes.
             return py::isinstance<NodeLogic>(b) && &a == &b.cast<const NodeLogic&>(); })
      .def("__hash__", [](const NodeLogic& n) { return reinterpret_cast<std::uintptr_t>(&n); })
      .def("__repr__", [](const NodeLogic& n) {
             return "<NodeLogic " + n.node_type() + " id_in_grid=" + std::to_string(n.id_in_grid) + ">"; });
}

// Registers the port class without a trampoline or dynamic_attr, unlike nodes and managers. C++
// calls therefore do not reach methods overridden in a Python subclass of PortLogic, and a plain
// port rejects attributes that are not bound here.
void bind_port_logic(py::module_& m) {
  py::class_<PortLogic, std::shared_ptr<PortLogic>> port(m, "PortLogic", "The model of one port of a placed node.");
  port.def(py::init([](const NodeLogic::Ptr& parent_node, const std::string& port_type, py::object port_def) {
             // None becomes an empty JSON object, not JSON null. A definition that is passed in is
             // converted into a C++ value, so later edits to the caller's dict do not reach the
             // port.
             ordered_json def = port_def.is_none() ? ordered_json::object() : json_from_python(port_def);
             return PortLogic::create_owning(parent_node, port_type, def);
           }),
           py::arg("parent_node"), py::arg("port_type"), py::arg("port_def") = py::none())
      .def_static("build_from_type", &PortLogic::build_from_type, py::arg("parent_node"), py::arg("port_type"))
      .def_readwrite("port_id", &PortLogic::port_id)
      .def_property_readonly("port_ui", [](const PortLogic& p) { return p.view() ? p.view()->python_object() : py::none(); })
      .def_property_readonly("parent_node", [](const PortLogic& p) { return shared_or_none(p.parent_node()); })
      .def_property_readonly("port_type", &PortLogic::port_type)
      .def_property_readonly("port_def", [](const PortLogic::Ptr& p) { return json_view(port_document(p)); })
      .def_property("name", &PortLogic::name, &PortLogic::set_name)
      .def_property_readonly("data_structure_str", &PortLogic::data_structure_str)
      .def_property("var_type", &PortLogic::var_type, &PortLogic::set_var_type)
      .def_property_readonly("value", &PortLogic::initial_value)
      .def_property_readonly("description", &PortLogic::description)
      .def_property_readonly("tooltip", &PortLogic::tooltip)
      .def_property_readonly("ai_description", &PortLogic::ai_description)
      .def_property(
          "authorized_var_types",
          [](const PortLogic::Ptr& p) {
            // Same pattern as port_document, but rooted at the list of allowed types. Assignment
            // takes another route: the setter converts the value and passes it to
            // set_authorized_var_types.
            PortLogic* raw = p.get();
            return json_view(JsonRef{p, [raw] { return &raw->authorized_var_types(); }, {}});
          },
          [](PortLogic& p, py::handle value) { p.set_authorized_var_types(json_from_python(value)); })
      .def_property("keeps_own_type", &PortLogic::keeps_own_type, &PortLogic::set_keeps_own_type)
      .def_property_readonly("editable", [](const PortLogic& p) { return to_python(p.editable()); })
      .def_property_readonly("is_execution_output", &PortLogic::is_execution_output)
      .def_property_readonly("is_execution_parameter", &PortLogic::is_execution_parameter)
      .def_property_readonly("connections", [](const PortLogic& p) { return p.connections(); })
      .def_property(
          "current_connection", [](const PortLogic& p) { return connection_or_none(p.current_connection()); },
          [](PortLogic& p, std::shared_ptr<Connection> wire) { p.set_current_connection(std::move(wire)); })
      .def_property_readonly("display_name", &PortLogic::display_name)
      .def_property_readonly("display_tooltip", &PortLogic::display_tooltip)
      .def("can_start_multi_connection", &PortLogic::can_start_multi_connection)
      .def("can_receive_multi_connection", &PortLogic::can_receive_multi_connection)
      .def("set_connection",
           [](PortLogic& p, bool new_connection, std::shared_ptr<Connection> connection) {
             // Called without arguments, this passes false and a null wire, since pybind11 turns
             // None into an empty shared_ptr. A null wire coming back becomes None again.
             return connection_or_none(p.set_connection(new_connection, std::move(connection)));
           },
           py::arg("new_connection") = false, py::arg("connection") = py::none())
      .def("get_connection",
           [](const PortLogic& p, bool last) -> py::object {
             // The return type depends on the arguments. With two wires, last=False gives both and
             // last=True gives one Connection; with no wires, even last=True gives the empty
             // collection, not None.
             if (!last || p.connections().empty()) return py::cast(p.connections());
             return py::cast(p.last_connection());
           },
           py::arg("last") = false)
      .def("get_connected_port",
           [](const PortLogic& p, bool all) -> py::object {
             // Without wires the answer is None even for _all=True, so callers must test it before
             // looping. get_connection differs here, as it returns an empty collection.
             if (p.connections().empty()) return py::none();
             if (all) return py::cast(p.get_connected_ports());
             // Having a wire does not by itself promise a port at the other end, so a null result
             // is still turned into None.
             return shared_or_none(p.get_connected_port());
           },
           py::arg("_all") = false)
      .def("trigger_connected", &PortLogic::trigger_connected, py::arg("other_port"))
      .def("remove_connection", &PortLogic::remove_connection, py::arg("connection"), py::arg("call_unconnect") = true)
      .def("remove_all_connections", &PortLogic::remove_all_connections, py::arg("call_unconnect") = true)
      .def("is_valid_end_port", &PortLogic::is_valid_end_port, py::arg("to_port"))
      .def("get_value", &PortLogic::get_value)
      .def("set_value", &PortLogic::set_value, py::arg("new_value"))
      .def("change_port_name", &PortLogic::change_port_name, py::arg("new_name"))
      .def("change_port_type", &PortLogic::change_port_type, py::arg("new_type"), py::arg("_internal_call") = false,
           py::arg("force") = false)
      .def("change_port_structure", &PortLogic::change_port_structure, py::arg("new_structure"))
      .def("set_visible", &PortLogic::set_visible, py::arg("visible"))
      .def("update_glow_effect", &PortLogic::update_glow_effect, py::arg("is_glowing"))
      .def("has_connections", &PortLogic::has_connections)
      .def("instantiate_ui", &PortLogic::instantiate_ui)
      .def("param_widget_updated", &PortLogic::param_widget_updated)
      .def("compile_value", &PortLogic::compile_value)
      .def("is_shown", &PortLogic::is_shown)
      .def("has_inline_editor", &PortLogic::has_inline_editor)
      .def("is_alive", &PortLogic::is_alive)
      .def("__eq__", [](const PortLogic& a, py::handle b) {
             return py::isinstance<PortLogic>(b) && &a == &b.cast<const PortLogic&>(); })
      .def("__hash__", [](const PortLogic& p) { return reinterpret_cast<std::uintptr_t>(&p); })
      .def("__repr__", [](const PortLogic& p) {
             return "<PortLogic " + p.port_type() + " '" + p.name() + "' id=" + std::to_string(p.port_id) + ">"; });
  // The types are converted once, while the module is being bound, so Python holds a copy taken at
  // that moment.
  m.attr("all_types") = py::cast(all_port_types());
}

// Registers the wire class. Python constructs wires through Connection::create, and both end
// properties read as None while that end is null. As with ports there is no trampoline, so Python
// overrides are not seen by C++ calls.
void bind_connection(py::module_& m) {
  py::class_<Connection, std::shared_ptr<Connection>>(m, "Connection", "The model of one wire.")
      .def(py::init(&Connection::create), py::arg("start_port"))
      .def_property("start_port", [](const Connection& c) { return shared_or_none(c.start_port()); },
                    &Connection::set_start_port)
      .def_property("end_port", [](const Connection& c) { return shared_or_none(c.end_port()); },
                    &Connection::set_end_port)
      .def("get_other_port",
           [](const Connection& c, const std::shared_ptr<PortLogic>& port) {
             // The C++ method takes a raw pointer, which is borrowed for the length of the call
             // while the shared pointer argument keeps the port alive.
             return shared_or_none(c.get_other_port(port.get()));
           },
           py::arg("port"))
      .def("connect_ports", &Connection::connect_ports, py::arg("to_port"), py::arg("is_auto_connect") = false,
           py::arg("apply_delay") = false)
      .def("unconnect_port", &Connection::unconnect_port, py::arg("port_to_unconnect"))
      .def("check_if_destroy", &Connection::check_if_destroy)
      .def("change_type", &Connection::change_type, py::arg("new_type"))
      .def("update_path", &Connection::update_path)
      .def_property_readonly("type_str", &Connection::type_str)
      .def_readwrite("is_auto_connect", &Connection::is_auto_connect)
      .def_property(
          "bend_points",
          [](const Connection& c) {
            // Returns a new list of (x, y) tuples, so appending to it does not bend the wire. To
            // add a point, assign a whole list, as in wire.bend_points = wire.bend_points + [(10,
            // 20)].
            py::list points;
            for (const auto& p : c.bend_points) points.append(py::make_tuple(p.x(), p.y()));
            return points;
          },
          [](Connection& c, const std::vector<std::pair<double, double>>& points) {
            // pybind11 converts the complete argument before this body runs, so a malformed entry
            // raises while the old points are still there. The new list replaces them all, and
            // assigning [] removes every bend.
            c.bend_points.clear();
            // The underscore keeps the name apart from the py namespace alias. The points are only
            // stored here; update_path is a separate call.
            for (const auto& [px, py_] : points) c.bend_points.emplace_back(px, py_);
          })
      .def("is_alive", &Connection::is_alive)
      .def("__eq__", [](const Connection& a, py::handle b) {
             return py::isinstance<Connection>(b) && &a == &b.cast<const Connection&>(); })
      .def("__hash__", [](const Connection& c) { return reinterpret_cast<std::uintptr_t>(&c); });
}

// Registers the behaviour base class. Its event methods are bound by member pointer and dispatch
// virtually, so a call from Python and a call from C++ both end up in a subclass's override.
void bind_node_manager(py::module_& m) {
  using PortPtr = NodeManager::PortPtr;
  // Behaviour classes written in Python keep their own state on self, which dynamic_attr makes
  // possible for this base.
  py::class_<NodeManager, PyNodeManager, std::shared_ptr<NodeManager>> manager(
      m, "NodeManager", py::dynamic_attr(), "Base of every node's behaviour object.");
  // As with NodeLogic, the second factory serves Python subclasses, so that C++ events reach their
  // methods. A subclass with its own __init__ has to call the base one with the node, or pybind11
  // raises a TypeError.
  manager
      .def(py::init([](const NodeLogic::Ptr& node) { return std::make_shared<NodeManager>(node); },
                    [](const NodeLogic::Ptr& node) { return std::make_shared<PyNodeManager>(node); }),
           py::arg("node"))
      .def_property(
          "node", [](const NodeManager& mgr) { return shared_or_none(mgr.node()); },
          [](NodeManager& mgr, const NodeLogic::Ptr& node) { mgr.set_node(node); })
      .def_readwrite("node_compiled", &NodeManager::node_compiled)
      .def_readwrite("name", &NodeManager::name)
      .def_property("id_in_grid", &NodeManager::id_in_grid, &NodeManager::set_id_in_grid)
      .def_property("parameters", &NodeManager::parameters, &NodeManager::set_parameters)
      .def_readwrite("compiled_params", &NodeManager::compiled_params)
      .def_property("outputs", &NodeManager::outputs, &NodeManager::set_outputs)
      .def_readwrite("compiled_outputs", &NodeManager::compiled_outputs)
      .def_readwrite("ctx_args", &NodeManager::ctx_args)
      .def_readwrite("graph_passing_args", &NodeManager::graph_passing_args)
      .def_readwrite("connected_parameters", &NodeManager::connected_parameters)
      .def("on_parameter_connected", &NodeManager::on_parameter_connected, py::arg("param_port"), py::arg("other_port"))
      .def("on_output_connected", &NodeManager::on_output_connected, py::arg("param_port"), py::arg("other_port"))
      .def("on_parameter_unconnected", &NodeManager::on_parameter_unconnected, py::arg("param_port"))
      .def("on_output_unconnected", &NodeManager::on_output_unconnected, py::arg("param_port"))
      .def("on_parameter_type_changed", &NodeManager::on_parameter_type_changed, py::arg("param_port"))
      .def("on_parameter_value_changed", &NodeManager::on_parameter_value_changed, py::arg("param_port"))
      .def("on_output_type_changed", &NodeManager::on_output_type_changed, py::arg("output_port"))
      .def("on_param_widget_value_changed", &NodeManager::on_param_widget_value_changed, py::arg("param_port"))
      .def("on_field_value_changed", &NodeManager::on_field_value_changed, py::arg("field"))
      .def("on_node_double_click", &NodeManager::on_node_double_click)
      .def("trigger_all_connected_ports", &NodeManager::trigger_all_connected_ports,
           py::arg("connected_to_port_name"), py::arg("param_or_output"))
      .def("on_parameter_added", &NodeManager::on_parameter_added)
      .def("on_parameter_removed", &NodeManager::on_parameter_removed)
      .def("get_port_graph_passing_args", &NodeManager::get_port_graph_passing_args, py::arg("port"))
      .def("set_graph_passing_args", &NodeManager::set_graph_passing_args, py::arg("new_args"))
      .def("get_main_window", &NodeManager::get_main_window)
      .def("on_undo_call", &NodeManager::on_undo_call)
      .def("followed_type", &NodeManager::followed_type, py::arg("port"), py::arg("source"))
      .def("retype_follower", &NodeManager::retype_follower, py::arg("port"), py::arg("new_type"))
      // A manager whose rule reads a value (not a type) asks for the walk
      // itself once that value changed; also while it is being built.
      .def(
          "follow_types",
          [](py::object self, const PortPtr& changed) {
            // self is taken as a py::object because type_following_of needs the Python object,
            // while the walk needs the C++ manager; this cast gets the second from the first.
            auto& manager = self.cast<NodeManager&>();
            // The pointer from get() stays valid for the whole call, because the temporary that
            // owns it lives until the end of the full expression.
            follow_declared_types(manager, type_following_of(self).get(), changed);
          },
          py::arg("changed_port"));
  // Nothing follows anything until a class declares it.
  manager.attr("type_follows") = py::none();
  // Set on the class like type_follows, so a subclass overrides it with a plain class attribute,
  // and reading it from a manager that declares nothing gives None instead of an AttributeError.
  manager.attr("flow_kind") = py::none();
  // The C++ constants are placed on the class so that Python declarations can use the names
  // NodeManager.EVERY_PARAMETER and NodeManager.EVERY_OUTPUT instead of repeating the values.
  manager.attr("EVERY_PARAMETER") = EVERY_PARAMETER;
  manager.attr("EVERY_OUTPUT") = EVERY_OUTPUT;
  // Extends the same class object with the compile part, the counterpart of the
  // NodeManagerCompileTrampoline base of PyNodeManager.
  bindings::def_node_manager_compile(manager);
  (void)sizeof(PortPtr);
}

}  // namespace

// The number is the sort key for bind_all, which runs lower values first, so this area is bound
// after localization with its 11.
QUORVEL_BINDING(node_model, 30) {
  // module_for returns the module from sys.modules if it is there. Otherwise it imports the
  // parent, here Quorvel.core, or creates an empty package when that import fails, and then adds
  // the new module to it. The classes can thus be bound with or without the Python package around
  // them.
  py::module_ port_module = bindings::module_for("Quorvel.core.port_logic");
  py::module_ node_module = bindings::module_for("Quorvel.core.node_logic");
  py::module_ wire_module = bindings::module_for("Quorvel.core.connection");
  py::module_ manager_module = bindings::module_for("Quorvel.managers.node_manager");
  // Deriving from KeyError lets Python code catch a C++ MissingKeyError with a plain "except
  // KeyError".
  auto& missing_key = py::register_exception<MissingKeyError>(node_module, "MissingKeyError", PyExc_KeyError);
  // Both modules share one exception class, so an except clause works whichever of them the name
  // was imported from.
  port_module.attr("MissingKeyError") = missing_key;
  // Based on ValueError, so a handler for bad values also catches an unknown port type.
  auto& unknown_type =
      py::register_exception<PortTypeNotFoundError>(port_module, "PortTypeNotFoundError", PyExc_ValueError);
  (void)unknown_type;
  // Port, wire and node signatures refer to one another, so no order has every type registered
  // beforehand. pybind11 looks argument types up when a function is called, so the calls still
  // work; the order shows in the generated signature text, where a type not yet bound appears
  // under its C++ name.
  bind_port_logic(port_module);
  bind_connection(wire_module);
  bind_node_logic(node_module);
  bind_node_manager(manager_module);
  // These are the same class objects under a second module, so isinstance agrees for both import
  // paths. Reading the attributes requires that bind_port_logic and bind_connection have already
  // run.
  node_module.attr("PortLogic") = port_module.attr("PortLogic");
  node_module.attr("Connection") = wire_module.attr("Connection");
}

}  // namespace quorvel
