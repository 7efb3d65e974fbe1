/*
 * Carries out graph operations named by a tool name and JSON arguments, and returns their results
 * as JSON. call() finds the tool in one table, checks the arguments against its parameters, fills
 * in defaults and runs the row's function, which converts each argument and calls the matching
 * operation. The operations defined here run their implementation inside _safe_call(). Failures
 * therefore come in two forms: a bad name or argument leaves call() as std::invalid_argument,
 * while an exception inside such an operation becomes a failure record. call_async() adds a path
 * for the tools whose answer comes through a callback.
 */
#include "ai/graph_api.h"

#include "ai/graph_api_internal.h"

#include <climits>
#include <map>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "foundation/sanitizer.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "testing/editor_automation.h"
#include "ui/shell/main_window.h"
#include "ui/shell/node_inspection.h"
#include "ui/shell/tab_widget.h"
#include "ui/sidebar/sidebar_widget.h"

namespace quorvel::ui {
namespace {

using graph_api_detail::failure;

// One declared argument of a tool. An optional one without a stated default falls back to null,
// and the operation receives that null.
struct Param {
  const char *name;
  bool required;
  ordered_json fallback = nullptr; // the default of an optional argument
};

using Args = ordered_json;

// Argument conversions: a value of the wrong kind is the caller's fault.
[[noreturn]] void wrong_kind(const char *name, const char *kind) {
  throw std::invalid_argument(std::string("Argument '") + name + "' must be " +
                              kind);
}
// A whole number within the range of int (a number with no fraction counts).
int int_arg(const Args &args, const char *name) {
  const auto &v = args.at(name);
  // The unsigned test must come first, because is_number_integer() is also true for unsigned
  // values. Read as a signed 64-bit number, 18446744073709551615 would turn into -1 and pass the
  // range check below.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() <= std::uint64_t(INT_MAX))
      return static_cast<int>(v.get<std::uint64_t>());
  } else if (v.is_number_integer()) {
    const auto number = v.get<std::int64_t>();
    if (number >= INT_MIN && number <= INT_MAX)
      return static_cast<int>(number);
  } else if (v.is_number_float()) {
    const double number = v.get<double>();
    // The range is checked before the cast, since converting a double that int cannot hold is
    // undefined. 3.0 gives 3, while 2.5 and 1e10 are refused.
    if (std::isfinite(number) && number == std::trunc(number) &&
        number >= INT_MIN && number <= INT_MAX)
      return static_cast<int>(number);
  }
  // Every refused case ends here: fractions, numbers out of range and values that are no number.
  // wrong_kind() does not return, so the function needs no value for them.
  wrong_kind(name, "an integer");
}
// A node id: a whole number from 0 to MAX_NODE_ID. Anything else names no
// node, rather than the one a folded or cut number would.
NodeId id_arg(const Args &args, const char *name) {
  if (const auto id = node_id_from_json(args.at(name)))
    return *id;
  // The temporary string lives until the end of this full expression, so the pointer from c_str()
  // is valid while wrong_kind() builds its message.
  wrong_kind(name, ("a node id (a whole number from 0 to " +
                    std::to_string(MAX_NODE_ID) + ")")
                       .c_str());
}
double float_arg(const Args &args, const char *name) {
  const auto &v = args.at(name);
  // The kind is tested first, because get<double>() on a text would throw the JSON library's own
  // error instead of the message that names the argument. Whole numbers pass: 5 becomes 5.0.
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    wrong_kind(name, "a finite number");
  return v.get<double>();
}
// Nothing is converted to text: the number 5 is refused, not read as "5".
std::string text_arg(const Args &args, const char *name) {
  const auto &v = args.at(name);
  if (!v.is_string())
    wrong_kind(name, "a text");
  return v.get<std::string>();
}
// Only a JSON boolean passes. 1, 0 and "true" are refused.
bool bool_arg(const Args &args, const char *name) {
  const auto &v = args.at(name);
  if (!v.is_boolean())
    wrong_kind(name, "true or false");
  return v.get<bool>();
}

// One row of the table. `invoke` gets arguments that call() has checked and completed, so at()
// finds each declared name. The names in `params` and those read in the function must agree, since
// a mismatch shows only at run time, as an exception from at().
struct Tool {
  const char *name;
  std::vector<Param> params;
  std::function<ordered_json(GraphAPI &, const Args &)> invoke;
};

// Shared by connecting and disconnecting, which take the same four arguments. The table copies it
// when it is first built, so tools() must not be called before this constant is initialised.
const std::vector<Param> kPortPair = {{"src_node_id", true},
                                      {"src_port_name", true},
                                      {"dst_node_id", true},
                                      {"dst_port_name", true}};

// The table is built at the first call and shared afterwards. A new tool needs a row here to be
// listed by tool_names() and accepted by call().
const std::vector<Tool> &tools() {
  static const std::vector<Tool> table = {
      {"clear_workspace",
       {},
       [](GraphAPI &api, const Args &) { return api.clear_workspace(); }},
      {"get_workspace_state",
       {},
       [](GraphAPI &api, const Args &) { return api.get_workspace_state(); }},
      {"get_node_info",
       {{"node_id", true}},
       [](GraphAPI &api, const Args &a) {
         return api.get_node_info(id_arg(a, "node_id"));
       }},
      {"list_canvas_nodes",
       {},
       [](GraphAPI &api, const Args &) { return api.list_canvas_nodes(); }},
      {"place_node",
       {{"node_type", true}, {"x", true}, {"y", true}},
       [](GraphAPI &api, const Args &a) {
         return api.place_node(text_arg(a, "node_type"), float_arg(a, "x"),
                               float_arg(a, "y"));
       }},
      {"delete_node",
       {{"node_id", true}},
       [](GraphAPI &api, const Args &a) {
         return api.delete_node(id_arg(a, "node_id"));
       }},
      {"move_node",
       {{"node_id", true}, {"x", true}, {"y", true}},
       [](GraphAPI &api, const Args &a) {
         return api.move_node(id_arg(a, "node_id"), float_arg(a, "x"),
                              float_arg(a, "y"));
       }},
      {"set_parameter",
       {{"node_id", true}, {"param_name", true}, {"value", true}},
       [](GraphAPI &api, const Args &a) {
         // The value is passed on as JSON, so this table does not check its kind. The same holds
         // for a field's value and a variable's default.
         return api.set_parameter(id_arg(a, "node_id"),
                                  text_arg(a, "param_name"), a.at("value"));
       }},
      {"interact_field",
       {{"node_id", true}, {"field_name", true}, {"value", false}},
       [](GraphAPI &api, const Args &a) {
         // When the caller gave no value, at() finds the null that call() filled in.
         return api.interact_field(id_arg(a, "node_id"),
                                   text_arg(a, "field_name"), a.at("value"));
       }},
      {"connect_ports", kPortPair,
       [](GraphAPI &api, const Args &a) {
         return api.connect_ports(
             id_arg(a, "src_node_id"), text_arg(a, "src_port_name"),
             id_arg(a, "dst_node_id"), text_arg(a, "dst_port_name"));
       }},
      {"disconnect_ports", kPortPair,
       [](GraphAPI &api, const Args &a) {
         return api.disconnect_ports(
             id_arg(a, "src_node_id"), text_arg(a, "src_port_name"),
             id_arg(a, "dst_node_id"), text_arg(a, "dst_port_name"));
       }},
      {"list_variables",
       {},
       [](GraphAPI &api, const Args &) { return api.list_variables(); }},
      {"create_variable",
       {{"name", true},
        {"var_type", true},
        {"data_structure", false, "single"},
        {"default_value", false},
        {"is_get", false, true},
        {"x", false, 0.0},
        {"y", false, 0.0}},
       [](GraphAPI &api, const Args &a) {
         // With only a name and a type given, call() has completed the rest: structure "single", a
         // null default value, is_get true and the position 0, 0.
         return api.create_variable(
             text_arg(a, "name"), text_arg(a, "var_type"),
             text_arg(a, "data_structure"), a.at("default_value"),
             bool_arg(a, "is_get"), float_arg(a, "x"), float_arg(a, "y"));
       }},
      {"delete_variable",
       {{"name", true}},
       [](GraphAPI &api, const Args &a) {
         return api.delete_variable(text_arg(a, "name"));
       }},
      {"place_variable_node",
       {{"var_name", true}, {"is_get", true}, {"x", true}, {"y", true}},
       [](GraphAPI &api, const Args &a) {
         return api.place_variable_node(text_arg(a, "var_name"),
                                        bool_arg(a, "is_get"),
                                        float_arg(a, "x"), float_arg(a, "y"));
       }},
      {"list_tabs",
       {},
       [](GraphAPI &api, const Args &) { return api.list_tabs(); }},
      {"create_tab",
       {{"name", true}},
       [](GraphAPI &api, const Args &a) {
         return api.create_tab(text_arg(a, "name"));
       }},
      {"switch_tab",
       {{"name_or_index", true}},
       [](GraphAPI &api, const Args &a) {
         const auto &v = a.at("name_or_index");
         // A number with no fraction does not count as an integer here, unlike in int_arg(): 1
         // passes and 1.0 is refused. The value stays JSON, so the operation can tell the name "2"
         // from the index 2.
         if (!v.is_string() && !v.is_number_integer())
           wrong_kind("name_or_index", "a text or an integer");
         return api.switch_tab(v);
       }},
      {"rename_tab",
       {{"index", true}, {"new_name", true}},
       [](GraphAPI &api, const Args &a) {
         // int_arg() only ensures that the index fits an int. A negative one, such as -1, still
         // reaches the operation.
         return api.rename_tab(int_arg(a, "index"), text_arg(a, "new_name"));
       }},
      {"close_tab",
       {{"index", true}},
       [](GraphAPI &api, const Args &a) {
         return api.close_tab(int_arg(a, "index"));
       }},
      {"compile_graph",
       {},
       [](GraphAPI &api, const Args &) { return api.compile_graph(); }},
      {"execute_graph",
       {},
       [](GraphAPI &api, const Args &) { return api.execute_graph(); }},
      {"compile_and_run",
       {},
       [](GraphAPI &api, const Args &) { return api.compile_and_run(); }},
      {"build_graph",
       {{"spec", true}},
       [](GraphAPI &api, const Args &a) {
         // The table checks only that a spec is present. Its form is left to the operation, and
         // JSON of any kind gets that far.
         return api.build_graph(a.at("spec"));
       }},
      {"search_nodes",
       {{"query", false, ""},
        {"category", false, ""},
        {"port_type", false, ""},
        {"role", false, ""}},
       [](GraphAPI &api, const Args &a) {
         return api.search_nodes(text_arg(a, "query"), text_arg(a, "category"),
                                 text_arg(a, "port_type"), text_arg(a, "role"));
       }},
      {"validate_graph",
       {},
       [](GraphAPI &api, const Args &) { return api.validate_graph(); }},
      {"save_project",
       {{"path", true}},
       [](GraphAPI &api, const Args &a) {
         return api.save_project(text_arg(a, "path"));
       }},
      {"load_project",
       {{"path", true}},
       [](GraphAPI &api, const Args &a) {
         return api.load_project(text_arg(a, "path"));
       }},
  };
  return table;
}

} // namespace

