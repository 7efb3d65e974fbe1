// Parameter and field values, sidebar variables and workspace tabs.

#include <pybind11/pybind11.h>

#include <stdexcept>

#include "core/agent_value.h"
#include "core/field_logic.h"
#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands_workspace.h"
#include "core/value_edit_step.h"
#include "core/variable_types/VariableType.h"
#include "core/variables_model.h"
#include "core/workspace.h"
#include "foundation/json_reader.h"
#include "foundation/py_json.h"
#include "foundation/python_repr.h"
#include "foundation/text_bounds.h"
#include "ui/shell/canvas_view.h"
#include "ai/graph_api.h"
#include "ai/graph_api_internal.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/shell/main_window.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/shell/tab_widget.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using graph_api_detail::failure;
using graph_api_detail::success;

std::string text_form(const ordered_json &value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

ordered_json tab_not_found(const std::string &tab) {
  return failure("Tab '" + tab + "' not found");
}

// Positions 0 to count - 2 are workspace tabs; the last one is "+".
int workspace_tab_count(const MainWindow &window) {
  return window.tab_widget()->count() - 1;
}

bool is_workspace_tab(const MainWindow &window, long long index) {
  return index >= 0 && index < workspace_tab_count(window);
}

SidebarWidget &sidebar_of(const MainWindow &window) {
  SidebarWidget *sidebar = window.sidebar_widget();
  if (!sidebar)
    throw std::runtime_error("The main window has no variables sidebar");
  return *sidebar;
}

// A GET or SET node of a variable on `grid`, one undoable step, as the
// sidebar's drops make them.
ordered_json place_variable_node_on(TabGraph &grid, bool is_get, double x,
                                    double y, const std::string &var_name,
                                    const std::string &var_type,
                                    const std::string &var_structure,
                                    const ordered_json &default_value) {
  auto node = grid.create_variable_node({.is_get = is_get,
                                         .x = x,
                                         .y = y,
                                         .var_name = var_name,
                                         .var_type = var_type,
                                         .var_structure = var_structure,
                                         .default_value = default_value});
  if (!node)
    throw std::runtime_error("The variable node was not created");
  ordered_json out = success();
  out["node_id"] = node->id_in_grid;
  return out;
}

// The tools' schema types a variable's default as text: for an array or a
// map it stands for the value it spells, read as JSON, else as a Python
// literal ("" is the empty one). Nothing when it reads as neither. Needs
// the GIL.
std::optional<ordered_json> structured_value_of_text(const std::string &text,
                                                     const std::string &structure) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos)
    return structure == "array" ? ordered_json::array() : ordered_json::object();
  if (auto read = try_parse_ordered_json(text))
    return read;
  try {
    return from_python(
        py::module_::import("ast").attr("literal_eval")(py::str(text)));
  } catch (py::error_already_set &) {
  } catch (const std::exception &) {
  }
  return std::nullopt;
}

// Why a variable of `type` and `structure` would not hold `value` as a
// file does (the load would call it damaged), or nothing.
std::optional<std::string> structured_refusal(const std::string &name,
                                              const std::string &type,
                                              const std::string &structure,
                                              const ordered_json &value) {
  if ((structure != "array" && structure != "map") ||
      value_fits(value, type, structure))
    return std::nullopt;
  const bool right_shape =
      structure == "array" ? value.is_array() : value.is_object();
  std::string shown = python_repr(value);
  constexpr size_t MOST = 80;
  if (shown.size() > MOST)
    shown = shown.substr(0, MOST) + "...";
  return "Variable '" + name + "' of type '" + type + "' (" + structure +
         ") cannot take the value " + shown + ": " +
         (right_shape ? "not every item of it is a " + type
                      : std::string(structure == "array"
                                        ? "an array holds a list, as [1, 2, 3]"
                                        : "a map holds an object, as {\"a\": 1}"));
}

} // namespace

// ---- parameters and fields ---------------------------------------------------

