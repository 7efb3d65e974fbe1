// The plug-in acquisition flow on the real main window (offscreen, private
// HOME and run layout, the fake web service serving archives and
// signatures): download requests read into typed values, the download
// outcomes, the installation run with the reload of the node data and of the
// open project, and the marks on nodes whose package was removed. The
// archives are signed with a key pair this test makes. The plug-in manager
// is the real dialog, opened from the Plugins menu and driven with clicks on
// its tabs and its cards' buttons.

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QUndoStack>
#include <QSet>
#include <random>
#include <set>

#include "../ui/ui_test_support.h"
#include "account_test_support.h"
#include "plugin_store_support.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "private_environment.h"
#include "services/execution_manager.h"
#include "services/execution_signals.h"
#include "services/plugin_installer.h"
#include "test_api_client.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/shell/main_window.h"
#include "ui/plugins/plugin_acquisition.h"
#include "ui/plugins/plugin_card.h"
#include "ui/plugins/plugin_list_widget.h"
#include "ui/plugins/plugin_manager_dialog.h"
#include "ui/plugins/plugin_manager_hookup.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::testing;
using quorvel::ui::plugin_manager::PluginCard;
using quorvel::ui::plugin_manager::PluginListWidget;
using quorvel::ui::plugin_manager::PluginManagerDialog;
namespace fs = std::filesystem;

namespace {

constexpr const char* PLUGIN_ID = "echo_tools";
constexpr const char* NODE_TYPE = "plugins.echo.say";

// The node the package brings, as its definition file and the catalogue
// have it.
ordered_json say_definition(const std::string& type) {
  return {{"id", 9101},
          {"name", "Say"},
          {"type", type},
          {"category", "Echo"},
          {"description", "Prints its text."},
          {"main_input", true},
          {"main_output", true},
          {"parameters",
           {{{"name", "Text"},
             {"type", "string"},
             {"data_structure", "single"},
             {"authorized_types", {"all"}},
             {"editable", true},
             {"is_execution_parameter", false},
             {"description", "The text."},
             {"tooltip", "The text."},
             {"default", ""},
             {"editable_default", ""}}}},
          {"fields", ordered_json::array()},
          {"outputs", ordered_json::array()}};
}

const char* SAY_MODULE = R"(from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class SayNode(CompiledNode):
    def __init__(self, id_in_grid: int, name: str, parameters: dict[str, Any],
                 outputs: dict[str, Any], ctx_args: dict[str, Any]):
        super().__init__(id_in_grid, name, parameters, outputs, ctx_args)

    def execute(self, **kwargs) -> Any:
        print("Say : " + format(kwargs.get("Text", ""), ""))
        return None
)";

// <scratch>/echo_tools.zip holding pkg_echo (its node file, its module and
// a large incompressible file, so the download takes many pieces), with
// its detached signature beside it.
fs::path make_signed_archive(const SigningKeys& keys, const fs::path& scratch) {
  const fs::path source = scratch / "source";
  fs::remove_all(source);
  ordered_json nodes = {{"version", "1.0.0"}, {"nodes", {say_definition("echo.say")}}};
  write_text(source / "pkg_echo" / "echo_nodes.json", nodes.dump(2));
  write_text(source / "pkg_echo" / "compiled" / "say.py", SAY_MODULE);
  std::string blob(1500000, '\0');
  std::mt19937 random(7);
  for (char& c : blob) c = char(random());
  write_text(source / "pkg_echo" / "data" / "blob.bin", blob);
  const fs::path archive = scratch / (std::string(PLUGIN_ID) + ".zip");
  fs::remove(archive);
  QProcess zip;
  zip.setWorkingDirectory(QString::fromStdString(source.string()));
  zip.start("/usr/bin/python3", {"-c",
                                 "import shutil, sys; shutil.make_archive(sys.argv[1], 'zip', '.', 'pkg_echo')",
                                 QString::fromStdString((scratch / PLUGIN_ID).string())});
  if (!zip.waitForFinished(60000) || zip.exitCode() != 0) qFatal("cannot make the archive");
  write_text(archive.string() + ".sig", keys.sign(archive));
  return archive;
}

