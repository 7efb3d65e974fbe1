// Quorvel.core.workspace, Quorvel.core.tab_graph, Quorvel.core.variables,
// Quorvel.core.comment_box_logic and Quorvel.core.graph_records: the
// workspace model as node packages, the compile glue and tests use it.
// get_main_window() hands out the workspace facade (get_all_grids,
// get_all_variables, update_variables_args, stack).

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <QUndoStack>

#include "bindings/binding_registry.h"
#include "bindings/json_proxy.h"
#include "core/comment_box_logic.h"
#include "core/connection.h"
#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/variables_model.h"
#include "core/workspace.h"
#include "core/command_collection_context.h"
#include "foundation/py_json.h"
#include "foundation/python_runtime.h"

namespace py = pybind11;

namespace quorvel {
namespace {

// JSON from any Python value a caller hands over: plain dicts and lists, or
// the live definition proxies (copied first).
ordered_json json_of(py::handle value) {
  // None becomes JSON null, so leaving out an argument whose default is None and passing None
  // explicitly come to the same thing.
  if (value.is_none()) return ordered_json();
  return bindings::json_from_python(value);
}

// None means absent, and anything else goes through str(), so 5 becomes "5". An empty string stays
// a value that is present but empty, which is not the same as nullopt.
std::optional<std::string> optional_text(const py::object& value) {
  if (value.is_none()) return std::nullopt;
  return py::str(value).cast<std::string>();
}

// A Python object with redo() and undo() (and optionally text() or a
// `description`) as one undo step. An error raised by either is kept and
// raised again once the stack call has returned, so it never crosses Qt.
class PythonUndoCommand : public QUndoCommand {
 public:
  // Holds a strong reference, so the Python object lives as long as the step does. This runs
  // Python code to find the label, and an error raised there goes straight to the caller, before
  // the step exists, rather than through the pending slot.
  explicit PythonUndoCommand(py::object command) : command_(std::move(command)) {
    QString text;
    // A callable text wins over description. A text attribute that is not callable is passed over,
    // and with neither of the two the step's label stays empty.
    if (py::hasattr(command_, "text") && PyCallable_Check(command_.attr("text").ptr()))
      text = QString::fromStdString(py::str(command_.attr("text")()).cast<std::string>());
    else if (py::hasattr(command_, "description"))
      text = QString::fromStdString(py::str(command_.attr("description")).cast<std::string>());
    setText(text);
  }
  // The stack can delete a step from C++ code that does not hold the GIL, for instance when it is
  // cleared.
  ~PythonUndoCommand() override {
    py::gil_scoped_acquire gil;
    // The reference is dropped here, while the GIL guard is in scope. Left to the member's own
    // destructor it would be released after the body, when the guard is already gone.
    command_ = py::object();
  }
  void redo() override { call("redo"); }
  void undo() override { call("undo"); }

  static void clear_pending() { pending().reset(); }
  // Does nothing when no step has failed. Otherwise it throws in the caller's frame, after Qt's
  // own frames have returned.
  static void raise_pending() {
    if (pending()) {
      // The error is moved out and the slot emptied before the throw, so the next call does not
      // raise the same error a second time.
      auto error = std::move(*pending());
      pending().reset();
      // restore() puts the error back as Python's current one, and the error_already_set built on
      // the next line picks it up from there with its type and traceback.
      error.restore();
      throw py::error_already_set();
    }
  }

