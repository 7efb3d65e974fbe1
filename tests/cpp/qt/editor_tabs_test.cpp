// Workspace tab gestures in the assembled editor: a tab added by a click on
// "+", renamed in place (double click, typing, Return; Escape and a taken
// name keep the old one), reordered by dragging it along the tab bar, and
// closed by its close button after the question, one undo step that Ctrl+Z
// takes back whole; an undo of another tab's step shows that tab. Real
// mouse and key events on the main window's tab bar, its canvas and the
// question's buttons; results from the workspace model, the canvases and the
// saved project. A project opened with several tabs builds the items of
// the shown tab only; another tab is built when it is first selected, as it
// was saved.

#include <QAbstractButton>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <fstream>

#include "core/undo_commands.h"
#include "core/workspace.h"
#include "editor_fixture.h"
#include "testing/editor_automation.h"
#include "qt_test_main.h"
#include "ui/common/refusal_note.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/node_inspection.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// The tab bar's texts, "+" included.
QStringList bar_tabs(Editor& editor) {
  QStringList texts;
  for (int i = 0; i < editor.tab_bar().count(); ++i) texts << editor.tab_bar().tabText(i);
  return texts;
}

// The canvas of tab `index`.
GridView& canvas_of(Editor& editor, int index) {
  auto* page = page_canvas(editor.tabs().widget(index));
  if (!page) throw std::runtime_error("the tab has no canvas");
  return *page;
}

// Whether every node, wire and bend point of the tab has its item (read from
// the model's views, which asks the canvas for nothing).
bool every_item_made(const TabGraph& graph) {
  for (const auto& node : graph.get_all_nodes())
    if (!node->view()) return false;
  for (const auto& wire : graph.connections()) {
    auto* item = dynamic_cast<ConnectionUI*>(wire->view());
    if (!item || item->intermediate_points().size() != wire->bend_points.size()) return false;
  }
  return true;
}

// A tab record without the nodes' "package_version" marks.
json without_versions(json tab) {
  for (auto& node : tab["nodes"]) node.erase("package_version");
  return tab;
}

// Answers the next question box with the button `answer`, keeping its text.
void answer_next_box(const QString& answer, QStringList* told = nullptr) {
  Editor::when_modal([answer, told](QWidget& box) {
    if (told)
      for (auto* label : box.findChildren<QLabel*>()) *told << label->text();
    for (auto* button : box.findChildren<QPushButton*>())
      if (button->text().remove('&') == answer) QTest::mouseClick(button, Qt::LeftButton);
  });
}

}  // namespace

class EditorTabsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

  // Tabs "Group 1", "B", "C" (set-up through the model), the first selected.
  void three_tabs() {
    editor->window().add_new_tab("B");
    editor->window().add_new_tab("C");
    editor->window().switch_to_tab(0);
    Editor::settle();
    editor->forget_history();
    QCOMPARE(bar_tabs(*editor), (QStringList{"Group 1", "B", "C", "+"}));
  }

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  void a_click_on_plus_adds_a_tab_and_selects_it() {
    const QStringList before = editor->model_tabs();
    editor->click_tab(editor->tab_bar().count() - 1);
    QTRY_COMPARE(editor->model_tabs().size(), before.size() + 1);
    const QString added = editor->model_tabs().last();
    QCOMPARE(bar_tabs(*editor), QStringList(editor->model_tabs()) << "+");
    QCOMPARE(QString::fromStdString(editor->graph().name()), added);
    QCOMPARE(editor->workspace().get_current_tab_index(), int(before.size()));
    // The new tab has its Begin node, and the project keeps both tabs.
    QVERIFY(editor->begin());
    QCOMPARE(editor->saved_tabs(), editor->model_tabs());
    // The tab with its Begin is one step: Ctrl+Z takes the tab away, Ctrl+Y
    // puts it back with its Begin.
    QCOMPARE(editor->stack().count(), 1);
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->model_tabs(), before);
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(editor->model_tabs().size(), before.size() + 1);
    QCOMPARE(QString::fromStdString(editor->graph().name()), added);
    QVERIFY(editor->begin());
  }

  void rename_in_place_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QString>("name");  // the tab's name afterwards
    QTest::addColumn<QString>("why");   // what the note under the tab says, if one shows
    QTest::newRow("typed and Return") << "Inputs" << false << "Inputs" << "";
    QTest::newRow("Escape keeps the name") << "Inputs" << true << "B" << "";
    QTest::newRow("a taken name is refused") << "C" << false << "B" << "a tab named \"C\" already exists.";
    QTest::newRow("\"+\" is refused") << "+" << false << "B" << "\"+\" is reserved for the new-tab button.";
    QTest::newRow("an empty name is refused") << "  " << false << "B" << "a tab's name cannot be empty.";
  }
  void rename_in_place() {
    QFETCH(QString, typed);
    QFETCH(bool, escape);
    QFETCH(QString, name);
    QFETCH(QString, why);
    three_tabs();
    EditableTabBar& bar = editor->tab_bar();
    editor->double_click_tab(1);
    QTRY_VERIFY(bar.edit_widget() && bar.edit_widget()->hasFocus());
    QCOMPARE(bar.edit_widget()->selectedText(), QString("B"));
    // The whole name is selected: typing replaces it.
    QTest::keyClicks(bar.edit_widget(), typed);
    QTest::keyClick(bar.edit_widget(), escape ? Qt::Key_Escape : Qt::Key_Return);
    QTRY_VERIFY(!bar.edit_widget());
    QCOMPARE(bar.tabText(1), name);
    QCOMPARE(editor->model_tabs().at(1), name);
    // A refusal says why, under the tab, and stays once the key is let go.
    Editor::settle();
    QLabel* note = shown_refusal_note(&editor->window());
    QCOMPARE(note != nullptr, !why.isEmpty());
    if (note) {
      QCOMPARE(note->text(), "Tab rename refused: " + why + " The tab keeps its name \"B\".");
      const QRect tab(bar.mapTo(&editor->window(), bar.tabRect(1).topLeft()), bar.tabRect(1).size());
      QVERIFY(editor->window().rect().contains(note->geometry()));
      QVERIFY(qAbs(note->geometry().top() - tab.bottom()) < 12);
    }
    QCOMPARE(editor->saved_tabs(), editor->model_tabs());
    // The canvas of that tab carries the name (compiles name it so).
    editor->click_tab(1);
    QTRY_COMPARE(QString::fromStdString(editor->graph().name()), name);
  }

  void drag_a_tab_along_the_bar_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<QString>("onto");  // a tab index, or "plus"
    QTest::addColumn<QStringList>("order");
    QTest::newRow("first onto the last") << 0 << "2" << QStringList{"B", "C", "Group 1"};
    QTest::newRow("last onto the first") << 2 << "0" << QStringList{"C", "Group 1", "B"};
    QTest::newRow("onto the plus tab lands before it") << 0 << "plus" << QStringList{"B", "C", "Group 1"};
  }
  void drag_a_tab_along_the_bar() {
    QFETCH(int, from);
    QFETCH(QString, onto);
    QFETCH(QStringList, order);
    three_tabs();
    const QString moved = editor->model_tabs().at(from);
    NodePtr moved_begin = editor->workspace().tab(from)->get_all_nodes().front();
    const int target = onto == "plus" ? editor->tab_bar().count() - 1 : onto.toInt();
    editor->drag_tab(from, target);
    QTRY_COMPARE(editor->model_tabs(), order);
    QCOMPARE(bar_tabs(*editor), QStringList(order) << "+");
    QCOMPARE(editor->saved_tabs(), order);
    // The moved tab is selected and its canvas is the current one, with its own nodes.
    QCOMPARE(editor->tab_bar().currentIndex(), int(order.indexOf(moved)));
    QCOMPARE(QString::fromStdString(editor->graph().name()), moved);
    QCOMPARE(editor->graph().get_all_nodes().front(), moved_begin);
    // Each tab's page is still the canvas of its graph.
    for (int i = 0; i < int(order.size()); ++i) {
      auto* page = page_canvas(editor->tabs().widget(i));
      QVERIFY(page);
      QCOMPARE(QString::fromStdString(page->graph()->name()), order.at(i));
    }
  }

  void close_button_asks_first_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("Yes closes the tab") << "Yes" << QStringList{"Group 1", "C"};
    QTest::newRow("No keeps it") << "No" << QStringList{"Group 1", "B", "C"};
  }
  void close_button_asks_first() {
    QFETCH(QString, answer);
    QFETCH(QStringList, left);
    three_tabs();
    // An edit on the tab that will close: its undo step must not reach the
    // canvas once the tab is gone.
    editor->click_tab(1);
    QTRY_COMPARE(QString::fromStdString(editor->graph().name()), QString("B"));
    NodePtr print_b = editor->place(PRINT, {300, 0});
    editor->forget_history();
    editor->click(editor->title_pos(*print_b));
    editor->key(Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 3);
    QCOMPARE(editor->stack().count(), 1);

    QStringList question;
    Editor::when_modal([&question, answer](QWidget& box) {
      for (auto* label : box.findChildren<QLabel*>()) question << label->text();
      for (auto* button : box.findChildren<QPushButton*>())
        if (button->text().remove('&') == answer) QTest::mouseClick(button, Qt::LeftButton);
    });
    editor->click_close_button(1);
    QTRY_COMPARE(editor->model_tabs(), left);
    QVERIFY(question.join("|").contains("delete the tab 'B'"));
    QCOMPARE(bar_tabs(*editor), QStringList(left) << "+");
    QCOMPARE(editor->saved_tabs(), left);
    if (answer == "Yes") {
      // The left neighbour is selected; the closed tab's step changes nothing
      // that is still open.
      QCOMPARE(QString::fromStdString(editor->graph().name()), QString("Group 1"));
      const json before = editor->saved_project();
      while (editor->stack().canUndo()) editor->stack().undo();
      while (editor->stack().canRedo()) editor->stack().redo();
      QCOMPARE(editor->saved_project().at("grids").dump(), before.at("grids").dump());
    } else {
      QCOMPARE(QString::fromStdString(editor->graph().name()), QString("B"));
      editor->stack().undo();
      QCOMPARE(int(editor->graph().get_all_nodes().size()), 2);
    }
  }

  // Tabs scrolled into view by the bar's arrows get their close buttons once
  // the current tab is in view as well: by a click on one of them, or by the
  // arrows bringing the current tab back. Then the button of a tab the
  // arrows brought closes it (Yes).
  void tabs_scrolled_into_view_get_their_close_buttons_data() {
    QTest::addColumn<bool>("click_one");
    QTest::newRow("a tab in view clicked") << true;
    QTest::newRow("scrolled back to the current tab") << false;
  }
  void tabs_scrolled_into_view_get_their_close_buttons() {
    QFETCH(bool, click_one);
    for (int i = 2; i <= 40; ++i) editor->window().add_new_tab(QString("Tab %1").arg(i));
    editor->window().switch_to_tab(0);
    Editor::settle();
    EditableTabBar& bar = editor->tab_bar();
    auto* right = bar.findChild<QToolButton*>("ScrollRightButton", Qt::FindDirectChildrenOnly);
    auto* left = bar.findChild<QToolButton*>("ScrollLeftButton", Qt::FindDirectChildrenOnly);
    QVERIFY(right && left && right->isVisible());
    const auto view_start = [&] { return left->x() < bar.width() / 2 ? left->geometry().right() + 1 : 0; };
    const auto view_end = [&] { return std::min(left->x(), right->x()); };
    // Every canvas tab wholly in view has its button.
    const auto in_view = [&](int at) {
      const QRect tab = bar.tabRect(at);
      return tab.left() >= view_start() && tab.right() < view_end();
    };
    const auto every_tab_in_view_has_its_button = [&] {
      int seen = 0;
      for (int at = 0; at < bar.count(); ++at) {
        if (!in_view(at) || bar.tabText(at) == "+") continue;
        ++seen;
        if (!bar.tabButton(at, QTabBar::RightSide)) return false;
      }
      return seen > 0;
    };
    QTRY_VERIFY(every_tab_in_view_has_its_button());
    // Far enough that no tab in view had a button before.
    int far = -1;
    for (int clicks = 0; clicks < 200; ++clicks) {
      QTest::mouseClick(right, Qt::LeftButton);
      far = -1;
      for (int at = 0; at < bar.count() && far < 0; ++at)
        if (in_view(at) && !bar.tabButton(at, QTabBar::RightSide) && bar.tabText(at) != "+") far = at;
      if (far >= 0 && !in_view(0) && bar.tabRect(0).right() < view_start() - 2 * bar.tabRect(0).width()) break;
    }
    QVERIFY2(far >= 0 && !in_view(0), "the arrows brought no tab without its button into view");
    Editor::settle();
    QVERIFY(!in_view(0));
    if (click_one) {
      editor->click_tab(far);
      QTRY_COMPARE(editor->workspace().get_current_tab_index(), far);
    } else {
      for (int clicks = 0; !in_view(0) && clicks < 200; ++clicks) QTest::mouseClick(left, Qt::LeftButton);
      QVERIFY(in_view(0));
    }
    QTRY_VERIFY(every_tab_in_view_has_its_button());
    // The arrows' view stays where the user left it.
    if (click_one) QVERIFY(in_view(far));
    const int target = click_one ? far : 1;
    const QString name = bar.tabText(target);
    Editor::answer_next_question("Yes");
    editor->click_close_button(target);
    QTRY_VERIFY(!editor->model_tabs().contains(name));
    QCOMPARE(bar_tabs(*editor), QStringList(editor->model_tabs()) << "+");
  }

  // The close button of the only tab, Yes: a fresh "Group 1" with its Begin
  // node takes its place; "+" then adds, and the project saved with Ctrl+S
  // and opened again with Ctrl+O has both tabs.
  void deleting_the_last_tab_leaves_a_fresh_tab_and_plus_still_adds() {
    NodePtr print = editor->place(PRINT, {300, 0});
    editor->forget_history();
    Editor::answer_next_question("Yes");
    editor->click_close_button(0);
    QTRY_COMPARE(bar_tabs(*editor), (QStringList{"Group 1", "+"}));
    QCOMPARE(editor->model_tabs(), QStringList{"Group 1"});
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 1);
    QVERIFY(editor->begin());
    QVERIFY(editor->graph().find_node(print->id_in_grid) == nullptr);

    editor->click_tab(editor->tab_bar().count() - 1);
    QTRY_COMPARE(editor->model_tabs(), (QStringList{"Group 1", "Group 2"}));
    QVERIFY(editor->begin());

    QTemporaryDir dir;
    const QString path = dir.filePath("after_the_last_tab.qvl");
    editor->window().project_manager()->ask_save_path = [path] { return path; };
    editor->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor->window()));
    QTest::keyClick(&editor->window(), Qt::Key_S, Qt::ControlModifier);
    QTRY_VERIFY(QFile::exists(path));
    QTest::keyClick(&editor->window(), Qt::Key_N, Qt::ControlModifier);
    QTRY_COMPARE(editor->model_tabs(), QStringList{"Group 1"});
    Editor::when_modal([path](QWidget& box) {
      if (auto* files = qobject_cast<QFileDialog*>(&box)) {
        files->selectFile(path);
        static_cast<QDialog*>(files)->accept();
      }
    });
    QTest::keyClick(&editor->window(), Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE(editor->model_tabs(), (QStringList{"Group 1", "Group 2"}));
    for (const auto& graph : editor->workspace().get_all_grids()) QCOMPARE(int(graph->get_all_nodes().size()), 1);
  }

  // An opened project whose only tab goes by its close button (Yes) is a new
  // project's from then on: its save holds the template's document, nothing
  // of the file's description or members of its own (the variables stay,
  // as they do when any tab goes). Ctrl+Z gives the tab back and the
  // document with it; Ctrl+Y takes both again.
  void deleting_the_last_tab_starts_a_new_document_that_undo_gives_back() {
    QTemporaryDir dir;
    const std::filesystem::path path = dir.filePath("secret.qvl").toStdString();
    json project = editor->saved_project();
    project["project_info"]["description"] = "secret description";
    project["project_info"]["owner"] = "someone";
    project["written_by"] = "another version";
    project["grids"]["layout_hint"] = 3;
    project["sidebar"]["shown_width"] = 200;
    project["sidebar"]["variables"] = json::array(
        {{{"var_name", "kept"}, {"var_type_str", "int"}, {"data_structure", "single"}, {"value", 4}}});
    std::ofstream(path) << project.dump(4);
    editor->window().project_manager()->load_project(path);
    Editor::settle();
    // The project without its tabs, the view and its file's name.
    auto document_of = [](json saved) {
      saved["grids"].erase("grid_tabs");
      saved["grids"].erase("view_state");
      saved["project_info"].erase("name");
      return saved.dump();
    };
    const std::string opened = document_of(editor->saved_project());
    QVERIFY(opened.find("secret description") != std::string::npos);
    const std::string fresh = document_of(editor->workspace().get_project_data(Workspace::project_template()));
    QVERIFY(fresh.find("secret description") == std::string::npos && fresh.find("\"kept\"") != std::string::npos);

    answer_next_box("Yes");
    editor->click_close_button(0);
    QTRY_COMPARE(bar_tabs(*editor), (QStringList{"Group 1", "+"}));
    QCOMPARE(document_of(editor->saved_project()), fresh);
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY(editor->graph().get_all_nodes().size() == 1 && editor->begin());
    QCOMPARE(document_of(editor->saved_project()), opened);
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(document_of(editor->saved_project()), fresh);
  }

  // The close button of the only tab, Yes, then Ctrl+Z three times and
  // Ctrl+Y three times. The deletion is one step: its undo gives the tab back
  // whole (nodes under their ids, the wire, the typed value) in place of the
  // fresh tab, and only then do the tab's own steps come undone; its redo
  // takes it again and gives the fresh tab back with the same Begin. There
  // is a Begin at every press, and no press acts on a tab that is gone.
  void deleting_the_last_tab_is_one_step_that_undo_gives_back_whole() {
    // The tab's own steps: a Print and an Addition placed, Begin wired to the
    // Print; a value typed into the Addition's B (no step).
    NodePtr print = editor->graph().create_node(definition(PRINT), 300, 0);
    NodePtr add = editor->graph().create_node(definition("default.math.addition"), 300, 200);
    QVERIFY(connect_undoably(editor->begin()->get_main_exit_port(), print->get_main_entry_port()));
    {
      py::gil_scoped_acquire gil;
      set_value(add, "B", py::float_(2.5));
    }
    Editor::settle();
    QCOMPARE(editor->stack().count(), 3);
    const json tab_before = without_versions(editor->saved_tab());
    const NodeId begin_before = editor->begin()->id_in_grid;

    answer_next_box("Yes");
    editor->click_close_button(0);
    QTRY_COMPARE(bar_tabs(*editor), (QStringList{"Group 1", "+"}));
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 1);
    QVERIFY(editor->begin());
    const NodeId fresh_begin = editor->begin()->id_in_grid;
    QVERIFY(fresh_begin != begin_before);
    QCOMPARE(editor->stack().count(), 4);
    QCOMPARE(editor->stack().undoText(), QString("Delete tab 'Group 1'"));

    auto nodes_shown = [&] { return int(editor->graph().get_all_nodes().size()); };
    // Ctrl+Z: the tab as it was, in place of the fresh one.
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(bar_tabs(*editor), (QStringList{"Group 1", "+"}));
    QCOMPARE(without_versions(editor->saved_tab()).dump(), tab_before.dump());
    QVERIFY(editor->begin());
    QCOMPARE(editor->begin()->id_in_grid, begin_before);
    // Then the tab's own steps, newest first: the wire, then the Addition.
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(editor->begin() && !editor->begin()->get_main_exit_port()->has_connections());
    QCOMPARE(nodes_shown(), 3);
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(editor->begin());
    QCOMPARE(nodes_shown(), 2);
    QVERIFY(!editor->graph().find_node(add->id_in_grid));

    // Ctrl+Y: the Addition (its B as typed), the wire, the deletion.
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(nodes_shown(), 3);
    {
      py::gil_scoped_acquire gil;
      QCOMPARE(editor->graph().find_node(add->id_in_grid)->get_parameter_by_name("B")->get_value().cast<double>(),
               2.5);
    }
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(editor->begin()->get_main_exit_port()->has_connections());
    QCOMPARE(without_versions(editor->saved_tab()).dump(), tab_before.dump());
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(bar_tabs(*editor), (QStringList{"Group 1", "+"}));
    QCOMPARE(nodes_shown(), 1);
    QVERIFY(editor->begin());
    QCOMPARE(editor->begin()->id_in_grid, fresh_begin);
    QVERIFY(!editor->stack().canRedo());
    // The fresh tab is a tab like any other: "+" adds after it.
    editor->click_tab(editor->tab_bar().count() - 1);
    QTRY_COMPARE(editor->model_tabs(), (QStringList{"Group 1", "Group 2"}));
  }

  // A tab between others: its deletion's undo puts it back at its place,
  // shown, with its nodes; redo takes it again. An undo that a rename since
  // stands in the way of is refused with a word, and nothing changes.
  void a_deleted_tab_comes_back_at_its_place_unless_its_name_is_taken() {
    three_tabs();
    editor->click_tab(1);
    QTRY_COMPARE(QString::fromStdString(editor->graph().name()), QString("B"));
    NodePtr print = editor->graph().create_node(definition(PRINT), 300, 0);
    Editor::settle();
    const json tab_b = without_versions(editor->saved_tab());
    answer_next_box("Yes");
    editor->click_close_button(1);
    QTRY_COMPARE(editor->model_tabs(), (QStringList{"Group 1", "C"}));
    QCOMPARE(QString::fromStdString(editor->graph().name()), QString("Group 1"));

    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->model_tabs(), (QStringList{"Group 1", "B", "C"}));
    QCOMPARE(bar_tabs(*editor), (QStringList{"Group 1", "B", "C", "+"}));
    QCOMPARE(editor->tabs().currentIndex(), 1);
    QCOMPARE(QString::fromStdString(editor->graph().name()), QString("B"));
    QVERIFY(editor->graph().find_node(print->id_in_grid));
    QCOMPARE(without_versions(editor->saved_tab()).dump(), tab_b.dump());
    // The tab's own step before its deletion acts on it again.
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!editor->graph().find_node(print->id_in_grid));
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(editor->model_tabs(), (QStringList{"Group 1", "C"}));

    // "C" renamed "B" (a rename is no step): the tab cannot come back under
    // its name. Ctrl+Z says so and changes nothing.
    editor->double_click_tab(1);
    QTRY_VERIFY(editor->tab_bar().edit_widget() && editor->tab_bar().edit_widget()->hasFocus());
    QTest::keyClicks(editor->tab_bar().edit_widget(), "B");
    QTest::keyClick(editor->tab_bar().edit_widget(), Qt::Key_Return);
    QTRY_COMPARE(editor->model_tabs(), (QStringList{"Group 1", "B"}));
    const json before = editor->saved_project();
    QStringList told;
    answer_next_box("OK", &told);
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QTRY_VERIFY(!told.isEmpty());
    QVERIFY2(told.join(" ").contains("Cannot undo 'Delete tab 'B'': a tab named 'B' is open now"),
             qPrintable(told.join(" | ")));
    QCOMPARE(editor->saved_project().at("grids").dump(), before.at("grids").dump());
    QVERIFY(editor->stack().canUndo());
  }

  // "+", an Addition placed on the new tab, back to Group 1, Ctrl+Z: the
  // undo shows the tab it acts on, where the Addition goes; Ctrl+Y from
  // Group 1 likewise shows it again, where the Addition comes back.
  void an_undo_of_another_tab_shows_that_tab() {
    editor->click_tab(editor->tab_bar().count() - 1);
    QTRY_COMPARE(editor->model_tabs(), (QStringList{"Group 1", "Group 2"}));
    NodePtr add = editor->graph().create_node(definition("default.math.addition"), 300, 200);
    Editor::settle();
    editor->click_tab(0);
    QTRY_COMPARE(QString::fromStdString(editor->graph().name()), QString("Group 1"));
    const json group_1 = editor->saved_tab();

    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->tabs().currentIndex(), 1);
    QCOMPARE(QString::fromStdString(editor->graph().name()), QString("Group 2"));
    QVERIFY(!editor->graph().find_node(add->id_in_grid));
    QVERIFY(editor->begin());

    editor->click_tab(0);
    QTRY_COMPARE(QString::fromStdString(editor->graph().name()), QString("Group 1"));
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(QString::fromStdString(editor->graph().name()), QString("Group 2"));
    QVERIFY(editor->graph().find_node(add->id_in_grid));
    editor->click_tab(0);
    QTRY_COMPARE(QString::fromStdString(editor->graph().name()), QString("Group 1"));
    QCOMPARE(editor->saved_tab().dump(), group_1.dump());
  }

  // "+" left selected (by a selection within the guard of a close): a click
  // on it adds a tab all the same, every time.
  void a_click_on_plus_adds_even_while_plus_is_selected() {
    editor->window().add_new_tab("B");
    Editor::settle();
    editor->window().close_tab(1, false);
    editor->tabs().setCurrentIndex(editor->tabs().count() - 1);
    QTRY_VERIFY(!editor->window().closing_tabs());
    QCOMPARE(editor->tabs().currentIndex(), editor->tabs().count() - 1);
    for (int n = 2; n <= 4; ++n) {
      editor->click_tab(editor->tab_bar().count() - 1);
      QTRY_COMPARE(int(editor->model_tabs().size()), n);
      // The new tab is selected, not "+".
      QCOMPARE(editor->tabs().currentIndex(), n - 1);
    }
  }

  // A file whose grid_tabs is empty: File > Open gives one fresh tab with
  // its Begin node, and says so; the file itself stays as it is.
  void a_project_without_tabs_opens_with_one_fresh_tab() {
    json project = editor->saved_project();
    project["grids"]["grid_tabs"] = json::object();
    QTemporaryDir dir;
    const QString path = dir.filePath("no_tabs.qvl");
    {
      std::ofstream out(path.toStdString());
      out << project.dump(4);
    }
    const QByteArray written = [&] {
      QFile file(path);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QStringList told;
    std::function<void(QWidget&)> answer = [&](QWidget& box) {
      if (auto* files = qobject_cast<QFileDialog*>(&box)) {
        Editor::when_modal(answer);
        files->selectFile(path);
        static_cast<QDialog*>(files)->accept();
        return;
      }
      for (auto* label : box.findChildren<QLabel*>()) told << label->text();
      for (auto* button : box.findChildren<QPushButton*>())
        if (button->text() == "OK") QTest::mouseClick(button, Qt::LeftButton);
    };
    Editor::when_modal(answer);
    editor->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&editor->window()));
    QTest::keyClick(&editor->window(), Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(!told.isEmpty());
    QVERIFY2(told.join(" ").contains("The project has no tabs: an empty tab \"Group 1\" was added."),
             qPrintable(told.join(" | ")));
    QCOMPARE(bar_tabs(*editor), (QStringList{"Group 1", "+"}));
    QVERIFY(editor->begin());
    QCOMPARE(QString::fromStdString(editor->window().project_manager()->current_file()->string()), path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), written);
  }

  void a_tab_of_an_opened_project_is_built_when_first_selected() {
    // Set-up through the model: tab "Second" holds Begin wired to Print over
    // a bend point, and an addition whose B holds 2.5.
    editor->window().add_new_tab("Second");
    Editor::settle();
    NodePtr print = editor->place(PRINT, {300, 0});
    NodePtr add = editor->place("default.math.addition", {300, 200});
    QVERIFY(make_connection(editor->begin()->get_main_exit_port(), print->get_main_entry_port(), {QPointF(150, -80)}));
    {
      py::gil_scoped_acquire gil;
      for (const auto& port : *add->ports().port_list("parameters"))
        if (port->name() == "B") port->set_value(py::float_(2.5));
    }
    editor->window().switch_to_tab(0);
    Editor::settle();
    json project = editor->saved_project();
    const json second = project["grids"]["grid_tabs"]["Second"];
    QCOMPARE(int(second.at("connections").size()), 1);
    // A wire whose end is gone: the load reports it.
    json broken = second["connections"][0];
    broken["end_port"]["node_id"] = 9999;
    project["grids"]["grid_tabs"]["Second"]["connections"].push_back(broken);
    project["grids"]["last_grid_id"] = 0;
    const std::filesystem::path file = std::filesystem::path(QDir::tempPath().toStdString()) /
                                       ("two_tabs_" + std::to_string(QCoreApplication::applicationPid()) + ".qvl");
    Workspace::write_project_file(file, project);

    std::vector<json> reports;
    GridView::set_broken_connections_report(
        [&reports](GridView& view, const json& records) { reports.push_back({{"tab", view.name()}, {"records", records}}); });
    editor->window().project_manager()->load_project(file);
    Editor::settle();
    std::filesystem::remove(file);
    QCOMPARE(editor->model_tabs(), (QStringList{"Group 1", "Second"}));
    QCOMPARE(editor->tabs().currentIndex(), 0);
    QVERIFY(canvas_of(*editor, 0).items_built());
    QVERIFY(every_item_made(*canvas_of(*editor, 0).graph()));
    // The hidden tab has its whole model and no item.
    GridView& hidden = canvas_of(*editor, 1);
    QVERIFY(!hidden.items_built());
    QVERIFY(hidden._scene()->items().isEmpty());
    QCOMPARE(int(hidden.graph()->get_all_nodes().size()), 3);
    QTRY_COMPARE(int(reports.size()), 1);
    QCOMPARE(reports[0]["tab"].get<std::string>(), std::string("Second"));
    QCOMPARE(reports[0]["records"].size(), size_t(1));
    QCOMPARE(reports[0]["records"][0].value("end_node", ""), std::string("node 9999"));

    // Saving needs no item, and writes the tab as it was read, the wire
    // that could not be restored included (the load marks each node with
    // its package's version).
    const json saved_hidden = editor->saved_project()["grids"]["grid_tabs"]["Second"];
    QVERIFY(!hidden.items_built());
    QCOMPARE(without_versions(saved_hidden).dump(),
             without_versions(project["grids"]["grid_tabs"]["Second"]).dump());

    // The first selection builds it: every node, wire and bend point, the
    // value in its editor, the same record.
    editor->click_tab(1);
    QTRY_VERIFY(hidden.items_built());
    QCOMPARE(&editor->canvas(), &hidden);
    QVERIFY(every_item_made(editor->graph()));
    for (const auto& node : editor->graph().get_all_nodes()) QVERIFY(node->view());
    QCOMPARE(editor->saved_tab().dump(), saved_hidden.dump());
    QCOMPARE(int(reports.size()), 1);
    GridView::set_broken_connections_report(nullptr);
  }

  // A project of many tabs builds the canvas of the shown tab only. A tab
  // never shown answers what addresses it by index (focus on a node,
  // rename, move, close and its undo), gets its canvas when it is shown,
  // and the project saves again byte for byte.
  void a_project_of_many_tabs_builds_a_canvas_only_for_a_shown_tab() {
    constexpr int kEmptyTabs = 300;
    editor->window().add_new_tab("Source");
    Editor::settle();
    NodePtr print = editor->place(PRINT, {300, 0});
    QVERIFY(make_connection(editor->begin()->get_main_exit_port(), print->get_main_entry_port(), {QPointF(150, -80)}));
    const NodeId print_id = print->id_in_grid;
    print.reset();
    json project = editor->saved_project();
    json tabs = json::object();
    tabs["Group 1"] = project["grids"]["grid_tabs"]["Group 1"];
    for (int i = 1; i <= kEmptyTabs; ++i)
      tabs["Tab " + std::to_string(i)] = {
          {"nodes", json::array()}, {"connections", json::array()}, {"comments", json::array()}};
    tabs["Wired"] = project["grids"]["grid_tabs"]["Source"];
    project["grids"]["grid_tabs"] = tabs;
    project["grids"]["last_grid_id"] = 0;
    const QString folder = QDir::tempPath() + "/many_tabs_" + QString::number(QCoreApplication::applicationPid());
    QDir().mkpath(folder);
    // Gone however the test ends: the next editor reopens the last opened
    // project when its file is still there.
    struct RemoveFolder {
      QString path;
      ~RemoveFolder() { QDir(path).removeRecursively(); }
    } remove_folder{folder};
    const std::filesystem::path file = (folder + "/many.qvl").toStdString();
    Workspace::write_project_file(file, project);
    const auto read_bytes = [](const std::filesystem::path& path) {
      QFile in(QString::fromStdString(path.string()));
      return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    };
    const auto save_to = [&](const std::string& name) {
      const std::filesystem::path target = (folder + "/").toStdString() + name;
      if (auto failure = editor->window().project_manager()->save_project_to(target))
        throw std::runtime_error("the save failed: " + *failure);
      return target;
    };
    const int wired = kEmptyTabs + 1;
    const auto only_shown_built = [&] {
      for (int i = 0; i < editor->tabs().count() - 1; ++i)
        if ((built_page_canvas(editor->tabs().widget(i)) != nullptr) != (i == editor->tabs().currentIndex()))
          return false;
      return true;
    };

    editor->window().project_manager()->load_project(file);
    Editor::settle();
    QCOMPARE(int(editor->model_tabs().size()), kEmptyTabs + 2);
    QCOMPARE(editor->tabs().currentIndex(), 0);
    QVERIFY(only_shown_built());
    // Load, save, load, save: the second save is the first.
    // (The save writes its file's name: each pair goes to one file.)
    const std::filesystem::path saved_file = save_to("saved.qvl");
    const QByteArray first = read_bytes(saved_file);
    editor->window().project_manager()->load_project(saved_file);
    Editor::settle();
    QVERIFY(only_shown_built());
    QCOMPARE(read_bytes(save_to("saved.qvl")), first);

    // A node of a tab never shown is found and marked; its canvas is built
    // for it, with the node's item.
    editor->window().focus_on_node(wired, print_id, "Looked at");
    GridView* far = built_page_canvas(editor->tabs().widget(wired));
    QVERIFY(far);
    const NodePtr far_print = far->graph()->find_node(print_id);
    QVERIFY(far_print);
    QCOMPARE(far_print->error_message.value_or(""), std::string("Looked at"));
    QVERIFY(far->has_node_item(*far_print));

    // Rename and close a tab never shown; the undo gives it back at its place.
    editor->tabs().setTabText(200, "Renamed");
    Q_EMIT editor->tabs().get_editable_tab_bar()->tab_name_changed(200, "Renamed");
    QCOMPARE(editor->model_tabs().at(200), QString("Renamed"));
    QVERIFY(!built_page_canvas(editor->tabs().widget(200)));
    const QStringList before_close = editor->model_tabs();
    editor->window().close_tab(250, false);
    QCOMPARE(int(editor->model_tabs().size()), kEmptyTabs + 1);
    QVERIFY(!editor->model_tabs().contains("Tab 250"));
    editor->stack().undo();
    Editor::settle();
    QCOMPARE(editor->model_tabs(), before_close);
    QCOMPARE(bar_tabs(*editor), QStringList(before_close) << "+");

    // Moved to the front, the wired tab is shown with its whole graph.
    editor->tabs().handle_tab_moved(wired, 1);
    QCOMPARE(editor->model_tabs().at(1), QString("Wired"));
    QTRY_COMPARE(&editor->canvas(), far);
    QTRY_VERIFY(far->items_built());
    QVERIFY(every_item_made(*far->graph()));
    // A tab shown for the first time looks as a tab built at once.
    editor->click_tab(2);
    QTRY_COMPARE(QString::fromStdString(editor->graph().name()), QString("Tab 1"));
    QVERIFY(page_canvas(editor->tabs().widget(2))->isVisible());

    const QByteArray third = read_bytes(save_to("saved.qvl"));
    const json saved = json::parse(third.toStdString());
    QCOMPARE(editor->saved_tabs().at(1), QString("Wired"));
    QCOMPARE(saved.at("grids").at("grid_tabs").at("Wired").at("connections").size(), size_t(1));
    QCOMPARE(saved.at("grids").at("grid_tabs").at("Renamed").at("nodes").size(), size_t(0));
    editor->window().project_manager()->load_project(saved_file);
    Editor::settle();
    QCOMPARE(read_bytes(save_to("saved.qvl")), third);
  }

  // The project's tabs come in as a batch and go as one: the bar ends as tabs
  // added one by one would leave it, its current tab the one shown, and no
  // tab but the shown one is shown on the way, whichever tab that is.
  void a_batch_of_tabs_in_or_out_shows_no_other_tab_data() {
    QTest::addColumn<int>("shown");
    QTest::newRow("the first shown") << 0;
    QTest::newRow("one in the middle shown") << 3;
    QTest::newRow("the last shown") << 5;
  }
  void a_batch_of_tabs_in_or_out_shows_no_other_tab() {
    QFETCH(int, shown);
    json project = Workspace::project_template();
    json tabs = json::object();
    QStringList names;
    for (int i = 0; i < 6; ++i) {
      names << QString("Tab %1").arg(i + 1);
      tabs[names.back().toStdString()] = {
          {"nodes", json::array()}, {"connections", json::array()}, {"comments", json::array()}};
    }
    project["grids"]["grid_tabs"] = tabs;
    project["grids"]["last_grid_id"] = shown;
    QTemporaryDir folder;
    const std::filesystem::path file = (folder.path() + "/tabs.qvl").toStdString();
    Workspace::write_project_file(file, project);
    // Each canvas page shown, its own tab's name.
    QStringList shown_pages;
    struct Shows : QObject {
      QStringList& seen;
      QTabWidget& tabs;
      Shows(QStringList& list, QTabWidget& widget) : seen(list), tabs(widget) {}
      bool eventFilter(QObject* object, QEvent* event) override {
        auto* page = qobject_cast<QWidget*>(object);
        if (event->type() == QEvent::Show && page && tabs.indexOf(page) >= 0)
          if (const auto graph = canvas_graph(page)) seen << QString::fromStdString(graph->name());
        return false;
      }
    } shows(shown_pages, editor->tabs());
    qApp->installEventFilter(&shows);
    const auto stop_watching = qScopeGuard([&] { qApp->removeEventFilter(&shows); });
    // The bar, its pages and the model agree, and only the current page is
    // on screen.
    const auto bar_is_whole = [&](const QStringList& expected, int current) {
      QCOMPARE(bar_tabs(*editor), QStringList(expected) << "+");
      QCOMPARE(editor->model_tabs(), expected);
      QCOMPARE(editor->tabs().currentIndex(), current);
      QCOMPARE(editor->tab_bar().currentIndex(), current);
      for (int i = 0; i < editor->tabs().count(); ++i)
        QCOMPARE(editor->tabs().widget(i)->isVisible(), i == current);
      QCOMPARE(QString::fromStdString(editor->graph().name()), expected.at(current));
      // Placed under the bar, as the bar is now.
      QVERIFY(editor->tab_bar().isVisible());
      QTRY_VERIFY(editor->tabs().currentWidget()->mapTo(&editor->tabs(), QPoint(0, 0)).y() >
                  editor->tab_bar().geometry().bottom());
    };

    editor->window().add_new_tab("Before");
    Editor::settle();
    shown_pages.clear();
    editor->window().project_manager()->load_project(file);
    Editor::settle();
    bar_is_whole(names, shown);
    QCOMPARE(shown_pages, QStringList{names.at(shown)});

    // Opened again over itself, then cleared.
    shown_pages.clear();
    editor->window().project_manager()->load_project(file);
    Editor::settle();
    bar_is_whole(names, shown);
    QCOMPARE(shown_pages, QStringList{names.at(shown)});
    shown_pages.clear();
    quorvel::testing::EditorAutomation(editor->window()).clear_tabs();
    Editor::settle();
    bar_is_whole({"Group 1"}, 0);
    QCOMPARE(shown_pages, QStringList{"Group 1"});
  }

  // What the test and graph interfaces read of a node (its size) is there
  // for a tab not yet shown, without the tab's items made.
  void a_record_of_a_node_on_a_tab_not_yet_shown() {
    editor->window().add_new_tab("Second");
    Editor::settle();
    NodePtr print = editor->place(PRINT, {300, 0});
    const auto size_when_built = node_item_size(*print);
    editor->window().switch_to_tab(0);
    Editor::settle();
    json project = editor->saved_project();
    project["grids"]["last_grid_id"] = 0;
    editor->window().project_manager()->load_project_data(project);
    Editor::settle();
    GridView& hidden = canvas_of(*editor, 1);
    QVERIFY(!hidden.items_built());
    NodePtr loaded = hidden.graph()->find_node(print->id_in_grid);
    QVERIFY(loaded);
    QCOMPARE(node_item_size(*loaded), size_when_built);
    QCOMPARE(hidden.node_item_count(), size_t(0));
    QCOMPARE(editor->tabs().currentIndex(), 0);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorTabsTest)
#include "editor_tabs_test.moc"
