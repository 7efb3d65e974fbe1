// Project files through the main window's project manager, on real files in
// a temporary folder: what a save writes, that a failed save leaves the old
// file whole, that bad files are refused before the open workspace changes
// (or opened as far as they go, saying what was skipped), the loading
// overlay's steps, the title and the start-up fall-back.

#include <signal.h>
#include <sys/resource.h>

#include <QAbstractButton>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <iostream>
#include <sstream>

#include "../test_files.h"
#include "../ui/ui_test_support.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "qt_test_main.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/graph/broken_connections_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/tab_widget.h"

using namespace quorvel;
using namespace quorvel::ui;
using quorvel::testing::CoutCapture;
using quorvel::testing::read_text;
using quorvel::testing::write_text;
using json = nlohmann::ordered_json;
namespace py = pybind11;

namespace {

QStringList tab_texts(MainWindow& w) {
  QStringList texts;
  for (int i = 0; i < w.tab_widget()->count(); ++i) texts << w.tab_widget()->tabText(i);
  return texts;
}

json recent_projects() {
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  return (*settings)["window"].value("recent_projects", json::array());
}

// Answers the next modal box with `button`; keeps the texts of its labels.
void answer_with(const QString& button, QStringList* seen) {
  testing::when_modal([button, seen](QWidget* box) {
    for (auto* label : box->findChildren<QLabel*>()) *seen << label->text();
    for (auto* list : box->findChildren<QPlainTextEdit*>()) *seen << list->toPlainText().split('\n');
    if (auto* mb = qobject_cast<QMessageBox*>(box))
      for (QAbstractButton* b : mb->buttons())
        if (b->text().remove('&') == button) return b->click();
    if (QPushButton* b = testing::button_with_text(box, button)) b->click();
  });
}

// Opens the file as the user does (File > Open Recent) in the shown window
// and answers its report: the texts that the report showed.
QStringList open_shown(MainWindow& window, const QString& path) {
  window.show();
  QStringList seen;
  answer_with("OK", &seen);
  window.open_recent_file(path);
  return seen;
}

}  // namespace

class ProjectManagerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    qputenv("QUORVEL_TEST_MODE", "");
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "recent_projects"}, json::array());
  }

  void a_save_writes_the_tabs_in_order_with_their_texts_and_the_file_name() {
    QTemporaryDir dir;
    const QString path = dir.filePath("new/folders/demo.qvl");
    MainWindow window;
    window.add_new_tab("Café");
    window.switch_to_tab(1);
    ProjectManager& projects = *window.project_manager();
    QVERIFY(projects.save_project(path.toStdString()) == ProjectManager::SaveResult::Saved);

    const std::string bytes = read_text(path.toStdString());
    // UTF-8 kept as it stands, four-space indentation.
    QVERIFY(bytes.find("Café") != std::string::npos);
    QVERIFY(bytes.find("\n    \"") != std::string::npos);
    const json data = json::parse(bytes);
    QCOMPARE(QString::fromStdString(data["project_info"]["name"].get<std::string>()), QString("demo.qvl"));
    std::vector<std::string> tabs;
    for (const auto& [name, record] : data["grids"]["grid_tabs"].items()) tabs.push_back(name);
    QVERIFY(tabs == (std::vector<std::string>{"Group 1", "Café"}));
    QCOMPARE(data["grids"]["last_grid_id"].get<int>(), 1);
    QVERIFY(data["sidebar"]["variables"] == json::array());
    QCOMPARE(data["sidebar"]["var_counter"].get<int>(), 0);
    QCOMPARE(window.windowTitle(), QString("Quorvel - demo.qvl[*]"));

    // Saving again puts the path first once.
    QVERIFY(projects.save_project() == ProjectManager::SaveResult::Saved);
    QVERIFY(recent_projects() == json::array({path.toStdString()}));
  }

  void a_failed_save_leaves_the_previous_file_whole_and_says_so() {
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.qvl");
    MainWindow window;
    ProjectManager& projects = *window.project_manager();
    QVERIFY(projects.save_project(path.toStdString()) == ProjectManager::SaveResult::Saved);
    const std::string before = read_text(path.toStdString());
    for (int i = 0; i < 5; ++i) window.add_new_tab(QString("More %1").arg(i));

    // Writes beyond a few bytes fail from here on, as on a full disk.
    struct rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const auto result = projects.save_project();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    QVERIFY(result == ProjectManager::SaveResult::Failed);
    QVERIFY(!projects.last_save_error().empty());
    QVERIFY(read_text(path.toStdString()) == before);
    // No half-written file is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"kept.qvl"});
    QVERIFY(window.has_unsaved_changes());
  }

  void bad_files_are_refused_before_the_open_workspace_changes() {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.qvl");
    MainWindow window;
    window.add_new_tab("Kept");
    ProjectManager& projects = *window.project_manager();
    QVERIFY(projects.save_project(good.toStdString()) == ProjectManager::SaveResult::Saved);

    struct Case {
      const char* name;
      std::string bytes;
      const char* message;  // part of the error text
    };
    const std::vector<Case> cases = {
        {"not_json.qvl", "{\"grids\": {", "parse"},
        {"array.qvl", "[1, 2]", "not a JSON object"},
        {"grids_text.qvl", R"({"grids": "tabs"})", "grids is not an object"},
        {"tabs_list.qvl", R"({"grids": {"grid_tabs": [1]}})", "grids.grid_tabs is not an object"},
    };
    for (const Case& c : cases) {
      const QString path = dir.filePath(c.name);
      write_text(path.toStdString(), c.bytes);
      QString error;
      try {
        projects.load_project(path.toStdString());
      } catch (const std::exception& e) {
        error = e.what();
      }
      QVERIFY2(error.contains(c.message), qPrintable(QString(c.name) + ": " + error));
      QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Kept", "+"}));
      QCOMPARE(QString::fromStdString(projects.current_file()->string()), good);
      QCOMPARE(window.windowTitle(), QString("Quorvel - good.qvl[*]"));
      QVERIFY(read_text(path.toStdString()) == c.bytes);
    }

    // Through File > Open Recent the user is told, and nothing crashes.
    write_text(dir.filePath("broken.qvl").toStdString(), "not json");
    QStringList seen;
    answer_with("OK", &seen);
    window.open_recent_file(dir.filePath("broken.qvl"));
    QVERIFY(seen.contains("Open Failed"));
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "Kept", "+"}));
  }

  void bad_records_open_what_they_can_and_tell_what_was_skipped() {
    QTemporaryDir dir;
    const QString path = dir.filePath("partly.qvl");
    write_text(path.toStdString(), R"({"project_info": {"name": "partly.qvl"},
      "grids": {"grid_tabs": {"Good": {"nodes": [], "connections": [], "comments": []},
                              "Text": "not a record",
                              "Odd": {"nodes": "none", "connections": []}},
                "last_grid_id": 0}})");
    MainWindow window;
    QStringList seen;
    answer_with("OK", &seen);
    window.open_recent_file(path);
    // The tab whose record is no object is there, empty; its record is kept.
    QCOMPARE(tab_texts(window), (QStringList{"Good", "Text", "Odd", "+"}));
    QVERIFY(seen.contains("Project Partly Loaded"));
    const QString told = seen.join("\n");
    QVERIFY2(told.contains("Text") && told.contains("nodes of tab 'Odd'"), qPrintable(told));
    QCOMPARE(QString::fromStdString(window.project_manager()->current_file()->string()), path);
  }

  // Wires that cannot be restored, of every kind, each named on a line of
  // its own in both reports, by its nodes and ports (or by the ids the
  // record holds where these do not exist); the intact wire stays.
  void broken_wires_are_reported_a_line_each_with_their_nodes_and_ports() {
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.qvl");
    json project = json::parse(R"({"project_info": {"name": "broken.qvl"}, "grids": {"grid_tabs": {"Main": {
        "nodes": [], "comments": [], "connections": []}}}})");
    json& tab = project["grids"]["grid_tabs"]["Main"];
    auto node = [&](const char* type, double x, int id) {
      json record;
      for (const auto& d : (*DataManager::get_data(data_keys::NODES))["nodes"])
        if (d["type"] == type) record = d;
      record["position"] = {{"x", x}, {"y", 0.0}};
      record["id_in_grid"] = id;
      tab["nodes"].push_back(record);
    };
    node("default.mandatory.begin", 0, 0);
    node("default.debug.print", 300, 1);
    node("default.debug.print", 600, 2);
    node("default.math.addition", 0, 3);
    auto wire = [&](int from, int from_port, int to, int to_port) {
      tab["connections"].push_back({{"type", "execution"},
                                    {"start_port", {{"node_id", from}, {"port_id", from_port}}},
                                    {"end_port", {{"node_id", to}, {"port_id", to_port}}},
                                    {"intermediate_points", json::array()}});
    };
    wire(0, 1, 1, 1);   // Begin -> Print, sound
    // (wire, problem line, report line)
    node("default.debug.print", 900, 4);
    const std::vector<std::array<QString, 2>> expected = {
        {"its start 'exit' of node 'BEGIN' (0) is taken by another wire",
         "Port Already Connected on <b>BEGIN (id 0)</b> <b>[exit]</b> \u2192 <b>Print (id 2)</b> <b>[entry]</b>"},
        {"node 'Print' (1) has no port 7",
         "Missing Port link between <b>Print (id 1)</b> <b>[port 7]</b> and <b>Print (id 2)</b> <b>[entry]</b>"},
        {"node 'Print' (2) has no port 7",
         "Missing Port link between <b>Print (id 2)</b> <b>[port 7]</b> and <b>Print (id 4)</b> <b>[entry]</b>"},
        {"node 99 does not exist", "Missing Node between node 99 <b>[port 2]</b> and Print (id 2) <b>[entry]</b>"},
        {"the types of 'result' and 'entry' do not fit",
         "Incompatible Connection on <b>Addition (id 3)</b> \u2192 <b>Print (id 2)</b> : <b>[result]</b> to <b>[entry]</b>"},
    };
    wire(0, 1, 2, 1);   // Begin's exit again
    wire(1, 7, 2, 1);   // a port Print lacks
    wire(2, 7, 4, 1);   // the same of another Print: told apart by the ids
    wire(99, 2, 2, 1);  // a node the tab lacks
    wire(3, 3, 2, 1);   // Addition's result into an entry
    write_text(path.toStdString(), project.dump(4));

    MainWindow window;
    const QStringList seen = open_shown(window, path);
    QVERIFY(seen.contains("Project Partly Loaded"));
    for (size_t i = 0; i < expected.size(); ++i) {
      const QStringList line = seen.filter("Connection record " + QString::number(i + 2) + " of tab 'Main'");
      QVERIFY2(line.size() == 1 && line[0].contains(expected[i][0]), qPrintable(seen.join("\n")));
    }
    // The canvas's report, a line per wire.
    auto open_report = [] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* report = qobject_cast<BrokenConnectionsDialog*>(widget); report && report->isVisible()) return report;
      for (QWidget* widget : QApplication::allWidgets())
        if (auto* report = qobject_cast<BrokenConnectionsDialog*>(widget); report && report->isVisible()) return report;
      return static_cast<BrokenConnectionsDialog*>(nullptr);
    };
    QTRY_VERIFY_WITH_TIMEOUT(open_report() != nullptr, 30000);
    QStringList lines;
    for (auto* section : open_report()->findChildren<ReportLines*>()) lines << section->html().split("<br>");
    auto plain = [](QString html) {
      // The spans reduced to the bold they show.
      static const QRegularExpression span("<span style='[^']*font-weight: bold;'>([^<]*)</span>");
      return html.replace(span, "<b>\\1</b>");
    };
    QCOMPARE(lines.size(), int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) QCOMPARE(plain(lines[int(i)]), QString::fromUtf8(expected[i][1].toUtf8()));
    open_report()->accept();
    // The intact wire is the one on the canvas.
    QCOMPARE(window.workspace().current_grid()->connections().size(), size_t(1));
  }

  // Damaged records of every kind that would rewire the program, opened as
  // a user opens a file: each is named in the report, none takes a port
  // from an intact wire or moves a wire, and the save writes them back as
  // the file had them.
  void a_damaged_file_never_rewires_the_program() {
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.qvl");
    std::map<std::string, std::pair<NodeId, std::map<std::string, int>>> nodes;
    {
      auto built = std::make_shared<Workspace>();
      auto graph = built->add_new_tab("Main");
      auto definition = [](const char* type) {
        for (const auto& d : (*DataManager::get_data(data_keys::NODES))["nodes"])
          if (d["type"] == type) return d;
        return json();
      };
      auto begin = graph->get_all_nodes().front();
      auto printer = graph->create_node(definition("default.debug.print"), 300, 0);
      auto call = graph->create_node(definition("default.process.burnesval"), 0, 300);
      auto replace = graph->create_node(definition("default.text.replace"), 400, 300);
      auto addition = graph->create_node(definition("default.math.addition"), 0, 600);
      auto timer = graph->create_node(definition("default.timing.quellin"), 400, 600);
      {
        py::gil_scoped_acquire gil;
        printer->get_parameter_by_name("ToPrint")->set_value(py::str("first value"));
        printer->update_json();
        begin->get_main_exit_port()->set_connection(true)->connect_ports(printer->get_main_entry_port());
        call->get_output_by_name("Output")->set_connection(true)->connect_ports(replace->get_parameter_by_name("Text"));
      }
      for (const auto& node : graph->get_all_nodes()) {
        auto& [id, ports] = nodes[node->node_type()];
        id = node->id_in_grid;
        for (int port : node->get_all_port_ids())
          if (auto found = node->find_port_by_id(port)) ports[found->name()] = port;
      }
      json project = built->get_project_data(json::object());
      json& tab = project["grids"]["grid_tabs"]["Main"];
      auto end = [&](const char* type, const char* port) {
        return json{{"node_id", nodes[type].first}, {"port_id", nodes[type].second[port]}};
      };
      auto wire = [&](const char* type, json start, json finish) {
        return json{{"type", type}, {"start_port", start}, {"end_port", finish}, {"intermediate_points", json::array()}};
      };
      // A damaged wire before the intact one into Replace's Text; a wire
      // whose types do not fit (the timer's Count would take it); a second
      // record of the Print's id; an empty comment record.
      tab["connections"].insert(tab["connections"].begin(),
                                wire("float", end("default.math.addition", "result"), end("default.text.replace", "Text")));
      tab["connections"].push_back(
          wire("int", end("default.process.burnesval", "Exit Code"), end("default.timing.quellin", "Break")));
      json second = tab["nodes"][1];
      second["parameters"][0]["default"] = second["parameters"][0]["editable_default"] = "second value";
      second["position"] = {{"x", 700.0}, {"y", 0.0}};
      tab["nodes"].push_back(second);
      tab["comments"].push_back(json::object());
      write_text(path.toStdString(), project.dump(4));
      built->close_all_tabs();
    }
    const json file = json::parse(read_text(path.toStdString()));

    MainWindow window;
    const QStringList seen = open_shown(window, path);
    QVERIFY(seen.contains("Project Partly Loaded"));
    const QString told = seen.join("\n");
    for (const char* line : {"is taken by another wire", "the types of 'Exit Code' and 'Break' do not fit",
                             "is that of an earlier node of the tab, which is loaded", "'id_in_grid' is missing"})
      QVERIFY2(told.contains(line), qPrintable(told));
    // The program is the one the intact records make.
    auto graph = window.workspace().current_grid();
    auto node_of = [&](const char* type) { return graph->find_node(nodes[type].first); };
    auto text = node_of("default.text.replace")->get_parameter_by_name("Text");
    QCOMPARE(QString::fromStdString(text->get_connected_port()->name()), QString("Output"));
    QCOMPARE(QString::fromStdString(text->type_str()), QString("string"));
    QVERIFY(!node_of("default.timing.quellin")->get_parameter_by_name("Count")->has_connections());
    QVERIFY(!node_of("default.timing.quellin")->get_parameter_by_name("Break")->has_connections());
    const auto printed = node_of("default.debug.print");
    QVERIFY(printed->get_main_entry_port()->has_connections());
    std::vector<std::shared_ptr<NodeLogic>> prints;
    for (const auto& node : graph->get_all_nodes())
      if (node->node_type() == "default.debug.print") prints.push_back(node);
    // The second record of the Print's id is kept, not loaded.
    QCOMPARE(int(prints.size()), 1);
    QVERIFY(prints[0] == printed);
    QVERIFY(graph->comment_boxes().empty());

    // Saved, the file keeps every record as it was, where it was.
    QVERIFY(window.project_manager()->save_project() == ProjectManager::SaveResult::Saved);
    const json saved = json::parse(read_text(path.toStdString()));
    const json& before = file["grids"]["grid_tabs"]["Main"];
    const json& after = saved["grids"]["grid_tabs"]["Main"];
    auto texts = [](const json& list) {
      std::multiset<std::string> all;
      for (const auto& record : list) all.insert(record.dump());
      return all;
    };
    QVERIFY(texts(after["connections"]) == texts(before["connections"]));
    QVERIFY(after["comments"] == before["comments"]);
    QCOMPARE(after["nodes"].size(), before["nodes"].size());
    QVERIFY(after["nodes"].back() == before["nodes"].back());
  }

  void loading_shows_each_tab_on_the_overlay_and_hides_it_at_the_end() {
    QTemporaryDir dir;
    const QString path = dir.filePath("two.qvl");
    write_text(path.toStdString(), R"({"project_info": {"name": "two.qvl"},
      "grids": {"grid_tabs": {"Main": {}, "Group 2": {}}, "last_grid_id": 1}})");
    MainWindow window;
    CircularProgress* overlay = window.project_loading_progress();
    QStringList steps;
    connect(overlay->progress_bar(), &QProgressBar::valueChanged, this, [&](int value) {
      steps << QString("%1/%2 %3").arg(value).arg(overlay->progress_bar()->maximum()).arg(overlay->label()->text());
    });
    // Each tab is built under the shown overlay, whose bar still paints.
    QStringList built;
    connect(&window.workspace(), &Workspace::tab_added, this, [&](int index) {
      built << QString("%1 %2 %3")
                   .arg(index)
                   .arg(overlay->isVisible() ? "shown" : "hidden")
                   .arg(overlay->progress_bar()->updatesEnabled() ? "painting" : "frozen");
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.project_manager()->load_project(path.toStdString());
    QCOMPARE(steps, (QStringList{"0/2 Loading Grid: Main...", "1/2 Loading Grid: Group 2...",
                                 "2/2 Loading Grid: Group 2..."}));
    QCOMPARE(built, (QStringList{"0 shown painting", "1 shown painting"}));
    QVERIFY(overlay->progress_bar()->updatesEnabled());
    QCOMPARE(overlay->title_label()->text(), QString("Loading Project"));
    QVERIFY(overlay->isHidden());
    QCOMPARE(window.get_loading_state(), std::optional<bool>(false));
    QCOMPARE(tab_texts(window), (QStringList{"Main", "Group 2", "+"}));
    QCOMPARE(window.tab_widget()->currentIndex(), 1);
  }

  void the_title_shows_the_stored_name_until_the_next_save() {
    QTemporaryDir dir;
    const QString path = dir.filePath("renamed.qvl");
    write_text(path.toStdString(), R"({"project_info": {"name": "original.qvl", "author": "me"}, "extra": [1]})");
    MainWindow window;
    ProjectManager& projects = *window.project_manager();
    projects.load_project(path.toStdString());
    QCOMPARE(window.windowTitle(), QString("Quorvel - original.qvl[*]"));
    QVERIFY(projects.save_project() == ProjectManager::SaveResult::Saved);
    QCOMPARE(window.windowTitle(), QString("Quorvel - renamed.qvl[*]"));
    const json saved = json::parse(read_text(path.toStdString()));
    QCOMPARE(QString::fromStdString(saved["project_info"]["name"].get<std::string>()), QString("renamed.qvl"));
    // Members the editor does not use travel on.
    QCOMPARE(QString::fromStdString(saved["project_info"]["author"].get<std::string>()), QString("me"));
    QVERIFY(saved["extra"] == json::array({1}));
  }

  void a_last_project_that_fails_at_start_up_is_never_saved_over() {
    QTemporaryDir dir;
    const QString path = dir.filePath("last.qvl");
    const std::string bytes = R"({"grids": {"grid_tabs": ["A"]}})";
    write_text(path.toStdString(), bytes);
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, path.toStdString());
    CoutCapture out;
    MainWindow window;
    QVERIFY(out.text().find("Could not load last project '" + path.toStdString() + "': ") != std::string::npos);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "+"}));
    QCOMPARE(window.windowTitle(), QString("Quorvel - Untitled Project[*]"));
    QVERIFY(!window.project_manager()->current_file().has_value());
    // A further new project saves nothing either.
    window.project_manager()->new_project();
    QVERIFY(read_text(path.toStdString()) == bytes);
  }

  // The last project opened at start-up names what it could not take as it
  // was, as an open does, once the window shows.
  void a_damaged_last_project_is_named_once_the_window_shows() {
    QTemporaryDir dir;
    const QString path = dir.filePath("last.qvl");
    write_text(path.toStdString(), R"({"project_info": {"name": "last.qvl"},
      "grids": {"grid_tabs": {"Main": {"nodes": [], "connections": [], "comments": [{}]}}}})");
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, path.toStdString());
    QStringList seen;
    answer_with("OK", &seen);
    MainWindow window;
    window.show();
    // The report waits for the program's event loop.
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [&] {
      if (!seen.isEmpty()) loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // a bound for a broken build only
    loop.exec();
    QVERIFY2(seen.contains("Project Partly Loaded"), qPrintable(seen.join("|")));
    QVERIFY2(seen.join("\n").contains("Comment record 1 of tab 'Main' could not be read ('id_in_grid' is missing)"),
             qPrintable(seen.join("\n")));
    QCOMPARE(tab_texts(window), (QStringList{"Main", "+"}));
  }

  void a_new_project_leaves_the_open_file_as_it_is_on_disk() {
    QTemporaryDir dir;
    const QString path = dir.filePath("open.qvl");
    MainWindow window;
    ProjectManager& projects = *window.project_manager();
    QVERIFY(projects.save_project(path.toStdString()) == ProjectManager::SaveResult::Saved);
    const std::string saved = read_text(path.toStdString());
    window.add_new_tab("Later");
    // Asking about the edit is the main window's (File > New); the project
    // manager writes nothing on its own.
    projects.new_project();
    QVERIFY(read_text(path.toStdString()) == saved);
    QCOMPARE(tab_texts(window), (QStringList{"Group 1", "+"}));
    QCOMPARE(window.windowTitle(), QString("Quorvel - Untitled Project[*]"));
    QVERIFY(!projects.current_file());
  }
};

QUORVEL_QTEST_MAIN(ProjectManagerTest)
#include "project_manager_test.moc"
