#include "ui/graph/light_layer.h"

#include <QGraphicsWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <cmath>
#include <iostream>
#include <iterator>

#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "foundation/color_utils.h"
#include "foundation/diagnostic_line.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/wire_settings.h"
#include "ui/painters/level_of_detail.h"

namespace quorvel::ui {

namespace {

void add_part(std::string& key, const std::string& part) {
  key += part;
  key += '\x1f';
}

void add_flag(std::string& key, bool flag) { key += flag ? '1' : '0'; }

// A node without an item, as the painter sees it: its model's colours and
// states at the size of its shape. The layer stands in for its item: it is
// never selected.
class LightNode : public PaintedNode {
 public:
  LightNode(QGraphicsItem& layer, const NodeLogic& node, QSizeF size, const NodeVisuals& visuals)
      : layer_(layer), node_(node), size_(size), visuals_(visuals) {}
  QGraphicsItem& painted_item() override { return layer_; }
  QSizeF painted_size() const override { return size_; }
  bool is_reroute() const override { return visuals_.reroute; }
  std::optional<QColor> cached_border_color() const override { return visuals_.border_color; }
  bool has_node_color() const override { return visuals_.has_node_color; }
  bool error_state() const override { return node_.error_state; }
  bool warning_state() const override { return node_.warning_state; }
  // Below the low-detail scale no banner is drawn.
  void paint_error_banner(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) override {}

