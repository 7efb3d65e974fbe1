#pragma once
// The synchronous facade through which automated agents work on the running
// editor. Every operation answers an agent result: `success` first, then
// either `error` (a sanitized text) or the operation's own keys. Callers on
// other threads hand each call to the user-interface thread themselves.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {

using ordered_json = nlohmann::ordered_json;
class NodeLogic;
class PortLogic;
class TabGraph;

namespace ui {
class MainWindow;

class GraphAPI {
 public:
  explicit GraphAPI(MainWindow* main_window);
  ~GraphAPI();
  GraphAPI(const GraphAPI&) = delete;
  GraphAPI& operator=(const GraphAPI&) = delete;

  // Runs the operation `tool_name` with the named `arguments` (an object) and
  // returns its agent result. An unknown name, an argument the operation does
  // not declare or a missing required one throws std::invalid_argument: that
  // is the caller's fault, not a failure of the operation.
  ordered_json call(const std::string& tool_name, const ordered_json& arguments);
  // The operation names that `call` accepts, in declaration order.
  static std::vector<std::string> tool_names();

  // ---- operations ----
  ordered_json clear_workspace();
  ordered_json list_tabs();

  // ---- frame ----
  // fn's result unchanged, or {"success": false, "error": sanitized message}.
  ordered_json _safe_call(const std::function<ordered_json()>& fn);
  // The graph of the current tab, read anew each time; throws without one.
  std::shared_ptr<TabGraph> _grid() const;
  // Exactly one of the pair is set; the error is "Node <id> not found".
  std::pair<std::shared_ptr<NodeLogic>, ordered_json> _get_node_or_error(int node_id) const;
  // Far ends of the port's wires as {node_id, port_name}; a main execution
  // port is named "main_entry" / "main_exit".
  ordered_json _get_port_connections(const PortLogic& port) const;
  void _ensure_output_capture();
  void _on_execution_output(const QString& text, const QString& output_type);

  const std::vector<std::string>& captured_stdout() const { return _captured_stdout; }
  const std::vector<std::string>& captured_stderr() const { return _captured_stderr; }

 private:
  ordered_json _clear_workspace_impl();
  ordered_json _list_tabs_impl();
  void _clear_workspace_inline();

  MainWindow* _mw;
  std::vector<std::string> _captured_stdout;
  std::vector<std::string> _captured_stderr;
  bool _output_connected = false;
  QObject _receiver;  // context of the capture connection; ends it with this object
};

}  // namespace ui
}  // namespace quorvel
