#include "ui/graph/grid_event_handler.h"

#include <pybind11/pybind11.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QToolTip>
#include <QUndoStack>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <utility>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/undo_commands_nodes.h"
#include "core/undo_commands_workspace.h"
#include "core/variable_types/VariableType.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/unattended.h"
#include "ui/graph/bend_point_ui.h"
#include "ui/graph/clipboard_record.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"

namespace quorvel::ui {

namespace py = pybind11;

namespace {

// The theme, taken once per run (the rubber band's colours).
const ordered_json& app_theme() {
  static const DataDocument theme = DataManager::get_data(data_keys::THEME);
  return *theme;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::vector<std::string> split_dots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

bool is_outdated(const NodeLogic& node) {
  return node.error_state && node.error_message && !node.error_message->empty() &&
         starts_with(*node.error_message, "Outdated node");
}

bool contains_text(const ordered_json& list, const std::string& text) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](const ordered_json& item) { return item.is_string() && item.get<std::string>() == text; });
}

QWidget* proxied_widget(QGraphicsItem* item) {
  if (!item || !item->isWidget()) return nullptr;
  auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(item);
  if (!proxy) proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
  return proxy ? proxy->widget() : nullptr;
}

// A widget that takes typed text: the key belongs to it, not to the canvas.
bool is_text_editor(QWidget* widget) {
  if (!widget) return false;
  if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) || qobject_cast<QSpinBox*>(widget) ||
      qobject_cast<QDoubleSpinBox*>(widget) || qobject_cast<QPlainTextEdit*>(widget))
    return true;
  if (auto* text = qobject_cast<QTextEdit*>(widget)) return !text->isReadOnly();
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  return false;
}

// Whether the scene's keyboard focus is in something that edits text: an
// embedded editor (also one inside an embedded container), an editable text
// item, or an item that takes input-method text.
bool focus_is_in_text_editor(QGraphicsScene* scene) {
  QGraphicsItem* focused = scene ? scene->focusItem() : nullptr;
  if (!focused) return false;
  if (QWidget* widget = proxied_widget(focused)) {
    if (is_text_editor(widget)) return true;
    if (is_text_editor(widget->focusWidget())) return true;
    return false;
  }
  if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(focused))
    return (text->textInteractionFlags() & Qt::TextEditable) != 0;
  return (focused->flags() & QGraphicsItem::ItemAcceptsInputMethod) != 0;
}

double manhattan(const QPointF& a, const QPointF& b) { return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()); }

// The value of a dragged variable as a node default (null when it has no
// JSON form).
ordered_json default_of(const VariableType& value) {
  try {
    py::gil_scoped_acquire gil;
    return value.json_value();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Runs one handler operation at an event or action boundary: no exception
// leaves it, the failure is printed.
template <class F>
bool guarded(const char* what, F&& body) {
  try {
    body();
    return true;
  } catch (py::error_already_set& error) {
    std::cout << what << " failed: " << error.what() << std::endl;
  } catch (const std::exception& error) {
    std::cout << what << " failed: " << error.what() << std::endl;
  }
  return false;
}

}  // namespace

// ---- host defaults -------------------------------------------------------------

QGraphicsScene* GridEventHost::canvas_scene() { return canvas_view() ? canvas_view()->scene() : nullptr; }

QUndoStack* GridEventHost::undo_stack() {
  Workspace* workspace = tab_graph().workspace();
  return workspace ? &workspace->stack() : nullptr;
}

std::shared_ptr<NodeLogic> GridEventHost::node_of_item(QGraphicsItem* item) {
  if (auto* node_ui = dynamic_cast<NodeUI*>(item)) return node_ui->node_logic();
  auto* view = dynamic_cast<NodeView*>(item);
  if (!view) return nullptr;
  for (const auto& node : tab_graph().get_all_nodes())
    if (node->view() == view) return node;
  return nullptr;
}

QGraphicsItem* GridEventHost::item_of_node(const NodeLogic& node) { return dynamic_cast<QGraphicsItem*>(node.view()); }

std::shared_ptr<PortLogic> GridEventHost::port_of_item(QGraphicsItem* item) {
  if (auto* port_ui = dynamic_cast<PortUI*>(item)) return port_ui->port_logic();
  auto* view = dynamic_cast<PortView*>(item);
  if (!view) return nullptr;
  for (const auto& node : tab_graph().get_all_nodes())
    for (const char* category : {"entry", "exit", "parameters", "outputs"})
      if (const auto* ports = node->ports().port_list(category))
        for (const auto& port : *ports)
          if (port->view() == view) return port;
  return nullptr;
}

QGraphicsItem* GridEventHost::item_of_port(const PortLogic& port) { return dynamic_cast<QGraphicsItem*>(port.view()); }

std::shared_ptr<Connection> GridEventHost::connection_of_item(QGraphicsItem* item) {
  if (auto* wire = qgraphicsitem_cast<ConnectionUI*>(item)) return wire->connection();
  auto* view = dynamic_cast<ConnectionView*>(item);
  if (!view) return nullptr;
  for (const auto& wire : tab_graph().connections())
    if (wire->view() == view) return wire;
  return nullptr;
}

std::optional<BendPointRef> GridEventHost::bend_point_of_item(QGraphicsItem* item) {
  auto* point = qgraphicsitem_cast<BendPointUI*>(item);
  if (!point || !point->parent_connection()) return std::nullopt;
  const auto& points = point->parent_connection()->intermediate_points();
  auto found = std::find(points.begin(), points.end(), point);
  if (found == points.end()) return std::nullopt;
  return BendPointRef{point->parent_connection()->connection(), static_cast<int>(found - points.begin())};
}

QGraphicsItem* GridEventHost::item_of_bend_point(const Connection& connection, int index) {
  auto* wire = dynamic_cast<ConnectionUI*>(connection.view());
  if (!wire || index < 0 || index >= static_cast<int>(wire->intermediate_points().size())) return nullptr;
  return wire->intermediate_points()[static_cast<size_t>(index)];
}

CommentBoxLogic::Ptr GridEventHost::comment_box_of_item(QGraphicsItem* item) {
  if (!item) return nullptr;
  for (const auto& box : tab_graph().comment_boxes())
    if (box->ui == static_cast<void*>(item)) return box;
  return nullptr;
}

// ---- ghost -------------------------------------------------------------------------

GhostItem::GhostItem(const QString&, qreal width, qreal height) : QGraphicsRectItem(0, 0, width, height) {
  setBrush(QBrush(QColor(255, 255, 255, 30)));
  setPen(QPen(QColor(255, 255, 255, 100), 1, Qt::DashLine));
}

void GhostItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setBrush(brush());
  painter->setPen(pen());
  painter->drawRoundedRect(rect(), 5, 5);
  painter->setPen(QPen(QColor(255, 255, 255)));
  painter->drawText(rect(), Qt::AlignCenter, data(0).toString());
}

// ---- colours and shortcuts -------------------------------------------------------------

