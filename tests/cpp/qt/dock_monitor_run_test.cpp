// The domain monitor's two starters end to end on a whole main window in
// test mode, each graph compiled and run by clicking the menu bar: Network
// Monitor gives the dock window a network monitor tab that reads the graph's
// own channel live, and Monitor Domain starts the monitor program, which
// stopping the run ends.

#include <set>

#include "dds/dds_test_support.h"
#include "dock_run_support.h"
#include "foundation/constants.h"
#include "lib/builtin_topics.h"
#include "lib/participant.h"
#include "qt_test_main.h"

using namespace quorvel;
using namespace quorvel::test_api;
using desktop::wait_long;

// Drives a real main window through whole runs: each test posts a graph to the window's test port,
// compiles it and starts it by clicking, polls for outside evidence (a log, DDS discovery, the
// process list), then clicks the run button again and waits until the started program and the run
// are both gone. Every test gets a newly opened window from init, while the claimed domain is
// shared by them all.
class DockMonitorRunTest : public QObject {
  Q_OBJECT

  TestModeWindow app;
  // Claimed once in initTestCase, before the first init. The graphs' nodes and the watcher must
  // all use this number, since DDS participants in different domains do not discover each other.
  int domain_ = 0;

  // Valid only between init and cleanup, which open and close the window behind it.
  ui::MainWindow& window() { return *app.window; }

  json parameter(const char* node, const char* name, json value) {
    return json{{"node", node}, {"param", name}, {"value", std::move(value)}};
  }
  json wire(const char* src, const char* src_port, const char* dst, const char* dst_port) {
    return json{{"src", src}, {"src_port", src_port}, {"dst", dst}, {"dst_port", dst_port}};
  }

 private Q_SLOTS:
  void initTestCase() { domain_ = dds::testing::claim_domain(); }
  void init() {
    app.open();
    QVERIFY(app.server);
  }
  void cleanup() { app.close(); }

