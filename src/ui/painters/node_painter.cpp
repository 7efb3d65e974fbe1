/*
 * Paints node items from values derived when the theme is loaded. update_theme picks the rendering
 * record, the active style and that style's record, and _cache_colors then derives colours, header
 * brush and glass values from them, so the order matters. initialize_node puts a shadow record on
 * the item, which paint and painted_outside read later. paint settles the colours from the node's
 * state and takes one of three routes: reroute knot, plain rectangles or the full stack of layers.
 * Values that are missing or cannot be parsed are mostly taken from the shipped theme.
 */
#include "ui/painters/node_painter.h"

#include <QGraphicsEffect>
#include <QGraphicsItem>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <exception>
#include <limits>

#include "foundation/json_truth.h"
#include "ui/painters/level_of_detail.h"
#include "ui/painters/painter_theme.h"

namespace quorvel::ui {
namespace {

using painters::section;
using Json = nlohmann::ordered_json;

constexpr double CORNER_RADIUS = 12.0;
// Equals CORNER_RADIUS plus GLOW_MARGIN (12 + 2), which keeps the glow's corners concentric with
// the body's. Change the three together.
constexpr double GLOW_RADIUS = 14.0;
constexpr double GLOW_MARGIN = 2.0;
constexpr double OUTLINE_WIDTH = 2.0;
constexpr double HEADER_HEIGHT = 45.0;
// Out of 255, so a node with its own colour entry is filled at about 71 percent opacity.
constexpr int OWN_COLOR_ALPHA = 180;
constexpr double REROUTE_HALO_MARGIN = 4.0;
constexpr double REROUTE_KNOT_INSET = 2.0;
constexpr double GLASS_EDGE_WIDTH = 1.5;
const QColor SELECTED_OUTLINE(0xff, 0xff, 0xff);
const QColor SELECTED_GLOW(255, 255, 255, 100);
const QColor ERROR_OUTLINE(0xff, 0x00, 0x55);
const QColor ERROR_GLOW(255, 0, 85, 100);
const QColor REROUTE_KNOT(0x88, 0x88, 0x88);

// `rendering` and `styles` live under node_graph.node first, then under
// node_graph; only a set record counts.
const Json& first_set_record(const Json& theme, std::string_view key) {
  static const Json empty = Json::object();
  // The first owner with a usable record wins whole; the two records are not merged. The result
  // refers into `theme` or to the static empty object, so a caller that keeps it beyond the
  // theme's life must copy it, as update_theme does.
  for (const Json* owner : {&section(theme, {"components", "node_graph", "node"}),
                            &section(theme, {"components", "node_graph"})}) {
    auto it = owner->find(std::string(key));
    if (it != owner->end() && it->is_object() && json_truth(*it)) return *it;
  }
  return empty;
}

// A non-object owner, an absent key and a value that is not an object all give the shared empty
// object, so calls can be nested without checks in between.
const Json& record_of(const Json& owner, const std::string& key) {
  static const Json empty = Json::object();
  if (!owner.is_object()) return empty;
  auto it = owner.find(key);
  return it != owner.end() && it->is_object() ? *it : empty;
}

// A colour the painter cannot do without: the theme's own, else the shipped
// theme's.
QColor required_color(const Json& theme, std::initializer_list<std::string_view> keys) {
  // Only a missing member leads to the shipped theme; one that is present is parsed as it stands.
  if (const Json* own = painters::find_member(theme, keys)) return ColorUtils::parse_color(*own);
  std::string dotted;
  for (std::string_view key : keys) dotted += (dotted.empty() ? "" : ".") + std::string(key);
  painters::warn_once("Warning: the theme has no '" + dotted + "'; using the shipped value.");
  const Json* shipped = painters::find_member(painters::shipped_theme(), keys);
  // With the member absent from both themes the result is an invalid QColor.
  return shipped ? ColorUtils::parse_color(*shipped) : QColor();
}

// The style record `name` of the shipped theme, looked up as the live one is.
const Json& shipped_style(const std::string& name) {
  return record_of(first_set_record(painters::shipped_theme(), "styles"), name);
}

// Reads one value of a style record; when the theme's value cannot be used,
// says so and reads the shipped theme's record of the same style instead.
template <typename Read>
auto with_shipped_fallback(const Json& own_record, const Json& shipped_record, const std::string& what,
                           Read read) -> decltype(read(own_record)) {
  // `read` signals an unusable value by throwing. A normal return, even an empty optional, is
  // final and the shipped record is not asked.
  try {
    return read(own_record);
  } catch (const std::exception& error) {
    painters::warn_once("Warning: the theme's " + what + " cannot be used (" + error.what() +
                        "); using the shipped value.");
  }
  try {
    return read(shipped_record);
  } catch (const std::exception&) {
    // This last call stands outside any try block, so `read` must accept an empty object without
    // throwing. The opacity reader, for instance, then gives 0.6.
    return read(Json::object());
  }
}

// Throws rather than returning a default, so that with_shipped_fallback can report the value and
// move on to the shipped record.
double number_of(const Json& value, const char* what) {
  if (const auto number = theme::number(value)) return *number;
  throw std::invalid_argument(std::string(what) + " must be a number, not " + value.dump());
}

// The clamp matters for the glass alpha, which is cached unclamped: an opacity of 1.5 is stored as
// 382 and becomes 255 here.
QColor with_alpha(QColor color, int alpha) {
  color.setAlpha(std::clamp(alpha, 0, 255));
  return color;
}

}  // namespace

bool is_reroute_record(const nlohmann::ordered_json& definition) {
  // The is_string test must come before get_ref, which throws on a value of another type.
  const auto* style = painters::find_member(definition, {"node_visuals", "style"});
  return style && style->is_string() && style->get_ref<const std::string&>() == "reroute";
}

NodeVisuals node_visuals_of(const nlohmann::ordered_json& definition) {
  NodeVisuals out;
  const auto* visuals = painters::find_member(definition, {"node_visuals"});
  if (!visuals || !visuals->is_object()) return out;
  if (auto it = visuals->find("border_color"); it != visuals->end()) out.border_color = ColorUtils::parse_color(*it);
  if (auto it = visuals->find("glow_color"); it != visuals->end()) out.glow_color = ColorUtils::parse_color(*it);
  // Presence alone counts, so a null node_color also sets the flag.
  out.has_node_color = visuals->contains("node_color");
  out.reroute = is_reroute_record(definition);
  return out;
}

NodePainter::NodePainter() { update_theme(); }

void NodePainter::update_theme() {
  app_theme_ = DataManager::get_data(data_keys::THEME);
  const Json& theme = *app_theme_;
  rendering_config_ = first_set_record(theme, "rendering");
  // A name that is not text is kept as its JSON text, so 5 becomes "5"; no name is an absent
  // member's "default".
  auto style_it = rendering_config_.find("active_style");
  if (style_it == rendering_config_.end())
    active_style_ = "default";
  else
    active_style_ = style_it->is_string() ? style_it->get<std::string>() : style_it->dump();
  // An unknown name still selects its own record under `styles`, but it is painted by the default
  // route: plain header band and no glass edge.
  style_ = active_style_ == "default" ? Style::default_style
           : active_style_ == "modern" ? Style::modern
           : active_style_ == "glass"  ? Style::glass
                                       : Style::other;
  // Must be set before _cache_colors, which reads both the style's name and this copy of its
  // record.
  active_style_config_ = record_of(first_set_record(theme, "styles"), active_style_);
  _cache_colors();
}

const NodePainter::Json& NodePainter::active_style_record() const { return active_style_config_; }

void NodePainter::_cache_colors() {
  default_border_color_ =
      required_color(*app_theme_, {"components", "node_graph", "node", "visuals", "default_node_color"});
  default_bg_color_ = required_color(*app_theme_, {"components", "node_graph", "node", "color"});

  const Json& style = active_style_record();
  const Json& shipped = shipped_style(active_style_);
  const std::string style_path = "style '" + active_style_ + "'";

  // An empty brush makes paint fall back to the header band tinted with the outline colour. A
  // gradient that is switched off gives that result directly, without trying the shipped one.
  cached_header_brush_ = with_shipped_fallback(
      record_of(style, "header_gradient"), record_of(shipped, "header_gradient"),
      style_path + " header_gradient", [](const Json& gradient) -> std::optional<QBrush> {
        auto enabled = gradient.find("enabled");
        if (enabled == gradient.end() || !json_truth(*enabled)) return std::nullopt;
        // A number as the box: 45 high, 0 wide, at the origin of the item.
        return ColorUtils::parse_gradient(gradient, HEADER_HEIGHT);
      });

  const Json& material = record_of(style, "material");
  const Json& shipped_material = record_of(shipped, "material");
  // Derived for every style, though paint applies it only for glass.
  glass_bg_alpha_ = with_shipped_fallback(material, shipped_material, style_path + " background_opacity",
                                          [](const Json& m) {
                                            auto it = m.find("background_opacity");
                                            const double opacity =
                                                it == m.end() ? 0.6 : number_of(*it, "background_opacity");
                                            // Truncated toward zero, as int() does; not clamped.
                                            const double alpha = std::clamp(
                                                opacity * 255.0, double(std::numeric_limits<int>::min()),
                                                double(std::numeric_limits<int>::max()));
                                            // The limits above keep the cast defined, since
                                            // converting a double outside int's range is
                                            // undefined. An opacity of 0.6 gives 153, and 0.5
                                            // gives 127.5, stored as 127.
                                            return static_cast<int>(alpha);
                                          });

  // paint draws the glass edge whenever this value is set and does not check the style again, so
  // the other styles must clear it after a theme change.
  if (style_ == Style::glass)
    glass_highlight_color_ = with_shipped_fallback(
        material, shipped_material, style_path + " border_highlight_color", [](const Json& m) {
          auto it = m.find("border_highlight_color");
          return it == m.end() ? ColorUtils::parse_color(std::string("rgba(255,255,255,0.3)"))
                               : ColorUtils::parse_color(*it);
        });
  else
    glass_highlight_color_.reset();
}

void NodePainter::initialize_node(PaintedNode& node_ui) const {
  QGraphicsItem& item = node_ui.painted_item();
  if (item.graphicsEffect()) item.setGraphicsEffect(nullptr);
  // Cleared first, so that the early returns below leave no shadow from an earlier call.
  node_ui.shadow_config.reset();
  auto enabled = rendering_config_.find("enable_shadows");
  if (enabled == rendering_config_.end() || !json_truth(*enabled)) return;
  const Json& style = active_style_record();
  // Has to live as long as `shadow`, which may refer to it.
  const Json empty = Json::object();
  auto own = style.find("shadow");
  const Json& shadow = own != style.end() ? *own : empty;
  // A style without a shadow ends here, even when the shipped style of that name has one. The
  // shipped record only stands in for a shadow that fails to parse.
  if (!json_truth(shadow)) return;
  const Json& shipped_shadow = record_of(shipped_style(active_style_), "shadow");
  node_ui.shadow_config = with_shipped_fallback(
      shadow, shipped_shadow, "style '" + active_style_ + "' shadow",
      [](const Json& s) -> std::optional<ColorUtils::Shadow> {
        // Covers the shipped or empty record on the fallback path; the theme's own record has
        // already passed this test.
        if (!json_truth(s)) return std::nullopt;
        return ColorUtils::parse_shadow_config(s);
      });
}

QMarginsF NodePainter::painted_outside(const PaintedNode& node_ui) {
  // The glow reaches 2 out and the outline adds half its width, making 3; the reroute halo reaches
  // 4, so the ring is 4 for every node.
  const double ring = std::max(GLOW_MARGIN + OUTLINE_WIDTH / 2, REROUTE_HALO_MARGIN);
  QMarginsF outside(ring, ring, ring, ring);
  if (const auto& shadow = node_ui.shadow_config) {
    // The shadow is the body moved by its offset, so it reaches out only on the sides it moves
    // towards, and the larger reach counts, not the sum. An offset of (6, 8) gives right 6 and
    // bottom 8 while left and top stay 4; an x offset of -10 gives left 10. Any change to what
    // paint draws outside the rectangle must be matched here.
    outside.setLeft(std::max(outside.left(), -shadow->offset_x));
    outside.setRight(std::max(outside.right(), shadow->offset_x));
    outside.setTop(std::max(outside.top(), -shadow->offset_y));
    outside.setBottom(std::max(outside.bottom(), shadow->offset_y));
  }
  return outside;
}

void NodePainter::paint(PaintedNode& node_ui, QPainter* painter, const QStyleOptionGraphicsItem* option,
                        QWidget* widget) const {
  const QSizeF size = node_ui.painted_size();
  const QRectF rect(0, 0, size.width(), size.height());
  const bool selected = node_ui.painted_item().isSelected();

  // A reroute node returns before the error state, shadow and detail level are looked at; only
  // selection changes its look.
  if (node_ui.is_reroute()) {
    painter->setPen(Qt::NoPen);
    QColor knot = REROUTE_KNOT;
    if (selected) {
      knot = SELECTED_OUTLINE;
      // The halo goes down first so that the knot covers its middle.
      painter->setBrush(SELECTED_GLOW);
      painter->drawEllipse(rect.adjusted(-REROUTE_HALO_MARGIN, -REROUTE_HALO_MARGIN, REROUTE_HALO_MARGIN,
                                         REROUTE_HALO_MARGIN));
    }
    painter->setBrush(knot);
    painter->drawEllipse(
        rect.adjusted(REROUTE_KNOT_INSET, REROUTE_KNOT_INSET, -REROUTE_KNOT_INSET, -REROUTE_KNOT_INSET));
    return;
  }

  QColor outline = default_border_color_;
  QColor fill = default_bg_color_;
  std::optional<QColor> glow;
  // The assignments run from weakest to strongest, each replacing the last: theme default, the
  // node's own colour, error, then selection.
  if (auto own = node_ui.cached_border_color()) outline = *own;
  if (node_ui.has_node_color()) fill = with_alpha(fill, OWN_COLOR_ALPHA);
  const bool in_error = node_ui.error_state();
  if (in_error) {
    outline = ERROR_OUTLINE;
    glow = ERROR_GLOW;
  }
  // A failing node is selected and centred for the user: its selection
  // shows in the outline, the error stays in the glow.
  if (selected) {
    outline = SELECTED_OUTLINE;
    if (!in_error) glow = SELECTED_GLOW;
  }
  // Comes after the own-colour alpha and replaces it, so on glass a node with its own colour gets
  // glass_bg_alpha_ instead of 180.
  if (style_ == Style::glass) fill = with_alpha(fill, glass_bg_alpha_);

  // Tested after the colours are settled, so both detail levels show the same state.
  if (is_low_detail(*painter)) {
    _paint_low_detail(painter, rect, fill, outline, glow);
    return;
  }

  // From here the layers are painted back to front: shadow, glow, body, header, glass edge,
  // banner. A translucent fill lets the shadow and glow show through the body.
  if (const auto& shadow = node_ui.shadow_config) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(shadow->color);
    painter->drawRoundedRect(rect.translated(shadow->offset_x, shadow->offset_y), CORNER_RADIUS, CORNER_RADIUS);
  }
  if (glow) {
    painter->setPen(Qt::NoPen);
    painter->setBrush(*glow);
    painter->drawRoundedRect(rect.adjusted(-GLOW_MARGIN, -GLOW_MARGIN, GLOW_MARGIN, GLOW_MARGIN), GLOW_RADIUS,
                             GLOW_RADIUS);
  }

