/*
 * Paints the sidebar's panel: a rounded path is built from the panel section, then one of three
 * materials lays a base fill, its overlays and a border along that path. update_theme only fetches
 * the document; unlike the node painter, this one looks up and parses theme values on every paint.
 * The modern and glass materials also read the node graph's style records, so a change there
 * alters the sidebar as well.
 */
#include "ui/painters/sidebar_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QWidget>
#include <algorithm>

#include "foundation/color_utils.h"
#include "ui/painters/material_paint.h"
#include "ui/painters/painter_theme.h"

namespace quorvel::ui {

namespace {

using painters::theme_color;

constexpr double DEFAULT_RADIUS = 20.0;

const painters::DefaultStops& modern_default_stops() {
  // Built once and shared; the stops apply only when the modern style has no `stops` array of its
  // own.
  static const painters::DefaultStops stops = {
      {0.0, "rgba(255, 255, 255, 0.1)"}, {0.3, "rgba(255, 255, 255, 0.02)"}, {1.0, "rgba(0, 0, 0, 0.05)"}};
  return stops;
}

// The base fill of every style; the glass style raises a colour's opacity.
void fill_base(QPainter* painter, const QPainterPath& path, const QRectF& rect, const nlohmann::ordered_json& panel,
               std::optional<double> raise_opacity) {
  // A gradient entry wins over background_color even when it is malformed, and it returns before
  // the opacity step, so `raise_opacity` has no effect on gradients.
  if (auto it = panel.find("background_gradient_dict"); it != panel.end()) {
    QBrush brush(Qt::transparent);
    try {
      brush = ColorUtils::parse_gradient(*it, rect);
    } catch (const std::invalid_argument&) {
      // A malformed gradient paints nothing rather than failing the paint.
    }
    painter->fillPath(path, brush);
    return;
  }
  QColor color = theme_color(panel, "background_color", "#2e2e2e");
  // The raise is relative to the colour's own alpha: with 0.3, an alpha of 0.5 becomes 0.65, while
  // 0.9 would become 1.17 and is capped at 1.0. An opaque colour stays as it is.
  if (raise_opacity && color.isValid()) color.setAlphaF(std::min(color.alphaF() * (1.0 + *raise_opacity), 1.0));
  painter->fillPath(path, color);
}

}  // namespace

SidebarPainter::SidebarPainter() { update_theme(); }

void SidebarPainter::update_theme() { app_theme_ = DataManager::get_data("theme"); }

const SidebarPainter::Json& SidebarPainter::panel_conf() const {
  // Refers into the document held by app_theme_, so the reference must not be kept across
  // update_theme.
  return painters::section(*app_theme_, {"components", "sidebar", "panel"});
}

std::pair<double, std::string> SidebarPainter::_parse_border(const Json& border_str) {
  // An absent border arrives as null, which holds no border, so the shipped panel's border takes
  // its place.
  auto border = painters::theme_border(border_str, {"components", "sidebar", "panel", "border"});
  return {border.width, std::move(border.color)};
}

double SidebarPainter::corner_radius(const Json& panel) {
  return theme::pixel_length(theme::find_member(panel, {"border_radius"})).value_or(DEFAULT_RADIUS);
}

void SidebarPainter::paint(const QWidget& sidebar, QPainter* painter, const QStyleOption*, QWidget*) const {
  // The widget supplies only its size; paint_rect can draw the same panel without one.
  paint_rect(QRectF(0, 0, sidebar.width(), sidebar.height()), painter);
}

void SidebarPainter::paint_rect(const QRectF& rect, QPainter* painter) const {
  // Confines the antialiasing hint to the panel, since the painter belongs to the caller.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const Json& panel = panel_conf();
  const double radius = corner_radius(panel);
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  // Any name other than "glass" or "modern" is painted in the default style.
  const std::string material = theme::text_or(panel, "material", "default");
  if (material == "glass") _paint_glass_style(painter, path, rect, panel, *app_theme_);
  else if (material == "modern") _paint_modern_style(painter, path, rect, panel, *app_theme_);
  else _paint_default_style(painter, path, rect, panel);
  painter->restore();
}

void SidebarPainter::_paint_default_style(QPainter* painter, const QPainterPath& path, const QRectF& rect,
                                          const Json& panel) const {
  fill_base(painter, path, rect, panel, std::nullopt);
  const auto [width, color] = _parse_border(panel.value("border", Json()));
  // A QPen of width 0 still draws a one-pixel line in Qt, so a zero width has to skip the stroke
  // to give no border.
  if (width > 0) painter->strokePath(path, QPen(ColorUtils::parse_color(color), width));
}

void SidebarPainter::_paint_modern_style(QPainter* painter, const QPainterPath& path, const QRectF& rect,
                                         const Json& panel, const Json& app_theme) const {
  const Json& modern = painters::section(app_theme, {"components", "node_graph", "styles", "modern"});
  fill_base(painter, path, rect, panel, std::nullopt);
  painters::fill_header_gradient(painter, path, rect, modern, modern_default_stops());
  // Width and colour have different sources here: the width is the modern style's border_width, or
  // 2 without one, and the panel's border gives only the colour.
  const double width = theme::pixel_length(theme::find_member(modern, {"border_width"})).value_or(2);
  const auto color = _parse_border(panel.value("border", Json())).second;
  painter->strokePath(path, QPen(ColorUtils::parse_color(color), width));
}

void SidebarPainter::_paint_glass_style(QPainter* painter, const QPainterPath& path, const QRectF& rect,
                                        const Json& panel, const Json& app_theme) const {
  const Json& glass = painters::section(app_theme, {"components", "node_graph", "styles", "glass", "material"});
  // background_opacity serves as the relative raise for fill_base, not as the alpha itself as in
  // the node painter. A larger value makes a translucent panel more opaque.
  fill_base(painter, path, rect, panel, theme::number(theme::find_member(glass, {"background_opacity"})).value_or(0.3));

  QLinearGradient tint(rect.topLeft(), rect.bottomLeft());
  // A faint white wash that thins out by 40 percent of the height and turns to a slight darkening
  // at the bottom.
  tint.setColorAt(0.0, QColor(255, 255, 255, 30));
  tint.setColorAt(0.4, QColor(255, 255, 255, 8));
  tint.setColorAt(1.0, QColor(0, 0, 0, 20));
  painter->fillPath(path, tint);

  _draw_glass_shine(painter, rect);

  const QColor highlight = theme_color(glass, "border_highlight_color", "rgba(255, 255, 255, 0.4)");
  // Only the width comes from the panel's border; the colour is the glass material's highlight.
  const double width = _parse_border(panel.value("border", Json())).first;
  painter->strokePath(path, QPen(highlight, width));

  // Drawn last, because its one-unit line follows the same path as the highlight and would be
  // covered by it.
  _draw_glass_edge_lighting(painter, path, rect);
}

void SidebarPainter::_draw_glass_shine(QPainter* painter, const QRectF& rect) const {
  painter->save();
  // The gradient spans the whole rectangle while the line is inset by 30 at each end, so the line
  // does not start fully clear. At a width of 300 it runs from 30 to 270 and begins at a tenth of
  // the gradient, with alpha 36, rising to 180 in the middle.
  QLinearGradient shine(QPointF(rect.left(), rect.top()), QPointF(rect.right(), rect.top()));
  shine.setColorAt(0.0, QColor(255, 255, 255, 0));
  shine.setColorAt(0.5, QColor(255, 255, 255, 180));
  shine.setColorAt(1.0, QColor(255, 255, 255, 0));
  QPainterPath line;
  line.moveTo(rect.left() + 30, rect.top() + 2);
  line.lineTo(rect.right() - 30, rect.top() + 2);
  QPen pen(QBrush(shine), 2.0);
  pen.setCapStyle(Qt::RoundCap);
  painter->strokePath(line, pen);
  painter->restore();
}

void SidebarPainter::_draw_glass_edge_lighting(QPainter* painter, const QPainterPath& path, const QRectF& rect) const {
  painter->save();
  // Runs corner to corner, so the edge is light at the top left and dark at the bottom right, with
  // faint values between 15 and 85 percent.
  QLinearGradient edge(rect.topLeft(), rect.bottomRight());
  edge.setColorAt(0.0, QColor(255, 255, 255, 120));
  edge.setColorAt(0.15, QColor(255, 255, 255, 20));
  edge.setColorAt(0.85, QColor(0, 0, 0, 20));
  edge.setColorAt(1.0, QColor(0, 0, 0, 60));
  painter->strokePath(path, QPen(QBrush(edge), 1.0));
  painter->restore();
}

}  // namespace quorvel::ui
