#pragma once
// Draws the background of the properties panel: one rounded rectangle over
// the whole panel in the material the theme names for it
// (components.panels.details.main_widget.material): "default" (flat fill and
// thin outline), "modern" (fill, vertical sheen, outline as wide as the node
// graph's modern style says) or "glass" (translucent fill, glass gradient,
// shine line, highlighted border, diagonal edge lighting).
//
// The theme is read when the painter is made and at every update_theme(),
// which the panel calls whenever the store reports a new "theme": the look
// is prepared then, so a paint only lays ready brushes over the panel's
// current rectangle. A theme value of the wrong kind stops the preparation
// where it stands (the error goes to standard error): the layers prepared
// before it are drawn, the later ones are not.

#include <QBrush>
#include <QColor>
#include <QGradientStops>
#include <QRectF>
#include <string>
#include <utility>
#include <vector>

#include "foundation/color_utils.h"
#include "foundation/data_manager.h"

class QPainter;
class QPainterPath;
class QStyleOption;
class QWidget;

namespace quorvel::ui {

class DetailPanelPainter {
 public:
  DetailPanelPainter();

  // Takes the store's current theme document and prepares the look anew.
  void update_theme();

  // Draws the background over `widget`'s rectangle with `painter` (already
  // active on it). `option` and `widget_inst` are not read. The painter's
  // state is as it was on return.
  void paint(QWidget* widget, QPainter* painter, const QStyleOption* option, QWidget* widget_inst);

  // "1px solid rgba(255, 255, 255, 0.1)" -> (1.0, "rgba(255, 255, 255, 0.1)"),
  // read as painters::ThemeBorder reads a border; a text that holds none
  // (an empty one for an absent member) gives the shipped panel's border.
  static std::pair<double, std::string> _parse_border(const std::string& border_str);

  // The theme document the look was prepared from.
  const DataDocument& theme() const { return theme_; }

 private:
  // How one layer is coloured over the panel rectangle.
  struct Fill {
    enum class Kind { solid, record, vertical, diagonal } kind = Kind::solid;
    QColor color;                       // solid
    ColorUtils::GradientSpec gradient;  // record: laid over the rectangle
    QGradientStops stops;               // vertical (top to bottom), diagonal (top-left to bottom-right)
    bool has_stops = true;              // false: Qt's own black-to-white stops
    QBrush brush(const QRectF& rect) const;
  };
  struct Layer {
    enum class Kind { fill, stroke, shine } kind = Kind::fill;
    Fill fill;
    double width = 1.0;  // stroke: a pen of Qt's default cap and join
  };

  void prepare();
  void prepare_default_style(const ordered_json& panel_conf);
  void prepare_modern_style(const ordered_json& panel_conf, const ordered_json& app_theme);
  void prepare_glass_style(const ordered_json& panel_conf, const ordered_json& app_theme);
  void add_background(const ordered_json& panel_conf);
  void _draw_glass_shine(QPainter* painter, const QRectF& rect) const;

  DataDocument theme_;
  double radius_ = 20.0;
  std::vector<Layer> layers_;
};

}  // namespace quorvel::ui
