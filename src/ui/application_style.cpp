/*
 * Gives the application its look in three steps: the Fusion style, a palette filled from the
 * theme, and last the theme's style sheet. One local theme manager serves both the palette lookups
 * and the sheet.
 */
#include "ui/application_style.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QStyleFactory>
#include <optional>
#include <utility>

#include "foundation/json_truth.h"
#include "foundation/theme_manager.h"

namespace quorvel::ui {

namespace {

// Colour role -> key of the theme's global.colors.palette, in this order.
const std::pair<QPalette::ColorRole, const char*> palette_mappings[] = {
    {QPalette::Window, "window"},
    {QPalette::WindowText, "window_text"},
    {QPalette::Base, "base"},
    {QPalette::AlternateBase, "alternate_base"},
    {QPalette::ToolTipBase, "tooltip_base"},
    {QPalette::ToolTipText, "tooltip_text"},
    {QPalette::Text, "text"},
    {QPalette::Button, "button"},
    {QPalette::ButtonText, "button_text"},
    {QPalette::BrightText, "bright_text"},
    {QPalette::Link, "link"},
    {QPalette::Highlight, "highlight"},
    {QPalette::HighlightedText, "highlighted_text"},
};

// A string is used without the quotes dump() would put around it; any other value is passed as its
// JSON text.
QColor colour_from_value(const nlohmann::ordered_json& value) {
  if (value.is_string()) return QColor(QString::fromStdString(value.get<std::string>()));
  return QColor(QString::fromStdString(value.dump()));
}

}  // namespace

void apply_application_style(QApplication& app) {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  ThemeManager theme_manager;
  QPalette palette;
  for (const auto& [role, key] : palette_mappings) {
    const std::optional<nlohmann::ordered_json> value = theme_manager.get_theme_value({"global", "colors", "palette", key});
    // A role whose value is absent or fails json_truth stays untouched in the new palette.
    if (!value || !json_truth(*value)) continue;
    const QColor colour = colour_from_value(*value);
    // The Disabled group is left out, so disabled widgets do not get these colours from the
    // palette.
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
  }
  QApplication::setPalette(palette);
  theme_manager.apply_theme(&app);
}

}  // namespace quorvel::ui
