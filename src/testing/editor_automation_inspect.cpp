// The automation's values, inspection and variables: parameter values and
// field presses, the catalogue and canvas listings and one node's
// description, and the sidebar variables with their GET and SET nodes. They
// run on the UI thread and act on the selected tab.

#include "testing/editor_automation.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "foundation/text_bounds.h"
#include "core/agent_value.h"
#include "core/command_collection_context.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands_nodes.h"
#include "core/value_edit_step.h"
#include "core/variable_types/VariableType.h"
#include "foundation/data_manager.h"
#include "foundation/json_truth.h"
#include "foundation/py_json.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/shell/automation_host.h"
#include "ui/shell/node_inspection.h"
#include "ui/sidebar/sidebar_widget.h"
#include "testing/editor_automation_values.h"

namespace quorvel::testing {

using namespace ui;

namespace {

using ordered_json = nlohmann::ordered_json;
using automation_values::answer_once_passed_on;
using automation_values::as_text;
using automation_values::current_graph;
using automation_values::lower_text;
using automation_values::required;
using automation_values::to_decimal;
using automation_values::to_integer;

// The node of the selected tab named by the request's `node_id`; null when
// the answer (not found) was written already.
std::shared_ptr<NodeLogic> node_or_answer(const ui::AutomationHost& host, const TestRequest::Ptr& request) {
  // An absent id or one that is not an integer throws here, so the refusal below covers just one
  // case: an id that reads well but names no node of the tab. The id may come as 12, 12.7 or "12";
  // all three look up node 12. On a null return the caller must leave the request alone, since
  // refuse has already been called on it.
  const ordered_json& id = required(request->req, "node_id");
  auto node = current_graph(host)->find_node(to_integer(id, "node_id"));
  if (!node) request->refuse("Node " + as_text(id) + " not found");
  return node;
}

// An absent member and one that is not text both read as the empty string, so callers test empty()
// and need no type check of their own.
std::string text_member(const ordered_json& definition, const char* member) {
  auto it = definition.find(member);
  return it != definition.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An absent member counts as false; a present one need not be a boolean, since json_truth decides.
bool truth_member(const ordered_json& definition, const char* member) {
  auto it = definition.find(member);
  return it != definition.end() && json_truth(*it);
}

// The `name` of each port definition; null for one without it.
ordered_json port_names(const ordered_json& definition, const char* member) {
  // Without a list of ports the result is still an empty array rather than null, so readers can
  // iterate over it in every case.
  ordered_json names = ordered_json::array();
  auto it = definition.find(member);
  if (it == definition.end() || !it->is_array()) return names;
  for (const auto& port : *it) {
    // Each entry yields exactly one element, which keeps the names at the positions of their
    // definitions: [{"name": "a"}, 5, {}] gives ["a", null, null]. The object test is repeated
    // below because an entry that is no object has no member to dereference.
    auto name = port.is_object() ? port.find("name") : port.end();
    names.push_back(port.is_object() && name != port.end() ? *name : ordered_json());
  }
  return names;
}

ordered_json node_type_record(const ordered_json& definition) {
  std::string description = text_member(definition, "description");
  const std::string ai = text_member(definition, "ai_description");
  // The hint becomes part of the description itself, after a blank line, so it reaches a client
  // that reads no other member. A definition without the hint keeps its description unchanged.
  if (!ai.empty()) description += "\n\n**IMPORTANT FOR AI**: " + ai;
  ordered_json record = ordered_json::object();
  record["type"] = text_member(definition, "type");
  record["name"] = text_member(definition, "name");
  record["description"] = description;
  record["has_entry"] = truth_member(definition, "main_input");
  record["has_exit"] = truth_member(definition, "main_output");
  record["parameters"] = port_names(definition, "parameters");
  record["outputs"] = port_names(definition, "outputs");
  return record;
}

// A parameter record (with `value`) or an output record (without).
ordered_json port_record(const PortLogic& port, bool with_value) {
  ordered_json record = ordered_json::object();
  record["name"] = port.name();
  record["type"] = port.type_str();
  // The agent's form of the held value: a value without a JSON form does
  // not make the whole answer fail.
  if (with_value) record["value"] = port.var_type() ? agent_value(*port.var_type()) : ordered_json();
  // Read once, so that `has_connection` and the presence of `connections` cannot disagree. An
  // unwired port has no `connections` member at all, and an empty `ai_description` is left out in
  // the same way.
  const bool connected = port.has_connections();
  record["has_connection"] = connected;
  if (!port.ai_description().empty()) record["ai_description"] = port.ai_description();
  if (connected) record["connections"] = port_connection_records(port);
  return record;
}

ordered_json field_record(const FieldLogic& field) {
  ordered_json record = ordered_json::object();
  record["name"] = field.name();
  record["type"] = field.var_type_str();
  // A button's editor is not read.
  record["value"] = field.var_type_str() == "button" ? ordered_json() : field.get_current_value();
  // The hint comes from the field's definition, not from its current state; a hint that is absent,
  // empty or not text adds no member.
  const std::string ai = text_member(field.field_def(), "ai_description");
  if (!ai.empty()) record["ai_description"] = ai;
  return record;
}

// The connections of a node's main execution port; empty when the node has
// none or it is not wired.
ordered_json main_port_connections(bool has_port, const std::shared_ptr<PortLogic>& port) {
  // The flag and the pointer are both tested before the port is dereferenced.
  if (!has_port || !port || !port->has_connections()) return ordered_json::array();
  return port_connection_records(*port);
}

// The variable name as the not-found texts quote it; an absent or null name
// reads None.
std::string quoted_name(const ordered_json& req, const char* member) {
  auto it = req.find(member);
  if (it == req.end() || it->is_null()) return "None";
  // A name that is not text is quoted in its JSON form: 5 reads as 5 and true as true.
  return as_text(*it);
}

// The first sidebar row bearing the member's name exactly; a name that is
// not text matches no row.
Variable::Ptr row_named(const SidebarWidget* sidebar, const ordered_json& req, const char* member) {
  auto it = req.find(member);
  // A missing sidebar gives null just as an unknown name does. Callers that got a row may
  // therefore use the sidebar without testing it, as delete_variable does.
  if (!sidebar || it == req.end() || !it->is_string()) return nullptr;
  return sidebar->get_variable_by_name(it->get<std::string>());
}

// The fallback stands in for an absent member alone. A null that is present goes through as_text
// and becomes the four letters "null", so {"name": null} asks for a variable called null, not for
// the default name.
std::string text_or(const ordered_json& req, const char* member, const std::string& fallback) {
  auto it = req.find(member);
  return it == req.end() ? fallback : as_text(*it);
}

// A request that does not say gets a GET node.
bool is_get_member(const ordered_json& req) {
  auto it = req.find("is_get");
  return it == req.end() || json_truth(*it);
}

// An absent coordinate is 0.0, but a null one is no number and throws, as does a position beyond
// the canvas's reach.
double coordinate(const ordered_json& req, const char* member) {
  auto it = req.find(member);
  return it == req.end() ? 0.0 : automation_values::to_position(*it, member);
}

}  // namespace

// ---- parameters and fields ------------------------------------------------------------

void EditorAutomation::set_parameter(const TestRequest::Ptr& request) {
  auto node = node_or_answer(host_, request);
  if (!node) return;
  const ordered_json& req = request->req;
  // A request without `param_name` throws from required, while a name the node does not have is
  // refused with a text about that node.
  const std::string param_name = as_text(required(req, "param_name"));
  auto port = node->get_parameter_by_name(param_name);
  if (!port) {
    request->refuse(missing_parameter_text(param_name, *node));
    return;
  }
  // The mark has to be taken before the edit: the answer names the wires removed since this count,
  // and one taken afterwards would miss those the edit itself removes.
  const uint64_t mark = wire_break_count();
  try {
    const ordered_json& value = required(req, "value");
    // The assignment is passed as a callable so that it runs under edit_port_value's control;
    // calling set_parameter_value directly would bypass that step.
    edit_port_value(*port, [&] { set_parameter_value(*port, value); });
  } catch (const PortValueRefusedError& refused) {
    // A refused value becomes an ordinary refusal carrying the exception's own text. Other
    // exceptions, such as the one for a missing `value`, pass through to the caller.
    request->refuse(refused.what());
    return;
  }
  // Success is not written here but in a callback that runs after the deferred calls, so this
  // method may return with the request still unanswered. The callback holds the request's shared
  // pointer, which keeps it alive until then.
  answer_once_passed_on(host_.automation_context(), request, mark);
}

void EditorAutomation::interact_field(const TestRequest::Ptr& request) {
  auto node = node_or_answer(host_, request);
  if (!node) return;
  const ordered_json& req = request->req;
  const std::string field_name = as_text(required(req, "field_name"));
  auto field = node->get_field_by_name(field_name);
  if (!field) {
    request->refuse("Field '" + field_name + "' not found on node '" + node->name + "'");
    return;
  }
  // Taken ahead of both branches, since a button press may remove wires as well as a changed
  // value.
  const uint64_t mark = wire_break_count();
  {
    // The field's conversions and the behaviour object's hook are Python's.
    py::gil_scoped_acquire gil;
    if (field->var_type_str() == "button") {
      // The same press as a click; a value is ignored.
      field->_on_button_clicked();
    } else {
      auto value = req.find("value");
      // Presence is what counts here: an explicit null passes this test and goes on to the field
      // as its value.
      if (value == req.end()) {
        request->refuse("A 'value' must be provided for field type '" + field->var_type_str() + "'");
        return;
      }
      // Runs before edit_field_value, so a value that throws here has neither changed the field
      // nor begun an edit.
      refuse_non_finite(field->var_type_str(), "single", *value);
      edit_field_value(*field, [&] { field->set_value(*value); });
    }
  }
  // The block above has ended, so its hold on the GIL is given back before the answer is
  // scheduled.
  answer_once_passed_on(host_.automation_context(), request, mark);
}

// ---- inspection -------------------------------------------------------------------------

void EditorAutomation::list_node_types(const TestRequest::Ptr& request) {
  DataDocument catalogue = DataManager::get_data(data_keys::NODES);
  // An unreadable catalogue is an error, whereas one that loads but has no `nodes` array answers
  // success with an empty list.
  if (!catalogue) throw std::runtime_error("the node catalogue cannot be read");
  auto filter_member = request->req.find("filter");
  // Both sides of the comparison are lowered, so the filter "Add" finds a type "math_add" as a
  // substring. An absent or empty filter lists every definition that is an object.
  const std::string filter =
      lower_text(filter_member == request->req.end() ? std::string() : as_text(*filter_member));
  ordered_json nodes = ordered_json::array();
  if (catalogue->is_object() && catalogue->contains("nodes") && (*catalogue)["nodes"].is_array()) {
    for (const auto& definition : (*catalogue)["nodes"]) {
      if (!definition.is_object()) continue;
      // Only the type identifier is searched.
      if (!filter.empty() && lower_text(text_member(definition, "type")).find(filter) == std::string::npos) continue;
      nodes.push_back(node_type_record(definition));
    }
  }
  request->result["success"] = true;
  request->result["nodes"] = std::move(nodes);
  request->set_event();
}

void EditorAutomation::list_canvas_nodes(const TestRequest::Ptr& request) {
  ordered_json nodes = ordered_json::array();
  // A tab without nodes answers success with an empty array; having no tab selected throws from
  // current_graph instead.
  for (const auto& node : current_graph(host_)->get_all_nodes()) {
    const auto [width, height] = node_item_size(*node);
    ordered_json record = ordered_json::object();
    record["node_id"] = node->id_in_grid;
    record["name"] = node->name;
    record["type"] = node->node_type();
    record["has_entry"] = node->has_main_entry();
    record["has_exit"] = node->has_main_exit();
    record["width"] = width;
    record["height"] = height;
    nodes.push_back(std::move(record));
  }
  request->result["success"] = true;
  request->result["nodes"] = std::move(nodes);
  request->set_event();
}

void EditorAutomation::get_node_info(const TestRequest::Ptr& request) {
  auto id = request->req.find("node_id");
  // Unlike node_or_answer, an absent id does not throw: it is looked up as -1. An id that is
  // present but unreadable still throws.
  const NodeId node_id = id == request->req.end() ? -1 : to_integer(*id, "node_id");
  auto node = current_graph(host_)->find_node(node_id);
  if (!node) {
    request->refuse("Node not found");
    return;
  }
  // Everything is gathered before the answer is written: a failure on the
  // way leaves no partial record.
  ordered_json parameters = ordered_json::array();
  // The flag makes parameters carry their held `value`; the outputs below are recorded without
  // one.
  for (const auto& port : node->get_ports_by_type("parameters")) parameters.push_back(port_record(*port, true));
  ordered_json outputs = ordered_json::array();
  for (const auto& port : node->get_ports_by_type("outputs")) outputs.push_back(port_record(*port, false));
  ordered_json fields = ordered_json::array();
  for (const auto& field : node->get_all_fields()) fields.push_back(field_record(*field));
  ordered_json exit_connections = main_port_connections(node->has_main_exit(), node->get_main_exit_port());
  ordered_json entry_connections = main_port_connections(node->has_main_entry(), node->get_main_entry_port());
  const auto [width, height] = node_item_size(*node);
  ordered_json& result = request->result;
  result["success"] = true;
  result["node_id"] = node->id_in_grid;
  result["name"] = node->name;
  result["type"] = node->node_type();
  result["has_entry"] = node->has_main_entry();
  result["main_entry_connections"] = std::move(entry_connections);
  result["has_exit"] = node->has_main_exit();
  result["main_exit_connections"] = std::move(exit_connections);
  result["parameters"] = std::move(parameters);
  result["fields"] = std::move(fields);
  result["outputs"] = std::move(outputs);
  result["width"] = width;
  result["height"] = height;
  request->set_event();
}

// ---- variables ----------------------------------------------------------------------------

void EditorAutomation::create_variable(const TestRequest::Ptr& request) {
  const ordered_json& req = request->req;
  // With every member absent, the request makes an int variable of structure single, named "var",
  // with a GET node at (0, 0).
  const std::string name = text_or(req, "name", "var");
  const std::string var_type = text_or(req, "var_type", "int");
  const std::string structure = text_or(req, "structure", "single");
  auto default_member = req.find("default_value");
  // An absent default and a null one become the same null here, and the code below tests for null
  // alone.
  const ordered_json given_default = default_member == req.end() ? ordered_json() : *default_member;
  const bool is_get = is_get_member(req);
  // Positions are converted this early so that a bad one throws before the sidebar has gained a
  // row.
  const double x = coordinate(req, "x");
  const double y = coordinate(req, "y");
  if (!host_.sidebar_widget()) throw std::runtime_error("the main window has no variables sidebar");
  // The node names the variable: the name is one line of text.
  if (auto refused = new_name_error("A variable name", name)) {
    request->refuse(*refused);
    return;
  }
  // Held to the end of the method, because the default is turned into a Python object for the row
  // further down.
  py::gil_scoped_acquire gil;
  refuse_non_finite(var_type, structure, given_default, "default_value");
  // The structure is checked before the sidebar changes.
  VariableType::Ptr typed = variable_type_factory().create(var_type, structure);
  if (!given_default.is_null())
    if (auto refused = variable_value_refusal(name, *typed, given_default)) {
      request->refuse(*refused);
      return;
    }
  // The result of stated_value is dereferenced without a test, so this must stay behind the
  // refusal check above. A null default skips both.
  const ordered_json default_value =
      given_default.is_null() ? given_default : *stated_value(var_type, structure, given_default);
  // The first change to the editor; the checks of name, type, structure and default all have to
  // stay above it, or a refused request would leave a row behind.
  Variable::Ptr row = host_.sidebar_widget()->add_variable_frame(typed, name);
  // The row takes the default in its Python form while the node below takes the same value as
  // JSON. Without a default the row keeps what it was created with.
  if (!default_value.is_null()) row->set_value(to_python(default_value));
  auto node = current_graph(host_)->create_variable_node({.is_get = is_get,
                                                          .x = x,
                                                          .y = y,
                                                          .var_name = name,
                                                          .var_type = var_type,
                                                          .var_structure = structure,
                                                          .default_value = default_value});
  if (!node) throw std::runtime_error("the node of variable '" + name + "' could not be created");
  request->result["success"] = true;
  request->result["node_id"] = node->id_in_grid;
  request->set_event();
}

void EditorAutomation::delete_variable(const TestRequest::Ptr& request) {
  const ordered_json& req = request->req;
  auto member = req.find("var_name");
  if (member == req.end() || !json_truth(*member)) {
    request->refuse("Variable name is required");
    return;
  }
  // The text is kept separately because the nodes are searched by name after the row has been
  // deleted. A name such as 5 passes the test above but matches no row, so it is answered as
  // Variable '5' not found.
  const std::string name = as_text(*member);
  Variable::Ptr row = row_named(host_.sidebar_widget(), req, "var_name");
  if (!row) {
    request->refuse("Variable '" + name + "' not found");
    return;
  }
  // Runs before the collection scope opens, so what it does is not gathered into the nodes' undo
  // step.
  host_.sidebar_widget()->delete_variable(row);
  // Every GET and SET node of the variable, on every tab, goes as one undo
  // step; nothing is pushed when there is none.
  {
    // Declared before the scope that refers to it, so it is destroyed after that scope.
    CommandCollectionContext context;
    CommandCollectionScope scope(context);
    for (const auto& graph : host_.get_all_grids())
      graph->delete_variable_node(name, [](TabGraph& tab, NodeId node_id) -> QUndoCommand* {
        // Builds the removal command for one node. Nothing here keeps or frees the pointer, so
        // ownership passes to delete_variable_node.
        return new RemovedNodeCommand(tab, node_id);
      });
    if (!context.get_main_command()->is_empty()) context.push_main_command(host_.stack());
  }
  request->result["success"] = true;
  request->set_event();
}

void EditorAutomation::set_variable_default(const TestRequest::Ptr& request) {
  const ordered_json& req = request->req;
  Variable::Ptr row = row_named(host_.sidebar_widget(), req, "name");
  if (!row) {
    request->refuse("Variable '" + quoted_name(req, "name") + "' not found in sidebar");
    return;
  }
  auto value = req.find("value");
  // The value is judged against the type the variable has now; the request states none. An absent
  // or null value skips the check and sets the row to null.
  if (value != req.end() && !value->is_null())
    if (auto refused = variable_value_refusal(row->name(), *row->var_type(), *value)) {
      request->refuse(*refused);
      return;
    }
  {
    // Needed for the conversion to a Python object; the block ends before the answer is written.
    py::gil_scoped_acquire gil;
    const std::string& type = row->var_type()->get_type_str();
    const std::string& structure = row->var_type()->get_data_structure_str();
    const ordered_json given =
        value == req.end() || value->is_null() ? ordered_json() : *stated_value(type, structure, *value);
    // Checks the converted value, still ahead of set_value, so a throw leaves the row as it was.
    refuse_non_finite(type, structure, given);
    // Only the value changes (a compile made before is old now); nodes and
    // the row's display are not told.
    row->set_value(to_python(given));
  }
  request->result["success"] = true;
  request->set_event();
}

void EditorAutomation::place_variable_node(const TestRequest::Ptr& request) {
  const ordered_json& req = request->req;
  // An absent name is quoted as '' in the refusal, where set_variable_default writes None. Once a
  // row is found, this text equals the row's name, because the match is exact.
  const std::string name = text_or(req, "var_name", "");
  Variable::Ptr row = row_named(host_.sidebar_widget(), req, "var_name");
  if (!row) {
    request->refuse("Variable '" + name + "' not found \u2014 create it first with /api/variables/create");
    return;
  }
  // The type and structure the variable has now.
  auto node = current_graph(host_)->create_variable_node({.is_get = is_get_member(req),
                                                          .x = coordinate(req, "x"),
                                                          .y = coordinate(req, "y"),
                                                          .var_name = name,
                                                          .var_type = row->var_type()->get_type_str(),
                                                          .var_structure = row->var_type()->get_data_structure_str()});
  // The sidebar row existed beforehand and is not changed by this request. No default value is
  // handed to the node either, in contrast to create_variable.
  if (!node) throw std::runtime_error("the node of variable '" + name + "' could not be created");
  request->result["success"] = true;
  request->result["node_id"] = node->id_in_grid;
  request->set_event();
}

}  // namespace quorvel::testing
