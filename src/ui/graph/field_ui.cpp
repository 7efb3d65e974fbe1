/*
 * Shows one model field as a label plus an input, and carries values both ways between that input
 * and the field's model. The input is the editor that create_field_widget returns or, when it
 * returns null, a plain Qt widget inside a proxy, so later methods first test which of the two
 * they have. A user's edit runs from the widget's change signal through _on_value_changed into the
 * model as one undo step. Values from the model arrive through show_value and show_dropdown_items,
 * which raise mirroring_ so that the resulting change signals are not taken for edits. Styles come
 * from the theme's field section, at construction and again in update_theme.
 */
#include "ui/graph/field_ui.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <stdexcept>

#include "core/value_edit_step.h"
#include "foundation/data_manager.h"
#include "foundation/py_json.h"
#include "ui/common/theme_values.h"
#include "ui/graph/painted_label.h"
#include "ui/node_widgets/base.h"
#include "ui/node_widgets/dropdown_widget.h"
#include "ui/node_widgets/field_factory.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

// Theme values go into style sheets as text: strings as they stand,
// numbers in their decimal form.
QString sheet_text(const ordered_json& value) {
  // Strings bypass dump(), which would put JSON quotes around them: "12px" must reach the sheet
  // bare, while the number 500 dumps as 500.
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

// The fallback applies only when the section is not an object or lacks the key; an entry that is
// present wins whatever its value.
QString entry_or(const ordered_json& section, const char* key, const ordered_json& fallback) {
  if (section.is_object())
    if (auto it = section.find(key); it != section.end()) return sheet_text(*it);
  return sheet_text(fallback);
}

// Returns a reference into field_section, so that must outlive the result. The static empty object
// gives a missing key something lasting to refer to, and every lookup in it then ends at the
// fallback.
const ordered_json& sub_section(const ordered_json& field_section, const char* key) {
  static const ordered_json empty = ordered_json::object();
  auto it = field_section.find(key);
  return it != field_section.end() ? *it : empty;
}

// The padding argument is only the default; a "padding" entry in the style overrides it.
QString six_looks(const ordered_json& style, const char* padding) {
  return QStringLiteral("color: ") + entry_or(style, "text_color", "#FFFFFF") +
         QStringLiteral("; background-color: ") + entry_or(style, "background_color", "transparent") +
         QStringLiteral("; font-family: ") + entry_or(style, "font_family", "Arial") +
         QStringLiteral("; font-size: ") + entry_or(style, "font_size", "12px") +
         QStringLiteral("; font-weight: ") + entry_or(style, "font_weight", 500) + QStringLiteral("; padding: ") +
         entry_or(style, "padding", padding) + QStringLiteral(";");
}

QString text_of(const ordered_json& value) { return QString::fromStdString(field_value_text(value)); }

}  // namespace

// The result refers into the theme passed in and is valid only as long as that is.
const ordered_json& field_theme_section(const ordered_json& theme) {
  if (const ordered_json* section = theme::find_member(theme, {"components", "node_graph", "node", "field"}))
    return *section;
  throw std::out_of_range("theme has no components.node_graph.node.field section");
}

QString label_style_sheet(const ordered_json& field_section) {
  return six_looks(sub_section(field_section, "label"), "2px");
}

// Border, radius and spacing have no default and are left out when the theme lacks them.
// Underscores in the key become hyphens: border_radius with the value "4px" adds " border-radius:
// 4px;".
QString _generate_standard_style(const ordered_json& style_def) {
  QString sheet = six_looks(style_def, "4px");
  for (const char* key : {"border", "border_radius", "spacing"}) {
    if (!style_def.is_object() || !style_def.contains(key)) continue;
    sheet += QStringLiteral(" ") + QString::fromLatin1(key).replace(u'_', u'-') + QStringLiteral(": ") +
             sheet_text(style_def[key]) + QStringLiteral(";");
  }
  return sheet;
}