 private:
  QGraphicsItem& layer_;
  const NodeLogic& node_;
  QSizeF size_;
  const NodeVisuals& visuals_;
};

}  // namespace

LightLayer::Exposed::Exposed(const QRectF& exposed, const std::vector<QRectF>& areas) {
  if (areas.empty()) {
    parts_.push_back(exposed);
    bounds_ = exposed;
    return;
  }
  for (const QRectF& area : areas)
    if (const QRectF part = exposed & area; !part.isEmpty()) {
      parts_.push_back(part);
      bounds_ |= part;
    }
}

LightLayer::Exposed LightLayer::Exposed::grown(double margin) const {
  Exposed out = *this;
  out.parts_ = adjusted(-margin, -margin, margin, margin);
  out.bounds_ = QRectF();
  for (const QRectF& part : out.parts_) out.bounds_ |= part;
  return out;
}

std::vector<QRectF> LightLayer::Exposed::adjusted(double left, double top, double right, double bottom) const {
  std::vector<QRectF> out;
  out.reserve(parts_.size());
  for (const QRectF& part : parts_) out.push_back(part.adjusted(left, top, right, bottom));
  return out;
}

bool LightLayer::Exposed::meets(const QRectF& rect) const {
  if (!rect.intersects(bounds_)) return false;
  if (parts_.size() == 1) return true;
  return std::any_of(parts_.begin(), parts_.end(), [&](const QRectF& part) { return rect.intersects(part); });
}

// ---- shapes -------------------------------------------------------------------------

std::string NodeShapes::key_of(const NodeLogic& node) {
  std::string key;
  key.reserve(256);
  add_part(key, node.node_type());
  add_part(key, node.display_name());
  add_flag(key, is_reroute_record(node.node_definition()));
  const PortCategories& ports = node.ports();
  for (const auto* list : ports.port_lists()) {
    key += '|';
    for (const auto& port : *list) {
      add_part(key, port->display_name());
      add_part(key, port->type_str());
      add_part(key, port->data_structure_str());
      add_flag(key, port->is_shown());
      add_flag(key, port->has_inline_editor());
      add_flag(key, port->is_editable());
      add_flag(key, port->has_connections());
      add_flag(key, port->is_execution_parameter());
      add_flag(key, port->is_execution_output());
      if (port->editable().is_object()) add_part(key, port->editable().dump());
    }
  }
  key += '|';
  for (const auto& field : ports.fields) {
    add_part(key, field->display_name());
    add_part(key, field->var_type_str());
    add_part(key, field->button_caption());
  }
  key += '|';
  for (const auto& group : node.port_groups()) {
    add_part(key, group->name.value_or(std::string("\x1e")));
    add_part(key, group->port_side);
    add_flag(key, group->collapsed);
    for (int id : group->port_ids) add_part(key, std::to_string(id));
  }
  return key;
}

std::vector<const PortLogic*> NodeShapes::wire_ports(const NodeLogic& node) {
  std::vector<const PortLogic*> out;
  const PortCategories& ports = node.ports();
  for (const auto* list : ports.port_lists())
    for (const auto& port : *list) out.push_back(port.get());
  return out;
}

const NodeShape* NodeShapes::find(const std::string& key) const {
  auto it = shapes_.find(key);
  return it == shapes_.end() ? nullptr : &it->second;
}

void NodeShapes::measure(const NodeLogic& node, const QGraphicsItem& item) {
  std::string key = key_of(node);
  if (shapes_.count(key)) return;
  const auto* widget = dynamic_cast<const QGraphicsWidget*>(&item);
  NodeShape shape;
  shape.size = widget ? widget->size() : item.boundingRect().size();
  if (shape.size.isEmpty()) return;
  const QPointF place = item.scenePos();
  for (const PortLogic* port : wire_ports(node)) shape.anchors.push_back(ConnectionUI::get_port_center(port) - place);
  shapes_.emplace(std::move(key), std::move(shape));
}

// ---- the layer ----------------------------------------------------------------------

LightLayer::LightLayer(LightLayerHost& host, Part part)
    : host_(host), part_(part), bounds_(-1e7, -1e7, 2e7, 2e7) {
  setFlag(ItemUsesExtendedStyleOption);
  setAcceptedMouseButtons(Qt::NoButton);
  setAcceptHoverEvents(false);
  // Each part at the height its items have: wires under nodes, bend points
  // where the theme puts them. Items made later at the same height are
  // stacked above the layer.
  double z = 0.0;
  try {
    if (part == Part::wires) z = -1.0;
    if (part == Part::bend_points) z = wire_settings().require_point_z_value();
  } catch (const WireSettingsError& error) {
    diagnostic_error() << "[Canvas] " << error.what();
  }
  setZValue(z);
}

void LightLayer::update_theme() {
  painter_.update_theme();
  // Wire colours come with the theme too.
  generation_ = ~std::uint64_t(0);
  wires_.clear();
}

const QList<QLineF>* LightLayer::kept_lines(const Connection& wire) const {
  if (generation_ != host_.light_generation()) return nullptr;
  auto it = wires_.find(&wire);
  return it == wires_.end() ? nullptr : &it->second.lines;
}

void LightLayer::keep_generation() {
  const std::uint64_t now = host_.light_generation();
  if (now == generation_) return;
  generation_ = now;
  wires_.clear();
  nodes_.clear();
}

void LightLayer::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
  // Above the low-detail scale every node in view has its item.
  if (!is_low_detail(*painter)) return;
  const Exposed exposed(option ? option->exposedRect : bounds_, host_.light_render_areas());
  if (exposed.empty()) return;
  keep_generation();
  try {
    switch (part_) {
      case Part::nodes: paint_nodes(painter, exposed, option, widget); break;
      case Part::wires: paint_wires(painter, exposed); break;
      case Part::bend_points: paint_bend_points(painter, exposed); break;
    }
  } catch (const std::exception& error) {
    diagnostic_error() << "[Canvas] " << error.what();
  }
}

