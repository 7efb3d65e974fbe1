// File commands and small things of the menu bar, driven on the real main
// window with real keys and clicks: File > New with unsaved edits asks and
// loses nothing; the Open and Save As dialogs start in the project's folder,
// else the last used one, else home; "Find & Replace..." shows its ampersand;
// Begin, GET and SET nodes opened from a file keep their theme outline.

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUndoCommand>
#include <QUndoStack>

#include "../ui/ui_test_support.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "qt_test_main.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/graph/node_ui.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/tab_widget.h"
#include "ui/shell/title_bar.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;

namespace {

// An edit that leaves the undo stack away from its clean state.
class Edit : public QUndoCommand {
 public:
  Edit() : QUndoCommand("edit") {}
  void redo() override {}
  void undo() override {}
};

QByteArray bytes_of(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList tab_texts(MainWindow& w) {
  QStringList texts;
  for (int i = 0; i < w.tab_widget()->count(); ++i) texts << w.tab_widget()->tabText(i);
  return texts;
}

// Clicks the button of that text on the next modal box, with the mouse;
// records the texts of the box's labels.
void click_on_next_box(const QString& button, QStringList* seen = nullptr) {
  testing::when_modal([button, seen](QWidget* box) {
    if (seen)
      for (auto* label : box->findChildren<QLabel*>()) *seen << label->text();
    if (QPushButton* b = testing::button_with_text(box, button))
      QTest::mouseClick(b, Qt::LeftButton);
    else
      box->close();
  });
}

// The next file dialog: hands over the folder it starts in, then chooses
// `file` (an empty text cancels it).
void answer_next_file_dialog(QString* start_folder, const QString& file = {}) {
  testing::when_modal([start_folder, file](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (!dialog) {
      widget->close();
      return;
    }
    *start_folder = dialog->directory().absolutePath();
    if (file.isEmpty()) return dialog->reject();
    dialog->selectFile(file);
    static_cast<QDialog*>(dialog)->accept();
  });
}

// The entry's text as a menu draws it: "&&" is one ampersand, a lone "&"
// marks a mnemonic and is not drawn.
QString shown_text(const QAction* action) {
  QString text = action->text();
  text.replace("&&", QChar(1)).remove('&').replace(QChar(1), '&');
  return text;
}

}  // namespace

class MainWindowFileCommandsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<MainWindow> window;

  void show_window() {
    window = std::make_unique<MainWindow>();
    window->resize(1200, 800);
    window->show();
    activate();
  }

  // A closed box leaves no window active: keys go to the main window again
  // once it is.
  void activate() {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }

