#include "ui/painters/material_paint.h"

#include <QLinearGradient>
#include <QPainter>
#include <stdexcept>

#include "foundation/color_utils.h"
#include "foundation/json_truth.h"

namespace quorvel::ui::painters {

QColor theme_color(const std::string& text) {
  try {
    return ColorUtils::parse_color(text);
  } catch (const std::invalid_argument&) {
    return QColor();
  }
}

QColor theme_color(const Json& value) {
  return value.is_string() ? theme_color(value.get<std::string>()) : QColor();
}

QColor theme_color(const Json& section, const char* key, const char* fallback) {
  auto it = section.find(key);
  return it == section.end() ? theme_color(std::string(fallback)) : theme_color(*it);
}

double theme_number(const Json& section, const char* key, double fallback) {
  auto it = section.find(key);
  return it != section.end() && it->is_number() ? it->get<double>() : fallback;
}

std::string theme_text(const Json& section, const char* key, const std::string& fallback) {
  auto it = section.find(key);
  if (it == section.end()) return fallback;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

void fill_header_gradient(QPainter* painter, const QPainterPath& path, const QRectF& rect, const Json& style_section,
                          const DefaultStops& default_stops) {
  static const Json empty = Json::object();
  auto gradient_it = style_section.find("header_gradient");
  const Json& header = gradient_it != style_section.end() && gradient_it->is_object() ? *gradient_it : empty;
  auto enabled = header.find("enabled");
  if (enabled != header.end() && !json_truth(*enabled)) return;
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  auto stops = header.find("stops");
  if (stops != header.end() && stops->is_array()) {
    for (const Json& stop : *stops)
      if (stop.is_array() && stop.size() >= 2 && stop[0].is_number())
        gradient.setColorAt(stop[0].get<double>(), theme_color(stop[1]));
  } else {
    for (const auto& [position, color] : default_stops) gradient.setColorAt(position, theme_color(std::string(color)));
  }
  painter->fillPath(path, gradient);
}

}  // namespace quorvel::ui::painters
