/*
 * Builds the picture of one dragged variable from the theme and the port-type table. The
 * constructor lays out an indicator and a name, and update_type_indicator derives the indicator's
 * shape from the data structure and its colour from the type. A later call can switch shapes,
 * because each branch sets both the text and the style sheet.
 */
#include "ui/sidebar/drag_variable_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <stdexcept>

#include "core/variable_types/VariableType.h"
#include "foundation/data_manager.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui {

namespace {

QString type_colour(const std::string& type_str) {
  const auto table = DataManager::get_data("port_types");
  // A missing table or "types" object throws, while a type that is absent or has no string
  // "normal_color" merely falls through to white.
  if (!table || !table->is_object() || !table->contains("types") || !(*table)["types"].is_object())
    throw std::runtime_error("the port-type table has no types");
  const auto& types = (*table)["types"];
  if (types.contains(type_str) && types[type_str].is_object() && types[type_str].contains("normal_color") &&
      types[type_str]["normal_color"].is_string())
    return QString::fromStdString(types[type_str]["normal_color"].get<std::string>());
  return "#FFFFFF";
}

}  // namespace

DragVariableWidget::DragVariableWidget(const QString& variable_name, const VariableType& variable_type)
    : QFrame(nullptr) {
  const theme::Section sidebar({"components", "sidebar"});
  const theme::Section variable = sidebar.sub({"variable"});
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(10, 5, 10, 5);
  layout->setSpacing(8);
  // Qt writes a namespaced class name with "--" in style-sheet selectors.
  setStyleSheet(QString("quorvel--ui--DragVariableWidget { background-color: %1; border: %2; border-radius: 6px; }")
                    .arg(variable.text_or({"combobox_background"}, "#2d2d2d"), sidebar.text({"panel", "border"})));

  type_indicator_ = new QLabel(this);
  type_indicator_->setFixedSize(12, 12);
  // Writes through type_indicator_, so the label has to exist by now.
  update_type_indicator(variable_type);
  layout->addWidget(type_indicator_);

  name_label_ = new QLabel(variable_name, this);
  // Plain text keeps a name such as "<b>x</b>" literal; QLabel would otherwise detect it as rich
  // text.
  name_label_->setTextFormat(Qt::PlainText);
  name_label_->setStyleSheet(QString("QLabel { color: %1; font-family: %2; font-size: %3px; font-weight: 600; "
                                     "border: none; background: transparent; }")
                                 .arg(variable.text({"text_color"}), variable.text({"font_family"}),
                                      variable.text({"font_size"})));
  layout->addWidget(name_label_);
  adjustSize();
}

void DragVariableWidget::update_type_indicator(const VariableType& var_type) {
  const QString colour = type_colour(var_type.get_type_str());
  const std::string& structure = var_type.get_data_structure_str();
  if (structure == "single") {
    type_indicator_->setText("");
    // A radius of 6 is half the fixed 12-pixel side, which makes the square a circle.
    type_indicator_->setStyleSheet("background-color: " + colour + "; border-radius: 6px;");
  } else if (structure == "array") {
    type_indicator_->setText("");
    // The background is clipped to the content box, so 2 pixels of padding on each side leave an 8
    // by 8 square (12 - 2 * 2) inside the label.
    type_indicator_->setStyleSheet("background-color: " + colour +
                                   "; border-radius: 2px; padding: 2px; background-clip: content-box;");
  } else {
    type_indicator_->setText("?");
    type_indicator_->setStyleSheet("background-color: transparent; color: " + colour + "; font-weight: bold;");
  }
}

}  // namespace quorvel::ui
