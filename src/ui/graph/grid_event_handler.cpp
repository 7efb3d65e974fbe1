// The canvas's event handler: its shortcut table, its
// construction, the kinds of the items it meets, the selection a gesture
// works on, the wheel and keys, and the node's context menu with its
// upgrades. Mouse, delete, copies and variable drops are in
// grid_event_handler_*.cpp; the host's lookups in grid_event_handler_host.cpp.

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDoubleSpinBox>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>
#include <QUndoStack>
#include <QWheelEvent>
#include <cmath>
#include <iostream>
#include <utility>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/unattended.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/grid_event_handler_internal.h"

namespace quorvel::ui {

namespace py = pybind11;

using namespace grid_event_handler_internal;

namespace {

// Splits at each dot and keeps empty parts: "a..b" gives "a", "", "b", and a text without a dot
// gives itself. The result has at least one entry, so _upgrade_all_package_nodes can read parts[0]
// unchecked.
std::vector<std::string> split_dots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    // substr takes a length, not an end. For "a.b" the first pass has start 0 and dot 1, so length
    // 1 gives "a"; the second has start 2 and no dot, so npos takes the rest, "b".
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

// Callers may dereference outdated_mark() once this has returned true, as the context menu does
// for the version in its label.
bool is_outdated(const NodeLogic& node) { return node.outdated_mark() != nullptr; }

// Takes null, because the wheel handler passes the scene's focusItem() straight in and that is
// null when nothing has focus. qgraphicsitem_cast goes by the item's type() number, so the
// dynamic_cast after it also finds a proxy subclass that reports a type of its own.
QWidget* proxied_widget(QGraphicsItem* item) {
  if (!item || !item->isWidget()) return nullptr;
  auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(item);
  if (!proxy) proxy = dynamic_cast<QGraphicsProxyWidget*>(item);
  return proxy ? proxy->widget() : nullptr;
}

// A widget that takes typed text: the key belongs to it, not to the canvas.
bool is_text_editor(QWidget* widget) {
  if (!widget) return false;
  // These four count as editors even while read-only. The read-only state is asked just for
  // QTextEdit and for the spin boxes that reach the last test.
  if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) || qobject_cast<QSpinBox*>(widget) ||
      qobject_cast<QDoubleSpinBox*>(widget) || qobject_cast<QPlainTextEdit*>(widget))
    return true;
  if (auto* text = qobject_cast<QTextEdit*>(widget)) return !text->isReadOnly();
  // Reached by spin boxes that are neither QSpinBox nor QDoubleSpinBox, such as date and time
  // edits.
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) return !spin->isReadOnly();
  return false;
}

// Whether the scene's keyboard focus is in something that edits text: an
// embedded editor (also one inside an embedded container), an editable text
// item, or an item that takes input-method text.
bool focus_is_in_text_editor(QGraphicsScene* scene) {
  // A null scene or a scene without a focus item means that no one is typing, so the canvas may
  // use the key.
  QGraphicsItem* focused = scene ? scene->focusItem() : nullptr;
  if (!focused) return false;
  if (QWidget* widget = proxied_widget(focused)) {
    if (is_text_editor(widget)) return true;
    // When a container is embedded, the scene's focus item is the container's proxy, and the field
    // being typed in is a child of it. focusWidget() may be null, which is_text_editor answers
    // with false.
    if (is_text_editor(widget->focusWidget())) return true;
    // An embedded widget is settled here. A proxy item does not go on to the input-method flag
    // below, so a focused button leaves the canvas shortcuts working.
    return false;
  }
  if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(focused))
    return (text->textInteractionFlags() & Qt::TextEditable) != 0;
  return (focused->flags() & QGraphicsItem::ItemAcceptsInputMethod) != 0;
}

}  // namespace

// ---- shortcuts ---------------------------------------------------------------------------