// The window must not be null, as it is dereferenced here. It is kept as a plain pointer and not
// owned, so it has to outlive this object.
GraphAPI::GraphAPI(MainWindow *main_window)
    : _mw(main_window),
      _automation(std::make_unique<testing::EditorAutomation>(*main_window)) {}

// Read from the table that call() searches, so each name listed is one that call() knows. The
// order is that of the table.
std::vector<std::string> GraphAPI::tool_names() {
  std::vector<std::string> names;
  for (const auto &tool : tools())
    names.emplace_back(tool.name);
  return names;
}

// The checks run in a fixed order: tool name, kind of the arguments, undeclared names, missing
// names. All of them, and the conversions after them, come before the operation, so a refused call
// has changed nothing in the graph. For example, place_node with only node_type and x ends with
// "place_node() missing required argument 'y'".
ordered_json GraphAPI::call(const std::string &tool_name,
                            const ordered_json &arguments) {
  const Tool *found = nullptr;
  for (const auto &tool : tools())
    if (tool_name == tool.name)
      found = &tool;
  if (!found)
    throw std::invalid_argument("Unknown tool: '" + tool_name + "'");
  if (!arguments.is_null() && !arguments.is_object())
    throw std::invalid_argument("Arguments of '" + tool_name +
                                "' must be an object");
  // Null stands for no arguments. The copy is needed because defaults are added to it below, while
  // the caller's object is const.
  ordered_json args = arguments.is_null() ? ordered_json::object() : arguments;
  // An undeclared name is an error rather than ignored. Otherwise a misspelt optional argument,
  // such as "isget" for "is_get", would quietly run with the default.
  for (auto it = args.begin(); it != args.end(); ++it) {
    bool declared = false;
    for (const auto &param : found->params)
      declared = declared || it.key() == param.name;
    if (!declared)
      throw std::invalid_argument(
          tool_name + "() got an unexpected argument '" + it.key() + "'");
  }
  // Only the presence of the name counts. A required argument given as null passes here and is
  // refused later, if the tool converts it to a text, number or boolean.
  for (const auto &param : found->params)
    if (param.required && !args.contains(param.name))
      throw std::invalid_argument(tool_name + "() missing required argument '" +
                                  std::string(param.name) + "'");
  // A default fills only a name that is absent. An explicit null is kept, so "is_get": null is
  // refused by bool_arg() and does not become true.
  for (const auto &param : found->params)
    if (!param.required && !args.contains(param.name))
      args[param.name] = param.fallback;
  return found->invoke(*this, args);
}

