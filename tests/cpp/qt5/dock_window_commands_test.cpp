// The dock window's commands, checked through the window's state: the real
// DockWindow with its listener on a domain of the test's own, the real tab
// classes and the fixture plug-in widgets in the embedded interpreter.

#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <qtadvanceddocking/DockWidget.h>

#include <pybind11/eval.h>

#include "plain_qtest_main.h"
#include "dock_test_support.h"
#include "dock_window/dock_window.h"
#include "dock_window/monitor_tab.h"
#include "dock_window/plugin_tabs.h"

using namespace quorvel::dock;
using namespace quorvel::dock::testing;
using Json = nlohmann::ordered_json;

class DockWindowCommandsTest : public QObject {
  Q_OBJECT
  int domain_ = 0;
  FixtureCalls* calls_ = nullptr;

  std::unique_ptr<DockWindow> make_window(const std::string& theme = "Dark") { return make_dock_window(domain_, theme); }
  static DockTabWidget* create(DockWindow& w, const std::string& id, const std::string& type, Json params = {}) {
    return create_and_wait(w, id, type, std::move(params));
  }

 private Q_SLOTS:
  void initTestCase() {
    domain_ = quorvel::dds::testing::claim_domain();
    calls_ = new FixtureCalls();  // before the interpreter reads the environment
    start_python_with_plugin_folder();
  }

  // Without the plug-ins: the graph and viewer tabs fail to build and leave
  // no tab; each shows why in a tab of its own, in place of the bootstrap
  // dock; the dashboard shows its label.
  void missingPluginsFailOrFallBack() {
    remove_fixture_plugins();
    auto w = make_window();
    w->show();
    LogView log;
    Json graph{{"tab_id", "g"}, {"type", "realtime_graph"}, {"title", "Graph"}};
    w->dispatch("create_tab", graph);
    w->dispatch("create_tab", graph);  // the handle sends each create twice
    w->dispatch("create_tab", Json{{"tab_id", "v"}, {"type", "viewer"}});
    QTest::qWait(100);
    QVERIFY(w->tab("g") == nullptr);
    QVERIFY(w->tab("v") == nullptr);
    QVERIFY(w->bootstrap_dock() == nullptr);
    QVERIFY(w->tab_ids().empty());
    ads::CDockWidget* failed = w->failed_tab("g");
    QVERIFY(failed && w->failed_tab("v"));
    QCOMPARE(failed->windowTitle(), QString("Graph"));
    QCOMPARE(w->failed_tab("v")->windowTitle(), QString("v"));
    QCOMPARE(int(w->dock_manager()->dockWidgetsMap().size()), 2);  // one tab per id, whatever the repeats
    auto* reason = qobject_cast<QLabel*>(failed->widget());
    QVERIFY(reason);
    QCOMPARE(reason->text(), QString("This tab could not be created:\nModuleNotFoundError: No module named "
                                     "'Quorvel.config.nodes_plugins.pkg_realtime_graphics'"));
    failed->toggleView(true);
    QVERIFY(wait_for([&] { return reason->isVisible(); }));
    QVERIFY(reason->styleSheet().contains(DockWindow::FAILED_TAB_TEXT_COLOR));
    // The second copy of the create does not run the failing constructor again.
    QCOMPARE(log.count("RealtimeGraphTab[g]: init start"), 1);
    QVERIFY(log.has("_create_tab: g failed with these settings already, skipping"));
    QVERIFY(!log.has("RealtimeGraphTab[g]: init done"));
    QVERIFY(log.has("_create_tab: widget creation FAILED: No module named "
                    "'Quorvel.config.nodes_plugins.pkg_realtime_graphics'"));
    QVERIFY(log.has("_create_tab: widget creation FAILED: No module named "
                    "'Quorvel.config.nodes_plugins.pkg_data_logger'"));

    auto* dashboard = qobject_cast<DashboardTab*>(create(*w, "d", "dashboard"));
    QVERIFY(dashboard);
    QVERIFY(!dashboard->has_widget());
    QVERIFY(dashboard->fallback_label());
    QCOMPARE(dashboard->fallback_label()->text(), QString("Dashboard plugin not available"));
    QCOMPARE(dashboard->fallback_label()->alignment(), Qt::AlignCenter);
    w->dispatch("update", Json{{"tab_id", "d"}, {"action", "add_widget"}});
    w->dispatch("close_tab", Json{{"tab_id", "d"}});

    // A close drops the failure's tab; a create that now succeeds replaces it.
    w->dispatch("close_tab", Json{{"tab_id", "v"}});
    QVERIFY(w->failed_tab("v") == nullptr);
    w->dispatch("update", Json{{"tab_id", "g"}, {"action", "waited"}});
    install_fixture_plugins();
    QVERIFY(create(*w, "g", "realtime_graph"));
    QVERIFY(w->failed_tab("g") == nullptr);
    QCOMPARE(calls_->named("OscilloscopeGraph.handle_action").back()["data"]["action"].get<std::string>(),
             std::string("waited"));
    QVERIFY(wait_for([&] { return w->dock_manager()->dockWidgetsMap().size() == 1; }));
    QVERIFY(!log.has("_process_commands: exception: "));
    w->close();
  }