  QPainterPath body;
  body.addRoundedRect(rect, CORNER_RADIUS, CORNER_RADIUS);
  // The pen is centred on the path, so half of its width falls outside the rectangle;
  // painted_outside counts that half.
  painter->setPen(QPen(outline, OUTLINE_WIDTH));
  painter->setBrush(fill);
  painter->drawPath(body);

  // The header is drawn over the outline but clipped to the body, so it also tints the outline's
  // inner half along the band.
  if ((style_ == Style::modern || style_ == Style::glass) && cached_header_brush_)
    _draw_header_with_brush(painter, rect, *cached_header_brush_, body);
  else
    _draw_default_header(painter, rect, outline, body);

  if (glass_highlight_color_) _draw_glass_edge(painter, body, *glass_highlight_color_);

  if (in_error || node_ui.warning_state()) node_ui.paint_error_banner(painter, option, widget);
}

void NodePainter::_paint_low_detail(QPainter* painter, const QRectF& rect, const QColor& fill, const QColor& outline,
                                    const std::optional<QColor>& glow) const {
  // Plain rectangles: at this scale corners, gradients and clips are below a
  // pixel and only cost time.
  painter->setPen(Qt::NoPen);
  if (glow) {
    painter->setBrush(*glow);
    painter->drawRect(rect.adjusted(-GLOW_MARGIN, -GLOW_MARGIN, GLOW_MARGIN, GLOW_MARGIN));
  }
  painter->setBrush(fill);
  painter->drawRect(rect);
  // There is no clip on this route, so the band is cut to the node's height: a node 30 high gets a
  // band of 30, not 45.
  const QRectF band(rect.x(), rect.y(), rect.width(), std::min(HEADER_HEIGHT, rect.height()));
  // The same choice as in paint; change both together or the header switches look with the zoom.
  // The flat alpha of 80 is the top value of the default header's fade.
  if ((style_ == Style::modern || style_ == Style::glass) && cached_header_brush_)
    painter->setBrush(*cached_header_brush_);
  else
    painter->setBrush(with_alpha(outline, 80));
  painter->drawRect(band);
}

