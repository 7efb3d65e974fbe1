// The automation's whole-graph build and node screenshot. Both run on the
// UI thread (from the test server's queue; the build also straight from the
// graph interface) and act on the selected tab.

#include "testing/editor_automation.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QUndoStack>
#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "foundation/json_bounds.h"
#include "foundation/json_truth.h"
#include "foundation/json_writer.h"
#include "foundation/python_runtime.h"
#include "services/outside_paths.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/automation_host.h"
#include "testing/editor_automation_values.h"

namespace quorvel::testing {

using namespace ui;

namespace {

using ordered_json = nlohmann::ordered_json;
using automation_values::as_text;
using automation_values::to_decimal;
using automation_values::to_int;
using automation_values::to_integer;
using NodePtr = std::shared_ptr<NodeLogic>;
using PortPtr = std::shared_ptr<PortLogic>;
using WirePtr = std::shared_ptr<Connection>;

bool is_begin_type(const std::string& type) { return node_role_of_type(type) == NodeRole::begin; }

// A failure of one build entry; its text is the error record's reason.
struct EntryFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A member the entry must carry; its absence reads as the member's name in
// single quotes.
const ordered_json& member(const ordered_json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end()) throw EntryFailure(std::string("'") + name + "'");
  return *it;
}

ordered_json member_or_unknown(const ordered_json& entry, const char* name) {
  if (!entry.is_object()) return "?";
  auto it = entry.find(name);
  return it == entry.end() ? ordered_json("?") : *it;
}

// A list member of the request: absent is empty; anything but an array
// fails its step before the first entry.
const ordered_json& list_member(const ordered_json& req, const char* name) {
  static const ordered_json empty = ordered_json::array();
  auto it = req.find(name);
  if (it == req.end()) return empty;
  if (!it->is_array()) throw EntryFailure(std::string("'") + name + "' is not a list");
  return *it;
}

bool holds_wire(const PortLogic& port, const WirePtr& wire) {
  const auto& wires = port.connections();
  return std::find(wires.begin(), wires.end(), wire) != wires.end();
}

// What one build made or changed on the tab, so that a failed build takes
// back exactly that and leaves every node, wire, value, tab and variable the
// user had. Node creations are undo steps on top of the stack; wires and
// values are not.
class BuildJournal {
 public:
  BuildJournal(QUndoStack& stack, std::shared_ptr<TabGraph> graph)
      : stack_(stack), graph_(std::move(graph)), stack_index_(stack.index()) {}
  ~BuildJournal() {
    // Old values are Python objects.
    py::gil_scoped_acquire gil;
    old_values_.clear();
    ports_.clear();
  }

  void node_created(const NodePtr& node) { created_.push_back(node); }
  bool is_created(const NodeLogic* node) const {
    return std::any_of(created_.begin(), created_.end(), [node](const NodePtr& n) { return n.get() == node; });
  }

  // Before a wire is made: the user's wires that a one-wire port may drop,
  // and the type, structure and value of the user's ports, which a wire
  // makes them adopt from its other end.
  void before_wire(const PortPtr& src, const PortPtr& dst) {
    for (const PortPtr& port : {src, dst}) {
      if (is_created(port->parent_node().get())) continue;
      if (std::none_of(ports_.begin(), ports_.end(), [&](const KeptPort& k) { return k.port == port; })) {
        py::gil_scoped_acquire gil;
        ports_.push_back({port, port->type_str(), port->data_structure_str(), port->get_value()});
      }
      for (const WirePtr& wire : port->connections()) {
        if (!wire || std::find(made_.begin(), made_.end(), wire) != made_.end()) continue;
        if (std::any_of(kept_.begin(), kept_.end(), [&](const KeptWire& k) { return k.wire == wire; })) continue;
        kept_.push_back({wire, wire->start_port(), wire->end_port(), wire->bend_points});
      }
    }
  }
  void wire_made(const WirePtr& wire) { made_.push_back(wire); }

  // Before a value is set on a node that the build did not create.
  void before_value(const PortPtr& port) {
    if (is_created(port->parent_node().get())) return;
    py::gil_scoped_acquire gil;
    old_values_.emplace_back(port, port->get_value());
  }

