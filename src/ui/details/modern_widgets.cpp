/*
 * Styles two widgets wholly in their constructors: each takes its group from the details section,
 * puts the values into a style sheet and keeps no link to the theme, so a later theme change
 * reaches new widgets only.
 */
#include "ui/details/modern_widgets.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ui/details/detail_styles.h"

namespace quorvel::ui {

ModernComboBox::ModernComboBox(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setCursor(Qt::PointingHandCursor);
  const theme::Section group = details_panel_section().sub({"combobox"});
  const QString background = group.text_or({"background_color"}, "rgba(0, 0, 0, 0.2)");
  const QString color = group.text_or({"text_color"}, "#e4e4e7");
  const QString border = group.text_or({"border_color"}, "rgba(255, 255, 255, 0.1)");
  // Values fill the markers by position (%1 background, %2 border, %3 text), so the order in arg
  // must follow them. The hover colours are fixed here and ignore the theme.
  setStyleSheet(QString("QPushButton { background-color: %1; border: 1px solid %2; border-radius: 6px; "
                        "padding: 8px 12px; padding-right: 12px; text-align: left; color: %3; "
                        "font-family: \"Inter\", -apple-system, sans-serif; font-size: 13px; }"
                        "QPushButton:hover { background-color: rgba(255, 255, 255, 0.05); "
                        "border: 1px solid rgba(255, 255, 255, 0.2); }")
                    .arg(background, border, color));
}

ModernPropertyRow::ModernPropertyRow(const QString& label_text, QWidget* value_widget, QWidget* parent)
    : QWidget(parent) {
  main_layout_ = new QHBoxLayout(this);
  main_layout_->setContentsMargins(0, 0, 0, 0);
  main_layout_->setSpacing(10);
  const theme::Section group = details_panel_section().sub({"variable_details_panel"});
  label_ = new QLabel(label_text);
  label_->setStyleSheet(QString("QLabel { color: %1; font-size: %2; font-weight: bold; }")
                            .arg(group.text({"label_color"}), group.text({"label_font_size"})));
  // Both widgets get the row as parent through the layout, hence the label made without one.
  main_layout_->addWidget(label_, 0);
  main_layout_->addWidget(value_widget, 1);
}

}  // namespace quorvel::ui
