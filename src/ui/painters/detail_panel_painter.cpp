/*
 * Paints the background of the details panel as a stack of layers worked out in advance from the
 * theme. Each update_theme, the constructor's included, empties the stack and lets one of three
 * styles push its fills, strokes and shine, the bottom one first. paint then replays them in that
 * order over one rounded outline and reads no theme values itself, so a changed theme shows only
 * after update_theme. The layers hold colours and stops, not finished brushes, because a
 * gradient's geometry follows the widget's size at each paint.
 */
#include "ui/painters/detail_panel_painter.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <algorithm>
#include <iostream>

#include "foundation/diagnostic_line.h"
#include "foundation/json_truth.h"
#include "ui/painters/painter_theme.h"

namespace quorvel::ui {
namespace {

using Json = nlohmann::ordered_json;

// The pointer leads into `record` and lasts only as long as it does. A record that is not an
// object gives null as well, since find then returns end().
const Json* member(const Json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

QGradientStops rgba_stops(std::initializer_list<std::pair<double, QColor>> stops) {
  QGradientStops out;
  for (const auto& [position, color] : stops) out.append({position, color});
  return out;
}

}  // namespace

// Linear gradients hold absolute coordinates, so the brush has to be made for the rectangle being
// painted. A gradient left without stops falls back on Qt's own, black to white.
QBrush DetailPanelPainter::Fill::brush(const QRectF& rect) const {
  switch (kind) {
    case Kind::solid:
      return QBrush(color);
    case Kind::record:
      return gradient.brush(rect);
    case Kind::vertical:
    case Kind::diagonal: {
      QLinearGradient linear(rect.topLeft(), kind == Kind::vertical ? rect.bottomLeft() : rect.bottomRight());
      // One by one: a later stop at the same position replaces the earlier
      // one and Qt drops positions outside 0..1.
      if (has_stops)
        for (const auto& stop : stops) linear.setColorAt(stop.first, stop.second);
      return QBrush(linear);
    }
  }
  return QBrush();
}

DetailPanelPainter::DetailPanelPainter() { update_theme(); }

void DetailPanelPainter::update_theme() {
  theme_ = DataManager::get_data(data_keys::THEME);
  prepare();
}

// Clearing the layers and resetting the radius come before anything that may throw, so after a
// failure no layer of the previous theme remains. theme_ is dereferenced outside the try and must
// be set by then.
void DetailPanelPainter::prepare() {
  layers_.clear();
  radius_ = 20.0;
  const Json& theme = *theme_;
  try {
    const Json& panel = theme::section(theme, {"components", "panels", "details", "main_widget"});
    radius_ = theme::pixel_length(member(panel, "border_radius")).value_or(20.0);
    // Any other name, or none, gets the default style.
    const std::string material = theme::text_or(panel, "material", "default");
    if (material == "glass")
      prepare_glass_style(panel, theme);
    else if (material == "modern")
      prepare_modern_style(panel, theme);
    else
      prepare_default_style(panel);
  } catch (const std::exception& error) {
    // What was prepared so far is still drawn; the rest is left out.
    diagnostic_error() << "Error in the details panel theme: " << error.what();
  }
}

// Must run before a style pushes anything else, as the first layer lies under the rest. A gradient
// wins where the panel gives both it and a colour.
void DetailPanelPainter::add_background(const Json& panel_conf) {
  Layer layer;
  if (const Json* gradient = member(panel_conf, "background_gradient_dict")) {
    layer.fill.kind = Fill::Kind::record;
    layer.fill.gradient = ColorUtils::parse_gradient_spec(*gradient);
  } else {
    const Json* color = member(panel_conf, "background_color");
    layer.fill.color = color ? ColorUtils::parse_color(*color) : QColor("#2e2e2e");
  }
  layers_.push_back(std::move(layer));
}

void DetailPanelPainter::prepare_default_style(const Json& panel_conf) {
  add_background(panel_conf);
  const auto [width, color_text] = _parse_border(theme::text_or(panel_conf, "border", ""));
  // A width of 0 has to be skipped here: Qt draws a pen of width 0 as a one-pixel line, not as
  // nothing.
  if (width > 0) {
    Layer stroke;
    stroke.kind = Layer::Kind::stroke;
    stroke.fill.color = ColorUtils::parse_color(color_text);
    stroke.width = width;
    layers_.push_back(std::move(stroke));
  }
}

void DetailPanelPainter::prepare_modern_style(const Json& panel_conf, const Json& app_theme) {
  const Json& modern = theme::section(app_theme, {"components", "node_graph", "styles", "modern"});
  add_background(panel_conf);

  const Json& sheen = theme::section(modern, {"header_gradient"});
  // A missing flag counts as on; only a value present and false leaves the sheen out.
  const Json* enabled = member(sheen, "enabled");
  if (!enabled || json_truth(*enabled)) {
    Layer layer;
    layer.fill.kind = Fill::Kind::vertical;
    // As the sidebar's header gradient reads them: a [position, colour]
    // pair the reader cannot take is left out.
    if (const Json* stops = member(sheen, "stops"); stops && stops->is_array()) {
      // Elements after the second are ignored.
      for (const Json& stop : *stops)
        if (stop.is_array() && stop.size() >= 2)
          if (const auto position = theme::number(stop[0]))
            layer.fill.stops.append({*position, ColorUtils::parse_color(stop[1])});
      // Asks about the theme's list, not the pairs that were kept: an empty list does not bring in
      // the built-in stops below, which stand in only where the list is missing or not an array.
      layer.fill.has_stops = !stops->empty();
    } else {
      layer.fill.stops = rgba_stops({{0.0, ColorUtils::parse_color("rgba(255, 255, 255, 0.1)")},
                                     {0.3, ColorUtils::parse_color("rgba(255, 255, 255, 0.02)")},
                                     {1.0, ColorUtils::parse_color("rgba(0, 0, 0, 0.05)")}});
    }
    layers_.push_back(std::move(layer));
  }

  // Pushed with or without the sheen, and last, so the outline lies over both fills.
  Layer stroke;
  stroke.kind = Layer::Kind::stroke;
  stroke.width = theme::pixel_length(member(modern, "border_width")).value_or(2);
  // Only the colour of the panel's border text counts here.
  stroke.fill.color = ColorUtils::parse_color(_parse_border(theme::text_or(panel_conf, "border", "")).second);
  layers_.push_back(std::move(stroke));
}

// Order matters: background, vertical gradient, shine, border, then the thin edge on top. A
// background given as a gradient keeps its own alpha; only a plain colour is adjusted.
void DetailPanelPainter::prepare_glass_style(const Json& panel_conf, const Json& app_theme) {
  const Json& glass = theme::section(app_theme, {"components", "node_graph", "styles", "glass", "material"});
  if (member(panel_conf, "background_gradient_dict")) {
    add_background(panel_conf);
  } else {
    const Json* color_value = member(panel_conf, "background_color");
    QColor color = color_value ? ColorUtils::parse_color(*color_value) : QColor("#2e2e2e");
    // With the fallback of 0.3 an alpha of 0.5 becomes 0.5 * 1.3 = 0.65, while 0.9 would give 1.17
    // and is clamped to 1, the most QColor takes.
    const double opacity = theme::number(member(glass, "background_opacity")).value_or(0.3);
    // Raises the colour's own alpha: an opaque colour stays opaque.
    color.setAlphaF(float(std::clamp(color.alphaF() * (1.0 + opacity), 0.0, 1.0)));
    Layer layer;
    layer.fill.color = color;
    layers_.push_back(std::move(layer));
  }

  Layer glass_gradient;
  glass_gradient.fill.kind = Fill::Kind::vertical;
  glass_gradient.fill.stops =
      rgba_stops({{0.0, QColor(255, 255, 255, 30)}, {0.4, QColor(255, 255, 255, 8)}, {1.0, QColor(0, 0, 0, 20)}});
  layers_.push_back(std::move(glass_gradient));

  Layer shine;
  shine.kind = Layer::Kind::shine;
  layers_.push_back(std::move(shine));

  Layer border;
  border.kind = Layer::Kind::stroke;
  const Json* highlight = member(glass, "border_highlight_color");
  border.fill.color = highlight ? ColorUtils::parse_color(*highlight)
                                : ColorUtils::parse_color("rgba(255, 255, 255, 0.4)");
  // Only the width of the panel's border text counts here.
  border.width = _parse_border(theme::text_or(panel_conf, "border", "")).first;
  layers_.push_back(std::move(border));

  // Follows the same outline as the border, so where that is wider than one pixel this runs along
  // its middle: light at the top left corner, dark at the bottom right.
  Layer edge;
  edge.kind = Layer::Kind::stroke;
  edge.fill.kind = Fill::Kind::diagonal;
  edge.fill.stops = rgba_stops({{0.0, QColor(255, 255, 255, 120)},
                                {0.15, QColor(255, 255, 255, 20)},
                                {0.85, QColor(0, 0, 0, 20)},
                                {1.0, QColor(0, 0, 0, 60)}});
  edge.width = 1.0;
  layers_.push_back(std::move(edge));
}

void DetailPanelPainter::paint(QWidget* widget, QPainter* painter, const QStyleOption*, QWidget*) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  // Not inset: the outer half of an outline falls outside the widget.
  const QRectF rect(0, 0, widget->width(), widget->height());
  // One path serves fills and strokes, so their edges coincide. Qt limits each radius to half the
  // side: 20 on a panel 30 high rounds only 15 vertically.
  QPainterPath path;
  path.addRoundedRect(rect, radius_, radius_, Qt::AbsoluteSize);
  for (const Layer& layer : layers_) {
    switch (layer.kind) {
      case Layer::Kind::fill:
        painter->fillPath(path, layer.fill.brush(rect));
        break;
      case Layer::Kind::stroke:
        // The part of the stroke outside `rect` lies past the ends of a linear gradient, where Qt
        // carries on the end colours.
        painter->strokePath(path, QPen(layer.fill.brush(rect), layer.width));
        break;
      case Layer::Kind::shine:
        _draw_glass_shine(painter, rect);
        break;
    }
  }
  painter->restore();
}

// The gradient spans the full width but the line stops 30 short of each side, so its ends are
// faint, not invisible: on a panel 300 wide they sit at 0.1, with alpha 180 * 0.1 / 0.5 = 36. The
// pen of 2 centred at 2 covers 1 to 3 below the top.
void DetailPanelPainter::_draw_glass_shine(QPainter* painter, const QRectF& rect) const {
  painter->save();
  QLinearGradient gradient(QPointF(rect.left(), rect.top()), QPointF(rect.right(), rect.top()));
  gradient.setColorAt(0.0, QColor(255, 255, 255, 0));
  gradient.setColorAt(0.5, QColor(255, 255, 255, 180));
  gradient.setColorAt(1.0, QColor(255, 255, 255, 0));
  QPen pen(QBrush(gradient), 2.0);
  pen.setCapStyle(Qt::RoundCap);
  painter->setPen(pen);
  // Not clipped to the outline: with a large radius the ends show beyond it.
  painter->drawLine(QPointF(rect.left() + 30, rect.top() + 2), QPointF(rect.right() - 30, rect.top() + 2));
  painter->restore();
}

// All three styles read the border text through here: the default one uses both halves, modern the
// colour, glass the width.
std::pair<double, std::string> DetailPanelPainter::_parse_border(const std::string& border_str) {
  auto border = painters::theme_border(border_str, {"components", "panels", "details", "main_widget", "border"});
  return {border.width, std::move(border.color)};
}

}  // namespace quorvel::ui
