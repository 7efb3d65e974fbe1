#pragma once
// Reading theme values the forgiving way the sidebar painters need (a value
// of the wrong kind falls back instead of failing a paint), and the header
// gradient both of them lay over their fill in the "modern" style.

#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace quorvel::ui::painters {

using Json = nlohmann::ordered_json;

// A colour text of the theme; a colour the parser cannot read (or a value
// that is no text) gives whatever the parser gives, never an exception.
QColor theme_color(const Json& value);
QColor theme_color(const std::string& text);
// `key` of `section` as a colour, `fallback` (a colour text) when absent.
QColor theme_color(const Json& section, const char* key, const char* fallback);
// `key` of `section` as a number (a JSON number only), `fallback` otherwise.
double theme_number(const Json& section, const char* key, double fallback);
// A text member, or the JSON text of any other value; `fallback` when absent.
std::string theme_text(const Json& section, const char* key, const std::string& fallback);

// A default stop list, [position, colour text] pairs.
using DefaultStops = std::vector<std::pair<double, const char*>>;
// Fills `path` with the vertical header gradient of a style section
// (`header_gradient` with `enabled` and `stops`), unless it is turned off.
void fill_header_gradient(QPainter* painter, const QPainterPath& path, const QRectF& rect, const Json& style_section,
                          const DefaultStops& default_stops);

}  // namespace quorvel::ui::painters