// For the tools in `waiting` the callback goes to their start method, and the wait object that
// method gives is returned. Any other tool runs to its end inside this call: `answer` is called
// before the return, and the result is null. The caller must therefore be ready for the answer
// before it has a return value. When a check throws, `answer` is not called and the exception goes
// to the caller.
std::shared_ptr<OperationWait> GraphAPI::call_async(const std::string &tool_name,
                                                    const ordered_json &arguments,
                                                    Answer answer) {
  using Start = std::shared_ptr<OperationWait> (GraphAPI::*)(Answer);
  // These names stand in tools() as well, so tool_names() lists them and call() accepts them too.
  // A tool added here needs its row there.
  static const std::map<std::string, Start> waiting = {
      {"compile_graph", &GraphAPI::start_compile_graph},
      {"execute_graph", &GraphAPI::start_execute_graph},
      {"compile_and_run", &GraphAPI::start_compile_and_run},
  };
  if (auto it = waiting.find(tool_name); it != waiting.end()) {
    // Their arguments are checked as any call's (they take none).
    if (!arguments.is_null() && !arguments.is_object())
      throw std::invalid_argument("Arguments of '" + tool_name +
                                  "' must be an object");
    // Null and an empty object both count as no arguments. Otherwise the first name is reported:
    // {"a": 1, "b": 2} complains about 'a'.
    if (arguments.is_object() && !arguments.empty())
      throw std::invalid_argument(tool_name + "() got an unexpected argument '" +
                                  arguments.begin().key() + "'");
    return (this->*(it->second))(std::move(answer));
  }
  answer(call(tool_name, arguments));
  return nullptr;
}