std::string b64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

// The names in the downloads folder.
std::set<std::string> downloads() {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(constants().DOWNLOADED_PLUGINS_PATH, ec))
    names.insert(entry.path().filename().string());
  return names;
}

void clear_downloads() {
  std::error_code ec;
  fs::remove_all(constants().DOWNLOADED_PLUGINS_PATH, ec);
  fs::create_directories(constants().DOWNLOADED_PLUGINS_PATH);
}

bool package_installed() { return fs::exists(constants().USER_PLUGINS_PATH / "pkg_echo"); }

bool catalogue_has(const std::string& type) {
  const DataDocument catalogue = DataManager::get_data(data_keys::NODES);
  for (const auto& definition : catalogue->value("nodes", ordered_json::array()))
    if (definition.value("type", "") == type) return true;
  return false;
}

int count_of(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

class AccountPluginFlowTest : public QObject {
  Q_OBJECT
  Fake fake_;
  SigningKeys keys_;
  QTemporaryDir scratch_dir_;
  fs::path scratch_;
  fs::path archive_;
  std::unique_ptr<PrivateEnvironment> environment_;
  std::unique_ptr<ui::MainWindow> window_;
  int port_ = 0;

  void serve(const json& archive_extra, bool with_signature = true) {
    json rule = {{"method", "GET"}, {"path", std::string("/api/download/") + PLUGIN_ID},
                 {"body_b64", b64(read_text(archive_))}};
    for (const auto& item : archive_extra.items()) rule[item.key()] = item.value();
    QVERIFY(fake_.reply(rule));
    if (with_signature)
      QVERIFY(fake_.reply({{"method", "GET"}, {"path", std::string("/api/download/") + PLUGIN_ID + "/signature"},
                           {"body_b64", b64(read_text(archive_.string() + ".sig"))}}));
  }

  std::vector<std::shared_ptr<NodeLogic>> say_nodes() const {
    std::vector<std::shared_ptr<NodeLogic>> found;
    for (const auto& grid : window_->get_all_grids())
      for (const auto& node : grid->get_all_nodes())
        if (node->node_type() == NODE_TYPE) found.push_back(node);
    return found;
  }

  // A fresh project with one Say node in each of `tabs` tabs, re-loaded from
  // memory as a start with the package absent would load it.
  void project_with_say_nodes(int tabs) {
    window_->project_manager()->new_project();
    for (int i = 1; i < tabs; ++i) window_->add_new_tab();
    for (const auto& grid : window_->get_all_grids()) grid->create_node(say_definition(NODE_TYPE), 300, 200);
    window_->project_manager()->load_project_data(window_->project_manager()->get_project_data());
    QCOMPARE(int(say_nodes().size()), tabs);
  }

  // Compiles the workspace; the error text of a refusal, or empty.
  QString compile() {
    ExecutionSignals* signals = window_->execution_manager()->signals();
    QSignalSpy finished(signals, &ExecutionSignals::compilation_finished);
    QString error;
    auto connection = QObject::connect(signals, &ExecutionSignals::error_occurred,
                                       [&error](const ExecutionError& e) { error = QString::fromStdString(e.message); });
    window_->compile_action();
    const bool ended = wait_until([&] { return !finished.isEmpty(); }, 120000);
    QObject::disconnect(connection);
    if (!ended) return "no end of the compile";
    return finished[0][0].toBool() ? QString() : (error.isEmpty() ? QString("failed without a message") : error);
  }

  // The store opened from the Plugins menu, handed to `act`, closed again.
  void in_plugin_manager(const QString& entry, const std::function<void(PluginManagerDialog&)>& act) {
    QVERIFY(testing::in_plugin_manager(*window_, entry, act));
    QVERIFY(!window_->defer_project_reload());
  }

  void install_and_wait(BoxRecorder& boxes) {
    const size_t before = boxes.boxes.size();
    window_->install_plugin_from_path(QString::fromStdString(archive_.string()));
    QVERIFY(wait_until([&] { return boxes.boxes.size() > before; }, 240000));
    QVERIFY2(boxes.boxes.back().title == "Plugin Installed", qPrintable(boxes.all()));
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(fake_.available(), "run under tests/fakes/run_with_fake_service.py");
    QVERIFY(keys_.make());
    scratch_ = scratch_dir_.path().toStdString();
    archive_ = make_signed_archive(keys_, scratch_);
    environment_ = std::make_unique<PrivateEnvironment>();
    // The installation's key is the one this test signs for.
    fs::create_directories(environment_->layout.root / "keys");
    fs::copy_file(keys_.public_key(), environment_->layout.root / "keys" / "public_key.pem");
    ui::set_plugin_installer_layout(environment_->layout);
    qputenv("QUORVEL_TEST_MODE", "1");
    ui::set_testing_server_factory(
        [](ui::MainWindow& main_window) { return std::make_unique<TestingApiServer>(main_window, 0); });
    window_ = std::make_unique<ui::MainWindow>();
    window_->resize(1000, 700);
    window_->show();
    port_ = dynamic_cast<TestingApiServer*>(window_->testing_server())->port();
  }

  void cleanupTestCase() {
    window_.reset();
    ui::set_plugin_manager_dialog_factory(nullptr);
    ui::set_testing_server_factory(nullptr);
  }

  void init() {
    fake_.reset();
    fake_.reply_json("POST", "/api/v1/analytics/track", json::object());
  }

  // One table of request texts: the typed request, a refusal, or a local
  // copy; a relative text is never looked up in the working folder.
  void request_texts() {
    QTemporaryDir cwd;
    const QString before = QDir::currentPath();
    QDir::setCurrent(cwd.path());
    write_text(fs::path(cwd.path().toStdString()) / "abc@1.0", "not an archive");
    struct Row {
      std::string text;
      const char* id;  // null: refused
      const char* version;
      bool auto_install;
    };
    const Row rows[] = {
        {"abc@1.0?auto=true", "abc", "1.0", true},
        {"abc?auto=true@1.0", "abc", "1.0", true},
        {"abc@", "abc", "", false},
        {"abc", "abc", "", false},
        {"abc@2.0.0b1", "abc", "2.0.0b1", false},
        {"abc@1.0", "abc", "1.0", false},  // a file of that name lies in the working folder
        {"a@b@c", nullptr, nullptr, false},
        {"../x@1", nullptr, nullptr, false},
        {"a/b", nullptr, nullptr, false},
        {"", nullptr, nullptr, false},
        {"abc@1.0;rm", nullptr, nullptr, false},
        {"/nowhere/abc.zip", nullptr, nullptr, false},
    };
    for (const Row& row : rows) {
      try {
        const ui::PluginDownloadRequest request = ui::parse_download_request(row.text);
        QVERIFY2(row.id, row.text.c_str());
        const auto* remote = std::get_if<ui::RemotePluginRequest>(&request);
        QVERIFY2(remote, row.text.c_str());
        QCOMPARE(QString::fromStdString(remote->plugin_id), QString(row.id));
        QCOMPARE(QString::fromStdString(remote->version), QString(row.version));
        QCOMPARE(remote->auto_install, row.auto_install);
      } catch (const std::invalid_argument& e) {
        QVERIFY2(!row.id, row.text.c_str());
        QVERIFY(std::string(e.what()).starts_with("Invalid download request: "));
      }
    }
    const auto local = ui::parse_download_request(archive_.string());
    QVERIFY(std::holds_alternative<ui::LocalArchiveRequest>(local));
    QDir::setCurrent(before);

    // Through the window: a refused text sends nothing and says why.
    BoxRecorder boxes;
    window_->handle_download_request("../x@1");
    QVERIFY(wait_until([&] { return !boxes.boxes.empty(); }));
    QVERIFY2(boxes.shown("Download Failed", "Invalid download request: "), qPrintable(boxes.all()));
    QVERIFY(fake_.requests_to("/api/download/x").empty());
  }

  // One table of fake answers: the box, what the downloads folder holds,
  // and that nothing was installed.
  void download_outcomes() {
    struct Row {
      const char* name;
      json archive;  // changes to the archive's reply
      bool signature;
      bool succeeds;
    };
    const Row rows[] = {
        {"archive and signature", json::object(), true, true},
        {"signature 404", json::object(), false, false},
        {"archive 500", {{"status", 500}, {"json", {{"detail", "down"}}}}, true, false},
        {"broken mid-body", {{"stall_after", 100000}, {"stall", 0}}, true, false},
        {"slow archive", {{"delay", 2}}, true, true},
    };
    for (const Row& row : rows) {
      init();
      clear_downloads();
      serve(row.archive, row.signature);
      BoxRecorder boxes;
      QSignalSpy downloaded(window_.get(), &ui::MainWindow::plugin_downloaded);
      window_->download_remote_plugin(PLUGIN_ID, std::nullopt, false);
      QCOMPARE(window_->compilation_progress_dialog()->label()->text(), QString("Connecting to server... (Version: Latest)"));
      QVERIFY(window_->compilation_progress_dialog()->cancel_button()->isHidden());
      QStringList reports;
      ui::ApiPluginDownloaderThread* thread = window_->api_downloader_thread();
      QObject::connect(thread, &ui::ApiPluginDownloaderThread::progress_update, window_.get(),
                       [&reports](const QString&, const QString& status) { reports << status; });
      if (QString(row.name) == "slow archive") {
        // One transfer at a time: the second is refused, the first goes on.
        window_->handle_download_request("other_tool");
        QVERIFY(wait_until([&] { return boxes.shown("Download Running"); }));
        QCOMPARE(window_->api_downloader_thread(), thread);
        QVERIFY(fake_.requests_to("/api/download/other_tool").empty());
      }
      const QString expected = row.succeeds ? "Plugin Downloaded" : "Download Failed";
      QVERIFY2(wait_until([&] { return boxes.shown(expected); }, 60000), qPrintable(row.name + (": " + boxes.all())));
      QVERIFY(!window_->compilation_progress_dialog()->isVisible());
      QVERIFY(!window_->compilation_progress_dialog()->cancel_button()->isHidden());
      const std::set<std::string> expected_files =
          row.succeeds ? std::set<std::string>{"echo_tools.zip", "echo_tools.zip.sig"} : std::set<std::string>{};
      QVERIFY2(downloads() == expected_files, row.name);
      QCOMPARE(int(downloaded.size()), row.succeeds ? 1 : 0);
      if (row.succeeds) {
        QVERIFY(read_text(constants().DOWNLOADED_PLUGINS_PATH / "echo_tools.zip") == read_text(archive_));
        QVERIFY(boxes.shown("Plugin Downloaded", "Plugin downloaded successfully!"));
      } else {
        QVERIFY2(boxes.shown("Download Failed", "Failed to download plugin: "), qPrintable(boxes.all()));
      }
      if (QString(row.name) == "slow archive") {
        // One report per whole percent, up to 100.
        const QStringList percents = reports.filter("Downloading... ");
        QVERIFY2(percents.size() >= 10 && percents.size() <= 101, qPrintable(percents.join(",")));
        QCOMPARE(percents.last(), QString("Downloading... 100%"));
        QCOMPARE(QSet<QString>(percents.begin(), percents.end()).size(), int(percents.size()));
      }
      QVERIFY(!package_installed());
    }
    // A version goes to both requests; no sign-in, no token.
    init();
    clear_downloads();
    serve(json::object());
    BoxRecorder boxes;
    window_->handle_download_request("echo_tools@1.2.0");
    QVERIFY(wait_until([&] { return boxes.shown("Plugin Downloaded"); }, 60000));
    for (const char* path : {"/api/download/echo_tools", "/api/download/echo_tools/signature"}) {
      const auto requests = fake_.requests_to(path);
      QCOMPARE(int(requests.size()), 1);
      QCOMPARE(QString::fromStdString(requests[0]["query"]), QString("version=1.2.0"));
      QVERIFY(!Fake::header(requests[0], "Authorization"));
    }
  }

  // The staging server: plain requests without version or token; its
  // signature is as much part of the download as the production one's.
  void staging_downloads() {
    for (const bool with_signature : {true, false}) {
      init();
      clear_downloads();
      QVERIFY(fake_.reply({{"method", "GET"}, {"path", std::string("/api/plugins/") + PLUGIN_ID + "/download"},
                           {"body_b64", b64(read_text(archive_))}}));
      if (with_signature)
        QVERIFY(fake_.reply({{"method", "GET"}, {"path", std::string("/api/plugins/") + PLUGIN_ID + "/signature"},
                             {"body_b64", b64(read_text(archive_.string() + ".sig"))}}));
      ui::ApiPluginDownloaderThread thread(PLUGIN_ID, constants().DOWNLOADED_PLUGINS_PATH / "echo_tools.zip", "3.0");
      thread.staging = true;
      QSignalSpy finished(&thread, qOverload<bool, const QString&>(&ui::ApiPluginDownloaderThread::finished));
      thread.start();
      // Counted in the worker's thread, possibly before a wait() would begin.
      QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
      thread.wait();
      QCOMPARE(finished[0][0].toBool(), with_signature);
      QCOMPARE(int(downloads().size()), with_signature ? 2 : 0);
      for (const char* part : {"/download", "/signature"}) {
        const auto requests = fake_.requests_to(std::string("/api/plugins/") + PLUGIN_ID + part);
        QCOMPARE(int(requests.size()), 1);
        QVERIFY(requests[0]["query"].get<std::string>().empty());
        QVERIFY(!Fake::header(requests[0], "Authorization"));
      }
    }
  }

  // In the plug-in manager: Download on the Marketplace card, Install on the
  // Downloaded tab's card, then, the catalogue offering a newer version,
  // Update (a download with auto-install). The catalogue grows at each
  // installation; the project is re-loaded once, after the dialog has
  // closed, and the node that was missing compiles.
  void full_flow_through_the_dialog() {
    clear_downloads();
    project_with_say_nodes(1);
    QCOMPARE(QString::fromStdString(say_nodes()[0]->error_message.value_or("")),
             QString("Missing package definition: echo"));
    QCOMPARE(compile(), QString("Missing package definition: echo"));
    serve(json::object());
    const auto offer = [this](const char* version) {
      const json entry = {{"id", PLUGIN_ID}, {"name", "Echo Tools"}, {"version", version}};
      QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::array({entry})));
      QVERIFY(fake_.reply_json("GET", std::string("/api/v1/plugins/") + PLUGIN_ID + "/manifest",
                               {{"versions", json::array({{{"version", version}}})}}));
    };
    offer("1.0.0");
    BoxRecorder boxes;
    bool marked_while_open = false;
    StdoutCapture output;
    in_plugin_manager("Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QVERIFY(press_card(dialog, dialog.install_tab(), PLUGIN_ID, "Download"));
      QVERIFY2(wait_until([&] { return boxes.shown("Plugin Downloaded"); }, 60000), qPrintable(boxes.all()));
      QVERIFY(fs::exists(constants().DOWNLOADED_PLUGINS_PATH / "echo_tools.zip.sig"));
      QVERIFY(!package_installed());

      QVERIFY(press_card(dialog, dialog.downloaded_tab(), PLUGIN_ID, "Install"));
      QVERIFY2(wait_until([&] { return boxes.shown("Success", "Plugin installed successfully!"); }, 240000),
               qPrintable(boxes.all()));
      QVERIFY(package_installed());
      QVERIFY(catalogue_has(NODE_TYPE));

      offer("1.1.0");
      QTest::mouseClick(dialog.refresh_btn(), Qt::LeftButton);
      QVERIFY(press_card(dialog, dialog.install_tab(), PLUGIN_ID, "Update"));
      QVERIFY2(wait_until([&] { return boxes.shown("Plugin Installed"); }, 240000), qPrintable(boxes.all()));
      QVERIFY(wait_until([&] { return !QApplication::activeModalWidget() ||
                                      QApplication::activeModalWidget() == &dialog; }));
      // Marked, and not re-loaded while the dialog is open: no re-load is
      // even asked for.
      QVERIFY(!window_->project_reload_pending());
      marked_while_open = say_nodes()[0]->error_state;
    });
    // The one re-load asked for on closing has run.
    QVERIFY(wait_until([&] {
      return !window_->project_reload_pending() && !say_nodes().empty() && !say_nodes()[0]->error_state;
    }, 20000));
    const std::string printed = output.stop();
    QVERIFY(marked_while_open);
    QCOMPARE(count_of(printed, "[MainWindow] Reloading project from memory to evaluate outdated packages..."), 1);
    QVERIFY(printed.find("[PLUGIN UPDATE] Auto-installing from: ") != std::string::npos);
    const auto versions = fake_.requests_to(std::string("/api/download/") + PLUGIN_ID);
    QCOMPARE(int(versions.size()), 2);
    QCOMPARE(QString::fromStdString(versions[0]["query"]), QString("version=1.0.0"));
    QCOMPARE(QString::fromStdString(versions[1]["query"]), QString("version=1.1.0"));
    QVERIFY(package_installed());
    QVERIFY(catalogue_has(NODE_TYPE));
    const test_api::Answer types = test_api::request(port_, "GET", "/api/nodes/list_types");
    QCOMPARE(types.status, 200);
    QVERIFY2(types.body.dump().find(NODE_TYPE) != std::string::npos, types.body.dump().substr(0, 300).c_str());
    QCOMPARE(compile(), QString());
  }

  // An installation outside the dialog: a node placed while its "Plugin
  // Installed" box is up is still there after the re-load, which keeps the
  // unsaved state and clears the undo history.
  // A Refresh while the catalogue is still on its way is not lost: the
  // answer under way is the catalogue as it was (empty, and slow here), and
  // another fetch follows it, which lists the plug-in offered since.
  void a_refresh_while_the_catalogue_is_fetched_fetches_it_again() {
    clear_downloads();
    const json entry = {{"id", PLUGIN_ID}, {"name", "Echo Tools"}, {"version", "1.0.0"}};
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::array({entry})));
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/v1/plugins"}, {"status", 200},
                         {"json", json::array()}, {"delay", 1}, {"times", 1}}));
    in_plugin_manager("Manage Plugins...", [&](PluginManagerDialog& dialog) {
      show_tab(dialog, dialog.install_tab());
      QTest::mouseClick(dialog.refresh_btn(), Qt::LeftButton);
      QVERIFY(wait_until([&] { return listed(*dialog.install_tab()) && card_of(*dialog.install_tab(), PLUGIN_ID); },
                         30000));
    });
    QVERIFY(fake_.requests_to("/api/v1/plugins").size() >= 2);
  }

  void unsaved_edits_survive_the_reload() {
    QVERIFY(package_installed());
    project_with_say_nodes(1);
    BoxRecorder boxes;
    boxes.keep_open_ms = 600;
    boxes.on_box = [&](const BoxRecorder::Box& box) {
      if (box.title != "Plugin Installed") return;
      window_->get_all_grids()[0]->create_node(say_definition(NODE_TYPE), 500, 300);
    };
    install_and_wait(boxes);
    // The re-load asked for with the box has run, and the box is closed.
    QVERIFY(wait_until([&] {
      return !boxes.boxes.empty() && !QApplication::activeModalWidget() && !window_->project_reload_pending();
    }));
    QCOMPARE(int(say_nodes().size()), 2);
    QVERIFY(window_->has_unsaved_changes());
    QCOMPARE(window_->stack().count(), 0);
  }

  // Removing a package whose nodes stand in two tabs marks them in both; a
  // compile refuses; installing the package again clears the marks.
  void removal_marks_every_tab() {
    QVERIFY(package_installed());
    project_with_say_nodes(2);
    // A node of an installed package is left alone.
    window_->get_all_grids()[1]->create_node(catalogue_definition("default.debug.print"), 100, 100);
    for (const auto& node : say_nodes()) QVERIFY(!node->error_state);
    QCOMPARE(compile(), QString());
    StdoutCapture output;
    {
      // Uninstall on the Installed tab's card of the package.
      BoxRecorder removal_boxes;
      in_plugin_manager("Install Plugins...", [&](PluginManagerDialog& dialog) {
        const fs::path package = constants().USER_PLUGINS_PATH / "pkg_echo";
        QVERIFY(press_card(dialog, dialog.installed_tab(), "", "Uninstall", package));
        QVERIFY2(wait_until([&] { return removal_boxes.shown("Success", "Plugin uninstalled successfully!"); }, 60000),
                 qPrintable(removal_boxes.all()));
        QVERIFY(wait_until([&] { return !say_nodes().empty() && say_nodes()[0]->error_state; }, 20000));
      });
    }
    const std::string printed = output.stop();
    QVERIFY(!package_installed());
    QVERIFY(printed.find("[MainWindow] Marked 2 node(s) with missing package errors") != std::string::npos);
    // Nothing re-loads on closing after a removal only.
    QVERIFY(printed.find("Reloading project from memory") == std::string::npos);
    const auto nodes = say_nodes();
    QCOMPARE(int(nodes.size()), 2);
    for (const auto& node : nodes) {
      QVERIFY(node->error_state);
      QCOMPARE(QString::fromStdString(node->error_message.value_or("")), QString("Missing package definition: echo"));
    }
    for (const auto& grid : window_->get_all_grids())
      for (const auto& node : grid->get_all_nodes())
        if (node->node_type() != NODE_TYPE) QVERIFY2(!node->error_state, node->node_type().c_str());
    QCOMPARE(compile(), QString("Missing package definition: echo"));

    BoxRecorder boxes;
    install_and_wait(boxes);
    QVERIFY(wait_until([&] {
      const auto again = say_nodes();
      return again.size() == 2 && !again[0]->error_state && !again[1]->error_state;
    }));
    QCOMPARE(compile(), QString());
  }

  // An installation that fails: only its box, nothing re-loaded, no signal.
  void a_failed_installation_changes_nothing() {
    const fs::path unsigned_copy = scratch_ / "unsigned" / "echo_tools.zip";
    fs::create_directories(unsigned_copy.parent_path());
    fs::copy_file(archive_, unsigned_copy, fs::copy_options::overwrite_existing);
    BoxRecorder boxes;
    QSignalSpy installed(window_.get(), &ui::MainWindow::plugin_installed);
    StdoutCapture output;
    window_->install_plugin_from_path(QString::fromStdString(unsigned_copy.string()));
    // The installation has ended with its one box, which is closed again.
    QVERIFY(wait_until([&] {
      const auto* installer = window_->plugin_installer_thread();
      return !boxes.boxes.empty() && !QApplication::activeModalWidget() && !(installer && installer->isRunning());
    }, 120000));
    const std::string printed = output.stop();
    QVERIFY2(boxes.shown("Installation Failed", "Failed to install plugin: Missing digital signature for echo_tools.zip"),
             qPrintable(boxes.all()));
    QCOMPARE(int(boxes.boxes.size()), 1);
    QCOMPARE(int(installed.size()), 0);
    QVERIFY(printed.find("Reloading project from memory") == std::string::npos);
  }
};

int main(int argc, char** argv) {
  return account_program_main<AccountPluginFlowTest>(argc, argv, [](const QByteArray&) { return 1; });
}

#include "account_plugin_flow_test.moc"