QColor hex_to_rgba(const QString& color_str) {
  if (color_str.startsWith("rgba")) {
    QString inner = color_str;
    inner.remove("rgba(").remove(")");
    const QStringList pieces = inner.split(",");
    if (pieces.size() < 4) return QColor(255, 255, 255);
    bool ok = true;
    int rgb[3];
    for (int i = 0; i < 3 && ok; ++i) rgb[i] = pieces[i].trimmed().toInt(&ok, 10);
    if (!ok) return QColor(255, 255, 255);
    const double a = pieces[3].trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(a)) return QColor(255, 255, 255);
    const int alpha = a <= 1.0 ? static_cast<int>(a * 255) : static_cast<int>(a);
    return QColor(rgb[0], rgb[1], rgb[2], alpha);
  }
  if (color_str.size() == 9) {
    int parts[4];
    for (int i = 0; i < 4; ++i) {
      bool ok = false;
      parts[i] = color_str.mid(1 + 2 * i, 2).toInt(&ok, 16);
      // Not hexadecimal: no colour.
      if (!ok) return QColor();
    }
    return QColor(parts[0], parts[1], parts[2], parts[3]);
  }
  return QColor::fromString(color_str);
}

std::optional<std::map<std::string, QKeySequence>> build_shortcut_table(const ordered_json& section) {
  if (!section.is_object()) return std::nullopt;
  std::map<std::string, QKeySequence> table;
  for (const auto& [action, entry] : section.items()) {
    if (!entry.is_object() || !entry.contains("current") || !entry["current"].is_string()) return std::nullopt;
    table[action] =
        QKeySequence(QString::fromStdString(entry["current"].get<std::string>()), QKeySequence::NativeText);
  }
  return table;
}

// ---- handler ------------------------------------------------------------------------------

GridEventHandler::GridEventHandler(GridEventHost& grid_view) : QObject(nullptr), grid_view_(grid_view) {
  _load_shortcuts();
}

GridEventHandler::~GridEventHandler() = default;

void GridEventHandler::_load_shortcuts() {
  DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  const ordered_json section = settings->contains("shortcuts") ? (*settings)["shortcuts"] : ordered_json();
  if (auto table = build_shortcut_table(section))
    shortcuts_ = std::move(*table);
  else
    std::cout << "Keyboard shortcuts not loaded: the settings' 'shortcuts' section is missing or has an entry "
                 "without a 'current' text"
              << std::endl;
}

void GridEventHandler::update_shortcuts(const ordered_json& new_shortcuts) {
  if (auto table = build_shortcut_table(new_shortcuts))
    shortcuts_ = std::move(*table);
  else
    std::cout << "Keyboard shortcuts not changed: an entry has no 'current' text" << std::endl;
}

// ---- item kinds ------------------------------------------------------------------------

GridEventHandler::Kind GridEventHandler::kind_of(QGraphicsItem* item) {
  if (!item || item == _selection_rect || item == _ghost_item) return Kind::None;
  if (grid_view_.node_of_item(item)) return Kind::Node;
  if (grid_view_.port_of_item(item)) return Kind::Port;
  if (grid_view_.bend_point_of_item(item)) return Kind::BendPoint;
  if (grid_view_.connection_of_item(item)) return Kind::Connection;
  if (grid_view_.comment_box_of_item(item)) return Kind::CommentBox;
  return Kind::None;
}

bool GridEventHandler::is_selectable_kind(QGraphicsItem* item) {
  const Kind kind = kind_of(item);
  return kind == Kind::Node || kind == Kind::BendPoint || kind == Kind::CommentBox;
}

QGraphicsItem* GridEventHandler::item_at(const QPoint& view_pos) {
  QGraphicsView* view = grid_view_.canvas_view();
  return grid_view_.canvas_scene()->itemAt(view->mapToScene(view_pos), view->transform());
}

DetailElement GridEventHandler::detail_of(QGraphicsItem* item) {
  DetailElement element;
  if (auto node = grid_view_.node_of_item(item)) {
    element.kind = DetailElement::Kind::Node;
    element.name = QString::fromStdString(node->name);
    element.model = node;
  } else if (auto box = grid_view_.comment_box_of_item(item)) {
    element.kind = DetailElement::Kind::CommentBox;
    element.name = QString::fromStdString(box->title);
    element.model = box;
  }
  return element;
}

QPointF GridEventHandler::cursor_scene_pos() {
  QGraphicsView* view = grid_view_.canvas_view();
  // The view's own coordinates, as the copy and paste anchor always used.
  return view->mapToScene(view->mapFromGlobal(QCursor::pos()));
}

std::vector<QGraphicsItem*> GridEventHandler::selected_node_items() {
  std::vector<QGraphicsItem*> items;
  for (QGraphicsItem* item : grid_view_.canvas_scene()->selectedItems())
    if (kind_of(item) == Kind::Node) items.push_back(item);
  return items;
}

namespace {

// The name the compile finds a tab's entry by.
constexpr const char* BEGIN_NAME = "BEGIN";

// A notice of a canvas gesture, in the editor's message box over its
// window; printed too.
void show_canvas_notice(QGraphicsView* view, const QString& title, const QString& text, bool warning = false) {
  std::cout << text.toStdString() << std::endl;
  QWidget* parent = view ? view->window() : nullptr;
  if (warning)
    CustomMessageBox::warning(parent, title, text);
  else
    CustomMessageBox::information(parent, title, text);
}

QString begin_left_out_text(const char* what, bool nothing_else) {
  QString text = QString::fromUtf8(what) +
                 " without the Begin node: a tab has one Begin node, where its program starts.";
  if (nothing_else) text += " Nothing else was selected.";
  return text;
}

// "Copied" -> "Copy": the box's title.
QString gesture_title(const char* what) {
  const QString verb = QString::fromUtf8(what);
  if (verb == "Copied") return "Copy";
  if (verb == "Pasted") return "Paste";
  if (verb == "Duplicated") return "Duplicate";
  return verb;
}

}  // namespace

std::vector<QGraphicsItem*> GridEventHandler::selected_items_but_begin(const char* what) {
  std::vector<QGraphicsItem*> items;
  bool left_out = false;
  for (QGraphicsItem* item : selected_node_items()) {
    auto node = grid_view_.node_of_item(item);
    if (node && node->name == BEGIN_NAME)
      left_out = true;
    else
      items.push_back(item);
  }
  // When the rest of the selection goes through, the result shows what
  // happened; a gesture that does nothing at all says why.
  if (left_out && items.empty())
    show_canvas_notice(grid_view_.canvas_view(), gesture_title(what), begin_left_out_text(what, true));
  else if (left_out)
    std::cout << begin_left_out_text(what, false).toStdString() << std::endl;
  return items;
}

void GridEventHandler::push_step(QUndoCommand* command) {
  QUndoStack* stack = grid_view_.undo_stack();
  if (!stack) {
    command->redo();
    delete command;
    return;
  }
  push_undo_command(*stack, command);
}

// ---- wheel and keys ---------------------------------------------------------------------

void GridEventHandler::handle_wheel_event(QWheelEvent* event) {
  if (qobject_cast<QComboBox*>(proxied_widget(grid_view_.canvas_scene()->focusItem()))) return;
  if (event->modifiers() == Qt::ControlModifier) return;
  if (event->angleDelta().y() < 0)
    Q_EMIT zoom_out();
  else
    Q_EMIT zoom_in();
}