// Runs the function at once and turns any std::exception into a failure record, so the operations
// can throw freely from deep inside. Something thrown that does not derive from std::exception
// still passes through.
ordered_json GraphAPI::_safe_call(const std::function<ordered_json()> &fn) {
  try {
    return fn();
  } catch (const std::exception &error) {
    // The exception's text goes through sanitize_error() before it enters the result, since that
    // result leaves this class.
    return failure(sanitize_error(error.what()));
  }
}

// Throws instead of returning null, so callers can use the result without a check. Under
// _safe_call() a missing canvas becomes the failure "No current canvas". The shared pointer keeps
// the grid alive while the caller holds it.
std::shared_ptr<TabGraph> GraphAPI::_grid() const {
  auto grid = _mw->current_grid_view();
  if (!grid)
    throw std::runtime_error("No current canvas");
  return grid;
}

// Gives either the node with a null record, or a null node with a failure record that the caller
// can return as it is. A missing canvas is not reported this way: _grid() throws.
std::pair<std::shared_ptr<NodeLogic>, ordered_json>
GraphAPI::_get_node_or_error(NodeId node_id) const {
  // Only this tab: the graph's own id lookup falls back to the other tabs.
  auto node = _grid()->find_node(node_id);
  if (!node)
    return {nullptr, failure("Node " + std::to_string(node_id) + " not found")};
  return {node, nullptr};
}

