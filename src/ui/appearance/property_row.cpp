/*
 * Builds a row from a key label and an editor and fixes its look at construction. The constructor
 * picks the "property_row" section, and setup_ui looks each style up there first and in
 * default_styles() second. The results go into separate style sheets for the label, for a line
 * edit or spin box, and for the row itself. No reference to the map is kept, so later changes to
 * it do not reach a finished row.
 */
#include "ui/appearance/property_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "ui/common/theme_values.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

// The "property_row" object of a style map, or an empty one.
const ordered_json& row_section(const ordered_json* styles) {
  // Static because a reference is returned: what theme::section hands back may lie inside `none`.
  static const ordered_json none = ordered_json::object();
  return theme::section(styles ? *styles : none, {"property_row"});
}

// A whole number of pixels from 140, 140.0 or "140px"; `fallback` otherwise.
int pixel_count(const ordered_json& value, int fallback) { return theme::whole_pixels(value).value_or(fallback); }

}  // namespace

const ordered_json& PropertyRow::default_styles() {
  // The JSON library reads a list of pairs that each start with a string as an object. Each name
  // setup_ui looks up must be here, since its fallback uses at(), which throws for an absent key.
  static const ordered_json defaults = {
      {"label_fixed_width", 180},
      {"label_color", "#a1a1aa"},
      {"label_font_size", "12px"},
      {"input_field_background", "rgba(0, 0, 0, 0.2)"},
      {"input_field_border", "1px solid rgba(255, 255, 255, 0.1)"},
      {"input_field_border_radius", "4px"},
      {"input_field_color", "#e4e4e7"},
      {"input_field_padding", "4px 8px"},
      {"input_field_font_size", "12px"},
      {"input_field_focus_border", "1px solid #22d3ee"},
      {"input_field_hover_border", "1px solid rgba(255, 255, 255, 0.2)"},
      {"hover_background", "rgba(127, 127, 127, 0.08)"},
  };
  return defaults;
}

PropertyRow::PropertyRow(const QString& key, QWidget* widget, const ordered_json* styles, QWidget* parent,
                         const QString& tooltip)
    : QWidget(parent) {
  setup_ui(key, widget, tooltip, row_section(styles));
}

void PropertyRow::setup_ui(const QString& key, QWidget* widget, const QString& tooltip,
                           const ordered_json& row_styles) {
  auto value = [&row_styles](const char* name) -> const ordered_json& {
    auto it = row_styles.find(name);
    return it != row_styles.end() ? *it : default_styles().at(name);
  };
  auto text = [&value](const char* name) { return theme::style_text(value(name)); };

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(6);
  layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto* label = new QLabel(key);
  // 180 is reached in two ways: through value() when the key is absent, and through pixel_count
  // when it is present but is no pixel count.
  label->setFixedWidth(pixel_count(value("label_fixed_width"), default_styles().at("label_fixed_width").get<int>()));
  label->setStyleSheet(QString("QLabel { color: %1; font-size: %2; font-weight: bold; background: transparent; }")
                           .arg(text("label_color"), text("label_font_size")));

  // An empty tooltip leaves alone one that the editor already has.
  if (!tooltip.isEmpty()) {
    label->setToolTip(tooltip);
    widget->setToolTip(tooltip);
  }
  if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QSpinBox*>(widget)) {
    // The focus and hover rules weigh the same, so the later one wins: a focused field under the
    // mouse shows the hover border.
    widget->setStyleSheet(
        QString("QLineEdit, QSpinBox { background-color: %1; border: %2; border-radius: %3; color: %4; "
                "padding: %5; font-size: %6; }\n"
                "QLineEdit:focus, QSpinBox:focus { border: %7; }\n"
                "QLineEdit:hover, QSpinBox:hover { border: %8; }")
            .arg(text("input_field_background"), text("input_field_border"), text("input_field_border_radius"),
                 text("input_field_color"), text("input_field_padding"), text("input_field_font_size"),
                 text("input_field_focus_border"), text("input_field_hover_border")));
  }
  // Adding them makes the row the parent of both, so the caller's editor is deleted with the row.
  layout->addWidget(label);
  layout->addWidget(widget, 1);
  // A sheet on the row reaches its children too: an editor without a sheet of its own also takes
  // these backgrounds.
  setStyleSheet(QString("QWidget { background-color: transparent; }\nQWidget:hover { background-color: %1; }")
                    .arg(text("hover_background")));
}

}  // namespace quorvel::ui
