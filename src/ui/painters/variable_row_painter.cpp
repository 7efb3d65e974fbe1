#include "ui/painters/variable_row_painter.h"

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

constexpr double ROW_RADIUS = 8.0;

const painters::DefaultStops& modern_default_stops() {
  static const painters::DefaultStops stops = {{0.0, "rgba(255, 255, 255, 0.1)"}, {1.0, "rgba(255, 255, 255, 0.0)"}};
  return stops;
}

}  // namespace

VariablePainter::VariablePainter() { update_theme(); }

void VariablePainter::update_theme() { app_theme_ = DataManager::get_data("theme"); }

const VariablePainter::Json& VariablePainter::var_conf() const {
  return painters::section(*app_theme_, {"components", "sidebar", "variable"});
}

const VariablePainter::Json& VariablePainter::node_graph_conf() const {
  return painters::section(*app_theme_, {"components", "node_graph"});
}

std::pair<double, std::string> VariablePainter::_parse_border(const Json& border_conf,
                                                               const std::string& fallback_color) {
  auto border = painters::ThemeBorder::parse(border_conf).value_or(painters::ThemeBorder{1.0, fallback_color});
  return {border.width, std::move(border.color)};
}

void VariablePainter::paint(const QWidget& variable_widget, QPainter* painter, const QStyleOption*, QWidget*) const {
  const auto* row = dynamic_cast<const PaintedVariableRow*>(&variable_widget);
  paint_row(QSizeF(variable_widget.size()), row && row->is_selected(), row && row->is_hovered(), painter);
}

void VariablePainter::paint_row(const QSizeF& size, bool selected, bool hovered, QPainter* painter) const {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRectF rect = QRectF(QPointF(0, 0), size).adjusted(1, 1, -1, -1);
  QPainterPath path;
  path.addRoundedRect(rect, ROW_RADIUS, ROW_RADIUS);
  const std::string material = theme::text_or(var_conf(), "material", "default");
  if (material == "glass") _paint_glass_style(painter, path, rect, selected, hovered);
  else if (material == "modern") _paint_modern_style(painter, path, rect, selected, hovered);
  else _paint_default_style(painter, path, rect, selected, hovered);
  painter->restore();
}

namespace {

// A selected row's border: the row section's select_border, or the shipped one.
std::pair<double, std::string> select_border(const nlohmann::ordered_json& row) {
  const auto shipped = painters::theme_border(nullptr, {"components", "sidebar", "variable", "select_border"});
  auto it = row.find("select_border");
  if (it == row.end()) return {shipped.width, shipped.color};
  return VariablePainter::_parse_border(*it, shipped.color);
}

QColor state_color(const nlohmann::ordered_json& row, bool selected, bool hovered) {
  if (selected) return theme_color(row, "select_color", "rgba(56, 189, 248, 0.15)");
  if (hovered) return theme_color(row, "hover_background_color", "rgba(255, 255, 255, 0.08)");
  return theme_color(row, "background_color", "rgba(255, 255, 255, 0.05)");
}

}  // namespace

void VariablePainter::_paint_default_style(QPainter* painter, const QPainterPath& path, const QRectF&, bool selected,
                                           bool hovered) const {
  const Json& row = var_conf();
  painter->fillPath(path, state_color(row, selected, hovered));
  auto [width, color] = selected ? select_border(row)
                                 : std::pair<double, std::string>(1.0, "rgba(0, 0, 0, 0.1)");
  if (width > 0) painter->strokePath(path, QPen(ColorUtils::parse_color(color), width));
}

void VariablePainter::_paint_modern_style(QPainter* painter, const QPainterPath& path, const QRectF& rect,
                                          bool selected, bool hovered) const {
  const Json& row = var_conf();
  const Json& modern = painters::section(node_graph_conf(), {"styles", "modern"});
  painter->fillPath(path, state_color(row, selected, hovered));
  painters::fill_header_gradient(painter, path, rect, modern, modern_default_stops());
  if (selected) {
    const auto color = select_border(row).second;
    painter->strokePath(path, QPen(ColorUtils::parse_color(color),
                                   theme::pixel_length(theme::find_member(modern, {"border_width"})).value_or(2)));
  } else {
    painter->strokePath(path, QPen(ColorUtils::parse_color("rgba(255, 255, 255, 0.15)"), 1.0));
  }
}

void VariablePainter::_paint_glass_style(QPainter* painter, const QPainterPath& path, const QRectF& rect,
                                         bool selected, bool hovered) const {
  const Json& row = var_conf();
  const Json& glass = painters::section(node_graph_conf(), {"styles", "glass", "material"});
  QColor base = state_color(row, selected, hovered);
  if (base.isValid())
    base.setAlphaF(std::clamp(
        base.alphaF() * theme::number(theme::find_member(glass, {"background_opacity"})).value_or(0.3) * 3, 0.0, 1.0));
  painter->fillPath(path, base);

  QLinearGradient tint(rect.topLeft(), rect.bottomLeft());
  tint.setColorAt(0.0, QColor(255, 255, 255, 40));
  tint.setColorAt(0.5, QColor(255, 255, 255, 10));
  tint.setColorAt(1.0, QColor(0, 0, 0, 15));
  painter->fillPath(path, tint);

  QLinearGradient shine(rect.topLeft(), rect.topRight());
  shine.setColorAt(0.0, QColor(255, 255, 255, 0));
  shine.setColorAt(0.5, QColor(255, 255, 255, 100));
  shine.setColorAt(1.0, QColor(255, 255, 255, 0));
  QPainterPath line;
  line.moveTo(rect.left() + 10, rect.top() + 2);
  line.lineTo(rect.left() + rect.width() - 10, rect.top() + 2);
  QPen shine_pen(QBrush(shine), 1.5);
  shine_pen.setCapStyle(Qt::RoundCap);
  painter->strokePath(line, shine_pen);

  if (selected) {
    const auto color = select_border(row).second;
    painter->strokePath(path, QPen(ColorUtils::parse_color(color), 2.0));
  } else {
    painter->strokePath(path, QPen(theme_color(glass, "border_highlight_color", "rgba(255, 255, 255, 0.4)"), 1.0));
  }
}

}  // namespace quorvel::ui