  // The embedded interpreter takes PyQt5 for every Qt import: pyqtgraph
  // (whatever the environment asked for, set before it started), and the
  // Qt 6 bindings not at all, which would abort this Qt 5 process.
  void pythonQtImportsAreBoundToPyQt5() {
    check_pyqtgraph();  // throws when pyqtgraph took another binding
    with_python([] {
      QCOMPARE(py::str(py::module_::import("pyqtgraph.Qt").attr("QT_LIB")).cast<std::string>(), std::string("PyQt5"));
      py::dict scope;
      py::exec(R"PY(
failures = []
for name in ("PyQt6", "PyQt6.QtWidgets", "PySide6"):
    try:
        __import__(name)
        failures.append(name + " imported")
    except ModuleNotFoundError as error:
        if "which runs Qt 5" not in str(error):
            failures.append(str(error))
)PY", scope);
      QCOMPARE(py::len(scope["failures"]), std::size_t(0));
    });
  }

  // A plug-in's DDS in the dock window opens the window's own domain: the
  // Python layer is the module built into this program and shares the
  // listener's participant.
  void aPluginOpensTheWindowsOwnDomain() {
    auto w = make_window();
    auto listening = w->listener_participant();
    QVERIFY(listening.has_value());
    const std::uint64_t handle = with_python([&] {
      py::object feldrano = py::module_::import("Quorvel.config.nodes_default.pkg_dds_core.utils.feldrano");
      py::object subscriber = feldrano.attr("BaseFeldrano")(domain_);
      py::object participant = subscriber.attr("participant");
      const auto h = participant.attr("instance_handle").cast<std::uint64_t>();
      py::object ostrelm = py::module_::import("Quorvel.config.nodes_default.pkg_dds_core.utils.ostrelm");
      py::object qos = py::module_::import("Quorvel.config.nodes_default.pkg_dds_core.utils.qos");
      subscriber.attr("subscribe")("x", "/dock/plugin", ostrelm.attr("Float64Sample"), qos.attr("FAST_QOS"),
                                   py::cpp_function([](py::object, py::object) {}));
      subscriber.attr("close")();
      return h;
    });
    QCOMPARE(handle, listening->instance_handle());
    QCOMPARE(with_python([] {
               return py::module_::import("Quorvel._quorvel_dds").attr("__name__").cast<std::string>();
             }),
             std::string("Quorvel._quorvel_dds"));
    QVERIFY(!listening->is_closed());  // the subscriber's close left it to the window
  }

