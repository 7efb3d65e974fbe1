#pragma once
// The item of one port group inside a node: a clickable header (arrow, name,
// member count) over a content area holding the member port items. While
// the group is collapsed the members are hidden, the content area has no
// height and the members' wires end at the header's left or right edge.
// Collapsing is view state kept in the record alone: no undo step, nothing
// marked changed; it reaches the project file with the node's groups.

#include <QGraphicsWidget>
#include <QPointF>
#include <QPointer>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/port_group.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/linear_layout.h"

namespace quorvel {
class NodeLogic;
class PortLogic;
}  // namespace quorvel

namespace quorvel::ui {

// Makes every group item of the node items a PortGroupUI and every field
// item a FieldUI (node_item_factory); the application calls it at start.
void install_node_content_items();

// Defaults of the port-group theme, in order (never changed; copied).
const nlohmann::ordered_json& _default_port_group_theme();
// The defaults updated with components.node_graph.node.port_group of the
// theme document; a new map at every call; the defaults when any level is
// missing or not an object.
nlohmann::ordered_json _get_theme();

class PortGroupUI;

class PortGroupHeader : public QGraphicsWidget {
  Q_OBJECT
 public:
  // Throws std::invalid_argument for a header_height or header_font_size of
  // the wrong form (the header is not made).
  PortGroupHeader(std::shared_ptr<PortGroup> group, PortGroupUI* parent);

  bool hovered() const { return _hovered; }
  int header_height() const { return _header_height; }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

 protected:
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  void _set_hover_state(bool is_hover);
  // Left press: the group toggles and the press is consumed.
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  std::shared_ptr<PortGroup> _group;
  PortGroupUI* _group_ui;
  bool _hovered = false;
  int _header_height = 22;
  int _arrow_space = 20;
  int _badge_margin = 8;
};

// The node item reaches it as a PortGroupItem and the wires of a collapsed
// group's ports as a WireGroupHeader, both through the record's group_ui.
class PortGroupUI : public QGraphicsWidget, public PortGroupItem, public WireGroupHeader {
  Q_OBJECT
 public:
  // Sets the record's group_ui, builds header and content, takes in the
  // item of every member port (ids without a port item are passed over)
  // and applies a collapsed record at once, without relayout of the node.
  PortGroupUI(std::shared_ptr<PortGroup> group, std::shared_ptr<NodeLogic> node_logic,
              QGraphicsItem* parent = nullptr);
  ~PortGroupUI() override;

  const std::shared_ptr<PortGroup>& group() const { return _group; }
  PortGroupHeader* header() const { return _header; }
  QGraphicsWidget* content_wrapper() const { return _content_wrapper; }
  LinearLayout* content_layout() const { return _content_layout; }
  // The member port items in display order.
  std::vector<QGraphicsWidget*> port_items() const;

  // A port that just joined the group (its id is already in port_ids).
  void add_port(const std::shared_ptr<PortLogic>& port) override;
  // A port leaving the group; its item keeps its visibility and scene.
  void remove_port(const std::shared_ptr<PortLogic>& port) override;
  // The header's click: through the node model (which keeps the ports'
  // hidden-by-group state and calls set_collapsed back) when it holds the
  // record.
  void toggle_collapsed();
  // Nothing at all when the record already holds `collapsed` and the items
  // show it; the model writes the record before it calls this.
  void set_collapsed(bool collapsed) override;
  // Takes the group off the node and keeps its ports: members shown and put
  // into the layout that held the group, the group out of its layout, parent
  // and scene, the record's group_ui cleared; the item then deletes itself
  // from the event loop.
  void dissolve() override;

  QPointF get_header_scene_center() const;
  // "left": the header's left edge at half its height; anything else the
  // right edge; in scene coordinates.
  std::optional<QPointF> get_header_port_anchor(const std::string& side) const override;

  // Relays out the node at once and refreshes its wires on a 0 ms timer
  // (nothing while the node item is in batch mode).
  void _invalidate();
  // update_path() of every wire of every port of the node; a failing wire
  // does not stop the others.
  static void _update_connection_paths(const std::shared_ptr<NodeLogic>& node);

 private:
  void _populate_ports();
  void _add_port_ui(QGraphicsWidget* port_ui);
  void _remove_from_content(QGraphicsWidget* port_ui);
  void _apply_collapsed();
  void _apply_expanded();

  std::shared_ptr<PortGroup> _group;
  std::weak_ptr<NodeLogic> _node_logic;
  std::vector<QPointer<QGraphicsWidget>> _port_uis;
  LinearLayout* _layout = nullptr;
  PortGroupHeader* _header = nullptr;
  LinearLayout* _content_layout = nullptr;
  QGraphicsWidget* _content_wrapper = nullptr;
  bool shown_collapsed_ = false;  // the state the items show
};

}  // namespace quorvel::ui