  void roll_back() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      // A wire that a later one displaced is off the canvas already.
      auto start = (*it)->start_port();
      auto end = (*it)->end_port();
      if ((start && holds_wire(*start, *it)) || (end && holds_wire(*end, *it))) detach_wire(*it);
    }
    remove_created_nodes();
    for (const KeptPort& kept : ports_) {
      if (kept.port->type_str() != kept.type) kept.port->change_port_type(kept.type);
      if (kept.port->data_structure_str() != kept.structure) kept.port->change_port_structure(kept.structure);
    }
    // The user's wires that a one-wire port gave up come back.
    for (const KeptWire& kept : kept_) {
      if (!kept.start || !kept.end || holds_wire(*kept.start, kept.wire)) continue;
      if (WirePtr again = connect_directly(kept.start, kept.end)) {
        again->bend_points = kept.bend_points;
        again->update_path();
      }
    }
    // Newest first: the values set by the parameter entries, then those the
    // ports held before the build wired them.
    py::gil_scoped_acquire gil;
    for (auto it = old_values_.rbegin(); it != old_values_.rend(); ++it) it->first->set_value(it->second);
    for (const KeptPort& kept : ports_)
      if (!kept.value.equal(kept.port->get_value())) kept.port->set_value(kept.value);
  }

 private:
  struct KeptPort {
    PortPtr port;
    std::string type;
    std::string structure;
    py::object value;
  };
  struct KeptWire {
    WirePtr wire;
    PortPtr start;
    PortPtr end;
    std::vector<QPointF> bend_points;
  };

  // Undoing the build's creations is the editor's own removal; the steps
  // then leave the stack (an obsolete command pushed at that index drops
  // them), so no redo brings the nodes back.
  void remove_created_nodes() {
    if (created_.empty()) return;
    const int steps = stack_.index() - stack_index_;
    bool ours = stack_.undoLimit() == 0 && steps == static_cast<int>(created_.size()) &&
                stack_.count() == stack_.index();
    for (int i = 0; ours && i < steps; ++i) {
      const auto* creation = dynamic_cast<const NodeCreationCommand*>(stack_.command(stack_index_ + i));
      ours = creation && creation->created_node() == created_[static_cast<size_t>(i)];
    }
    if (ours) {
      stack_.setIndex(stack_index_);
      auto* drop = new QUndoCommand();
      drop->setObsolete(true);
      stack_.push(drop);
      return;
    }
    // The stack no longer holds the steps as made: remove directly, and no
    // step may act on the removed nodes.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) graph_->remove_node((*it)->id_in_grid);
    stack_.clear();
  }

  QUndoStack& stack_;
  std::shared_ptr<TabGraph> graph_;
  const int stack_index_;
  std::vector<NodePtr> created_;
  std::vector<WirePtr> made_;
  std::vector<KeptWire> kept_;
  std::vector<KeptPort> ports_;
  std::vector<std::pair<PortPtr, py::object>> old_values_;
};

std::string mismatch_text(const PortLogic& src, const PortLogic& dst) {
  auto name_of = [](const PortLogic& port) {
    auto node = port.parent_node();
    return node ? node->name : std::string();
  };
  return "Type mismatch: Cannot connect '" + name_of(src) + " (" + src.name() + ")' [" + src.type_str() +
         " - structure: " + src.data_structure_str() + "] to '" + name_of(dst) + " (" + dst.name() + ")' [" +
         dst.type_str() + " - structure: " + dst.data_structure_str() +
         "]. The data structures or types are incompatible.";
}

}  // namespace

