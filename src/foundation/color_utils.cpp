#include "foundation/color_utils.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "foundation/number_text.h"

namespace quorvel {
namespace {

using ordered_json = nlohmann::ordered_json;

// Python's float() of a JSON value: numbers and booleans, and text that
// spells a decimal number.
double to_float(const ordered_json& v, const char* what) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    const auto first = s.find_first_not_of(" \t\n\r\f\v");
    const auto last = s.find_last_not_of(" \t\n\r\f\v");
    if (first != std::string::npos)
      if (const auto d = read_decimal(std::string_view(s).substr(first, last - first + 1))) return *d;
  }
  throw std::invalid_argument(std::string(what) + " must be a number, not " + v.dump());
}

double member(const ordered_json& config, const char* key, double fallback) {
  if (!config.is_object()) return fallback;
  auto it = config.find(key);
  return it == config.end() ? fallback : to_float(*it, key);
}

}  // namespace

QColor ColorUtils::parse_color(const QString& color_str) {
  if (color_str.toLower() == QLatin1String("transparent")) return QColor(Qt::transparent);
  static const QRegularExpression rgba(QStringLiteral(
      "^rgba\\(\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*([\\d\\.]+)\\s*\\)$"));
  const auto match = rgba.match(color_str);
  if (match.hasMatch()) {
    const std::string alpha_text = match.captured(4).toStdString();
    // Digits and points only: a decimal number unless it has no digit or
    // more than one point.
    const std::optional<double> alpha = read_decimal(alpha_text);
    if (!alpha) throw std::invalid_argument("could not convert string to float: '" + alpha_text + "'");
    return QColor::fromRgbF(float(match.captured(1).toInt() / 255.0), float(match.captured(2).toInt() / 255.0),
                            float(match.captured(3).toInt() / 255.0), float(*alpha > 1.0 ? *alpha / 255.0 : *alpha));
  }
  return QColor::fromString(color_str);
}

QColor ColorUtils::parse_color(const std::string& color_str) {
  return parse_color(QString::fromStdString(color_str));
}

QColor ColorUtils::parse_color(const ordered_json& value) {
  if (value.is_string()) return parse_color(value.get<std::string>());
  return QColor();
}

QColor ColorUtils::parse_color_or_invalid(const QString& color_str) {
  try {
    return parse_color(color_str);
  } catch (const std::invalid_argument&) {
    return QColor();
  }
}

ColorUtils::GradientSpec ColorUtils::parse_gradient_spec(const ordered_json& gradient_config) {
  const ordered_json empty = ordered_json::object();
  const ordered_json& config = gradient_config.is_object() ? gradient_config : empty;
  GradientSpec spec;
  auto stops_it = config.find("stops");
  const bool has_stops = stops_it != config.end() && !stops_it->is_null() &&
                         !(stops_it->is_boolean() && !stops_it->get<bool>()) &&
                         !((stops_it->is_array() || stops_it->is_object()) && stops_it->empty()) &&
                         !(stops_it->is_string() && stops_it->get_ref<const std::string&>().empty());
  if (!has_stops) return spec;
  spec.has_stops = true;

  auto type_it = config.find("type");
  spec.radial = type_it != config.end() && type_it->is_string() && *type_it == "radial";
  if (spec.radial) {
    spec.cx = member(config, "cx", 0.5);
    spec.cy = member(config, "cy", 0.5);
    spec.radius = member(config, "radius", 0.5);
    spec.fx = member(config, "fx", spec.cx);
    spec.fy = member(config, "fy", spec.cy);
  } else {
    spec.start_x = member(config, "start_x", 0.0);
    spec.start_y = member(config, "start_y", 0.0);
    spec.end_x = member(config, "end_x", 0.0);
    spec.end_y = member(config, "end_y", 1.0);
  }
  if (!stops_it->is_array()) throw std::invalid_argument("gradient stops must be a list of [position, colour]");
  for (const auto& stop : *stops_it) {
    if (!stop.is_array() || stop.size() != 2)
      throw std::invalid_argument("a gradient stop must be [position, colour], not " + stop.dump());
    spec.stops.emplace_back(to_float(stop[0], "a gradient stop position"), parse_color(stop[1]));
  }
  return spec;
}

QBrush ColorUtils::GradientSpec::brush(const BoundingBox& bounding_box) const {
  if (!has_stops) return QBrush(QColor(Qt::transparent));
  double width = 0.0, height = 100.0, x = 0.0, y = 0.0;
  if (const double* number = std::get_if<double>(&bounding_box)) {
    height = *number;
  } else {
    const QRectF& rect = std::get<QRectF>(bounding_box);
    width = rect.width();
    height = rect.height();
    x = rect.x();
    y = rect.y();
  }
  QGradient gradient;
  if (radial)
    gradient = QRadialGradient(QPointF(x + width * cx, y + height * cy), radius * std::max(width, height),
                               QPointF(x + width * fx, y + height * fy));
  else
    gradient = QLinearGradient(QPointF(x + width * start_x, y + height * start_y),
                               QPointF(x + width * end_x, y + height * end_y));
  // One by one, as the record lists them: a later stop at the same position
  // replaces the earlier one and Qt drops positions outside 0..1.
  for (const auto& [position, color] : stops) gradient.setColorAt(position, color);
  return QBrush(gradient);
}

QBrush ColorUtils::parse_gradient(const ordered_json& gradient_config, const BoundingBox& bounding_box) {
  return parse_gradient_spec(gradient_config).brush(bounding_box);
}

ColorUtils::Shadow ColorUtils::parse_shadow_config(const ordered_json& shadow_config) {
  Shadow shadow;
  const bool is_object = shadow_config.is_object();
  auto color_it = is_object ? shadow_config.find("color") : shadow_config.end();
  shadow.color = (is_object && color_it != shadow_config.end()) ? parse_color(*color_it) : QColor("#000000");
  shadow.blur_radius = member(shadow_config, "blur_radius", 10.0);
  shadow.offset_x = member(shadow_config, "offset_x", 0.0);
  shadow.offset_y = member(shadow_config, "offset_y", 0.0);
  return shadow;
}

}  // namespace quorvel
