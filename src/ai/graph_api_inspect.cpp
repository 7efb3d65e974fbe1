// Inspection and clearing of the workspace, and the records that describe
// nodes, ports and fields to an agent.

#include <QGraphicsItem>
#include <QGraphicsLayout>
#include <QGraphicsWidget>
#include <QTabWidget>
#include <stdexcept>

#include "core/agent_value.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/variable_types/VariableType.h"
#include "core/variables_model.h"
#include "foundation/py_json.h"
#include "ui/shell/canvas_view.h"
#include "ai/graph_api.h"
#include "ai/graph_api_internal.h"
#include "testing/editor_automation.h"
#include "ui/shell/main_window.h"
#include "ui/shell/node_inspection.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/shell/tab_widget.h"

namespace quorvel::ui {

namespace graph_api_detail {

// Builds ordered JSON snapshots of the workspace, read afresh from the window and the graph at
// each call, and clears the workspace on request. The _impl methods start from a success record
// and append to it, so "success" stays the first key. Listings describe a node by its short
// summary alone, while a query for one node adds records of its ports and fields, made by
// _port_to_dict and _field_to_dict. Python values are turned into JSON on the way, which is why
// the port record takes the GIL.
const QGraphicsItem *node_item(const NodeLogic &node) {
  return canvas_node_item(node);
}

ordered_json tab_entries(const MainWindow &window) {
  ordered_json tabs = ordered_json::array();
  const EditableTabWidget *area = window.tab_widget();
  // When the "+" tab itself is current, this index is never reached by the loop, so no entry has
  // is_active true.
  const int current = area->currentIndex();
  // The last tab is the "+" tab.
  for (int index = 0; index < area->count() - 1; ++index) {
    // A tab page without a graph gives null here and is still listed, with a node_count of 0.
    auto graph = canvas_graph(area->widget(index));
    ordered_json entry = ordered_json::object();
    entry["index"] = index;
    entry["name"] = area->tabText(index).toStdString();
    entry["node_count"] =
        graph ? static_cast<int>(graph->get_all_nodes().size()) : 0;
    entry["is_active"] = index == current;
    tabs.push_back(std::move(entry));
  }
  return tabs;
}

ordered_json variable_entries(const MainWindow &window) {
  ordered_json variables = ordered_json::array();
  const SidebarWidget *sidebar = window.sidebar_widget();
  if (!sidebar)
    return variables;
  for (const auto &variable : sidebar->get_all_variables()) {
    const auto &type = variable->var_type();
    ordered_json entry = ordered_json::object();
    entry["name"] = variable->name();
    entry["type"] = type->get_type_str();
    entry["structure"] = type->get_data_structure_str();
    entry["value"] = agent_value(*type);
    variables.push_back(std::move(entry));
  }
  return variables;
}

} // namespace graph_api_detail

namespace {

using graph_api_detail::node_item;

// One element of a list of choices: its JSON form, else its Python text.
ordered_json element_value(py::handle item) {
  // Only std::invalid_argument leads to the text form; a Python exception is another type and
  // passes on to the caller.
  try {
    return from_python(item);
  } catch (const std::invalid_argument &) {
    return py::str(item).cast<std::string>();
  }
}

// Python's truth of a value that may be absent.
bool truthy(py::handle value) {
  // PyObject_IsTrue needs a real object, so a null handle has to be answered first.
  if (!value)
    return false;
  const int truth = PyObject_IsTrue(value.ptr());
  // A negative result means the object's own truth test raised; the pending Python error is
  // rethrown as a C++ exception instead of being read as true or false.
  if (truth < 0)
    throw py::error_already_set();
  return truth == 1;
}

// The same for a definition entry.
bool truthy(const ordered_json &value) {
  if (value.is_null())
    return false;
  if (value.is_boolean())
    return value.get<bool>();
  // empty() is false for a number, so without this case 0 would count as true.
  if (value.is_number())
    return value != 0;
  // empty() covers lists and objects only; for a string it is false even when the text is "",
  // hence the second comparison.
  return !value.empty() && value != "";
}

// Stricter than truthy: the entry must be a JSON boolean, so 1 or "true" counts as false, as does
// a missing key.
bool entry_true(const ordered_json &def, const char *key) {
  auto it = def.find(key);
  return it != def.end() && it->is_boolean() && it->get<bool>();
}

} // namespace

ordered_json GraphAPI::_port_to_dict(const PortLogic &port) const {
  // Declared first so that it is destroyed last: the Python objects held below are released while
  // the GIL is still held.
  py::gil_scoped_acquire gil;
  const auto &type = port.var_type();
  ordered_json record = ordered_json::object();
  record["name"] = port.name();
  // A port without a variable type still gets both keys, with an empty type and a null value.
  record["type"] = type ? type->get_type_str() : std::string();
  record["value"] = type ? agent_value(*type) : ordered_json(nullptr);
  record["has_connection"] = port.has_connections();
  record["data_structure"] = port.data_structure_str();
  if (type) {
    py::object allowed = type->authorized_values();
    // None or an empty collection leaves the key out, so a reader never meets an empty
    // authorized_values list.
    if (truthy(allowed)) {
      ordered_json values = ordered_json::array();
      for (py::handle item : allowed)
        values.push_back(element_value(item));
      record["authorized_values"] = std::move(values);
    }
  }
  const ordered_json &def = port.port_def();
  if (def.is_object()) {
    if (auto it = def.find("authorized_types");
        it != def.end() && truthy(*it))
      record["authorized_types"] = *it;
    // Copied whenever present, even when false, unlike authorized_types, which is dropped when
    // empty.
    if (auto it = def.find("editable"); it != def.end())
      record["editable"] = *it;
  }
  // The execution flags are written only when true, so a missing key means false. The definition
  // or the port itself is enough to set one.
  const bool def_parameter =
      def.is_object() && entry_true(def, "is_execution_parameter");
  const bool def_output =
      def.is_object() && entry_true(def, "is_execution_output");
  if (def_parameter)
    record["is_execution_parameter"] = true;
  if (def_output || port.is_execution_output())
    record["is_execution_output"] = true;
  // Setting a key again keeps its place. A parameter flag from the definition stands before
  // is_execution_output; one known only from the port comes after it.
  if (port.is_execution_parameter())
    record["is_execution_parameter"] = true;
  if (!port.ai_description().empty())
    record["ai_description"] = port.ai_description();
  if (port.has_connections())
    record["connections"] = _get_port_connections(port);
  return record;
}

ordered_json GraphAPI::_field_to_dict(const FieldLogic &field) const {
  ordered_json record = ordered_json::object();
  record["name"] = field.name();
  record["type"] = field.var_type_str();
  // A button has no value to report, so get_current_value is not called for it.
  record["value"] = field.var_type_str() == "button"
                        ? ordered_json(nullptr)
                        : field.get_current_value();
  // The choices the dropdown editor offers now; the definition's own list,
  // when it gives one, takes their place.
  if (!field.dropdown_items().empty())
    record["options"] = field.dropdown_items();
  const ordered_json &def = field.field_def();
  if (def.is_object()) {
    // A definition's type may be plain text or an object; only an object can hold options. An
    // empty options list there leaves the dropdown's items in place.
    if (auto type = def.find("type"); type != def.end() && type->is_object()) {
      if (auto options = type->find("options");
          options != type->end() && truthy(*options))
        record["options"] = *options;
    }
    if (auto text = def.find("ai_description");
        text != def.end() && text->is_string() &&
        !text->get_ref<const std::string &>().empty())
      record["ai_description"] = *text;
  }
  return record;
}

std::pair<double, double> GraphAPI::_node_size(const NodeLogic &node) const {
  // The same size as the test server's canvas list and node description.
  return node_item_size(node);
}

namespace {

// node_id, name, type, x, y, width, height.
ordered_json node_summary(const GraphAPI &api, const NodeLogic &node) {
  // Shared by the workspace state, the single node query and the canvas list: a key added or
  // renamed here changes all three answers.
  const auto [width, height] = api._node_size(node);
  ordered_json summary = ordered_json::object();
  summary["node_id"] = node.id_in_grid;
  summary["name"] = node.name;
  summary["type"] = node.node_type();
  // Where the canvas has the node, without making its item.
  const QPointF place = canvas_node_place(node);
  summary["x"] = place.x();
  summary["y"] = place.y();
  summary["width"] = width;
  summary["height"] = height;
  return summary;
}

} // namespace

ordered_json GraphAPI::_clear_workspace_impl() {
  // Success is reported whenever this call returns; a failure can reach the caller only as an
  // exception.
  _automation->clear_all();
  return graph_api_detail::success();
}

ordered_json GraphAPI::_get_workspace_state_impl() {
  ordered_json out = graph_api_detail::success();
  out["tabs"] = graph_api_detail::tab_entries(*_mw);
  out["variables"] = graph_api_detail::variable_entries(*_mw);
  ordered_json nodes = ordered_json::array();
  // The nodes come from the one graph that _grid() gives, whereas the tab entries above cover each
  // workspace tab but carry only a node count.
  for (const auto &node : _grid()->get_all_nodes()) {
    ordered_json summary = node_summary(*this, *node);
    summary["has_entry"] = node->has_main_entry();
    summary["has_exit"] = node->has_main_exit();
    nodes.push_back(std::move(summary));
  }
  out["nodes"] = std::move(nodes);
  return out;
}

ordered_json GraphAPI::_get_node_info_impl(NodeId node_id) {
  // Exactly one half of the pair is used: with no node, the error record is returned unchanged as
  // the whole answer.
  auto [node, error] = _get_node_or_error(node_id);
  if (!node)
    return error;
  ordered_json parameters = ordered_json::array();
  for (const auto &port : node->get_ports_by_type("parameters"))
    parameters.push_back(_port_to_dict(*port));
  ordered_json outputs = ordered_json::array();
  for (const auto &port : node->get_ports_by_type("outputs"))
    outputs.push_back(_port_to_dict(*port));
  ordered_json fields = ordered_json::array();
  for (const auto &field : node->get_all_fields())
    fields.push_back(_field_to_dict(*field));

  ordered_json out = graph_api_detail::success();
  const ordered_json summary = node_summary(*this, *node);
  // Merged key by key, since assigning the summary would replace the record and lose "success".
  // The order becomes success, node_id through height, then has_entry and the rest.
  for (auto it = summary.begin(); it != summary.end(); ++it)
    out[it.key()] = it.value();
  out["has_entry"] = node->has_main_entry();
  out["has_exit"] = node->has_main_exit();
  out["parameters"] = std::move(parameters);
  out["outputs"] = std::move(outputs);
  out["fields"] = std::move(fields);
  // The connection keys appear only if the node has the entry or exit, its port is not null and
  // something is connected. A missing key therefore does not mean a missing port; has_entry and
  // has_exit tell that.
  if (node->has_main_entry())
    if (auto entry = node->get_main_entry_port(); entry && entry->has_connections())
      out["main_entry_connections"] = _get_port_connections(*entry);
  if (node->has_main_exit())
    if (auto exit = node->get_main_exit_port(); exit && exit->has_connections())
      out["main_exit_connections"] = _get_port_connections(*exit);
  return out;
}

ordered_json GraphAPI::_list_canvas_nodes_impl() {
  ordered_json nodes = ordered_json::array();
  for (const auto &node : _grid()->get_all_nodes())
    nodes.push_back(node_summary(*this, *node));
  ordered_json out = graph_api_detail::success();
  out["nodes"] = std::move(nodes);
  return out;
}

} // namespace quorvel::ui
