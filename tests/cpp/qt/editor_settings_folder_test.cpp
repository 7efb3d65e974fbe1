// Runs of the assembled editor from the source tree (this program started
// again as a child), with a private HOME and no settings folder named: in
// the first a shortcut is changed in the shortcuts editor with real input
// and saved; the settings file is then in the user's configuration folder,
// the checkout is as it was; in the second run the key typed on the canvas
// does what the saved shortcut says. With XDG_DATA_HOME set, the user's data
// goes there, and data kept at the usual place before is still found.

#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include "../test_environment.h"
#include "child_run.h"
#include "editor_fixture.h"
#include "foundation/constants.h"
#include "foundation/python_runtime.h"
#include "private_environment.h"
#include "services/plugin_installer.h"
#include "shortcuts_steps.h"
#include "ui/appearance/appearance_window.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/shell/quorvel_application.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;
using quorvel::testing::read_text;
namespace fs = std::filesystem;

namespace {

const char* const RUN = "QUORVEL_SETTINGS_RUN";

fs::path user_settings_file(const fs::path& home) { return home / ".config" / "Harvolinde" / "app.config.json"; }

fs::path shipped_settings_file() { return constants().QUORVEL_PATH / "config" / "project_configuration" / "app.config.json"; }

// git's view of the checkout (empty outside a git checkout).
QString checkout_status() {
  QProcess git;
  git.start("git", {"-C", QString::fromStdString(get_root_path().string()), "status", "--porcelain",
                    "--untracked-files=all"});
  if (!git.waitForFinished(60000) || git.exitCode() != 0) return {};
  return QString::fromUtf8(git.readAllStandardOutput());
}

}  // namespace

// One run of the editor; the environment variable says which.
class SettingsRun : public QObject {
  Q_OBJECT
  std::unique_ptr<testing::PrivateEnvironment> environment_;
  std::unique_ptr<Editor> editor_;

 private Q_SLOTS:
  void initTestCase() {
    environment_ = std::make_unique<testing::PrivateEnvironment>();
    set_plugin_installer_layout(environment_->layout);
    editor_ = std::make_unique<Editor>();
    QVERIFY(editor_->exposed());
  }
  void cleanupTestCase() {
    editor_.reset();
    set_plugin_installer_layout(std::nullopt);
  }

  void run() {
    const fs::path home = qEnvironmentVariable("HOME").toStdString();
    if (qgetenv(RUN) == "data") {
      // The theme editor lists the user's themes from the data folder.
      QStringList themes;
      QListWidget* list = editor_->window().appearance_window()->themes_list();
      for (int row = 0; row < list->count(); ++row) themes << list->item(row)->text();
      QVERIFY2(themes.contains("Kept Theme"), qPrintable(themes.join(", ")));
      return;
    }
    // Where the shortcuts editor and the theme editor write (both through the store).
    QCOMPARE(*DataManager::data_file(data_keys::APP_CONFIG), user_settings_file(home));
    QCOMPARE(*DataManager::data_file(data_keys::THEME), user_settings_file(home).parent_path() / "theme.json");
    if (qgetenv(RUN) == "change") {
      QString feedback;
      in_shortcuts_editor(*editor_, [&](ShortcutsWindow& dialog) {
        capture(dialog, "create_comment_box", Qt::Key_J, Qt::ControlModifier);
        QTest::mouseClick(dialog.save_button(), Qt::LeftButton);
        feedback = dialog.save_button()->text();
      });
      QCOMPARE(feedback, QString::fromUtf8("\u2713 Saved!"));
      return;
    }
    // The next run: the saved key frames the selected node in a comment box.
    QCOMPARE(editor_->canvas().event_handler()->shortcuts().at("create_comment_box"),
             QKeySequence("Ctrl+J", QKeySequence::NativeText));
    NodePtr print = editor_->place(PRINT, {0, 0});
    editor_->click(editor_->title_pos(*print));
    QTRY_VERIFY(node_ui_of(*print)->isSelected());
    editor_->key(Qt::Key_J, Qt::ControlModifier);
    QTRY_COMPARE(editor_->graph().comment_boxes().size(), size_t(1));
  }
};

class EditorSettingsFolderTest : public QObject {
  Q_OBJECT

  static testing::ChildRun start(const QString& what, const QString& home, const QString& data_home = "<unset>") {
    QProcessEnvironment changes;
    changes.insert("HOME", home);
    changes.insert("QUORVEL_SETTINGS_DIR", "<unset>");
    changes.insert("XDG_CONFIG_HOME", "<unset>");
    changes.insert("XDG_DATA_HOME", data_home);
    testing::ChildRun run = testing::run_child_program(RUN, what, changes, 240000);
    if (run.exit_code != 0) qWarning().noquote() << run.output;
    return run;
  }

 private Q_SLOTS:
  void a_saved_shortcut_is_back_in_the_next_run_and_the_checkout_stays_as_it_was() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString status = checkout_status();
    const std::string shipped = read_text(shipped_settings_file());

    QCOMPARE(start("change", home.path()).exit_code, 0);
    const fs::path file = user_settings_file(home.path().toStdString());
    const json saved = json::parse(read_text(file));
    QCOMPARE(QString::fromStdString(saved["shortcuts"]["create_comment_box"]["current"].get<std::string>()),
             QString("Ctrl+J"));
    QCOMPARE(checkout_status(), status);
    QVERIFY(read_text(shipped_settings_file()) == shipped);

    QCOMPARE(start("check", home.path()).exit_code, 0);
    QCOMPARE(checkout_status(), status);
  }

  // XDG_DATA_HOME set: the data folder is there, with nothing made at the
  // usual place; a user whose data is at the usual place (from before the
  // variable was set) keeps it: a theme kept there is listed, and nothing
  // is made under XDG_DATA_HOME.
  void the_data_folder_follows_xdg_data_home_and_data_kept_before_is_found_data() {
    QTest::addColumn<bool>("kept_before");
    QTest::newRow("no data before") << false;
    QTest::newRow("data at the usual place") << true;
  }
  void the_data_folder_follows_xdg_data_home_and_data_kept_before_is_found() {
    QFETCH(bool, kept_before);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const fs::path usual = fs::path(home.path().toStdString()) / ".local" / "share" / "Harvolinde";
    const fs::path chosen = fs::path(home.path().toStdString()) / "xdg data" / "Harvolinde";
    const fs::path kept = (kept_before ? usual : chosen) / "themes" / "kept_theme.json";
    fs::create_directories(kept.parent_path());
    fs::copy_file(constants().BUILTIN_THEMES_PATH / "default.json", kept);
    QCOMPARE(start("data", home.path(), QString::fromStdString(chosen.parent_path().string())).exit_code, 0);
    const fs::path used = kept_before ? usual : chosen;
    for (const char* made : {"plugins", "themes", "config/all_nodes.json"})
      QVERIFY2(fs::exists(used / made), made);
    QVERIFY(!fs::exists(kept_before ? chosen : usual));
  }
};

int main(int argc, char** argv) {
  if (!quorvel::testing::has_ctest_environment(argv[0])) return 1;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  constants();
  QuorvelApplication app(argc, argv);
  python::start_interpreter();
  app.apply_theme_look();
  pybind11::gil_scoped_release release;
  if (qEnvironmentVariableIsSet(RUN)) {
    SettingsRun run;
    return quorvel::testing::verdict(QTest::qExec(&run, argc, argv));
  }
  EditorSettingsFolderTest test;
  return quorvel::testing::verdict(QTest::qExec(&test, argc, argv));
}

#include "editor_settings_folder_test.moc"