std::optional<std::map<std::string, QKeySequence>> build_shortcut_table(const ordered_json& section) {
  // A missing section arrives from _load_shortcuts as a null JSON value and is refused here, since
  // null is not an object.
  if (!section.is_object()) return std::nullopt;
  std::map<std::string, QKeySequence> table;
  for (const auto& [action, entry] : section.items()) {
    // One bad entry refuses the whole section. The table is local until it is returned, so the
    // caller's table in force is not left half changed. An empty object passes and gives an empty
    // table.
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
  // contains is asked first, so operator[] is not used for a key that is absent. The section is
  // copied, and a missing one becomes null JSON, which leads to the diagnostic below.
  const ordered_json section = settings->contains("shortcuts") ? (*settings)["shortcuts"] : ordered_json();
  if (auto table = build_shortcut_table(section))
    shortcuts_ = std::move(*table);
  else
    diagnostic() << "Keyboard shortcuts not loaded: the settings' 'shortcuts' section is missing or has an entry "
                    "without a 'current' text";
}

// Replaces the table and does not merge: an action absent from new_shortcuts has no key
// afterwards. A refused section leaves the old table as it was.
void GridEventHandler::update_shortcuts(const ordered_json& new_shortcuts) {
  if (auto table = build_shortcut_table(new_shortcuts))
    shortcuts_ = std::move(*table);
  else
    diagnostic() << "Keyboard shortcuts not changed: an entry has no 'current' text";
}

// ---- item kinds ------------------------------------------------------------------------

GridEventHandler::Kind GridEventHandler::kind_of(QGraphicsItem* item) {
  // The selection rectangle and the ghost node are the handler's own overlays, so a hit on one
  // counts as a hit on nothing. The look-ups below run in order and the first match decides the
  // kind.
  if (!item || item == _selection_rect || item == _ghost_item) return Kind::None;
  if (grid_view_.node_of_item(item)) return Kind::Node;
  if (grid_view_.port_of_item(item)) return Kind::Port;
  if (grid_view_.bend_point_of_item(item)) return Kind::BendPoint;
  if (grid_view_.connection_of_item(item)) return Kind::Connection;
  if (grid_view_.comment_box_of_item(item)) return Kind::CommentBox;
  return Kind::None;
}

// Ports and wires are recognised by kind_of but are not selectable here.
bool GridEventHandler::is_selectable_kind(QGraphicsItem* item) {
  const Kind kind = kind_of(item);
  return kind == Kind::Node || kind == Kind::BendPoint || kind == Kind::CommentBox;
}

// Gives the topmost item at the point, which may be a child of a node's item; nothing here walks
// up to the parent. itemAt needs the view's transform to hit items that ignore the zoom.
QGraphicsItem* GridEventHandler::item_at(const QPoint& view_pos) {
  QGraphicsView* view = grid_view_.canvas_view();
  return grid_view_.canvas_scene()->itemAt(view->mapToScene(view_pos), view->transform());
}

// For null or for an item that is neither a node nor a comment box, the element comes back as
// constructed, with no name or model set here.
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

// Selected bend points and comment boxes are filtered out. Qt gives selected items in no
// particular order, so callers must not read an order into the result.
std::vector<QGraphicsItem*> GridEventHandler::selected_node_items() {
  std::vector<QGraphicsItem*> items;
  for (QGraphicsItem* item : grid_view_.canvas_scene()->selectedItems())
    if (kind_of(item) == Kind::Node) items.push_back(item);
  return items;
}

namespace grid_event_handler_internal {

// The text goes to the console as well as into the box. Without a view the box has no parent
// window.
void show_canvas_notice(QGraphicsView* view, const QString& title, const QString& text, bool warning) {
  std::cout << text.toStdString() << std::endl;
  QWidget* parent = view ? view->window() : nullptr;
  // The first line above, the others one a line below it as plain text (a
  // box's Markdown would run them together).
  QStringList lines = text.split('\n');
  // split returns at least one entry, even for an empty text, so takeFirst has something to take.
  // "A\n\nb\nc" gives the heading "A" and, once the leading blank line is dropped, the list "b",
  // "c".
  const QString heading = lines.takeFirst();
  while (!lines.isEmpty() && lines.front().trimmed().isEmpty()) lines.removeFirst();
  if (lines.isEmpty())
    warning ? CustomMessageBox::warning(parent, title, heading) : CustomMessageBox::information(parent, title, heading);
  else if (warning)
    CustomMessageBox::warning_list(parent, title, heading, lines);
  else
    CustomMessageBox::information_list(parent, title, heading, lines);
}

// `what` opens the sentence, so it must be a past form such as "Copied": "Copied without the Begin
// node: ...".
QString begin_left_out_text(const char* what, bool nothing_else) {
  QString text = QString::fromUtf8(what) +
                 " without the Begin node: a tab has one Begin node, where its program starts.";
  if (nothing_else) text += " Nothing else was selected.";
  return text;
}

}  // namespace grid_event_handler_internal

namespace {

// "Copied" -> "Copy": the box's title.
QString gesture_title(const char* what) {
  // A word that is not listed comes back unchanged and becomes the title as it is.
  const QString verb = QString::fromUtf8(what);
  if (verb == "Copied") return "Copy";
  if (verb == "Pasted") return "Paste";
  if (verb == "Duplicated") return "Duplicate";
  return verb;
}

}  // namespace

// The result is empty both when nothing is selected and when the Begin node is selected alone, but
// just the second case shows a box. With Begin and two other nodes selected, the two are returned
// and one line goes to the console. A caller that must tell the empty cases apart asks
// selected_node_items first, as copy does.
std::vector<QGraphicsItem*> GridEventHandler::selected_items_but_begin(const char* what) {
  std::vector<QGraphicsItem*> items;
  bool left_out = false;
  for (QGraphicsItem* item : selected_node_items()) {
    auto node = grid_view_.node_of_item(item);
    if (node && node->role() == NodeRole::begin)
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

// Takes over the command, so the caller must not use the pointer afterwards. Without an undo stack
// the command runs once and is deleted: the edit takes effect but cannot be undone.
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
  // While an embedded combo box has the focus, the wheel is left to it and the canvas does not
  // zoom. The focus decides this, not the item under the cursor.
  if (qobject_cast<QComboBox*>(proxied_widget(grid_view_.canvas_scene()->focusItem()))) return;
  // The comparison is for Ctrl and no other modifier; Ctrl with Shift goes on to the zoom.
  if (event->modifiers() == Qt::ControlModifier) return;
  if (event->angleDelta().y() < 0)
    Q_EMIT zoom_out();
  else
    Q_EMIT zoom_in();
}

void GridEventHandler::handle_key_press_event(QKeyEvent* event) {
  if (focus_is_in_text_editor(grid_view_.canvas_scene())) {
    // Marks the key as not taken by the canvas, so that typing "delete" or "copy" keys in a field
    // edits its text and not the graph.
    event->ignore();
    return;
  }
  const QKeySequence pressed(QKeyCombination(event->modifiers(), Qt::Key(event->key())));
  // The order of SHORTCUT_ACTIONS settles a clash: if "delete" and "paste" have the same key,
  // "delete" runs and the return below ends the search.
  for (const char* action : SHORTCUT_ACTIONS) {
    auto it = shortcuts_.find(action);
    // An action missing from the table gets an empty sequence, which no key press matches exactly.
    const QKeySequence configured = it == shortcuts_.end() ? QKeySequence() : it->second;
    // A press is one key combination, so it is a partial match at best for a sequence of several
    // chords, and such a shortcut does not fire here.
    if (pressed.matches(configured) != QKeySequence::ExactMatch) continue;
    // A std::string, because comparing the const char* with the literals below would compare
    // addresses and not text.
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
// ---- context menu and upgrades ------------------------------------------------------------------

void GridEventHandler::_show_node_context_menu(QGraphicsItem* node_ui, const QPoint& view_pos) {
  // The shared pointer is held to the end, so the node outlives the menu's event loop and can
  // still be upgraded after it.
  auto node_logic = grid_view_.node_of_item(node_ui);
  if (!node_logic) return;
  // Copy, cut, duplicate and delete work on the selection, so an unselected node must first become
  // the selection. A right click on a node that is already selected keeps the others, and the menu
  // then acts on all of them.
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
  // Both stay null for a node that is not outdated, and the second also when its type names no
  // package, hence the pointer tests before the comparisons below.
  QAction* upgrade_action = nullptr;
  QAction* upgrade_all_action = nullptr;
  if (is_outdated(*node_logic)) {
    menu.addSeparator();
    const std::string& current = node_logic->outdated_mark()->current_version;
    const std::string fresh_version = current.empty() ? "latest" : current;
    upgrade_action = menu.addAction(QString::fromStdString("Upgrade to v" + fresh_version));
    // The second part of the type is the package: "a.b.c" offers "Upgrade all b nodes". With fewer
    // than two parts, or an empty second one, the entry is not offered.
    const auto type_parts = split_dots(node_logic->node_type());
    if (type_parts.size() >= 2 && !type_parts[1].empty())
      upgrade_all_action = menu.addAction(QString::fromStdString("Upgrade all " + type_parts[1] + " nodes"));
  }
  // The actions belong to `menu`, a local object, so the choice has to be compared before this
  // method returns. Null means that the menu was dismissed.
  QAction* action = menu_runner_ ? menu_runner_(menu, global_pos) : menu.exec(global_pos);
  if (!action) return;
  // The first four entries act on the whole selection, "Upgrade to" on the clicked node alone, and
  // "Upgrade all" on the nodes of its package.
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
  // The closing dot keeps similar names apart: "a.b.c" gives the prefix "a.b.", which matches
  // "a.b.d" but not "a.bc.d".
  const std::string pkg_prefix = parts.size() > 1 ? parts[0] + "." + parts[1] + "." : parts[0] + ".";
  // With a workspace the upgrade covers all of its tabs, not just the one clicked in. Without one,
  // `tabs` stays empty and the last loop covers this canvas's own graph.
  Workspace* workspace = grid_view_.tab_graph().workspace();
  std::vector<TabGraph::Ptr> tabs;
  if (workspace)
    tabs = workspace->get_all_grids();
  for (const auto& tab : tabs)
    for (const auto& node : tab->get_all_nodes())
      if (node->node_type().starts_with(pkg_prefix) && is_outdated(*node)) node->upgrade_version();
  if (!workspace)
    for (const auto& node : grid_view_.tab_graph().get_all_nodes())
      if (node->node_type().starts_with(pkg_prefix) && is_outdated(*node)) node->upgrade_version();
}
}  // namespace quorvel::ui