 private:
  static std::unique_ptr<py::error_already_set>& pending() {
    // One slot shared by all steps in the process. It is a pointer because an error_already_set
    // cannot stand for "no error", while a null pointer can.
    static std::unique_ptr<py::error_already_set> error;
    return error;
  }
  // Runs one method of the Python object and catches what it raises. Qt sees a normal return in
  // either case, so the stack moves its index as though the step had worked.
  void call(const char* name) {
    // Taking the GIL again when this thread already holds it is allowed, so the same code serves a
    // push from Python and an undo started from C++.
    py::gil_scoped_acquire gil;
    try {
      command_.attr(name)();
    } catch (py::error_already_set& error) {
      // Printed for a caller outside these bindings (stack.undo()), raised
      // again for the push or workspace call that ran it.
      python::print_exception(error, std::string("Undo step ") + name);
      // The first failure is the one kept. If two steps fail within one stack call, both are
      // printed but the caller gets the first, which is the likelier cause of the second.
      if (!pending()) pending() = std::make_unique<py::error_already_set>(std::move(error));
    }
  }
  py::object command_;
};

// Wraps a call that may run Python steps, so that their errors come out as ordinary Python
// exceptions. The push of a Python object and the workspace's undo and redo go through it.
template <class F>
void stack_call(F&& fn) {
  // A step run outside this wrapper, such as by stack.undo(), may have left an error in the slot.
  // Without this line it would be raised here and blamed on the wrong call.
  PythonUndoCommand::clear_pending();
  fn();
  // Reached only when fn() returned. If fn() itself throws, that exception goes to the caller and
  // a kept step error waits in the slot until the next clear.
  PythonUndoCommand::raise_pending();
}

// The dict and its lists are built anew on each read, so a caller can change the graph while
// looping over them.
py::dict variable_index_of(const TabGraph& graph) {
  py::dict index;
  for (const auto& [name, list] : graph.variable_nodes()) index[py::str(name)] = py::cast(list);
  return index;
}

// Turns a Python iterable of points into Qt points. None gives an empty vector, and the forms may
// be mixed: a list holding the pair (1, 2) and an object with x = 3 and y = 4 gives (1, 2) and (3,
// 4).
std::vector<QPointF> points_of(const py::object& points) {
  std::vector<QPointF> out;
  if (points.is_none()) return out;
  for (auto point : points) {
    if (py::hasattr(point, "x") && py::hasattr(point, "y")) {
      py::object x = point.attr("x"), y = point.attr("y");
      // Qt-style points have x() and y() as methods, while simpler objects have plain attributes.
      // Calling only what is callable lets both kinds through.
      if (PyCallable_Check(x.ptr())) x = x();
      if (PyCallable_Check(y.ptr())) y = y();
      out.emplace_back(x.cast<double>(), y.cast<double>());
    } else {
      // Without x and y the point has to be a sequence of exactly two numbers. A triple or a
      // single number fails the cast, and the whole call raises before the graph is touched.
      auto pair = point.cast<std::pair<double, double>>();
      out.emplace_back(pair.first, pair.second);
    }
  }
  return out;
}

// Gathers the loose Python arguments into one spec, so that the public and the internal way to
// create a variable node read them alike.
VariableNodeSpec spec_of(py::object is_get, double x, double y, const py::object& var_name, const py::object& var_type,
                         const py::object& var_structure, const py::object& default_value) {
  VariableNodeSpec spec;
  // Goes by Python truth rather than by type: 1 counts as true and None as false, but the text
  // "False" is true because it is not empty.
  spec.is_get = py::bool_(is_get);
  spec.x = x;
  spec.y = y;
  spec.var_name = optional_text(var_name);
  spec.var_type = optional_text(var_type);
  // None becomes an empty string here, whereas a None name or type stays absent as nullopt. Since
  // the bound default is "single", the empty string comes up only when a caller passes None or ""
  // explicitly.
  spec.var_structure = var_structure.is_none() ? std::string() : py::str(var_structure).cast<std::string>();
  spec.default_value = json_of(default_value);
  return spec;
}

}  // namespace

QUORVEL_BINDING(workspace, 70) {
  // ---- comment boxes -------------------------------------------------------
  py::module_ comments = bindings::module_for("Quorvel.core.comment_box_logic");
  // The shared_ptr holder lets a graph and Python hold the same box, so a title set through one is
  // seen by the other.
  py::class_<CommentBoxLogic, std::shared_ptr<CommentBoxLogic>>(comments, "CommentBoxLogic",
                                                                 "The model of one comment box.")
      .def(py::init([](NodeId id_in_grid, std::string title, std::string color, py::object rect) {
             // The rect is converted on the way in, so the box keeps its own JSON and later
             // changes to the caller's dict do not reach it.
             return std::make_shared<CommentBoxLogic>(id_in_grid, std::move(title), std::move(color), json_of(rect));
           }),
           py::arg("id_in_grid"), py::arg("title"), py::arg("color"), py::arg("rect"))
      .def_readwrite("id_in_grid", &CommentBoxLogic::id_in_grid)
      .def_readwrite("title", &CommentBoxLogic::title)
      .def_readwrite("color", &CommentBoxLogic::color)
      .def_readwrite("display_name", &CommentBoxLogic::display_name)
      .def_property(
          "rect", [](const CommentBoxLogic& box) { return to_python(box.rect); },
          [](CommentBoxLogic& box, py::object rect) { box.rect = json_of(rect); })
      .def("to_record", [](const CommentBoxLogic& box) { return to_python(box.to_record()); });

  // ---- variables -------------------------------------------------------------
  py::module_ variables = bindings::module_for("Quorvel.core.variables");
  // var_type has no setter: Python changes the type through set_type with a type string.
  // graph_passing_args may be a null object until it is first set, and its getter returns None in
  // that case because a null handle cannot be handed to Python.
  py::class_<Variable, std::shared_ptr<Variable>>(variables, "Variable", "One workspace variable (a sidebar row).")
      .def(py::init([](std::shared_ptr<VariableType> var_type, std::string name) {
             // The type object is shared, not copied, so a caller that keeps its reference sees
             // the same value as the variable.
             return std::make_shared<Variable>(std::move(var_type), std::move(name));
           }),
           py::arg("var_type"), py::arg("name"))
      .def_property("name", &Variable::name, &Variable::set_name)
      .def_property_readonly("var_type", &Variable::var_type)
      .def_readwrite("selected", &Variable::selected)
      .def_readwrite("description", &Variable::description)
      .def_readwrite("is_readonly", &Variable::is_readonly)
      .def_property(
          "graph_passing_args",
          [](const Variable& v) { return v.graph_passing_args ? v.graph_passing_args : py::object(py::none()); },
          [](Variable& v, py::object args) { v.graph_passing_args = std::move(args); })
      .def_property_readonly("unique_id", &Variable::unique_id)
      .def("set_value", &Variable::set_value, py::arg("value"))
      .def("set_type", &Variable::set_type, py::arg("type_str"))
      .def("set_structure", &Variable::set_structure, py::arg("structure"))
      .def("get_variable_json", [](const Variable& v) { return to_python(v.get_variable_json()); })
      .def("load_from_json", [](Variable& v, py::object record) { v.load_from_json(json_of(record)); })
      .def("__repr__", [](const Variable& v) { return "<Variable " + v.name() + ">"; });

  // No constructor is bound, so Python reaches a model through its workspace, as variables or
  // sidebar_widget. Both names lead to the same object.
  py::class_<VariablesModel>(variables, "VariablesModel", "The workspace's variables, in order.")
      .def("get_all_variables", &VariablesModel::get_all_variables)
      .def("get_variable_count", &VariablesModel::get_variable_count)
      .def("get_variable_names", &VariablesModel::get_variable_names)
      .def("get_variable_by_name", &VariablesModel::get_variable_by_name, py::arg("var_name"))
      .def("add_variable", &VariablesModel::add_variable, py::arg("var_type"), py::arg("name") = std::string())
      .def("free_name", &VariablesModel::free_name, py::arg("base"))
      .def("insert_variable", &VariablesModel::insert_variable, py::arg("variable"), py::arg("index"))
      .def("delete_variable", &VariablesModel::delete_variable, py::arg("variable"))
      .def("take_variable", &VariablesModel::take_variable, py::arg("variable"))
      .def("clear_variables", &VariablesModel::clear_variables)
      .def("clear_all_variables", &VariablesModel::clear_all_variables)
      .def_property("var_counter", &VariablesModel::var_counter, &VariablesModel::set_var_counter)
      .def("get_sidebar_json", [](const VariablesModel& m) { return to_python(m.get_sidebar_json()); })
      .def("load_sidebar_from_json",
           [](VariablesModel& m, py::object data) { m.load_sidebar_from_json(json_of(data)); },
           py::arg("sidebar_data"))
      .def("update_variable_value", &VariablesModel::update_variable_value, py::arg("var_name"), py::arg("new_args"));

  // ---- graph records -----------------------------------------------------------
  py::module_ records = bindings::module_for("Quorvel.core.graph_records");
  // The order of the arguments matters: the fresh record comes first, the saved one second. Both
  // are converted to JSON, so the merge returns a new record and leaves the caller's dicts as they
  // were.
  records.def("merge_node_data", [](py::object fresh, py::object saved) {
    return to_python(merge_node_data(json_of(fresh), json_of(saved)));
  });
  // An id of None reaches make_node_record as nullopt, which keeps "no id given" apart from an id
  // of 0.
  records.def("make_node_record", [](py::object definition, double x, double y, std::optional<NodeId> id) {
    return to_python(make_node_record(json_of(definition), x, y, id));
  }, py::arg("definition"), py::arg("x"), py::arg("y"), py::arg("id_in_grid") = py::none());
  records.def("is_variable_node_type", &is_variable_node_type);
  records.def("package_name_of", &package_name_of);
  records.def("parse_v", &parse_v);
  records.def("is_newer_version", &is_newer_version, py::arg("current"), py::arg("stored"));
  // None when the two graph records are the same graph (numbers by value),
  // else the path of the first difference.
  records.def("compare_records", [](py::object a, py::object b) -> py::object {
    // Passed by address so that records_equal can report where the two records part. Callers
    // should test the result against None rather than for truth, since an empty str would count as
    // false too.
    std::string where;
    if (records_equal(json_of(a), json_of(b), &where)) return py::none();
    return py::str(where);
  });

  // ---- undo stack ----------------------------------------------------------------
  // The stack class is the commands area's; a push of a plain Python object
  // with redo() and undo() is added to it as one more overload.
  {
    // Needs QUndoStack to be bound already, as type::of throws for a class that pybind11 does not
    // know.
    py::object stack_type = py::type::of<QUndoStack>();
    // py::sibling chains this function behind the existing push, and pybind11 tries overloads in
    // the order they were added. A bound UndoCommand matches the first one, and a plain object
    // fails there and lands here. The order matters because py::object accepts anything and would
    // wrap native commands as well if it came first.
    stack_type.attr("push") = py::cpp_function(
        [](QUndoStack& stack, py::object command) {
          // The wrapper is created inside stack_call and handed over as a raw pointer. An error
          // from its first redo is therefore raised to the Python caller of push.
          stack_call([&] { push_undo_command(stack, new PythonUndoCommand(std::move(command))); });
        },
        py::name("push"), py::is_method(stack_type), py::sibling(py::getattr(stack_type, "push", py::none())),
        py::arg("command"), "Pushes an object with redo() and undo() as one step; its redo runs now.");
  }

  py::module_ ws = bindings::module_for("Quorvel.core.workspace");

  // ---- tab graph -------------------------------------------------------------------
  py::module_ tg = bindings::module_for("Quorvel.core.tab_graph");
  // No constructor is bound: tabs come from a Workspace, for example through tab(index). The
  // shared_ptr holder means a Python reference keeps the graph object in memory even when the
  // workspace lets go of it.
  py::class_<TabGraph, std::shared_ptr<TabGraph>>(tg, "TabGraph", "The graph model of one workspace tab.")
      .def_property_readonly("name", &TabGraph::name)
      .def_property_readonly("main_window", [](const TabGraph& g) { return g.main_window(); })
      .def_property_readonly("is_alive", &TabGraph::is_alive)
      .def("get_node_by_id", &TabGraph::find_node, py::arg("node_id"))
      .def("get_all_nodes", &TabGraph::get_all_nodes)
      .def("create_node",
           [](TabGraph& g, py::object node_json, double x, double y, bool auto_connect,
              std::shared_ptr<PortLogic> from_port, std::optional<NodeId> forced_id, py::object points) {
             // The definition is converted to JSON, so the graph does not work on the caller's
             // dict. A from_port of None arrives as a null pointer, a missing id as nullopt and
             // missing points as an empty vector.
             return g.create_node(json_of(node_json), x, y, auto_connect, from_port, forced_id, points_of(points));
           },
           py::arg("node_json"), py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("auto_connect") = false,
           py::arg("from_port") = nullptr, py::arg("forced_id_in_grid") = py::none(),
           py::arg("intermediate_points") = py::none())
      .def("_create_node_internal",
           [](TabGraph& g, py::object node_json, double x, double y, bool auto_connect,
              std::shared_ptr<PortLogic> from_port, std::optional<NodeId> forced_id, py::object points) {
             // Takes the same arguments, with the same defaults and conversions, as create_node;
             // what differs is the graph method it calls. A parameter added to one belongs in the
             // other too.
             return g._create_node_internal(json_of(node_json), x, y, auto_connect, from_port, forced_id,
                                            points_of(points));
           },
           py::arg("node_json"), py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("auto_connect") = false,
           py::arg("from_port") = nullptr, py::arg("forced_id_in_grid") = py::none(),
           py::arg("intermediate_points") = py::none())
      .def("remove_node", &TabGraph::remove_node, py::arg("node_id"))
      .def("place_begin_node", &TabGraph::place_begin_node)
      .def("create_variable_node",
           [](TabGraph& g, py::object is_get, double x, double y, py::object var_name, py::object var_type,
              py::object var_structure, std::optional<NodeId> forced_id, py::object default_value) {
             // The forced id travels beside the spec and not inside it, so the spec describes the
             // node alone.
             return g.create_variable_node(spec_of(is_get, x, y, var_name, var_type, var_structure, default_value),
                                           forced_id);
           },
           py::arg("is_get"), py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("var_name") = py::none(),
           py::arg("var_type") = py::none(), py::arg("var_structure") = "single",
           py::arg("forced_id_in_grid") = py::none(), py::arg("default_value") = py::none())
      .def("_create_variable_node_internal",
           [](TabGraph& g, py::object is_get, double x, double y, py::object var_name, py::object var_type,
              py::object var_structure, std::optional<NodeId> forced_id, py::object default_value) {
             // Shares spec_of with create_variable_node, so a given set of Python arguments gives
             // an equal spec by either route.
             return g._create_variable_node_internal(
                 spec_of(is_get, x, y, var_name, var_type, var_structure, default_value), forced_id);
           },
           py::arg("is_get"), py::arg("x") = 0.0, py::arg("y") = 0.0, py::arg("var_name") = py::none(),
           py::arg("var_type") = py::none(), py::arg("var_structure") = "single",
           py::arg("forced_id_in_grid") = py::none(), py::arg("default_value") = py::none())
      .def_property_readonly("variable_nodes", &variable_index_of, "A copy of the index: name -> nodes.")
      .def("update_variable_names", &TabGraph::update_variable_names)
      .def("update_variable_types", &TabGraph::update_variable_types)
      .def("update_variable_structure", &TabGraph::update_variable_structure)
      .def("update_variable_args", &TabGraph::update_variable_args)
      .def("delete_variable_node", [](TabGraph& g, const std::string& name) { g.delete_variable_node(name); })
      .def("trigger_all_set_nodes", &TabGraph::trigger_all_set_nodes)
      .def_property_readonly("connections", &TabGraph::connections)
      .def("create_comment_box",
           [](TabGraph& g, const std::string& title, const std::string& color, py::object rect,
              std::optional<NodeId> forced_id) { return g.create_comment_box(title, color, json_of(rect), forced_id); },
           py::arg("title"), py::arg("color"), py::arg("rect"), py::arg("forced_id") = py::none())
      .def("remove_comment_box", &TabGraph::remove_comment_box)
      .def_property_readonly("comment_boxes", &TabGraph::comment_boxes)
      .def("get_nodes_json", [](const TabGraph& g) { return to_python(g.get_nodes_json()); })
      .def("get_connections_json", [](const TabGraph& g) { return to_python(g.get_connections_json()); })
      .def("get_comments_json", [](const TabGraph& g) { return to_python(g.get_comments_json()); })
      .def_property_readonly("unreadable_nodes",
                             [](const TabGraph& g) {
                               // Starts as an explicit array because a default ordered_json is
                               // null. A graph with nothing unreadable thus gives an empty list
                               // that can still be looped over.
                               ordered_json records = ordered_json::array();
                               // The place stored with each record is left out; Python gets the
                               // records alone, in the order the graph holds them.
                               for (const auto& [place, record] : g.unreadable_nodes()) records.push_back(record);
                               return to_python(records);
                             })
      .def_property_readonly("load_problems", &TabGraph::load_problems)
      .def("load_nodes_from_json", [](TabGraph& g, py::object data) { g.load_nodes_from_json(json_of(data)); })
      .def("load_connections_from_json",
           [](TabGraph& g, py::object data) { g.load_connections_from_json(json_of(data)); })
      .def("load_comments_from_json", [](TabGraph& g, py::object data) { g.load_comments_from_json(json_of(data)); })
      .def("_create_deferred_connections",
           [](TabGraph& g) { return to_python(g.restore_pending_connections()); })
      .def_property_readonly("broken_connections",
                             [](const TabGraph& g) { return to_python(g.last_broken_connections()); })
      .def("get_view_state",
           [](const TabGraph& g) {
             // The order is the one set_view_state takes, so a view can be saved and put back with
             // g.set_view_state(*view). A view of (10.0, 20.0, 1.5) has its centre at x 10 and y
             // 20 and a zoom level of 1.5.
             return py::make_tuple(g.view_state.center_x, g.view_state.center_y, g.view_state.zoom_level);
           })
      .def("set_view_state",
           [](TabGraph& g, double cx, double cy, double zoom) { g.view_state = ViewState{cx, cy, zoom}; });

  // ---- workspace ---------------------------------------------------------------------
  py::class_<Workspace, std::shared_ptr<Workspace>>(ws, "Workspace", "The main window's model.")
      .def(py::init([] { return std::make_shared<Workspace>(); }))
      .def("add_new_tab", &Workspace::add_new_tab, py::arg("tab_name") = std::string())
      .def("close_tab", &Workspace::close_tab, py::arg("index"))
      .def("close_all_tabs", &Workspace::close_all_tabs)
      .def("rename_tab", &Workspace::rename_tab, py::arg("index"), py::arg("new_name"))
      .def("move_tab", &Workspace::move_tab, py::arg("from_index"), py::arg("to_index"))
      .def("switch_to_tab", &Workspace::switch_to_tab, py::arg("index"))
      .def("get_current_tab_index", &Workspace::get_current_tab_index)
      .def_property_readonly("current_grid_view", &Workspace::current_grid)
      .def("get_all_grids", &Workspace::get_all_grids)
      .def("tab", &Workspace::tab, py::arg("index"))
      .def("find_tab", &Workspace::find_tab, py::arg("name"))
      .def("tab_count", &Workspace::tab_count)
      .def("get_next_node_id", &Workspace::get_next_node_id)
      .def("set_node_counter", &Workspace::set_node_counter, py::arg("value"))
      .def_property("global_node_counter", &Workspace::global_node_counter, &Workspace::set_node_counter)
      .def("get_used_node_ids_across_all_grids", &Workspace::get_used_node_ids_across_all_grids)
      .def("validate_and_fix_duplicate_ids_globally",
           [](Workspace& w) { return w.validate_and_fix_duplicate_ids_globally(); })
      .def_property_readonly("stack", [](Workspace& w) { return &w.stack(); }, py::return_value_policy::reference_internal)
      .def("undo", [](Workspace& w) { stack_call([&] { w.undo(); }); })
      .def("redo", [](Workspace& w) { stack_call([&] { w.redo(); }); })
      .def_property_readonly("_is_undo_redo_active", &Workspace::is_undo_redo_active)
      .def_property_readonly("variables", [](Workspace& w) { return &w.variables(); },
                             py::return_value_policy::reference_internal)
      .def_property_readonly("sidebar_widget", [](Workspace& w) { return &w.variables(); },
                             py::return_value_policy::reference_internal)
      .def("get_all_variables", &Workspace::get_all_variables)
      .def("update_variables_args", &Workspace::update_variables_args, py::arg("var_name"), py::arg("new_args"))
      .def("on_variable_type_changed", &Workspace::on_variable_type_changed)
      .def("on_variable_structure_changed", &Workspace::on_variable_structure_changed)
      .def("on_variable_name_changed", &Workspace::on_variable_name_changed)
      .def("on_variable_destroyed", &Workspace::on_variable_destroyed)
      .def("trigger_all_set_nodes", &Workspace::trigger_all_set_nodes)
      .def("is_compiled", &Workspace::is_compiled)
      .def("set_compile_status", &Workspace::set_compile_status)
      .def("set_loading_state", &Workspace::set_loading_state)
      .def_property_readonly("loading_state", &Workspace::loading_state)
      .def("get_project_data",
           [](const Workspace& w, py::object document, const std::string& path) {
             // Without a document the project template is the starting point. The test has to come
             // before json_of, which would turn None into JSON null and not into the template.
             return to_python(
                 w.get_project_data(document.is_none() ? Workspace::project_template() : json_of(document), path));
           },
           py::arg("document") = py::none(), py::arg("project_path") = std::string())
      .def("load_project_data", [](Workspace& w, py::object data) { w.load_project_data(json_of(data)); })
      .def_property_readonly("load_problems", &Workspace::load_problems)
      // The lines as typed entries, one for one: {kind, where, what}.
      .def_property_readonly("load_entries",
                             [](const Workspace& w) {
                               // Started as an array for the same reason as in unreadable_nodes: a
                               // load without entries gives an empty list, not null.
                               ordered_json entries = ordered_json::array();
                               for (const auto& entry : w.load_entries()) entries.push_back(entry_json(entry));
                               return to_python(entries);
                             })
      .def("save_project",
           [](Workspace& w, const std::string& path, py::object document) {
             // A document of None reaches save_project as JSON null. The template is not filled in
             // here, in contrast to get_project_data.
             w.save_project(path, json_of(document));
           },
           py::arg("path"), py::arg("document") = py::none())
      .def("load_project", [](Workspace& w, const std::string& path) { return to_python(w.load_project(path)); })
      .def("new_project", &Workspace::new_project)
      .def("clear_workspace", &Workspace::clear_workspace)
      .def("find_node_anywhere", &Workspace::find_node_anywhere, py::arg("node_id"))
      .def("make_active", [](Workspace& w) { Workspace::set_main_window(&w); });

  // Returns py::object because the result may be None, a wrapper that shares ownership or one that
  // does not.
  ws.def("get_main_window", []() -> py::object {
    Workspace* active = Workspace::get_main_window();
    // There is no active workspace until one is set, for instance through make_active, so callers
    // have to be ready for None.
    if (!active) return py::none();
    try {
      // When the workspace is held by a shared_ptr, Python takes a share in it, and the object
      // stays valid for as long as the script keeps the reference.
      return py::cast(active->shared_from_this());
    } catch (const std::bad_weak_ptr&) {
      // shared_from_this throws bad_weak_ptr for a workspace that no shared_ptr owns, such as one
      // on the stack or inside another object. Python then gets a wrapper that does not own it and
      // may be used only while that workspace exists.
      return py::cast(active, py::return_value_policy::reference);
    }
  });
  // Needs no workspace object: both file functions are static, so a script can read or write a
  // project file without opening the project.
  ws.def("read_project_file", [](const std::string& path) { return to_python(Workspace::read_project_file(path)); });
  // The data goes through json_of, so plain dicts and lists are accepted as well as the live
  // definition proxies.
  ws.def("write_project_file",
         [](const std::string& path, py::object data) { Workspace::write_project_file(path, json_of(data)); });
}

}  // namespace quorvel
