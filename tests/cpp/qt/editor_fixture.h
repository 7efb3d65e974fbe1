#pragma once
// The assembled editor for gesture tests: the real MainWindow, shown on the
// test's own X display (tests/cpp/qt/on_display.sh), with its real canvas,
// palette, sidebar and properties panel. Gestures are real input events on
// the widgets a user touches (the canvas viewport at item positions, the
// palette's search line, the sidebar's rows, the tab bar); results are read
// from the model and from the project as it is saved.
//
// Test programs hold one Editor per test function (made in init(), dropped
// in cleanup()); setting a scene up may go through the model (placing the
// nodes a gesture starts from), the gesture itself never does.
//
// Add a row: pick the area's test program (editor_<area>_test.cpp), add a
// row to its table and, where the gesture is new, a step here.

#include <QApplication>
#include <QCursor>
#include <QGraphicsItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QImage>
#include <QTest>
#include <QUndoStack>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../test_files.h"
#include "core/comment_box_logic.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/details/detail_widget.h"
#include "ui/graph/field_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/shell/canvas_view.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/node_widgets/base.h"
#include "ui/node_widgets/dropdown_popup.h"
#include "ui/node_widgets/inline_text_input.h"
#include "ui/palette/node_menu.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/tab_widget.h"
#include "ui/sidebar/sidebar_widget.h"

namespace quorvel::ui::editor_test {

using json = nlohmann::ordered_json;
namespace py = pybind11;
using NodePtr = std::shared_ptr<NodeLogic>;
using PortPtr = std::shared_ptr<PortLogic>;

inline constexpr const char* BEGIN = "default.mandatory.begin";
inline constexpr const char* PRINT = "default.debug.print";

using quorvel::testing::CoutCapture;

// A scene set up from tables: a node under a name of the test's own, and a
// wire from a named node's port to another's.
struct NodeRow {
  const char* name;
  const char* type;
  QPointF at;
};
struct WireRow {
  const char* from;
  const char* from_port;
  const char* to;
  const char* to_port;
};

// The catalogue's definition of a node type (throws when there is none).
inline json definition(const std::string& type) {
  auto nodes = DataManager::get_data(data_keys::NODES);
  if (nodes)
    for (const auto& d : nodes->at("nodes"))
      if (d.value("type", "") == type) return d;
  throw std::runtime_error("no catalogue definition " + type);
}

// Set-up wires and values, through the model.
inline void wire(const PortPtr& from, const PortPtr& to) {
  QVERIFY(from && to);
  py::gil_scoped_acquire gil;
  from->set_connection(true)->connect_ports(to);
}
inline void set_value(const NodePtr& node, const std::string& port, py::object value) {
  py::gil_scoped_acquire gil;
  node->get_parameter_by_name(port)->set_value(std::move(value));
}

// The canvas's viewport repainted now and grabbed.
inline QImage on_screen(GridView& view) {
  view.viewport()->repaint();
  return view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels with a channel more than `levels` apart.
inline int pixels_apart(const QImage& a, const QImage& b, int levels) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int apart = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* one = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    const auto* two = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) {
      const int most = std::max({std::abs(qRed(one[x]) - qRed(two[x])), std::abs(qGreen(one[x]) - qGreen(two[x])),
                                 std::abs(qBlue(one[x]) - qBlue(two[x]))});
      if (most > levels) ++apart;
    }
  }
  return apart;
}

// One wheel notch (or `delta` eighths of a degree) at `at` on the viewport.
inline void send_wheel(QWidget* viewport, QPoint at, int delta) {
  QWheelEvent event(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(viewport, &event);
}

// The pointer moved to `to` as a hand moves it: a few real moves over the
// viewport, no button held.
inline void hand_moves_to(QWidget* viewport, QPoint to) {
  const QPoint from = viewport->mapFromGlobal(QCursor::pos());
  for (int step = 1; step <= 4; ++step) {
    const QPoint at = from + (to - from) * step / 4;
    QCursor::setPos(viewport->mapToGlobal(at));
    QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, {});
    QApplication::sendEvent(viewport, &move);
    QApplication::processEvents();
  }
}

class Editor {
 public:
  Editor() {
    window_ = std::make_unique<MainWindow>();
    window_->resize(1500, 950);
    window_->show();
    window_->activateWindow();
    exposed_ = QTest::qWaitForWindowExposed(window_.get(), 20000);
    // The start-up tab and its centring settle before the first gesture.
    static_cast<void>(QTest::qWaitFor([this] {
      auto* view = page_canvas(window_->current_canvas_page());
      return view && !view->pending_view_state();
    }));
    settle();
  }
  ~Editor() {
    // Popups of the last gesture (palette, menus) close with the window.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top != window_.get() && top->isVisible() && (top->windowFlags() & Qt::Popup)) top->close();
    window_->workspace().mark_saved();
    window_.reset();
    QApplication::processEvents();
  }
  Editor(const Editor&) = delete;
  Editor& operator=(const Editor&) = delete;

