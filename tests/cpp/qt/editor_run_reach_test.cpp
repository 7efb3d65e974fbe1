// Any run can be stopped from anywhere, and the read routes answer while it
// runs. A run started from each of the window (its Run button), the test
// interface (/api/execution/run), its tool route (/api/tool/execute) and the
// model-context server (execute_graph over its protocol) is stopped by each
// of the window's Stop button, the test interface's stop and a model-context
// cancel (of the call that started it, or of an execute_graph that waits
// for it); meanwhile every GET route of the test interface and the
// model-context server's own calls answer. On the real window with real
// clicks, its test server over loopback HTTP and the model-context server
// over pipes. (tests/mcp/run_reach.test.mjs drives the same table through
// the official client, in a process of its own.)

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QPushButton>
#include <QTest>
#include <future>
#include <memory>
#include <string>

#include "../run_layout_support.h"
#include "ai/graph_api.h"
#include "ai/mcp_server.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "services/execution_manager.h"
#include "test_api_client.h"
#include "testing/testing_api_server.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

namespace fs = std::filesystem;

// The model-context server on a pair of pipes, spoken to in its own lines.
class McpPipe {
 public:
  explicit McpPipe(MainWindow& window) : api_(&window) {
    if (::pipe2(in_, O_CLOEXEC) != 0 || ::pipe2(out_, O_CLOEXEC) != 0) throw std::runtime_error("no pipes");
    ::fcntl(out_[0], F_SETFL, O_NONBLOCK);
    server_ = std::make_unique<ai::McpServer>(in_[0], out_[1], [] {});
    server_->start();
    server_->serve(api_);
    send({{"jsonrpc", "2.0"}, {"id", "init"}, {"method", "initialize"},
          {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()},
                      {"clientInfo", {{"name", "reach"}, {"version", "1"}}}}}});
  }
  ~McpPipe() {
    server_.reset();
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) ::close(fd);
  }

  void send(const json& message) {
    const std::string line = message.dump() + "\n";
    if (::write(in_[1], line.data(), line.size()) != ssize_t(line.size())) throw std::runtime_error("short write");
  }
  void call(const json& id, const std::string& tool, const json& arguments = json::object()) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
          {"params", {{"name", tool}, {"arguments", arguments}}}});
  }
  void cancel(const json& id) {
    send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}});
  }
  // What the server wrote so far, read without turning the event loop.
  void read_written() {
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(out_[0], buffer, sizeof buffer);
      if (got <= 0) break;
      pending_.append(buffer, size_t(got));
    }
    for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1))
      messages_.push_back(json::parse(pending_.substr(0, end)));
  }
  std::optional<json> answered(const json& id) {
    read_written();
    for (const auto& message : messages_)
      if (message.contains("id") && message["id"] == id) return message;
    return std::nullopt;
  }
  // The answer with `id`, turning the event loop until it comes.
  json answer(const json& id) {
    std::optional<json> found;
    if (!testing::wait_until([&] { return (found = answered(id)).has_value(); }, 120000))
      throw std::runtime_error("no answer " + id.dump());
    return *found;
  }
  // The answer with `id`, waiting on the pipe alone: what the reader
  // answers itself comes while the user-interface thread holds still.
  json answer_without_events(const json& id) {
    for (;;) {
      if (auto found = answered(id)) return *found;
      pollfd readable{out_[0], POLLIN, 0};
      if (::poll(&readable, 1, 120000) <= 0) throw std::runtime_error("no answer " + id.dump());
    }
  }
  // A tool's result dictionary and its error flag.
  static std::pair<bool, json> result_of(const json& message) {
    const json& result = message.at("result");
    return {result.at("isError").get<bool>(), json::parse(result.at("content").at(0).at("text").get<std::string>())};
  }

 private:
  GraphAPI api_;
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::unique_ptr<ai::McpServer> server_;
  std::string pending_;
  std::vector<json> messages_;
};

enum class Origin { Window, TestInterface, ToolRoute, ModelContext };
enum class Stopper { WindowStop, TestInterfaceStop, ModelContextCancel };

const Origin ORIGINS[] = {Origin::Window, Origin::TestInterface, Origin::ToolRoute, Origin::ModelContext};
const Stopper STOPPERS[] = {Stopper::WindowStop, Stopper::TestInterfaceStop, Stopper::ModelContextCancel};