ordered_json GraphAPI::_get_port_connections(const PortLogic &port) const {
  // The same records as the test server's node inspection.
  return port_connection_records(port);
}

// May be called repeatedly: the flag keeps the connection single, as a second one would store each
// piece of output twice. The flag is set only after connecting, so a call made before there is a
// manager does no harm.
void GraphAPI::_ensure_output_capture() {
  if (_output_connected)
    return;
  ExecutionManager *manager = _mw->execution_manager();
  if (!manager || !manager->signals())
    return; // try again next time
  // _receiver is the context object of the connection. When it is destroyed with this object, Qt
  // drops the connection, so the captured `this` is not used afterwards.
  QObject::connect(manager->signals(), &ExecutionSignals::execution_output,
                   &_receiver,
                   [this](const QString &text, const QString &stream) {
                     _on_execution_output(text, stream);
                   });
  _output_connected = true;
}

void GraphAPI::_on_execution_output(const QString &text,
                                    const QString &output_type) {
  // The manager is looked up anew for each piece of output instead of being remembered. Without
  // it, the text is converted directly. In both cases only the exact stream name "stdout" counts
  // as standard output, and any other name is stored as not being it.
  ExecutionManager *manager = _mw->execution_manager();
  if (manager && manager->signals())
    _captured.append(manager->signals()->output_utf8(text),
                     output_type == QStringLiteral("stdout"));
  else
    _captured.append(text.toStdString(), output_type == QStringLiteral("stdout"));
}

// ---- operations: each runs its implementation through the safe call ----

ordered_json GraphAPI::clear_workspace() {
  // Clears without asking. Getting the user's consent is the caller's part, as AIOrchestrator does
  // for its guarded tools.
  return _safe_call([this] { return _clear_workspace_impl(); });
}

ordered_json GraphAPI::get_workspace_state() {
  return _safe_call([this] { return _get_workspace_state_impl(); });
}

ordered_json GraphAPI::get_node_info(NodeId node_id) {
  // Capturing by reference is enough here and below, because _safe_call() runs the function before
  // it returns and keeps no copy.
  return _safe_call([&] { return _get_node_info_impl(node_id); });
}

ordered_json GraphAPI::list_canvas_nodes() {
  return _safe_call([this] { return _list_canvas_nodes_impl(); });
}

ordered_json GraphAPI::place_node(const std::string &node_type, double x,
                                  double y) {
  return _safe_call([&] { return _place_node_impl(node_type, x, y); });
}

ordered_json GraphAPI::delete_node(NodeId node_id) {
  return _safe_call([&] { return _delete_node_impl(node_id); });
}

