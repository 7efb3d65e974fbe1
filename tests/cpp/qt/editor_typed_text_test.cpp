// What is being typed is part of the project, on the real main window with
// real keys and clicks: a node's text field, a node's number field, a tab's
// name and a variable's name, each typed into and left open (no Return, no
// click elsewhere), then Ctrl+S, Ctrl+Shift+S, Ctrl+N, Ctrl+O, Ctrl+Q or the
// title bar's close button. The saved file holds what the field showed, and
// a change typed but not confirmed is asked about. The editor's shortcuts
// act while a field has the keyboard (Ctrl+Z, F5), and the field keeps the
// keys it edits with.

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "../ui/ui_test_support.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/shell/title_bar.h"
#include "ui/shell/top_app_menu.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/variable_ui.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

const char* const ROUND = "default.math.round";

json file_project(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return json();
  return json::parse(file.readAll().toStdString());
}

// What the project holds where `field` is typed into.
QString held(const json& project, const QString& field) {
  if (!project.is_object()) return "(no project)";
  const json& tabs = project.at("grids").at("grid_tabs");
  if (field == "tab name") return QString::fromStdString(tabs.begin().key());
  if (field == "variable name")
    return QString::fromStdString(project.at("sidebar").at("variables").at(0).at("var_name").get<std::string>());
  const char* type = field == "text field" ? PRINT : ROUND;
  const char* port = field == "text field" ? "ToPrint" : "val";
  for (const auto& node : tabs.begin().value().at("nodes"))
    if (node.value("type", "") == type)
      for (const auto& input : node.at("parameters"))
        if (input.value("name", "") == port) {
          const json& value = input.at("default");
          return value.is_string() ? QString::fromStdString(value.get<std::string>())
                                   : QString::number(value.get<double>());
        }
  return "(none)";
}

NodePtr node_of_type(Editor& editor, const char* type) {
  for (const auto& node : editor.workspace().tab(0)->get_all_nodes())
    if (node->node_type() == type) return node;
  return nullptr;
}

}  // namespace

class EditorTypedTextTest : public QObject {
  Q_OBJECT

  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<Editor> editor;

  QString path() const { return dir_->filePath("typed.qvl"); }
  QString other() const { return dir_->filePath("other.qvl"); }

