// The plug-in store on the real main window (offscreen, private run layout,
// the fake web service), driven with real clicks, with archives signed by a
// key pair made here; other editors of the same user are this program
// started again as child processes. While another editor's post-install
// command holds the installer lock the store and start-up keep answering and
// say so; closing the store while the service takes its time ends it at
// once; an update shows what it installed; a failed post-install command is
// said in the box and on the card; the boxes stand over the store
// and show their whole text; a failed download leaves no file of its own;
// the progress of an installation stays on screen across a close of the store;
// a setup that prints without bound ends with its box and is not run again
// at the next starts, which name it in one notice; a running setup is
// cancelled from the overlay and retried from its card; the records the
// store cannot read are named on the cards and the notice line; a
// termination signal ends an editor during its installation.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QTextCursor>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <set>

#include "account_test_support.h"
#include "foundation/child_process.h"
#include "foundation/constants.h"
#include "foundation/termination_signals.h"
#include "foundation/json_reader.h"
#include "foundation/python_repr.h"
#include "plugin_store_support.h"
#include "private_environment.h"
#include "resident_memory.h"
#include "services/plugin_installer.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/plugins/plugin_acquisition.h"
#include "ui/plugins/plugin_manager_support.h"
#include "ui/shell/main_window.h"

using namespace quorvel;
using namespace quorvel::testing;
namespace fs = std::filesystem;
using quorvel::ui::CircularProgress;

namespace {

constexpr const char* HOLD_ID = "hold_tools";
// account_program_main starts the child of this mode.
constexpr const char* MODE = "QUORVEL_ACCOUNT_CHILD";

// Writes <out> holding pkg_<package>: with `ready` given, a small wheel
// whose post-install command writes its process id into `ready` and then
// holds on (its installation holding the installer lock) until `release`
// appears; with `ready` "fail", one whose post-install command prints two
// lines and exits with status 3; with `ready` "print:<code>", one whose
// post-install command runs that Python code and exits with status 1.
const char* ARCHIVE_SCRIPT = R"py(import io, json, sys, zipfile
out, package, ready, release = sys.argv[1:5]
entries = {package + "/nodes.json": '{"version": "1.0", "nodes": []}'}
if ready:
    wheel = "quorvel_hold-1.0-py3-none-any.whl"
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as w:
        w.writestr("quorvel_hold.py", "VALUE = 1\n")
        info = "quorvel_hold-1.0.dist-info/"
        w.writestr(info + "METADATA", "Metadata-Version: 2.1\nName: quorvel-hold\nVersion: 1.0\n")
        w.writestr(info + "WHEEL", "Wheel-Version: 1.0\nGenerator: test\nRoot-Is-Purelib: true\nTag: py3-none-any\n")
        w.writestr(info + "RECORD", "")
    hold = ("import os, sys, time\nopen(sys.argv[1] + '.part', 'w').write(str(os.getpid()))\n"
            "os.rename(sys.argv[1] + '.part', sys.argv[1])\nend = time.time() + 110\n"
            "while not os.path.exists(sys.argv[2]) and time.time() < end:\n    time.sleep(0.05)\n")
    command = ["python", "-c", hold, ready, release]
    if ready == "fail":
        command = ["python", "-c", "print('setting up'); print('no licence key found'); raise SystemExit(3)"]
    if ready.startswith("print:"):
        command = ["python", "-c", ready[len("print:"):] + "\nraise SystemExit(1)"]
    entries[package + "/external_libs/" + wheel] = data.getvalue()
    entries[package + "/external_libs/post_commands.json"] = json.dumps({wheel: {"post_install": [command]}})
    if ready == "cut":
        entries[package + "/external_libs/post_commands.json"] = '{"pip_dependencies": ["quorvel-x"], "quor'
    if ready == "oversized":
        entries[package + "/external_libs/post_commands.json"] = '{"padding": "' + " " * (5 << 20) + '"}'
if ready.startswith("compatibility:"):
    # No setup: the package's own manifest, with this compatibility.
    entries.pop(package + "/external_libs/post_commands.json", None)
    entries.pop(package + "/external_libs/" + "quorvel_hold-1.0-py3-none-any.whl", None)
    entries[package + "/" + package[len("pkg_"):] + ".json"] = json.dumps(
        {"id": package[len("pkg_"):], "version": "1.0.0", "compatibility": ready[len("compatibility:"):]})
with zipfile.ZipFile(out, "w") as z:
    for name, content in entries.items():
        z.writestr(name, content)
)py";

std::string b64(const std::string& bytes) { return QByteArray::fromStdString(bytes).toBase64().toStdString(); }

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

void clear_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
}

// Another editor of the same user: this program again, as a child in `mode`.
class OtherEditor {
 public:
  void start(const QString& mode, const QProcessEnvironment& changes) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(MODE, mode);
    for (const QString& key : changes.keys()) env.insert(key, changes.value(key));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyRead, [this] { output_ += QString::fromLocal8Bit(process_.readAll()); });
    process_.start(QCoreApplication::applicationFilePath(), {});
  }
  bool said(const QString& line) const { return output_.contains(line); }
  qint64 pid() const { return process_.processId(); }
  // True once it has ended with exit status 0; its output then ends with a
  // line on how it ended (or that it still runs).
  bool ended_well(int timeout_ms) {
    const bool ended = wait_until([&] { return process_.state() == QProcess::NotRunning; }, timeout_ms);
    output_ += QString::fromLocal8Bit(process_.readAll());
    output_ += "\n--- the child editor: " + how_it_ended(process_) +
               (ended ? QString() : QString(" after %1 ms").arg(timeout_ms)) + "\n";
    return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }
  const QString& output() const { return output_; }
  ~OtherEditor() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

 private:
  QProcess process_;
  QString output_;
};

// The card's label of `name` ("card_name", "card_version", "card_description").
QString card_text(PluginCard* card, const char* name) {
  auto* label = card->findChild<QLabel*>(name);
  return label ? label->text() : QString();
}

// The card's label of `name` is shown whole: as tall as its text needs at
// its width, and inside the card.
bool shown_whole(PluginCard* card, const char* name, QString* why) {
  auto* label = card->findChild<QLabel*>(name);
  if (!label) return false;
  const int needed = label->heightForWidth(label->width());
  const QRect at(label->mapTo(card, QPoint(0, 0)), label->size());
  *why = QString("%1: %2 px of %3 needed, at %4,%5 in a card of %6x%7")
             .arg(name)
             .arg(label->height())
             .arg(needed)
             .arg(at.x())
             .arg(at.y())
             .arg(card->width())
             .arg(card->height());
  return label->isVisible() && label->height() >= needed && card->rect().contains(at);
}

// The list of a box shows its lines whole: from its first line to the end
// of its last, nothing scrolled out of view.
bool list_shown_whole(const BoxRecorder::Box& box, QString* why) {
  auto* list = box.box ? box.box->findChild<QPlainTextEdit*>() : nullptr;
  if (!list) return false;
  QTextCursor end(list->document());
  end.movePosition(QTextCursor::End);
  const int bottom = list->cursorRect(end).bottom();
  *why = QString("the last line ends at %1 in a view of %2, scrolled %3 of %4")
             .arg(bottom)
             .arg(list->viewport()->height())
             .arg(list->verticalScrollBar()->value())
             .arg(list->verticalScrollBar()->maximum());
  return list->verticalScrollBar()->value() == 0 && bottom < list->viewport()->height();
}

// The secret forms a command may print, base64-encoded for Python code that
// prints them: what is judged is the output, not the command's own text.
struct SecretLine {
  const char* line;
  const char* secret;
};
constexpr SecretLine SECRET_LINES[] = {
    {"password=hunter2", "hunter2"},
    {"token: abc123xyz", "abc123xyz"},
    {"Authorization: Bearer sekrit-bearer-77", "sekrit-bearer-77"},
    {"fetching https://alice:pa55word@example.invalid/x", "pa55word"},
    {"API_KEY='k3y-quoted'", "k3y-quoted"},
    {"\"secret\": \"s3cr3t-json\"", "s3cr3t-json"},
};
QString printing_secrets() {
  QString text;
  for (const SecretLine& s : SECRET_LINES) text += QString(s.line) + "\n";
  text += "token=unended-s3cret";
  return "import base64, sys\nsys.stdout.write(base64.b64decode('" + text.toUtf8().toBase64() +
         "').decode())\nsys.stdout.flush()";
}

}  // namespace

class PluginManagerWindowTest : public QObject {
  Q_OBJECT
  Fake fake_;
  SigningKeys keys_;
  QTemporaryDir scratch_dir_;
  fs::path scratch_;
  std::unique_ptr<PrivateEnvironment> environment_;
  std::unique_ptr<ui::MainWindow> window_;

