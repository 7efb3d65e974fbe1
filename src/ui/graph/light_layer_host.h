#pragma once
// Where a canvas and its light layers meet: the shapes of node items kept
// for the nodes drawn without items (see light_layer.h), and what a light
// layer asks of its canvas. Nothing of drawing.

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class QGraphicsItem;

namespace quorvel {
class Connection;
class NodeLogic;
class PortLogic;
}  // namespace quorvel

namespace quorvel::ui {

// A node item's measures, relative to the node's place.
struct NodeShape {
  QSizeF size;
  // The wire anchor of each port, in NodeShapes::wire_ports order.
  std::vector<QPointF> anchors;
};

// Node shapes by the model facts a node item's layout depends on: type,
// shown title, reroute style, and for every port and field in order its
// label, type, structure, visibility, editor and whether a wire hides the
// editor, and the port groups with their collapsed state. Values do not
// size an item (the editors take their widths from the theme). A theme or
// language change clears the shapes.
class NodeShapes {
 public:
  static std::string key_of(const NodeLogic& node);
  // The ports wires anchor on: entry, exit, parameters, outputs.
  static std::vector<const PortLogic*> wire_ports(const NodeLogic& node);

  const NodeShape* find(const std::string& key) const;
  const NodeShape* find(const NodeLogic& node) const { return find(key_of(node)); }
  // Records the shape of `node` from its laid-out item, once per key.
  void measure(const NodeLogic& node, const QGraphicsItem& item);
  void clear() {
    shapes_.clear();
    ++clears_;
  }
  size_t size() const { return shapes_.size(); }
  // Changes when the shapes found before may be gone.
  std::uint64_t clears() const { return clears_; }

 private:
  std::unordered_map<std::string, NodeShape> shapes_;
  std::uint64_t clears_ = 0;
};

// What a light layer asks of its canvas.
class LightLayerHost {
 public:
  virtual ~LightLayerHost() = default;
  // The node is drawn by the light layer (it has no item).
  virtual bool drawn_light(const NodeLogic& node) const = 0;
  virtual const NodeShape* light_shape(const NodeLogic& node) const = 0;
  // Where the node stands: its item's place, or its model's.
  virtual QPointF light_place(const NodeLogic& node) const = 0;
  // How far right and down of its place a node may reach.
  virtual double light_reach() const = 0;
  // The nodes drawn light whose place lies in one of `areas`, and the wires
  // without items that may reach into one, each once, in the tab's order.
  virtual std::vector<const NodeLogic*> light_nodes_in(const std::vector<QRectF>& areas) = 0;
  virtual std::vector<const Connection*> light_wires_meeting(const std::vector<QRectF>& areas) = 0;
  // Changes whenever what a light drawing of a node or wire looks like or
  // where it lies may have changed (the tab's program, places or the shapes
  // known; an item made for a node anchors its wires where its shape did);
  // the layers keep their drawings' geometry while it stays.
  virtual std::uint64_t light_generation() const = 0;
  // The scene areas a render into an image shows, which exposes every item
  // whole: what meets none of them is left out. None while the canvas's own
  // viewport is painted.
  virtual const std::vector<QRectF>& light_render_areas() const = 0;
  // The drawing under way is to stop before its next node or wire (a part
  // of a frame drawn ahead that ran out of time, and is dropped).
  virtual bool light_out_of_time() = 0;
};

}  // namespace quorvel::ui
