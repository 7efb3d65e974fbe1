// Variables dragged from the sidebar onto the canvas: the ghost that
// previews a GET or SET node at a port, the drop that makes it and wires it,
// and a drop elsewhere that asks which kind of node to make.

#include <pybind11/pybind11.h>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMimeData>
#include <QPainter>
#include <QToolTip>
#include <algorithm>
#include <iostream>
#include <utility>

#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/variable_types/VariableType.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/grid_event_handler_internal.h"

namespace quorvel::ui {

namespace py = pybind11;

using namespace grid_event_handler_internal;

namespace {

// Tells whether the JSON array holds this exact string. A value that is not an array counts as
// holding nothing, and entries that are not strings are skipped before get is called on them, so
// odd data gives false instead of an exception.
bool contains_text(const ordered_json& list, const std::string& text) {
  if (!list.is_array()) return false;
  return std::any_of(list.begin(), list.end(),
                     [&](const ordered_json& item) { return item.is_string() && item.get<std::string>() == text; });
}

// The value of a dragged variable as a node default (null when it has no
// JSON form).
ordered_json default_of(const VariableType& value) {
  try {
    // json_value runs with the Python lock held. Taking the lock again on a thread that already
    // has it is allowed, so callers need not know whether they hold it.
    py::gil_scoped_acquire gil;
    return value.json_value();
  } catch (const std::exception&) {
    // A conversion that throws becomes JSON null, so a variable without a JSON form can still be
    // previewed and dropped.
    return nullptr;
  }
}

}  // namespace

// ---- ghost -------------------------------------------------------------------------

GhostItem::GhostItem(const QString&, qreal width, qreal height) : QGraphicsRectItem(0, 0, width, height) {
  setBrush(QBrush(QColor(255, 255, 255, 30)));
  setPen(QPen(QColor(255, 255, 255, 100), 1, Qt::DashLine));
}

// The label is read from item data under key 0, which the drag-move handler rewrites. One ghost
// can thus change its text without being rebuilt.
void GhostItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setBrush(brush());
  painter->setPen(pen());
  painter->drawRoundedRect(rect(), 5, 5);
  painter->setPen(QPen(QColor(255, 255, 255)));
  painter->drawText(rect(), Qt::AlignCenter, data(0).toString());
}

// ---- variable drags --------------------------------------------------------------------------

void GridEventHandler::handle_drag_enter_event(QDragEnterEvent* event) {
  // Any text is let in at this stage. Whether it is a variable drag is decided later by
  // dragged_rows, on each move and on the drop.
  if (event->mimeData() && event->mimeData()->hasText())
    event->acceptProposedAction();
  else
    event->ignore();
}

void GridEventHandler::handle_drag_leave_event(QDragLeaveEvent*) { _clear_ghost_item(); }

