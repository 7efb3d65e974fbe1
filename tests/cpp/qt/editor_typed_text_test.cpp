// What is being typed is part of the project, on the real main window with
// real keys and clicks. Every field the window shows as a user opens it is
// found by walking the window's widgets (as the window itself finds them):
// a node's text and number field, a tab's name, a variable's name in the
// sidebar, a comment box's title in the properties panel, the value editor
// and the notes of a variable of each type the sidebar offers, the
// sidebar's search. Each is typed into and left open (no Return, no click
// elsewhere), then the project is saved, left, compiled or run by each
// gesture: Ctrl+S, Ctrl+Shift+S, Ctrl+N, Ctrl+O, Ctrl+Q, the title bar's
// close button, the compile button, the run button, File > Save with the
// mouse. The saved file holds what the field showed, as it does when the
// field's edit is ended by a click elsewhere before a save; while the field
// differs from the project the title shows the unsaved mark; the question
// comes where the project goes, once. A field whose text is no part of the
// project (a search) changes nothing and marks nothing. The editor's
// shortcuts act while a field has the keyboard (Ctrl+Z, F5), and the field
// keeps the keys it edits with.

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QFile>
#include <QMenu>
#include <QScrollArea>
#include <QToolButton>
#include <QWindow>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTest>

#include "../run_layout_support.h"
#include "../ui/ui_test_support.h"
#include "core/variables_model.h"
#include "core/variable_types/VariableType.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "services/execution_manager.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/typed_fields.h"
#include "ui/shell/title_bar.h"
#include "ui/shell/top_app_menu.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/sidebar_theme.h"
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

// A project as leaves: the path of each (its keys and indexes) with the
// leaf's JSON, without what a save writes afresh each time (where the view
// stands, which tab is shown, the file's own name and times).
std::map<std::string, std::string> leaves_of(const json& value, const std::string& path = "") {
  std::map<std::string, std::string> found;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "view_state" || it.key() == "last_grid_id" || it.key() == "project_info") continue;
      auto inner = leaves_of(it.value(), path + "/" + it.key());
      found.insert(inner.begin(), inner.end());
    }
    if (value.empty()) found[path] = "{}";
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      auto inner = leaves_of(value[i], path + "/" + std::to_string(i));
      found.insert(inner.begin(), inner.end());
    }
    if (value.empty()) found[path] = "[]";
  } else {
    found[path] = value.dump();
  }
  return found;
}

// The leaves of `after` that `before` does not have as they are.
json changed_leaves(const json& before, const json& after) {
  const auto old_leaves = leaves_of(before);
  json changed = json::object();
  for (const auto& [path, leaf] : leaves_of(after)) {
    auto it = old_leaves.find(path);
    if (it == old_leaves.end() || it->second != leaf) changed[path] = leaf;
  }
  return changed;
}

// Which of `expected` (path -> leaf) `project` lacks, one line each.
QStringList missing_leaves(const json& project, const json& expected) {
  const auto leaves = leaves_of(project);
  QStringList missing;
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    auto found = leaves.find(it.key());
    if (found == leaves.end() || found->second != it.value().get<std::string>())
      missing << QString::fromStdString(it.key() + " = " + it.value().get<std::string>() + " (" +
                                        (found == leaves.end() ? std::string("absent") : found->second) + ")");
  }
  return missing;
}

// What a user types into a field, by what it takes: the first of these the
// field shows as typed and the project then holds decides.
const QStringList MARKERS = {"typed_text", "4242", "7.25", "c0ffee42"};

