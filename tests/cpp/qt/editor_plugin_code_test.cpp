// A plug-in node's code file as the assembled editor compiles and runs it:
// signed archives through the real installer, the menu bar's Compile and
// Run buttons, a real graph process. A code file that defines no node class,
// has a syntax error, raises, exits or is interrupted at import is a compile
// error on its node, naming the file and the Python error (no run starts);
// code changed after a good compile is what the next compile, and the next
// Run, loads; a package another editor of the same user removes after the
// compile makes Run compile again and fail on the node (no graph process,
// no traceback), a run admitted just before says why in its console, and
// once that editor installs it again the node compiles and runs.

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "../run_layout_support.h"
#include "editor_fixture.h"
#include "foundation/constants.h"
#include "other_editor.h"
#include "qt_test_main.h"
#include "services/execution_manager.h"
#include "signing_keys.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

namespace fs = std::filesystem;

// The run-time module of a sound node: prints when it runs.
const char* SOUND_CODE = R"py(from typing import Any

from Quorvel.core.compiled_node import CompiledNode


class EchoNode(CompiledNode):
    def execute(self, **kwargs) -> Any:
        print("echo ran", flush=True)
        return {}
)py";

// <scratch>/<plugin>.zip holding pkg_<plugin> with one node, "Echo" of type
// plugins.<plugin>.echo, whose compiled/echo.py is `code`; its signature
// beside it.
fs::path signed_archive(const testing::SigningKeys& keys, const fs::path& scratch, const std::string& plugin,
                        const std::string& code) {
  const fs::path source = scratch / ("source_" + plugin);
  fs::remove_all(source);
  const std::string package = "pkg_" + plugin;
  const json node = {{"id", 9910}, {"name", "Echo"}, {"type", plugin + ".echo"}, {"category", "Test"},
                     {"description", "Echo"}, {"main_input", true}, {"main_output", true},
                     {"parameters", json::array()}, {"fields", json::array()}, {"outputs", json::array()}};
  testing::write_text(source / package / (plugin + "_nodes.json"),
                      json{{"version", "1.0.0"}, {"nodes", {node}}}.dump(2));
  testing::write_text(source / package / "compiled" / "echo.py", code);
  const fs::path archive = scratch / (plugin + ".zip");
  fs::remove(archive);
  QProcess zip;
  zip.setWorkingDirectory(QString::fromStdString(source.string()));
  zip.start("/usr/bin/python3", {"-c", "import shutil, sys; shutil.make_archive(sys.argv[1], 'zip', '.', sys.argv[2])",
                                 QString::fromStdString((scratch / plugin).string()), QString::fromStdString(package)});
  if (!zip.waitForFinished(60000) || zip.exitCode() != 0) qFatal("cannot make the archive");
  testing::write_text(archive.string() + ".sig", keys.sign(archive));
  return archive;
}

}  // namespace