void GridEventHandler::handle_key_press_event(QKeyEvent* event) {
  if (focus_is_in_text_editor(grid_view_.canvas_scene())) {
    event->ignore();
    return;
  }
  const QKeySequence pressed(QKeyCombination(event->modifiers(), Qt::Key(event->key())));
  for (const char* action : SHORTCUT_ACTIONS) {
    auto it = shortcuts_.find(action);
    const QKeySequence configured = it == shortcuts_.end() ? QKeySequence() : it->second;
    if (pressed.matches(configured) != QKeySequence::ExactMatch) continue;
    const std::string key = action;
    guarded("Shortcut", [&] {
      if (key == "delete")
        _delete_selected_items();
      else if (key == "copy")
        _copy_selected_nodes();
      else if (key == "cut")
        _cut_selected_nodes();
      else if (key == "select_all")
        _select_all_nodes();
      else if (key == "duplicate")
        _duplicate_selected_nodes();
      else if (key == "paste")
        _paste_selected_nodes();
      else if (key == "create_comment_box")
        grid_view_.create_comment_box_from_selection();
    });
    return;
  }
}

// ---- press, move, selection -----------------------------------------------------------------

void GridEventHandler::handle_mouse_press_event(QMouseEvent* event) {
  QGraphicsScene* scene = grid_view_.canvas_scene();
  const QPoint pos = event->position().toPoint();
  QGraphicsItem* unselected_before = std::exchange(_unselected_at_press, nullptr);
  _selected_by_press = nullptr;
  if (event->button() == Qt::RightButton) {
    if (_selection_rect) {
      scene->removeItem(_selection_rect);
      delete _selection_rect;
      _selection_rect = nullptr;
      _left_button_pressed = false;
    }
    _right_button_pressed = true;
    _last_pos = pos;
    _press_pos = pos;
    _drag_started = false;
    event->ignore();
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  _left_button_pressed = true;
  _last_pos = pos;
  _press_pos = pos;
  _drag_started = false;

  _initial_node_positions.clear();
  _initial_point_positions.clear();
  auto record = [&](QGraphicsItem* item) {
    if (auto node = grid_view_.node_of_item(item)) {
      for (const auto& [id, _] : _initial_node_positions)
        if (id == node->id_in_grid) return;
      _initial_node_positions.emplace_back(node->id_in_grid, item->pos());
    } else if (grid_view_.bend_point_of_item(item)) {
      for (const auto& [point, _] : _initial_point_positions)
        if (point == item) return;
      _initial_point_positions.emplace_back(item, item->pos());
    }
  };
  for (QGraphicsItem* item : scene->selectedItems()) record(item);

  QGraphicsView* view = grid_view_.canvas_view();
  const QPointF scene_pos = view->mapToScene(pos);
  QGraphicsItem* clicked_item = scene->itemAt(scene_pos, view->transform());

  QGraphicsItem* node_item = clicked_item;
  while (node_item && kind_of(node_item) != Kind::Node && node_item->parentItem()) node_item = node_item->parentItem();
  if (kind_of(node_item) == Kind::Node && !node_item->isSelected()) record(node_item);
  const Kind clicked_kind = kind_of(clicked_item);
  if (clicked_kind == Kind::BendPoint && !clicked_item->isSelected()) record(clicked_item);

  for (QGraphicsItem* walk = clicked_item; walk; walk = walk->parentItem())
    if (kind_of(walk) == Kind::Port) return;
  if (clicked_kind == Kind::BendPoint || clicked_kind == Kind::Connection) return;

  QGraphicsItem* target = clicked_item;
  auto is_target = [&](QGraphicsItem* item) {
    const Kind kind = kind_of(item);
    return kind == Kind::Node || kind == Kind::CommentBox;
  };
  while (target && !is_target(target) && target->parentItem()) target = target->parentItem();
  if (target && is_target(target)) {
    if (event->modifiers() & Qt::ControlModifier) {
      target->setSelected(!target->isSelected());
    } else if (!target->isSelected()) {
      _clear_selection(false);
      target->setSelected(true);
      Q_EMIT detail_view(detail_of(target));
    } else if (target == unselected_before) {
      // Selected by the view's own press: shown once a drag starts (a click
      // shows it at the release).
      _selected_by_press = target;
    }
    return;
  }

  if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))) _clear_selection();
  const ordered_json& theme = app_theme();
  const ordered_json* band = nullptr;
  try {
    band = &theme.at("components").at("node_graph").at("selection_rectangle");
    (void)band->at("rect_border_color").get<std::string>();
    (void)band->at("rect_color").get<std::string>();
  } catch (const std::exception&) {
    std::cout << "The theme has no components.node_graph.selection_rectangle colours; no rubber band" << std::endl;
    return;
  }
  const QPen selection_pen(hex_to_rgba(QString::fromStdString(band->at("rect_border_color").get<std::string>())));
  const QBrush selection_brush(hex_to_rgba(QString::fromStdString(band->at("rect_color").get<std::string>())));
  _selection_rect = scene->addRect(QRectF(scene_pos, scene_pos), selection_pen, selection_brush);
  _selection_rect->setZValue(100);
}

void GridEventHandler::handle_mouse_move_event(QMouseEvent* event) {
  const QPoint current_pos = event->position().toPoint();
  if ((_left_button_pressed || _right_button_pressed) && _press_pos) {
    const int dist = (current_pos - *_press_pos).manhattanLength();
    if (dist > _drag_threshold) _drag_started = true;
  }
  if (_drag_started && _left_button_pressed && _selected_by_press) {
    QGraphicsItem* dragged = std::exchange(_selected_by_press, nullptr);
    if (grid_view_.canvas_scene()->items().contains(dragged) && dragged->isSelected())
      Q_EMIT detail_view(detail_of(dragged));
  }
  if (_right_button_pressed && _drag_started && _last_pos) {
    const int dx = current_pos.x() - _last_pos->x();
    const int dy = current_pos.y() - _last_pos->y();
    _last_pos = current_pos;
    Q_EMIT pan_view(dx, dy);
    return;
  }
  if (_left_button_pressed && _selection_rect && _press_pos) {
    QGraphicsView* view = grid_view_.canvas_view();
    const QPointF current_scene_pos = view->mapToScene(current_pos);
    const QPointF start_scene_pos = view->mapToScene(*_press_pos);
    const QRectF rect = QRectF(start_scene_pos, current_scene_pos).normalized();
    _selection_rect->setRect(rect);
    QPainterPath path;
    path.addRect(rect);
    if (!(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier)) _clear_selection();
    _update_selection(path);
  }
}

void GridEventHandler::_update_selection(const QPainterPath& path) {
  const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
  grid_view_.make_items_in_area(path.boundingRect());
  const auto items = grid_view_.canvas_scene()->items(path, Qt::IntersectsItemBoundingRect);
  for (QGraphicsItem* item : items) {
    const Kind kind = kind_of(item);
    if (kind != Kind::Node && kind != Kind::BendPoint && kind != Kind::CommentBox) continue;
    // A box is reached by its title band and borders only.
    if (kind == Kind::CommentBox && !path.intersects(item->mapToScene(item->shape()))) continue;
    if (modifiers & Qt::ShiftModifier)
      item->setSelected(true);
    else if (modifiers & Qt::ControlModifier)
      item->setSelected(!item->isSelected());
    else
      item->setSelected(true);
  }
}

void GridEventHandler::_clear_selection(bool emit_none) {
  for (QGraphicsItem* item : grid_view_.canvas_scene()->selectedItems())
    if (is_selectable_kind(item)) item->setSelected(false);
  if (emit_none) Q_EMIT detail_view(DetailElement{});
}

