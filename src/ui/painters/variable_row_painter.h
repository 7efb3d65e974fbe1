#pragma once
// Paints the background of one row of the variables sidebar: a rounded
// rectangle filled and outlined by the row's state (normal, hovered,
// selected) in the material style of the sidebar's variable theme
// (components.sidebar.variable), "default", "modern" or "glass"; the modern
// and glass settings come from the node graph's style sections. Each row
// owns one painter.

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

// What the painter reads of a row widget (the sidebar's row implements it; a
// row that does not counts as neither selected nor hovered).
class PaintedVariableRow {
 public:
  virtual ~PaintedVariableRow() = default;
  virtual bool is_selected() const = 0;
  virtual bool is_hovered() const { return false; }
};

class VariablePainter {
 public:
  using Json = nlohmann::ordered_json;

  VariablePainter();

  // Takes the theme document again and keeps its row and node-graph sections.
  void update_theme();

  // Paints the whole rectangle of `variable_widget` from its flags;
  // `option` and `widget` are not used. The painter's state is restored.
  void paint(const QWidget& variable_widget, QPainter* painter, const QStyleOption* option = nullptr,
             QWidget* widget = nullptr) const;
  // The same for a row of `size` with the given state.
  void paint_row(const QSizeF& size, bool selected, bool hovered, QPainter* painter) const;

  const Json& var_conf() const;
  const Json& node_graph_conf() const;
  // (width, colour text) of a border text "<width>px <style> <colour...>",
  // read as painters::ThemeBorder reads a border; a text that holds none
  // gives (1.0, fallback_color).
  static std::pair<double, std::string> _parse_border(const Json& border_conf, const std::string& fallback_color);

 private:
  void _paint_default_style(QPainter* painter, const QPainterPath& path, const QRectF& rect, bool selected,
                            bool hovered) const;
  void _paint_modern_style(QPainter* painter, const QPainterPath& path, const QRectF& rect, bool selected,
                           bool hovered) const;
  void _paint_glass_style(QPainter* painter, const QPainterPath& path, const QRectF& rect, bool selected,
                          bool hovered) const;

  DataDocument app_theme_;
};

}  // namespace quorvel::ui