  void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
    activate();
    QTest::keyClick(window.get(), key, modifiers);
  }

 private Q_SLOTS:
  void init() {
    qputenv("QUORVEL_TEST_MODE", "");
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
    // The dialogs may start at home: it must be there.
    QDir().mkpath(QDir::homePath());
  }
  void cleanup() {
    if (window) window->stack().setClean();
    window.reset();
  }

  void new_with_unsaved_edits_asks_and_cancel_leaves_the_file_byte_identical() {
    QTemporaryDir dir;
    const QString path = dir.filePath("open.qvl");
    show_window();
    QVERIFY(window->project_manager()->save_project(path.toStdString()) == ProjectManager::SaveResult::Saved);
    const QByteArray saved = bytes_of(path);
    QVERIFY(!saved.isEmpty());
    // An edit a silent save would write into the file.
    window->add_new_tab("Unsaved");
    window->stack().push(new Edit);

    QStringList seen;
    click_on_next_box("Cancel", &seen);
    press(Qt::Key_N);
    QVERIFY(seen.contains("New"));
    QCOMPARE(bytes_of(path), saved);
    QCOMPARE(tab_texts(*window), (QStringList{"Group 1", "Unsaved", "+"}));
    QVERIFY(window->has_unsaved_changes());

    // Don't Save: a new project, and the file still as it was.
    click_on_next_box("Don't Save");
    press(Qt::Key_N);
    QCOMPARE(bytes_of(path), saved);
    QCOMPARE(tab_texts(*window), (QStringList{"Group 1", "+"}));
    QCOMPARE(window->windowTitle(), QString("Quorvel - Untitled Project"));
    QVERIFY(!window->project_manager()->current_file());
  }

  // Wherever unsaved edits are asked about, the buttons say what they do.
  void the_unsaved_changes_question_names_what_each_button_does_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("title");
    QTest::newRow("File > New by Ctrl+N") << "new" << "New";
    QTest::newRow("File > Open by Ctrl+O") << "open" << "Open";
    QTest::newRow("the title bar's close button") << "exit" << "Exit";
  }
  void the_unsaved_changes_question_names_what_each_button_does() {
    QFETCH(QString, gesture);
    QFETCH(QString, title);
    QTemporaryDir dir;
    const QString other = dir.filePath("other.qvl");
    show_window();
    QVERIFY(window->project_manager()->save_project(other.toStdString()) == ProjectManager::SaveResult::Saved);
    window->add_new_tab("Unsaved");
    window->stack().push(new Edit);
    QStringList labels, buttons;
    // Open chooses its file first, then asks.
    std::function<void(QWidget*)> answer = [&](QWidget* box) {
      if (auto* files = qobject_cast<QFileDialog*>(box)) {
        testing::when_modal(answer);
        files->selectFile(other);
        return static_cast<QDialog*>(files)->accept();
      }
      for (auto* label : box->findChildren<QLabel*>()) labels << label->text();
      buttons = testing::button_texts(box);
      if (QPushButton* cancel = testing::button_with_text(box, "Cancel")) QTest::mouseClick(cancel, Qt::LeftButton);
      else box->close();
    };
    testing::when_modal(answer);
    if (gesture == "new") press(Qt::Key_N);
    if (gesture == "open") press(Qt::Key_O);
    if (gesture == "exit") QTest::mouseClick(window->title_bar()->btn_close(), Qt::LeftButton);
    QTRY_VERIFY(!buttons.isEmpty());
    QVERIFY2(labels.contains(title), qPrintable(labels.join(" | ")));
    QVERIFY2(buttons.join("|").endsWith("Save|Don't Save|Cancel") && !buttons.contains("Yes") && !buttons.contains("No"),
             qPrintable(buttons.join("|")));
    // Cancel kept everything.
    QVERIFY(window->isVisible());
    QCOMPARE(tab_texts(*window), (QStringList{"Group 1", "Unsaved", "+"}));
  }

  void new_with_unsaved_edits_answered_save_writes_them_first() {
    QTemporaryDir dir;
    const QString path = dir.filePath("open.qvl");
    show_window();
    QVERIFY(window->project_manager()->save_project(path.toStdString()) == ProjectManager::SaveResult::Saved);
    window->add_new_tab("Kept");
    window->stack().push(new Edit);
    click_on_next_box("Save");
    press(Qt::Key_N);
    QVERIFY(bytes_of(path).contains("\"Kept\""));
    QCOMPARE(tab_texts(*window), (QStringList{"Group 1", "+"}));
    // Nothing unsaved: New asks nothing and writes nothing.
    const QByteArray before = bytes_of(path);
    press(Qt::Key_N);
    QCOMPARE(bytes_of(path), before);
  }

  void open_and_save_as_start_in_the_project_folder_else_the_last_used_else_home() {
    QTemporaryDir projects;
    QTemporaryDir elsewhere;
    show_window();
    QString start;

    // No project, nothing used yet: home, not the program's own folder.
    answer_next_file_dialog(&start);
    press(Qt::Key_O);
    QCOMPARE(start, QDir(QDir::homePath()).absolutePath());
    QVERIFY(QDir(start) != QDir(QDir::currentPath()));

    // Save As from home into a folder of the user's choice.
    answer_next_file_dialog(&start, projects.filePath("first.qvl"));
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(start, QDir(QDir::homePath()).absolutePath());
    QVERIFY(QFile::exists(projects.filePath("first.qvl")));

    // The project's folder, for Open and for Save As.
    answer_next_file_dialog(&start);
    press(Qt::Key_O);
    QCOMPARE(start, QDir(projects.path()).absolutePath());
    answer_next_file_dialog(&start);
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(start, QDir(projects.path()).absolutePath());

    // An untitled project: the folder used last, even when it was another.
    answer_next_file_dialog(&start, elsewhere.filePath("second.qvl"));
    press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_N);
    QVERIFY(!window->project_manager()->current_file());
    answer_next_file_dialog(&start);
    press(Qt::Key_O);
    QCOMPARE(start, QDir(elsewhere.path()).absolutePath());

    // A later run of the program: the last opened project's folder.
    window.reset();
    show_window();
    QVERIFY(!window->project_manager()->current_file() ||
            QDir(QString::fromStdString(window->project_manager()->current_file()->parent_path().string())) ==
                QDir(elsewhere.path()));
    window->project_manager()->new_project();
    answer_next_file_dialog(&start);
    press(Qt::Key_O);
    QCOMPARE(start, QDir(elsewhere.path()).absolutePath());
  }

  // Save As by its keys, "first" typed into the dialog and Return: the file
  // written is first.qvl, File > Open lists it under its filter, and a
  // second Save As of "first" asks before replacing it.
  void save_as_adds_the_extension_open_lists_the_project_and_replacing_is_asked() {
    QTemporaryDir dir;
    show_window();
    const QString written = dir.filePath("first.qvl");
    // The save dialog in `dir`, `name` typed into its name line and Return;
    // a replace question answered with `replace` (its text kept).
    auto save_as_typed = [&](const QString& name, const QString& replace, QString* asked) {
      testing::when_modal([&, name, replace, asked](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog) {
          widget->close();
          return;
        }
        dialog->setDirectory(dir.path());
        auto* line = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!line) return dialog->reject();
        // Watched only while Return is handled: a box comes up inside it.
        QTimer answer;
        answer.setInterval(5);
        QObject::connect(&answer, &QTimer::timeout, [&answer, dialog, replace, asked] {
          QWidget* box = QApplication::activeModalWidget();
          if (!box || box == dialog || !box->isVisible()) return;
          answer.stop();
          if (asked)
            for (auto* label : box->findChildren<QLabel*>()) *asked += label->text();
          if (QPushButton* b = testing::button_with_text(box, replace))
            QTest::mouseClick(b, Qt::LeftButton);
          else
            box->close();
        });
        answer.start();
        QTest::keyClicks(line, name);
        QTest::keyClick(line, Qt::Key_Return);
        // No to the replace question leaves the dialog up for another name.
        if (dialog->isVisible()) dialog->reject();
      });
      press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    };
    save_as_typed("first", "&No", nullptr);
    QTRY_VERIFY(QFile::exists(written));
    QVERIFY(!QFile::exists(dir.filePath("first")));
    QCOMPARE(QString::fromStdString(window->project_manager()->current_file()->string()), written);
    QCOMPARE(window->windowTitle(), QString("Quorvel - first.qvl"));

    // File > Open in that folder lists it.
    QStringList listed;
    testing::when_modal([&](QWidget* widget) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog) {
        widget->close();
        return;
      }
      dialog->setDirectory(dir.path());
      auto* view = dialog->findChild<QListView*>("listView");
      auto names = [&] {
        QStringList found;
        if (!view || !view->model()) return found;
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
          found << view->model()->index(row, 0, view->rootIndex()).data().toString();
        return found;
      };
      QTest::qWaitFor([&] { return names().contains("first.qvl"); }, 10000);
      listed = names();


      dialog->reject();
    });
    press(Qt::Key_O);
    QVERIFY2(listed.contains("first.qvl"), qPrintable(listed.join(", ")));

    // "first" again: the dialog asks about first.qvl; No keeps the file.
    window->add_new_tab("Later");
    const QByteArray before = bytes_of(written);
    QString asked;
    save_as_typed("first", "&No", &asked);
    QTRY_VERIFY(asked.contains("first.qvl"));
    QTest::qWait(50);
    QCOMPARE(bytes_of(written), before);
    // Yes replaces it.
    asked.clear();
    save_as_typed("first", "&Yes", &asked);
    QTRY_VERIFY(bytes_of(written).contains("\"Later\""));
    QVERIFY(asked.contains("first.qvl"));
  }

  // A name chosen without extension where no dialog added one (a platform
  // dialog): ".qvl" is added all the same, and an existing file of that
  // name is only replaced after a Yes.
  void a_chosen_name_without_extension_gets_it_and_replacing_is_asked() {
    QTemporaryDir dir;
    show_window();
    ProjectManager& projects = *window->project_manager();
    projects.ask_save_path = [&] { return dir.filePath("second"); };
    QVERIFY(projects.save_as_project() == ProjectManager::SaveResult::Saved);
    QVERIFY(QFile::exists(dir.filePath("second.qvl")));
    const QByteArray before = bytes_of(dir.filePath("second.qvl"));
    window->add_new_tab("Later");
    QStringList seen;
    click_on_next_box("No", &seen);
    QVERIFY(projects.save_as_project() == ProjectManager::SaveResult::Cancelled);
    QVERIFY2(seen.join(" ").contains("second.qvl already exists"), qPrintable(seen.join(" | ")));
    QCOMPARE(bytes_of(dir.filePath("second.qvl")), before);
    click_on_next_box("Yes");
    QVERIFY(projects.save_as_project() == ProjectManager::SaveResult::Saved);
    QVERIFY(bytes_of(dir.filePath("second.qvl")).contains("\"Later\""));
    // A name with an extension of its own stays as chosen.
    projects.ask_save_path = [&] { return dir.filePath("third.json"); };
    QVERIFY(projects.save_as_project() == ProjectManager::SaveResult::Saved);
    QVERIFY(QFile::exists(dir.filePath("third.json")));
  }

  void find_and_replace_shows_its_ampersand() {
    show_window();
    QToolButton* edit = window->menu_bar()->menu_bar()->get_menu_button("Edit");
    QVERIFY(edit);
    QString shown;
    QStringList seen;
    bool mnemonic = true;
    // The Edit menu opened by a click; the entry chosen by a click in it.
    auto* poll = new QTimer(window.get());
    poll->setInterval(10);
    connect(poll, &QTimer::timeout, this, [&, poll] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      poll->stop();
      for (QAction* action : menu->actions())
        if (shown_text(action).startsWith("Find")) {
          shown = shown_text(action);
          mnemonic = !QKeySequence::mnemonic(action->text()).isEmpty();
          click_on_next_box("OK", &seen);
          QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
          return;
        }
      menu->close();
    });
    poll->start();
    QTest::mouseClick(edit, Qt::LeftButton);
    QTRY_VERIFY(seen.contains("Find & Replace"));
    QCOMPARE(shown, QString("Find & Replace..."));
    QVERIFY(!mnemonic);
  }

  void begin_get_and_set_opened_from_a_file_keep_their_theme_outline() {
    QTemporaryDir dir;
    const QString path = dir.filePath("nodes.qvl");
    show_window();
    MainWindow& w = *window;
    auto graph = w.current_grid_view();
    QVERIFY(graph);
    VariableNodeSpec get_spec;
    get_spec.var_name = "speed";
    get_spec.var_type = "int";
    get_spec.is_get = true;
    get_spec.x = 300;
    graph->create_variable_node(get_spec);
    VariableNodeSpec set_spec = get_spec;
    set_spec.is_get = false;
    set_spec.y = 200;
    graph->create_variable_node(set_spec);
    QVERIFY(w.project_manager()->save_project(path.toStdString()) == ProjectManager::SaveResult::Saved);

    // Opened again through File > Open.
    w.project_manager()->new_project();
    QString start;
    answer_next_file_dialog(&start, path);
    press(Qt::Key_O);
    QCoreApplication::processEvents();

    const ordered_json& visuals =
        (*DataManager::get_data("theme"))["components"]["node_graph"]["node"]["visuals"];
    std::map<std::string, std::string> expected = {{"default.mandatory.begin", "mandatory_begin"},
                                                   {"default.mandatory.get", "mandatory_get"},
                                                   {"default.mandatory.set", "mandatory_set"}};
    int checked = 0;
    for (const auto& node : w.current_grid_view()->get_all_nodes()) {
      auto it = expected.find(node->node_type());
      if (it == expected.end()) continue;
      ++checked;
      const ordered_json& definition = node->node_definition();
      QVERIFY2(definition.contains("node_visuals"), node->node_type().c_str());
      QVERIFY2(definition["node_visuals"] == visuals[it->second], definition["node_visuals"].dump().c_str());
      if (auto* item = dynamic_cast<NodeUI*>(node->view())) {
        QVERIFY(item->cached_border_color());
        QVERIFY(*item->cached_border_color() == ColorUtils::parse_color(visuals[it->second]["border_color"]));
      }
    }
    QCOMPARE(checked, 3);
  }
};

QUORVEL_QTEST_MAIN(MainWindowFileCommandsTest)
#include "main_window_file_commands_test.moc"