  fs::path downloads() const { return constants().DOWNLOADED_PLUGINS_PATH; }
  fs::path plugins() const { return constants().USER_PLUGINS_PATH; }
  fs::path ready_file() const { return scratch_ / "hold.ready"; }
  fs::path release_file() const { return scratch_ / "hold.release"; }

  // <folder>/<id>.zip holding pkg_<package> (see ARCHIVE_SCRIPT), signed;
  // Printing runs `code` as its post-install command.
  enum class Setup { None, Holding, Failing, Printing, CutDescription, OversizedDescription, Compatibility };
  fs::path signed_archive(const fs::path& folder, const std::string& id, const std::string& package,
                          Setup setup = Setup::None, const QString& code = {}) {
    fs::create_directories(folder);
    const fs::path archive = folder / (id + ".zip");
    QProcess python;
    const QString ready = setup == Setup::Holding    ? QString::fromStdString(ready_file().string())
                          : setup == Setup::Failing  ? QString("fail")
                          : setup == Setup::Printing ? "print:" + code
                          : setup == Setup::CutDescription       ? QString("cut")
                          : setup == Setup::OversizedDescription ? QString("oversized")
                          : setup == Setup::Compatibility        ? "compatibility:" + code
                                                                 : QString();
    python.start("/usr/bin/python3",
                 {"-c", ARCHIVE_SCRIPT, QString::fromStdString(archive.string()), QString::fromStdString("pkg_" + package),
                  ready, QString::fromStdString(release_file().string())});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) qFatal("cannot make the archive");
    write_text(archive.string() + ".sig", keys_.sign(archive));
    return archive;
  }

  // The editors of this user share the run layout and the home folder.
  QProcessEnvironment child_environment(const std::string& archive = {}) const {
    QProcessEnvironment env;
    env.insert("QUORVEL_STORE_LAYOUT", environment_->dir.path());
    if (!archive.empty()) env.insert("QUORVEL_STORE_ARCHIVE", QString::fromStdString(archive));
    return env;
  }

  // Another editor installs the holding archive; true once its post-install
  // command holds the installer lock.
  bool another_editor_holds_the_lock(OtherEditor& editor) {
    fs::remove(ready_file());
    fs::remove(release_file());
    const fs::path archive = signed_archive(scratch_ / "other_editor", HOLD_ID, "hold", Setup::Holding);
    editor.start("hold", child_environment(archive.string()));
    return wait_until([&] { return fs::exists(ready_file()); }, 180000);
  }

  void serve_archive(const std::string& id, const fs::path& archive, const json& extra = json::object()) {
    json rule = {{"method", "GET"}, {"path", "/api/download/" + id}, {"body_b64", b64(read_text(archive))}};
    for (const auto& item : extra.items()) rule[item.key()] = item.value();
    QVERIFY(fake_.reply(rule));
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/download/" + id + "/signature"},
                         {"body_b64", b64(read_text(archive.string() + ".sig"))}}));
  }

  void offer(const json& entry, const json& versions) {
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::array({entry})));
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/" + entry["id"].get<std::string>() + "/manifest",
                             {{"versions", versions}}));
  }

 private Q_SLOTS:
  void initTestCase() {
    if (const char* lacking = quorvel::testing::lacking_ctest_variable({"QUORVEL_SOURCE_DIR", "QUORVEL_BUILD_DIR"}))
      QFAIL(qPrintable(QString("%1 is not set: run this test through ctest").arg(lacking)));
    QVERIFY2(fake_.available(), "run under tests/fakes/run_with_fake_service.py");
    QVERIFY(keys_.make());
    scratch_ = scratch_dir_.path().toStdString();
    environment_ = std::make_unique<PrivateEnvironment>();
    // The installation's key is the one this test signs for.
    fs::create_directories(environment_->layout.root / "keys");
    fs::copy_file(keys_.public_key(), environment_->layout.root / "keys" / "public_key.pem");
    ui::set_plugin_installer_layout(environment_->layout);
    window_ = std::make_unique<ui::MainWindow>();
    window_->resize(1200, 800);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  void cleanupTestCase() { window_.reset(); }

  void init() {
    fake_.reset();
    fake_.reply_json("POST", "/api/v1/analytics/track", json::object());
    fake_.reply_json("GET", "/api/v1/plugins", json::array());
    clear_folder(downloads());
    clear_folder(plugins());
  }

  // The store opened while another editor's post-install command holds the
  // installer lock: it opens, says that its installation waits, its Cancel
  // gives that up, its other tabs answer, and once the other editor is done
  // the installation goes through; the window answers throughout.
  void the_store_answers_while_another_editor_installs() {
    OtherEditor other;
    QVERIFY2(another_editor_holds_the_lock(other), qPrintable(other.output()));
    const fs::path archive = signed_archive(downloads(), "other_tool", "other");
    BoxRecorder boxes;
    AnswerMonitor answers;
    // The window's own installation says the same on its progress, and its
    // Cancel gives it up.
    CircularProgress* progress = window_->compilation_progress_dialog();
    window_->install_plugin_from_path(QString::fromStdString(archive.string()));
    QVERIFY(wait_until([&] {
      return progress->isVisible() && progress->label()->text() == QString::fromUtf8(INSTALLER_WAITING_TEXT) &&
             progress->cancel_button()->isVisible();
    }, 30000));
    QTest::mouseClick(progress->cancel_button(), Qt::LeftButton);
    QVERIFY(wait_until([&] { return !progress->isVisible() && !window_->plugin_installer_thread()->isRunning(); }, 10000));
    QTest::qWait(300);
    QVERIFY2(boxes.boxes.empty(), qPrintable(boxes.all()));
    QVERIFY(!fs::exists(plugins() / "pkg_other"));
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      PluginListWidget* tab = dialog.downloaded_tab();
      CircularProgress* overlay = tab->progress_overlay();
      auto waiting = [&] {
        return overlay->isVisible() && overlay->label()->text() == QString::fromUtf8(INSTALLER_WAITING_TEXT) &&
               overlay->cancel_button()->isVisible();
      };
      QVERIFY(press_card(dialog, tab, "", "Install", archive));
      QVERIFY(wait_until(waiting, 30000));
      // The rest of the window answers: another tab, and back.
      show_tab(dialog, dialog.installed_tab());
      QCOMPARE(dialog.tabs()->currentWidget(), dialog.installed_tab());
      show_tab(dialog, tab);
      QVERIFY(waiting());
      // Cancel gives the installation up; nothing failed, nothing changed.
      QTest::mouseClick(overlay->cancel_button(), Qt::LeftButton);
      QVERIFY(wait_until([&] { return !overlay->isVisible() && !tab->action_running(); }, 10000));
      QTest::qWait(300);
      QVERIFY2(boxes.boxes.empty(), qPrintable(boxes.all()));
      QVERIFY(!fs::exists(plugins() / "pkg_other"));
      // Again; the other editor ends meanwhile and this one goes on.
      QVERIFY(press_card(dialog, tab, "", "Install", archive));
      QVERIFY(wait_until(waiting, 30000));
      QTest::qWait(500);
      QVERIFY(waiting());
      write_text(release_file(), "");
      QVERIFY2(wait_until([&] { return boxes.shown("Success", "Plugin installed successfully!"); }, 120000),
               qPrintable(boxes.all()));
      QVERIFY(!overlay->isVisible());
    }));
    QVERIFY2(answers.longest_ms() < ANSWERS_WITHIN_MS, qPrintable(QString::number(answers.longest_ms())));
    QVERIFY(fs::exists(plugins() / "pkg_other"));
    QVERIFY2(other.ended_well(120000), qPrintable(other.output()));
    QVERIFY(other.said("HELD: Plugin Installed"));
  }

  // Editors started while another one's post-install command holds the
  // lock: the splash says so and keeps answering; one goes on without the
  // dependency check once its wait has passed (the other still holding),
  // one with a longer wait goes on with the check once the lock is free.
  void start_up_goes_on_once_the_lock_is_free_or_after_its_wait() {
    OtherEditor holder;
    QVERIFY2(another_editor_holds_the_lock(holder), qPrintable(holder.output()));
    auto settings_with_wait = [&](const char* name, int seconds) {
      ordered_json config = parse_ordered_json(read_text(fs::path(qEnvironmentVariable("QUORVEL_SOURCE_DIR").toStdString()) / "Quorvel" /
                                                         "config" / "project_configuration" / "app.config.json"));
      config["plugin_installer"]["startup_lock_wait_seconds"] = seconds;
      const fs::path folder = scratch_ / name;
      write_text(folder / "app.config.json", config.dump(2));
      QProcessEnvironment env = child_environment();
      env.insert("QUORVEL_SETTINGS_DIR", QString::fromStdString(folder.string()));
      return env;
    };
    const QString waiting = QString("SPLASH ") + QString::fromUtf8(INSTALLER_WAITING_TEXT);

    OtherEditor short_wait;
    short_wait.start("start", settings_with_wait("short_wait", 2));
    QVERIFY2(short_wait.ended_well(180000), qPrintable(short_wait.output()));
    QVERIFY2(short_wait.said(waiting), qPrintable(short_wait.output()));
    QVERIFY2(short_wait.said("[PLUGIN INSTALLER] Dependency check skipped: Another installation is still running"),
             qPrintable(short_wait.output()));
    QVERIFY(short_wait.said("STARTED"));
    QVERIFY2(!fs::exists(release_file()), "the holder let go before the short wait ended");

    OtherEditor long_wait;
    long_wait.start("start", settings_with_wait("long_wait", 150));
    QVERIFY2(wait_until([&] { return long_wait.said(waiting); }, 180000), qPrintable(long_wait.output()));
    QTest::qWait(1500);
    QVERIFY(!long_wait.said("STARTED"));
    write_text(release_file(), "");
    QVERIFY2(long_wait.ended_well(180000), qPrintable(long_wait.output()));
    const QString out = long_wait.output();
    QVERIFY2(out.indexOf(waiting) < out.lastIndexOf("SPLASH Startup: Checking environment..."), qPrintable(out));
    QVERIFY(!long_wait.said("Dependency check skipped"));
    QVERIFY2(holder.ended_well(120000), qPrintable(holder.output()));
    for (OtherEditor* editor : {&short_wait, &long_wait}) {
      const int at = editor->output().indexOf("WAIT_GAP ");
      QVERIFY2(at >= 0, qPrintable(editor->output()));
      const qint64 gap = editor->output().mid(at + 9).section('\n', 0, 0).trimmed().toLongLong();
      QVERIFY2(gap < ANSWERS_WITHIN_MS, qPrintable(editor->output()));
    }
  }

  // Closing the store while the catalogue and the manifests of two installed
  // plug-ins take their time: it closes at once and nothing holds the window.
  void closing_the_store_waits_for_no_request() {
    for (const char* id : {"slow_a", "slow_b"})
      write_text(plugins() / (std::string("pkg_") + id) / (std::string(id) + ".json"),
                 json{{"id", id}, {"database_id", id}, {"version", "1.0.0"}}.dump());
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/v1/plugins"}, {"delay", 8}, {"json", json::array()}}));
    QVERIFY(fake_.reply({{"method", "GET"}, {"path", "/api/v1/plugins/*"}, {"delay", 8},
                         {"json", {{"versions", {{{"version", "2.0.0"}}}}}}}));
    AnswerMonitor answers;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      // Both kinds of request are out.
      QVERIFY(wait_until([&] {
        return !fake_.requests_to("/api/v1/plugins").empty() && !fake_.requests_to("/api/v1/plugins/slow_a/manifest").empty();
      }));
      QTest::mouseClick(dialog.close_btn(), Qt::LeftButton);
      QVERIFY(!dialog.isVisible());
    }));
    QVERIFY2(answers.longest_ms() < ANSWERS_WITHIN_MS, qPrintable(QString::number(answers.longest_ms())));
  }

  // Download, install, then an update from 1.0.0 to 1.1.0 from the Installed
  // tab: the card then shows the catalogue's name and description and
  // 1.1.0, and offers no update; the main window's boxes stood over the store.
  void an_update_shows_what_it_installed() {
    const json entry = {{"id", "demo_tools"}, {"name", "Demo Tools"}, {"shortDescription", "Tools for demos."},
                        {"version", "1.0.0"}};
    offer(entry, json::array({{{"version", "1.0.0"}}}));
    serve_archive("demo_tools", signed_archive(scratch_ / "v1", "demo_tools", "demo"));
    BoxRecorder boxes;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QVERIFY(press_card(dialog, dialog.install_tab(), "demo_tools", "Download"));
      QVERIFY2(wait_until([&] { return boxes.shown("Plugin Downloaded"); }, 60000), qPrintable(boxes.all()));
      QCOMPARE(boxes.find("Plugin Downloaded")->parent.data(), static_cast<QWidget*>(&dialog));
      QVERIFY(press_card(dialog, dialog.downloaded_tab(), "demo_tools", "Install"));
      QVERIFY2(wait_until([&] { return boxes.shown("Success"); }, 120000), qPrintable(boxes.all()));

      PluginListWidget* installed = dialog.installed_tab();
      const fs::path folder = plugins() / "pkg_demo";
      PluginCard* card = nullptr;
      QVERIFY(wait_until([&] { return (card = card_of(*installed, "", folder)) != nullptr; }));
      QCOMPARE(card_text(card, "card_name"), QString("Demo Tools"));
      QCOMPARE(card_text(card, "card_version"), QString("v1.0.0"));
      QCOMPARE(card_text(card, "card_description"), QString("Tools for demos."));

      // The catalogue offers 1.1.0; a refresh shows the offer, Update takes it.
      json newer = entry;
      newer["version"] = "1.1.0";
      offer(newer, json::array({{{"version", "1.0.0"}}, {{"version", "1.1.0"}}}));
      serve_archive("demo_tools", signed_archive(scratch_ / "v11", "demo_tools", "demo"));
      QTest::mouseClick(dialog.refresh_btn(), Qt::LeftButton);
      QVERIFY(wait_until([&] { return (card = card_of(*installed, "", folder)) && card->action_btn()->text() == "Update"; }));
      // The card's own manifest request, then the update check of the reloaded tab.
      const int manifests = int(fake_.requests_to("/api/v1/plugins/demo_tools/manifest").size()) + 2;
      QVERIFY(press_card(dialog, installed, "", "Update", folder));
      QVERIFY2(wait_until([&] { return boxes.shown("Plugin Installed"); }, 120000), qPrintable(boxes.all()));
      QCOMPARE(boxes.find("Plugin Installed")->parent.data(), static_cast<QWidget*>(&dialog));
      // Once the lists have reloaded and the update check has answered again.
      QString state;
      QVERIFY2(wait_until(
                   [&] {
                     card = card_of(*installed, "", folder);
                     const int asked = int(fake_.requests_to("/api/v1/plugins/demo_tools/manifest").size());
                     state = QString("%1 %2, %3 of %4 manifest requests, checker %5")
                                 .arg(card ? card_text(card, "card_version") : "no card")
                                 .arg(card ? card->action_btn()->text() : "")
                                 .arg(asked)
                                 .arg(manifests)
                                 .arg(installed->update_checker() ? "running" : "done");
                     return card && card_text(card, "card_version") == "v1.1.0" && asked >= manifests &&
                            !installed->update_checker();
                   },
                   60000),
               qPrintable(state));
      QCOMPARE(card->action_btn()->text(), QString("Uninstall"));
      QCOMPARE(card_text(card, "card_name"), QString("Demo Tools"));
      show_tab(dialog, dialog.install_tab());
      QVERIFY(wait_until([&] {
        PluginCard* offered = listed(*dialog.install_tab()) ? card_of(*dialog.install_tab(), "demo_tools") : nullptr;
        return offered && offered->action_btn()->text() == "Uninstall";
      }));
    }));
    const ordered_json manifest = parse_ordered_json(read_text(plugins() / "pkg_demo" / "demo.json"));
    QCOMPARE(QString::fromStdString(manifest.dump()),
             QString::fromStdString(ordered_json{{"id", "demo"}, {"name", "Demo Tools"}, {"database_id", "demo_tools"},
                                                 {"description", "Tools for demos."}, {"version", "1.1.0"}}
                                        .dump()));
  }

  // An archive whose post-install command exits with status 3, installed
  // from the Downloaded tab and from the main window: the package is in,
  // the box says which command failed with what status and output and
  // where the log is, and the package's card says it, in the store opened
  // again too.
  void a_failed_post_install_command_is_said_in_the_box_and_on_the_card() {
    const fs::path archive = signed_archive(downloads(), "failing_tool", "failing", Setup::Failing);
    const fs::path folder = plugins() / "pkg_failing";
    const QString command = "['python', '-c', \"print('setting up'); print('no licence key found'); raise SystemExit(3)\"]";
    const QString heading = "The plugin is installed, but its setup did not finish:";
    const QString expected =
        "The post-install command " + command +
        " of quorvel_hold-1.0-py3-none-any.whl exited with status 3.\nIts output began:\n    setting up\n"
        "    no licence key found\n\nThe details of the last failure are in " +
        QString::fromStdString((environment_->layout.user_data_path / "installation_plugin" / "log").string());
    const QString note = "Setup failed: The post-install command of quorvel_hold-1.0-py3-none-any.whl exited with "
                         "status 3.";
    BoxRecorder boxes;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QVERIFY(press_card(dialog, dialog.downloaded_tab(), "", "Install", archive));
      QVERIFY2(wait_until([&] { return !boxes.boxes.empty(); }, 120000), qPrintable(boxes.all()));
      QCOMPARE(boxes.boxes.front().title, QString(ui::plugin_manager::INSTALLED_WITH_ERRORS_TITLE));
      QCOMPARE(boxes.boxes.front().text, heading);
      QCOMPARE(boxes.boxes.front().lines, expected);
      PluginCard* card = nullptr;
      QVERIFY(wait_until([&] { return (card = card_of(*dialog.installed_tab(), "", folder)) != nullptr; }));
      QCOMPARE(card_text(card, "card_setup_note"), note);
      QCOMPARE(card->action_btn()->text(), QString("Uninstall"));
    }));
    QVERIFY(fs::exists(folder / "failing.json"));
    QVERIFY(read_text(environment_->layout.user_data_path / "installation_plugin" / "log").find("exit status 3") !=
            std::string::npos);
    // Opened again: the card still says it.
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      show_tab(dialog, dialog.installed_tab());
      PluginCard* card = nullptr;
      QVERIFY(wait_until([&] { return (card = card_of(*dialog.installed_tab(), "", folder)) != nullptr; }));
      QCOMPARE(card_text(card, "card_setup_note"), note);
    }));
    // The main window's own installation says the same.
    const size_t before = boxes.boxes.size();
    window_->install_plugin_from_path(QString::fromStdString(archive.string()));
    QVERIFY2(wait_until([&] { return boxes.boxes.size() > before; }, 120000), qPrintable(boxes.all()));
    QCOMPARE(boxes.boxes.back().title, QString(ui::plugin_manager::INSTALLED_WITH_ERRORS_TITLE));
    QCOMPARE(boxes.boxes.back().text, heading);
    QCOMPARE(boxes.boxes.back().lines, expected);
    QVERIFY(fs::exists(folder / "failing.json"));
  }

  // Installed 1.1.0 and a catalogue that lists a newer version: the store's
  // card offers Update only where the download would fetch a newer version
  // (the manifest's newest compatible one where the manifest lists
  // versions, the catalogue entry alone where it is not known); a
  // compatibility that cannot be read counts as incompatible and is named.
  // The Installed tab's card of the same package offers the same.
  void the_update_offer_follows_the_choice_of_the_download() {
    struct Row {
      const char* name;
      json entry_compatibility;  // null: none
      json versions;             // null: the manifest request fails
      const char* button;
      const char* requested;  // the download an Update asks for
    };
    const json none;
    const Row rows[] = {
        {"manifest: the newer version needs a newer program", none,
         json::array({{{"version", "1.1.0"}}, {{"version", "2.0.0"}, {"compatibility", "99.0.0+"}}}), "Uninstall", ""},
        {"manifest: an unreadable compatibility", none,
         json::array({{{"version", "1.1.0"}}, {{"version", "2.0.0"}, {"compatibility", "x.y"}}}), "Uninstall", ""},
        {"manifest: a newer compatible version below the catalogue's", none,
         json::array({{{"version", "1.1.0"}}, {{"version", "1.5.0"}}, {{"version", "2.0.0"}, {"compatibility", "99.0.0+"}}}),
         "Update", "tbl_tool@1.5.0?auto=true"},
        {"manifest decides over an unreadable entry", "x.y", json::array({{{"version", "2.0.0"}}}), "Update",
         "tbl_tool@2.0.0?auto=true"},
        {"catalogue alone: no compatibility", none, none, "Update", "tbl_tool@2.0.0?auto=true"},
        {"catalogue alone: needs a newer program", "99.0.0+", none, "Uninstall", ""},
        {"catalogue alone: unreadable compatibility", "x.y", none, "Uninstall", ""},
    };
    for (const Row& row : rows) {
      fake_.reset();
      fake_.reply_json("POST", "/api/v1/analytics/track", json::object());
      clear_folder(plugins());
      write_text(plugins() / "pkg_tbl" / "tbl.json",
                 json{{"id", "tbl"}, {"database_id", "tbl_tool"}, {"version", "1.1.0"}}.dump());
      json entry = {{"id", "tbl_tool"}, {"name", "Table Tool"}, {"version", "2.0.0"}};
      if (!row.entry_compatibility.is_null()) entry["compatibility"] = row.entry_compatibility;
      QVERIFY(fake_.reply_json("GET", "/api/v1/plugins", json::array({entry})));
      if (row.versions.is_null())
        QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/tbl_tool/manifest", {{"detail", "down"}}, 503));
      else
        QVERIFY(fake_.reply_json("GET", "/api/v1/plugins/tbl_tool/manifest", {{"versions", row.versions}}));
      QString button, version, requested, installed_button;
      QVERIFY2(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
        PluginListWidget* installed = dialog.installed_tab();
        show_tab(dialog, installed);
        PluginCard* own = nullptr;
        QVERIFY(wait_until([&] {
          own = card_of(*installed, "tbl_tool");
          return own && !installed->update_checker();
        }));
        installed_button = own->action_btn()->text();
        PluginListWidget* store = dialog.install_tab();
        show_tab(dialog, store);
        PluginCard* card = nullptr;
        QVERIFY(wait_until([&] {
          card = listed(*store) ? card_of(*store, "tbl_tool") : nullptr;
          return card && !card->update_check_pending();
        }));
        QVERIFY(!fake_.requests_to("/api/v1/plugins/tbl_tool/manifest").empty());
        button = card->action_btn()->text();
        version = card_text(card, "card_version");
        if (button != "Update") return;
        // The Update asks for what the offer was made for.
        QObject::disconnect(card, &PluginCard::download_requested, nullptr, nullptr);
        QSignalSpy spied(card, &PluginCard::download_requested);
        QVERIFY(press_card(dialog, store, "tbl_tool", "Update"));
        QVERIFY(wait_until([&] { return spied.count() == 1; }));
        requested = spied[0][0].toString();
      }), row.name);
      QCOMPARE(button, QString(row.button));
      QCOMPARE(installed_button, QString(row.button));
      QCOMPARE(version, QString("v1.1.0"));
      QCOMPARE(requested, QString(row.requested));
    }
    clear_folder(plugins());
  }

  // A catalogue plug-in whose compatibility cannot be read: its card names
  // the text whether or not the plug-in is installed; one not installed
  // cannot be downloaded, an installed one can still be uninstalled.
  void an_unreadable_compatibility_is_named_on_the_card() {
    for (const bool installed : {false, true}) {
      clear_folder(plugins());
      if (installed)
        write_text(plugins() / "pkg_odd" / "odd.json",
                   json{{"id", "odd"}, {"database_id", "odd_tool"}, {"version", "1.0.0"}}.dump());
      QVERIFY(fake_.reply_json("GET", "/api/v1/plugins",
                               json::array({{{"id", "odd_tool"}, {"name", "Odd Tool"}, {"version", "1.0.0"},
                                             {"compatibility", "x.y"}}})));
      QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
        PluginListWidget* store = dialog.install_tab();
        show_tab(dialog, store);
        PluginCard* card = nullptr;
        QVERIFY(wait_until([&] { return (card = listed(*store) ? card_of(*store, "odd_tool") : nullptr) != nullptr; }));
        QCOMPARE(card->action_btn()->text(), QString(installed ? "Uninstall" : "Incompatible"));
        QCOMPARE(card->action_btn()->isEnabled(), installed);
        QCOMPARE(card_text(card, "card_compatibility_note"), QString("Compatibility cannot be read: x.y"));
      }));
    }
    // Installed from a signed archive whose manifest holds it, and listed
    // nowhere in the catalogue: its Installed card names it.
    fake_.reset();
    fake_.reply_json("POST", "/api/v1/analytics/track", json::object());
    fake_.reply_json("GET", "/api/v1/plugins", json::array());
    clear_folder(plugins());
    const fs::path archive = signed_archive(downloads(), "odd_tool", "odd", Setup::Compatibility, "x.y");
    BoxRecorder boxes;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QVERIFY(press_card(dialog, dialog.downloaded_tab(), "", "Install", archive));
      QVERIFY2(wait_until([&] { return !boxes.boxes.empty(); }, 120000), qPrintable(boxes.all()));
      QCOMPARE(boxes.boxes.front().title, QString("Success"));
      show_tab(dialog, dialog.installed_tab());
      PluginCard* card = nullptr;
      QVERIFY(wait_until([&] { return (card = card_of(*dialog.installed_tab(), "", plugins() / "pkg_odd")) != nullptr; }));
      QVERIFY(wait_until([&] { return !dialog.installed_tab()->update_checker(); }));
      QCOMPARE(card_text(card, "card_compatibility_note"), QString("The compatibility in odd.json cannot be read: x.y"));
      QVERIFY(card->findChild<QLabel*>("card_compatibility_note")->isVisible());
      QCOMPARE(card->action_btn()->text(), QString("Uninstall"));
    }));
    clear_folder(plugins());
    clear_folder(downloads());
  }

  // No version the manifest lists is compatible: the box stands over the
  // whole store (not over the card that asked) and shows its text whole.
  void the_incompatible_box_shows_its_whole_text() {
    offer({{"id", "future_tool"}, {"name", "Future Tool"}, {"version", "9.0.0"}},
          json::array({{{"version", "9.0.0"}, {"compatibility", "2099.1.0+"}}}));
    BoxRecorder boxes;
    bool whole = false;
    QString why;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      boxes.on_box = [&](const BoxRecorder::Box& box) {
        if (box.title != "Incompatible Plugin" || !box.box) return;
        QApplication::processEvents();
        QLabel* text = nullptr;
        for (QLabel* label : box.box->findChildren<QLabel*>())
          if (label->text().startsWith("No version of")) text = label;
        const QRect shown = text ? QRect(text->mapTo(box.box, QPoint(0, 0)), text->size()) : QRect();
        whole = box.parent == &dialog && box.box->size() == dialog.size() && text &&
                text->height() >= text->heightForWidth(text->width()) && box.box->rect().contains(shown);
        why = QString("box %1x%2 over %3, label %4 of %5 needed")
                  .arg(box.box->width())
                  .arg(box.box->height())
                  .arg(box.parent ? box.parent->metaObject()->className() : "nothing")
                  .arg(text ? text->height() : -1)
                  .arg(text ? text->heightForWidth(text->width()) : -1);
      };
      QVERIFY(press_card(dialog, dialog.install_tab(), "future_tool", "Download"));
      QVERIFY2(wait_until([&] { return boxes.shown("Incompatible Plugin"); }, 30000), qPrintable(boxes.all()));
    }));
    QVERIFY2(whole, qPrintable(why));
    QVERIFY(boxes.find("Incompatible Plugin")->text.contains("Please update Quorvel to install this plugin."));
  }

  // A download whose archive the service fails leaves no file of its own,
  // and an update that fails keeps the earlier archive described as it was.
  void a_failed_download_leaves_no_file_of_its_own() {
    offer({{"id", "broken_tool"}, {"name", "Broken Tool"}, {"version", "1.0.0"}}, json::array({{{"version", "1.0.0"}}}));
    serve_archive("broken_tool", signed_archive(scratch_ / "broken", "broken_tool", "broken"),
                  {{"status", 500}, {"json", {{"detail", "down"}}}});
    BoxRecorder boxes;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QVERIFY(press_card(dialog, dialog.install_tab(), "broken_tool", "Download"));
      QVERIFY2(wait_until([&] { return boxes.shown("Download Failed"); }, 60000), qPrintable(boxes.all()));
    }));
    QCOMPARE(names_in(downloads()), std::set<std::string>{});

    const fs::path earlier = signed_archive(downloads(), "demo_tools", "demo");
    const std::string earlier_bytes = read_text(earlier);
    ui::plugin_manager::write_download_metadata(downloads(), "demo_tools",
                                                {{"id", "demo_tools"}, {"name", "Demo Tools"}, {"version", "1.0.0"}});
    ui::plugin_manager::settle_download_metadata(earlier, true);
    const std::string earlier_meta = read_text(downloads() / "demo_tools.zip.meta.json");
    offer({{"id", "demo_tools"}, {"name", "Demo Tools"}, {"version", "1.1.0"}},
          json::array({{{"version", "1.0.0"}}, {{"version", "1.1.0"}}}));
    serve_archive("demo_tools", earlier, {{"status", 500}, {"json", {{"detail", "down"}}}});
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      const size_t before = boxes.boxes.size();
      QVERIFY(press_card(dialog, dialog.install_tab(), "demo_tools", "Update"));
      QVERIFY2(wait_until([&] { return boxes.boxes.size() > before && boxes.boxes.back().title == "Download Failed"; },
                          60000),
               qPrintable(boxes.all()));
    }));
    QCOMPARE(names_in(downloads()),
             (std::set<std::string>{"demo_tools.zip", "demo_tools.zip.meta.json", "demo_tools.zip.sig"}));
    QVERIFY(read_text(earlier) == earlier_bytes);
    QCOMPARE(QString::fromStdString(read_text(downloads() / "demo_tools.zip.meta.json")),
             QString::fromStdString(earlier_meta));
  }

  // An installation of the main window's own shows its progress on the
  // store while the store is open, and on the window once it has closed,
  // until the installation ends.
  void progress_stays_on_screen_until_the_installation_ends() {
    fs::remove(ready_file());
    fs::remove(release_file());
    const fs::path archive = signed_archive(scratch_ / "main_window", HOLD_ID, "hold", Setup::Holding);
    CircularProgress* overlay = window_->compilation_progress_dialog();
    BoxRecorder boxes;
    // Started while the store is open; the store closed (with Escape: the
    // progress covers its close button) while it runs.
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      window_->install_plugin_from_path(QString::fromStdString(archive.string()));
      QVERIFY(wait_until([&] { return fs::exists(ready_file()); }, 180000));
      QCOMPARE(overlay->parentWidget(), static_cast<QWidget*>(&dialog));
      QVERIFY(overlay->isVisible());
      QCOMPARE(overlay->geometry(), dialog.rect());
      QTest::keyClick(&dialog, Qt::Key_Escape);
      QVERIFY(!dialog.isVisible());
    }));
    QCOMPARE(overlay->parentWidget(), static_cast<QWidget*>(window_.get()));
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), window_->rect());
    // The store opened again while it runs shows it too.
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QCOMPARE(overlay->parentWidget(), static_cast<QWidget*>(&dialog));
      QVERIFY(overlay->isVisible());
      QTest::keyClick(&dialog, Qt::Key_Escape);
    }));
    QVERIFY(overlay->isVisible());
    write_text(release_file(), "");
    QVERIFY2(wait_until([&] { return boxes.shown("Plugin Installed"); }, 120000), qPrintable(boxes.all()));
    QVERIFY(!overlay->isVisible());
  }

  // Archives whose post-install command prints one long word, or 200 MiB,
  // and exits with status 1, installed from the Downloaded tab: each ends
  // with its box naming the command and the start of its output, the
  // window's memory stays where it was, and the next two starts of an
  // editor of the same user run none of it and name the package.
  void a_setup_that_prints_without_bound_ends_with_its_box_and_is_not_run_at_the_next_starts() {
    struct Row {
      const char* name;
      QString code;
      const char* first;  // the start of the first line the box shows
      bool restarts;
    };
    const QString word = "import sys\nsys.stdout.write('w' * %1)\nsys.stdout.flush()";
    const Row rows[] = {
        {"a word of 10 KiB", word.arg(10 << 10), "wwww", false},
        {"a word of 30 KiB", word.arg(30 << 10), "wwww", true},
        {"a word of 1 MiB", word.arg(1 << 20), "wwww", false},
        {"200 MiB in lines of 1 KiB",
         "import sys\nblock = ('x' * 1023 + '\\n') * 1024\nfor _ in range(200): sys.stdout.write(block)", "xxxx",
         true},
        {"200 MiB without a line end", "import sys\nblock = 'u' * (1 << 20)\nfor _ in range(200): sys.stdout.write(block)",
         "uuuu", false},
    };
    for (const Row& row : rows) {
      clear_folder(plugins());
      clear_folder(downloads());
      const fs::path archive = signed_archive(downloads(), "loud_tool", "loud", Setup::Printing, row.code);
      BoxRecorder boxes;
      double before = 0, peak = 0;
      qint64 to_box = 0;
      QVERIFY2(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
        before = testing::resident_mb();
        peak = before;
        QElapsedTimer clock;
        QVERIFY(press_card(dialog, dialog.downloaded_tab(), "", "Install", archive));
        clock.start();
        QVERIFY2(wait_until(
                     [&] {
                       peak = std::max(peak, testing::resident_mb());
                       return !boxes.boxes.empty();
                     },
                     240000),
                 qPrintable(boxes.all()));
        to_box = clock.elapsed();
      }), row.name);
      qInfo("%s: the box after %lld ms, resident %.0f MB before, %.0f MB at most", row.name, to_box, before, peak);
      QCOMPARE(boxes.boxes.front().title, QString(ui::plugin_manager::INSTALLED_WITH_ERRORS_TITLE));
      const QString& lines = boxes.boxes.front().lines;
      QVERIFY2(lines.startsWith("The post-install command ['python', '-c', "), qPrintable(lines.left(500)));
      QVERIFY2(lines.contains(" of quorvel_hold-1.0-py3-none-any.whl exited with status 1.\nIts output began:\n    " +
                              QString(row.first)),
               qPrintable(lines.left(2000)));
      QVERIFY2(lines.size() < 8000, qPrintable(QString::number(lines.size())));
      QVERIFY2(peak - before < 64, qPrintable(QString("%1 MB over %2 MB").arg(peak - before).arg(before)));
      QVERIFY(fs::exists(plugins() / "pkg_loud" / "loud.json"));
      if (!row.restarts) continue;
      for (int start = 0; start < 2; ++start) {
        OtherEditor other;
        other.start("start", child_environment());
        QVERIFY2(other.ended_well(180000), qPrintable(other.output()));
        QVERIFY2(other.said("SPLASH Startup: The setup of pkg_loud failed before: not tried again"),
                 qPrintable(other.output()));
        QVERIFY2(!other.said("Installing dependencies for pkg_loud"), qPrintable(other.output()));
        QVERIFY2(other.said("NOTICE Plugin Setup Failed: pkg_loud: The post-install command of "
                            "quorvel_hold-1.0-py3-none-any.whl exited with status 1."),
                 qPrintable(other.output()));
      }
    }
    clear_folder(plugins());
  }

  // An archive whose install description is cut short: the box says the
  // plug-in is installed with errors, naming the file, its package and why;
  // its card and the record say it, and the next start runs nothing of it
  // and names it. One whose description is larger than a plug-in's JSON
  // file may be is refused whole, naming the file, with nothing installed.
  void an_install_description_that_cannot_be_read_is_a_failed_setup() {
    clear_folder(plugins());
    const fs::path cut = signed_archive(downloads(), "cut_tool", "cut", Setup::CutDescription);
    const fs::path oversized = signed_archive(downloads(), "big_tool", "big", Setup::OversizedDescription);
    const fs::path folder = plugins() / "pkg_cut";
    const QString failed = "The install description external_libs/post_commands.json of pkg_cut cannot be read: ";
    BoxRecorder boxes;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QVERIFY(press_card(dialog, dialog.downloaded_tab(), "", "Install", cut));
      QVERIFY2(wait_until([&] { return !boxes.boxes.empty(); }, 120000), qPrintable(boxes.all()));
      QCOMPARE(boxes.boxes.front().title, QString(ui::plugin_manager::INSTALLED_WITH_ERRORS_TITLE));
      QVERIFY2(boxes.boxes.front().lines.startsWith(failed), qPrintable(boxes.boxes.front().lines));
      PluginCard* card = nullptr;
      QVERIFY(wait_until([&] { return (card = card_of(*dialog.installed_tab(), "", folder)) != nullptr; }));
      QVERIFY2(card_text(card, "card_setup_note").startsWith("Setup failed: " + failed),
               qPrintable(card_text(card, "card_setup_note")));
      // A note of several lines is shown whole on its card.
      show_tab(dialog, dialog.installed_tab());
      QString why;
      QVERIFY2(wait_until([&] { return shown_whole(card, "card_setup_note", &why); }), qPrintable(why));
      QVERIFY(card->retry_btn());

      QVERIFY(press_card(dialog, dialog.downloaded_tab(), "", "Install", oversized));
      QVERIFY2(wait_until([&] { return boxes.boxes.size() == 2; }, 120000), qPrintable(boxes.all()));
      QCOMPARE(boxes.boxes.back().title, QString("Error"));
      QVERIFY2(boxes.boxes.back().text.contains("pkg_big/external_libs/post_commands.json (a JSON file larger than "
                                                "4194304 bytes)"),
               qPrintable(boxes.boxes.back().text));
    }));
    const auto recorded = recorded_setup_failures(plugins(), "pkg_cut");
    QCOMPARE(int(recorded.size()), 1);
    QVERIFY2(QString::fromStdString(recorded.front()).startsWith(failed), recorded.front().c_str());
    QVERIFY(!fs::exists(plugins() / "pkg_big"));
    OtherEditor other;
    other.start("start", child_environment());
    QVERIFY2(other.ended_well(180000), qPrintable(other.output()));
    QVERIFY2(other.said("SPLASH Startup: The setup of pkg_cut failed before: not tried again"), qPrintable(other.output()));
    QVERIFY2(other.said("NOTICE Plugin Setup Failed: pkg_cut: " + failed), qPrintable(other.output()));
    clear_folder(plugins());
    clear_folder(downloads());
  }

  // A post-install command that holds on: the overlay's Cancel, clicked,
  // ends it with what it started, and the box says the setup was
  // cancelled; the card then says so and offers Retry Setup, whose click
  // runs the setup again, which now goes through.
  void a_running_setup_is_cancelled_from_the_overlay_and_retried_from_its_card() {
    fs::remove(ready_file());
    fs::remove(release_file());
    const fs::path archive = signed_archive(downloads(), HOLD_ID, "hold", Setup::Holding);
    const fs::path folder = plugins() / "pkg_hold";
    BoxRecorder boxes;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      PluginListWidget* tab = dialog.downloaded_tab();
      QVERIFY(press_card(dialog, tab, "", "Install", archive));
      QVERIFY(wait_until([&] { return fs::exists(ready_file()); }, 180000));
      const pid_t held = std::stoi(read_text(ready_file()));
      QPushButton* cancel = tab->progress_overlay()->cancel_button();
      QVERIFY(wait_until([&] { return cancel->isVisible() && cancel->isEnabled(); }));
      QTest::mouseClick(cancel, Qt::LeftButton);
      QVERIFY2(wait_until([&] { return !boxes.boxes.empty(); }, 60000), qPrintable(boxes.all()));
      QCOMPARE(boxes.boxes.front().title, QString(ui::plugin_manager::INSTALLED_WITH_ERRORS_TITLE));
      QVERIFY2(boxes.boxes.front().lines.contains(
                   " of quorvel_hold-1.0-py3-none-any.whl failed: cancelled before it ended"),
               qPrintable(boxes.boxes.front().lines));
      QVERIFY2(!process_stat_fields(held) || process_stat_fields(held)->front() == "Z", "the command still runs");

      PluginCard* card = nullptr;
      QVERIFY(wait_until([&] { return (card = card_of(*dialog.installed_tab(), "", folder)) && card->retry_btn(); }));
      QCOMPARE(card_text(card, "card_setup_note"),
               QString("Setup failed: The post-install command of quorvel_hold-1.0-py3-none-any.whl failed: "
                       "cancelled before it ended"));
      // This time it runs to its end.
      fs::remove(ready_file());
      write_text(release_file(), "");
      show_tab(dialog, dialog.installed_tab());
      QTest::mouseClick(card->retry_btn(), Qt::LeftButton);
      QVERIFY2(wait_until([&] { return boxes.shown("Setup Complete"); }, 180000), qPrintable(boxes.all()));
      QCOMPARE(boxes.find("Setup Complete")->text, QString("The setup of pkg_hold is complete."));
      QVERIFY(wait_until([&] {
        card = card_of(*dialog.installed_tab(), "", folder);
        return card && !card->retry_btn() && card_text(card, "card_setup_note").isEmpty();
      }));
    }));
    QCOMPARE(recorded_setup_failures(plugins(), "pkg_hold"), std::vector<std::string>{});
    clear_folder(plugins());
  }

  // The installer's records that cannot be read: the owners and the failure
  // records concern every card and are said on the store's notice line,
  // once however often the tabs load; a manifest that cannot be read is
  // named on its package's card, on both tabs, and so is a compatibility
  // that cannot be read, the manifest's and the catalogue's.
  void records_the_store_cannot_read_are_named_where_a_user_looks() {
    write_text(plugins() / ".package_owners.json", "{\"pkg_other\": \"oth");
    write_text(plugins() / ".setup_failures.json", "[1, 2");
    write_text(plugins() / "pkg_other" / "other.json", "{\"id\": \"other\", \"version\": \"1.");
    write_text(plugins() / "pkg_other" / "other_nodes.json", "{\"version\": \"1.0\", \"nodes\": []}");
    write_text(plugins() / "pkg_compat" / "compat.json",
               json{{"id", "compat"}, {"database_id", "compat_tool"}, {"version", "1.0.0"}, {"compatibility", "q.r"}}
                   .dump());
    QVERIFY(fake_.reply_json("GET", "/api/v1/plugins",
                             json::array({{{"id", "other"}, {"name", "Other"}, {"version", "1.0.0"}},
                                          {{"id", "compat_tool"}, {"name", "Compat Tool"}, {"version", "1.0.0"},
                                           {"compatibility", "x.y"}}})));
    const QString compat_notes = "Compatibility cannot be read: x.y\nThe compatibility in compat.json cannot be read: q.r";
    auto said_once = [](PluginManagerDialog& dialog) {
      const QStringList notices = dialog.notice_label()->text().split('\n');
      QCOMPARE(notices.size(), 2);
      QVERIFY2(notices[0].startsWith("the owners record ") && notices[1].startsWith("the record of failed setups "),
               qPrintable(notices.join(" | ")));
      for (const QString& notice : notices) QVERIFY2(notice.contains(" cannot be read: "), qPrintable(notice));
      QVERIFY(dialog.notice_label()->isVisible());
    };
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      // As soon as it opens.
      said_once(dialog);
      PluginListWidget* installed = dialog.installed_tab();
      show_tab(dialog, installed);
      PluginCard* other = nullptr;
      PluginCard* compat = nullptr;
      QVERIFY(wait_until([&] {
        other = card_of(*installed, "", plugins() / "pkg_other");
        compat = card_of(*installed, "", plugins() / "pkg_compat");
        return other && compat && !installed->update_checker();
      }));
      QVERIFY2(card_text(other, "card_record_note").startsWith("The manifest other.json cannot be read: "),
               qPrintable(card_text(other, "card_record_note")));
      QCOMPARE(card_text(compat, "card_compatibility_note"), compat_notes);
      PluginListWidget* store = dialog.install_tab();
      show_tab(dialog, store);
      QVERIFY(wait_until([&] { return listed(*store) && card_of(*store, "other") && card_of(*store, "compat_tool"); }));
      QVERIFY2(card_text(card_of(*store, "other"), "card_record_note").startsWith("The manifest other.json cannot be read: "),
               qPrintable(card_text(card_of(*store, "other"), "card_record_note")));
      QCOMPARE(card_text(card_of(*store, "compat_tool"), "card_compatibility_note"), compat_notes);
      // Loaded again (a refresh): each record is still said once.
      QTest::mouseClick(dialog.refresh_btn(), Qt::LeftButton);
      QVERIFY(wait_until([&] { return dialog.refresh_btn()->isEnabled() && listed(*store); }));
      said_once(dialog);
    }));
    clear_folder(plugins());
  }

  // Three packages whose setup failed: the editor started afterwards runs
  // none again and names them in one notice once its window shows, each
  // line whole in its list.
  void the_packages_whose_setup_failed_are_named_in_one_notice_after_start_up() {
    for (const char* name : {"pkg_first", "pkg_second"})
      write_text(plugins() / name / "external_libs" / (std::string("quorvel_") + (name + 4) + "-1.0-py3-none-any.whl"),
                 "not a zip archive");
    // One whose entry runs over several lines, with words the list may only
    // wrap anywhere.
    write_text(plugins() / "pkg_third" / "external_libs" / "post_commands.json", "{\"pip_dependencies\": [\"quorvel-x\"], \"quor");
    QStringList splash;
    QElapsedTimer clock;
    for (int start = 0; start < 2; ++start) {
      BoxRecorder boxes;
      // Its list shows each entry whole, two-line ones too.
      bool whole = false;
      QString why;
      boxes.on_box = [&](const BoxRecorder::Box& box) {
        QApplication::processEvents();
        whole = list_shown_whole(box, &why);
      };
      splash.clear();
      clock.start();
      ui::MainWindow window([&](const QString& text) { splash << text; });
      qInfo("start %d took %lld ms", start + 1, clock.elapsed());
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      // The notices wait for an event loop, as the program's.
      QEventLoop loop;
      QTimer look;
      QObject::connect(&look, &QTimer::timeout, [&] {
        if (boxes.shown("Plugin Setup Failed") && !QApplication::activeModalWidget()) loop.quit();
      });
      look.start(50);
      QTimer::singleShot(30000, &loop, &QEventLoop::quit);
      loop.exec();
      QVERIFY2(boxes.shown("Plugin Setup Failed"), qPrintable(boxes.all()));
      QCOMPARE(int(boxes.boxes.size()), 1);
      const QStringList lines = boxes.boxes.front().lines.split('\n');
      QCOMPARE(lines.size(), 3);
      QVERIFY2(lines.filter("pkg_third: The install description external_libs/post_commands.json of pkg_third cannot "
                            "be read: ").size() == 1,
               qPrintable(lines.join(" | ")));
      QVERIFY2(lines[0].startsWith("pkg_first: The installation of quorvel_first-1.0-py3-none-any.whl (uv pip "
                                   "install) exited with status "),
               qPrintable(lines[0]));
      QVERIFY2(lines.filter("pkg_second: ").size() == 1, qPrintable(lines.join(" | ")));
      QVERIFY2(whole, qPrintable(why));
      // The first start tried them; the next one does not.
      QCOMPARE(splash.contains("Startup: Installing dependencies for pkg_first..."), start == 0);
      QCOMPARE(splash.contains("Startup: The setup of pkg_first failed before: not tried again"), start == 1);
    }
    clear_folder(plugins());
  }

  // A post-install command that starts a helper process and exits with
  // status 1, installed from the Downloaded tab: the box says it exited
  // with status 1 (the step ended with it, not with its time-out) and the
  // helper is gone. The package changed afterwards: the next start runs
  // none of its setup, and its notice names the change.
  void a_setup_that_leaves_a_process_running_ends_with_its_exit_and_no_start_runs_it_again() {
    clear_folder(plugins());
    const fs::path pid_file = scratch_ / "helper.pid";
    fs::remove(pid_file);
    const QString code = "import subprocess, sys\nchild = subprocess.Popen([sys.executable, '-c', 'import time; "
                         "time.sleep(300)'])\nopen(" + QString::fromStdString(python_str_repr(pid_file.string())) +
                         ", 'w').write(str(child.pid))\nprint('started a helper')";
    const fs::path archive = signed_archive(downloads(), "leaving_tool", "leaving", Setup::Printing, code);
    BoxRecorder boxes;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QVERIFY(press_card(dialog, dialog.downloaded_tab(), "", "Install", archive));
      QVERIFY2(wait_until([&] { return !boxes.boxes.empty(); }, 240000), qPrintable(boxes.all()));
    }));
    QCOMPARE(boxes.boxes.front().title, QString(ui::plugin_manager::INSTALLED_WITH_ERRORS_TITLE));
    QVERIFY2(boxes.boxes.front().lines.contains(" of quorvel_hold-1.0-py3-none-any.whl exited with status 1.\nIts "
                                                "output began:\n    started a helper"),
             qPrintable(boxes.boxes.front().lines));
    const pid_t helper = std::stoi(read_text(pid_file));
    QVERIFY2(wait_until([&] { return !process_stat_fields(helper) || process_stat_fields(helper)->front() == "Z"; }),
             "the helper still runs");

    write_text(plugins() / "pkg_leaving" / "external_libs" / "notes.txt", "a new file: another copy of the package");
    QElapsedTimer clock;
    clock.start();
    OtherEditor other;
    other.start("start", child_environment());
    QVERIFY2(other.ended_well(180000), qPrintable(other.output()));
    qInfo("the start with the changed failed package took %lld ms (with 3 s of its notices)", clock.elapsed());
    QVERIFY2(!other.said("Installing dependencies for pkg_leaving") && !other.said("Running setup for"),
             qPrintable(other.output()));
    QVERIFY2(other.said("SPLASH Startup: The setup of pkg_leaving failed before: not tried again"),
             qPrintable(other.output()));
    QVERIFY2(other.said("NOTICE Plugin Setup Failed: pkg_leaving: The post-install command of "
                        "quorvel_hold-1.0-py3-none-any.whl exited with status 1. The package or the private "
                        "environment changed since: Retry Setup may now go through."),
             qPrintable(other.output()));
    clear_folder(plugins());
    clear_folder(downloads());
  }

  // A failing post-install command that prints every secret form (the
  // last on a line without an end): the box, the editor's standard output,
  // the card's note and its tooltip, the record, the failure log and the
  // next start's notice hold only the blanked form.
  void secrets_a_setup_prints_are_blanked_on_every_surface() {
    clear_folder(plugins());
    const fs::path archive = signed_archive(scratch_ / "secretive", "secret_tool", "secret", Setup::Printing,
                                            printing_secrets());
    OtherEditor installing;
    installing.start("install", child_environment(archive.string()));
    QVERIFY2(installing.ended_well(240000), qPrintable(installing.output()));
    QVERIFY2(installing.said("BOX " + QString(ui::plugin_manager::INSTALLED_WITH_ERRORS_TITLE)),
             qPrintable(installing.output()));
    QVERIFY2(installing.said("LINE     password=***"), qPrintable(installing.output()));
    QString note, tooltip;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      show_tab(dialog, dialog.installed_tab());
      PluginCard* card = nullptr;
      QVERIFY(wait_until([&] { return (card = card_of(*dialog.installed_tab(), "", plugins() / "pkg_secret")); }));
      auto* label = card->findChild<QLabel*>("card_setup_note");
      QVERIFY(label);
      note = label->text();
      tooltip = label->toolTip();
    }));
    OtherEditor starting;
    starting.start("start", child_environment());
    QVERIFY2(starting.ended_well(180000), qPrintable(starting.output()));
    QVERIFY2(starting.said("NOTICE Plugin Setup Failed: pkg_secret: "), qPrintable(starting.output()));
    const std::pair<const char*, QString> surfaces[] = {
        {"the installing editor (its box and standard output)", installing.output()},
        {"the card's note", note},
        {"the card's tooltip", tooltip},
        {"the record", QString::fromStdString(read_text(setup_failures_path(plugins())))},
        {"the failure log", QString::fromStdString(read_text(environment_->layout.user_data_path /
                                                             "installation_plugin" / "log"))},
        {"the next start (its notice and standard output)", starting.output()},
    };
    for (const auto& [surface, text] : surfaces) {
      QVERIFY2(!text.isEmpty(), surface);
      for (const SecretLine& line : SECRET_LINES)
        QVERIFY2(!text.contains(line.secret), qPrintable(QString(surface) + " shows " + line.secret));
      QVERIFY2(!text.contains("unended-s3cret"), surface);
    }
    clear_folder(plugins());
  }

  // An archive whose package folder is no module name is refused by the
  // store's Install with its reason, and nothing is installed; a package of
  // such a name placed by hand has a card that says its nodes cannot run and
  // whose Uninstall removes it.
  void a_package_whose_name_is_no_module_name_is_refused_and_one_placed_by_hand_is_removed() {
    clear_folder(plugins());
    const fs::path archive = signed_archive(downloads(), "hyphen_tool", "my-plugin");
    const fs::path by_hand = plugins() / "pkg_\u00fcn\u00ef c\u00f6d\u00e9";
    write_text(by_hand / "odd_nodes.json", "{\"version\": \"1.0\", \"nodes\": []}");
    BoxRecorder boxes;
    QVERIFY(in_plugin_manager(*window_, "Manage Plugins...", [&](PluginManagerDialog& dialog) {
      QVERIFY(press_card(dialog, dialog.downloaded_tab(), "", "Install", archive));
      QVERIFY2(wait_until([&] { return !boxes.boxes.empty(); }, 120000), qPrintable(boxes.all()));
      QCOMPARE(boxes.boxes.front().title, QString("Error"));
      QVERIFY2(boxes.boxes.front().text.contains("Cannot install 'pkg_my-plugin': its name is no module name, so its "
                                                 "nodes could never run"),
               qPrintable(boxes.boxes.front().text));
      QVERIFY(!fs::exists(plugins() / "pkg_my-plugin"));

      PluginListWidget* installed = dialog.installed_tab();
      show_tab(dialog, installed);
      PluginCard* card = nullptr;
      QVERIFY(wait_until([&] { return (card = card_of(*installed, "", by_hand)) != nullptr; }));
      QVERIFY2(card_text(card, "card_record_note").contains("is no module name: the nodes of this package cannot run"),
               qPrintable(card_text(card, "card_record_note")));
      QVERIFY(press_card(dialog, installed, "", "Uninstall", by_hand));
      QVERIFY2(wait_until([&] { return !fs::exists(by_hand); }, 60000), qPrintable(boxes.all()));
    }));
    clear_folder(plugins());
    clear_folder(downloads());
  }

  // A termination signal while the editor's own installation runs a
  // post-install command that holds on: the editor ends at once, and the
  // command with it.
  void a_termination_signal_ends_the_editor_during_an_installation() {
    fs::remove(ready_file());
    fs::remove(release_file());
    const fs::path archive = signed_archive(scratch_ / "terminated", HOLD_ID, "hold", Setup::Holding);
    OtherEditor other;
    other.start("terminate", child_environment(archive.string()));
    QVERIFY2(wait_until([&] { return fs::exists(ready_file()); }, 180000), qPrintable(other.output()));
    const pid_t held = std::stoi(read_text(ready_file()));
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(::kill(pid_t(other.pid()), SIGTERM), 0);
    QVERIFY2(other.ended_well(30000), qPrintable(other.output()));
    qInfo("the editor ended %lld ms after the signal", clock.elapsed());
    QVERIFY2(!process_stat_fields(held) || process_stat_fields(held)->front() == "Z", "the command still runs");
    QVERIFY(!fs::exists(release_file()));
    clear_folder(plugins());
  }
};

