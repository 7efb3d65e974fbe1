#pragma once
// Theme colour values turned into Qt paint objects: colour texts, gradient
// objects and shadow objects of the theme document. Stateless; every call
// parses afresh (painters keep what they parsed). The one reader of colour
// texts: what the program paints from a theme text is the colour Qt's style
// sheets show for the same text, and a text they cannot read is no colour.

#include <QBrush>
#include <QColor>
#include <QRectF>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

class ColorUtils {
 public:
  ColorUtils() = delete;

  // Colour text, read as Qt's style sheets read it, blanks around it
  // allowed: "transparent" in any letter case; a colour name or a hash
  // sign with 3, 6, 8 (alpha first), 9 or 12 hexadecimal digits, through
  // Qt's name parser; or one of the lower-case functions rgb() and hsv()
  // and hsl() with three terms, rgba(), hsva() and hsla() with four, each
  // term a decimal number (an optional sign, no exponent) or a percentage of
  // 255, separated by "," or "/". A channel is its number rounded to whole
  // units and must lie within Qt's bounds (0 to 255; a hue -1 to 359); an
  // alpha that rounds to 1 or less is a fraction of 255 (0.5 is 127), above
  // that a count on the 0 to 255 scale. Anything else gives an invalid
  // colour, never an error: upper-case function names, rgb() with four
  // terms, a channel out of bounds, "#12345", trailing text, palette(...)
  // (which takes the colour of the widget it styles, unknown here).
  static QColor parse_color(std::string_view color_str);
  static QColor parse_color(const std::string& color_str) { return parse_color(std::string_view(color_str)); }
  static QColor parse_color(const char* color_str) { return parse_color(std::string_view(color_str)); }
  static QColor parse_color(const QString& color_str);
  static QColor parse_color(const QColor& color) { return color; }
  // A JSON value: text as above; any other value gives an invalid colour.
  static QColor parse_color(const nlohmann::ordered_json& value);
  // Whether `value` is a text that reads as a colour.
  static bool is_color(const nlohmann::ordered_json& value) { return parse_color(value).isValid(); }

  // The box a gradient is laid over: a rectangle, or a number that gives
  // the height only (width 0, offsets 0).
  using BoundingBox = std::variant<double, QRectF>;

  // A brush holding a QLinearGradient (default, top to bottom) or, for
  // `type` "radial", a QRadialGradient, in the caller's coordinates. No or
  // empty `stops` gives a transparent solid brush. Throws
  // std::invalid_argument when a stop is not a [position, colour] pair or a
  // position or coordinate is not a number.
  static QBrush parse_gradient(const nlohmann::ordered_json& gradient_config,
                               const BoundingBox& bounding_box = 100.0);

  // The same gradient record read once and laid over a box later, for
  // painters whose box changes from one paint to the next (no text is read
  // when the brush is made). parse_gradient(c, box) is
  // parse_gradient_spec(c).brush(box); the same errors, thrown here.
  struct GradientSpec {
    bool has_stops = false;  // false: the brush is transparent
    bool radial = false;
    double start_x = 0, start_y = 0, end_x = 0, end_y = 1;  // linear
    double cx = 0.5, cy = 0.5, radius = 0.5, fx = 0.5, fy = 0.5;  // radial
    std::vector<std::pair<double, QColor>> stops;  // in record order
    QBrush brush(const BoundingBox& bounding_box = 100.0) const;
  };
  static GradientSpec parse_gradient_spec(const nlohmann::ordered_json& gradient_config);

  struct Shadow {
    QColor color;              // "color", default "#000000"
    double blur_radius = 10;   // "blur_radius"
    double offset_x = 0;       // "offset_x"
    double offset_y = 0;       // "offset_y"
  };
  // Throws std::invalid_argument when a number member is not a number.
  static Shadow parse_shadow_config(const nlohmann::ordered_json& shadow_config);
};

}  // namespace quorvel