void EditorAutomation::build_graph(const TestRequest::Ptr& request) {
  const ordered_json& req = request->req;
  ordered_json& result = request->result;
  auto graph = host_.current_grid_view();
  if (!graph) throw std::runtime_error("no workspace tab is selected");
  // A member the description does not know (a misspelt one, the tool's
  // {"spec": ...} sent here) would be ignored, and a build that did
  // nothing answer success.
  static const char* const MEMBERS[] = {"nodes", "connections", "parameters", "pre_existing_nodes"};
  for (const auto& [name, value] : req.items())
    if (std::find(std::begin(MEMBERS), std::end(MEMBERS), name) == std::end(MEMBERS)) {
      request->refuse("'" + bounded_error_text(name) +
                      "' is not a member of a graph description, which has nodes, connections, parameters and "
                      "pre_existing_nodes");
      return;
    }

  // Local name -> node, in the order names first appear.
  std::vector<std::pair<std::string, NodePtr>> local_to_node;
  auto enter = [&local_to_node](const std::string& name, const NodePtr& node) {
    for (auto& [known, mapped] : local_to_node)
      if (known == name) {
        mapped = node;
        return;
      }
    local_to_node.emplace_back(name, node);
  };
  auto lookup = [&local_to_node](const std::string& name) -> NodePtr {
    for (const auto& [known, mapped] : local_to_node)
      if (known == name) return mapped;
    return nullptr;
  };

  // Nodes named beforehand: a bad record throws (nothing changed yet).
  if (auto pre = req.find("pre_existing_nodes"); pre != req.end()) {
    if (!pre->is_object()) throw std::invalid_argument("'pre_existing_nodes' must be a JSON object");
    for (const auto& [name, id] : pre->items()) {
      auto node = graph->find_node(to_integer(id, "pre_existing_nodes"));
      if (!node) {
        result["success"] = false;
        result["error"] = {{"step", "pre_existing_nodes"},
                           {"local_name", name},
                           {"reason", "No node with id=" + as_text(id) + " found on canvas"}};
        request->set_event();
        return;
      }
      enter(name, node);
    }
  }

  BuildJournal journal(host_.stack(), graph);
  const uint64_t mark = wire_break_count();
  std::string step;
  ordered_json failing = "?";
  try {
    step = "nodes";
    const ordered_json& nodes = list_member(req, "nodes");
    for (const ordered_json& entry : nodes) {
      failing = member_or_unknown(entry, "local_name");
      if (!entry.is_object()) throw EntryFailure("the entry is not a JSON object");
      const std::string local_name = as_text(member(entry, "local_name"));
      const std::string type = as_text(member(entry, "type"));
      const double x = entry.contains("x") ? automation_values::to_position(entry["x"], "x") : 0.0;
      const double y = entry.contains("y") ? automation_values::to_position(entry["y"], "y") : 0.0;
      if (is_begin_type(type)) {
        NodePtr begin;
        for (const NodePtr& node : graph->get_all_nodes())
          if (node && is_begin_type(node->node_type())) {
            begin = node;
            break;
          }
        if (!begin) throw EntryFailure("No BEGIN node found on canvas for local_name='" + local_name + "'");
        enter(local_name, begin);
        continue;
      }
      std::optional<ordered_json> definition = catalogue_node_copy(type, ordered_json::object());
      if (!definition) throw EntryFailure("Node type '" + type + "' not found");
      NodePtr node = graph->create_node(*definition, x, y);
      if (!node) throw EntryFailure("the node of type '" + type + "' could not be created");
      journal.node_created(node);
      enter(local_name, node);
    }

    step = "connections";
    failing = "? -> ?";
    const ordered_json& connections = list_member(req, "connections");
    for (const ordered_json& entry : connections) {
      failing = as_text(member_or_unknown(entry, "src")) + " -> " + as_text(member_or_unknown(entry, "dst"));
      if (!entry.is_object()) throw EntryFailure("the entry is not a JSON object");
      const std::string src = as_text(member(entry, "src"));
      const std::string dst = as_text(member(entry, "dst"));
      const std::string src_port_name = as_text(member(entry, "src_port"));
      const std::string dst_port_name = as_text(member(entry, "dst_port"));
      PortPair pair;
      pair.src_node = lookup(src);
      pair.dst_node = lookup(dst);
      if (!pair.src_node || !pair.dst_node)
        throw EntryFailure("Unknown local_name: src='" + src + "', dst='" + dst + "'");
      resolve_ports(pair, src_port_name, dst_port_name);
      if (!pair.src || !pair.dst)
        throw EntryFailure("Port not found \u2014 src='" + src_port_name + "', dst='" + dst_port_name + "'");
      if (!pair.src->is_valid_end_port(*pair.dst)) throw EntryFailure(mismatch_text(*pair.src, *pair.dst));
      journal.before_wire(pair.src, pair.dst);
      const uint64_t mark = wire_break_count();
      WirePtr wire = connect_directly(pair.src, pair.dst);
      if (!wire) throw EntryFailure("Connection rejected (type mismatch or port already connected)");
      journal.wire_made(wire);
      if (auto error = connect_outcome_error(*pair.src, *pair.dst, mark)) throw EntryFailure(*error);
    }

    step = "parameters";
    failing = "?";
    const ordered_json& parameters = list_member(req, "parameters");
    for (const ordered_json& entry : parameters) {
      failing = member_or_unknown(entry, "node");
      if (!entry.is_object()) throw EntryFailure("the entry is not a JSON object");
      const std::string node_name = as_text(member(entry, "node"));
      const std::string param = as_text(member(entry, "param"));
      const ordered_json& value = member(entry, "value");
      NodePtr node = lookup(node_name);
      if (!node) throw EntryFailure("Unknown local_name: '" + node_name + "'");
      PortPtr port = node->get_parameter_by_name(param);
      if (!port) throw EntryFailure(missing_parameter_text(param, *node));
      journal.before_value(port);
      set_parameter_value(*port, value);
    }
  } catch (const std::exception& error) {
    const std::string reason = error.what();
    journal.roll_back();
    request->refuse({{"step", step}, {"local_name", failing}, {"reason", reason}});
    return;
  }

  result["success"] = true;
  ordered_json node_map = ordered_json::object();
  for (const auto& [name, node] : local_to_node) node_map[name] = node->id_in_grid;
  result["node_map"] = std::move(node_map);
  // The parameters come after the wires: a value that re-types ports may
  // have taken some of them, here or once the managers passed it on.
  automation_values::answer_once_passed_on(host_.automation_context(), request, mark);
}