void LightLayer::paint_nodes(QPainter* painter, const Exposed& exposed, const QStyleOptionGraphicsItem* option,
                             QWidget* widget) {
  const QTransform base = painter->worldTransform();
  const double reach = host_.light_reach();
  for (const NodeLogic* node : host_.light_nodes_in(exposed.adjusted(-reach - 10, -reach - 10, 10, 10))) {
    if (!exposed.meets(QRectF(node->x - 10, node->y - 10, reach + 20, reach + 20))) continue;
    auto [kept, fresh] = nodes_.try_emplace(node);
    NodeDrawing& drawing = kept->second;
    if (fresh) drawing.shape = host_.light_shape(*node);
    const NodeShape* shape = drawing.shape;
    if (!shape) continue;
    // The glow reaches past the body.
    const QRectF area(node->x - 10, node->y - 10, shape->size.width() + 20, shape->size.height() + 20);
    if (!exposed.meets(area)) continue;
    if (!drawing.visuals) drawing.visuals = node_visuals_of(std::as_const(*node).node_definition());
    if (host_.light_out_of_time()) break;
    LightNode light(*this, *node, shape->size, *drawing.visuals);
    // The transform an item at the node's place is painted with.
    painter->setWorldTransform(QTransform::fromTranslate(node->x, node->y) * base);
    painter_.paint(light, painter, option, widget);
  }
  painter->setWorldTransform(base);
}

std::optional<QPointF> LightAnchors::of(const PortLogic& port) {
  auto node = port.parent_node();
  if (!node) return std::nullopt;
  if (!host_.drawn_light(*node)) {
    if (!port.view()) return std::nullopt;
    return ConnectionUI::get_port_center(&port);
  }
  auto [it, fresh] = shapes_.try_emplace(node.get(), nullptr);
  if (fresh) it->second = host_.light_shape(*node);
  const NodeShape* shape = it->second;
  if (!shape) return std::nullopt;
  const auto ports = NodeShapes::wire_ports(*node);
  for (size_t i = 0; i < ports.size() && i < shape->anchors.size(); ++i)
    if (ports[i] == &port) return host_.light_place(*node) + shape->anchors[i];
  return std::nullopt;
}

std::optional<QList<QLineF>> LightAnchors::wire_lines(const Connection& wire) {
  auto start = wire.start_port();
  auto end = wire.end_port();
  if (!start || !end) return std::nullopt;
  const auto s = of(*start);
  const auto e = of(*end);
  if (!s || !e) return std::nullopt;
  return ConnectionUI::lines_through(ConnectionUI::route_path(*s, *e, wire.bend_points, *start, end.get()));
}

