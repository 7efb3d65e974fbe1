#pragma once
// The test-automation server: a loopback HTTP/JSON server (test mode only)
// through which an outside driver operates the editor. Request threads never
// touch the editor: each request becomes a call in the UI thread's call
// queue, where the editor's automation fills the shared request record and
// sets its completion event.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/kept_run_output.h"
#include "testing/editor_automation.h"
#include "ui/common/ui_call_queue.h"
#include "ui/shell/main_window.h"
#include "ui/shell/test_request.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace quorvel::ui {
class GraphAPI;
}

namespace quorvel::testing {

using ordered_json = nlohmann::ordered_json;

class TestingApiServer : public ui::TestingServer {
 public:
  static constexpr int DEFAULT_PORT = 8765;
  // The largest request body served (bytes); a larger one is refused.
  static constexpr size_t MAX_BODY_BYTES = 64 * 1024 * 1024;
  // Seconds a tool request waits, by tool name; others wait 35.
  static const std::map<std::string, double>& tool_timeouts();
  // The paths of the GET routes the UI thread answers (the health check
  // aside), in table order.
  static std::vector<std::string> get_route_paths();
  // The targets of the POST routes, the tool route among them.
  static std::vector<std::string> post_route_paths();

  // UI thread; opens no socket yet. Port 0 takes a free port (tests).
  explicit TestingApiServer(ui::MainWindow& main_window, int port = DEFAULT_PORT);
  ~TestingApiServer() override;
  TestingApiServer(const TestingApiServer&) = delete;
  TestingApiServer& operator=(const TestingApiServer&) = delete;

  // Connects the output capture, binds 127.0.0.1:port and
  // starts accepting. Throws std::runtime_error when the port cannot be bound.
  void start() override;
  // Queued calls run only from here on (the window is fully built).
  void open_for_calls() override;

  // The port actually bound (after start).
  int port() const { return port_; }

  std::string captured_stdout() const override;
  std::string captured_stderr() const override;
  void clear_captured_output() override;

  // Request thread: queues the automation's operation `slot_name` and waits
  // up to `timeout` seconds.
  ordered_json _call_on_main(ordered_json req, const std::string& slot_name, double timeout = 30.0);
  // Request thread: queues the tool call and waits up to `timeout` seconds.
  ordered_json _call_tool_on_main(const std::string& tool_name, const ordered_json& arguments,
                                  double timeout = 35.0);
  // UI thread: the graph interface serving tool calls, made at the first one.
  ui::GraphAPI& _ensure_graph_api();

 private:
  void track(const ui::TestRequest::Ptr& request);
  void handle_get(const httplib::Request& request, httplib::Response& response);
  void handle_post(const httplib::Request& request, httplib::Response& response);

  ui::MainWindow& main_window_;
  EditorAutomation automation_;
  int port_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  ui::UiCallQueue calls_{"TEST API"};

  std::unique_ptr<ui::GraphAPI> graph_api_;
  // The run log: bounded, so an endless print does not grow the editor.
  KeptRunOutput captured_;

  // Requests whose threads may still wait: woken without an answer when the
  // server goes away, so no request thread outlives it.
  std::mutex pending_mutex_;
  std::vector<std::weak_ptr<ui::TestRequest>> pending_;
  bool stopping_ = false;
};

// The error record of an exception: type name, ": ", message, a line break
// and the trace text.
ordered_json exception_record(const std::string& type_name, const std::string& message, const std::string& trace);
// "Qt main-thread timeout after 30.0s" (one decimal place).
std::string slot_timeout_text(double seconds);
// "Tool execution timed out after 35s" (whole seconds).
std::string tool_timeout_text(double seconds);

}  // namespace quorvel::testing
