// Create Dock Window end to end on a whole main window in test mode: the
// graph is built through the test interface, compiled and run by clicking
// the menu bar's compile and run buttons, and stopped by clicking the run
// button again. The real graph process starts the real dock window, whose
// handle adds a tab of the fixture plug-in (installed in the user plug-in
// folder); the dock window's own records (its debug log, the fixture
// widget's calls, its process) tell what it did.

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "dds/dds_test_support.h"
#include "dock_run_support.h"
#include "foundation/constants.h"
#include "qt_test_main.h"
#include "test_api_client.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::test_api;
using desktop::read_text;
using desktop::wait_long;
namespace fs = std::filesystem;

namespace {

std::vector<pid_t> dock_processes(const std::string& marker) { return desktop::processes("tavrenic", marker); }

}  // namespace

class DockWindowRunTest : public QObject {
  Q_OBJECT

  TestModeWindow app;
  int domain_ = 0;
  fs::path calls_;
  int runs_ = 0;

  int port() const { return app.port(); }
  ui::MenuBar* bar() { return app.window->menu_bar(); }

  // Begin -> Open Network -> Create Dock Window -> Dock Graph (fixture) [-> Delay].
  std::string build(bool keep_open, double delay) {
    const std::string title = "Run Test " + std::to_string(::getpid()) + "-" + std::to_string(++runs_);
    json nodes = json::array({json{{"local_name", "start"}, {"type", "default.mandatory.begin"}},
                              json{{"local_name", "net"}, {"type", "default.dds_core.varduskel"}, {"x", 200}},
                              json{{"local_name", "dock"}, {"type", "default.dds_core.wendrifal"}, {"x", 400}},
                              json{{"local_name", "graph"}, {"type", "plugins.realtime_graphics.dock_graph"},
                                   {"x", 600}}});
    json connections = json::array({json{{"src", "start"}, {"src_port", "exec_out"}, {"dst", "net"}, {"dst_port", "exec_in"}},
                                    json{{"src", "net"}, {"src_port", "exec_out"}, {"dst", "dock"}, {"dst_port", "exec_in"}},
                                    json{{"src", "dock"}, {"src_port", "exec_out"}, {"dst", "graph"}, {"dst_port", "exec_in"}},
                                    json{{"src", "dock"}, {"src_port", "Dock Window"}, {"dst", "graph"},
                                         {"dst_port", "Dock Window"}}});
    json parameters = json::array({json{{"node", "net"}, {"param", "Domain ID"}, {"value", domain_}},
                                   json{{"node", "dock"}, {"param", "Domain ID"}, {"value", domain_}},
                                   json{{"node", "dock"}, {"param", "Title"}, {"value", title}},
                                   json{{"node", "dock"}, {"param", "Theme"}, {"value", "Light"}},
                                   json{{"node", "dock"}, {"param", "Keep Open"}, {"value", keep_open}}});
    if (delay > 0) {
      nodes.push_back(json{{"local_name", "wait"}, {"type", "default.timing.delay"}, {"x", 800}});
      connections.push_back(json{{"src", "graph"}, {"src_port", "exec_out"}, {"dst", "wait"}, {"dst_port", "exec_in"}});
      parameters.push_back(json{{"node", "wait"}, {"param", "Duration"}, {"value", delay}});
    }
    desktop::build_graph(port(), nodes, connections, parameters);
    return title;
  }

  void compile_by_click() { QVERIFY(desktop::compile_by_click(*app.window)); }

  int graph_values_received() {
    int count = 0;
    std::ifstream in(calls_);
    for (std::string line; std::getline(in, line);)
      if (line.find("OscilloscopeGraph.handle_action") != std::string::npos && line.find("[1.5]") != std::string::npos)
        ++count;
    return count;
  }

 private Q_SLOTS:
  void initTestCase() {
    domain_ = dds::testing::claim_domain();
    // The fixture plug-in package (its Dock Graph node and graph widget) in
    // the user plug-in folder, before any window builds the node catalogue.
    const char* source = quorvel::testing::needed_variable("QUORVEL_SOURCE_DIR");
    fs::copy(fs::path(source) / "tests" / "fixtures" / "dock_plugins", constants().USER_PLUGINS_PATH,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    calls_ = constants().USER_DATA_PATH / "fixture-calls.jsonl";
    ::setenv("QUORVEL_FIXTURE_CALLS", calls_.c_str(), 1);
  }
  void init() {
    fs::remove(calls_);
    app.open();
    QVERIFY(app.server);
  }
  void cleanup() { app.close(); }

  // The run starts the dock window, the node's handle creates a tab there,
  // and stopping the run leaves no dock window behind.
  void stoppingTheRunEndsTheDockWindow() {
    const std::string title = build(false, 120.0);
    compile_by_click();
    QTest::mouseClick(bar()->execute_action_btn(), Qt::LeftButton);
    QVERIFY2(wait_long([&] { return graph_values_received() == 1; }, 120),
             read_text(calls_).c_str());
    const std::vector<pid_t> docks = dock_processes(title);
    QCOMPARE(int(docks.size()), 1);
    const std::string log = read_text(constants().USER_DATA_PATH / "logs" / "dock_window_debug.log");
    QVERIFY(log.find("title=" + title + ", 1200x800, theme=Light, domain=" + std::to_string(domain_)) !=
            std::string::npos);
    QVERIFY(log.find("_create_tab: tab_id=graph_1, type=realtime_graph") != std::string::npos);
    QCOMPARE(bar()->execute_action_btn()->toolTip(), QString("Stop running execution"));
    QTest::mouseClick(bar()->execute_action_btn(), Qt::LeftButton);
    QVERIFY(wait_long([&] { return dock_processes(title).empty(); }, 30));
    QVERIFY(wait_long([&] { return bar()->execute_action_btn()->toolTip() == "Run project"; }, 30));
  }

  // A graph that ends by itself ends its dock window, unless "Keep Open".
  void aGraphThatEndsEndsItsDockWindowUnlessKeptOpen() {
    for (const bool keep_open : {false, true}) {
      fs::remove(calls_);
      const std::string title = build(keep_open, 0.0);
      compile_by_click();
      QTest::mouseClick(bar()->execute_action_btn(), Qt::LeftButton);
      QVERIFY(wait_long([&] { return bar()->execute_action_btn()->toolTip() == "Stop running execution"; }, 30));
      QVERIFY(wait_long([&] { return bar()->execute_action_btn()->toolTip() == "Run project"; }, 120));
      if (!keep_open) {
        // Ended with the script: its last update may or may not have been read.
        QVERIFY(wait_long([&] { return dock_processes(title).empty(); }, 30));
        continue;
      }
      QVERIFY2(wait_long([&] { return graph_values_received() == 1; }, 60), read_text(calls_).c_str());
      const std::vector<pid_t> kept = dock_processes(title);
      QCOMPARE(int(kept.size()), 1);
      ::kill(kept.front(), SIGTERM);  // closes its window as the close button does
      QVERIFY(wait_long([&] { return dock_processes(title).empty(); }, 30));
    }
  }
};

QUORVEL_QTEST_MAIN(DockWindowRunTest)
#include "dock_window_run_test.moc"
