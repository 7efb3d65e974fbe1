// Copies of the selection: copy and cut to the clipboard (with the variables
// its GET and SET nodes name), paste from it as one step, and duplicate in
// place; the wires among them kept.

#include <pybind11/pybind11.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QUndoStack>
#include <algorithm>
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
#include "core/undo_commands_workspace.h"
#include "core/variable_types/VariableType.h"
#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "ui/graph/clipboard_record.h"
#include "ui/graph/grid_event_handler.h"
#include "ui/graph/grid_event_handler_internal.h"

namespace quorvel::ui {

namespace py = pybind11;

using namespace grid_event_handler_internal;

// Validity depends on direction: x->is_valid_end_port(*y) asks whether a wire may run from x to y.
// The preferred start is tried first but not forced; if it cannot start the wire, a to b and then
// b to a are tried. Two nulls mean that no direction works, so callers must test the result before
// using it.
std::pair<std::shared_ptr<PortLogic>, std::shared_ptr<PortLogic>> GridEventHandler::_normalize_connection_direction(
    const std::shared_ptr<PortLogic>& port_a, const std::shared_ptr<PortLogic>& port_b,
    const std::shared_ptr<PortLogic>& preferred_start) {
  if (!port_a || !port_b) return {nullptr, nullptr};
  // A preferred start that is neither of the two ports is ignored.
  if (preferred_start && (preferred_start == port_a || preferred_start == port_b)) {
    const auto& other = preferred_start == port_a ? port_b : port_a;
    if (preferred_start->is_valid_end_port(*other)) return {preferred_start, other};
  }
  if (port_a->is_valid_end_port(*port_b)) return {port_a, port_b};
  if (port_b->is_valid_end_port(*port_a)) return {port_b, port_a};
  return {nullptr, nullptr};
}

// ---- copy and cut ----------------------------------------------------------------------

void GridEventHandler::_copy_selected_nodes() {
  // With no node selected the clipboard keeps its content. This differs from a selection of Begin
  // alone, which is handled just below.
  if (selected_node_items().empty()) return;
  const auto selected_items = selected_items_but_begin("Copied");
  if (selected_items.empty()) {
    // Begin alone: the clipboard holds no nodes, so the next paste pastes
    // nothing rather than what was copied before.
    QGuiApplication::clipboard()->setText(QString::fromStdString(write_node_clipboard({})));
    return;
  }
  // The top left corner of the copied nodes becomes the record's origin. Starting from the first
  // item needs a non-empty list, which the return above ensures. Nodes at (100, 50) and (300, 20)
  // give the corner (100, 20) and the offsets (0, 30) and (200, 0).
  double min_x = selected_items.front()->pos().x();
  double min_y = selected_items.front()->pos().y();
  for (QGraphicsItem* item : selected_items) {
    min_x = std::min(min_x, item->pos().x());
    min_y = std::min(min_y, item->pos().y());
  }
  // nodes[n] belongs to selected_items[n], and the loop below relies on this. The set holds bare
  // pointers for quick membership tests, and `nodes` keeps them alive.
  std::vector<std::shared_ptr<NodeLogic>> nodes;
  std::set<const NodeLogic*> selected_node_logics;
  for (QGraphicsItem* item : selected_items) {
    nodes.push_back(grid_view_.node_of_item(item));
    selected_node_logics.insert(nodes.back().get());
  }
  using End = std::pair<int, int>;
  // A wire between two copied nodes is met twice, once from each end. This set lets it into the
  // record once.
  std::set<std::pair<End, End>> already_added_connections;
  NodeClipboardRecord record;
  // Held to the end of the function, so written_definition and, through note_variable_of,
  // get_variable_json run under the GIL.
  py::gil_scoped_acquire gil;
  for (size_t n = 0; n < selected_items.size(); ++n) {
    QGraphicsItem* item = selected_items[n];
    const auto& node = nodes[n];
    ClipboardNode entry;
    // A snapshot with the values the node holds now (the node itself stays
    // as it is: a copy changes nothing).
    entry.node_json = node->written_definition();
    entry.offset_x = item->pos().x() - min_x;
    entry.offset_y = item->pos().y() - min_y;
    entry.original_id = node->id_in_grid;
    entry.is_variable_node = is_variable_role(node->role());
    // Must come before the move into record.nodes, because it reads entry.node_json.
    if (entry.is_variable_node) note_variable_of(entry.node_json, record.variables);
    record.nodes.push_back(std::move(entry));

    for (const auto& port : node->get_connected_ports()) {
      for (const auto& wire : port->connections()) {
        if (!wire) continue;
        auto other_port = wire->get_other_port(port.get());
        // A wire without a second port, or one that leads back to the same port, is not copied.
        if (!other_port || other_port == port) continue;
        auto wire_start = wire->start_port();
        auto wire_end = wire->end_port();
        // If the wire does not know one of its ends, the two ports found by walking it stand in.
        auto raw_start = wire_start ? wire_start : port;
        auto raw_end = wire_end ? wire_end : other_port;
        // The wire's own start is preferred, so the copy keeps the direction in which the wire was
        // drawn wherever that direction is valid.
        auto [source_port, target_port] = _normalize_connection_direction(raw_start, raw_end, wire_start);
        if (!source_port || !target_port) continue;
        // Both ends must be among the copied nodes. A wire that leaves the selection, or leads to
        // the Begin node, would have no partner at the paste.
        auto this_node = source_port->parent_node();
        auto other_node = target_port->parent_node();
        if (!this_node || !other_node || !selected_node_logics.count(this_node.get()) ||
            !selected_node_logics.count(other_node.get()))
          continue;
        End a{this_node->id_in_grid, source_port->port_id};
        End b{other_node->id_in_grid, target_port->port_id};
        // minmax sorts the two ends for the key alone, so (1,4)-(2,0) and (2,0)-(1,4) are the same
        // wire. a and b keep their direction for the record below.
        if (!already_added_connections.insert(std::minmax(a, b)).second) continue;
        ClipboardWire wire_entry;
        wire_entry.source_node_id = a.first;
        wire_entry.source_port_id = a.second;
        wire_entry.target_node_id = b.first;
        wire_entry.target_port_id = b.second;
        // Bend points are stored relative to the same corner as the nodes, so the wire keeps its
        // shape wherever it is pasted.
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
  // One record per variable name: three GET nodes of one variable add a single entry, and the
  // first one stays.
  for (const auto& known : variables)
    if (known.value("var_name", std::string()) == uses.var_name) return;
  Workspace* workspace = grid_view_.tab_graph().workspace();
  // Without a workspace, or without a variable of that name in it, the record is built from what
  // the node itself says.
  if (auto variable = workspace ? workspace->variables().get_variable_by_name(uses.var_name) : nullptr) {
    try {
      variables.push_back(variable->get_variable_json());
      return;
    } catch (const std::exception&) {
      // A value without a JSON form: the variable goes without it.
    }
  }
  // Carries enough for a paste to create the variable: name, type and structure as the node has
  // them, and a null value.
  ordered_json record = ordered_json::object();
  record["var_name"] = uses.var_name;
  record["var_type_str"] = uses.var_type;
  record["data_structure"] = uses.var_structure;
  record["value"] = nullptr;
  variables.push_back(std::move(record));
}

// Does nothing without a selected node, even when bend points or comment boxes are selected.
void GridEventHandler::_cut_selected_nodes() {
  if (selected_node_items().empty()) return;
  // The copy must come first, since the delete removes the nodes it reads. It leaves the selection
  // alone, so the loop below still finds the Begin node and takes it out before
  // _delete_selected_items works on what is selected.
  _copy_selected_nodes();
  // The Begin node stays on its tab (the copy says so).
  for (QGraphicsItem* item : selected_node_items())
    if (auto node = grid_view_.node_of_item(item); node && node->role() == NodeRole::begin) item->setSelected(false);
  _delete_selected_items();
}

// ---- paste -------------------------------------------------------------------------------

namespace {

// What a paste does with the variables its GET and SET nodes name: a
// variable the project lacks is created (from the clipboard's record of it,
// as part of the paste's step); one of that name but another kind is left
// as it is, and so are the nodes of it.
struct PastedVariables {
  // The workspace may be null; take then lets every variable node through and creates nothing.
  explicit PastedVariables(Workspace* workspace) : workspace(workspace) {}

  // False when the node is left out. GIL held, inside the paste's collection.
  bool take(const ClipboardVariableNode& node, const std::vector<ClipboardVariable>& records,
            CommandCollectionContext& context) {
    if (!workspace) return true;
    const std::string kind = describe(node.var_type, node.var_structure);
    if (auto variable = workspace->variables().get_variable_by_name(node.var_name)) {
      const std::string own =
          describe(variable->var_type()->get_type_str(), variable->var_type()->get_data_structure_str());
      // The pasted node will use the project's variable as it is. The value copied with the record
      // does not overwrite the project's.
      if (own == kind) return true;
      left_out.emplace_back(node.var_name, std::string(node.is_get ? "GET" : "SET") + " of '" + node.var_name +
                                               "' (" + kind + "): the project's '" + node.var_name + "' is " + own);
      return false;
    }
    // The value and notes copied with the variable, where they are of this kind.
    ordered_json value;
    std::string description;
    // Name, type and structure must all agree, and the first such record is used. If there is
    // none, the value stays null and the description empty.
    for (const auto& record : records)
      if (record.var_name == node.var_name && record.var_type_str == node.var_type &&
          record.data_structure == node.var_structure) {
        value = record.value;
        description = record.description;
        break;
      }
    // The command joins the context before it runs, so if the check below throws, the paste's undo
    // covers it too. It runs at once because the node about to be created names the variable. A
    // second node of the same variable then finds it in the look-up above, and it is created once.
    auto* command = new AddedVariableCommand(*workspace, node.var_name, node.var_type, node.var_structure, value,
                                             description);
    context.add_command(command);
    command->redo();
    // The exception reaches the catch in _paste_selected_nodes, which takes back the whole paste.
    if (!workspace->variables().has_variable(node.var_name))
      throw std::runtime_error("the variable '" + node.var_name + "' could not be created");
    created.emplace_back(node.var_name, "'" + node.var_name + "' (" + kind + ")");
    return true;
  }

  // Builds the text that take compares kinds by and the notice shows: type "T" with structure
  // "single" reads "T", and with structure "list" it reads "T list".
  static std::string describe(const std::string& type, const std::string& structure) {
    return structure == "single" ? type : type + " " + structure;
  }

  // One item a line, by variable name (the paste takes the nodes in no
  // order of the user's).
  QString report() const {
    QStringList lines;
    // Takes its list by value, so `created` and `left_out` keep the order in which the paste met
    // them.
    auto sorted = [](std::vector<std::pair<std::string, std::string>> items) {
      std::stable_sort(items.begin(), items.end());
      return items;
    };
    // One new variable is told in a single sentence; two or more get a heading and an indented
    // line each. With nothing created and nothing left out the text is empty, and the paste does
    // not ask for it.
    if (created.size() == 1) {
      lines << QString("Pasted with a new variable: %1.").arg(QString::fromStdString(created.front().second));
    } else if (!created.empty()) {
      lines << "Pasted with new variables:";
      for (const auto& [name, line] : sorted(created)) lines << "  " + QString::fromStdString(line);
    }
    if (!left_out.empty()) {
      lines << "Left out, as a variable of that name and another type exists:";
      for (const auto& [name, line] : sorted(left_out)) lines << "  " + QString::fromStdString(line);
    }
    return lines.join("\n");
  }

  Workspace* workspace;
  // (variable name, line), as the paste met them.
  std::vector<std::pair<std::string, std::string>> created;
  std::vector<std::pair<std::string, std::string>> left_out;
};

}  // namespace

// Works in a fixed order: nodes with their variables, then wires, which need both of their nodes,
// then one undo step, and at the end the selection and the notices. A failure among the nodes
// undoes everything, while a failure at a wire costs that wire alone.
void GridEventHandler::_paste_selected_nodes() {
  const std::string text = QGuiApplication::clipboard()->text().toStdString();
  NodeClipboardRead read = read_node_clipboard(text);
  // Ordinary text on the clipboard is no error, so the paste ends silently; a record that cannot
  // be read leaves a line on the console.
  if (read.status == ClipboardStatus::NotARecord) return;
  if (read.status == ClipboardStatus::Malformed) {
    std::cout << "Nothing pasted: the clipboard record is malformed (" << read.error << ")" << std::endl;
    return;
  }
  // Read once, so that all nodes and bend points share one origin even if the mouse moves
  // meanwhile.
  const QPointF scene_pos = cursor_scene_pos();
  TabGraph& graph = grid_view_.tab_graph();
  PastedVariables variables(graph.workspace());
  bool pasted_begin = false;
  // Maps a copied node's id to the new node that stands for it. Nodes that are left out get no
  // entry, and that is how their wires drop out further down.
  std::vector<std::pair<int, std::shared_ptr<NodeLogic>>> old_id_to_new_node_map;
  auto new_node_of = [&](NodeId original_id) -> std::shared_ptr<NodeLogic> {
    for (const auto& [id, node] : old_id_to_new_node_map)
      if (id == original_id) return node;
    return nullptr;
  };

  {
    // The nodes, wires and variables of this paste are gathered under one step. The inner block
    // ends the collection before the selection changes.
    CommandCollectionContext context(QStringLiteral("Paste"));
    CommandCollectionScope scope(context);
    CompositeUndoCommand* command = context.get_main_command();
    py::gil_scoped_acquire gil;
    try {
      for (size_t i = 0; i < read.record.nodes.size(); ++i) {
        const ClipboardNode& entry = read.record.nodes[i];
        // A record copied before copies left the Begin node out, or by
        // another program: the tab keeps its own.
        if (node_role_of_type(record_type_of(entry.node_json)) == NodeRole::begin) {
          pasted_begin = true;
          continue;
        }
        // variable_nodes is read with the same index as nodes, so i must count skipped entries
        // too. When take returns false the node is left out and the paste goes on.
        if (entry.is_variable_node && !variables.take(read.variable_nodes[i], read.variables, context)) continue;
        // The copied corner lands at the cursor: with the cursor at (500, 200), the offset (0, 30)
        // gives (500, 230).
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
        // Treated as a failure of the whole paste, so the user does not get a part of the copied
        // nodes.
        if (!node) throw std::runtime_error("node " + std::to_string(i + 1) + " was not created");
        bool replaced = false;
        // If two entries carry the same id, the later node takes over the mapping: it gets the
        // wires and the selection, while the earlier one stays in the graph.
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
      // Returning here skips the push, so the undo stack gets no step, and the selection stays as
      // it was before the paste.
      guarded("Taking back the paste", [&] { command->undo(); });
      return;
    }

    using End = std::pair<int, int>;
    std::set<std::pair<End, End>> created_connections;
    for (const ClipboardWire& wire : read.record.connections) {
      End source{wire.source_node_id, wire.source_port_id};
      End target{wire.target_node_id, wire.target_port_id};
      // minmax returns references to source and target, which live to the end of this pass; the
      // set stores copies. The sorted key makes a wire listed in both directions count once.
      const auto key = std::minmax(source, target);
      if (created_connections.count(key)) continue;
      auto source_node = new_node_of(wire.source_node_id);
      auto target_node = new_node_of(wire.target_node_id);
      if (!source_node || !target_node) continue;
      auto source_port = source_node->find_port_by_id(wire.source_port_id);
      // The new node is built from the current package definition, which may lack a port that the
      // copied node had. Such a wire is skipped without a message.
      auto target_port = target_node->find_port_by_id(wire.target_port_id);
      if (!source_port || !target_port) continue;
      // The record's source is preferred as the start, matching the direction stored by the copy.
      auto [start, end] = _normalize_connection_direction(source_port, target_port, source_port);
      if (!start || !end) continue;
      try {
        std::vector<QPointF> points;
        for (const QPointF& point : wire.connection_points)
          points.emplace_back(point.x() + scene_pos.x(), point.y() + scene_pos.y());
        // The key is noted after the wire exists, so a failed attempt does not block a later entry
        // for the same two ports.
        if (!make_connection(start, end, points)) throw std::runtime_error("");
        created_connections.insert(key);
      } catch (const std::exception& error) {
        std::cout << "Failed to create connection between " << wire.source_port_id << " and "
                  << wire.target_port_id << ": " << error.what() << std::endl;
      }
    }

    // A paste that made nothing, for example because its nodes were all left out, adds no empty
    // step to the history.
    if (!command->commands().empty()) {
      // QUndoStack::push calls redo on the command it receives, and these commands have run
      // already, so the step is marked before it is pushed.
      command->mark_as_executed();
      if (QUndoStack* stack = grid_view_.undo_stack()) context.push_main_command(*stack);
    }
  }

  // Done after the paste has succeeded, so that the new nodes alone become the selection and can
  // be moved or deleted together.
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
  // A box appears when the record held the Begin node and nothing else. If other nodes came with
  // it, a console line is enough.
  if (pasted_begin && read.record.nodes.size() == 1)
    notices << begin_left_out_text("Pasted", true);
  else if (pasted_begin)
    std::cout << begin_left_out_text("Pasted", false).toStdString() << std::endl;
  if (!variables.created.empty() || !variables.left_out.empty()) notices << variables.report();
  // The notices share one box, which is a warning if a variable node was left out and plain
  // information otherwise.
  if (!notices.isEmpty())
    show_canvas_notice(grid_view_.canvas_view(), "Paste", notices.join("\n\n"), !variables.left_out.empty());
}

// ---- duplicate ----------------------------------------------------------------------------

void GridEventHandler::_duplicate_selected_nodes() {
  // Works straight from the nodes and leaves the clipboard alone. The call has already told the
  // user when the Begin node was the whole selection.
  const auto selected_items = selected_items_but_begin("Duplicated");
  if (selected_items.empty()) return;
  const QPointF scene_pos = cursor_scene_pos();
  // As in the copy, the top left corner of the selection is the origin, and it lands at the
  // cursor.
  double min_x = selected_items.front()->pos().x();
  double min_y = selected_items.front()->pos().y();
  for (QGraphicsItem* item : selected_items) {
    min_x = std::min(min_x, item->pos().x());
    min_y = std::min(min_y, item->pos().y());
  }
  // Positions and definitions are collected in full before the selection is cleared and the first
  // node is created, so neither change affects what is duplicated.
  std::vector<std::pair<QPointF, ordered_json>> copies;
  py::gil_scoped_acquire gil;
  for (QGraphicsItem* item : selected_items) {
    // With the cursor at (500, 200) and the corner at (100, 20), a node at (300, 20) is duplicated
    // at (700, 200).
    copies.emplace_back(QPointF(scene_pos.x() + item->pos().x() - min_x, scene_pos.y() + item->pos().y() - min_y),
                        grid_view_.node_of_item(item)->written_definition());
  }
  _clear_selection();
  std::vector<std::shared_ptr<NodeLogic>> new_nodes;
  // create_node may return null. The entry is kept and sorted out in the loop below, so one failed
  // node does not stop the others.
  for (const auto& [position, definition] : copies)
    new_nodes.push_back(grid_view_.tab_graph().create_node(definition, position.x(), position.y()));
  QGraphicsItem* shown = nullptr;
  for (const auto& node : new_nodes) {
    // A node that was not created and a node without an item on the canvas take the same branch: a
    // console line, and the next one is tried.
    if (QGraphicsItem* item = node ? grid_view_.item_of_node(*node) : nullptr) {
      item->setSelected(true);
      shown = item;
    } else {
      std::cout << "Node UI not found" << std::endl;
    }
  }
  // The details panel shows the last duplicate that has an item; if there is none, no signal is
  // sent from here.
  if (shown) Q_EMIT detail_view(detail_of(shown));
}
}  // namespace quorvel::ui
