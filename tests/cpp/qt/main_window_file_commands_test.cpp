// File commands and small things of the menu bar, driven on the real main
// window with real keys and clicks: every change made by hand (a typed
// value, a variable's value in the properties panel, a tab renamed or
// deleted, a comment's title) is asked about before New, Open, Exit or the
// window's close button lets the project go, and each answer does what it
// says, read back from the saved file; the Open and Save As dialogs start in
// the project's folder, else the last used one, else home; Save As gives
// every name ".qvl" unless it ends so; "Find & Replace..." shows its
// ampersand; Begin, GET and SET nodes opened from a file keep their theme
// outline.

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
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
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/graph/node_ui.h"
#include "ui/node_widgets/base.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/tab_widget.h"
#include "ui/shell/title_bar.h"
#include "ui/sidebar/variable_ui.h"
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

// The Save As dialog in `folder`, `name` typed into its name line and
// Return; a replace question answered with `replace` (its text added to
// `asked`). The dialog is left with Cancel when it stays up.
void save_as_typed(QWidget* window, const QString& folder, const QString& name, const QString& replace,
                   QString* asked) {
  testing::when_modal([folder, name, replace, asked](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (!dialog) {
      widget->close();
      return;
    }
    dialog->setDirectory(folder);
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
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
}

// The names File > Open shows in `folder` once its list has them.
QStringList listed_by_open(QWidget* window, const QString& folder, const QString& awaited) {
  QStringList listed;
  testing::when_modal([&](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (!dialog) {
      widget->close();
      return;
    }
    dialog->setDirectory(folder);
    auto* view = dialog->findChild<QListView*>("listView");
    auto names = [&] {
      QStringList found;
      if (!view || !view->model()) return found;
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        found << view->model()->index(row, 0, view->rootIndex()).data().toString();
      return found;
    };
    QTest::qWaitFor([&] { return names().contains(awaited); }, 10000);
    listed = names();
    dialog->reject();
  });
  window->activateWindow();
  if (QTest::qWaitForWindowActive(window)) QTest::keyClick(window, Qt::Key_O, Qt::ControlModifier);
  return listed;
}

// ---- changes made by hand, and where the saved project holds them ---------

using editor_test::Editor;
using json = nlohmann::ordered_json;

// The scene each change starts from, as a project opened from a file:
// Begin -> Print "alpha", a text variable "greeting" holding "alpha", a
// second tab "Second", and a comment box titled "alpha".
void build_scene(Editor& editor) {
  auto print = editor.place(editor_test::PRINT, {300, 0});
  editor_test::set_value(print, "ToPrint", py::str("alpha"));
  editor_test::wire(editor.begin()->get_main_exit_port(), print->get_main_entry_port());
  {
    py::gil_scoped_acquire gil;
    auto greeting = editor.workspace().variables().add_variable(variable_type_factory().create("string"), "greeting");
    greeting->set_value(py::str("alpha"));
  }
  editor.graph().create_comment_box("alpha", "#3f3f46",
                                    {{"x", -150.0}, {"y", 200.0}, {"width", 360.0}, {"height", 160.0}});
  editor.window().add_new_tab("Second");
  editor.window().switch_to_tab(0);
  Editor::settle();
}

editor_test::NodePtr print_node(Editor& editor) {
  for (const auto& node : editor.workspace().tab(0)->get_all_nodes())
    if (node->node_type() == editor_test::PRINT) return node;
  return nullptr;
}

// `change` made with the mouse and the keys, `text` what is typed.
void make_change(Editor& editor, const QString& change, const QString& text) {
  editor.window().activateWindow();
  if (change == "typed value") {
    PortUI* port = editor.port_item(*print_node(editor)->get_parameter_by_name("ToPrint"));
    QVERIFY(port && port->editor_widget());
    QVERIFY(editor.type_into_field(port->editor_widget(), text));
    editor.click(editor.empty_pos());
  } else if (change == "variable value in Details") {
    VariableUI* row = editor.sidebar().row_of(editor.workspace().variables().get_variable_by_name("greeting"));
    QVERIFY(row);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 10, row->height() / 2));
    QTRY_COMPARE(editor.detail_title(), QString("Details - greeting"));
    // The value's editor, once its section has opened.
    QLineEdit* value = nullptr;
    QTRY_VERIFY([&] {
      for (auto* edit : editor.details().content_widget()->findChildren<QLineEdit*>())
        if (!edit->isReadOnly() && edit->isVisible()) value = edit;
      return value != nullptr;
    }());
    QTest::mouseClick(value, Qt::LeftButton);
    value->selectAll();
    QTest::keyClicks(value, text);
    QTest::keyClick(value, Qt::Key_Return);
  } else if (change == "tab rename") {
    editor.double_click_tab(1);
    EditableTabBar& bar = editor.tab_bar();
    QTRY_VERIFY(bar.edit_widget() && bar.edit_widget()->hasFocus());
    QTest::keyClicks(bar.edit_widget(), text);
    QTest::keyClick(bar.edit_widget(), Qt::Key_Return);
    QTRY_VERIFY(!bar.edit_widget());
  } else if (change == "tab deletion") {
    Editor::when_modal([](QWidget& box) {
      for (auto* button : box.findChildren<QPushButton*>())
        if (button->text().remove('&') == "Yes") return QTest::mouseClick(button, Qt::LeftButton);
      box.close();
    });
    editor.click_close_button(1);
    QTRY_COMPARE(editor.workspace().tab_count(), 1);
  } else if (change == "comment edit") {
    auto* box = editor.canvas().comment_box_item(*editor.graph().comment_boxes().front());
    QVERIFY(box);
    const QRectF area = box->sceneBoundingRect();
    editor.click(editor.view_pos(QPointF(area.center().x() + 60, area.top() + 27)));
    QTRY_COMPARE(editor.detail_title(), QString("Details - Comment Box"));
    QLineEdit* title = nullptr;
    for (auto* edit : editor.details().content_widget()->findChildren<QLineEdit*>())
      if (edit->text() == QString::fromStdString(editor.graph().comment_boxes().front()->title)) title = edit;
    QVERIFY(title);
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, text);
    QTest::keyClick(title, Qt::Key_Return);
  }
  Editor::settle();
}