void GridEventHandler::_handle_item_selection(QGraphicsItem* item, bool ctrl_pressed) {
  QGraphicsItem* selectable = item;
  while (selectable && !is_selectable_kind(selectable) && selectable->parentItem())
    selectable = selectable->parentItem();
  if (!selectable || !is_selectable_kind(selectable)) return;
  const Kind kind = kind_of(selectable);
  if (ctrl_pressed) {
    selectable->setSelected(!selectable->isSelected());
    if (kind != Kind::BendPoint && selectable->isSelected()) Q_EMIT detail_view(detail_of(selectable));
    return;
  }
  _clear_selection(false);
  selectable->setSelected(true);
  if (kind != Kind::BendPoint) Q_EMIT detail_view(detail_of(selectable));
}

void GridEventHandler::_select_all_nodes() {
  _clear_selection();
  // Every node of the tab, also those whose items were put off (asking
  // makes them).
  for (const auto& node : grid_view_.tab_graph().get_all_nodes()) grid_view_.item_of_node(*node);
  for (QGraphicsItem* item : grid_view_.canvas_scene()->items())
    if (kind_of(item) == Kind::Node) item->setSelected(true);
}

// ---- release and double click ------------------------------------------------------------

void GridEventHandler::handle_mouse_release_event(QMouseEvent* event) {
  QGraphicsScene* scene = grid_view_.canvas_scene();
  if (event->button() == Qt::RightButton) {
    if (!_drag_started) {
      QGraphicsItem* item = item_at(event->position().toPoint());
      while (item && kind_of(item) != Kind::Port && kind_of(item) != Kind::Node && item->parentItem())
        item = item->parentItem();
      const Kind kind = kind_of(item);
      if (kind == Kind::Node) {
        guarded("Node menu", [&] { _show_node_context_menu(item, event->position().toPoint()); });
      } else if (kind != Kind::Port) {
        Q_EMIT add_node(static_cast<int>(event->position().x()), static_cast<int>(event->position().y()));
      }
    }
    _right_button_pressed = false;
    _drag_started = false;
    _last_pos.reset();
    _press_pos.reset();
    return;
  }
  if (event->button() != Qt::LeftButton) return;

  _left_button_pressed = false;
  _selected_by_press = nullptr;
  if (_selection_rect) {
    scene->removeItem(_selection_rect);
    delete _selection_rect;
    _selection_rect = nullptr;
  }
  if (!_drag_started) {
    QGraphicsItem* item = item_at(event->position().toPoint());
    if (kind_of(item) != Kind::BendPoint)
      _handle_item_selection(item, (event->modifiers() & Qt::ControlModifier) != 0);
  } else {
    std::map<NodeId, MoveNodesCommand::Move> node_moves;
    for (const auto& [node_id, old_pos] : _initial_node_positions) {
      auto node = grid_view_.tab_graph().get_node_by_id(node_id);
      QGraphicsItem* node_item = node ? grid_view_.item_of_node(*node) : nullptr;
      if (!node_item) continue;
      const QPointF new_pos = node_item->pos();
      if (new_pos != old_pos) node_moves[node_id] = {old_pos, new_pos};
    }
    std::map<PointKey, MoveNodesCommand::Move> point_moves;
    const auto scene_items = scene->items();
    for (const auto& [point, old_pos] : _initial_point_positions) {
      // The item may have gone with its wire since the press.
      if (!scene_items.contains(point)) continue;
      const QPointF new_pos = point->pos();
      if (new_pos == old_pos) continue;
      auto ref = grid_view_.bend_point_of_item(point);
      if (!ref || !ref->connection || !ref->connection->start_port()) continue;
      if (ref->index < 0 || ref->index >= static_cast<int>(ref->connection->bend_points.size())) continue;
      point_moves[point_key(*ref->connection, ref->index)] = {old_pos, new_pos};
    }
    if (!node_moves.empty() || !point_moves.empty())
      guarded("Move", [&] {
        push_step(new MoveNodesCommand(GraphRef::of(&grid_view_.tab_graph()), std::move(node_moves),
                                       std::move(point_moves)));
      });
    _initial_node_positions.clear();
    _initial_point_positions.clear();
  }
  _drag_started = false;
}

void GridEventHandler::handle_mouse_double_click_event(QMouseEvent* event) {
  QGraphicsItem* item = item_at(event->position().toPoint());
  if (kind_of(item) == Kind::Connection) return;
  while (item && kind_of(item) != Kind::Node && item->parentItem()) item = item->parentItem();
  auto node = grid_view_.node_of_item(item);
  if (!node) return;
  guarded("Double click", [&] {
    py::gil_scoped_acquire gil;
    py::object manager = node->node_manager();
    if (!manager.is_none()) manager.attr("on_node_double_click")();
  });
}

std::pair<std::shared_ptr<PortLogic>, std::shared_ptr<PortLogic>> GridEventHandler::_normalize_connection_direction(
    const std::shared_ptr<PortLogic>& port_a, const std::shared_ptr<PortLogic>& port_b,
    const std::shared_ptr<PortLogic>& preferred_start) {
  if (!port_a || !port_b) return {nullptr, nullptr};
  if (preferred_start && (preferred_start == port_a || preferred_start == port_b)) {
    const auto& other = preferred_start == port_a ? port_b : port_a;
    if (preferred_start->is_valid_end_port(*other)) return {preferred_start, other};
  }
  if (port_a->is_valid_end_port(*port_b)) return {port_a, port_b};
  if (port_b->is_valid_end_port(*port_a)) return {port_b, port_a};
  return {nullptr, nullptr};
}

// ---- delete -------------------------------------------------------------------------------

