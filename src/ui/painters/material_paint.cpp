/*
 * Turns members of a theme section into Qt paint: one colour with a fallback text, and a
 * top-to-bottom gradient filled into a path. Both functions look the members up on each call and
 * keep no parsed result.
 */
#include "ui/painters/material_paint.h"

#include <QLinearGradient>
#include <QPainter>

#include "foundation/color_utils.h"
#include "foundation/json_truth.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui::painters {

QColor theme_color(const Json& section, const char* key, const char* fallback) {
  auto it = section.find(key);
  return ColorUtils::parse_color(it == section.end() ? Json(fallback) : *it);
}

void fill_header_gradient(QPainter* painter, const QPainterPath& path, const QRectF& rect, const Json& style_section,
                          const DefaultStops& default_stops) {
  static const Json empty = Json::object();
  auto gradient_it = style_section.find("header_gradient");
  const Json& header = gradient_it != style_section.end() && gradient_it->is_object() ? *gradient_it : empty;
  auto enabled = header.find("enabled");
  // An absent `enabled` counts as on here, whereas the node painter's cached header treats it as
  // off.
  if (enabled != header.end() && !json_truth(*enabled)) return;
  QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
  auto stops = header.find("stops");
  // A `stops` array replaces the defaults as a whole; an entry without two items or a numeric
  // position is skipped, not replaced by a default.
  if (stops != header.end() && stops->is_array()) {
    for (const Json& stop : *stops)
      if (stop.is_array() && stop.size() >= 2)
        if (const auto position = theme::number(stop[0]))
          gradient.setColorAt(*position, ColorUtils::parse_color(stop[1]));
  } else {
    for (const auto& [position, color] : default_stops) gradient.setColorAt(position, ColorUtils::parse_color(color));
  }
  painter->fillPath(path, gradient);
}

}  // namespace quorvel::ui::painters
