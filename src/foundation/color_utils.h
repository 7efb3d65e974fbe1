#pragma once
// Theme colour values turned into Qt paint objects: colour texts, gradient
// objects and shadow objects of the theme document. Stateless; every call
// parses afresh (painters keep what they parsed). The one reader of colour
// texts: what the program paints from a theme text is the colour Qt's style
// sheets show for the same text.

#include <QBrush>
#include <QColor>
#include <QRectF>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

class ColorUtils {
 public:
  ColorUtils() = delete;

  // Colour text, in this order: "transparent" in any letter case; the
  // lower-case "rgba(r, g, b, a)" with r, g, b of 1-3 digits on 0..255 and a
  // a fraction up to 1, or above 1 a value on the 0..255 scale, as Qt's style
  // sheets read it ("rgba(0, 0, 0, 30)" is 30 of 255; nothing is clamped: Qt
  // decides, so an alpha above 255 gives an invalid colour); otherwise Qt's
  // name parser ("#rgb", "#rrggbb", "#aarrggbb" with the alpha first, as style
  // sheets read it too, 9 and 12 digits, SVG names). Unreadable text, the
  // "rgb(...)" form and upper-case "RGBA(...)" give an invalid colour without
  // a message. Throws std::invalid_argument when the rgba alpha is not a
  // decimal number ("1.2.3", ".").
  static QColor parse_color(const std::string& color_str);
  static QColor parse_color(const QString& color_str);
  static QColor parse_color(const QColor& color) { return color; }
  // A JSON value: text as above; any other value gives an invalid colour.
  static QColor parse_color(const nlohmann::ordered_json& value);
  // The same, for painters that cannot stop at a bad text: an invalid colour
  // where parse_color would throw.
  static QColor parse_color_or_invalid(const QString& color_str);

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