void GridEventHandler::_delete_selected_items() {
  QGraphicsScene* scene = grid_view_.canvas_scene();
  const auto selected_items = scene->selectedItems();
  if (selected_items.isEmpty()) return;
  TabGraph& graph = grid_view_.tab_graph();

  std::set<const NodeLogic*> nodes_to_delete;
  std::vector<std::shared_ptr<NodeLogic>> nodes_in_order;
  for (QGraphicsItem* item : selected_items)
    if (auto node = grid_view_.node_of_item(item)) {
      nodes_to_delete.insert(node.get());
      nodes_in_order.push_back(node);
    }
  std::vector<std::shared_ptr<Connection>> connections_to_break;
  std::set<const Connection*> seen_connections;
  for (const auto& node : nodes_in_order)
    for (const auto& port : node->get_connected_ports())
      for (const auto& wire : port->connections())
        if (wire && seen_connections.insert(wire.get()).second) connections_to_break.push_back(wire);

  // The selected bend points, by their wire and index.
  std::set<std::pair<const Connection*, int>> selected_points;
  for (QGraphicsItem* item : selected_items)
    if (auto ref = grid_view_.bend_point_of_item(item)) selected_points.insert({ref->connection.get(), ref->index});

  CommandCollectionContext context(QStringLiteral("Delete Selection"));
  CommandCollectionScope scope(context);
  CompositeUndoCommand* command = context.get_main_command();

  for (const auto& wire : connections_to_break)
    if (wire->start_port())
      command->add_command(
          new BreakConnectionCommand(wire, GraphRef::of(&graph), QStringLiteral("Break connection"), false));

  // Bend points to remove, once each; added per wire from the highest index
  // down, so each removal still finds its point at its recorded index.
  std::vector<std::pair<std::shared_ptr<Connection>, int>> points_to_remove;
  auto add_point = [&](const std::shared_ptr<Connection>& wire, int index) {
    for (const auto& [known, known_index] : points_to_remove)
      if (known == wire && known_index == index) return;
    points_to_remove.emplace_back(wire, index);
  };
  for (QGraphicsItem* item : selected_items) {
    if (auto node = grid_view_.node_of_item(item)) {
      command->add_command(new RemovedNodeCommand(graph, node->id_in_grid));
    } else if (auto box = grid_view_.comment_box_of_item(item)) {
      command->add_command(new RemoveCommentBoxCommand(graph, box->id_in_grid));
    } else if (auto ref = grid_view_.bend_point_of_item(item)) {
      const auto& wire = ref->connection;
      if (!wire) continue;
      auto start = wire->start_port();
      auto end = wire->end_port();
      const NodeLogic* start_node = start ? start->parent_node().get() : nullptr;
      const NodeLogic* end_node = end ? end->parent_node().get() : nullptr;
      // The wire goes with its node and comes back with all its points.
      if ((start_node && nodes_to_delete.count(start_node)) || (end_node && nodes_to_delete.count(end_node))) continue;
      add_point(wire, ref->index);
      if (!start || ref->index < 0 || ref->index >= static_cast<int>(wire->bend_points.size())) continue;
      // The coincident knots of the branches leaving the same port.
      const QPointF my_pos = wire->bend_points[static_cast<size_t>(ref->index)];
      for (const auto& other : start->connections()) {
        if (!other || other == wire) continue;
        for (size_t i = 0; i < other->bend_points.size(); ++i)
          if (manhattan(other->bend_points[i], my_pos) < 1.0 &&
              !selected_points.count({other.get(), static_cast<int>(i)}))
            add_point(other, static_cast<int>(i));
      }
    }
  }
  std::vector<const Connection*> wire_order;
  for (const auto& [wire, _] : points_to_remove)
    if (std::find(wire_order.begin(), wire_order.end(), wire.get()) == wire_order.end()) wire_order.push_back(wire.get());
  for (const Connection* wire : wire_order) {
    std::vector<std::pair<std::shared_ptr<Connection>, int>> of_wire;
    for (const auto& entry : points_to_remove)
      if (entry.first.get() == wire) of_wire.push_back(entry);
    std::sort(of_wire.begin(), of_wire.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [point_wire, index] : of_wire) command->add_command(new RemovePointCommand(*point_wire, index));
  }

  if (!command->is_empty()) {
    if (QUndoStack* stack = grid_view_.undo_stack())
      context.push_main_command(*stack);
    else
      context.redo_main_command();
  }
}

// ---- copy and cut ----------------------------------------------------------------------

void GridEventHandler::_copy_selected_nodes() {
  if (selected_node_items().empty()) return;
  const auto selected_items = selected_items_but_begin("Copied");
  if (selected_items.empty()) {
    // Begin alone: the clipboard holds no nodes, so the next paste pastes
    // nothing rather than what was copied before.
    QGuiApplication::clipboard()->setText(QString::fromStdString(write_node_clipboard({})));
    return;
  }
  double min_x = selected_items.front()->pos().x();
  double min_y = selected_items.front()->pos().y();
  for (QGraphicsItem* item : selected_items) {
    min_x = std::min(min_x, item->pos().x());
    min_y = std::min(min_y, item->pos().y());
  }
  std::vector<std::shared_ptr<NodeLogic>> nodes;
  std::set<const NodeLogic*> selected_node_logics;
  for (QGraphicsItem* item : selected_items) {
    nodes.push_back(grid_view_.node_of_item(item));
    selected_node_logics.insert(nodes.back().get());
  }
  using End = std::pair<int, int>;
  std::set<std::pair<End, End>> already_added_connections;
  NodeClipboardRecord record;
  py::gil_scoped_acquire gil;
  for (size_t n = 0; n < selected_items.size(); ++n) {
    QGraphicsItem* item = selected_items[n];
    const auto& node = nodes[n];
    ClipboardNode entry;
    // A snapshot with the values the node holds now.
    node->update_json();
    entry.node_json = node->node_definition();
    entry.offset_x = item->pos().x() - min_x;
    entry.offset_y = item->pos().y() - min_y;
    entry.original_id = node->id_in_grid;
    entry.is_variable_node = node->name == "SET" || node->name == "GET";
    if (entry.is_variable_node) note_variable_of(entry.node_json, record.variables);
    record.nodes.push_back(std::move(entry));

    for (const auto& port : node->get_connected_ports()) {
      for (const auto& wire : port->connections()) {
        if (!wire) continue;
        auto other_port = wire->get_other_port(port.get());
        if (!other_port || other_port == port) continue;
        auto wire_start = wire->start_port();
        auto wire_end = wire->end_port();
        auto raw_start = wire_start ? wire_start : port;
        auto raw_end = wire_end ? wire_end : other_port;
        auto [source_port, target_port] = _normalize_connection_direction(raw_start, raw_end, wire_start);
        if (!source_port || !target_port) continue;
        auto this_node = source_port->parent_node();
        auto other_node = target_port->parent_node();
        if (!this_node || !other_node || !selected_node_logics.count(this_node.get()) ||
            !selected_node_logics.count(other_node.get()))
          continue;
        End a{this_node->id_in_grid, source_port->port_id};
        End b{other_node->id_in_grid, target_port->port_id};
        if (!already_added_connections.insert(std::minmax(a, b)).second) continue;
        ClipboardWire wire_entry;
        wire_entry.source_node_id = a.first;
        wire_entry.source_port_id = a.second;
        wire_entry.target_node_id = b.first;
        wire_entry.target_port_id = b.second;
        for (const QPointF& point : wire->bend_points)
          wire_entry.connection_points.emplace_back(point.x() - min_x, point.y() - min_y);
        record.connections.push_back(std::move(wire_entry));
      }
    }
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(write_node_clipboard(record)));
}

void GridEventHandler::note_variable_of(const nlohmann::ordered_json& node_json,
                                        std::vector<nlohmann::ordered_json>& variables) {
  ClipboardVariableNode uses;
  try {
    uses = read_variable_node(node_json);
  } catch (const std::invalid_argument&) {
    return;  // a node that names no variable carries none
  }
  for (const auto& known : variables)
    if (known.value("var_name", std::string()) == uses.var_name) return;
  Workspace* workspace = grid_view_.tab_graph().workspace();
  if (auto variable = workspace ? workspace->variables().get_variable_by_name(uses.var_name) : nullptr) {
    try {
      variables.push_back(variable->get_variable_json());
      return;
    } catch (const std::exception&) {
      // A value without a JSON form: the variable goes without it.
    }
  }
  ordered_json record = ordered_json::object();
  record["var_name"] = uses.var_name;
  record["var_type_str"] = uses.var_type;
  record["data_structure"] = uses.var_structure;
  record["value"] = nullptr;
  variables.push_back(std::move(record));
}

void GridEventHandler::_cut_selected_nodes() {
  if (selected_node_items().empty()) return;
  _copy_selected_nodes();
  // The Begin node stays on its tab (the copy says so).
  for (QGraphicsItem* item : selected_node_items())
    if (auto node = grid_view_.node_of_item(item); node && node->name == BEGIN_NAME) item->setSelected(false);
  _delete_selected_items();
}

// ---- paste -------------------------------------------------------------------------------

namespace {

// What a paste does with the variables its GET and SET nodes name: a
// variable the project lacks is created (from the clipboard's record of it,
// as part of the paste's step); one of that name but another kind is left
// as it is, and so are the nodes of it.
struct PastedVariables {
  explicit PastedVariables(Workspace* workspace) : workspace(workspace) {}

