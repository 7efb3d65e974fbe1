// Canvas gestures in the assembled editor: selection (click, Ctrl+click,
// rubber band, Shift+band), moving nodes as one step, the clipboard keys,
// the palette by right click with search and keyboard choice, comment boxes
// and bend points; each with its undo and redo. Real mouse and key events on
// the canvas viewport; results from the model and the saved project.

#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <set>

#include "core/undo_commands.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "testing/editor_automation.h"
#include "../ui/graph/canvas_idle.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/comment_box_ui.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/canvas_item_work.h"
#include "ui/node_widgets/numeric_widget.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

std::vector<int> selected_ids(Editor& editor) {
  std::vector<int> ids;
  for (QGraphicsItem* item : editor.canvas().scene()->selectedItems())
    if (auto node = editor.canvas().node_of_item(item)) ids.push_back(node->id_in_grid);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<int> node_ids(Editor& editor) {
  std::vector<int> ids;
  for (const auto& node : editor.graph().get_all_nodes()) ids.push_back(node->id_in_grid);
  std::sort(ids.begin(), ids.end());
  return ids;
}

int saved_nodes(Editor& editor) { return int(editor.saved_tab().at("nodes").size()); }

// The in-node editors of a node's items: its parameters' and its fields'.
std::vector<NodeEditorWidget*> editors_of(Editor& editor, const NodeLogic& node) {
  std::vector<NodeEditorWidget*> editors;
  for (const auto& port : node.get_all_parameters())
    if (PortUI* item = editor.port_item(*port); item && item->editor_widget()) editors.push_back(item->editor_widget());
  for (const auto& field : node.get_all_fields())
    if (auto* item = dynamic_cast<FieldUI*>(field->view()); item && item->editor_widget())
      editors.push_back(item->editor_widget());
  return editors;
}

// A point of the editor's row (its port's or field's item) beside the
// editor, under no other item that takes hover events: a move from there
// into the editor changes the hover of the editor alone.
std::optional<QPoint> beside(Editor& editor, NodeEditorWidget& field) {
  QGraphicsItem* row = field.parentItem();
  if (!row) return std::nullopt;
  const QRect in_view = editor.canvas().mapFromScene(field.sceneBoundingRect()).boundingRect().adjusted(-2, -2, 2, 2);
  const QRect row_in_view = editor.canvas().mapFromScene(row->sceneBoundingRect()).boundingRect();
  for (int x = row_in_view.left() + 1; x < row_in_view.right(); ++x) {
    const QPoint at(x, in_view.center().y());
    if (in_view.contains(at)) continue;
    bool in_row = false, clear = true;
    for (QGraphicsItem* item : editor.canvas().items(at)) {
      if (item == row) in_row = true;
      else if (item->acceptHoverEvents() && !item->isAncestorOf(&field)) clear = false;
    }
    if (in_row && clear) return at;
  }
  return std::nullopt;
}

// The pointer moved as the window system reports it, the events handled
// and nothing after them run yet.
void pointer_moves(Editor& editor, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, at, editor.global(at), Qt::NoButton, Qt::NoButton, {});
  QSpontaneKeyEvent::setSpontaneous(&move);
  QApplication::sendEvent(editor.viewport(), &move);
}

// The saved view record of a project's text.
QString view_record(const std::string& saved) {
  return QString::fromStdString(json::parse(saved).at("grids").at("view_state").dump());
}

// The edge between the sidebar and the tabs dragged by `dx` pixels as a
// hand drags it: the canvas takes its new width as the edge moves.
void drag_sidebar_edge(Editor& editor, int dx) {
  auto* splitter = qobject_cast<QSplitter*>(editor.tabs().parentWidget());
  QVERIFY(splitter);
  QSplitterHandle* handle = splitter->handle(splitter->indexOf(&editor.tabs()));
  const QPoint at = handle->rect().center();
  const auto send = [handle](QEvent::Type type, QPoint to, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(to), QPointF(handle->mapToGlobal(to)), button, held, {});
    QApplication::sendEvent(handle, &event);
  };
  send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, at + QPoint(dx, 0), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, at + QPoint(dx, 0), Qt::LeftButton, Qt::NoButton);
}

// The canvas made an odd number of pixels wide, at once, by the sidebar's
// edge: its centre then lies half a pixel off any whole scroll position.
bool make_canvas_odd(Editor& editor) {
  for (const int dx : {1, -1, 3}) {
    if (editor.viewport()->width() % 2) return true;
    drag_sidebar_edge(editor, dx);
  }
  return editor.viewport()->width() % 2;
}

}  // namespace

class EditorCanvasTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;
  NodePtr begin, first, second;

  // Begin at the left, two Print nodes at the right, history cleared.
  void three_nodes() {
    begin = editor->begin_at({-400, -100});
    first = editor->place(PRINT, {0, -150});
    second = editor->place(PRINT, {0, 100});
    editor->forget_history();
  }

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() {
    begin = first = second = nullptr;
    editor.reset();
  }

  // ---- selection ------------------------------------------------------------------------------
  void selection_gestures_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("expected");  // the selected nodes: b(egin), 1, 2
    QTest::newRow("click a node") << "click 1" << "1";
    QTest::newRow("click another") << "click 1, click 2" << "2";
    QTest::newRow("ctrl+click adds") << "click 1, ctrl 2" << "1 2";
    QTest::newRow("ctrl+click removes") << "click 1, ctrl 2, ctrl 1" << "2";
    QTest::newRow("click empty canvas clears") << "click 1, click empty" << "";
    QTest::newRow("rubber band") << "band 1 2" << "1 2";
    QTest::newRow("shift+band adds") << "click b, shift band 1 2" << "b 1 2";
    QTest::newRow("band replaces") << "click b, band 1 2" << "1 2";
  }
  void selection_gestures() {
    QFETCH(QString, gesture);
    QFETCH(QString, expected);
    three_nodes();
    auto node_of = [&](const QString& key) { return key == "b" ? begin : key == "1" ? first : second; };
    for (const QString& step : gesture.split(", ")) {
      const QStringList words = step.split(' ');
      if (words[0] == "click" && words[1] == "empty") {
        editor->click(editor->empty_pos());
      } else if (words[0] == "click") {
        editor->click(editor->title_pos(*node_of(words[1])));
      } else if (words[0] == "ctrl") {
        editor->click(editor->title_pos(*node_of(words[1])), Qt::LeftButton, Qt::ControlModifier);
      } else {
        // A band from above-left of the two Print nodes to below-right.
        const bool shift = words[0] == "shift";
        const QRectF both = editor->item_of(*first)->sceneBoundingRect() | editor->item_of(*second)->sceneBoundingRect();
        const QPoint from = editor->view_pos(both.topLeft() - QPointF(30, 30));
        const QPoint to = editor->view_pos(both.bottomRight() + QPointF(30, 30));
        editor->drag(from, to, shift ? Qt::ShiftModifier : Qt::NoModifier);
      }
    }
    std::vector<int> wanted;
    for (const QString& key : expected.split(' ', Qt::SkipEmptyParts)) wanted.push_back(node_of(key)->id_in_grid);
    std::sort(wanted.begin(), wanted.end());
    QCOMPARE(selected_ids(*editor), wanted);
    // Selecting is no edit.
    QCOMPARE(editor->stack().count(), 0);
  }

  // ---- moving nodes ----------------------------------------------------------------------------
  void dragging_selected_nodes_moves_them_as_one_step() {
    three_nodes();
    editor->click(editor->title_pos(*first));
    editor->click(editor->title_pos(*second), Qt::LeftButton, Qt::ControlModifier);
    const QPointF first_at = editor->item_of(*first)->pos();
    const QPointF second_at = editor->item_of(*second)->pos();
    const QPoint from = editor->title_pos(*first);
    editor->drag(from, from + QPoint(120, 60));
    const QPointF moved = editor->item_of(*first)->pos() - first_at;
    QVERIFY(moved.x() > 60 && moved.y() > 20);
    QCOMPARE(editor->item_of(*second)->pos() - second_at, moved);
    QCOMPARE(editor->stack().count(), 1);
    QCOMPARE(editor->stack().text(0), QString("Move items"));
    // The saved positions are the new ones.
    const auto saved = editor->saved_tab();  // a range over a temporary's member would dangle
    int matched = 0;
    for (const auto& record : saved.at("nodes"))
      if (record.value("id_in_grid", -1) == first->id_in_grid) {
        ++matched;
        QCOMPARE(record.at("position").at("x").get<double>(), editor->item_of(*first)->pos().x());
      }
    QCOMPARE(matched, 1);
    editor->stack().undo();
    QCOMPARE(editor->item_of(*first)->pos(), first_at);
    QCOMPARE(editor->item_of(*second)->pos(), second_at);
    editor->stack().redo();
    QCOMPARE(editor->item_of(*first)->pos() - first_at, moved);
  }

  // ---- clipboard and delete keys ---------------------------------------------------------------------
  void edit_keys_data() {
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("nodes_after");  // nodes on the tab after the keys
    QTest::addColumn<int>("steps");
    QTest::newRow("copy then paste") << "copy paste" << 4 << 1;
    QTest::newRow("paste twice") << "copy paste paste" << 5 << 2;
    QTest::newRow("cut") << "cut" << 2 << 1;
    QTest::newRow("cut then paste") << "cut paste" << 3 << 2;
    QTest::newRow("duplicate") << "duplicate" << 4 << 1;
    QTest::newRow("delete") << "delete" << 2 << 1;
  }
  void edit_keys() {
    QFETCH(QString, keys);
    QFETCH(int, nodes_after);
    QFETCH(int, steps);
    three_nodes();
    const std::vector<int> before = node_ids(*editor);
    editor->click(editor->title_pos(*first));
    for (const QString& key : keys.split(' ')) {
      // The pointer rests on empty canvas: pastes go there.
      QCursor::setPos(editor->global(editor->empty_pos() - QPoint(200, 150)));
      editor->edit_key(key);
    }
    QCOMPARE(int(editor->graph().get_all_nodes().size()), nodes_after);
    QCOMPARE(editor->stack().count(), steps);
    QCOMPARE(saved_nodes(*editor), nodes_after);
    // Pasted and duplicated nodes are Print nodes with ids of their own.
    for (const auto& node : editor->graph().get_all_nodes())
      if (std::find(before.begin(), before.end(), node->id_in_grid) == before.end())
        QCOMPARE(node->node_type(), std::string(PRINT));
    // Every step undoes to the start and redoes to the end.
    while (editor->stack().canUndo()) editor->stack().undo();
    QCOMPARE(node_ids(*editor), before);
    while (editor->stack().canRedo()) editor->stack().redo();
    QCOMPARE(int(editor->graph().get_all_nodes().size()), nodes_after);
  }

  void paste_keeps_the_wires_between_copied_nodes() {
    three_nodes();
    NodePtr format = editor->place("default.text.ulvadine", {-400, 150});
    editor->drag(editor->port_pos(*format->get_all_outputs().at(0)), editor->port_pos(*first->get_all_parameters().at(0)));
    editor->forget_history();
    editor->click(editor->title_pos(*format));
    editor->click(editor->title_pos(*first), Qt::LeftButton, Qt::ControlModifier);
    editor->key(Qt::Key_C, Qt::ControlModifier);
    QCursor::setPos(editor->global(editor->empty_pos() - QPoint(300, 200)));
    editor->key(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(int(editor->wires().size()), 2);
    QCOMPARE(int(editor->saved_tab().at("connections").size()), 2);
    QCOMPARE(editor->stack().count(), 1);
    editor->stack().undo();
    QCOMPARE(int(editor->wires().size()), 1);
  }

  // ---- the palette by right click ----------------------------------------------------------------------
  void palette_by_right_click_data() {
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("downs");  // Down presses before Return
    QTest::addColumn<QString>("type");
    QTest::newRow("search and return") << "Print" << 0 << PRINT;
    // "Cast" shows a header, then Cast To Float, then Cast To String.
    QTest::newRow("search, down, down, return") << "Cast" << 2 << "default.text.mirvenask";
  }
  void palette_by_right_click() {
    QFETCH(QString, search);
    QFETCH(int, downs);
    QFETCH(QString, type);
    editor->begin_at({-400, -100});
    editor->forget_history();
    const QPoint at = editor->empty_pos() - QPoint(300, 200);
    editor->click(at, Qt::RightButton);
    QTRY_VERIFY(editor->palette());
    SearchableNodeMenu* palette = editor->palette();
    QVERIFY(!palette->node_filter().source_port_logic);
    QVERIFY(palette->search_bar()->hasFocus());
    QTest::keyClicks(palette->search_bar(), search);
    // Each key goes where the keyboard focus is, as typed keys do.
    for (int i = 0; i < downs; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    if (downs > 0) QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(palette->node_list_widget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(!editor->palette());
    NodePtr made;
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->node_type() == type.toStdString()) made = node;
    QVERIFY(made);
    QVERIFY((editor->item_of(*made)->pos() - editor->scene_pos(at)).manhattanLength() < 2);
    QCOMPARE(editor->stack().count(), 1);
    editor->stack().undo();
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 1);
  }

  void escape_closes_the_palette_and_adds_nothing() {
    editor->click(editor->empty_pos(), Qt::RightButton);
    QTRY_VERIFY(editor->palette());
    QTest::keyClick(editor->palette()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!editor->palette());
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 1);
    QCOMPARE(editor->stack().count(), 0);
  }

  // ---- comment boxes ----------------------------------------------------------------------------------
  void comment_box_around_the_selection_and_its_gestures() {
    three_nodes();
    editor->click(editor->title_pos(*first));
    editor->click(editor->title_pos(*second), Qt::LeftButton, Qt::ControlModifier);
    editor->key(Qt::Key_C);
    QCOMPARE(int(editor->graph().comment_boxes().size()), 1);
    QCOMPARE(editor->stack().count(), 1);
    auto box = editor->graph().comment_boxes().front();
    auto* item = dynamic_cast<CommentBoxUI*>(editor->canvas().comment_box_item(*box));
    QVERIFY(item);
    QCOMPARE(int(editor->saved_tab().at("comments").size()), 1);
    // The panel shows the new box.
    QTRY_VERIFY(editor->detail_title().contains("Comment Box"));

    // Move by the title band: the box and the nodes inside go together.
    const QRectF rect = item->sceneBoundingRect();
    const QPointF first_at = editor->item_of(*first)->pos();
    const QPoint band = editor->view_pos(QPointF(rect.center().x(), rect.top() + 27));
    editor->drag(band, band + QPoint(80, 40));
    QTRY_COMPARE(editor->stack().count(), 2);
    QVERIFY2(item->sceneBoundingRect().left() > rect.left() + 40,
             qPrintable(QString("box from %1 to %2; step %3").arg(rect.left()).arg(item->sceneBoundingRect().left()).arg(editor->stack().text(1))));
    QVERIFY(editor->item_of(*first)->pos().x() > first_at.x() + 40);

    // Resize by the bottom-right corner.
    const QRectF moved = item->sceneBoundingRect();
    const QPoint corner = editor->view_pos(moved.bottomRight() - QPointF(4, 4));
    editor->drag(corner, corner + QPoint(100, 70));
    QTRY_COMPARE(editor->stack().count(), 3);
    QVERIFY(item->sceneBoundingRect().width() > moved.width() + 50);
    const json saved = editor->saved_tab().at("comments").at(0);
    QVERIFY(saved.dump().find("width") != std::string::npos);

    editor->stack().undo();
    QCOMPARE(item->sceneBoundingRect().width(), moved.width());
    editor->stack().undo();
    QCOMPARE(editor->item_of(*first)->pos(), first_at);
    editor->stack().undo();
    QVERIFY(editor->graph().comment_boxes().empty());
    editor->stack().redo();
    QCOMPARE(int(editor->graph().comment_boxes().size()), 1);
  }

  // ---- the view -----------------------------------------------------------------------------
  // A pan made while an opened project's stored view still settles (it is
  // applied once more 100 ms after the open) stays where the hand put it.
  void a_pan_just_after_an_open_is_kept() {
    json project = Workspace::project_template();
    project["grids"]["grid_tabs"] = {
        {"Main", {{"nodes", json::array()}, {"connections", json::array()}, {"comments", json::array()}}}};
    project["grids"]["last_grid_id"] = 0;
    project["grids"]["view_state"] = {{"center_x", 400.0}, {"center_y", 250.0}, {"zoom_level", 1.0}};
    editor->window().project_manager()->load_project_data(project);
    const auto at_stored = [&] {
      const ViewState now = editor->canvas().get_view_state();
      return std::abs(now.center_x - 400) < 1 && std::abs(now.center_y - 250) < 1;
    };
    QVERIFY(QTest::qWaitFor(at_stored));
    // A right-button drag on the empty canvas, at once.
    const QPoint from = editor->viewport()->rect().center(), by(-200, -120);
    editor->press(from, Qt::RightButton, {}, from + by);
    editor->move_to(from, from + by, {}, 4);
    editor->release(from + by, Qt::RightButton);
    // The stored view's second application (the re-centre) is canvas work.
    QVERIFY(quorvel::testing::idle_work_done(editor->canvas()));
    const ViewState now = editor->canvas().get_view_state();
    QVERIFY2(std::abs(now.center_x - 600) < 1 && std::abs(now.center_y - 370) < 1,
             qPrintable(QString("%1 %2").arg(now.center_x).arg(now.center_y)));
    QCOMPARE(editor->graph().view_state.center_x, now.center_x);
  }

  // A cleared workspace saves what a fresh editor's cleared workspace saves,
  // whatever the project before it showed and however wide the canvas is
  // when it is made or when the save comes, at once or once it settled: a
  // canvas of an odd width shows the origin half a pixel off, and Qt centres
  // a view it shows before the canvas puts its own view in place.
  void a_cleared_workspace_saves_a_fresh_editors_view_data() {
    QTest::addColumn<bool>("odd_when_made");  // else made odd between the clear and the save
    QTest::addColumn<bool>("settled");        // else saved at once, the canvas's work still waiting
    QTest::newRow("odd when made, saved at once") << true << false;
    QTest::newRow("odd when made, saved once settled") << true << true;
    QTest::newRow("made odd after, saved at once") << false << false;
    QTest::newRow("made odd after, saved once settled") << false << true;
  }
  void a_cleared_workspace_saves_a_fresh_editors_view() {
    QFETCH(bool, odd_when_made);
    QFETCH(bool, settled);
    testing::EditorAutomation automation(editor->window());
    automation.clear_all();
    QVERIFY(testing::idle_work_done(editor->canvas()));
    const std::string fresh = editor->saved_bytes();
    // Two tabs and a view of their own, opened and shown.
    json project = json::parse(fresh);
    project["grids"]["grid_tabs"]["Second"] = project["grids"]["grid_tabs"].front();
    project["grids"]["view_state"] = {{"center_x", 300.0}, {"center_y", -120.0}, {"zoom_level", 0.5}};
    QVERIFY(editor->open_project(project));
    if (odd_when_made) QVERIFY(make_canvas_odd(*editor));
    automation.clear_all();
    if (!odd_when_made) QVERIFY(make_canvas_odd(*editor));
    if (settled) QVERIFY(testing::idle_work_done(editor->canvas()));
    const std::string cleared = editor->saved_bytes();
    QCOMPARE(view_record(cleared), view_record(fresh));
    QCOMPARE(QString::fromStdString(cleared), QString::fromStdString(fresh));
  }

  // A stored view stays the tab's as stored when the layout moves the canvas
  // before the view's second application (its re-centre once the window
  // settled): the save holds the view opened, not the view read back at
  // whole pixels, and that save opened again saves the same bytes.
  void a_stored_view_saves_back_as_stored_when_the_layout_moves_it() {
    QTemporaryDir dir;
    json project = editor->saved_project();
    project["grids"]["view_state"] = {{"center_x", 100.0}, {"center_y", 200.0}, {"zoom_level", 0.5}};
    const std::filesystem::path stored = dir.filePath("stored.qvl").toStdString();
    testing::write_text(stored, project.dump(4));
    editor->window().project_manager()->load_project(stored);
    // In place at once, as a canvas taken back is; the edge moves before the
    // re-centre.
    editor->canvas().apply_view_state_now();
    QVERIFY(editor->canvas().pending_view_state());
    QVERIFY(make_canvas_odd(*editor));
    QVERIFY(testing::idle_work_done(editor->canvas()));
    QVERIFY(!editor->canvas().pending_view_state());
    const std::string first = editor->saved_bytes();
    QCOMPARE(view_record(first), view_record(project.dump()));
    const std::filesystem::path again = dir.filePath("again.qvl").toStdString();
    testing::write_text(again, first);
    editor->window().project_manager()->load_project(again);
    QVERIFY(testing::idle_work_done(editor->canvas()));
    QCOMPARE(QString::fromStdString(editor->saved_bytes()), QString::fromStdString(first));
  }

  // A right-button drag pans wherever it starts (but on a port, whose menu
  // opens at the press); without a drag the same press keeps its menu.
  void the_right_button_pans_from_anywhere_and_clicks_for_menus_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("drag");
    QTest::addColumn<QString>("opens");  // "palette", "menu" or ""
    QTest::newRow("drag from empty canvas") << "canvas" << true << "";
    QTest::newRow("drag from a comment box's title band") << "box" << true << "";
    QTest::newRow("drag from a node's title") << "node" << true << "";
    QTest::newRow("click on empty canvas") << "canvas" << false << "palette";
    QTest::newRow("click on a comment box's title band") << "box" << false << "palette";
    QTest::newRow("click on a node's title") << "node" << false << "menu";
  }
  void the_right_button_pans_from_anywhere_and_clicks_for_menus() {
    QFETCH(QString, start);
    QFETCH(bool, drag);
    QFETCH(QString, opens);
    three_nodes();
    editor->click(editor->title_pos(*second));
    editor->key(Qt::Key_C);
    QCOMPARE(int(editor->graph().comment_boxes().size()), 1);
    auto* box = editor->canvas().comment_box_item(*editor->graph().comment_boxes().front());
    editor->click(editor->empty_pos());
    editor->forget_history();
    const QRectF box_rect = box->sceneBoundingRect();
    QPoint from = editor->empty_pos();
    if (start == "box") from = editor->view_pos(QPointF(box_rect.center().x() + 60, box_rect.top() + 27));
    if (start == "node") from = editor->title_pos(*first);
    QVERIFY(start != "canvas" || !editor->canvas().itemAt(from));

    // Any menu that opens is noted and closed.
    QString menu_seen;
    QTimer* watch = Editor::when_menu([&menu_seen](QMenu& menu) {
      for (QAction* action : menu.actions()) menu_seen += action->text() + ";";
      menu.close();
    });
    const ViewState before = editor->canvas().get_view_state();
    const QPoint by = drag ? QPoint(-160, -90) : QPoint(0, 0);
    editor->press(from, Qt::RightButton, {}, from + by);
    if (drag) editor->move_to(from, from + by, {}, 8);
    editor->release(from + by, Qt::RightButton);
    Editor::settle();
    const ViewState after = editor->canvas().get_view_state();
    const QPointF moved(after.center_x - before.center_x, after.center_y - before.center_y);
    if (drag)
      QVERIFY2((moved - QPointF(160, 90) / before.zoom_level).manhattanLength() < 2,
               qPrintable(QString("the view moved by %1, %2").arg(moved.x()).arg(moved.y())));
    else
      QCOMPARE(moved, QPointF(0, 0));
    if (opens == "palette") {
      QTRY_VERIFY(editor->palette());
      QTest::keyClick(editor->palette()->search_bar(), Qt::Key_Escape);
      QTRY_VERIFY(!editor->palette());
    } else {
      QVERIFY(!editor->palette());
    }
    if (opens == "menu") QTRY_VERIFY2(menu_seen.contains("Copy;Cut;Duplicate;Delete"), qPrintable(menu_seen));
    else QVERIFY2(menu_seen.isEmpty(), qPrintable(menu_seen));
    delete watch;
    // Nothing moved with the view, and nothing was recorded.
    QCOMPARE(box->sceneBoundingRect(), box_rect);
    QCOMPARE(editor->stack().count(), 0);
  }

  // ---- bend points and reroute insertion -------------------------------------------------------------------
  void double_click_on_a_wire_inserts_a_reroute_knot() {
    three_nodes();
    NodePtr format = editor->place("default.text.ulvadine", {-400, 150});
    editor->drag(editor->port_pos(*format->get_all_outputs().at(0)), editor->port_pos(*first->get_all_parameters().at(0)));
    editor->forget_history();
    auto wire = editor->wires().front();
    auto* wire_item = ConnectionUI::of(*wire);
    QVERIFY(wire_item);
    const QPointF middle = wire_item->path().pointAtPercent(0.5);
    editor->double_click(editor->view_pos(middle));
    NodePtr knot;
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->node_type() == "default.utilities.reroute") knot = node;
    QVERIFY(knot);
    QCOMPARE(int(editor->wires().size()), 2);
    QVERIFY(editor->joined(*format->get_all_outputs().at(0), *knot->get_all_parameters().at(0)));
    QVERIFY(editor->joined(*knot->get_all_outputs().at(0), *first->get_all_parameters().at(0)));
    QCOMPARE(editor->stack().count(), 1);
    editor->stack().undo();
    QCOMPARE(int(editor->wires().size()), 1);
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 4);
  }

  void bend_point_gestures() {
    three_nodes();
    NodePtr format = editor->place("default.text.ulvadine", {-400, 150});
    const PortPtr out = format->get_all_outputs().at(0);
    // A wire with one bend point, as a load restores it (set-up).
    auto* command = new CreateConnectionCommand(out, first->get_all_parameters().at(0), GraphRef::of_port(*out),
                                                {QPointF(-100, 300)}, "wire", false);
    editor->stack().push(command);
    Editor::settle();
    editor->forget_history();
    auto wire = editor->wires().front();
    auto* wire_item = ConnectionUI::of(*wire);
    QVERIFY(wire_item && wire_item->intermediate_points().size() == 1);
    BendPointUI* point = wire_item->intermediate_points().front();

    // Move: one step, the wire follows.
    const QPoint at = editor->view_pos(point->scenePos());
    editor->drag(at, at + QPoint(60, -40));
    QCOMPARE(editor->stack().count(), 1);
    const QPointF moved = wire->bend_points.at(0);
    QVERIFY(moved.x() > -100 + 30);
    QCOMPARE(editor->saved_tab().at("connections").at(0).at("intermediate_points").size(), 1u);

    // Delete: select the point, press Delete; undo brings it back.
    editor->click(editor->view_pos(point->scenePos()));
    QVERIFY(point->isSelected());
    editor->key(Qt::Key_Delete);
    QVERIFY(wire->bend_points.empty());
    QCOMPARE(editor->stack().count(), 2);
    editor->stack().undo();
    QCOMPARE(int(wire->bend_points.size()), 1);
    QCOMPARE(int(wire_item->intermediate_points().size()), 1);
    point = wire_item->intermediate_points().front();

    // Branch: Alt+drag from the point onto the second Print's parameter, a
    // wire from the same output through a copy of the point.
    const QPoint knot = editor->view_pos(point->scenePos());
    editor->drag(knot, editor->port_pos(*second->get_all_parameters().at(0)), Qt::AltModifier);
    QVERIFY(editor->joined(*out, *second->get_all_parameters().at(0)));
    QCOMPARE(editor->stack().count(), 2);
    QCOMPARE(int(editor->saved_tab().at("connections").size()), 2);
    for (const auto& branch : out->connections()) QCOMPARE(branch->bend_points, wire->bend_points);
    editor->stack().undo();
    QVERIFY(!editor->joined(*out, *second->get_all_parameters().at(0)));
    editor->stack().undo();
    QCOMPARE(wire->bend_points.at(0), QPointF(-100, 300));
  }

  // ---- in-node editors ------------------------------------------------------------------------
  // The pointer over an in-node editor: its hover look, and a number
  // editor's scrub cursor, change one turn after the moves, through the
  // canvas's queue (the queue says it has work until they have), ending in
  // the state of the last move. One editor of each kind that the shipped
  // catalogue's nodes show.
  void in_node_editors_hover_through_the_canvas_queue() {
    struct Path {
      const char* name;
      std::vector<bool> inside;
    };
    const Path paths[] = {{"in", {true}}, {"in, out", {true, false}}, {"in, out, in", {true, false, true}},
                          {"in, out, in, out", {true, false, true, false}}};
    GridView& canvas = editor->canvas();
    const QPointF spot = editor->scene_pos(editor->viewport()->rect().center());
    std::set<std::string> kinds;
    bool saw_number = false;
    for (const auto& definition : DataManager::get_data(data_keys::NODES)->at("nodes")) {
      const std::string type = definition.value("type", "");
      if (type.rfind("default.mandatory.", 0) == 0) continue;
      NodePtr node = editor->place(type, spot);
      QVERIFY2(node && canvas.node_item(*node), type.c_str());
      Editor::settle();
      for (NodeEditorWidget* field : editors_of(*editor, *node)) {
        const std::string kind = field->metaObject()->className();
        if (!field->isVisible() || kinds.count(kind)) continue;
        const std::optional<QPoint> out = beside(*editor, *field);
        if (!out) continue;
        kinds.insert(kind);
        const bool number = dynamic_cast<NumericEditorWidget*>(field) != nullptr;
        saw_number = saw_number || number;
        const QPoint in = editor->view_pos(field->sceneBoundingRect().center());
        const std::string what = type + " " + kind;
        for (const Path& path : paths) {
          const std::string row = what + ", " + path.name;
          hand_moves_to(editor->viewport(), *out);
          QVERIFY2(quorvel::testing::idle_work_done(canvas), row.c_str());
          QVERIFY2(!field->hovered() && !field->hasCursor(), row.c_str());
          // Follow-ups of the canvas's queue asked before the moves and
          // after them: the changes run between the two, in the order asked.
          using State = std::pair<bool, bool>;  // hovered, the editor's own cursor
          auto state = [field] { return State(field->hovered(), field->hasCursor()); };
          std::optional<State> before, after;
          CanvasItemWork::follow_up_on(canvas.scene(), nullptr, [&] { before = state(); });
          QCursor::setPos(editor->global(path.inside.back() ? in : *out));
          for (bool inside : path.inside) pointer_moves(*editor, inside ? in : *out);
          CanvasItemWork::follow_up_on(canvas.scene(), nullptr, [&] { after = state(); });
          QVERIFY2(!field->hovered() && !field->hasCursor(), ("nothing changes inside the events: " + row).c_str());
          QVERIFY2(canvas.idle_work_pending(), row.c_str());
          QVERIFY2(quorvel::testing::idle_work_done(canvas), row.c_str());
          const bool hovered = path.inside.back();
          const State now(hovered, number && hovered);
          QVERIFY2(before == State(false, false), row.c_str());
          QVERIFY2(after == now, ("the change runs in the canvas's queue, in the order asked: " + row).c_str());
          QVERIFY2(state() == now, row.c_str());
          if (number && hovered) QVERIFY2(field->cursor().shape() == Qt::SizeHorCursor, row.c_str());
        }
        hand_moves_to(editor->viewport(), editor->empty_pos());
      }
      QVERIFY(editor->graph().remove_node(node->id_in_grid));
      Editor::settle();
    }
    QVERIFY2(saw_number, "no shipped node shows a number editor");
  }

  // ---- a file that does not open ------------------------------------------------------------
  // An open lets go of the open project's canvases while it reads the file;
  // a file that is no project gives them back as the user left them: the
  // selection (nodes, a comment box, a bend point), the view, the focus, the
  // undo history, and the canvas of a tab in the background. A project that
  // opens after it opens whole.
  void a_file_that_does_not_open_leaves_the_canvases_as_they_were() {
    three_nodes();
    NodePtr format = editor->place("default.text.ulvadine", {-400, 150});
    const PortPtr out = format->get_all_outputs().at(0);
    editor->stack().push(new CreateConnectionCommand(out, first->get_all_parameters().at(0), GraphRef::of_port(*out),
                                                     {QPointF(-150, 60)}, "wire", false));
    const auto box = editor->graph().create_comment_box("Kept", "#3c5a78", {{"x", -40}, {"y", 60}, {"width", 320}, {"height", 200}});
    Editor::settle();
    editor->window().add_new_tab("Other");
    const int other = editor->tabs().count() - 2;
    editor->click_tab(other);
    editor->place(PRINT, {50, 50});
    editor->click_tab(0);
    const int steps = editor->stack().count();
    QTemporaryDir dir;
    const QString good = dir.filePath("good.qvl");
    QVERIFY(editor->window().project_manager()->save_project(good.toStdString()) ==
            ProjectManager::SaveResult::Saved);

    editor->click(editor->title_pos(*first));
    editor->click(editor->title_pos(*second), Qt::LeftButton, Qt::ControlModifier);
    editor->canvas().comment_box_item(*box)->setSelected(true);
    auto* wire_item = ConnectionUI::of(*editor->wires().front());
    QVERIFY(wire_item && wire_item->intermediate_points().size() == 1);
    wire_item->intermediate_points().front()->setSelected(true);
    editor->canvas().set_view_state(40, 20, 0.8);
    QTRY_VERIFY(!editor->canvas().pending_view_state());
    const ViewState view = editor->canvas().get_view_state();
    QTRY_VERIFY(editor->window().focusWidget() == &editor->canvas());
    const auto selection = [&] {
      QStringList kept;
      for (QGraphicsItem* item : editor->canvas().scene()->selectedItems())
        if (auto node = editor->canvas().node_of_item(item))
          kept << QString("node %1").arg(node->id_in_grid);
        else if (editor->canvas().comment_box_of_item(item))
          kept << "box";
        else if (item->type() == BendPointUI::Type)
          kept << "bend point";
      kept.sort();
      return kept;
    };
    QCOMPARE(selection(), (QStringList{"bend point", "box", QString("node %1").arg(first->id_in_grid),
                                       QString("node %1").arg(second->id_in_grid)}));
    const QStringList selected = selection();

    struct Case {
      const char* name;
      std::string bytes;  // empty: no such file
    };
    const std::vector<Case> cases = {{"cut.qvl", "{\"grids\": {"},
                                     {"list.qvl", "[1, 2]"},
                                     {"tabs_text.qvl", R"({"grids": {"grid_tabs": "none"}})"},
                                     {"gone.qvl", ""}};
    for (const Case& c : cases) {
      const QString path = dir.filePath(c.name);
      if (!c.bytes.empty()) testing::write_text(path.toStdString(), c.bytes);
      // At once, before any event: the box the caller raises next draws the
      // window as it is then.
      QPointer<GridView> before = &editor->canvas();
      bool refused = false;
      try {
        editor->window().project_manager()->load_project(path.toStdString());
      } catch (const std::exception&) {
        refused = true;
      }
      QVERIFY2(refused, c.name);
      // The canvas was made again: what this checks.
      QVERIFY2(!before, c.name);
      const ViewState at_once = editor->canvas().get_view_state();
      QVERIFY2(std::abs(at_once.zoom_level - view.zoom_level) < 1e-9 && std::abs(at_once.center_x - view.center_x) < 1 &&
                   std::abs(at_once.center_y - view.center_y) < 1,
               c.name);
      QCOMPARE(selection(), selected);
      // As the user opens it: told, and the canvas the same after the box.
      QStringList told;
      Editor::when_modal([&told](QWidget& dialog) {
        for (auto* label : dialog.findChildren<QLabel*>()) told << label->text();
        for (auto* button : dialog.findChildren<QPushButton*>())
          if (button->text().remove('&') == "OK") QTest::mouseClick(button, Qt::LeftButton);
      });
      editor->window().open_recent_file(path);
      QTRY_VERIFY2(told.contains("Open Failed"), c.name);
      QTRY_VERIFY2(editor->canvas().isVisible() && editor->canvas().items_built(), c.name);
      QCOMPARE(selection(), selected);
      QTRY_VERIFY2(!editor->canvas().pending_view_state(), c.name);
      const ViewState now = editor->canvas().get_view_state();
      QCOMPARE(now.zoom_level, view.zoom_level);
      QVERIFY2(std::abs(now.center_x - view.center_x) < 1 && std::abs(now.center_y - view.center_y) < 1, c.name);
      QTRY_VERIFY2(editor->window().focusWidget() == &editor->canvas(), c.name);
      QCOMPARE(editor->stack().count(), steps);
      QCOMPARE(editor->window().windowTitle(), QString("Quorvel - good.qvl[*]"));
      QCOMPARE(int(editor->graph().get_all_nodes().size()), 4);
      QVERIFY(editor->canvas().node_item(*begin) && editor->canvas().node_item(*format));
    }
    editor->click_tab(other);
    QCOMPARE(editor->graph().name(), std::string("Other"));
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 2);
    for (const auto& node : editor->graph().get_all_nodes()) QVERIFY(editor->canvas().node_item(*node));
    editor->click_tab(0);

    editor->window().workspace().mark_saved();
    editor->window().open_recent_file(good);
    QTRY_VERIFY(editor->canvas().items_built());
    QCOMPARE(editor->tabs().tabText(other), QString("Other"));
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 4);
    QCOMPARE(int(editor->graph().connections().size()), 1);
    QCOMPARE(int(editor->graph().comment_boxes().size()), 1);
    QVERIFY(editor->canvas().scene()->selectedItems().isEmpty());
    QCOMPARE(editor->stack().count(), 0);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorCanvasTest)
#include "editor_canvas_test.moc"