const char* name_of(Origin origin) {
  switch (origin) {
    case Origin::Window: return "window";
    case Origin::TestInterface: return "test interface";
    case Origin::ToolRoute: return "tool route";
    case Origin::ModelContext: return "model-context server";
  }
  return "?";
}
const char* name_of(Stopper stopper) {
  switch (stopper) {
    case Stopper::WindowStop: return "window's Stop";
    case Stopper::TestInterfaceStop: return "test interface's stop";
    case Stopper::ModelContextCancel: return "model-context cancel";
  }
  return "?";
}

}  // namespace

class EditorRunReachTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir tmp_;
  RunLayout layout_;
  std::unique_ptr<Editor> editor_;
  std::unique_ptr<McpPipe> mcp_;
  int serial_ = 0;

  MainWindow& window() const { return editor_->window(); }
  ExecutionManager& runs() const { return *window().execution_manager(); }
  ExecutionConsoleWindow& console() const { return *window().execution_window(); }
  int port() const { return dynamic_cast<testing::TestingApiServer*>(window().testing_server())->port(); }

  bool graph_runs() const {
    const auto process = runs().execution_process();
    return runs().is_executing() && process && process->is_running();
  }
  QString console_text() {
    console().text_area->refresh();
    return console().text_area->toPlainText();
  }

 private Q_SLOTS:
  void initTestCase() {
    if (const char* lacking = quorvel::testing::lacking_ctest_variable({"QUORVEL_SOURCE_DIR", "QUORVEL_BUILD_DIR"}))
      QFAIL(qPrintable(QString("%1 is not set: run this test through ctest").arg(lacking)));
    QVERIFY(tmp_.isValid());
    testing::init_test_layout(layout_, tmp_.path().toStdString());
    QCOMPARE(testing::make_test_venv(layout_), 0);
  }

  void init() {
    qputenv("QUORVEL_TEST_MODE", "1");
    set_testing_server_factory(
        [](MainWindow& main_window) { return std::make_unique<testing::TestingApiServer>(main_window, 0); });
    editor_ = std::make_unique<Editor>();
    QVERIFY(editor_->exposed());
    runs().set_layout(layout_);
    mcp_ = std::make_unique<McpPipe>(window());
    mcp_->answer("init");
  }

  void cleanup() {
    runs().stop_execution();
    runs().wait_for_completion(60);
    mcp_.reset();
    editor_.reset();
    set_testing_server_factory(nullptr);
    qputenv("QUORVEL_TEST_MODE", "");
  }

  void every_stopper_ends_a_run_of_every_origin_and_reads_answer_meanwhile() {
    // Begin -> Call Program `sleep 600`, waited for: the run ends when stopped.
    auto call = editor_->place("default.process.burnesval", {300, 0});
    set_value(call, "Program", py::str("sleep"));
    set_value(call, "Arguments", py::str("600.41"));
    set_value(call, "Wait", py::bool_(true));
    wire(editor_->begin()->get_main_exit_port(), call->get_main_entry_port());
    runs().compile();
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling() && runs().is_compile_current(); }));
    const NodeId begin = editor_->begin()->id_in_grid;
    const std::uint64_t runs_before = runs().runs_started();

    for (Origin origin : ORIGINS)
      for (Stopper stopper : STOPPERS) {
        const std::string cell = std::string(name_of(origin)) + " x " + name_of(stopper);
        const int n = ++serial_;
        const std::string run_id = "run-" + std::to_string(n);
        std::future<test_api::Answer> http_run;
        switch (origin) {
          case Origin::Window:
            QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton);
            break;
          case Origin::TestInterface:
            http_run = std::async(std::launch::async,
                                  [p = port()] { return test_api::blocking_request(p, "POST", "/api/execution/run", "{}"); });
            break;
          case Origin::ToolRoute:
            http_run = std::async(std::launch::async, [p = port()] {
              return test_api::blocking_request(p, "POST", "/api/tool/execute",
                                                R"({"tool_name": "execute_graph", "arguments": {}})");
            });
            break;
          case Origin::ModelContext:
            mcp_->call(run_id, "execute_graph");
            break;
        }
        QVERIFY2(testing::wait_until([&] { return graph_runs(); }, 120000), cell.c_str());

        // Every GET route, and the model-context server's calls, answer
        // while the graph runs.
        for (const std::string& route : testing::TestingApiServer::get_route_paths()) {
          const std::string target = route == "/api/nodes/info" ? route + "?node_id=" + std::to_string(begin) : route;
          const test_api::Answer read = test_api::request(port(), "GET", target);
          QVERIFY2(read.status == 200 && read.body.value("success", false), (cell + " " + target + ": " + read.body.dump()).c_str());
          if (route == "/api/execution/status") QVERIFY2(read.body["is_executing"] == true, cell.c_str());
        }
        for (const char* tool : {"list_tabs", "list_canvas_nodes", "get_workspace_state"}) {
          const std::string id = std::string(tool) + "-" + std::to_string(n);
          mcp_->call(id, tool);
          const auto [failed, value] = McpPipe::result_of(mcp_->answer(id));
          QVERIFY2(!failed && value["success"] == true, (cell + " " + tool).c_str());
        }
        QVERIFY2(graph_runs(), (cell + ": the run ended while read").c_str());

        const char* words =
            stopper == Stopper::WindowStop ? "Execution stopped by the user" : "Execution stopped by the caller";
        std::optional<std::string> joined;
        switch (stopper) {
          case Stopper::WindowStop: {
            QPushButton* stop = console().stop_btn;
            QVERIFY2(testing::wait_until([&] { return stop->isVisible() && stop->isEnabled(); }), cell.c_str());
            QTest::mouseClick(stop, Qt::LeftButton);
            break;
          }
          case Stopper::TestInterfaceStop: {
            const test_api::Answer stopped = test_api::post(port(), "/api/execution/stop", json::object());
            QCOMPARE_JSON(stopped.body, (json{{"success", true}, {"was_running", true}}));
            break;
          }
          case Stopper::ModelContextCancel:
            if (origin == Origin::ModelContext) {
              mcp_->cancel(run_id);
            } else {
              // An agent's execute_graph waits for the run under way; its
              // cancel stops that run. The call after it answers once it has
              // begun.
              joined = "join-" + std::to_string(n);
              mcp_->call(*joined, "execute_graph");
              mcp_->call("mark-" + std::to_string(n), "list_tabs");
              mcp_->answer("mark-" + std::to_string(n));
              QVERIFY2(graph_runs(), cell.c_str());
              mcp_->cancel(*joined);
            }
            break;
        }
        const auto process = runs().execution_process();
        QVERIFY2(testing::wait_until([&] { return !runs().is_executing() && !process->is_running(); }, 60000),
                 (cell + ": the run goes on").c_str());
        QVERIFY(runs().wait_for_completion(60));

        // The run's own caller hears it stopped, in the stopper's words; a
        // cancelled call hears nothing.
        if (origin == Origin::TestInterface || origin == Origin::ToolRoute) {
          const test_api::Answer ran = test_api::wait_for(http_run);
          QVERIFY2(ran.status == 400 && ran.body["success"] == false && ran.body["error"] == words,
                   (cell + ": " + ran.body.dump()).c_str());
        }
        mcp_->call("after-" + std::to_string(n), "list_tabs");
        mcp_->answer("after-" + std::to_string(n));
        if (origin == Origin::ModelContext) {
          const auto ran = mcp_->answered(run_id);
          if (stopper == Stopper::ModelContextCancel) {
            QVERIFY2(!ran, (cell + ": " + (ran ? ran->dump() : "")).c_str());
          } else {
            QVERIFY2(ran, cell.c_str());
            const auto [failed, value] = McpPipe::result_of(*ran);
            QVERIFY2(failed && value["error"] == words, (cell + ": " + value.dump()).c_str());
          }
        }
        if (joined) QVERIFY2(!mcp_->answered(*joined), cell.c_str());
        // The window says who stopped it, whoever started it.
        QVERIFY2(console_text().endsWith(QString("\n[STOPPED] ") + words + "\n"),
                 qPrintable(QString::fromStdString(cell) + ": " + console_text().right(200)));
      }
    // One run a cell: a call that waits for a run under way starts none.
    QCOMPARE(runs().runs_started(), runs_before + std::size(ORIGINS) * std::size(STOPPERS));
  }

  void a_call_cancelled_before_its_turn_is_dropped() {
    // The user-interface thread holds still while the server reads the
    // call, its cancel and a ping (which the reader answers itself).
    mcp_->call("dropped", "list_tabs");
    mcp_->cancel("dropped");
    mcp_->send({{"jsonrpc", "2.0"}, {"id", "ping"}, {"method", "ping"}});
    mcp_->answer_without_events("ping");
    mcp_->call("served", "list_tabs");
    mcp_->answer("served");
    QVERIFY(!mcp_->answered("dropped"));
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorRunReachTest)
#include "editor_run_reach_test.moc"
