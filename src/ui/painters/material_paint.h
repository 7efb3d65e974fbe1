#pragma once
// Colours of the sidebar painters' theme sections with a painter's own
// default, and the header gradient both of them lay over their fill in the
// "modern" style. Numbers and texts are read by the theme's one reader
// (ui/common/theme_values.h).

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

// `key` of `section` as a colour (ColorUtils), `fallback` (a colour text)
// when absent.
QColor theme_color(const Json& section, const char* key, const char* fallback);

// A default stop list, [position, colour text] pairs.
using DefaultStops = std::vector<std::pair<double, const char*>>;
// Fills `path` with the vertical header gradient of a style section
// (`header_gradient` with `enabled` and `stops`), unless it is turned off.
void fill_header_gradient(QPainter* painter, const QPainterPath& path, const QRectF& rect, const Json& style_section,
                          const DefaultStops& default_stops);

}  // namespace quorvel::ui::painters