std::optional<QRectF> LightAnchors::place_span(const Connection& wire) const {
  auto start = wire.start_port(), end = wire.end_port();
  auto from = start ? start->parent_node() : nullptr;
  auto to = end ? end->parent_node() : nullptr;
  if (!from || !to) return std::nullopt;
  const QPointF a = host_.light_place(*from), b = host_.light_place(*to);
  double left = std::min(a.x(), b.x()), right = std::max(a.x(), b.x());
  double top = std::min(a.y(), b.y()), bottom = std::max(a.y(), b.y());
  for (const QPointF& point : wire.bend_points) {
    left = std::min(left, point.x());
    right = std::max(right, point.x());
    top = std::min(top, point.y());
    bottom = std::max(bottom, point.y());
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QRectF LightAnchors::rough_bounds(const Connection& wire) const {
  const auto span = place_span(wire);
  if (!span) return {};
  // Low-detail lines join the anchors (inside their nodes) and the bend
  // points; electrical leads step out of a port by their set distances.
  const double lead = 200.0;
  const double reach = host_.light_reach();
  return span->adjusted(-lead, -lead, reach + lead, reach + lead);
}

void LightLayer::paint_wires(QPainter* painter, const Exposed& exposed) {
  const WireSettings& settings = wire_settings();
  const double width = settings.require_line_width();
  const Exposed reach = exposed.grown(width);
  painter->setBrush(Qt::NoBrush);
  // A pen below a device pixel is drawn by Qt's thin-line stroker, which
  // strokes every line of a call on its own: the lines of wires of one
  // colour that follow each other then go in one call, the same pixels. A
  // wider pen draws each wire in a call of its own.
  const QTransform device = painter->combinedTransform();
  const bool thin = width * std::sqrt(std::abs(device.determinant())) <= 1.0;
  // Under a view that neither rotates nor shears, Qt rasterizes each line
  // of a call on its own (solid pen, square caps), the thin stroker too: of
  // a wire that shows, a line no pixel of which reaches an area (its pen's
  // width and two device pixels of antialiasing and caps away) changes
  // none of their pixels, and a long wire across a band costs only its
  // lines there. Otherwise a call's lines are stroked together, and a wire
  // that shows goes whole.
  const bool lines_apart = device.type() <= QTransform::TxScale;
  const double pixel = 1.0 / std::max(std::sqrt(std::abs(device.determinant())), 1e-9);
  const Exposed line_reach = exposed.grown(width + 2 * pixel);
  const auto bounds_of = [](const QLineF& line) {
    return QRectF(line.p1(), line.p2()).normalized().adjusted(-0.5, -0.5, 0.5, 0.5);
  };
  QList<QLineF> run;
  std::optional<QColor> run_color;
  const auto draw_run = [&] {
    if (run.isEmpty()) return;
    painter->setPen(QPen(*run_color, width));
    painter->drawLines(run);
    run.clear();
  };
  LightAnchors anchors(host_);
  for (const Connection* wire : host_.light_wires_meeting(reach.parts())) {
    auto [kept, fresh] = wires_.try_emplace(wire);
    WireDrawing& drawing = kept->second;
    if (fresh) {
      if (auto lines = anchors.wire_lines(*wire)) drawing.lines = std::move(*lines);
      for (const QLineF& line : drawing.lines)
        drawing.bounds |= QRectF(line.p1(), line.p2()).normalized().adjusted(-0.5, -0.5, 0.5, 0.5);
      if (const PortTypeRecordPtr record = settings.type_record(wire->type_str()); record && record->normal_color)
        drawing.color = ColorUtils::parse_color(*record->normal_color);
    }
    if (drawing.lines.isEmpty() || !drawing.color || !reach.meets(drawing.bounds)) continue;
    if (std::none_of(drawing.lines.cbegin(), drawing.lines.cend(),
                     [&](const QLineF& line) { return reach.meets(bounds_of(line)); }))
      continue;
    if (host_.light_out_of_time()) return;
    if (run_color != drawing.color || !thin) draw_run();
    run_color = drawing.color;
    if (!lines_apart) {
      run += drawing.lines;
      continue;
    }
    std::copy_if(drawing.lines.cbegin(), drawing.lines.cend(), std::back_inserter(run),
                 [&](const QLineF& line) { return line_reach.meets(bounds_of(line)); });
  }
  draw_run();
}

void LightLayer::paint_bend_points(QPainter* painter, const Exposed& exposed) {
  const WireSettings& settings = wire_settings();
  const double r = settings.require_point_radius();
  const QTransform base = painter->worldTransform();
  // A bend point lies in its wire's area.
  for (const Connection* wire : host_.light_wires_meeting(exposed.adjusted(-r - 1, -r - 1, r + 1, r + 1))) {
    if (wire->bend_points.empty()) continue;
    auto start = wire->start_port();
    const PortTypeRecordPtr record = settings.type_record(wire->type_str());
    if (!start || !record || !record->normal_color) continue;
    const QColor color(*record->normal_color);
    const bool square = start->data_structure_str() == "array";
    for (const QPointF& point : wire->bend_points) {
      const QRectF knot(point.x() - r, point.y() - r, 2 * r, 2 * r);
      if (!exposed.meets(knot.adjusted(-1, -1, 1, 1))) continue;
      if (host_.light_out_of_time()) return painter->setWorldTransform(base);
      // As a bend point's path item paints itself, from its own place.
      QPainterPath path;
      if (square)
        path.addRect(QRectF(-r, -r, 2 * r, 2 * r));
      else
        path.addEllipse(QPointF(0, 0), r, r);
      painter->setWorldTransform(QTransform::fromTranslate(point.x(), point.y()) * base);
      painter->setPen(QPen(color));
      painter->setBrush(color);
      painter->drawPath(path);
    }
  }
  painter->setWorldTransform(base);
}

}  // namespace quorvel::ui
