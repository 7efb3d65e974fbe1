/*
 * Looks up an operation by name in a static table, checks its arguments against the declared
 * parameters and runs it on the main window. Faults in the request are thrown to the caller, while
 * exceptions raised inside an operation become a failure result, because each public operation
 * runs its _impl method through _safe_call. Helpers shared by operations find nodes, describe
 * wires and collect execution output.
 */
#include "ui/graph_api.h"

#include <stdexcept>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "foundation/sanitizer.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "ui/main_window.h"
#include "ui/sidebar_widget.h"
#include "ui/tab_widget.h"

namespace quorvel::ui {
namespace {

struct Param {
  const char* name;
  bool required;
};

struct Tool {
  const char* name;
  std::vector<Param> params;
  std::function<ordered_json(GraphAPI&, const ordered_json&)> invoke;
};

// Both call and tool_names read this table, so an entry here is what makes an operation reachable
// by name. The two present declare no parameters, so they refuse any argument.
const std::vector<Tool>& tools() {
  static const std::vector<Tool> table = {
      {"clear_workspace", {}, [](GraphAPI& api, const ordered_json&) { return api.clear_workspace(); }},
      {"list_tabs", {}, [](GraphAPI& api, const ordered_json&) { return api.list_tabs(); }},
  };
  return table;
}

// The ordered object keeps insertion order, which puts success ahead of error in the output.
ordered_json failure(const std::string& text) {
  ordered_json out = ordered_json::object();
  out["success"] = false;
  out["error"] = text;
  return out;
}

}  // namespace

GraphAPI::GraphAPI(MainWindow* main_window) : _mw(main_window) {}
GraphAPI::~GraphAPI() = default;

std::vector<std::string> GraphAPI::tool_names() {
  std::vector<std::string> names;
  for (const auto& tool : tools()) names.emplace_back(tool.name);
  return names;
}

// The checks run before the operation and outside _safe_call, so their exceptions reach the
// caller. For example, list_tabs with {"index": 0} throws "list_tabs() got an unexpected argument
// 'index'" and no tab is looked at.
ordered_json GraphAPI::call(const std::string& tool_name, const ordered_json& arguments) {
  const Tool* found = nullptr;
  for (const auto& tool : tools())
    if (tool_name == tool.name) found = &tool;
  if (!found) throw std::invalid_argument("Unknown tool: '" + tool_name + "'");
  if (!arguments.is_null() && !arguments.is_object())
    throw std::invalid_argument("Arguments of '" + tool_name + "' must be an object");
  // Null stands for no arguments; as an empty object it passes through the same checks as the
  // rest.
  const ordered_json args = arguments.is_null() ? ordered_json::object() : arguments;
  for (auto it = args.begin(); it != args.end(); ++it) {
    bool declared = false;
    for (const auto& param : found->params) declared = declared || it.key() == param.name;
    if (!declared)
      throw std::invalid_argument(tool_name + "() got an unexpected argument '" + it.key() + "'");
  }
  for (const auto& param : found->params)
    if (param.required && !args.contains(param.name))
      throw std::invalid_argument(tool_name + "() missing required argument '" + std::string(param.name) + "'");
  return found->invoke(*this, args);
}

// Only exceptions derived from std::exception become results; others pass through.
ordered_json GraphAPI::_safe_call(const std::function<ordered_json()>& fn) {
  try {
    return fn();
  } catch (const std::exception& error) {
    return failure(sanitize_error(error.what()));
  }
}

std::shared_ptr<TabGraph> GraphAPI::_grid() const {
  auto grid = _mw->current_grid_view();
  if (!grid) throw std::runtime_error("No current canvas");
  return grid;
}

// A missing node comes back as a failure result, but a missing canvas throws from _grid(), so
// callers need to run inside _safe_call to turn that into a result too.
std::pair<std::shared_ptr<NodeLogic>, ordered_json> GraphAPI::_get_node_or_error(int node_id) const {
  // Only this tab: the graph's own id lookup falls back to the other tabs.
  auto node = _grid()->find_node(node_id);
  if (!node) return {nullptr, failure("Node " + std::to_string(node_id) + " not found")};
  return {node, nullptr};
}

// A wire to the main entry port of node 7 gives {"node_id": 7, "port_name": "main_entry"},
// whatever that port's own name is. Wires without a far port or a far node are left out.
ordered_json GraphAPI::_get_port_connections(const PortLogic& port) const {
  ordered_json entries = ordered_json::array();
  for (const auto& wire : port.connections()) {
    if (!wire) continue;
    auto other = wire->get_other_port(&port);
    if (!other) continue;  // a wire still being drawn
    auto node = other->parent_node();
    if (!node) continue;
    std::string name = other->name();
    if (other == node->get_main_entry_port())
      name = "main_entry";
    else if (other == node->get_main_exit_port())
      name = "main_exit";
    ordered_json entry = ordered_json::object();
    entry["node_id"] = node->id_in_grid;
    entry["port_name"] = name;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Can be called repeatedly: the flag is set only once the connection is made, so output is never
// captured twice, and a call that comes before the manager or its signals exist changes nothing.
void GraphAPI::_ensure_output_capture() {
  if (_output_connected) return;
  ExecutionManager* manager = _mw->execution_manager();
  if (!manager || !manager->signals()) return;  // try again next time
  // _receiver is the last member declared and so the first destroyed, which ends the connection
  // before the captured vectors go.
  QObject::connect(manager->signals(), &ExecutionSignals::execution_output, &_receiver,
                   [this](const QString& text, const QString& stream) { _on_execution_output(text, stream); });
  _output_connected = true;
}

// Any stream name other than "stdout" lands in the error list.
void GraphAPI::_on_execution_output(const QString& text, const QString& output_type) {
  if (output_type == QStringLiteral("stdout"))
    _captured_stdout.push_back(text.toStdString());
  else
    _captured_stderr.push_back(text.toStdString());
}

// ---- inspection and clearing ----

ordered_json GraphAPI::clear_workspace() {
  return _safe_call([this] { return _clear_workspace_impl(); });
}

void GraphAPI::_clear_workspace_inline() {
  // The "+" tab is always last and never closes, so this ends with it alone.
  while (_mw->tab_widget()->count() > 1) {
    // The count must drop with each close; otherwise the loop would never end. With three tabs,
    // two closes leave the "+" tab. On a throw, tabs already closed stay closed, and the counter
    // reset and the new tab are not reached.
    const int before = _mw->tab_widget()->count();
    _mw->close_tab(0, false);
    if (_mw->tab_widget()->count() == before) throw std::runtime_error("A tab could not be closed");
  }
  _mw->set_node_counter(0);
  _mw->add_new_tab(QStringLiteral("Group 1"));
}

ordered_json GraphAPI::_clear_workspace_impl() {
  _clear_workspace_inline();
  // Reached only after the tabs were replaced; without a sidebar the step is skipped and the
  // result is still a success.
  if (auto* sidebar = _mw->sidebar_widget()) sidebar->clear_all_variables();
  ordered_json out = ordered_json::object();
  out["success"] = true;
  return out;
}

// ---- tabs ----

ordered_json GraphAPI::list_tabs() {
  return _safe_call([this] { return _list_tabs_impl(); });
}

ordered_json GraphAPI::_list_tabs_impl() {
  auto* tabs = _mw->tab_widget();
  const auto grids = _mw->get_all_grids();
  ordered_json entries = ordered_json::array();
  for (int i = 0; i < tabs->count() - 1; ++i) {  // the last tab is "+"
    ordered_json entry = ordered_json::object();
    entry["index"] = i;
    entry["name"] = tabs->tabText(i).toStdString();
    // Grids are matched to tabs by position; a tab with no grid at its index counts zero nodes.
    entry["node_count"] = i < static_cast<int>(grids.size()) && grids[i] ? grids[i]->get_all_nodes().size() : 0;
    entry["is_active"] = i == tabs->currentIndex();
    entries.push_back(std::move(entry));
  }
  ordered_json out = ordered_json::object();
  out["success"] = true;
  out["tabs"] = std::move(entries);
  return out;
}

}  // namespace quorvel::ui