// Every type but "button" shares the "input" style, "plain_text" included.
const char* field_style_key(const std::string& var_type_str) {
  return var_type_str == "button" ? "button" : "input";
}

FieldUI::FieldUI(std::shared_ptr<FieldLogic> field_logic)
    : FieldUI(std::move(field_logic), *DataManager::get_data("theme")) {}

FieldUI::FieldUI(std::shared_ptr<FieldLogic> field_logic, const ordered_json& theme)
    : QGraphicsWidget(nullptr), field_logic_(std::move(field_logic)) {
  build(theme);
  // Registered last because a throw from build skips this class's destructor, which would leave
  // the model pointing at a destroyed item.
  field_logic_->set_view(this);
}

FieldUI::~FieldUI() {
  // Cleared only while the model still points here, so an item that has since become the view is
  // not detached.
  if (field_logic_ && field_logic_->view() == this) field_logic_->set_view(nullptr);
}

void FieldUI::build(const ordered_json& theme) {
  const std::string& type = field_logic_->var_type_str();
  // A button sits beside its label, any other input below it.
  layout_ = new LinearLayout(type == "button" ? Qt::Horizontal : Qt::Vertical);
  layout_->setSpacing(type == "button" ? 8 : 4);
  try {
    _create_label(layout_, theme);
    editor_widget_ = create_field_widget(*field_logic_, theme);
    if (editor_widget_) {
      // Mirroring the model reports nothing back; only the user's edits do.
      QObject::connect(editor_widget_, &NodeEditorWidget::value_changed, this, [this](const py::object& value) {
        if (mirroring_) return;
        _on_value_changed(from_python(value));
      });
      layout_->addItem(editor_widget_);
    } else {
      input_widget_ = _create_input_widget(theme);
      proxy_widget_ = new QGraphicsProxyWidget();
      // The proxy takes ownership of the input, so input_widget_ is only a pointer for access and
      // is not deleted separately.
      proxy_widget_->setWidget(input_widget_);
      layout_->addItem(proxy_widget_);
    }
  } catch (...) {
    // A theme gap ends the construction: the item takes what was made, so
    // that its base's destructor frees it.
    setLayout(layout_);
    throw;
  }
  setLayout(layout_);
}

void FieldUI::_create_label(LinearLayout* layout, const ordered_json& theme) {
  const ordered_json& section = field_theme_section(theme);
  // As a plain QLabel shows it: markup read as such, left and centred, the
  // label's own (transparent) background drawn.
  label_ = new PaintedLabel(QString::fromStdString(field_logic_->display_name()),
                            PaintedLabel::Look{label_style_sheet(section), Qt::AutoText, false},
                            Qt::AlignLeft | Qt::AlignVCenter);
  label_->adjust_label_size();
  layout->addItem(label_);
}

QWidget* FieldUI::_create_input_widget(const ordered_json& theme) {
  const std::string& type = field_logic_->var_type_str();
  QWidget* widget = nullptr;
  if (type == "button") {
    auto* button = new QPushButton(QString::fromStdString(field_logic_->button_caption()));
    QObject::connect(button, &QPushButton::clicked, this, [this] { _on_button_clicked(); });
    widget = button;
  } else if (type == "plain_text") {
    auto* editor = new QPlainTextEdit();
    editor->setMinimumHeight(60);
    QObject::connect(editor, &QPlainTextEdit::textChanged, this, [this, editor] {
      // textChanged also fires when show_value sets the text, hence the check; without it a model
      // update would come back as a user's edit.
      if (!mirroring_) _on_value_changed(editor->toPlainText().toStdString());
    });
    widget = editor;
  } else {
    auto* edit = new QLineEdit();
    QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString& text) {
      if (!mirroring_) _on_value_changed(text.toStdString());
    });
    widget = edit;
  }
  _apply_styles(widget, type, theme);
  return widget;
}

