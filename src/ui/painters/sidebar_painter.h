#pragma once
// Paints the background of the variables sidebar: one rounded rectangle over
// the whole widget in the material style the sidebar's panel theme names:
// "default" (fill and thin border), "modern" (fill, header gradient, heavier
// border) or "glass" (raised fill opacity, tint, top shine, highlight border,
// edge lighting). The sidebar widget owns one painter, paints no background
// of its own and calls update_theme when the theme document changes.

#include <QRectF>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "foundation/data_manager.h"

class QPainter;
class QPainterPath;
class QStyleOption;
class QWidget;

namespace quorvel::ui {

class SidebarPainter {
 public:
  using Json = nlohmann::ordered_json;

  SidebarPainter();

  // Takes the theme document again and keeps its panel section
  // (components.sidebar.panel).
  void update_theme();

  // Paints the whole rectangle of `sidebar`; `option` and `widget` are not
  // used. The painter's state is restored afterwards.
  void paint(const QWidget& sidebar, QPainter* painter, const QStyleOption* option = nullptr,
             QWidget* widget = nullptr) const;
  void paint_rect(const QRectF& rect, QPainter* painter) const;

  const Json& panel_conf() const;
  // (width in pixels, colour text) of a border text "2px solid <colour>"
  // (painters::ThemeBorder); a value that holds none gives the shipped
  // panel's border.
  static std::pair<double, std::string> _parse_border(const Json& border_str);
  // The corner radius of the panel: "12px" or 12 give 12; anything else 20.
  static double corner_radius(const Json& panel_conf);

 private:
  void _paint_default_style(QPainter* painter, const QPainterPath& path, const QRectF& rect,
                            const Json& panel_conf) const;
  void _paint_modern_style(QPainter* painter, const QPainterPath& path, const QRectF& rect, const Json& panel_conf,
                           const Json& app_theme) const;
  void _paint_glass_style(QPainter* painter, const QPainterPath& path, const QRectF& rect, const Json& panel_conf,
                          const Json& app_theme) const;
  void _draw_glass_shine(QPainter* painter, const QRectF& rect) const;
  void _draw_glass_edge_lighting(QPainter* painter, const QPainterPath& path, const QRectF& rect) const;

  DataDocument app_theme_;
};

}  // namespace quorvel::ui