  // One table of commands, each checked through the window's state.
  void commandTable() {
    install_fixture_plugins();
    auto w = make_window("Light");
    LogView log;
    calls_->start();

    w->dispatch("ping", Json::object());
    QVERIFY(log.has("_handle_command: ping"));
    QVERIFY(w->tab_ids().empty());

    // An update before its tab exists waits and is replayed in order.
    for (int i = 0; i < 3; ++i)
      w->dispatch("update", Json{{"tab_id", "g1"}, {"action", "update_data"}, {"n", i}});
    QCOMPARE(w->pending_update_count("g1"), std::size_t(3));

    // create_tab of each widget type.
    struct Case {
      const char* id;
      const char* type;
      const char* cls;
    };
    const Case cases[] = {{"g1", "realtime_graph", "RealtimeGraphTab"},
                          {"d1", "dashboard", "DashboardTab"},
                          {"m1", "monitor", "MonitorTab"},
                          {"v1", "viewer", "ViewerTab"}};
    for (const Case& c : cases) {
      DockTabWidget* tab = create(*w, c.id, c.type, Json{{"title", std::string("Tab ") + c.id}});
      QVERIFY2(tab, c.id);
      QVERIFY(QString(tab->metaObject()->className()).endsWith(c.cls));
      QVERIFY(log.has(std::string("_create_tab: creating widget class ") + c.cls));
      QCOMPARE(w->dock_widget(c.id)->windowTitle(), QString("Tab ") + c.id);
      // The window's theme fills in a tab without one of its own.
      QCOMPARE(QString::fromStdString(tab->params["theme"].get<std::string>()), QString("Light"));
    }
    QVERIFY(w->bootstrap_dock() == nullptr);
    QCOMPARE(w->tab_ids(), (std::vector<std::string>{"g1", "d1", "m1", "v1"}));
    QCOMPARE(w->pending_update_count("g1"), std::size_t(0));
    auto actions = calls_->named("OscilloscopeGraph.handle_action");
    QCOMPARE(int(actions.size()), 3);
    for (int i = 0; i < 3; ++i) QCOMPARE(actions[std::size_t(i)]["data"]["n"].get<int>(), i);
    auto made = calls_->named("OscilloscopeGraph.__init__");
    QCOMPARE(int(made.size()), 1);
    QCOMPARE(made[0]["title"].get<std::string>(), std::string("Tab g1"));
    QCOMPARE(made[0]["width"].get<int>(), 800);
    QCOMPARE(made[0]["x_interval"].get<int>(), 3600);
    QCOMPARE(made[0]["theme"].get<std::string>(), std::string("Light"));
    QCOMPARE(calls_->named("DashboardWidget.__init__")[0]["domain_id"].get<int>(), 0);

    // A second create for an open id is skipped, its parameters untouched.
    Json again{{"tab_id", "g1"}, {"type", "dashboard"}};
    w->create_tab("g1", "dashboard", again);
    QVERIFY(log.has("_create_tab: g1 already exists, skipping"));
    QVERIFY(qobject_cast<RealtimeGraphTab*>(w->tab("g1")));

    // tab_subscribe_dds without and with its own "action".
    calls_->start();
    w->dispatch("tab_subscribe_dds", Json{{"tab_id", "g1"}, {"topic_id", "/a"}});
    w->dispatch("tab_subscribe_dds", Json{{"tab_id", "g1"}, {"action", "own"}, {"topic_id", "/b"}});
    actions = calls_->named("OscilloscopeGraph.handle_action");
    QCOMPARE(int(actions.size()), 2);
    QCOMPARE(actions[0]["data"].dump(), std::string(R"({"action":"subscribe_dds","tab_id":"g1","topic_id":"/a"})"));
    QCOMPARE(actions[1]["data"]["action"].get<std::string>(), std::string("own"));

    // The viewer loads a recording only when the update names one.
    w->dispatch("update", Json{{"tab_id", "v1"}, {"recording_dir", ""}});
    w->dispatch("update", Json{{"tab_id", "v1"}, {"other", 1}});
    QCOMPARE(int(calls_->named("RecordingViewerWidget.load_recording").size()), 1);

    // close_tab with queued updates drops them; of an open tab, cleans it up.
    w->dispatch("update", Json{{"tab_id", "later"}, {"x", 1}});
    QCOMPARE(w->pending_update_count("later"), std::size_t(1));
    w->dispatch("close_tab", Json{{"tab_id", "later"}});
    QCOMPARE(w->pending_update_count("later"), std::size_t(0));
    w->dispatch("close_tab", Json{{"tab_id", "g1"}});  // its subscriber was made by subscribe_dds
    QCOMPARE(int(calls_->named("subscriber.close").size()), 1);
    w->dispatch("close_tab", Json{{"tab_id", "d1"}});
    w->dispatch("close_tab", Json{{"tab_id", "v1"}});
    QCOMPARE(int(calls_->named("DashboardWidget.cleanup").size()), 1);
    QCOMPARE(int(calls_->named("RecordingViewerWidget.cleanup").size()), 1);
    QCOMPARE(w->tab_ids(), std::vector<std::string>{"m1"});
    // An update after a close queues again; a later create replays it.
    w->dispatch("update", Json{{"tab_id", "g1"}, {"action", "again"}});
    QVERIFY(create(*w, "g1", "realtime_graph"));
    QCOMPARE(calls_->named("OscilloscopeGraph.handle_action").back()["data"]["action"].get<std::string>(),
             std::string("again"));

    // An unknown command and another case of a known one: the log line only.
    const std::size_t tabs = w->tab_ids().size();
    w->dispatch("Ping", Json::object());
    w->dispatch("launch_missiles", Json{{"tab_id", "m1"}});
    QVERIFY(log.has("_handle_command: Ping"));
    QVERIFY(log.has("_handle_command: launch_missiles"));
    QCOMPARE(w->tab_ids().size(), tabs);

    // An unknown widget type: the log line and no tab.
    w->dispatch("create_tab", Json{{"tab_id", "x"}, {"type", "hologram"}});
    QTest::qWait(50);
    QVERIFY(log.has("_create_tab: unknown widget type: hologram"));
    QVERIFY(!w->tab("x"));
    QVERIFY(!log.has("_process_commands: exception: "));
  }