void FieldUI::_apply_styles(QWidget* widget, const std::string& var_type_str, const ordered_json& theme) {
  const ordered_json& section = field_theme_section(theme);
  widget->setStyleSheet(_generate_standard_style(sub_section(section, field_style_key(var_type_str))));
}

// Plain inputs give their raw text as a string, whatever the field's type; a button has no value
// and gives "".
ordered_json FieldUI::get_current_value() const {
  if (editor_widget_) {
    // Held for the whole return statement, so the Python object from get_value is converted and
    // released under the lock.
    py::gil_scoped_acquire gil;
    return from_python(editor_widget_->get_value());
  }
  if (auto* editor = qobject_cast<QPlainTextEdit*>(input_widget_)) return editor->toPlainText().toStdString();
  if (auto* edit = qobject_cast<QLineEdit*>(input_widget_)) return edit->text().toStdString();
  return "";
}

void FieldUI::update_theme() { update_theme(*DataManager::get_data("theme")); }

void FieldUI::update_theme(const ordered_json& theme) {
  // Looked up before anything is restyled, so a theme without the section throws with the label
  // unchanged.
  const ordered_json& section = field_theme_section(theme);
  label_->set_style_sheet(label_style_sheet(section));
  const std::string& type = field_logic_->var_type_str();
  if (editor_widget_) {
    const ordered_json& definition = std::as_const(*field_logic_).field_def();
    editor_widget_->apply_styles(_merged_styles(type, definition, theme));
    // Styles are reapplied to every editor, logic only to those that offer it.
    if (editor_widget_->offers_logic()) editor_widget_->apply_logic(_merged_logic(type, definition, theme));
  } else if (input_widget_) {
    _apply_styles(input_widget_, type, theme);
  }
}

void FieldUI::_on_value_changed(const ordered_json& value) {
  // The user's edit: with what it re-types and removes, one undo step.
  edit_field_value(*field_logic_, [&] { field_logic_->_on_value_changed(value); });
}

void FieldUI::_on_button_clicked() { field_logic_->_on_button_clicked(); }

void FieldUI::show_value(const ordered_json& value) {
  // The earlier state is kept and put back rather than set to false: a call nested in another
  // mirroring update finds true and leaves true, so the outer one stays guarded.
  const bool was = std::exchange(mirroring_, true);
  if (editor_widget_) {
    py::gil_scoped_acquire gil;
    editor_widget_->set_value(to_python(value));
  } else if (auto* editor = qobject_cast<QPlainTextEdit*>(input_widget_)) {
    // Left alone while it already shows the text, so typing keeps its cursor.
    const QString text = text_of(value);
    if (editor->toPlainText() != text) editor->setPlainText(text);
  } else if (auto* edit = qobject_cast<QLineEdit*>(input_widget_)) {
    const QString text = text_of(value);
    if (edit->text() != text) edit->setText(text);
  }
  mirroring_ = was;
}

void FieldUI::show_button_caption(const std::string& caption) {
  // Does nothing for a field whose input is not the plain push button.
  if (auto* button = qobject_cast<QPushButton*>(input_widget_)) button->setText(QString::fromStdString(caption));
}

void FieldUI::show_dropdown_items(const std::vector<std::string>& items, const std::string& current) {
  // Null for any other editor and when there is none, so the call is ignored for those fields.
  auto* dropdown = dynamic_cast<DropdownEditorWidget*>(editor_widget_);
  if (!dropdown) return;
  const bool was = std::exchange(mirroring_, true);
  QStringList texts;
  for (const auto& item : items) texts << QString::fromStdString(item);
  // The list is replaced before the current entry is chosen, and mirroring_ covers both steps, so
  // neither is reported as an edit.
  dropdown->set_items(texts);
  {
    py::gil_scoped_acquire gil;
    dropdown->set_current_value(QString::fromStdString(current));
  }
  mirroring_ = was;
}

}  // namespace quorvel::ui