void NodePainter::_draw_default_header(QPainter* painter, const QRectF& rect, const QColor& base_color,
                                       const QPainterPath& clip_path) const {
  const QRectF band(rect.x(), rect.y(), rect.width(), HEADER_HEIGHT);
  QLinearGradient gradient(band.topLeft(), band.bottomLeft());
  // Fades the outline colour from alpha 80 at the top to nothing at the band's lower edge, so the
  // band ends without a visible line. Error and selection colours therefore tint the header too.
  gradient.setColorAt(0.0, with_alpha(base_color, 80));
  gradient.setColorAt(1.0, with_alpha(base_color, 0));
  _draw_header_with_brush(painter, rect, QBrush(gradient), clip_path);
}

void NodePainter::_draw_header_with_brush(QPainter* painter, const QRectF& rect, const QBrush& brush,
                                          const QPainterPath& clip_path) const {
  // The clip must not outlast the band: left in place, it would cut the outer half of the glass
  // edge and whatever the banner draws above the item.
  painter->save();
  // The clip rounds the band's top corners to the body's.
  painter->setClipPath(clip_path);
  painter->setPen(Qt::NoPen);
  painter->setBrush(brush);
  painter->drawRect(QRectF(rect.x(), rect.y(), rect.width(), HEADER_HEIGHT));
  painter->restore();
}

void NodePainter::_draw_glass_edge(QPainter* painter, const QPainterPath& path, const QColor& color) const {
  painter->save();
  // At 1.5 on the same path as the 2.0 outline, the highlight leaves 0.25 of the outline visible
  // on each side.
  QPen pen(color, GLASS_EDGE_WIDTH);
  pen.setJoinStyle(Qt::RoundJoin);
  painter->setPen(pen);
  // drawPath also fills with the current brush, which would cover the body and header.
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(path);
  painter->restore();
}

}  // namespace quorvel::ui