  // Begin -> Print "alpha", a Round of 2.5, a text variable "greeting", as
  // opened from its file.
  void open_scene() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    QVERIFY(!editor->window().project_manager()->save_project_to(other().toStdString()));
    auto print = editor->place(PRINT, {300, 0});
    wire(editor->begin()->get_main_exit_port(), print->get_main_entry_port());
    auto round = editor->place(ROUND, {300, 250});
    {
      py::gil_scoped_acquire gil;
      set_value(print, "ToPrint", py::str("alpha"));
      set_value(round, "val", py::float_(2.5));
      editor->workspace().variables().add_variable(variable_type_factory().create("string"), "greeting");
    }
    QVERIFY(!editor->window().project_manager()->save_project_to(path().toStdString()));
    editor->window().project_manager()->load_project(path().toStdString());
    Editor::settle();
    QVERIFY(QTest::qWaitFor([&] { return editor->canvas().items_built(); }));
    QVERIFY(!editor->window().has_unsaved_changes());
  }

  // A click into `field` and `text` typed over what it holds, no Return;
  // the widget that has the keys then.
  QWidget* start_typing(const QString& field, const QString& text) {
    editor->window().activateWindow();
    if (!QTest::qWaitForWindowActive(&editor->window())) return nullptr;
    QLineEdit* typed_into = nullptr;
    if (field == "text field" || field == "number field") {
      const bool text_field = field == "text field";
      NodePtr node = node_of_type(*editor, text_field ? PRINT : ROUND);
      PortUI* port = editor->port_item(*node->get_parameter_by_name(text_field ? "ToPrint" : "val"));
      if (!port || !port->editor_widget()) return nullptr;
      QGraphicsItem* item = port->editor_widget();
      editor->click(editor->view_pos(item->mapToScene(item->boundingRect().center())));
      InlineTextInput* input = get_inline_text_input();
      if (!QTest::qWaitFor([&] { return input->isVisible(); })) return nullptr;
      typed_into = input;
    } else if (field == "tab name") {
      editor->double_click_tab(0);
      EditableTabBar& bar = editor->tab_bar();
      if (!QTest::qWaitFor([&] { return bar.edit_widget() && bar.edit_widget()->hasFocus(); })) return nullptr;
      typed_into = bar.edit_widget();
    } else {
      VariableUI* row = editor->sidebar().row_of(editor->workspace().variables().get_variable_by_name("greeting"));
      if (!row) return nullptr;
      CustomLineEdit* name = row->name_edit();
      QTest::mouseDClick(name, Qt::LeftButton, {}, name->rect().center());
      if (!QTest::qWaitFor([&] { return !name->isReadOnly() && name->hasFocus(); })) return nullptr;
      typed_into = name;
    }
    Editor::settle();
    typed_into->selectAll();
    QTest::keyClicks(typed_into, text);
    Editor::settle();
    return typed_into;
  }

 private Q_SLOTS:
  void init() {
    // Each row in a folder of its own, and an editor that opens no project
    // of an earlier row.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
  }
  void cleanup() { editor.reset(); }

  // Each field typed into and left open, each gesture that saves or lets the
  // project go: the file holds the typed text, and the question came where
  // the project goes (answered Save).
  void what_is_being_typed_is_saved_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("gesture");
    const std::pair<const char*, const char*> fields[] = {
        {"text field", "beta"}, {"number field", "7.25"}, {"tab name", "Typed Tab"}, {"variable name", "typed_name"}};
    for (const auto& [field, typed] : fields)
      for (const char* gesture : {"Ctrl+S", "Ctrl+Shift+S", "Ctrl+N", "Ctrl+O", "Ctrl+Q", "window close"})
        QTest::newRow(qPrintable(QString("%1, %2").arg(field, gesture))) << field << typed << gesture;
  }
  void what_is_being_typed_is_saved() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, gesture);
    open_scene();
    if (QTest::currentTestFailed()) return;
    const QString before = held(file_project(path()), field);
    QVERIFY(before != typed);
    QWidget* keys = start_typing(field, typed);
    QVERIFY(keys);

    // The answers: Save to the question, the file to the file dialogs (Save
    // As writes a new file, Open opens the other project).
    const QString save_as = dir_->filePath("save_as.qvl");
    QStringList asked;
    std::function<void(QWidget*)> answer = [&](QWidget* box) {
      if (auto* files = qobject_cast<QFileDialog*>(box)) {
        quorvel::testing::when_modal(answer);
        files->selectFile(gesture == "Ctrl+O" ? other() : save_as);
        return static_cast<QDialog*>(files)->accept();
      }
      for (auto* label : box->findChildren<QLabel*>()) asked << label->text();
      if (QPushButton* b = quorvel::testing::button_with_text(box, "Save"))
        QTest::mouseClick(b, Qt::LeftButton);
      else
        box->close();
    };
    quorvel::testing::when_modal(answer);
    if (gesture == "Ctrl+S") QTest::keyClick(keys, Qt::Key_S, Qt::ControlModifier);
    if (gesture == "Ctrl+Shift+S") QTest::keyClick(keys, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    if (gesture == "Ctrl+N") QTest::keyClick(keys, Qt::Key_N, Qt::ControlModifier);
    if (gesture == "Ctrl+O") QTest::keyClick(keys, Qt::Key_O, Qt::ControlModifier);
    if (gesture == "Ctrl+Q") QTest::keyClick(keys, Qt::Key_Q, Qt::ControlModifier);
    if (gesture == "window close") QTest::mouseClick(editor->window().title_bar()->btn_close(), Qt::LeftButton);
    Editor::settle();

    const bool goes = gesture != "Ctrl+S" && gesture != "Ctrl+Shift+S";
    const QString written = gesture == "Ctrl+Shift+S" ? save_as : path();
    QTRY_COMPARE(held(file_project(written), field), typed);
    // Asked where the project goes, and only there.
    QCOMPARE(asked.join(" ").contains("The current project has unsaved changes."), goes);
    MainWindow& window = editor->window();
    if (gesture == "Ctrl+N") QTRY_VERIFY(!window.project_manager()->current_file());
    if (gesture == "Ctrl+O")
      QTRY_COMPARE(window.project_manager()->current_file(), std::optional(std::filesystem::path(other().toStdString())));
    if (gesture == "Ctrl+Q" || gesture == "window close") QTRY_VERIFY(!window.isVisible());
    if (!goes) {
      // What the window shows is what was saved: nothing is left unsaved,
      // and the field's edit is over.
      QVERIFY(!window.has_unsaved_changes());
      QCOMPARE(held(window.project_manager()->get_project_data(), field), typed);
      QVERIFY(!get_inline_text_input()->isVisible());
      QVERIFY(!editor->tab_bar().edit_widget());
    }
  }

  // Typed over and then typed back to what it held: nothing changed, so
  // nothing is asked, and Ctrl+Q ends the editor.
  void a_field_typed_back_to_its_value_asks_nothing() {
    open_scene();
    QWidget* keys = start_typing("text field", "alpha");
    QVERIFY(keys);
    QStringList asked;
    quorvel::testing::when_modal([&](QWidget* box) {
      for (auto* label : box->findChildren<QLabel*>()) asked << label->text();
      box->close();
    });
    QTest::keyClick(keys, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!editor->window().isVisible());
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join(" | ")));
  }

  // The editor's keys act from an open field: Ctrl+Z undoes the step before
  // the field's own edit (the field, nothing typed to undo in it, hands it
  // on), F5 compiles what the field shows. The field keeps the keys it
  // edits with: its own undo of its typing, select-all.
  void the_editors_shortcuts_act_while_a_field_has_the_keyboard() {
    open_scene();
    // A step to undo: a tab added with "+", then the first tab shown again.
    editor->click_tab(editor->tabs().count() - 1);
    QCOMPARE(editor->workspace().tab_count(), 2);
    editor->click_tab(0);
    const int steps = editor->stack().index();
    QCOMPARE(steps, 1);

    // Typing in the number field: its own Ctrl+Z takes back its typing
    // first and changes no step.
    QWidget* keys = start_typing("number field", "9");
    QVERIFY(keys);
    auto* input = qobject_cast<QLineEdit*>(keys);
    QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    Editor::settle();
    QVERIFY(input->isVisible());
    QCOMPARE(editor->stack().index(), steps);
    QVERIFY(input->text() != "9");
    // Nothing of its own left to undo: Ctrl+Z is the editor's, the field's
    // untouched edit ends, and the tab added is taken back.
    for (int i = 0; i < 20 && input->isUndoAvailable(); ++i) QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(input->isVisible());
    QCOMPARE(editor->stack().index(), steps);
    QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    Editor::settle();
    QTRY_COMPARE(editor->workspace().tab_count(), 1);
    QCOMPARE(editor->stack().index(), 0);
    QVERIFY(!input->isVisible());
    QCOMPARE(held(editor->window().project_manager()->get_project_data(), "number field"), QString("2.5"));

    // F5 from a field being typed into: the field's text is taken, then the
    // program is compiled (the compile button says so).
    keys = start_typing("text field", "gamma");
    QVERIFY(keys);
    QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);  // the field's own select-all
    QVERIFY(get_inline_text_input()->isVisible());
    QCOMPARE(get_inline_text_input()->selectedText(), QString("gamma"));
    QTest::keyClick(keys, Qt::Key_F5);
    QTRY_COMPARE(held(editor->window().project_manager()->get_project_data(), "text field"), QString("gamma"));
    QTRY_VERIFY(editor->window().menu_bar()->compile_action_btn()->toolTip() == "Compiled (F5)");
  }

  // A tab name being typed: Ctrl+Z takes back the typing first; with none
  // left it is the editor's undo, which ends the untouched rename and takes
  // back the tab added last.
  void ctrl_z_in_a_tab_name_undoes_the_typing_then_the_last_step() {
    open_scene();
    const std::string first_name = editor->workspace().tab(0)->name();
    editor->window().add_new_tab("Second");
    Editor::settle();
    QCOMPARE(editor->workspace().tab_count(), 2);
    QWidget* keys = start_typing("tab name", "Renamed");
    QVERIFY(keys);
    auto* name = qobject_cast<QLineEdit*>(keys);
    for (int i = 0; i < 20 && name->isUndoAvailable(); ++i) QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(name->text(), QString::fromStdString(first_name));
    QCOMPARE(editor->workspace().tab_count(), 2);
    QTest::keyClick(keys, Qt::Key_Z, Qt::ControlModifier);
    Editor::settle();
    QTRY_COMPARE(editor->workspace().tab_count(), 1);
    QCOMPARE(editor->workspace().tab(0)->name(), first_name);
    QVERIFY(!editor->tab_bar().edit_widget());
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorTypedTextTest)
#include "editor_typed_text_test.moc"