// The types the sidebar offers whose variable holds a value from the start
// (not a handle a run makes, which its panel shows no field for).
QStringList valued_types() {
  py::gil_scoped_acquire gil;
  QStringList found;
  for (const QString& type : sidebar::offered_types()) {
    auto variable = variable_type_factory().create(type.toStdString());
    if (variable_type_factory().is_registered(type.toStdString()) && variable && !variable->get_value().is_none())
      found << type;
  }
  return found;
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
  QTemporaryDir layout_dir_;
  RunLayout layout_;

  bool revealed_ = false;

  QString path() const { return dir_->filePath("typed.qvl"); }
  QString other() const { return dir_->filePath("other.qvl"); }

  // Begin -> Print "alpha", a Round of 2.5, a comment box "Note", a text
  // variable "greeting" and one variable of each type the sidebar offers
  // that holds a value, as opened from its file.
  void open_scene() {
    // One editor at a time: the one before goes first.
    editor.reset();
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    editor->window().execution_manager()->set_layout(layout_);
    QVERIFY(!editor->window().project_manager()->save_project_to(other().toStdString()));
    auto print = editor->place(PRINT, {300, 0});
    wire(editor->begin()->get_main_exit_port(), print->get_main_entry_port());
    auto round = editor->place(ROUND, {300, 250});
    editor->graph().create_comment_box("Note", "#3f3f46", json{{"x", -380}, {"y", 120}, {"width", 260}, {"height", 160}});
    {
      py::gil_scoped_acquire gil;
      set_value(print, "ToPrint", py::str("alpha"));
      set_value(round, "val", py::float_(2.5));
      VariablesModel& variables = editor->workspace().variables();
      variables.add_variable(variable_type_factory().create("string"), "greeting");
      for (const QString& type : valued_types())
        variables.add_variable(variable_type_factory().create(type.toStdString()), "v_" + type.toStdString());
    }
    QVERIFY(!editor->window().project_manager()->save_project_to(path().toStdString()));
    editor->window().project_manager()->load_project(path().toStdString());
    Editor::settle();
    QVERIFY(QTest::qWaitFor([&] { return editor->canvas().items_built(); }));
    QVERIFY(!editor->window().has_unsaved_changes());
  }

  // ---- the fields the window shows as a user opens them ----------------------------
  // Where a user opens fields: "the window" (as it opens), a node's "text
  // field" and "number field", the "tab name", a "variable name" in the
  // sidebar, a "comment title" (its box chosen on the canvas), "variable
  // v_<type>" (its row chosen in the sidebar).
  static QStringList surfaces() {
    QStringList all = {"the window", "text field", "number field", "tab name", "variable name", "comment title"};
    // Each node of the scene chosen on the canvas: its cards in the panel.
    for (const char* type : {"default.mandatory.begin", PRINT, ROUND}) all << QString("node ") + type;
    for (const QString& type : valued_types()) all << "variable v_" + type;
    return all;
  }
  // Opens `surface` with real input; false when it does not open.
  bool reveal(const QString& surface) {
    MainWindow& window = editor->window();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return false;
    if (surface == "the window") return true;
    if (surface == "text field" || surface == "number field") {
      const bool text_field = surface == "text field";
      NodePtr node = node_of_type(*editor, text_field ? PRINT : ROUND);
      PortUI* port = editor->port_item(*node->get_parameter_by_name(text_field ? "ToPrint" : "val"));
      if (!port || !port->editor_widget()) return false;
      QGraphicsItem* item = port->editor_widget();
      editor->click(editor->view_pos(item->mapToScene(item->boundingRect().center())));
      return QTest::qWaitFor([&] { return get_inline_text_input()->isVisible(); });
    }
    if (surface == "tab name") {
      editor->double_click_tab(0);
      EditableTabBar& bar = editor->tab_bar();
      return QTest::qWaitFor([&] { return bar.edit_widget() && bar.edit_widget()->hasFocus(); });
    }
    if (surface == "variable name") {
      VariableUI* row = editor->sidebar().row_of(editor->workspace().variables().get_variable_by_name("greeting"));
      if (!row) return false;
      CustomLineEdit* name = row->name_edit();
      QTest::mouseDClick(name, Qt::LeftButton, {}, name->rect().center());
      return QTest::qWaitFor([&] { return !name->isReadOnly() && name->hasFocus(); });
    }
    if (surface == "comment title") {
      const auto& boxes = editor->graph().comment_boxes();
      if (boxes.empty()) return false;
      QGraphicsItem* box = editor->canvas().comment_box_item(*boxes.front());
      if (!box) return false;
      const QRectF band = box->sceneBoundingRect();
      editor->click(editor->view_pos(QPointF(band.center().x(), band.top() + 20)));
      return QTest::qWaitFor(
          [&] { return editor->details().selected_element().kind == DetailElement::Kind::CommentBox; });
    }
    if (surface.startsWith("node ")) {
      NodePtr node = node_of_type(*editor, surface.mid(QString("node ").size()).toLatin1().constData());
      QGraphicsItem* item = node ? editor->item_of(*node) : nullptr;
      if (!item) return false;
      const QRectF band = item->sceneBoundingRect();
      editor->click(editor->view_pos(QPointF(band.center().x(), band.top() + 8)));
      return QTest::qWaitFor([&] { return editor->details().selected_element().model == node; });
    }
    const std::string name = surface.mid(QString("variable ").size()).toStdString();
    const auto variable = editor->workspace().variables().get_variable_by_name(name);
    VariableUI* row = variable ? editor->sidebar().row_of(variable) : nullptr;
    if (!row) return false;
    window.left_scroll_area()->ensureWidgetVisible(row);
    Editor::settle();
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(row->width() - 8, row->height() / 2));
    return QTest::qWaitFor([&] { return editor->details().selected_element().model == variable; });
  }
  // The fields `surface` opened: those the window shows once it is open
  // that it did not show before (for "the window", all it shows).
  std::vector<QWidget*> opened_fields(const QString& surface) {
    TypedFields& fields = *editor->window().typed_fields();
    const std::vector<QWidget*> before = fields.fields(false);
    revealed_ = reveal(surface);
    if (!revealed_) return {};
    Editor::settle();
    // What a section shows comes a turn after the section.
    QTest::qWaitFor([&] {
      for (QWidget* field : fields.fields(false))
        if (std::find(before.begin(), before.end(), field) == before.end()) return true;
      return surface == "the window";
    }, 1000);
    std::vector<QWidget*> opened;
    for (QWidget* field : fields.fields(false))
      if (surface == "the window" || std::find(before.begin(), before.end(), field) == before.end())
        opened.push_back(field);
    return opened;
  }
  // A click into the field (unless the keyboard is there already), all its
  // text selected and `text` typed over it; whether it shows it then.
  static bool type_over(QWidget* field, const QString& text) {
    if (!field->hasFocus()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(field);
      QWidget* target = area ? area->viewport() : field;
      // Clear of a spin box's arrows.
      const QPoint at = qobject_cast<QAbstractSpinBox*>(field) ? QPoint(8, field->height() / 2) : target->rect().center();
      QTest::mouseClick(target, Qt::LeftButton, {}, at);
      if (!QTest::qWaitFor([&] { return field->hasFocus(); }, 2000)) return false;
    }
    QWidget* keys = QApplication::focusWidget();
    QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(keys, text);
    Editor::settle();
    return field_text(field) == text;
  }
  static QString describe(const QWidget* field) {
    QString text = QString::fromLatin1(field->metaObject()->className());
    if (auto* edit = qobject_cast<const QLineEdit*>(field); edit && !edit->placeholderText().isEmpty())
      text += " \"" + edit->placeholderText() + "\"";
    if (auto* notes = qobject_cast<const QTextEdit*>(field); notes && !notes->placeholderText().isEmpty())
      text += " \"" + notes->placeholderText() + "\"";
    return text;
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
  void initTestCase() {
    if (const char* lacking = quorvel::testing::lacking_ctest_variable({"QUORVEL_SOURCE_DIR", "QUORVEL_BUILD_DIR"}))
      QFAIL(qPrintable(QString("%1 is not set: run this test through ctest").arg(lacking)));
    QVERIFY(layout_dir_.isValid());
    quorvel::testing::init_test_layout(layout_, layout_dir_.path().toStdString());
    QCOMPARE(quorvel::testing::make_test_venv(layout_), 0);
  }
  void init() {
    // Each row in a folder of its own, and an editor that opens no project
    // of an earlier row.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
  }
  void cleanup() {
    if (editor) {
      editor->window().execution_manager()->stop_execution();
      editor->window().execution_manager()->wait_for_completion(60);
    }
    editor.reset();
  }

  // Every field each surface opens (found by the window's walk), typed into
  // and left open, then each gesture that saves, leaves, compiles or runs.
  // What the field is to hold is found first for each field: what a save
  // writes once its edit was ended by a click elsewhere (the first text of
  // MARKERS the field takes and the project then holds). A field for which
  // no such text changes the project is no part of it, and the window must
  // say so too.
  void what_is_being_typed_is_saved_data() {
    QTest::addColumn<QString>("surface");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("expected");  // changed leaves as JSON; {} for a field outside the project
    QTest::addColumn<bool>("outside");      // what the window says of the field
    QTest::addColumn<QString>("gesture");
    QSet<QString> seen;
    for (const QString& surface : surfaces()) {
      init();
      open_scene();
      if (QTest::currentTestFailed()) return;
      const std::vector<QWidget*> opened = opened_fields(surface);
      // A node's cards may hold no field (a Begin), the others open one.
      QVERIFY2(surface == "the window" || surface.startsWith("node ") || !opened.empty(),
               qPrintable(surface + " opens no field"));
      QVERIFY2(revealed_, qPrintable(surface + " does not open"));
      QStringList kinds;
      for (QWidget* field : opened) kinds << describe(field);
      editor.reset();
      for (int index = 0; index < int(kinds.size()); ++index) {
        // The same field of every variable's panel (its notes) once.
        const QString kind = kinds[index];
        if (kind.contains("\"") && surface.startsWith("variable ") && seen.contains(kind)) continue;
        seen.insert(kind);
        QString marker;
        json expected = json::object();
        bool outside = false;
        for (const QString& candidate : MARKERS) {
          init();
          open_scene();
          const std::vector<QWidget*> fields = opened_fields(surface);
          QVERIFY2(index < int(fields.size()), qPrintable(surface + ": " + kind));
          QWidget* field = fields[size_t(index)];
          QCOMPARE(describe(field), kind);
          outside = is_outside_project(field);
          if (!type_over(field, candidate)) continue;
          // The edit ended by a click on empty canvas, then saved.
          editor->click(editor->empty_pos());
          Editor::settle();
          const QString reference = dir_->filePath("reference.qvl");
          QVERIFY(!editor->window().project_manager()->save_project_to(reference.toStdString()));
          expected = changed_leaves(file_project(path()), file_project(reference));
          if (!expected.empty()) {
            marker = candidate;
            break;
          }
        }
        editor.reset();
        if (marker.isEmpty()) marker = MARKERS.front();
        for (const char* gesture : {"Ctrl+S", "Ctrl+Shift+S", "Ctrl+N", "Ctrl+O", "Ctrl+Q", "window close",
                                    "compile button", "run button", "File > Save by mouse"})
          QTest::newRow(qPrintable(QString("%1, %2 %3, %4").arg(surface).arg(index).arg(kind, gesture)))
              << surface << index << marker << QString::fromStdString(expected.dump()) << outside << QString(gesture);
      }
    }
  }
  void what_is_being_typed_is_saved() {
    QFETCH(QString, surface);
    QFETCH(int, index);
    QFETCH(QString, marker);
    QFETCH(QString, expected);
    QFETCH(bool, outside);
    QFETCH(QString, gesture);
    const json changes = json::parse(expected.toStdString());
    // The window says a field is no part of the project exactly when no
    // text typed into it reaches the project.
    QCOMPARE(outside, changes.empty());
    open_scene();
    if (QTest::currentTestFailed()) return;
    const json before = file_project(path());
    const std::vector<QWidget*> fields = opened_fields(surface);
    QVERIFY(index < int(fields.size()));
    QWidget* field = fields[size_t(index)];
    QVERIFY(type_over(field, marker));
    MainWindow& window = editor->window();
    // The title's unsaved mark while the field differs from the project.
    if (!outside) QTRY_VERIFY(window.isWindowModified());
    Editor::settle();
    QCOMPARE(window.isWindowModified(), !outside);
    QCOMPARE(window.windowHandle()->title().contains('*'), !outside);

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
    QWidget* keys = QApplication::focusWidget();
    QVERIFY(keys);
    ExecutionManager& runs = *window.execution_manager();
    if (gesture == "Ctrl+S") QTest::keyClick(keys, Qt::Key_S, Qt::ControlModifier);
    if (gesture == "Ctrl+Shift+S") QTest::keyClick(keys, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    if (gesture == "Ctrl+N") QTest::keyClick(keys, Qt::Key_N, Qt::ControlModifier);
    if (gesture == "Ctrl+O") QTest::keyClick(keys, Qt::Key_O, Qt::ControlModifier);
    if (gesture == "Ctrl+Q") QTest::keyClick(keys, Qt::Key_Q, Qt::ControlModifier);
    if (gesture == "window close") QTest::mouseClick(window.title_bar()->btn_close(), Qt::LeftButton);
    if (gesture == "compile button") QTest::mouseClick(window.menu_bar()->compile_action_btn(), Qt::LeftButton);
    if (gesture == "run button") QTest::mouseClick(window.menu_bar()->execute_action_btn(), Qt::LeftButton);
    if (gesture == "File > Save by mouse") {
      QTimer* watch = Editor::when_menu([](QMenu& menu) {
        for (QAction* action : menu.actions())
          if (action->text().remove('&') == "Save")
            QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
      });
      QTest::mouseClick(window.menu_bar()->menu_bar()->get_menu_button("File"), Qt::LeftButton);
      QTRY_VERIFY(!QApplication::activePopupWidget());
      delete watch;
    }
    Editor::settle();

    const bool goes = gesture == "Ctrl+N" || gesture == "Ctrl+O" || gesture == "Ctrl+Q" || gesture == "window close";
    const bool builds = gesture == "compile button" || gesture == "run button";
    if (builds) {
      // The program is made of what the field showed: the project held it
      // when the compile began.
      QVERIFY(quorvel::testing::wait_until(
          [&] { return !runs.is_compiling() && !runs.is_executing() && runs.wait_for_completion(0); }));
      const QStringList missing = missing_leaves(window.project_manager()->get_project_data(), changes);
      QVERIFY2(missing.isEmpty(), qPrintable(missing.join("; ")));
      // Saved from the window, once it has the keyboard again (a run shows
      // its console).
      window.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&window));
      editor->key(Qt::Key_S, Qt::ControlModifier);
    }
    const QString written = gesture == "Ctrl+Shift+S" ? save_as : path();
    QStringList missing;
    QTRY_VERIFY2((missing = missing_leaves(file_project(written), changes)).isEmpty(), qPrintable(missing.join("; ")));
    if (outside) {
      // Nothing of it reaches the project.
      const json saved = file_project(written);
      QCOMPARE(QString::fromStdString(changed_leaves(before, saved).dump()), QString("{}"));
    }
    // Asked where the project goes, once, and only where there is a change.
    QCOMPARE(int(asked.filter("The current project has unsaved changes.").size()), goes && !outside ? 1 : 0);
    if (gesture == "Ctrl+N") QTRY_VERIFY(!window.project_manager()->current_file());
    if (gesture == "Ctrl+O")
      QTRY_COMPARE(window.project_manager()->current_file(), std::optional(std::filesystem::path(other().toStdString())));
    if (gesture == "Ctrl+Q" || gesture == "window close") QTRY_VERIFY(!window.isVisible());
    if (!goes) {
      // What the window shows is what was saved: the mark goes with the save.
      QTRY_VERIFY(!window.isWindowModified());
      QVERIFY(!window.has_unsaved_changes());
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