// Runs when the drag leaves, when it is over no fitting port, and at the drop. Calling it with no
// ghost does nothing.
void GridEventHandler::_clear_ghost_item() {
  if (!_ghost_item) return;
  // removeItem hands ownership back to the caller, so the ghost is deleted here. The pointer is
  // then nulled, and the next fitting move builds a new one.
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
  // Without a "Loop Body" the search runs to the end, so the last execution output wins: with
  // execution outputs A and B in that order, B is taken.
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

// An empty optional means this is not a drag of sidebar variables, which differs from a list with
// no rows. Both the text marker and the source object must match.
std::optional<std::vector<DraggedVariable>> GridEventHandler::dragged_rows(QDropEvent* event) {
  const QMimeData* mime = event->mimeData();
  if (!mime || !mime->hasText() || mime->text() != QLatin1String("variables")) return std::nullopt;
  // The seam, when set, supplies the source in place of the event. A drag from another application
  // has a null source, which the cast below turns into an empty result.
  QObject* object = drag_source_seam_ ? drag_source_seam_(event) : event->source();
  // The variables sidebar starts its drags with itself as the source.
  if (auto* source = dynamic_cast<VariableDragSource*>(object)) return source->selected_variables();
  return std::nullopt;
}

// Finds the port under the pointer and decides whether the single dragged variable fits it.
// Parameters and entries call for a GET node, outputs and exits for a SET node. The move and drop
// handlers both use it, so preview and drop agree on what fits.
std::optional<SmartDropTarget> GridEventHandler::_get_smart_drop_target(QDropEvent* event) {
  auto rows = dragged_rows(event);
  // Only a single variable can be wired directly; with several, the drop goes on to the menu.
  if (!rows || rows->size() != 1) return std::nullopt;
  QGraphicsView* view = grid_view_.canvas_view();
  const QPointF scene_point = view->mapToScene(event->position().toPoint());
  QGraphicsItem* port_item = nullptr;
  std::shared_ptr<PortLogic> port;
  // The scene lists items topmost first, so where ports overlap the one on top is taken.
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
  const ordered_json& authorized = std::as_const(*port).authorized_var_types();
  const std::string& structure = port->data_structure_str();
  if (category == "parameters" || category == "entry") {
    target.is_get_mode = true;
    const bool same_structure = target.variable_structure == structure;
    // A port of structure "all" takes any variable, whatever its type. Otherwise the structures
    // must be equal and the authorized list must name the type or "all".
    if ((contains_text(authorized, target.variable_type_str) && same_structure) ||
        (contains_text(authorized, "all") && same_structure) || structure == "all")
      return target;
    return std::nullopt;
  }
  if (category == "outputs" || category == "exit") {
    target.is_get_mode = false;
    // An exit is wired to the SET node's entry and not to its value, so the variable's type is not
    // compared.
    if (category == "exit") return target;
    // Outputs compare the type name exactly; "all" is a wildcard here for the structure only.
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
    // The move is accepted without a target too, since a drop on empty canvas is valid and leads
    // to the menu.
    event->acceptProposedAction();
    return;
  }
  const QString name = dragged_rows(event)->front().name;
  const QPointF anchor = target->target_port_ui->scenePos();
  const std::string& target_type = target->port->port_type();
  std::shared_ptr<PortLogic> companion;
  if (!target->is_get_mode && target_type == "outputs")
    if (auto node = target->port->parent_node()) companion = preview_companion_exit(*node);
  // With a port at (400, 200), a GET for a parameter goes to (180, 167), and its 150 wide ghost
  // ends 70 short of the port. A SET beside an output goes to (580, 195) with a companion exit, or
  // to (580, 167) without one.
  const double offset_y = (companion || target_type == "entry" || target_type == "exit") ? -5 : -33;
  const double offset_x = target->is_get_mode ? -220 : 180;
  const QString label = QString(target->is_get_mode ? "GET" : "SET") + " " + name;
  if (!_ghost_item) {
    _ghost_item = new GhostItem(label);
    _ghost_item->setData(0, label);
    grid_view_.canvas_scene()->addItem(_ghost_item);
  }
  _ghost_item->setPos(anchor.x() + offset_x, anchor.y() + offset_y);
  // The label is set on every move because a ghost kept from the last move may now stand for the
  // other kind of node.
  _ghost_item->setData(0, label);
  _ghost_item->setRect(0, 0, 150, 40);
  event->accept();
}

void GridEventHandler::handle_drop_event(QDropEvent* event) {
  // Qt sends no leave event when a drag ends in a drop, so the ghost must be removed here.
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
      // Throwing leaves the guarded block, so no wiring is tried and the event is not accepted
      // below.
      if (!node_logic) throw std::runtime_error("the variable node was not created");
      std::shared_ptr<PortLogic> source_port;
      std::shared_ptr<PortLogic> dest_port;
      if (smart_drop->is_get_mode) {
        auto outputs = node_logic->get_all_outputs();
        if (!outputs.empty()) source_port = outputs.front();
        dest_port = target;
      } else if (target_type == "outputs") {
        source_port = target;
        // The SET node's value input is its first parameter that is not an execution one; the
        // output's data wire ends there.
        for (const auto& port : node_logic->get_all_parameters())
          if (!port->is_execution_parameter()) {
            dest_port = port;
            break;
          }
      } else if (target_type == "exit") {
        source_port = target;
        dest_port = node_logic->get_main_entry_port();
      }
      // Connections run from source to destination. If either end was not found, the new node
      // stays but gets no data wire.
      if (source_port && dest_port) create_connection_with_undo(source_port, dest_port);
      // A SET beside an output gets a second wire, from the companion exit to its entry, so that
      // execution reaches it as well as the value.
      if (dual_connection_exit_port)
        if (auto set_entry = node_logic->get_main_entry_port())
          create_connection_with_undo(dual_connection_exit_port, set_entry);
    });
    if (done) event->accept();
    // A port drop ends here even when it failed, so the menu never follows it.
    return;
  }

  const QMimeData* mime = event->mimeData();
  if (!mime || !mime->hasText()) return;
  if (mime->text() == QLatin1String("variables")) {
    if (auto rows = dragged_rows(event)) {
      std::vector<PendingVariable> pending;
      // The index counts skipped rows too, which leaves a gap in the layout: of three rows with
      // the second untyped, the offsets are (0, 0) and (2, 250).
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
        // The default is taken now and not when the menu is answered, so the node gets the value
        // the variable had at the drop.
        record.default_value = default_of(*row.var_type);
        pending.push_back(std::move(record));
      }
      // This replaces whatever an earlier, unanswered menu left waiting.
      _pending_variables = std::move(pending);
      // Kept in view coordinates and mapped to the scene only in create_pending_variables, so
      // scrolling or zooming in between changes where the nodes land.
      _pending_drop_position = event->position();
      if (!_pending_variables.empty())
        guarded("Drop", [&] {
          grid_view_.trigger_add_var_menu_batch(_pending_drop_position->x(), _pending_drop_position->y());
        });
    }
  }
  event->acceptProposedAction();
}

// Second half of a drop away from a port, using the list and position stored by handle_drop_event.
// One choice of GET or SET applies to the whole batch, and no wires are made.
void GridEventHandler::create_pending_variables(bool is_get_option) {
  if (_pending_variables.empty() || !_pending_drop_position) return;
  const QPointF scene_pos = grid_view_.canvas_view()->mapToScene(_pending_drop_position->toPoint());
  TabGraph& graph = grid_view_.tab_graph();
  const bool done = guarded("Creating the dropped variables", [&] {
    for (const PendingVariable& record : _pending_variables) {
      VariableNodeSpec spec;
      spec.is_get = is_get_option;
      // For a drop at scene point (100, 50), three typed variables land at (100, 50), (101, 175)
      // and (102, 300).
      spec.x = scene_pos.x() + record.offset_x;
      spec.y = scene_pos.y() + record.offset_y;
      spec.var_name = record.name.toStdString();
      spec.var_type = record.type_str;
      spec.var_structure = record.data_structure;
      spec.default_value = record.default_value;
      graph.create_variable_node(spec);
    }
  });
  // List and position are cleared together, and only after the whole batch went through; a further
  // call then returns at the first check.
  if (!done) return;
  _pending_variables.clear();
  _pending_drop_position.reset();
}
}  // namespace quorvel::ui