  // False when the node is left out. GIL held, inside the paste's collection.
  bool take(const ClipboardVariableNode& node, const std::vector<ClipboardVariable>& records,
            CommandCollectionContext& context) {
    if (!workspace) return true;
    const std::string kind = describe(node.var_type, node.var_structure);
    if (auto variable = workspace->variables().get_variable_by_name(node.var_name)) {
      const std::string own =
          describe(variable->var_type()->get_type_str(), variable->var_type()->get_data_structure_str());
      if (own == kind) return true;
      left_out.push_back(std::string(node.is_get ? "GET" : "SET") + " of '" + node.var_name + "' (" + kind +
                         "): the project's '" + node.var_name + "' is " + own);
      return false;
    }
    // The value and notes copied with the variable, where they are of this kind.
    ordered_json value;
    std::string description;
    for (const auto& record : records)
      if (record.var_name == node.var_name && record.var_type_str == node.var_type &&
          record.data_structure == node.var_structure) {
        value = record.value;
        description = record.description;
        break;
      }
    auto* command = new AddedVariableCommand(*workspace, node.var_name, node.var_type, node.var_structure, value,
                                             description);
    context.add_command(command);
    command->redo();
    if (!workspace->variables().has_variable(node.var_name))
      throw std::runtime_error("the variable '" + node.var_name + "' could not be created");
    created.push_back("'" + node.var_name + "' (" + kind + ")");
    return true;
  }

  static std::string describe(const std::string& type, const std::string& structure) {
    return structure == "single" ? type : type + " " + structure;
  }

  QString report() const {
    QStringList lines;
    if (!created.empty()) {
      QStringList names;
      for (const auto& name : created) names << QString::fromStdString(name);
      lines << QString(created.size() == 1 ? "Pasted with a new variable: %1." : "Pasted with new variables: %1.")
                   .arg(names.join(", "));
    }
    if (!left_out.empty()) {
      lines << "Left out, as a variable of that name and another type exists:";
      for (const auto& line : left_out) lines << "  " + QString::fromStdString(line);
    }
    return lines.join("\n");
  }

  Workspace* workspace;
  std::vector<std::string> created;
  std::vector<std::string> left_out;
};

}  // namespace

void GridEventHandler::_paste_selected_nodes() {
  const std::string text = QGuiApplication::clipboard()->text().toStdString();
  NodeClipboardRead read = read_node_clipboard(text);
  if (read.status == ClipboardStatus::NotARecord) return;
  if (read.status == ClipboardStatus::Malformed) {
    std::cout << "Nothing pasted: the clipboard record is malformed (" << read.error << ")" << std::endl;
    return;
  }
  const QPointF scene_pos = cursor_scene_pos();
  TabGraph& graph = grid_view_.tab_graph();
  PastedVariables variables(graph.workspace());
  bool pasted_begin = false;
  std::vector<std::pair<int, std::shared_ptr<NodeLogic>>> old_id_to_new_node_map;
  auto new_node_of = [&](NodeId original_id) -> std::shared_ptr<NodeLogic> {
    for (const auto& [id, node] : old_id_to_new_node_map)
      if (id == original_id) return node;
    return nullptr;
  };

  {
    CommandCollectionContext context(QStringLiteral("Paste"));
    CommandCollectionScope scope(context);
    CompositeUndoCommand* command = context.get_main_command();
    py::gil_scoped_acquire gil;
    try {
      for (size_t i = 0; i < read.record.nodes.size(); ++i) {
        const ClipboardNode& entry = read.record.nodes[i];
        // A record copied before copies left the Begin node out, or by
        // another program: the tab keeps its own.
        if (entry.node_json.value("name", ordered_json()) == BEGIN_NAME) {
          pasted_begin = true;
          continue;
        }
        if (entry.is_variable_node && !variables.take(read.variable_nodes[i], read.variables, context)) continue;
        const double final_x = scene_pos.x() + entry.offset_x;
        const double final_y = scene_pos.y() + entry.offset_y;
        std::shared_ptr<NodeLogic> node;
        if (entry.is_variable_node) {
          const ClipboardVariableNode& variable = read.variable_nodes[i];
          VariableNodeSpec spec;
          spec.is_get = variable.is_get;
          spec.x = final_x;
          spec.y = final_y;
          spec.var_name = variable.var_name;
          spec.var_type = variable.var_type;
          spec.var_structure = variable.var_structure;
          spec.default_value = variable.default_value;
          node = graph.create_variable_node(spec);
        } else {
          // The same road as a project load: the current package definition
          // (type checked and migrated) with the copied values, port groups
          // included, merged in.
          DataDocument catalogue = DataManager::get_data(data_keys::NODES);
          node = graph.create_node(definition_from_record(*catalogue, entry.node_json), final_x, final_y);
        }
        if (!node) throw std::runtime_error("node " + std::to_string(i + 1) + " was not created");
        bool replaced = false;
        for (auto& [id, known] : old_id_to_new_node_map)
          if (id == entry.original_id) {
            known = node;
            replaced = true;
          }
        if (!replaced) old_id_to_new_node_map.emplace_back(entry.original_id, node);
      }
    } catch (const std::exception& error) {
      // Take back what this paste made: nothing stays outside the history.
      std::cout << "Nothing pasted: " << error.what() << std::endl;
      guarded("Taking back the paste", [&] { command->undo(); });
      return;
    }

    using End = std::pair<int, int>;
    std::set<std::pair<End, End>> created_connections;
    for (const ClipboardWire& wire : read.record.connections) {
      End source{wire.source_node_id, wire.source_port_id};
      End target{wire.target_node_id, wire.target_port_id};
      const auto key = std::minmax(source, target);
      if (created_connections.count(key)) continue;
      auto source_node = new_node_of(wire.source_node_id);
      auto target_node = new_node_of(wire.target_node_id);
      if (!source_node || !target_node) continue;
      auto source_port = source_node->find_port_by_id(wire.source_port_id);
      auto target_port = target_node->find_port_by_id(wire.target_port_id);
      if (!source_port || !target_port) continue;
      auto [start, end] = _normalize_connection_direction(source_port, target_port, source_port);
      if (!start || !end) continue;
      try {
        std::vector<QPointF> points;
        for (const QPointF& point : wire.connection_points)
          points.emplace_back(point.x() + scene_pos.x(), point.y() + scene_pos.y());
        if (!make_connection(start, end, points)) throw std::runtime_error("");
        created_connections.insert(key);
      } catch (const std::exception& error) {
        std::cout << "Failed to create connection between " << wire.source_port_id << " and "
                  << wire.target_port_id << ": " << error.what() << std::endl;
      }
    }

    if (!command->commands().empty()) {
      command->mark_as_executed();
      if (QUndoStack* stack = grid_view_.undo_stack()) context.push_main_command(*stack);
    }
  }

  _clear_selection();
  QGraphicsItem* shown = nullptr;
  for (const auto& [id, node] : old_id_to_new_node_map)
    if (QGraphicsItem* item = grid_view_.item_of_node(*node)) {
      item->setSelected(true);
      shown = item;
    }
  // The panel shows a pasted node, not the one copied.
  if (shown) Q_EMIT detail_view(detail_of(shown));
  // Told once the paste is done and shown: one box for all it has to say.
  QStringList notices;
  if (pasted_begin && read.record.nodes.size() == 1)
    notices << begin_left_out_text("Pasted", true);
  else if (pasted_begin)
    std::cout << begin_left_out_text("Pasted", false).toStdString() << std::endl;
  if (!variables.created.empty() || !variables.left_out.empty()) notices << variables.report();
  if (!notices.isEmpty())
    show_canvas_notice(grid_view_.canvas_view(), "Paste", notices.join("\n\n"), !variables.left_out.empty());
}