class EditorPluginCodeTest : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  fs::path scratch_;
  RunLayout layout_;
  testing::SigningKeys keys_;
  std::unique_ptr<Editor> editor_;

  MainWindow& window() const { return editor_->window(); }
  ExecutionManager& runs() const { return *window().execution_manager(); }

  // The window's own installation of `archive`, as its store's Install
  // does; the box it ends with is answered.
  void install(const fs::path& archive) {
    QString title;
    Editor::when_modal([&title](QWidget& box) {
      for (auto* label : box.findChildren<QLabel*>())
        if (title.isEmpty() && !label->text().isEmpty()) title = label->text();
      if (auto* message = qobject_cast<CustomMessageBox*>(&box)) message->done(CustomMessageBox::Ok);
    });
    window().install_plugin_from_path(QString::fromStdString(archive.string()));
    QVERIFY(testing::wait_until([&] { return !title.isEmpty(); }, 240000));
    QCOMPARE(title, QString("Plugin Installed"));
    QVERIFY(testing::wait_until([&] { return !window().project_reload_pending(); }));
    Editor::settle();
  }

  // Another editor of the same user installs or removes a package, on the
  // same folders as this one.
  void another_editor(const QString& action, const fs::path& target) {
    QString said;
    QVERIFY2(testing::other_editor_installer(action, target, layout_, said), qPrintable(said));
  }

  // Begin -> Echo of `plugin`; the Echo node.
  NodePtr begin_to_echo(const std::string& plugin) {
    NodePtr echo = editor_->place("plugins." + plugin + ".echo", {350, 0});
    wire(editor_->begin()->get_main_exit_port(), echo->get_main_entry_port());
    Editor::settle();
    return echo;
  }

  // The menu bar's Compile button; whether the compile succeeded.
  bool click_compile() {
    bool ended = false, succeeded = false;
    QObject watcher;
    QObject::connect(runs().signals(), &ExecutionSignals::compilation_finished, &watcher, [&](bool ok, bool) {
      ended = true;
      succeeded = ok;
    });
    QTest::mouseClick(window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    if (!testing::wait_until([&] { return ended; }, 120000)) return false;
    Editor::settle();
    return succeeded;
  }

  // The menu bar's Run button while the program is not current: true when
  // a run started after its compile.
  bool run_compiles_and_fails() {
    bool started = false;
    QObject watcher;
    QObject::connect(runs().signals(), &ExecutionSignals::execution_started, &watcher, [&] { started = true; });
    QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton);
    if (!testing::wait_until([&] { return !runs().is_compiling(); }, 120000)) return true;
    Editor::settle();
    return started || runs().has_execution_context();
  }

  QString console_text() {
    window().execution_window()->text_area->refresh();
    return window().execution_window()->text_area->toPlainText();
  }

  // The menu bar's Run button, the program compiled and current: what the
  // console shows of the run, and whether a graph process was started.
  QString click_run(bool& graph_started) {
    const qsizetype mark = console_text().size();
    const auto before = runs().execution_process();
    bool ended = false;
    QObject watcher;
    QObject::connect(runs().signals(), &ExecutionSignals::run_finished, &watcher,
                     [&](const RunOutcome&) { ended = true; });
    QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton);
    if (!testing::wait_until([&] { return ended; }, 120000)) return "(no end of the run)";
    Editor::settle();
    graph_started = runs().execution_process() != before;
    return console_text().mid(mark);
  }

 private Q_SLOTS:
  void initTestCase() {
    if (const char* lacking = quorvel::testing::lacking_ctest_variable({"QUORVEL_SOURCE_DIR", "QUORVEL_BUILD_DIR"}))
      QFAIL(qPrintable(QString("%1 is not set: run this test through ctest").arg(lacking)));
    QVERIFY(tmp_.isValid());
    QVERIFY(keys_.make());
    scratch_ = fs::path(tmp_.path().toStdString()) / "scratch";
    testing::init_test_layout(layout_, tmp_.path().toStdString());
    QCOMPARE(testing::make_test_venv(layout_), 0);
    // The installation trusts the key this test signs with.
    fs::create_directories(layout_.root / "keys");
    fs::copy_file(keys_.public_key(), layout_.root / "keys" / "public_key.pem");
    set_plugin_installer_layout(layout_);
  }

  void init() {
    editor_ = std::make_unique<Editor>();
    QVERIFY(editor_->exposed());
    runs().set_layout(layout_);
  }

  void cleanup() {
    runs().stop_execution();
    runs().wait_for_completion(60);
    editor_.reset();
  }

  void a_code_file_that_gives_no_class_is_a_compile_error_on_the_node_data() {
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("python_error");
    QTest::newRow("no class") << "echo_no_class" << "VALUE = 1\n"
                              << "ValueError: No CompiledNode subclass found in ";
    QTest::newRow("a syntax error") << "echo_syntax" << "def broken(:\n    pass\n"
                                    << "SyntaxError: invalid syntax (echo.py, line 1)";
    QTest::newRow("raises at import") << "echo_raises" << "raise RuntimeError('broken on purpose')\n"
                                      << "RuntimeError: broken on purpose";
    QTest::newRow("exits at import") << "echo_exits" << "import sys\nsys.exit(3)\n" << "SystemExit: 3";
    QTest::newRow("interrupted at import") << "echo_interrupted" << "raise KeyboardInterrupt('stop here')\n"
                                           << "KeyboardInterrupt: stop here";
  }
  void a_code_file_that_gives_no_class_is_a_compile_error_on_the_node() {
    QFETCH(QString, plugin);
    QFETCH(QString, code);
    QFETCH(QString, python_error);
    install(signed_archive(keys_, scratch_, plugin.toStdString(), code.toStdString()));
    NodePtr echo = begin_to_echo(plugin.toStdString());
    QVERIFY(!click_compile());
    // The node's banner names the file and the Python error.
    QTRY_VERIFY(echo->error_state);
    const QString banner = QString::fromStdString(echo->error_message.value_or(""));
    QVERIFY2(banner.startsWith("Node 'Echo': Its code file pkg_" + plugin + "/compiled/echo.py gives no node class: " +
                               python_error),
             qPrintable(banner));
    QVERIFY(!runs().has_execution_context());
    // Run compiles first, and runs nothing.
    bool started = false;
    QObject watcher;
    QObject::connect(runs().signals(), &ExecutionSignals::execution_started, &watcher, [&] { started = true; });
    QTest::mouseClick(window().menu_bar()->execute_action_btn(), Qt::LeftButton);
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling(); }));
    Editor::settle();
    QVERIFY(!started);
    QVERIFY(!runs().has_execution_context());
  }

  void a_package_removed_after_the_compile_refuses_the_run_and_compiles_again_once_it_is_back() {
    const std::string plugin = "echo_sound";
    const fs::path archive = signed_archive(keys_, scratch_, plugin, SOUND_CODE);
    install(archive);
    NodePtr echo = begin_to_echo(plugin);
    QVERIFY(click_compile());
    bool graph_started = false;
    QVERIFY(click_run(graph_started).contains("echo ran"));
    QVERIFY(graph_started);
    QCOMPARE(window().execution_window()->status_label->text(), QString("Finished"));

    // Removed by another editor: what was compiled is gone.
    another_editor("uninstall", constants().USER_PLUGINS_PATH / ("pkg_" + plugin));
    QVERIFY(!fs::exists(constants().USER_PLUGINS_PATH / ("pkg_" + plugin)));
    QVERIFY(!runs().is_compile_current());
    // A run admitted before the compile was found stale (the package went
    // in between): refused before any graph starts, and its console says
    // why and that it failed, never an empty "Finished".
    const qsizetype mark = console_text().size();
    bool ended = false;
    RunOutcome outcome;
    QObject watcher;
    QObject::connect(runs().signals(), &ExecutionSignals::run_finished, &watcher, [&](const RunOutcome& o) {
      ended = true;
      outcome = o;
    });
    const auto before = runs().execution_process();
    QVERIFY(runs().execute());
    QVERIFY(testing::wait_until([&] { return ended; }, 60000));
    Editor::settle();
    QVERIFY(!outcome.success);
    QCOMPARE(runs().execution_process(), before);
    const QString refused = console_text().mid(mark);
    QVERIFY2(refused.contains("[ERROR] Run refused: Missing package definition: " + QString::fromStdString(plugin)),
             qPrintable(refused));
    QVERIFY2(!refused.contains("Traceback") && !refused.contains("echo ran"), qPrintable(refused));
    QCOMPARE(window().execution_window()->status_label->text(), QString("Failed"));
    QTRY_VERIFY(echo->error_state);
    QCOMPARE(echo->error_message.value_or(""), "Missing package definition: " + plugin);
    // Run compiles first, and the compile refuses on the node: nothing runs.
    QVERIFY(!run_compiles_and_fails());
    QCOMPARE(echo->error_message.value_or(""), "Missing package definition: " + plugin);
    QVERIFY(!click_compile());

    // Installed again by that editor: this one compiles and runs the node,
    // without a reload.
    another_editor("install", archive);
    QVERIFY(click_compile());
    QVERIFY(!echo->error_state);
    QVERIFY2(click_run(graph_started).contains("echo ran"), qPrintable(console_text()));
    QVERIFY(graph_started);
  }

  // The installed node's code file edited in place, in one editor: each
  // Compile, and each Run after a change, loads the file as it is now; a
  // breakage is the node's compile error, never a traceback of the run.
  void code_changed_after_a_good_compile_is_loaded_again() {
    const std::string plugin = "echo_edited";
    install(signed_archive(keys_, scratch_, plugin, SOUND_CODE));
    NodePtr echo = begin_to_echo(plugin);
    const fs::path code = constants().USER_PLUGINS_PATH / ("pkg_" + plugin) / "compiled" / "echo.py";
    const QString file = "Node 'Echo': Its code file pkg_" + QString::fromStdString(plugin) + "/compiled/echo.py";
    auto saying = [](const char* words) {
      std::string text = SOUND_CODE;
      text.replace(text.find("echo ran"), 8, words);
      return text;
    };
    QVERIFY(click_compile());
    bool graph_started = false;
    QVERIFY(click_run(graph_started).contains("echo ran"));
    struct Step {
      const char* name;
      std::string code;
      bool compile_first;     // Compile clicked before Run
      QString error;          // the node's compile error; empty: it runs
      const char* printed;    // what its run prints
    };
    const Step steps[] = {
        {"broken, then Compile", "def broken(:\n    pass\n", true,
         file + " gives no node class: SyntaxError: invalid syntax (echo.py, line 1)", nullptr},
        {"mended, then Compile", saying("echo mended"), true, {}, "echo mended"},
        {"changed, then Run alone", saying("echo changed"), false, {}, "echo changed"},
        {"exits at import, then Run alone", "import sys\nsys.exit(3)\n", false,
         file + " gives no node class: SystemExit: 3", nullptr},
        {"mended again, then Run alone", saying("echo back"), false, {}, "echo back"},
    };
    for (const Step& step : steps) {
      testing::write_text(code, step.code);
      if (step.compile_first) {
        QCOMPARE(click_compile(), step.error.isEmpty());
      }
      if (!step.error.isEmpty()) {
        if (!step.compile_first) QVERIFY2(!run_compiles_and_fails(), step.name);
        QTRY_VERIFY(echo->error_state);
        const QString banner = QString::fromStdString(echo->error_message.value_or(""));
        QVERIFY2(banner.startsWith(step.error), qPrintable(QString(step.name) + ": " + banner));
        continue;
      }
      const QString printed = click_run(graph_started);
      QVERIFY2(graph_started && printed.contains(step.printed) && !printed.contains("Traceback"),
               qPrintable(QString(step.name) + ": " + printed));
      QVERIFY(!echo->error_state);
    }
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorPluginCodeTest)
#include "editor_plugin_code_test.moc"