ordered_json GraphAPI::_set_parameter_impl(NodeId node_id,
                                           const std::string &param_name,
                                           const ordered_json &value) {
  auto [node, error] = _get_node_or_error(node_id);
  if (!node)
    return error;
  auto port = node->get_parameter_by_name(param_name);
  if (!port)
    return failure("Parameter '" + param_name + "' not found on node '" +
                   node->name + "'");
  const uint64_t mark = wire_break_count();
  {
    // Text means what it says ("false" is false), as on the test interface.
    ordered_json stated;
    try {
      stated = caller_parameter_value(*port, value);
    } catch (const PortValueRefusedError &refused) {
      return failure(refused.what());
    }
    py::gil_scoped_acquire gil;
    refuse_non_finite(port->type_str(), port->data_structure_str(), stated);
    // The typed value converts; what it keeps is what the agent learns. A
    // value the port would not keep is refused, naming the port and type.
    py::object given = to_python(stated);
    if (auto refused = port->value_refusal(given))
      return failure(*refused);
    // The value the port holds already changes nothing.
    if (!holds_value(*port, given))
      edit_port_value(*port, [&] { port->set_value(given); });
  }
  // What the node's manager passes on to the nodes wired to it belongs to
  // this edit: the wires that took away are named.
  wait_for_deferred_calls();
  ordered_json out = success();
  py::gil_scoped_acquire gil;
  out["actual_value"] = agent_value(*port->var_type());
  name_removed_connections(out, mark);
  return out;
}

ordered_json GraphAPI::_interact_field_impl(NodeId node_id,
                                            const std::string &field_name,
                                            const ordered_json &value) {
  auto [node, error] = _get_node_or_error(node_id);
  if (!node)
    return error;
  auto field = node->get_field_by_name(field_name);
  if (!field)
    return failure("Field '" + field_name + "' not found on node '" +
                   node->name + "'");
  const uint64_t mark = wire_break_count();
  if (field->var_type_str() == "button") {
    field->_on_button_clicked(); // what a click runs; a value means nothing
  } else {
    if (value.is_null())
      return failure("Value required for field type '" +
                     field->var_type_str() + "'");
    refuse_non_finite(field->var_type_str(), "single", value);
    edit_field_value(*field, [&] { field->set_value(value); });
  }
  wait_for_deferred_calls();
  // Built after the action: ports the behaviour object added show already.
  ordered_json out = success();
  out["updated_node"] = _get_node_info_impl(node_id);
  name_removed_connections(out, mark);
  return out;
}

// ---- variables ---------------------------------------------------------------

ordered_json GraphAPI::_list_variables_impl() {
  ordered_json out = success();
  out["variables"] = graph_api_detail::variable_entries(*_mw);
  return out;
}

ordered_json GraphAPI::_create_variable_impl(const std::string &name,
                                             const std::string &var_type,
                                             const std::string &data_structure,
                                             const ordered_json &default_value,
                                             bool is_get, double x, double y) {
  // Everything that can refuse the request is asked before the sidebar
  // changes, so a refused call leaves no row behind. The node names the
  // variable: the name is one line of text.
  if (auto refused = new_name_error("A variable name", name))
    return failure(*refused);
  if (auto off = graph_api_detail::position_failure(x, y))
    return *off;
  auto grid = _grid();
  SidebarWidget &sidebar = sidebar_of(*_mw);
  py::gil_scoped_acquire gil;
  refuse_non_finite(var_type, data_structure, default_value, "default_value");
  VariableType::Ptr kind =
      variable_type_factory().create(var_type, data_structure);
  // Converted once, on the request's own typed value: a value the type
  // cannot take raises here, before the row exists.
  ordered_json value = default_value;
  if (!default_value.is_null()) {
    if (default_value.is_string() &&
        (data_structure == "array" || data_structure == "map")) {
      auto read = structured_value_of_text(default_value.get<std::string>(),
                                           data_structure);
      if (!read)
        return failure("Variable '" + name + "' of type '" + var_type +
                       "' (" + data_structure + ") cannot take the text " +
                       python_repr(default_value) +
                       ": it reads as no value (write it as JSON, as " +
                       (data_structure == "array" ? "[1, 2, 3]"
                                                  : "{\"a\": 1}") +
                       ")");
      value = std::move(*read);
      refuse_non_finite(var_type, data_structure, value, "default_value");
    }
    if (auto refused =
            structured_refusal(name, var_type, data_structure, value))
      return failure(*refused);
    if (auto refused = variable_value_refusal(name, *kind, value))
      return failure(*refused);
    value = *stated_value(var_type, data_structure, value);
    kind->set_value(to_python(value));
    // What the row holds, as a save writes it: the node starts from it too.
    value = kind->json_value();
  }
  Variable::Ptr row = sidebar.add_variable_frame(kind, name);
  if (!value.is_null())
    row->var_type()->set_raw_value(kind->raw_value());
  try {
    return place_variable_node_on(*grid, is_get, x, y, row->name(), var_type,
                                  data_structure, value);
  } catch (...) {
    // A node the canvas refuses (a type no port knows) takes its row back:
    // the request failed as a whole, and the name is free for a retry.
    sidebar.variables().take_variable(row);
    throw;
  }
}

