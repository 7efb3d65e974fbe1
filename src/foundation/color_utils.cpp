#include "foundation/color_utils.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QtGlobal>
#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>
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

// ---- colour texts as style sheets read them ----------------------------------

// The blanks of a style sheet.
bool is_css_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view css_trimmed(std::string_view text) {
  while (!text.empty() && is_css_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_css_blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
         });
}

// One word of letters (a colour name), or "#" and hexadecimal digits: what
// a sheet hands to Qt's name parser as one value.
bool is_name_or_hash(std::string_view text) {
  if (text.front() == '#')
    return text.size() > 1 && std::all_of(text.begin() + 1, text.end(), is_hex_digit);
  return std::all_of(text.begin(), text.end(), is_letter);
}

// One term of a colour function: a number with an optional sign ("10",
// "-0.5", ".5", "1."), as a percentage when "%" follows it. Reads from
// `at`, which it moves past the term; nullopt when there is none.
std::optional<double> colour_term(std::string_view text, size_t& at) {
  size_t i = at;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t digits = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  bool any = i > digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const size_t fraction = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    any = any || i > fraction;
  }
  if (!any) return std::nullopt;
  double value = 0;
  const auto [stop, error] = std::from_chars(text.data() + digits, text.data() + i, value);
  // Digits beyond any double's range: no channel can hold them.
  if (stop != text.data() + i || error != std::errc()) value = std::numeric_limits<double>::infinity();
  if (negative) value = -value;
  if (i < text.size() && text[i] == '%') {
    ++i;
    value *= 255. / 100.;
  }
  at = i;
  return value;
}

// The terms of "t, t, t)" (or "/" between them), blanks allowed around
// each; nullopt unless the text ends at the closing parenthesis.
std::optional<std::vector<double>> colour_terms(std::string_view inside) {
  std::vector<double> terms;
  size_t at = 0;
  auto skip_blanks = [&] {
    while (at < inside.size() && is_css_blank(inside[at])) ++at;
  };
  for (;;) {
    skip_blanks();
    const auto term = colour_term(inside, at);
    if (!term || terms.size() == 4) return std::nullopt;
    terms.push_back(*term);
    skip_blanks();
    if (at == inside.size()) return std::nullopt;
    const char next = inside[at++];
    if (next == ')') break;
    if (next != ',' && next != '/') return std::nullopt;
  }
  if (at != inside.size()) return std::nullopt;
  return terms;
}

// A channel as a sheet takes it: the number rounded to whole units.
std::optional<int> whole_channel(double value) {
  if (!(std::abs(value) < 1e6)) return std::nullopt;
  return qRound(value);
}

// The colour of a function's terms, or an invalid colour.
QColor function_color(std::string_view name, std::string_view inside) {
  enum class Model { rgb, hsv, hsl };
  Model model;
  if (name.starts_with("rgb"))
    model = Model::rgb;
  else if (name.starts_with("hsv"))
    model = Model::hsv;
  else if (name.starts_with("hsl"))
    model = Model::hsl;
  else
    return QColor();
  const bool has_alpha = name.size() == 4 && name[3] == 'a';
  if (name.size() != 3 && !has_alpha) return QColor();
  const auto terms = colour_terms(inside);
  if (!terms || terms->size() != (has_alpha ? 4u : 3u)) return QColor();
  int channel[3];
  for (int i = 0; i < 3; ++i) {
    const auto whole = whole_channel((*terms)[i]);
    if (!whole) return QColor();
    channel[i] = *whole;
  }
  int alpha = 255;
  if (has_alpha) {
    // Up to 1 a fraction (1 is opaque), above it a count of 255.
    const double value = (*terms)[3];
    const auto whole = whole_channel(value);
    if (!whole) return QColor();
    alpha = *whole <= 1 ? int(value * 255.) : *whole;
  }
  auto within = [](int v, int low, int high) { return v >= low && v <= high; };
  // Checked here: Qt's constructors would say so on the console for each.
  if (!within(alpha, 0, 255) || !within(channel[1], 0, 255) || !within(channel[2], 0, 255)) return QColor();
  switch (model) {
    case Model::rgb:
      if (!within(channel[0], 0, 255)) return QColor();
      return QColor::fromRgb(channel[0], channel[1], channel[2], alpha);
    case Model::hsv:
      if (!within(channel[0], -1, 359)) return QColor();
      return QColor::fromHsv(channel[0], channel[1], channel[2], alpha);
    case Model::hsl:
      if (!within(channel[0], -1, 359)) return QColor();
      return QColor::fromHsl(channel[0], channel[1], channel[2], alpha);
  }
  return QColor();
}

}  // namespace

QColor ColorUtils::parse_color(std::string_view text) {
  text = css_trimmed(text);
  if (text.empty()) return QColor();
  if (equals_ignoring_case(text, "transparent")) return QColor(Qt::transparent);
  if (text.front() == '#' || is_letter(text.front())) {
    // A function: its name, then the terms in parentheses.
    const auto open = text.find('(');
    if (open != std::string_view::npos) return function_color(text.substr(0, open), text.substr(open + 1));
    if (!is_name_or_hash(text)) return QColor();
    return QColor::fromString(QLatin1String(text.data(), qsizetype(text.size())));
  }
  return QColor();
}

QColor ColorUtils::parse_color(const QString& color_str) {
  const std::string text = color_str.toStdString();
  return parse_color(std::string_view(text));
}

QColor ColorUtils::parse_color(const ordered_json& value) {
  if (value.is_string()) return parse_color(std::string_view(value.get_ref<const std::string&>()));
  return QColor();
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
