#pragma once
// The floor a canvas repaint is measured against: a plain QPainter drawing of
// what the canvas's viewport shows, with the shapes, colours and
// antialiasing its detail level draws (in detail each node's shadow,
// outlined body and clipped header band, its ports, labels and editors, and
// the wires' curves; in low detail each node's body and header band as plain
// rectangles and the wires as straight lines), over the grid blitted from an
// image.

#include <pybind11/embed.h>

#include <QAbstractGraphicsShapeItem>
#include <QGraphicsEllipseItem>
#include <QGraphicsPathItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QImage>
#include <QLabel>
#include <QLinearGradient>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "core/connection.h"
#include "foundation/color_utils.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/light_layer.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/port_ui.h"
#include "ui/graph/wire_settings.h"
#include "ui/node_widgets/base.h"
#include "ui/painters/level_of_detail.h"
#include "ui/painters/node_painter.h"

namespace quorvel::bench {

using quorvel::ui::GridView;

struct Text {
  QRectF rect;
  int flags;
  QString text;
  QFont font;
  QColor color;
};

// A node as the node painter draws it (no node of the bench is selected,
// in error or of its own colour).
struct Body {
  QRectF rect;
  std::optional<quorvel::ColorUtils::Shadow> shadow;
};

struct Shape {
  QPainterPath path;  // scene coordinates
  QPen pen;
  QBrush brush;
};

struct Editor {
  QRectF area;
  double radius;
  QColor fill;
  QColor border;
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
  std::vector<Shape> shapes;
  std::vector<Editor> editors;
  std::vector<Text> texts;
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

inline QPainterPath local_path(const QAbstractGraphicsShapeItem& shape) {
  QPainterPath path;
  if (auto* ellipse = dynamic_cast<const QGraphicsEllipseItem*>(&shape))
    path.addEllipse(ellipse->rect());
  else if (auto* rect = dynamic_cast<const QGraphicsRectItem*>(&shape))
    path.addRect(rect->rect());
  else if (auto* polygon = dynamic_cast<const QGraphicsPolygonItem*>(&shape))
    path.addPolygon(polygon->polygon());
  else if (auto* drawn = dynamic_cast<const QGraphicsPathItem*>(&shape))
    path = drawn->path();
  return path;
}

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
      if (body.intersects(visible)) scene.bodies.push_back({body, std::nullopt});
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
  for (QGraphicsItem* item : canvas._scene()->items(visible)) {
    if (!item->isVisible()) continue;
    if (auto* node = dynamic_cast<quorvel::ui::NodeUI*>(item)) {
      scene.bodies.push_back({node->mapRectToScene(QRectF(QPointF(0, 0), node->size())), node->shadow_config});
    } else if (auto* port = dynamic_cast<quorvel::ui::PortUI*>(item)) {
      if (auto* shape = port->port_shape(); shape && shape->isVisible())
        scene.shapes.push_back({shape->sceneTransform().map(local_path(*shape)), shape->pen(), shape->brush()});
    } else if (auto* label = dynamic_cast<quorvel::ui::PaintedLabel*>(item)) {
      if (label->text().isEmpty()) continue;
      const QLabel& look = label->styled_label();
      scene.texts.push_back({label->sceneBoundingRect(), int(label->alignment()), label->text(), look.font(),
                             look.palette().color(QPalette::WindowText)});
    } else if (auto* editor = dynamic_cast<quorvel::ui::NodeEditorWidget*>(item)) {
      const QRectF area = editor->sceneBoundingRect();
      scene.editors.push_back({area.adjusted(0.5, 0.5, -0.5, -0.5), editor->border_radius, QColor(editor->bg_color),
                               QColor(editor->border_color)});
      scene.texts.push_back({area.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                             quorvel::ui::editor_text_of(editor->get_value()), canvas.viewport()->font(),
                             QColor(editor->text_color)});
    } else if (item->type() == quorvel::ui::grid_item_types::CONNECTION) {
      if (auto* wire = dynamic_cast<QGraphicsPathItem*>(item))
        scene.curves.emplace_back(wire->pen(), wire->mapToScene(wire->path()));
    }
  }
  return scene;
}

constexpr double kCorner = 12.0;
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
  for (const Body& body : scene.bodies) {
    if (body.shadow) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(body.shadow->color);
      painter.drawRoundedRect(body.rect.translated(body.shadow->offset_x, body.shadow->offset_y), kCorner, kCorner);
    }
    QPainterPath outline;
    outline.addRoundedRect(body.rect, kCorner, kCorner);
    painter.setPen(QPen(scene.outline, 2.0));
    painter.setBrush(scene.fill);
    painter.drawPath(outline);
    const QRectF band(body.rect.topLeft(), QSizeF(body.rect.width(), kHeader));
    QBrush header;
    if (scene.header_brush) {
      header = *scene.header_brush;
    } else {
      QLinearGradient gradient(band.topLeft(), band.bottomLeft());
      QColor top = scene.outline, bottom = scene.outline;
      top.setAlpha(80);
      bottom.setAlpha(0);
      gradient.setColorAt(0.0, top);
      gradient.setColorAt(1.0, bottom);
      header = QBrush(gradient);
    }
    painter.save();
    painter.setClipPath(outline);
    painter.setPen(Qt::NoPen);
    painter.setBrush(header);
    painter.drawRect(band);
    painter.restore();
  }
  for (const Shape& shape : scene.shapes) {
    painter.setPen(shape.pen);
    painter.setBrush(shape.brush);
    painter.drawPath(shape.path);
  }
  for (const Editor& editor : scene.editors) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(editor.fill);
    painter.drawRoundedRect(editor.area, editor.radius, editor.radius);
    painter.setPen(QPen(editor.border, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(editor.area, editor.radius, editor.radius);
  }
  for (const Text& text : scene.texts) {
    painter.setFont(text.font);
    painter.setPen(text.color);
    painter.drawText(text.rect, text.flags, text.text);
  }
  painter.end();
  return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace quorvel::bench
