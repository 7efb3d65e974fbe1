// What the window shows is the project as it is, on the real main window
// with real keys and clicks: the title's unsaved mark after each kind of
// change, cleared by save, load and New; a tab added with "+" is one undo
// step with its Begin, through chains of adds, renames, placed nodes and
// deletions undone to the start and redone to the end; a change banner near
// an edge of the view is drawn whole inside it; the palette says when a
// search finds nothing and names its categories as words.

#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include "../ui/ui_test_support.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "core/undo_commands.h"
#include "ui/palette/node_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// The title as the window system shows it.
QString shown_title(MainWindow& window) {
  return window.windowHandle() ? window.windowHandle()->title() : QString("(no window)");
}

// Every tab with the node types it holds, sorted: "Group 1[begin] ...".
QString tabs_of(Workspace& workspace) {
  QStringList tabs;
  for (const auto& graph : workspace.get_all_grids()) {
    QStringList types;
    for (const auto& node : graph->get_all_nodes()) types << QString::fromStdString(node->node_type());
    types.sort();
    tabs << QString::fromStdString(graph->name()) + "[" + types.join(",") + "]";
  }
  return tabs.join(" ");
}

// The same of a saved project.
QString tabs_of(const json& project) {
  QStringList tabs;
  const json& grids = project.at("grids").at("grid_tabs");
  for (auto it = grids.begin(); it != grids.end(); ++it) {
    QStringList types;
    for (const auto& node : it.value().at("nodes")) types << QString::fromStdString(node.value("type", ""));
    types.sort();
    tabs << QString::fromStdString(it.key()) + "[" + types.join(",") + "]";
  }
  return tabs.join(" ");
}

// Clicks the button of that text on the next modal box.
void answer_next_box(const QString& button) {
  quorvel::testing::when_modal([button](QWidget* box) {
    if (QPushButton* b = quorvel::testing::button_with_text(box, button))
      QTest::mouseClick(b, Qt::LeftButton);
    else
      box->close();
  });
}

}  // namespace

class EditorWindowStateTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  std::unique_ptr<Editor> editor;

  MainWindow& window() { return editor->window(); }

  void activate() {
    window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window()));
  }
  void ctrl(Qt::Key key, Qt::KeyboardModifiers more = {}) {
    activate();
    QTest::keyClick(&window(), key, Qt::ControlModifier | more);
    Editor::settle();
  }

  // ---- the gestures the chains and the title rows are made of -------------
  void click_plus() {
    const int plus = editor->tabs().count() - 1;
    editor->click_tab(plus);
    Editor::settle();
  }
  void rename_tab(int index, const QString& name) {
    editor->double_click_tab(index);
    EditableTabBar& bar = editor->tab_bar();
    QTRY_VERIFY(bar.edit_widget() && bar.edit_widget()->hasFocus());
    bar.edit_widget()->selectAll();
    QTest::keyClicks(bar.edit_widget(), name);
    QTest::keyClick(bar.edit_widget(), Qt::Key_Return);
    QTRY_VERIFY(!bar.edit_widget());
  }
  // A point of the canvas with room for a node: nothing there or where the
  // node would reach.
  QPoint free_spot() {
    GridView& view = editor->canvas();
    const QRect area = view.viewport()->rect();
    for (int y = 80; y < area.height() - 160; y += 140)
      for (int x = 80; x < area.width() - 300; x += 160) {
        bool free = true;
        for (const QPoint corner : {QPoint(x, y), QPoint(x + 260, y), QPoint(x, y + 140), QPoint(x + 260, y + 140)})
          free = free && !view.itemAt(corner);
        if (free) return {x, y};
      }
    return editor->empty_pos();
  }
  void place_print() {
    editor->click(free_spot(), Qt::RightButton);
    QTRY_VERIFY(editor->palette());
    editor->choose_in_palette("Print");
    QTRY_VERIFY(!editor->palette());
  }
  void delete_tab(int index) {
    answer_next_box("Yes");
    editor->click_close_button(index);
    Editor::settle();
  }
  void type_value() {
    NodePtr print;
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->node_type() == PRINT) print = node;
    QVERIFY(print);
    PortUI* port = editor->port_item(*print->get_parameter_by_name("ToPrint"));
    QVERIFY(port && port->editor_widget());
    QVERIFY(editor->type_into_field(port->editor_widget(), "typed"));
    Editor::settle();
  }
  void undo() { editor->key(Qt::Key_Z, Qt::ControlModifier); }
  void redo() { editor->key(Qt::Key_Y, Qt::ControlModifier); }

 private Q_SLOTS:
  void init() {
    QVERIFY(dir_.isValid());
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    editor->forget_history();
  }
  void cleanup() { editor.reset(); }

  // Chains of tab gestures from a new project: every state on the way is
  // recorded; Ctrl+Z back to the start passes each state the steps left,
  // Ctrl+Y to the end passes them again, no tab is ever without its one
  // Begin, and the saved project is the last state.
  void adding_a_tab_is_one_step_with_its_begin_data() {
    QTest::addColumn<QStringList>("chain");
    QTest::newRow("add") << QStringList{"add"};
    QTest::newRow("add, rename") << QStringList{"add", "rename"};
    QTest::newRow("add, place") << QStringList{"add", "place"};
    QTest::newRow("add, rename, place") << QStringList{"add", "rename", "place"};
    QTest::newRow("add, delete it") << QStringList{"add", "delete last"};
    QTest::newRow("add, delete the first") << QStringList{"add", "delete first"};
    QTest::newRow("delete the only tab, add") << QStringList{"delete first", "add"};
    QTest::newRow("add, add, delete the middle") << QStringList{"add", "add", "delete middle"};
    QTest::newRow("place, add, place, delete the first")
        << QStringList{"place", "add", "place", "delete first"};
  }
  void adding_a_tab_is_one_step_with_its_begin() {
    QFETCH(QStringList, chain);
    Workspace& workspace = editor->workspace();
    // The state after each step, by the stack's index; a gesture that is no
    // step (a rename) changes the state of the step before it.
    std::vector<QString> states{tabs_of(workspace)};
    for (const QString& gesture : chain) {
      const int before = editor->stack().index();
      const int tabs = workspace.tab_count();
      if (gesture == "add") click_plus();
      if (gesture == "rename") rename_tab(workspace.get_current_tab_index(), "Renamed");
      if (gesture == "place") place_print();
      if (gesture == "delete last") delete_tab(tabs - 1);
      if (gesture == "delete first") delete_tab(0);
      if (gesture == "delete middle") delete_tab(1);
      if (QTest::currentTestFailed()) return;
      if (gesture == "add") QCOMPARE(workspace.tab_count(), tabs + 1);
      if (gesture.startsWith("delete")) QCOMPARE(workspace.tab_count(), std::max(1, tabs - 1));
      const int after = editor->stack().index();
      QVERIFY2(after == before + (gesture == "rename" ? 0 : 1), qPrintable(gesture));
      if (after == before)
        states.back() = tabs_of(workspace);
      else
        states.push_back(tabs_of(workspace));
    }
    auto every_tab_has_its_begin = [&] {
      for (const auto& graph : workspace.get_all_grids()) {
        int begins = 0;
        for (const auto& node : graph->get_all_nodes()) begins += node->node_type() == BEGIN;
        if (begins != 1) return false;
      }
      return workspace.tab_count() > 0;
    };
    const int steps = int(states.size()) - 1;
    for (int index = steps - 1; index >= 0; --index) {
      undo();
      QCOMPARE(tabs_of(workspace), states[size_t(index)]);
      QVERIFY(every_tab_has_its_begin());
    }
    // At the start: one more Ctrl+Z has nothing to take back.
    QCOMPARE(editor->stack().index(), 0);
    for (int index = 1; index <= steps; ++index) {
      redo();
      QCOMPARE(tabs_of(workspace), states[size_t(index)]);
      QVERIFY(every_tab_has_its_begin());
    }
    QCOMPARE(tabs_of(editor->saved_project()), states.back());
    // And back to the start once more: the same states.
    for (int index = steps - 1; index >= 0; --index) {
      undo();
      QCOMPARE(tabs_of(workspace), states[size_t(index)]);
    }
    QCOMPARE(tabs_of(editor->saved_project()), states.front());
  }

  // The title carries the unsaved mark after each kind of change, made with
  // the mouse and the keys; Ctrl+S clears it, a load and New start without
  // it.
  void the_title_shows_the_unsaved_mark_data() {
    QTest::addColumn<QString>("change");
    for (const char* change : {"typed value", "placed node", "tab added", "tab renamed", "tab deleted", "undo"})
      QTest::newRow(change) << QString(change);
  }
  void the_title_shows_the_unsaved_mark() {
    QFETCH(QString, change);
    const QString path = dir_.filePath("b1.qvl");
    place_print();
    click_plus();
    editor->tabs().setCurrentIndex(0);
    Editor::settle();
    QVERIFY(!window().project_manager()->save_project_to(path.toStdString()));
    window().project_manager()->load_project(path.toStdString());
    Editor::settle();
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - b1.qvl"));
    QVERIFY(!window().isWindowModified());
    if (change == "undo") {
      // A step made and saved, then taken back.
      place_print();
      ctrl(Qt::Key_S);
      QTRY_COMPARE(shown_title(window()), QString("Quorvel - b1.qvl"));
      undo();
    }
    if (change == "typed value") type_value();
    if (change == "placed node") place_print();
    if (change == "tab added") click_plus();
    if (change == "tab renamed") rename_tab(1, "Other name");
    if (change == "tab deleted") delete_tab(1);
    if (QTest::currentTestFailed()) return;
    QVERIFY(window().has_unsaved_changes());
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - b1.qvl*"));

    ctrl(Qt::Key_S);
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - b1.qvl"));
    QVERIFY(!window().has_unsaved_changes());

    // Changed again, then New without saving: a new project, no mark.
    place_print();
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - b1.qvl*"));
    answer_next_box("Don't Save");
    ctrl(Qt::Key_N);
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - Untitled Project"));
    place_print();
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - Untitled Project*"));
    // A load (File > Open) starts unmarked.
    std::function<void(QWidget*)> answer = [&](QWidget* box) {
      if (auto* files = qobject_cast<QFileDialog*>(box)) {
        quorvel::testing::when_modal(answer);
        files->selectFile(path);
        return static_cast<QDialog*>(files)->accept();
      }
      if (QPushButton* b = quorvel::testing::button_with_text(box, "Don't Save"))
        QTest::mouseClick(b, Qt::LeftButton);
      else
        box->close();
    };
    quorvel::testing::when_modal(answer);
    ctrl(Qt::Key_O);
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - b1.qvl"));
  }

  // A file name that holds the mark's own sign shows it as it is.
  void a_name_with_the_marks_sign_is_shown_as_it_is() {
    const QString path = dir_.filePath("odd[*]name.qvl");
    QVERIFY(!window().project_manager()->save_project_to(path.toStdString()));
    window().project_manager()->load_project(path.toStdString());
    Editor::settle();
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - odd[*]name.qvl"));
    place_print();
    QTRY_COMPARE(shown_title(window()), QString("Quorvel - odd[*]name.qvl*"));
  }

  // The palette: a search that finds nothing says so in a row that cannot be
  // chosen (Return places nothing); the headers name their categories as
  // words.
  void the_palette_says_when_nothing_matches_and_names_its_categories() {
    editor->click(free_spot(), Qt::RightButton);
    QTRY_VERIFY(editor->palette());
    SearchableNodeMenu* menu = editor->palette();
    QListWidget* list = menu->findChild<QListWidget*>();
    QVERIFY(list);
    QStringList headers;
    for (int row = 0; row < list->count(); ++row)
      if (!(list->item(row)->flags() & Qt::ItemIsSelectable)) headers << list->item(row)->text();
    QVERIFY2(headers.contains("Flow Control") && headers.contains("DDS Core") && headers.contains("Math"),
             qPrintable(headers.join(" | ")));
    for (const QString& header : headers) QVERIFY2(!header.contains('_'), qPrintable(header));
    QVERIFY(!list->item(0)->font().capitalization());

    const size_t nodes = editor->graph().get_all_nodes().size();
    QTest::keyClicks(menu->search_bar(), "prnt");
    Editor::settle();
    QCOMPARE(list->count(), 1);
    QCOMPARE(list->item(0)->text(), QString("No node matches \"prnt\""));
    QVERIFY(!(list->item(0)->flags() & Qt::ItemIsSelectable));
    QTest::keyClick(menu->search_bar(), Qt::Key_Return);
    Editor::settle();
    QCOMPARE(editor->graph().get_all_nodes().size(), nodes);
    // Typed back to a match: the row goes.
    QTest::keyClick(menu->search_bar(), Qt::Key_Backspace);
    QTest::keyClick(menu->search_bar(), Qt::Key_Backspace);
    QTest::keyClicks(menu->search_bar(), "in");
    Editor::settle();
    QVERIFY(list->count() > 1);
    for (int row = 0; row < list->count(); ++row) QVERIFY(!list->item(row)->text().startsWith("No node matches"));
    QTest::keyClick(menu->search_bar(), Qt::Key_Escape);
  }

  // A popup opened near an edge of the screen shows whole on it, beside the
  // point or the editor it opened from: the palette by a right click on
  // the canvas, an in-node list. The window is moved so that the canvas's
  // bottom-right corner is the screen's (the panel right of the canvas off
  // the screen, as a user may drag it), and the popup opened near the
  // bottom, the right and that corner.
  void a_popup_near_the_screens_edge_stays_on_it_data() {
    QTest::addColumn<QString>("popup");
    QTest::addColumn<QString>("edge");
    for (const char* popup : {"palette", "in-node list"})
      for (const char* edge : {"bottom", "right", "corner"})
        QTest::newRow(qPrintable(QString("%1, %2").arg(popup, edge))) << QString(popup) << QString(edge);
  }
  void a_popup_near_the_screens_edge_stays_on_it() {
    QFETCH(QString, popup);
    QFETCH(QString, edge);
    const QRect screen = window().screen()->availableGeometry();
    GridView& view = editor->canvas();
    const QRect area = view.viewport()->rect();
    auto corner = [&] { return view.viewport()->mapToGlobal(area.bottomRight()); };
    window().move(window().pos() + screen.bottomRight() - corner());
    QTRY_COMPARE(corner(), screen.bottomRight());
    activate();
    const QPoint near(edge == "bottom" ? area.center().x() : area.right() - 30,
                      edge == "right" ? area.center().y() : area.bottom() - 30);
    QRect opened_from;  // on the screen
    QWidget* shown = nullptr;
    if (popup == "palette") {
      editor->click(near, Qt::RightButton);
      QTRY_VERIFY(editor->palette());
      shown = editor->palette();
      opened_from = QRect(view.viewport()->mapToGlobal(near), QSize(1, 1));
    } else {
      // The node's list editor at that spot: the node's right or bottom edge
      // there.
      NodePtr node = editor->place("default.text.telmorvash", editor->scene_pos(near));
      QGraphicsItem* item = editor->item_of(*node);
      QVERIFY(item);
      const QRectF bounds = item->sceneBoundingRect();
      item->setPos(item->pos() + editor->scene_pos(near) - bounds.bottomRight() +
                   QPointF(edge == "bottom" ? bounds.width() / 2 : 0, edge == "right" ? bounds.height() / 2 : 0));
      Editor::settle();
      PortUI* port = editor->port_item(*node->get_parameter_by_name("Type"));
      QVERIFY(port && port->editor_widget());
      QGraphicsItem* list = port->editor_widget();
      const QRect on_view = view.mapFromScene(list->sceneBoundingRect()).boundingRect();
      QVERIFY(area.contains(on_view));
      editor->click(on_view.center());
      QTRY_VERIFY((shown = Editor::open_dropdown()) != nullptr);
      opened_from = QRect(view.viewport()->mapToGlobal(on_view.topLeft()), on_view.size());
    }
    Editor::settle();
    const QRect placed = shown->frameGeometry();
    QVERIFY2(screen.contains(placed), qPrintable(QString("%1,%2 %3x%4 on a screen of %5x%6")
                                                     .arg(placed.x()).arg(placed.y()).arg(placed.width())
                                                     .arg(placed.height()).arg(screen.width()).arg(screen.height())));
    // Beside what it opened from: just below or just above it, and over it
    // or next to it across.
    QVERIFY(qAbs(placed.top() - opened_from.bottom()) <= 2 || qAbs(placed.bottom() - opened_from.top()) <= 2);
    QVERIFY(placed.left() <= opened_from.right() + 2 && placed.right() >= opened_from.left() - 2);
    shown->close();
    shown->hide();
  }

  // A change banner near each edge of the view is drawn whole inside it:
  // below the node at the top edge, clamped at the others. The view's
  // pixels show the banner's colour along its whole placed rectangle, and
  // that rectangle lies inside the viewport.
  void a_banner_at_an_edge_is_drawn_whole_inside_the_view_data() {
    QTest::addColumn<QString>("edge");
    for (const char* edge : {"top", "bottom", "left", "right"}) QTest::newRow(edge) << QString(edge);
  }
  void a_banner_at_an_edge_is_drawn_whole_inside_the_view() {
    QFETCH(QString, edge);
    GridView& view = editor->canvas();
    NodePtr print = editor->place(PRINT, {0, 0});
    auto* item = dynamic_cast<NodeUI*>(editor->item_of(*print));
    QVERIFY(item);
    // The node put against the edge, as a user pans it there.
    const QRectF seen = view.mapToScene(view.viewport()->rect()).boundingRect();
    const QSizeF size = item->size();
    QPointF at;
    if (edge == "top") at = {seen.center().x() - size.width() / 2, seen.top() + 4};
    if (edge == "bottom") at = {seen.center().x() - size.width() / 2, seen.bottom() - size.height() / 2};
    if (edge == "left") at = {seen.left() - size.width() / 3, seen.center().y()};
    if (edge == "right") at = {seen.right() - size.width() * 2 / 3, seen.center().y()};
    item->setPos(at);
    Editor::settle();
    // The notice of a change that removed wires, as a re-typing change posts
    // it: several lines.
    for (const char* line : {"'result' of 'Round' to 'ToPrint' of 'Print'", "'Value' of 'Read Value' to 'ToPrint'",
                             "'Array' of 'From String' to 'Array' of 'For Each Loop'"})
      post_wire_notice(*print, line);
    Editor::settle();
    const auto shown = item->shown_banner_message();
    QVERIFY(shown);
    const QRectF banner = item->mapRectToScene(item->banner_rect(*shown));
    const QRect on_view = view.mapFromScene(banner).boundingRect();
    QVERIFY2(view.viewport()->rect().contains(on_view),
             qPrintable(QString("banner %1,%2 %3x%4 in a view of %5x%6")
                            .arg(on_view.x()).arg(on_view.y()).arg(on_view.width()).arg(on_view.height())
                            .arg(view.viewport()->width()).arg(view.viewport()->height())));
    if (edge == "top") QVERIFY(banner.top() >= item->mapRectToScene(QRectF(QPointF(), size)).bottom());
    // Drawn there: the banner's yellow at its four inner corners.
    const QImage image = on_screen(view);
    const QRect inner = on_view.adjusted(8, 8, -8, -8);
    for (const QPoint corner : {inner.topLeft(), inner.topRight(), inner.bottomLeft(), inner.bottomRight()}) {
      const QColor colour = image.pixelColor(corner);
      QVERIFY2(colour.red() > 200 && colour.green() > 200 && colour.blue() < 80,
               qPrintable(QString("%1 at %2,%3").arg(colour.name()).arg(corner.x()).arg(corner.y())));
    }
    image.save(dir_.filePath("banner_" + edge + ".png"));
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorWindowStateTest)
#include "editor_window_state_test.moc"