  // Begin -> Open Network -> Create Dock Window -> Network Monitor -> Create
  // Channel -> Write Value -> Delay.
  void networkMonitorShowsTheGraphsChannel() {
    // The process id keeps the channel and the title apart from those of another run of this test:
    // process 4711 writes to "/e2e/monitor4711/level". The title also picks out the dock process
    // further down.
    const std::string channel = "/e2e/monitor" + std::to_string(::getpid()) + "/level";
    const std::string title = "Monitor Run " + std::to_string(::getpid());
    json nodes = json::array({json{{"local_name", "start"}, {"type", "default.mandatory.begin"}},
                              json{{"local_name", "net"}, {"type", "default.dds_core.varduskel"}, {"x", 200}},
                              json{{"local_name", "dock"}, {"type", "default.dds_core.wendrifal"}, {"x", 400}},
                              json{{"local_name", "mon"}, {"type", "default.dds_core.paskerov"}, {"x", 600}},
                              json{{"local_name", "chan"}, {"type", "default.dds_core.vostriam"}, {"x", 800}},
                              json{{"local_name", "write"}, {"type", "default.dds_core.dastrevo"}, {"x", 1000}},
                              json{{"local_name", "wait"}, {"type", "default.timing.delay"}, {"x", 1200}}});
    // The exec wires put the monitor tab before the channel, so the tab has to discover a channel
    // that appears after it.
    json connections = json::array({wire("start", "exec_out", "net", "exec_in"), wire("net", "exec_out", "dock", "exec_in"),
                                    wire("dock", "exec_out", "mon", "exec_in"), wire("dock", "Dock Window", "mon", "Dock Window"),
                                    wire("mon", "exec_out", "chan", "exec_in"), wire("net", "Network", "chan", "Network"),
                                    wire("chan", "exec_out", "write", "exec_in"), wire("chan", "Channel", "write", "Channel"),
                                    wire("write", "exec_out", "wait", "exec_in")});
    // The long delay at the end of the chain keeps the run going after the write, so there is
    // still a run to observe and to stop by click.
    json parameters = json::array({parameter("net", "Domain ID", domain_), parameter("dock", "Domain ID", domain_),
                                   parameter("dock", "Title", title), parameter("mon", "Domain ID", domain_),
                                   parameter("mon", "Refresh Rate (Hz)", 20), parameter("chan", "Name", channel),
                                   parameter("chan", "Channel Name", "Level"), parameter("write", "Value", 3.5),
                                   parameter("wait", "Duration", 120.0)});
    QVERIFY(desktop::build_graph(app.port(), nodes, connections, parameters));

    // Who reads the channel: the graph's own channel reader, and then the tab.
    dds::Participant watcher = dds::Participant::open(domain_);
    // The watcher reads only the announcements of subscriptions and never subscribes to the
    // channel, so it does not add itself to the count.
    auto subscriptions = dds::BuiltinReader::create(watcher, dds::BuiltinTopicKind::Subscription);
    std::set<std::string> readers;
    // A take removes the samples it returns, so the set gathers readers over repeated polls: one
    // poll may find the first participant and a later one only the second, giving 2. Keys are
    // participants, so two readers within one participant count once, and a reader that leaves is
    // not removed.
    auto readers_of_channel = [&] {
      for (const dds::BuiltinSample& s : subscriptions->take(256))
        if (s.alive && s.topic_name == channel) readers.insert(dds::guid_text(s.participant_key));
      return readers.size();
    };

    QVERIFY(desktop::compile_by_click(window()));
    desktop::click_run_button(window());
    const fs::path log = constants().USER_DATA_PATH / "logs" / "dock_window_debug.log";
    QVERIFY2(wait_long([&] { return desktop::read_text(log).find("type=network_monitor") != std::string::npos; }, 120),
             desktop::read_text(log).c_str());
    QVERIFY(wait_long([&] { return readers_of_channel() >= 2; }, 60));
    // Read again only after both readers were seen, so the text covers the log beyond the line
    // that ended the first wait.
    const std::string text = desktop::read_text(log);
    QVERIFY(text.find("_create_tab: widget creation FAILED") == std::string::npos);
    QCOMPARE(int(desktop::processes("tavrenic", title).size()), 1);
    QVERIFY(desktop::running(window()));
    desktop::click_run_button(window());
    QVERIFY(wait_long([&] { return desktop::processes("tavrenic", title).empty(); }, 30));
    QVERIFY(wait_long([&] { return !desktop::running(window()); }, 30));
  }

  // Begin -> Monitor Domain -> Delay: the monitor runs until the run stops.
  void monitorDomainRunsUntilTheRunStops() {
    // The spaces after the numbers stop prefix matches: "--rate 4 " does not match "--rate 40 ".
    // The rate here must equal the Refresh Rate parameter below.
    const std::string marker = "--domain " + std::to_string(domain_) + " --rate 4 ";
    json nodes = json::array({json{{"local_name", "start"}, {"type", "default.mandatory.begin"}},
                              json{{"local_name", "mon"}, {"type", "default.dds_core.monitor_domain"}, {"x", 200}},
                              json{{"local_name", "wait"}, {"type", "default.timing.delay"}, {"x", 400}}});
    json connections = json::array({wire("start", "exec_out", "mon", "exec_in"), wire("mon", "exec_out", "wait", "exec_in")});
    json parameters = json::array({parameter("mon", "Domain ID", domain_), parameter("mon", "Refresh Rate (Hz)", 4),
                                   parameter("wait", "Duration", 120.0)});
    QVERIFY(desktop::build_graph(app.port(), nodes, connections, parameters));
    QVERIFY(desktop::compile_by_click(window()));
    desktop::click_run_button(window());
    QVERIFY(wait_long([&] { return desktop::processes("quorvel-dds-monitor", marker).size() == 1; }, 120));
    QVERIFY(desktop::running(window()));
    // The same button stops a run in progress. The monitor is a process of its own, so its end is
    // checked apart from the run's state.
    desktop::click_run_button(window());
    QVERIFY(wait_long([&] { return desktop::processes("quorvel-dds-monitor", marker).empty(); }, 30));
    QVERIFY(wait_long([&] { return !desktop::running(window()); }, 30));
  }
};

QUORVEL_QTEST_MAIN(DockMonitorRunTest)
#include "dock_monitor_run_test.moc"