// What the project holds of `change` ("Main, Second" for the tabs).
QString held(const json& project, const QString& change) {
  const json& tabs = project.at("grids").at("grid_tabs");
  QStringList names;
  for (auto it = tabs.begin(); it != tabs.end(); ++it) names << QString::fromStdString(it.key());
  if (change == "tab rename" || change == "tab deletion") return names.join(", ");
  if (change == "variable value in Details")
    return QString::fromStdString(project.at("sidebar").at("variables").at(0).at("value").get<std::string>());
  const json& first = tabs.begin().value();
  if (change == "comment edit") return QString::fromStdString(first.at("comments").at(0).at("title").get<std::string>());
  for (const auto& node : first.at("nodes"))
    if (node.value("type", "") == editor_test::PRINT)
      for (const auto& input : node.at("parameters"))
        if (input.value("name", "") == "ToPrint") return QString::fromStdString(input.at("default").get<std::string>());
  return {};
}

json file_project(const QString& path) { return json::parse(bytes_of(path).toStdString()); }

// The gesture by which the project goes: the keys of File > New, Open and
// Exit, or a click on the title bar's close button. Open's file dialog
// chooses `other`; the question after it is answered with `answer` (its
// title added to `asked`).
void let_the_project_go(Editor& editor, const QString& gesture, const QString& other, const QString& answer,
                        QStringList* asked) {
  std::function<void(QWidget*)> reply = [&reply, other, answer, asked](QWidget* box) {
    if (auto* files = qobject_cast<QFileDialog*>(box)) {
      testing::when_modal(reply);
      files->selectFile(other);
      return static_cast<QDialog*>(files)->accept();
    }
    for (auto* label : box->findChildren<QLabel*>()) *asked << label->text();
    if (QPushButton* b = testing::button_with_text(box, answer))
      QTest::mouseClick(b, Qt::LeftButton);
    else
      box->close();
  };
  testing::when_modal(reply);
  MainWindow& window = editor.window();
  window.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&window));
  if (gesture == "New") QTest::keyClick(&window, Qt::Key_N, Qt::ControlModifier);
  if (gesture == "Open") QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
  if (gesture == "Exit") QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
  if (gesture == "window close") QTest::mouseClick(window.title_bar()->btn_close(), Qt::LeftButton);
  Editor::settle();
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
    if (window) window->workspace().mark_saved();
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
    QCOMPARE(window->windowTitle(), QString("Quorvel - Untitled Project[*]"));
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

  // Ctrl+N after a project was opened: the new project's save holds the
  // template's document, nothing of the opened file's description or of
  // members of its own, in the template's order.
  void new_starts_from_the_template_whatever_was_opened() {
    QTemporaryDir dir;
    const QString opened = dir.filePath("opened.qvl");
    show_window();
    QVERIFY(window->project_manager()->save_project(opened.toStdString()) == ProjectManager::SaveResult::Saved);
    json project = json::parse(bytes_of(opened).toStdString());
    project["project_info"]["description"] = "secret description";
    project["written_by"] = "another version";
    project["grids"]["layout_hint"] = 3;
    project["sidebar"]["shown_width"] = 200;
    QFile file(opened);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(project.dump(4)));
    file.close();
    window->project_manager()->load_project(opened.toStdString());
    QVERIFY(window->project_manager()->load_problems().empty());
    press(Qt::Key_N);
    const QString fresh = dir.filePath("fresh.qvl");
    QVERIFY(window->project_manager()->save_project(fresh.toStdString()) == ProjectManager::SaveResult::Saved);
    const QByteArray saved = bytes_of(fresh);
    for (const char* gone : {"secret description", "written_by", "layout_hint", "shown_width"})
      QVERIFY2(!saved.contains(gone), gone);
    auto keys = [](const json& object) {
      std::vector<std::string> names;
      for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
      return names;
    };
    QCOMPARE(keys(json::parse(saved.toStdString())), keys(Workspace::project_template()));
  }

  // A change of each kind, made by hand, and each way the project goes: the
  // question comes; Cancel keeps the editor, the change and the file as it
  // was; Save writes the change, then the project goes; Don't Save lets it
  // go and leaves the file as it was.
  void every_change_is_asked_about_before_the_project_goes_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("gesture");
    for (const char* change : {"typed value", "variable value in Details", "tab rename", "tab deletion", "comment edit"})
      for (const char* gesture : {"New", "Open", "Exit", "window close"})
        QTest::newRow(qPrintable(QString("%1, %2").arg(change, gesture))) << QString(change) << QString(gesture);
  }
  void every_change_is_asked_about_before_the_project_goes() {
    QFETCH(QString, change);
    QFETCH(QString, gesture);
    QTemporaryDir dir;
    const QString path = dir.filePath("project.qvl");
    const QString other = dir.filePath("other.qvl");
    auto editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    QVERIFY(!editor->window().project_manager()->save_project_to(other.toStdString()));
    build_scene(*editor);
    QVERIFY(!editor->window().project_manager()->save_project_to(path.toStdString()));
    const QByteArray original = bytes_of(path);
    const QString before = held(file_project(path), change);
    // The project as opened from its file (set-up).
    auto open_it = [&] {
      editor->window().project_manager()->load_project(path.toStdString());
      Editor::settle();
      QVERIFY(QTest::qWaitFor([&] { return editor->canvas().items_built(); }));
      QVERIFY(!editor->window().has_unsaved_changes());
    };
    auto project_went = [&] {
      MainWindow& w = editor->window();
      if (gesture == "New") return w.windowTitle() == "Quorvel - Untitled Project[*]" && !w.project_manager()->current_file();
      if (gesture == "Open") return w.project_manager()->current_file() == std::filesystem::path(other.toStdString());
      return !w.isVisible();
    };
    auto asked_about_it = [](const QStringList& asked) {
      return asked.join(" ").contains("The current project has unsaved changes.");
    };
    open_it();

    make_change(*editor, change, "beta");
    if (QTest::currentTestFailed()) return;
    QVERIFY(editor->window().has_unsaved_changes());
    const QString changed = held(editor->window().project_manager()->get_project_data(), change);
    QVERIFY2(changed != before, qPrintable(changed));
    QStringList asked;
    let_the_project_go(*editor, gesture, other, "Cancel", &asked);
    QVERIFY2(asked_about_it(asked), qPrintable(asked.join(" | ")));
    QCOMPARE(bytes_of(path), original);
    QVERIFY(editor->window().isVisible());
    QCOMPARE(held(editor->window().project_manager()->get_project_data(), change), changed);
    QVERIFY(editor->window().has_unsaved_changes());

    asked.clear();
    let_the_project_go(*editor, gesture, other, "Save", &asked);
    QVERIFY2(asked_about_it(asked), qPrintable(asked.join(" | ")));
    QCOMPARE(held(file_project(path), change), changed);
    QTRY_VERIFY(project_went());

    // From the file as it was, changed again: Don't Save.
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(original);
    }
    if (!editor->window().isVisible()) {
      editor.reset();
      editor = std::make_unique<Editor>();
      QVERIFY(editor->exposed());
    }
    open_it();
    make_change(*editor, change, "gamma");
    if (QTest::currentTestFailed()) return;
    QVERIFY(editor->window().has_unsaved_changes());
    asked.clear();
    let_the_project_go(*editor, gesture, other, "Don't Save", &asked);
    QVERIFY2(asked_about_it(asked), qPrintable(asked.join(" | ")));
    QTRY_VERIFY(project_went());
    QCOMPARE(bytes_of(path), original);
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
    save_as_typed(window.get(), dir.path(), "first", "&No", nullptr);
    QTRY_VERIFY(QFile::exists(written));
    QVERIFY(!QFile::exists(dir.filePath("first")));
    QCOMPARE(QString::fromStdString(window->project_manager()->current_file()->string()), written);
    QCOMPARE(window->windowTitle(), QString("Quorvel - first.qvl[*]"));

    // File > Open in that folder lists it.
    const QStringList listed = listed_by_open(window.get(), dir.path(), "first.qvl");
    QVERIFY2(listed.contains("first.qvl"), qPrintable(listed.join(", ")));

    // "first" again: the dialog asks about first.qvl; No keeps the file.
    window->add_new_tab("Later");
    const QByteArray before = bytes_of(written);
    QString asked;
    save_as_typed(window.get(), dir.path(), "first", "&No", &asked);
    QTRY_VERIFY(asked.contains("first.qvl"));
    QTest::qWait(50);
    QCOMPARE(bytes_of(written), before);
    // Yes replaces it.
    asked.clear();
    save_as_typed(window.get(), dir.path(), "first", "&Yes", &asked);
    QTRY_VERIFY(bytes_of(written).contains("\"Later\""));
    QVERIFY(asked.contains("first.qvl"));
  }

  // Names with dots of their own, typed into the dialog: each is written
  // with ".qvl" after it unless it ends so already (in any case), and
  // File > Open lists it.
  void save_as_gives_every_name_the_extension_unless_it_ends_so_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("a version in the name") << "release v1.2" << "release v1.2.qvl";
    QTest::newRow("dots inside") << "a.b.c" << "a.b.c.qvl";
    QTest::newRow("the extension in capitals") << "x.QVL" << "x.QVL";
    QTest::newRow("another extension") << "notes.json" << "notes.json.qvl";
  }
  void save_as_gives_every_name_the_extension_unless_it_ends_so() {
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir dir;
    show_window();
    save_as_typed(window.get(), dir.path(), typed, "&No", nullptr);
    QTRY_VERIFY(QFile::exists(dir.filePath(written)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{written});
    QCOMPARE(QString::fromStdString(window->project_manager()->current_file()->string()), dir.filePath(written));
    QCOMPARE(window->windowTitle(), "Quorvel - " + written + "[*]");
    QVERIFY(!window->has_unsaved_changes());
    const QStringList listed = listed_by_open(window.get(), dir.path(), written);
    QVERIFY2(listed.contains(written), qPrintable(listed.join(", ")));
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
    // Another extension is part of the name: File > Open lists project files only.
    projects.ask_save_path = [&] { return dir.filePath("third.json"); };
    QVERIFY(projects.save_as_project() == ProjectManager::SaveResult::Saved);
    QVERIFY(QFile::exists(dir.filePath("third.json.qvl")));
    QVERIFY(!QFile::exists(dir.filePath("third.json")));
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

QUORVEL_EDITOR_TEST_MAIN(MainWindowFileCommandsTest)
#include "main_window_file_commands_test.moc"