// ---- duplicate ----------------------------------------------------------------------------

void GridEventHandler::_duplicate_selected_nodes() {
  const auto selected_items = selected_items_but_begin("Duplicated");
  if (selected_items.empty()) return;
  const QPointF scene_pos = cursor_scene_pos();
  double min_x = selected_items.front()->pos().x();
  double min_y = selected_items.front()->pos().y();
  for (QGraphicsItem* item : selected_items) {
    min_x = std::min(min_x, item->pos().x());
    min_y = std::min(min_y, item->pos().y());
  }
  std::vector<std::pair<QPointF, ordered_json>> copies;
  py::gil_scoped_acquire gil;
  for (QGraphicsItem* item : selected_items) {
    grid_view_.node_of_item(item)->update_json();
    copies.emplace_back(QPointF(scene_pos.x() + item->pos().x() - min_x, scene_pos.y() + item->pos().y() - min_y),
                        grid_view_.node_of_item(item)->node_definition());
  }
  _clear_selection();
  std::vector<std::shared_ptr<NodeLogic>> new_nodes;
  for (const auto& [position, definition] : copies)
    new_nodes.push_back(grid_view_.tab_graph().create_node(definition, position.x(), position.y()));
  QGraphicsItem* shown = nullptr;
  for (const auto& node : new_nodes) {
    if (QGraphicsItem* item = node ? grid_view_.item_of_node(*node) : nullptr) {
      item->setSelected(true);
      shown = item;
    } else {
      std::cout << "Node UI not found" << std::endl;
    }
  }
  if (shown) Q_EMIT detail_view(detail_of(shown));
}

// ---- context menu and upgrades ------------------------------------------------------------------

void GridEventHandler::_show_node_context_menu(QGraphicsItem* node_ui, const QPoint& view_pos) {
  auto node_logic = grid_view_.node_of_item(node_ui);
  if (!node_logic) return;
  if (!node_ui->isSelected()) {
    _clear_selection(false);
    node_ui->setSelected(true);
    Q_EMIT detail_view(detail_of(node_ui));
  }
  QMenu menu;
  const QPoint global_pos = grid_view_.canvas_view()->mapToGlobal(view_pos);
  QAction* copy_action = menu.addAction(QStringLiteral("Copy"));
  QAction* cut_action = menu.addAction(QStringLiteral("Cut"));
  QAction* duplicate_action = menu.addAction(QStringLiteral("Duplicate"));
  QAction* delete_action = menu.addAction(QStringLiteral("Delete"));
  QAction* upgrade_action = nullptr;
  QAction* upgrade_all_action = nullptr;
  if (is_outdated(*node_logic)) {
    menu.addSeparator();
    const ordered_json& definition = node_logic->node_definition();
    std::string fresh_version = "latest";
    if (definition.contains("_outdated_fresh_version")) {
      const auto& value = definition["_outdated_fresh_version"];
      fresh_version = value.is_string() ? value.get<std::string>() : value.dump();
    }
    upgrade_action = menu.addAction(QString::fromStdString("Upgrade to v" + fresh_version));
    const auto type_parts = split_dots(node_logic->node_type());
    if (type_parts.size() >= 2 && !type_parts[1].empty())
      upgrade_all_action = menu.addAction(QString::fromStdString("Upgrade all " + type_parts[1] + " nodes"));
  }
  QAction* action = menu_runner_ ? menu_runner_(menu, global_pos) : menu.exec(global_pos);
  if (!action) return;
  if (action == copy_action)
    _copy_selected_nodes();
  else if (action == cut_action)
    _cut_selected_nodes();
  else if (action == duplicate_action)
    _duplicate_selected_nodes();
  else if (action == delete_action)
    _delete_selected_items();
  else if (upgrade_action && action == upgrade_action)
    node_logic->upgrade_version();
  else if (upgrade_all_action && action == upgrade_all_action)
    _upgrade_all_package_nodes(node_logic->node_type());
}

void GridEventHandler::_upgrade_all_package_nodes(const std::string& reference_node_type) {
  const auto parts = split_dots(reference_node_type);
  const std::string pkg_prefix = parts.size() > 1 ? parts[0] + "." + parts[1] + "." : parts[0] + ".";
  Workspace* workspace = grid_view_.tab_graph().workspace();
  std::vector<TabGraph::Ptr> tabs;
  if (workspace)
    tabs = workspace->get_all_grids();
  for (const auto& tab : tabs)
    for (const auto& node : tab->get_all_nodes())
      if (starts_with(node->node_type(), pkg_prefix) && is_outdated(*node)) node->upgrade_version();
  if (!workspace)
    for (const auto& node : grid_view_.tab_graph().get_all_nodes())
      if (starts_with(node->node_type(), pkg_prefix) && is_outdated(*node)) node->upgrade_version();
}

// ---- variable drags --------------------------------------------------------------------------

void GridEventHandler::handle_drag_enter_event(QDragEnterEvent* event) {
  if (event->mimeData() && event->mimeData()->hasText())
    event->acceptProposedAction();
  else
    event->ignore();
}

void GridEventHandler::handle_drag_leave_event(QDragLeaveEvent*) { _clear_ghost_item(); }

void GridEventHandler::_clear_ghost_item() {
  if (!_ghost_item) return;
  if (_ghost_item->scene()) grid_view_.canvas_scene()->removeItem(_ghost_item);
  delete _ghost_item;
  _ghost_item = nullptr;
}

namespace {

// The exit port that leads into a SET node made beside a data output, as the
// preview places it: "Loop Body" among the exits, then among the outputs
// ("Loop Body" or an execution output), then the first exit.
std::shared_ptr<PortLogic> preview_companion_exit(const NodeLogic& node) {
  const auto& exits = node.ports().exit;
  for (const auto& port : exits)
    if (port->name() == "Loop Body") return port;
  std::shared_ptr<PortLogic> candidate;
  for (const auto& port : node.ports().outputs) {
    if (port->name() == "Loop Body" || port->is_execution_output()) {
      candidate = port;
      if (port->name() == "Loop Body") break;
    }
  }
  if (candidate) return candidate;
  return exits.empty() ? nullptr : exits.front();
}

// The same for the drop itself, which looks at the exit ports only.
std::shared_ptr<PortLogic> drop_companion_exit(const NodeLogic& node) {
  const auto& exits = node.ports().exit;
  for (const auto& port : exits)
    if (port->name() == "Loop Body") return port;
  return exits.empty() ? nullptr : exits.front();
}

}  // namespace

std::optional<std::vector<DraggedVariable>> GridEventHandler::dragged_rows(QDropEvent* event) {
  const QMimeData* mime = event->mimeData();
  if (!mime || !mime->hasText() || mime->text() != QLatin1String("variables")) return std::nullopt;
  QObject* object = drag_source_seam_ ? drag_source_seam_(event) : event->source();
  // The variables sidebar starts its drags with itself as the source.
  if (auto* source = dynamic_cast<VariableDragSource*>(object)) return source->selected_variables();
  return std::nullopt;
}

