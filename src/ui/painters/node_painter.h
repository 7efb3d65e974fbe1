#pragma once
// Draws the body of a node item on the canvas in the material style the theme
// names ("default", "modern" or "glass"): shadow, selection or error glow,
// rounded body, header band and glass edge, or the knot of a reroute node.
// Each node item owns one painter. Theme colours and the header gradient are
// parsed when the theme is (re)loaded, so painting reads no theme text and
// never needs the interpreter.

#include <QBrush>
#include <QColor>
#include <QMarginsF>
#include <QSizeF>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "foundation/color_utils.h"
#include "foundation/data_manager.h"

class QGraphicsItem;
class QPainter;
class QPainterPath;
class QRectF;
class QStyleOptionGraphicsItem;
class QWidget;

namespace quorvel::ui {

// What the node painter needs of a node item; the node item implements it.
// Everything it answers is ready data: the item caches its own colours and
// its reroute look from its node record when it is built.
class PaintedNode {
 public:
  virtual ~PaintedNode() = default;
  // The item itself: its selection and its graphics effect.
  virtual QGraphicsItem& painted_item() = 0;
  // The item's own geometry size (its rectangle starts at 0, 0).
  virtual QSizeF painted_size() const = 0;
  // node_visuals.style of the node record is "reroute".
  virtual bool is_reroute() const = 0;
  // node_visuals.border_color, parsed; none when the record has none.
  virtual std::optional<QColor> cached_border_color() const = 0;
  // node_visuals has a node_color entry (its value is not used here).
  virtual bool has_node_color() const = 0;
  // The node model's error and warning states.
  virtual bool error_state() const = 0;
  virtual bool warning_state() const = 0;
  // Draws the node's message banner above the item (last, over the body).
  virtual void paint_error_banner(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) = 0;

  // Written by NodePainter::initialize_node: the painted shadow, or none.
  std::optional<ColorUtils::Shadow> shadow_config;
};

// What a node record's node_visuals says about how its node is painted.
struct NodeVisuals {
  std::optional<QColor> border_color;  // border_color, parsed
  std::optional<QColor> glow_color;    // glow_color, parsed
  bool has_node_color = false;         // a node_color entry (its value is not used)
  bool reroute = false;                // style "reroute"
};
NodeVisuals node_visuals_of(const nlohmann::ordered_json& definition);
bool is_reroute_record(const nlohmann::ordered_json& definition);

class NodePainter {
 public:
  using Json = nlohmann::ordered_json;

  // Loads the theme ("theme" of the data store).
  NodePainter();

  // Reads the theme document again and re-derives every cached value. The
  // node item calls it when the store reports a new "theme"; it does not
  // touch the node's shadow (that is set once, by initialize_node).
  void update_theme();

  // Prepares a new node item: removes any graphics effect (shadows are
  // painted here) and gives it its shadow record, or none when the theme
  // turns shadows off or the active style has none.
  void initialize_node(PaintedNode& node_ui) const;

  // Draws the node; `option` and `widget` only reach the banner. Leaves the
  // painter's pen and brush changed. Below the low-detail scale
  // (level_of_detail.h) the node is its glow, body and header band as plain
  // rectangles, without outline, shadow, glass edge or banner.
  void paint(PaintedNode& node_ui, QPainter* painter, const QStyleOptionGraphicsItem* option,
             QWidget* widget = nullptr) const;
  // How far paint draws outside the node's rectangle on each side: its
  // selection or error glow, its outline and its shadow.
  static QMarginsF painted_outside(const PaintedNode& node_ui);

  // The cache, as the last theme load left it.
  const std::string& active_style() const { return active_style_; }
  const Json& rendering_config() const { return rendering_config_; }
  const QColor& default_border_color() const { return default_border_color_; }
  const QColor& default_bg_color() const { return default_bg_color_; }
  const std::optional<QBrush>& cached_header_brush() const { return cached_header_brush_; }
  int glass_bg_alpha() const { return glass_bg_alpha_; }
  const std::optional<QColor>& glass_highlight_color() const { return glass_highlight_color_; }

 private:
  enum class Style { default_style, modern, glass, other };

  void _cache_colors();
  const Json& active_style_record() const;
  void _paint_low_detail(QPainter* painter, const QRectF& rect, const QColor& fill, const QColor& outline,
                         const std::optional<QColor>& glow) const;
  void _draw_default_header(QPainter* painter, const QRectF& rect, const QColor& base_color,
                            const QPainterPath& clip_path) const;
  void _draw_header_with_brush(QPainter* painter, const QRectF& rect, const QBrush& brush,
                               const QPainterPath& clip_path) const;
  void _draw_glass_edge(QPainter* painter, const QPainterPath& path, const QColor& color) const;

  DataDocument app_theme_;
  Json rendering_config_ = Json::object();
  std::string active_style_ = "default";
  Style style_ = Style::default_style;
  // The active style's record alone: every node has a painter, and the
  // theme's styles together are kilobytes.
  Json active_style_config_ = Json::object();
  QColor default_border_color_;
  QColor default_bg_color_;
  std::optional<QBrush> cached_header_brush_;
  int glass_bg_alpha_ = 153;
  std::optional<QColor> glass_highlight_color_;
};

}  // namespace quorvel::ui
