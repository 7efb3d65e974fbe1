#pragma once
// The floor a canvas repaint is measured against: a plain QPainter drawing of
// what the canvas's viewport shows, doing the work the canvas's own drawing
// does at that level of detail and no more: in detail an image of each node
// in view blitted where it shows (the canvas blits the drawings its nodes
// keep per scale; the floor's are drawn beforehand, one per size of node
// and scale, outside its time) and the wires' curves; in low detail each
// node's body and header band as plain rectangles and the wires as straight
// lines; over the grid blitted from an image.

#include <pybind11/embed.h>

#include <QElapsedTimer>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "core/connection.h"
#include "foundation/color_utils.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/light_layer.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/wire_settings.h"
#include "ui/painters/level_of_detail.h"
#include "ui/painters/node_painter.h"

namespace quorvel::bench {

using quorvel::ui::GridView;

// A node as the light layer draws it (no node of the bench is selected, in
// error or of its own colour).
struct Body {
  QRectF rect;
};

// A node's drawing in detail, blitted at `at` (device pixels).
struct NodeImage {
  QPoint at;
  const QImage* image;
};

struct FloorScene {
  QTransform transform;
  QSize size;
  QColor background;
  QPixmap grid_tile;
  QPointF grid_origin;
  bool low = false;
  QColor fill;
  QColor outline;
  std::optional<QBrush> header_brush;  // the style's, else the outline's gradient
  std::vector<Body> bodies;
  std::vector<NodeImage> node_images;
  std::vector<std::pair<QPen, QPainterPath>> curves;
  std::map<QRgb, QList<QLineF>> lines;  // by colour
  double line_width = 2.0;
};

// The grid as one image of a major cell, drawn at the view's scale.
inline QPixmap grid_tile_for(GridView& canvas, double zoom) {
  const double cell = 5.0 * canvas.grid_spacing() * zoom;
  const int side = std::max(1, int(std::lround(cell)));
  QPixmap tile(side, side);
  tile.fill(Qt::transparent);
  QPainter painter(&tile);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(zoom, zoom);
  canvas.draw_grid_lines(painter, QRectF(0, 0, side / zoom, side / zoom));
  return tile;
}

// One image of each size of node at each scale: what a blit of it costs is
// all the floor needs of it.
inline std::map<std::tuple<double, int, int>, QImage>& floor_node_drawings() {
  static std::map<std::tuple<double, int, int>, QImage> drawings;
  return drawings;
}

// The floor's images go (at the end of a sweep): what the editor holds
// after it is then the editor's own.
inline void forget_floor_drawings() { floor_node_drawings().clear(); }

inline FloorScene floor_of(GridView& canvas) {
  FloorScene scene;
  scene.transform = canvas.viewportTransform();
  scene.size = canvas.viewport()->size();
  scene.background = canvas.viewport()->palette().color(canvas.viewport()->backgroundRole());
  const double zoom = canvas.zoom_level();
  scene.grid_tile = grid_tile_for(canvas, zoom);
  scene.grid_origin = scene.transform.map(QPointF(0, 0));
  const QRectF visible = canvas.mapToScene(canvas.viewport()->rect()).boundingRect();
  // The theme's node colours, as the node painter takes them.
  static const quorvel::ui::NodePainter colours;
  const std::string& style = colours.active_style();
  scene.fill = colours.default_bg_color();
  if (style == "glass") scene.fill.setAlpha(colours.glass_bg_alpha());
  scene.outline = colours.default_border_color();
  if ((style == "modern" || style == "glass") && colours.cached_header_brush())
    scene.header_brush = *colours.cached_header_brush();
  const quorvel::ui::WireSettings& wires = quorvel::ui::wire_settings();
  scene.line_width = wires.require_line_width();
  scene.low = quorvel::ui::is_low_detail(scene.transform);
  if (scene.low) {
    // Every node and wire in view, with its item or drawn without one.
    quorvel::ui::LightAnchors anchors(canvas);
    for (const auto& node : canvas.graph()->nodes_in_order()) {
      const quorvel::ui::NodeShape* shape = canvas.node_shapes().find(*node);
      const QSizeF size = shape ? shape->size : QSizeF(220, 120);
      const QRectF body(QPointF(node->x, node->y), size);
      if (body.intersects(visible)) scene.bodies.push_back({body});
    }
    for (const auto& wire : canvas.graph()->connections()) {
      if (!anchors.rough_bounds(*wire).intersects(visible)) continue;
      const auto lines = anchors.wire_lines(*wire);
      const auto record = wires.type_record(wire->type_str());
      if (!lines || !record || !record->normal_color) continue;
      const bool shows = std::any_of(lines->begin(), lines->end(), [&](const QLineF& line) {
        return QRectF(line.p1(), line.p2()).normalized().adjusted(-1, -1, 1, 1).intersects(visible);
      });
      if (shows) scene.lines[QColor(*record->normal_color).rgba()] += *lines;
    }
    return scene;
  }
  pybind11::gil_scoped_acquire gil;
  auto& node_drawings = floor_node_drawings();
  // Those of the scale shown alone: the floor's memory is not the canvas's.
  if (!node_drawings.empty() && std::get<0>(node_drawings.begin()->first) != zoom) node_drawings.clear();
  for (QGraphicsItem* item : canvas._scene()->items(visible)) {
    if (!item->isVisible()) continue;
    if (auto* node = dynamic_cast<quorvel::ui::NodeUI*>(item)) {
      const QRect device =
          scene.transform.mapRect(node->sceneBoundingRect() | node->mapRectToScene(node->childrenBoundingRect()))
              .toAlignedRect();
      QImage& drawn = node_drawings[{zoom, device.width(), device.height()}];
      if (drawn.isNull()) {
        drawn = QImage(device.size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        canvas._scene()->render(&painter, QRectF(drawn.rect()), scene.transform.inverted().mapRect(QRectF(device)));
      }
      scene.node_images.push_back({device.topLeft(), &drawn});
    } else if (item->type() == quorvel::ui::grid_item_types::CONNECTION) {
      if (auto* wire = dynamic_cast<QGraphicsPathItem*>(item))
        scene.curves.emplace_back(wire->pen(), wire->mapToScene(wire->path()));
    }
  }
  return scene;
}

constexpr double kHeader = 45.0;

inline double draw_floor(const FloorScene& scene, QImage& image) {
  QElapsedTimer clock;
  clock.start();
  image.fill(scene.background);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.drawTiledPixmap(image.rect(), scene.grid_tile,
                          QPointF(-std::fmod(scene.grid_origin.x(), scene.grid_tile.width()),
                                  -std::fmod(scene.grid_origin.y(), scene.grid_tile.height())));
  painter.setTransform(scene.transform);
  painter.setBrush(Qt::NoBrush);
  if (scene.low) {
    for (const auto& [colour, lines] : scene.lines) {
      painter.setPen(QPen(QColor::fromRgba(colour), scene.line_width));
      painter.drawLines(lines);
    }
    QColor band = scene.outline;
    band.setAlpha(80);
    painter.setPen(Qt::NoPen);
    for (const Body& body : scene.bodies) {
      painter.setBrush(scene.fill);
      painter.drawRect(body.rect);
      painter.setBrush(scene.header_brush ? *scene.header_brush : QBrush(band));
      painter.drawRect(QRectF(body.rect.topLeft(), QSizeF(body.rect.width(), std::min(kHeader, body.rect.height()))));
    }
    painter.end();
    return double(clock.nsecsElapsed()) / 1e6;
  }
  for (const auto& [pen, path] : scene.curves) {
    painter.setPen(pen);
    painter.drawPath(path);
  }
  painter.resetTransform();
  for (const NodeImage& node : scene.node_images) painter.drawImage(node.at, *node.image);
  painter.end();
  return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace quorvel::bench