void EditorAutomation::take_node_screenshot(const TestRequest::Ptr& request) {
  const ordered_json& req = request->req;
  ordered_json& result = request->result;
  const NodeId node_id = req.contains("node_id") ? to_integer(req["node_id"], "node_id") : -1;
  const int padding = req.contains("padding") ? to_int(req["padding"], "padding") : 20;
  std::string filepath;
  // Absent, empty or any other false value: no path.
  if (auto it = req.find("filepath"); it != req.end() && json_truth(*it)) {
    // Any other kind would name a file after its JSON text ("true", "[1]").
    if (!it->is_string()) {
      request->refuse("'filepath' must be a text, not " + it->dump());
      return;
    }
    // A relative name lands in the user's projects folder.
    filepath = path_from_outside(it->get<std::string>(), "filepath").string();
  }
  if (filepath.empty()) {
    request->refuse("No filepath provided");
    return;
  }
  auto* view = page_canvas(host_.current_canvas_page());
  NodePtr node = view ? view->get_node_by_id(node_id) : nullptr;
  // Drawn with its wires.
  QGraphicsItem* item = node ? view->node_item_with_wires(*node) : nullptr;
  if (!item) {
    request->refuse("Node " + std::to_string(node_id) + " not found or has no UI");
    return;
  }
  const std::filesystem::path folder = std::filesystem::path(filepath).parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);

  const QRectF region = item->sceneBoundingRect().adjusted(-padding, -padding, padding, padding);
  // A size beyond what an image can have makes no image (and saving fails).
  auto pixels = [](double extent) {
    return extent > 0 ? static_cast<int>(std::min(std::trunc(extent), double(INT_MAX))) : 0;
  };
  const int width = pixels(region.width());
  const int height = pixels(region.height());
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  if (!image.isNull()) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    view->_scene()->render(&painter, QRectF(0, 0, width, height), region);
    painter.end();
  }
  // Encoded first, then written as a regular file beside the target and
  // renamed over it: a device or other special file is never written into,
  // and a write that fails is reported as failed.
  QByteArray png;
  QBuffer buffer(&png);
  std::string write_error;
  if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG") &&
      write_file_atomic(filepath, png.toStdString(), &write_error)) {
    result["success"] = true;
    result["filepath"] = filepath;
  } else {
    result["success"] = false;
    result["error"] = "QImage.save() failed for path: " + filepath + (write_error.empty() ? "" : " (" + write_error + ")");
  }
  request->set_event();
}

}  // namespace quorvel::testing