std::optional<SmartDropTarget> GridEventHandler::_get_smart_drop_target(QDropEvent* event) {
  auto rows = dragged_rows(event);
  if (!rows || rows->size() != 1) return std::nullopt;
  QGraphicsView* view = grid_view_.canvas_view();
  const QPointF scene_point = view->mapToScene(event->position().toPoint());
  QGraphicsItem* port_item = nullptr;
  std::shared_ptr<PortLogic> port;
  for (QGraphicsItem* item : grid_view_.canvas_scene()->items(scene_point)) {
    if (auto found = grid_view_.port_of_item(item)) {
      port_item = item;
      port = found;
      break;
    }
  }
  if (!port) return std::nullopt;
  const auto& var_type = rows->front().var_type;
  if (!var_type) return std::nullopt;
  SmartDropTarget target;
  target.target_port_ui = port_item;
  target.port = port;
  target.variable_type_str = var_type->get_type_str();
  target.variable_structure = var_type->get_data_structure_str();
  target.variable_default = default_of(*var_type);
  const std::string& category = port->port_type();
  const ordered_json& authorized = port->authorized_var_types();
  const std::string& structure = port->data_structure_str();
  if (category == "parameters" || category == "entry") {
    target.is_get_mode = true;
    const bool same_structure = target.variable_structure == structure;
    if ((contains_text(authorized, target.variable_type_str) && same_structure) ||
        (contains_text(authorized, "all") && same_structure) || structure == "all")
      return target;
    return std::nullopt;
  }
  if (category == "outputs" || category == "exit") {
    target.is_get_mode = false;
    if (category == "exit") return target;
    if (port->type_str() == target.variable_type_str &&
        (structure == target.variable_structure || structure == "all"))
      return target;
  }
  return std::nullopt;
}

void GridEventHandler::handle_drag_move_event(QDragMoveEvent* event) {
  std::optional<SmartDropTarget> target;
  guarded("Drag", [&] { target = _get_smart_drop_target(event); });
  if (!target) {
    _clear_ghost_item();
    event->acceptProposedAction();
    return;
  }
  const QString name = dragged_rows(event)->front().name;
  const QPointF anchor = target->target_port_ui->scenePos();
  const std::string& target_type = target->port->port_type();
  std::shared_ptr<PortLogic> companion;
  if (!target->is_get_mode && target_type == "outputs")
    if (auto node = target->port->parent_node()) companion = preview_companion_exit(*node);
  const double offset_y = (companion || target_type == "entry" || target_type == "exit") ? -5 : -33;
  const double offset_x = target->is_get_mode ? -220 : 180;
  const QString label = QString(target->is_get_mode ? "GET" : "SET") + " " + name;
  if (!_ghost_item) {
    _ghost_item = new GhostItem(label);
    _ghost_item->setData(0, label);
    grid_view_.canvas_scene()->addItem(_ghost_item);
  }
  _ghost_item->setPos(anchor.x() + offset_x, anchor.y() + offset_y);
  _ghost_item->setData(0, label);
  _ghost_item->setRect(0, 0, 150, 40);
  event->accept();
}

void GridEventHandler::handle_drop_event(QDropEvent* event) {
  _clear_ghost_item();
  QToolTip::hideText();
  std::optional<SmartDropTarget> smart_drop;
  if (!guarded("Drop", [&] { smart_drop = _get_smart_drop_target(event); })) return;
  TabGraph& graph = grid_view_.tab_graph();
  if (smart_drop) {
    const bool done = guarded("Drop", [&] {
      const QString variable_name = dragged_rows(event)->front().name;
      const QPointF scene_pos = smart_drop->target_port_ui->scenePos();
      const auto& target = smart_drop->port;
      const std::string target_type = target->port_type();
      std::shared_ptr<PortLogic> dual_connection_exit_port;
      if (!smart_drop->is_get_mode && target_type == "outputs")
        if (auto node = target->parent_node()) dual_connection_exit_port = drop_companion_exit(*node);
      const double offset_y = (dual_connection_exit_port || target_type == "entry" || target_type == "exit") ? -5 : -33;
      const double offset_x = smart_drop->is_get_mode ? -220 : 180;
      VariableNodeSpec spec;
      spec.is_get = smart_drop->is_get_mode;
      spec.x = scene_pos.x() + offset_x;
      spec.y = scene_pos.y() + offset_y;
      spec.var_name = variable_name.toStdString();
      spec.var_type = smart_drop->variable_type_str;
      spec.var_structure = smart_drop->variable_structure;
      spec.default_value = smart_drop->variable_default;
      auto node_logic = graph.create_variable_node(spec);
      if (!node_logic) throw std::runtime_error("the variable node was not created");
      std::shared_ptr<PortLogic> source_port;
      std::shared_ptr<PortLogic> dest_port;
      if (smart_drop->is_get_mode) {
        auto outputs = node_logic->get_all_outputs();
        if (!outputs.empty()) source_port = outputs.front();
        dest_port = target;
      } else if (target_type == "outputs") {
        source_port = target;
        for (const auto& port : node_logic->get_all_parameters())
          if (!port->is_execution_parameter()) {
            dest_port = port;
            break;
          }
      } else if (target_type == "exit") {
        source_port = target;
        dest_port = node_logic->get_main_entry_port();
      }
      if (source_port && dest_port) create_connection_with_undo(source_port, dest_port);
      if (dual_connection_exit_port)
        if (auto set_entry = node_logic->get_main_entry_port())
          create_connection_with_undo(dual_connection_exit_port, set_entry);
    });
    if (done) event->accept();
    return;
  }

  const QMimeData* mime = event->mimeData();
  if (!mime || !mime->hasText()) return;
  if (mime->text() == QLatin1String("variables")) {
    if (auto rows = dragged_rows(event)) {
      std::vector<PendingVariable> pending;
      for (size_t index = 0; index < rows->size(); ++index) {
        const DraggedVariable& row = (*rows)[index];
        if (!row.var_type) {
          std::cout << "Dropped variable '" << row.name.toStdString() << "' has no typed value and was left out"
                    << std::endl;
          continue;
        }
        PendingVariable record;
        record.name = row.name;
        record.type_str = row.var_type->get_type_str();
        record.data_structure = row.var_type->get_data_structure_str();
        record.offset_x = static_cast<int>(index);
        record.offset_y = 125 * static_cast<int>(index);
        record.default_value = default_of(*row.var_type);
        pending.push_back(std::move(record));
      }
      _pending_variables = std::move(pending);
      _pending_drop_position = event->position();
      if (!_pending_variables.empty())
        guarded("Drop", [&] {
          grid_view_.trigger_add_var_menu_batch(_pending_drop_position->x(), _pending_drop_position->y());
        });
    }
  }
  event->acceptProposedAction();
}

void GridEventHandler::create_pending_variables(bool is_get_option) {
  if (_pending_variables.empty() || !_pending_drop_position) return;
  const QPointF scene_pos = grid_view_.canvas_view()->mapToScene(_pending_drop_position->toPoint());
  TabGraph& graph = grid_view_.tab_graph();
  const bool done = guarded("Creating the dropped variables", [&] {
    for (const PendingVariable& record : _pending_variables) {
      VariableNodeSpec spec;
      spec.is_get = is_get_option;
      spec.x = scene_pos.x() + record.offset_x;
      spec.y = scene_pos.y() + record.offset_y;
      spec.var_name = record.name.toStdString();
      spec.var_type = record.type_str;
      spec.var_structure = record.data_structure;
      spec.default_value = record.default_value;
      graph.create_variable_node(spec);
    }
  });
  if (!done) return;
  _pending_variables.clear();
  _pending_drop_position.reset();
}

}  // namespace quorvel::ui