  // Parameters that are not a dictionary fail that command, logged with its
  // trace; the next command is handled. A failing plug-in call is logged the
  // same way, and a failing replayed update does not stop the replay.
  void failuresAreLoggedAndTheNextCommandIsHandled() {
    install_fixture_plugins();
    auto w = make_window();
    LogView log;
    calls_->start();
    w->dispatch("update", Json::array({"tab_id", "g"}));
    QVERIFY(log.has("_process_commands: exception: the parameters are not a dictionary but array"));
    QCOMPARE(log.count("_process_commands: exception: "), 1);
    w->dispatch("create_tab", Json{{"tab_id", "g"}, {"type", "realtime_graph"}});
    QVERIFY(wait_for([&] { return w->tab("g") != nullptr; }));
    w->dispatch("update", Json{{"tab_id", "g"}, {"action", "fail"}});
    QVERIFY(log.has("_process_commands: exception: the fixture graph was asked to fail"));
    QVERIFY(log.text().find("Traceback (most recent call last):") != std::string::npos);

    w->dispatch("update", Json{{"tab_id", "h"}, {"action", "fail"}});
    w->dispatch("update", Json{{"tab_id", "h"}, {"action", "after"}});
    QVERIFY(create(*w, "h", "realtime_graph"));
    QVERIFY(log.has("_create_tab: pending update failed for h: the fixture graph was asked to fail"));
    QCOMPARE(calls_->named("OscilloscopeGraph.handle_action").back()["data"]["action"].get<std::string>(),
             std::string("after"));
  }

  // shutdown closes the window: timers stop, the listener closes, every tab
  // is cleaned up in order and the dock manager goes.
  void shutdownClosesEverything() {
    install_fixture_plugins();
    auto w = make_window();
    w->show();
    w->start_command_processing();
    QVERIFY(w->command_timer_active() && w->style_timer_active());
    create(*w, "a", "monitor");
    create(*w, "b", "dashboard");
    calls_->start();
    LogView log;
    w->dispatch("shutdown", Json::object());
    QVERIFY(log.has("_handle_command: shutdown"));
    QVERIFY(!w->isVisible());
    QVERIFY(!w->command_timer_active() && !w->style_timer_active());
    QVERIFY(w->tab_ids().empty());
    QCOMPARE(int(calls_->named("DashboardWidget.cleanup").size()), 1);
    QVERIFY(wait_for([&] { return w->dock_manager() == nullptr; }));
    w->process_commands();  // the listener is closed: nothing comes
  }

  // A window started by hand without a command token says once, where its
  // user sees it, that it obeys nothing; one given a token says nothing.
  void aWindowWithoutATokenSaysSoInItsStatusBar() {
    LogView log;
    auto w = make_window();
    w->show();
    auto* bar = w->findChild<QStatusBar*>();
    QVERIFY(bar && bar->isVisible());
    QCOMPARE(bar->currentMessage(), QString("no command token: commands are ignored"));
    QCOMPARE(log.count("no command token: commands are ignored"), 1);
    auto given = std::make_unique<DockWindow>("Test", 900, 600, "Dark", domain_,
                                              "dock_test_token_" + std::to_string(::getpid()),
                                              std::string(64, 'a'));
    QVERIFY(given->findChild<QStatusBar*>() == nullptr);
    QCOMPARE(log.count("no command token: commands are ignored"), 1);
  }
};

QUORVEL_PLAIN_QTEST_MAIN(DockWindowCommandsTest)
#include "dock_window_commands_test.moc"