  bool exposed() const { return exposed_; }
  MainWindow& window() const { return *window_; }
  Workspace& workspace() const { return window_->workspace(); }
  QUndoStack& stack() const { return window_->stack(); }
  GridView& canvas() const {
    auto* view = page_canvas(window_->current_canvas_page());
    if (!view) throw std::runtime_error("no canvas tab is selected");
    return *view;
  }
  TabGraph& graph() const { return *canvas().graph(); }
  QWidget* viewport() const { return canvas().viewport(); }
  DetailWidget& details() const { return *window_->detail_panel(); }
  SidebarWidget& sidebar() const { return *window_->sidebar_widget(); }
  EditableTabWidget& tabs() const { return *window_->tab_widget(); }

  // Runs what the last events posted (0 ms timers, deferred layouts).
  static void settle(int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
      QApplication::processEvents();
      QTest::qWait(5);
    }
  }

  // ---- scene set-up (through the model) ----------------------------------------
  NodePtr begin() const {
    for (const auto& node : graph().get_all_nodes())
      if (node->node_type() == BEGIN) return node;
    return nullptr;
  }
  // A catalogue node at a scene position, as a set-up step (one undo step
  // that the tests do not count: the stack is cleared afterwards).
  NodePtr place(const std::string& type, QPointF at) {
    NodePtr node = graph()._create_node_internal(definition(type), at.x(), at.y());
    settle();
    return node;
  }
  // A GET (or SET) node of `var_name` of `type` at a scene position (set-up;
  // the variable itself is the caller's).
  NodePtr place_variable_node(const std::string& var_name, const std::string& type, bool is_get, QPointF at) {
    VariableNodeSpec spec;
    spec.var_name = var_name;
    spec.var_type = type;
    spec.is_get = is_get;
    spec.x = at.x();
    spec.y = at.y();
    NodePtr node = graph()._create_variable_node_internal(spec);
    settle();
    return node;
  }
  // Begin moved to `at` (set-up).
  NodePtr begin_at(QPointF at) {
    NodePtr node = begin();
    if (QGraphicsItem* item = canvas().node_item(*node)) item->setPos(at);
    settle();
    return node;
  }
  // The set-up is where the test starts, as a project just opened: no step
  // to undo, nothing unsaved.
  void forget_history() {
    stack().clear();
    workspace().mark_saved();
  }
  // A project opened as File > Open does it, once the shown tab has its
  // items and the stored view, which is applied once more 100 ms after a
  // load, stands; false when either never comes.
  bool open_project(const json& project) {
    window_->project_manager()->load_project_data(project);
    settle();
    if (!QTest::qWaitFor([this] { return canvas().items_built(); })) return false;
    if (!QTest::qWaitFor([this] { return !canvas().pending_view_state(); })) return false;
    settle();
    return true;
  }

  // ---- positions (viewport coordinates) -------------------------------------------
  QPoint view_pos(QPointF scene_pos) const { return canvas().mapFromScene(scene_pos); }
  QPointF scene_pos(QPoint view_point) const { return canvas().mapToScene(view_point); }
  QGraphicsItem* item_of(const NodeLogic& node) const { return canvas().node_item(node); }
  PortUI* port_item(const PortLogic& port) const { return dynamic_cast<PortUI*>(port.view()); }
  // The centre of a port's shape: where a user presses to drag from it.
  QPoint port_pos(const PortLogic& port) const {
    PortUI* item = port_item(port);
    if (!item || !item->port_shape()) throw std::runtime_error("the port " + port.name() + " has no item");
    QAbstractGraphicsShapeItem* shape = item->port_shape();
    return view_pos(shape->mapToScene(shape->boundingRect().center()));
  }
  // A point of a node's header band, clear of ports and editors.
  QPoint title_pos(const NodeLogic& node) const {
    QGraphicsItem* item = item_of(node);
    if (!item) throw std::runtime_error("the node has no item");
    const QRectF bounds = item->sceneBoundingRect();
    return view_pos(QPointF(bounds.center().x(), bounds.top() + 12));
  }
  // A point of the canvas far from every item.
  QPoint empty_pos() const {
    const QRect area = viewport()->rect();
    QPoint point(area.width() - 60, area.height() - 60);
    return point;
  }
  QPoint global(QPoint view_point) const { return viewport()->mapToGlobal(view_point); }

  // ---- input ------------------------------------------------------------------------
  // The pointer is put where the gesture will end before the button goes
  // down: a warp of the X pointer while a button is held arrives as a
  // buttonless move and ends the scene's mouse grab, and the drop reads the
  // pointer (QCursor::pos), not the event.
  void press(QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {},
             std::optional<QPoint> pointer_at = std::nullopt) {
    QCursor::setPos(global(pointer_at.value_or(at)));
    settle();
    QTest::mousePress(viewport(), button, modifiers, at);
    settle(1);
  }
  // A move with the button still held (several steps, as a hand moves).
  void move_to(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}, int steps = 6) {
    for (int i = 1; i <= steps; ++i) {
      const QPoint at = from + (to - from) * i / steps;
      QMouseEvent event(QEvent::MouseMove, at, global(at), Qt::NoButton, held_, modifiers);
      // As from the window system: the application's modifier state follows
      // the event (a held Shift is seen by QGuiApplication::keyboardModifiers).
      QSpontaneKeyEvent::setSpontaneous(&event);
      QApplication::sendEvent(viewport(), &event);
      QApplication::processEvents();
    }
  }
  void release(QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseRelease(viewport(), button, modifiers, at);
    settle();
  }
  void drag(QPoint from, QPoint to, Qt::KeyboardModifiers modifiers = {}) {
    press(from, Qt::LeftButton, modifiers, to);
    held_ = Qt::LeftButton;
    move_to(from, to, modifiers);
    held_ = Qt::NoButton;
    release(to, Qt::LeftButton, modifiers);
  }
  // Press, hold and move: the caller looks, then calls release().
  void press_and_move(QPoint from, QPoint to, QPoint pointer_at) {
    press(from, Qt::LeftButton, {}, pointer_at);
    held_ = Qt::LeftButton;
    move_to(from, to);
  }
  void move_held(QPoint from, QPoint to) { move_to(from, to); }
  void end_hold(QPoint at) {
    held_ = Qt::NoButton;
    release(at);
  }
  // A right press that opens a menu (on a port or a node): the menu runs
  // inside the press and takes the release, so the canvas never sees it. The
  // test's button state is let go on a widget of its own.
  void press_for_menu(QPoint at) {
    press(at, Qt::RightButton);
    QTest::mouseRelease(&button_sink_, Qt::RightButton);
    settle();
  }
  // A right-button drag by `by` pixels from a point of empty canvas (a
  // press on an item is the item's): the canvas pans.
  // `steps` moves (one: the whole way at once, as a quick hand moves).
  void pan(QPoint by, int steps = 8) {
    QPoint from = viewport()->rect().center();
    for (int y = 40; y < 400 && canvas().itemAt(from); y += 20) from = QPoint(60, y);
    press(from, Qt::RightButton, {}, from + by);
    move_to(from, from + by, {}, steps);
    release(from + by, Qt::RightButton);
    settle();
  }
  // A click on an editor field of a node and `text` typed over its value in
  // the inline input, ended with Return; false when no input opens.
  bool type_into_field(QGraphicsItem* field, const QString& text) {
    return type_at(view_pos(field->mapToScene(field->boundingRect().center())), text);
  }
  // The same at a point of the viewport, where a user aims. The input is
  // waited for by its showing: after an earlier input closed, the window
  // system may not hand it the focus at once.
  bool type_at(QPoint at, const QString& text) {
    click(at);
    InlineTextInput* input = get_inline_text_input();
    if (!QTest::qWaitFor([&] { return input->isVisible(); })) return false;
    input->selectAll();
    QTest::keyClicks(input, text);
    QTest::keyClick(input, Qt::Key_Return);
    return true;
  }
  void click(QPoint at, Qt::MouseButton button = Qt::LeftButton, Qt::KeyboardModifiers modifiers = {}) {
    press(at, button, modifiers);
    release(at, button, modifiers);
  }
  // Press, release, the second press that the system reports as a double
  // click, release: what a double click is on a display.
  void double_click(QPoint at) {
    QCursor::setPos(global(at));
    settle();
    QTest::mousePress(viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at, 0);
    QTest::mouseDClick(viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
    settle();
  }
  // A key on the canvas, as a user types it with the canvas focused.
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    canvas().setFocus();
    QTest::keyClick(viewport(), key, modifiers);
    settle();
  }
  // The canvas's edit keys by name: "copy", "cut", "paste", "duplicate",
  // "delete".
  void edit_key(const QString& name) {
    if (name == "copy") key(Qt::Key_C, Qt::ControlModifier);
    if (name == "cut") key(Qt::Key_X, Qt::ControlModifier);
    if (name == "paste") key(Qt::Key_V, Qt::ControlModifier);
    if (name == "duplicate") key(Qt::Key_D, Qt::ControlModifier);
    if (name == "delete") key(Qt::Key_Delete);
  }
  // Runs `act` once a popup menu is up (the port and node menus run their
  // own event loop). The watch ends with the first menu; the caller may end
  // it sooner by deleting the returned timer.
  static QTimer* when_menu(std::function<void(QMenu&)> act) {
    auto* poll = new QTimer();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || !menu->isVisible()) return;
      poll->stop();
      act(*menu);
    });
    poll->start();
    return poll;
  }
  // Chooses a menu entry by its text path ("Change Type To", "Float") with
  // the keyboard's Return on each level, as a user picks it.
  static void choose_in_menu(QStringList path) {
    QTimer* watch = when_menu([path](QMenu& menu) { choose_path(menu, path); });
    QObject::connect(watch, &QTimer::timeout, watch, [watch] {
      if (!watch->isActive()) watch->deleteLater();
    });
  }

  // The in-node dropdown's option list while it is open, else null.
  static DropdownPopup* open_dropdown() {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* popup = qobject_cast<DropdownPopup*>(top); popup && popup->isVisible()) return popup;
    return nullptr;
  }
  // Picks `value` with the mouse from the list of the node's parameter or
  // field `control`: a click on the list's editor, one on the option. What
  // the node's manager sets off by 0 ms has run when it returns.
  void pick_in_list(const NodeLogic& node, const std::string& control, const QString& value) {
    canvas().centerOn(item_of(node));
    settle();
    QGraphicsItem* list = nullptr;
    if (PortPtr port = node.get_parameter_by_name(control)) {
      PortUI* item = port_item(*port);
      QVERIFY(item && item->editor_widget());
      list = item->editor_widget();
    } else {
      auto field = node.get_field_by_name(control);
      QVERIFY(field);
      auto* field_item = dynamic_cast<FieldUI*>(field->view());
      QVERIFY(field_item && field_item->editor_widget());
      list = field_item->editor_widget();
    }
    click(view_pos(list->mapToScene(list->boundingRect().center())));
    DropdownPopup* popup = nullptr;
    QVERIFY(QTest::qWaitFor([&] { return (popup = open_dropdown()) != nullptr; }));
    const int row = int(popup->items().indexOf(value));
    QVERIFY2(row >= 0, qPrintable(value));
    popup->_ensure_visible(row);
    popup->update();
    const int row_middle =
        (row - popup->scroll_offset()) * DropdownPopup::ITEM_HEIGHT + DropdownPopup::ITEM_HEIGHT / 2;
    QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(popup->width() / 2 - DropdownPopup::SCROLLBAR_W, row_middle));
    settle();
  }

  // ---- palette ------------------------------------------------------------------------
  SearchableNodeMenu* palette() const {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* menu = qobject_cast<SearchableNodeMenu*>(top); menu && menu->isVisible()) return menu;
    for (auto* menu : canvas().findChildren<SearchableNodeMenu*>())
      if (menu->isVisible()) return menu;
    return nullptr;
  }
  // Types into the open palette's search line and picks the first row with
  // Return.
  void choose_in_palette(const QString& search) {
    SearchableNodeMenu* menu = palette();
    if (!menu) throw std::runtime_error("no palette is open");
    QTest::keyClicks(menu->search_bar(), search);
    settle();
    QTest::keyClick(menu->search_bar(), Qt::Key_Return);
    settle();
  }

  // ---- workspace tabs -----------------------------------------------------------------
  EditableTabBar& tab_bar() const { return *tabs().get_editable_tab_bar(); }
  QPoint tab_centre(int index) const { return tab_bar().tabRect(index).center(); }
  void click_tab(int index) {
    QTest::mouseClick(&tab_bar(), Qt::LeftButton, {}, tab_centre(index));
    settle();
  }
  // As a display reports a double click: press, release, the second press
  // as a double click, release.
  void double_click_tab(int index) {
    const QPoint at = tab_centre(index);
    QTest::mousePress(&tab_bar(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(&tab_bar(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(&tab_bar(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(&tab_bar(), Qt::LeftButton, {}, at);
    settle();
  }
  // Drags tab `from` along the bar and drops it on tab `onto`, through the
  // bar's real drag: the drag runs its own event loop, so its moves and
  // release are queued before the move that starts it.
  void drag_tab(int from, int onto) {
    EditableTabBar* bar = &tab_bar();
    const QPoint start = tab_centre(from);
    const QPoint end = tab_centre(onto);
    QTimer::singleShot(50, bar, [bar, start, end] {
      for (int i = 1; i <= 5; ++i) {
        QTest::mouseMove(bar, start + (end - start) * i / 5);
        QTest::qWait(20);
      }
      QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
    });
    QCursor::setPos(bar->mapToGlobal(start));
    QTest::mousePress(bar, Qt::LeftButton, {}, start);
    QTest::mouseMove(bar, start + QPoint(start.x() < end.x() ? 15 : -15, 0));
    settle(5);
  }
  // A click on the close button of a tab (the question that follows is
  // answered through when_modal).
  void click_close_button(int index) {
    QWidget* button = tab_bar().tabButton(index, QTabBar::RightSide);
    if (!button) throw std::runtime_error("the tab has no close button");
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    settle();
  }
  // Runs `act` on the next modal dialog once it is up (on its own loop).
  static void when_modal(std::function<void(QWidget&)> act) {
    auto* poll = new QTimer();
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
      QWidget* dialog = QApplication::activeModalWidget();
      if (!dialog || !dialog->isVisible()) return;
      poll->stop();
      poll->deleteLater();
      act(*dialog);
    });
    poll->start();
  }
  // Answers the next modal question by a click on its button `answer`
  // ("Yes", "No", ... as shown, without its mnemonic).
  static void answer_next_question(const QString& answer) {
    when_modal([answer](QWidget& box) {
      for (auto* button : box.findChildren<QPushButton*>())
        if (button->text().remove('&') == answer) QTest::mouseClick(button, Qt::LeftButton);
    });
  }

  // ---- results ---------------------------------------------------------------------------
  // Every finished wire of the current tab.
  std::vector<std::shared_ptr<Connection>> wires() const {
    std::vector<std::shared_ptr<Connection>> found;
    for (const auto& node : graph().get_all_nodes())
      for (const char* category : {"entry", "exit", "parameters", "outputs"})
        for (const auto& port : *node->ports().port_list(category))
          for (const auto& wire : port->connections())
            if (wire->start_port() == port && wire->end_port()) found.push_back(wire);
    return found;
  }
  bool joined(const PortLogic& a, const PortLogic& b) const {
    for (const auto& wire : wires()) {
      if (wire->start_port().get() == &a && wire->end_port().get() == &b) return true;
      if (wire->start_port().get() == &b && wire->end_port().get() == &a) return true;
    }
    return false;
  }
  // The project as File > Save writes it: its bytes, and read.
  std::string saved_bytes() {
    const std::filesystem::path file = std::filesystem::path(dir_.path().toStdString()) / "project.qvl";
    if (auto failure = window_->project_manager()->save_project_to(file))
      throw std::runtime_error("the save failed: " + *failure);
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  json saved_project() { return json::parse(saved_bytes()); }
  // The saved record of the current tab (its "nodes", "connections" ...).
  json saved_tab() {
    const json project = saved_project();
    return project.at("grids").at("grid_tabs").at(graph().name());
  }
  // The canvas tabs' names as the workspace holds them, in order.
  QStringList model_tabs() {
    QStringList names;
    for (const auto& graph : workspace().get_all_grids()) names << QString::fromStdString(graph->name());
    return names;
  }
  // The tab names of the saved project, in the order they are stored.
  QStringList saved_tabs() {
    const json project = saved_project();
    QStringList names;
    for (const auto& [name, record] : project.at("grids").at("grid_tabs").items())
      names << QString::fromStdString(name);
    return names;
  }
  QString detail_title() const { return details().title_text(); }

 private:
  static void choose_path(QMenu& menu, QStringList path) {
    const QString wanted = path.takeFirst();
    for (QAction* action : menu.actions()) {
      if (action->text().remove('&') != wanted) continue;
      menu.setActiveAction(action);
      if (path.isEmpty()) {
        QTest::keyClick(&menu, Qt::Key_Return);
        return;
      }
      QTest::keyClick(&menu, Qt::Key_Right);
      QMenu* sub = action->menu();
      QTimer::singleShot(20, [sub, path] {
        if (sub) choose_path(*sub, path);
      });
      return;
    }
    menu.close();
  }

  std::unique_ptr<MainWindow> window_;
  QWidget button_sink_;
  QTemporaryDir dir_;
  bool exposed_ = false;
  Qt::MouseButtons held_ = Qt::NoButton;
};

}  // namespace quorvel::ui::editor_test
