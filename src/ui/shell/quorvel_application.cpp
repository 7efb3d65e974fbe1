#include "ui/shell/quorvel_application.h"

#include <malloc.h>
#include <pybind11/pybind11.h>

#include <QColor>
#include <QPalette>
#include <QStyleFactory>
#include <iostream>
#include <optional>

#include "foundation/color_utils.h"
#include "foundation/json_truth.h"
#include "foundation/python_runtime.h"
#include "foundation/theme_manager.h"
#include "ui/graph/canvas_items.h"
#include "ui/graph/port_group_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/variable_types/variable_type_editors.h"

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

QColor colour_from_value(const nlohmann::ordered_json& value) {
  return ColorUtils::parse_color(QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump()));
}

}  // namespace

QuorvelApplication::QuorvelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  // Blocks of 256 KiB and more (a run's output on its way to the console,
  // the run log kept for callers, the answers that carry it) are mapped on
  // their own and go back to the system when freed. The allocator would
  // otherwise raise that size after the first such block is freed and keep
  // the later ones in its heaps: the editor stayed tens of MB larger after
  // every printing run.
  ::mallopt(M_MMAP_THRESHOLD, 256 << 10);
  install_variable_type_editors();
  install_port_items();
  install_node_content_items();
  install_canvas_items();
}

void QuorvelApplication::apply_theme_look() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  ThemeManager theme_manager;
  QPalette palette;
  for (const auto& [role, key] : palette_mappings) {
    const std::optional<nlohmann::ordered_json> value = theme_manager.get_theme_value({"global", "colors", "palette", key});
    if (!value || !json_truth(*value)) continue;
    const QColor colour = colour_from_value(*value);
    palette.setColor(QPalette::Active, role, colour);
    palette.setColor(QPalette::Inactive, role, colour);
  }
  QApplication::setPalette(palette);
  theme_manager.apply_theme(this);
}

bool QuorvelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (pybind11::error_already_set& e) {
    pybind11::gil_scoped_acquire gil;
    python::print_exception(e, "unhandled Python error in event handler");
  } catch (const std::exception& e) {
    python::print_cpp_exception(e, "unhandled error in event handler");
  } catch (...) {
    std::cerr << "[ERROR] unhandled unknown exception in event handler" << std::endl;
  }
  return false;
}

}  // namespace quorvel::ui