ordered_json GraphAPI::move_node(NodeId node_id, double x, double y) {
  return _safe_call([&] { return _move_node_impl(node_id, x, y); });
}

ordered_json GraphAPI::set_parameter(NodeId node_id, const std::string &param_name,
                                     const ordered_json &value) {
  return _safe_call(
      [&] { return _set_parameter_impl(node_id, param_name, value); });
}

ordered_json GraphAPI::interact_field(NodeId node_id,
                                      const std::string &field_name,
                                      const ordered_json &value) {
  return _safe_call(
      [&] { return _interact_field_impl(node_id, field_name, value); });
}

ordered_json GraphAPI::connect_ports(NodeId src_node_id,
                                     const std::string &src_port_name,
                                     NodeId dst_node_id,
                                     const std::string &dst_port_name) {
  return _safe_call([&] {
    return _connect_ports_impl(src_node_id, src_port_name, dst_node_id,
                               dst_port_name);
  });
}

ordered_json GraphAPI::disconnect_ports(NodeId src_node_id,
                                        const std::string &src_port_name,
                                        NodeId dst_node_id,
                                        const std::string &dst_port_name) {
  return _safe_call([&] {
    return _disconnect_ports_impl(src_node_id, src_port_name, dst_node_id,
                                  dst_port_name);
  });
}

ordered_json GraphAPI::list_variables() {
  return _safe_call([this] { return _list_variables_impl(); });
}

ordered_json GraphAPI::create_variable(const std::string &name,
                                       const std::string &var_type,
                                       const std::string &data_structure,
                                       const ordered_json &default_value,
                                       bool is_get, double x, double y) {
  return _safe_call([&] {
    return _create_variable_impl(name, var_type, data_structure, default_value,
                                 is_get, x, y);
  });
}

ordered_json GraphAPI::delete_variable(const std::string &name) {
  return _safe_call([&] { return _delete_variable_impl(name); });
}

ordered_json GraphAPI::place_variable_node(const std::string &var_name,
                                           bool is_get, double x, double y) {
  return _safe_call(
      [&] { return _place_variable_node_impl(var_name, is_get, x, y); });
}

ordered_json GraphAPI::list_tabs() {
  return _safe_call([this] { return _list_tabs_impl(); });
}

ordered_json GraphAPI::create_tab(const std::string &name) {
  return _safe_call([&] { return _create_tab_impl(name); });
}

ordered_json GraphAPI::switch_tab(const ordered_json &name_or_index) {
  return _safe_call([&] { return _switch_tab_impl(name_or_index); });
}

ordered_json GraphAPI::rename_tab(int index, const std::string &new_name) {
  return _safe_call([&] { return _rename_tab_impl(index, new_name); });
}

ordered_json GraphAPI::close_tab(int index) {
  return _safe_call([&] { return _close_tab_impl(index); });
}

ordered_json GraphAPI::build_graph(const ordered_json &spec) {
  // An exception that leaves the implementation yields a single failure record for the whole spec,
  // not one for each of its entries.
  return _safe_call([&] { return _build_graph_impl(spec); });
}

ordered_json GraphAPI::search_nodes(const std::string &query,
                                    const std::string &category,
                                    const std::string &port_type,
                                    const std::string &role) {
  return _safe_call(
      [&] { return _search_nodes_impl(query, category, port_type, role); });
}

ordered_json GraphAPI::validate_graph() {
  return _safe_call([this] { return _validate_graph_impl(); });
}

ordered_json GraphAPI::save_project(const std::string &path) {
  return _safe_call([&] { return _save_project_impl(path); });
}

ordered_json GraphAPI::load_project(const std::string &path) {
  // As with saving, an exception while loading comes back as a record, so the caller must look at
  // the result rather than rely on a catch.
  return _safe_call([&] { return _load_project_impl(path); });
}

} // namespace quorvel::ui