ordered_json GraphAPI::_delete_variable_impl(const std::string &name) {
  SidebarWidget &sidebar = sidebar_of(*_mw);
  if (!sidebar.get_variable_by_name(name))
    return failure("Variable '" + name + "' not found");
  py::gil_scoped_acquire gil;
  // The sidebar's own removal: the row and its GET and SET nodes on every
  // tab go in one undo step.
  remove_variables_with_undo(_mw->workspace(), {name});
  return success();
}

ordered_json GraphAPI::_place_variable_node_impl(const std::string &var_name,
                                                 bool is_get, double x,
                                                 double y) {
  if (auto off = graph_api_detail::position_failure(x, y))
    return *off;
  Variable::Ptr row = sidebar_of(*_mw).get_variable_by_name(var_name);
  if (!row)
    return failure("Variable '" + var_name + "' not found");
  return place_variable_node_on(
      *_grid(), is_get, x, y, var_name, row->var_type()->get_type_str(),
      row->var_type()->get_data_structure_str(), nullptr);
}

// ---- tabs --------------------------------------------------------------------

ordered_json GraphAPI::_list_tabs_impl() {
  ordered_json out = success();
  out["tabs"] = graph_api_detail::tab_entries(*_mw);
  return out;
}

ordered_json GraphAPI::_create_tab_impl(const std::string &name) {
  // A name in use or "+" is refused by the workspace (names key the file).
  _mw->add_new_tab(QString::fromStdString(name));
  ordered_json out = success();
  out["tab_index"] = _mw->tab_widget()->count() - 2;
  return out;
}

ordered_json GraphAPI::_switch_tab_impl(const ordered_json &name_or_index) {
  auto *tabs = _mw->tab_widget();
  long long index = -1;
  // The tool table gives the model a text to fill: an index comes as its
  // digits, and means the index unless a tab is named so.
  std::optional<long long> index_in_text;
  if (name_or_index.is_string()) {
    const QString text = QString::fromStdString(name_or_index.get<std::string>()).trimmed();
    bool is_number = false;
    const long long number = text.toLongLong(&is_number);
    bool named_so = false;
    for (int i = 0; i < workspace_tab_count(*_mw) && !named_so; ++i)
      named_so = tabs->tabText(i) == QString::fromStdString(name_or_index.get<std::string>());
    if (is_number && !named_so) index_in_text = number;
  }
  if (name_or_index.is_number_integer() || index_in_text) {
    index = index_in_text ? *index_in_text : name_or_index.get<long long>();
    if (index == workspace_tab_count(*_mw)) {
      // The "+" tab: what selecting it does, also while a close holds the
      // tab bar's selection handling off.
      _mw->add_new_tab();
      return success();
    }
    if (!is_workspace_tab(*_mw, index))
      return tab_not_found(text_form(name_or_index));
  } else {
    const QString wanted = QString::fromStdString(text_form(name_or_index));
    for (int i = 0; i < workspace_tab_count(*_mw) && index < 0; ++i)
      if (tabs->tabText(i) == wanted)
        index = i;
    if (index < 0)
      return tab_not_found(text_form(name_or_index));
  }
  // The main window's own switch: tab bar and current canvas together.
  _mw->switch_to_tab(static_cast<int>(index));
  return success();
}

ordered_json GraphAPI::_rename_tab_impl(int index,
                                        const std::string &new_name) {
  if (!is_workspace_tab(*_mw, index))
    return tab_not_found(std::to_string(index));
  // The tab's one name: its label and the name compiles refer to.
  if (_mw->workspace().rename_tab(index, new_name))
    return success();
  if (const auto too_long = name_length_error("A tab name", new_name))
    return failure(*too_long);
  if (new_name.empty())
    return failure("A tab name cannot be empty.");
  if (new_name == "+")
    return failure("A tab cannot be named '+'.");
  return failure("A tab named '" + new_name + "' already exists.");
}

ordered_json GraphAPI::_close_tab_impl(int index) {
  if (!is_workspace_tab(*_mw, index))
    return tab_not_found(std::to_string(index));
  _mw->close_tab(index, false, StopCause::Caller);
  return success();
}

} // namespace quorvel::ui
