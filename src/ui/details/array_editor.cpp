/*
 * Edits a Python list held by a variable, one row per element, with buttons to add and remove. The
 * variable is the only store: each change reads the list with read_array(), alters it, hands it
 * back with set_value() and then emits array_changed. Adding and removing also rebuild the rows,
 * whereas an edit inside a row leaves them standing.
 */
#include "ui/details/array_editor.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <iostream>

#include "foundation/diagnostic_line.h"
#include "foundation/python_runtime.h"
#include "ui/details/detail_styles.h"

namespace quorvel::ui {


// `variable` must not be null: setup_ui() reads the list from it straight away, without a check.
ModernArrayEditor::ModernArrayEditor(VariableType::Ptr variable, QWidget* parent)
    : QWidget(parent), variable_(std::move(variable)), styles_(details_panel_section()),
      bool_color_(port_type_color("bool", "#22d3ee")) {
  setup_ui();
}

// A non-empty list comes back as the very object get_value() returned, not as a copy. Anything
// else, an empty list included, gives a new list that the variable does not know, so a caller that
// changes the result has to pass it to set_value() or the change is lost.
py::list ModernArrayEditor::read_array() const {
  py::object value = variable_->get_value();
  if (py::isinstance<py::list>(value) && py::len(value) > 0) return py::reinterpret_borrow<py::list>(value);
  return py::list();
}

void ModernArrayEditor::setup_ui() {
  const theme::Section group = styles_.sub({"array_editor"});
  main_layout_ = new QVBoxLayout(this);
  main_layout_->setContentsMargins(0, 0, 0, 0);
  main_layout_->setSpacing(4);

  auto* header = new QHBoxLayout();
  size_label_ = new QLabel(QString("Size: %1").arg(py::len(read_array())));
  size_label_->setStyleSheet(QString("QLabel { color: %1; font-size: %2; }")
                                 .arg(group.text({"size_label_color"}), group.text({"size_label_font_size"})));
  auto* add_button = new QPushButton("+");
  add_button->setFixedSize(24, 24);
  add_button->setStyleSheet(QString("QPushButton { background-color: %1; border: none; border-radius: 4px; color: %2; "
                                    "padding: 0px; font-weight: bold; }"
                                    "QPushButton:hover { background-color: %3; }")
                                .arg(group.text({"add_button_background"}), group.text({"add_button_color"}),
                                     group.text({"add_button_hover_background"})));
  connect(add_button, &QPushButton::clicked, this, [this] { python::guarded_call("array editor", [this] { add_element(); }); });
  header->addWidget(size_label_);
  header->addStretch();
  header->addWidget(add_button);
  main_layout_->addLayout(header);

  elements_layout_ = new QVBoxLayout();
  elements_layout_->setSpacing(2);
  main_layout_->addLayout(elements_layout_);
  // Comes last because it writes to size_label_ and fills elements_layout_, which must both exist
  // by then.
  refresh_display();
}

// Builds the row for one element. The row has no parent until refresh_display() adds it to the
// layout, and its callbacks keep `index` as it was when the row was built.
QWidget* ModernArrayEditor::create_element_widget(int index, py::object value) {
  const theme::Section group = styles_.sub({"array_editor"});
  const theme::Section dict_group = styles_.sub({"dict_editor"});
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(4);

  auto* index_label = new QLabel(QString::number(index));
  index_label->setFixedWidth(25);
  index_label->setAlignment(Qt::AlignCenter);
  index_label->setStyleSheet(QString("QLabel { color: %1; font-size: %2; background: transparent; }")
                                 .arg(group.text({"index_label_color"}), group.text({"index_label_font_size"})));

  // The callback handed to the editor may be called after this widget is gone; the guarded pointer
  // is null by then and the call does nothing.
  QPointer<ModernArrayEditor> self(this);
  QWidget* editor = nullptr;
  try {
    editor = variable_->get_editor_widget(value, [self, index](py::object new_value) {
      if (self) self->update_element(index, std::move(new_value));
    });
  } catch (const NotImplementedError&) {
    // Handle values have no editor: the row shows the value's text.
  } catch (py::error_already_set& e) {
    // A Python error costs only this row its editor; the other rows are still built.
    diagnostic() << "[ERROR] Array element " << index << " has no editor: " << e.what();
  }
  // Also reached when get_editor_widget() returns null, so the row has something to show in every
  // case.
  if (!editor) editor = new QLabel(value_display_text(value));
  if (qobject_cast<QLineEdit*>(editor) || qobject_cast<QSpinBox*>(editor) || qobject_cast<QDoubleSpinBox*>(editor))
    editor->setStyleSheet(nested_input_style(dict_group, styles_.text({"node_parameter_widget", "value_label_border"})));
  else if (qobject_cast<QCheckBox*>(editor))
    editor->setStyleSheet(nested_check_box_style(dict_group, bool_color_));

  auto* delete_button = new QPushButton(QString::fromUtf8("\u2715"));
  delete_button->setFixedSize(16, 16);
  delete_button->setStyleSheet(QString("QPushButton { background-color: %1; border: none; color: %2; font-size: %3; "
                                       "border-radius: 2px; }"
                                       "QPushButton:hover { background-color: %4; }")
                                   .arg(group.text({"delete_button_background"}), group.text({"delete_button_color"}),
                                        group.text({"delete_button_font_size"}),
                                        group.text({"delete_button_hover_background"})));
  connect(delete_button, &QPushButton::clicked, this,
          [this, index](bool) { python::guarded_call("array editor", [this, index] { remove_element(index); }); });

  layout->addWidget(index_label);
  layout->addWidget(editor, 1);
  layout->addWidget(delete_button);
  // This sheet applies to the widgets inside the row too. A child's own sheet wins over it, which
  // is why the index label asks for a transparent background itself.
  row->setStyleSheet(QString("QWidget { background-color: %1; border: %2; } QWidget:hover { border: %3; }")
                         .arg(group.text({"element_widget_background"}), group.text({"element_widget_border"}),
                              group.text({"element_widget_hover_border"})));
  return row;
}

void ModernArrayEditor::refresh_display() {
  // Deletion waits for the event loop: a rebuild can start from a click on a delete button inside
  // one of these rows, and that button is still delivering its signal.
  for (QWidget* row : element_widgets_) row->deleteLater();
  element_widgets_.clear();
  clear_layout_deferred(elements_layout_);
  py::list array = read_array();
  size_label_->setText(QString("Size: %1").arg(py::len(array)));
  for (size_t i = 0; i < py::len(array); ++i) {
    QWidget* row = create_element_widget(int(i), py::reinterpret_borrow<py::object>(array[i]));
    elements_layout_->addWidget(row);
    element_widgets_.push_back(row);
  }
  // Added after the rows, so that spare height gathers below the last one.
  elements_layout_->addStretch();
}

void ModernArrayEditor::add_element() {
  py::list array = read_array();
  array.append(variable_->get_default_element_value());
  // Set before the refresh, which reads the list back from the variable. The signal goes out last,
  // when the variable and the rows agree.
  variable_->set_value(array);
  refresh_display();
  Q_EMIT array_changed(array);
}

void ModernArrayEditor::remove_element(int index) {
  py::list array = read_array();
  // A negative index has to be refused here, as Python's pop(-1) would take the last element.
  if (index < 0 || index >= int(py::len(array))) return;
  array.attr("pop")(index);
  variable_->set_value(array);
  // The rebuild also renumbers the rows. With three elements and index 0 removed, the old row 1
  // now stands for element 0, but its callbacks would still name 1.
  refresh_display();
  Q_EMIT array_changed(array);
}

// Does not rebuild the rows: the call comes from an editor inside one of them, which a rebuild
// would replace while the user is working in it. The length stays the same, so the size label and
// the indexes remain right.
void ModernArrayEditor::update_element(int index, py::object value) {
  py::list array = read_array();
  if (index < 0 || index >= int(py::len(array))) return;
  array[size_t(index)] = std::move(value);
  variable_->set_value(array);
  Q_EMIT array_changed(array);
}

}  // namespace quorvel::ui