// The other editors: "hold" installs QUORVEL_STORE_ARCHIVE through its main
// window; "start" only starts, its splash texts and the longest time its
// user-interface thread went unanswered while the splash said it waits
// printed.
int child_editor(const QByteArray& mode) {
  ui::set_plugin_installer_layout(private_layout(qEnvironmentVariable("QUORVEL_STORE_LAYOUT").toStdString()));
  auto print = [](const QString& line) {
    std::printf("%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
  };
  if (mode == "hold") {
    ui::MainWindow window;
    BoxRecorder boxes;
    window.install_plugin_from_path(qEnvironmentVariable("QUORVEL_STORE_ARCHIVE"));
    if (!wait_until([&] { return !boxes.boxes.empty(); }, 240000)) return 1;
    print("HELD: " + boxes.boxes.front().title + ": " + boxes.boxes.front().text);
    return boxes.boxes.front().title == "Plugin Installed" ? 0 : 1;
  }
  if (mode == "install") {
    // The box an installation of this editor ends with, as a user sees it.
    ui::MainWindow window;
    BoxRecorder boxes;
    window.install_plugin_from_path(qEnvironmentVariable("QUORVEL_STORE_ARCHIVE"));
    if (!wait_until([&] { return !boxes.boxes.empty(); }, 240000)) return 1;
    print("BOX " + boxes.boxes.front().title + ": " + boxes.boxes.front().text);
    for (const QString& line : boxes.boxes.front().lines.split('\n')) print("LINE " + line);
    return 0;
  }
  if (mode == "terminate") {
    // As the program's entry hooks the signals to its window.
    ui::MainWindow window;
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::termination_requested, &window,
                     [&window](int) { window.exit_without_asking(); });
    window.show();
    window.install_plugin_from_path(qEnvironmentVariable("QUORVEL_STORE_ARCHIVE"));
    QApplication::exec();
    print("ENDED");
    return 0;
  }
  bool waiting = false;
  qint64 longest = 0;
  QElapsedTimer since;
  since.start();
  QTimer ticks;
  ticks.setInterval(10);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const qint64 gap = since.restart();
    if (waiting) longest = std::max(longest, gap);
  });
  ticks.start();
  ui::MainWindow window([&](const QString& text) {
    print("SPLASH " + text);
    waiting = text == QString::fromUtf8(INSTALLER_WAITING_TEXT);
    since.restart();
  });
  print("WAIT_GAP " + QString::number(longest));
  print("STARTED");
  // The notices after start-up, once the window shows and its event loop runs.
  BoxRecorder boxes;
  window.show();
  QEventLoop loop;
  QTimer::singleShot(3000, &loop, &QEventLoop::quit);
  loop.exec();
  for (const auto& box : boxes.boxes)
    for (const QString& line : box.lines.split('\n')) print("NOTICE " + box.title + ": " + line);
  return 0;
}

int main(int argc, char** argv) {
  return account_program_main<PluginManagerWindowTest>(argc, argv, child_editor);
}

#include "plugin_manager_window_test.moc"
