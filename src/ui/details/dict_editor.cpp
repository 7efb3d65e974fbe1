/*
 * Shows a Python dict as a column of rows: nested dicts and lists go into collapsible sections,
 * and other values become a label or an input picked by their Python type name. Construction
 * settles which dict is held, builds the frame and then fills it. Later, control comes back
 * through widget signals, which write into the held dict and pass it whole to the callback. A
 * nested dict gets an editor of its own whose callback writes into the outer one, so a change
 * climbs level by level to the outermost callback. The held dict is the state all these methods
 * share, and touching it needs the GIL.
 */
#include "ui/details/dict_editor.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

#include "core/variable_types/VariableType.h"
#include "foundation/python_runtime.h"
#include "ui/details/collapsible_section.h"

namespace quorvel::ui {

namespace {

// Uses Python's str(), so any key can be labelled. The text is for display only: keys 1 and "1"
// look the same here, while edits carry the key object itself.
QString text_of(py::handle value) { return QString::fromStdString(py::str(value).cast<std::string>()); }

// Wraps the callback so that its last owner can let go of it without holding the GIL. The callback
// may have captured Python objects, and destroying those drops references, so the deleter takes
// the GIL first.
std::shared_ptr<PropertyChangedCallback> gil_safe(PropertyChangedCallback callback) {
  return std::shared_ptr<PropertyChangedCallback>(new PropertyChangedCallback(std::move(callback)),
                                                  [](PropertyChangedCallback* held) {
                                                    // Once the interpreter has shut down there is no GIL
                                                    // to take, so the callback is left allocated instead
                                                    // of being destroyed.
                                                    if (Py_IsInitialized()) {
                                                      py::gil_scoped_acquire gil;
                                                      delete held;
                                                    }
                                                  });
}

// Runs an edit that arrives from a widget signal (no GIL held) on the editor.
template <class Fn>
void from_widget(const char* context, Fn fn) {
  // The Python work of an edit happens inside this call, including the creation of the new value,
  // so signal handlers hand in a function and not a finished Python object.
  python::guarded_call(context, [&] { fn(); });
}

}  // namespace

ModernDictEditor::ModernDictEditor(py::object current_value, PropertyChangedCallback property_changed_callback,
                                   bool readonly, QWidget* parent)
    : QWidget(parent), property_changed_callback_(gil_safe(std::move(property_changed_callback))),
      readonly_(readonly), styles_(details_panel_section()) {
  // The type test must come first, since len() raises on values such as None. Anything but a
  // filled dict is replaced by a new empty one, so what is reported then is a different object
  // from the one passed in.
  if (py::isinstance<py::dict>(current_value) && py::len(current_value) > 0)
    current_value_ = PyRef(std::move(current_value));
  else
    current_value_ = PyRef(py::dict());
  // The order matters: populate_dict fills content_layout_, which setup_ui creates.
  setup_ui();
  populate_dict();
}

// Borrows without a type check, which holds because the constructor stores nothing but a dict. The
// result refers to the held dict and is no copy, so the update methods can write through it.
py::dict ModernDictEditor::current_value() const { return py::reinterpret_borrow<py::dict>(current_value_.get()); }

void ModernDictEditor::setup_ui() {
  const theme::Section group = styles_.sub({"dict_editor"});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  info_label_ = new QLabel(QString("Dictionary (%1 items)").arg(py::len(current_value())));
  info_label_->setStyleSheet("color: " + group.text({"info_label_color"}) + "; font-size: " +
                             group.text({"info_label_font_size"}) +
                             "; font-weight: bold; background: transparent; padding: 2px 0px;");
  layout->addWidget(info_label_);
  // The rows get a column of their own, so populate_dict can empty it without touching the count
  // label above.
  content_widget_ = new QWidget();
  content_layout_ = new QVBoxLayout(content_widget_);
  content_layout_->setContentsMargins(0, 0, 0, 0);
  content_layout_->setSpacing(4);
  layout->addWidget(content_widget_);
}

// Rebuilds the rows from the held dict. The column is emptied first, so a repeated call replaces
// the rows and does not double them.
void ModernDictEditor::populate_dict() {
  clear_layout_deferred(content_layout_);
  // A copy of the items: a row's build must not see the dict change under it.
  py::list items = py::list(current_value().attr("items")());
  for (py::handle item : items) {
    py::tuple pair = py::reinterpret_borrow<py::tuple>(item);
    create_dict_entry(pair[0], pair[1]);
  }
}

void ModernDictEditor::create_dict_entry(py::object key, py::object value) {
  // This is the name of the exact class, so True gives "bool" although Python also counts it as an
  // int. Dicts and lists are matched by isinstance instead, which lets their subclasses in too.
  const QString value_type = QString::fromStdString(py::type::handle_of(value).attr("__name__").cast<std::string>());
  if (py::isinstance<py::dict>(value)) {
    auto* section = new ModernCollapsibleSection(
        QString("%1 (dict, %2 items)").arg(text_of(key)).arg(py::len(value)));
    QPointer<ModernDictEditor> self(this);
    PyRef key_ref(key);
    // With {"a": {"b": 1}}, changing b to 2 makes the inner editor report {"b": 2}; this lambda
    // stores that under "a" and the outer editor reports {"a": {"b": 2}}. The QPointer turns the
    // call into nothing if the outer editor is already gone.
    section->add_widget(new ModernDictEditor(value, [self, key_ref](py::object nested) {
      if (self) self->update_nested_value(key_ref.get(), std::move(nested));
    }));
    content_layout_->addWidget(section);
  } else if (py::isinstance<py::list>(value)) {
    auto* section = new ModernCollapsibleSection(
        QString("%1 (list, %2 items)").arg(text_of(key)).arg(py::len(value)));
    section->add_widget(create_enhanced_list_editor(py::reinterpret_borrow<py::list>(value), key));
    content_layout_->addWidget(section);
  } else {
    content_layout_->addWidget(create_simple_property(key, value, value_type));
  }
}

QWidget* ModernDictEditor::create_simple_property(py::object key, py::object value, const QString& value_type) {
  const theme::Section group = styles_.sub({"simple_property"});
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* key_label = new QLabel(text_of(key));
  key_label->setStyleSheet(QString("QLabel { color: %1; font-size: %2; background: transparent; }")
                               .arg(group.text_or({"label_color"}, "#a1a1aa"),
                                    group.text_or({"label_font_size"}, "12px")));
  layout->addWidget(key_label);
  QWidget* shown = nullptr;
  if (readonly_) {
    auto* value_label = new QLabel(value_display_text(value));
    value_label->setStyleSheet(QString("QLabel { color: %1; font-size: %2; background: transparent; }")
                                   .arg(group.text_or({"value_color"}, "#e4e4e7"),
                                        group.text_or({"value_font_size"}, "12px")));
    shown = value_label;
  } else {
    shown = create_sober_editable_widget(value, key, value_type);
  }
  layout->addWidget(shown, 1);
  return row;
}

// Works out the type name itself and asks for the panel look; the sober variant is given the name
// by its caller and uses the nested look.
QWidget* ModernDictEditor::create_editable_widget(py::object value, py::object key) {
  const QString value_type = QString::fromStdString(py::type::handle_of(value).attr("__name__").cast<std::string>());
  return build_value_editor(std::move(value), std::move(key), value_type, true);
}

QWidget* ModernDictEditor::create_sober_editable_widget(py::object value, py::object key, const QString& value_type) {
  return build_value_editor(std::move(value), std::move(key), value_type, false);
}

// Picks the input by type name and falls through to a plain label when none fits. In each branch
// the initial value is set before the signal is connected, so building a row reports no edit.
QWidget* ModernDictEditor::build_value_editor(py::object value, py::object key, const QString& value_type,
                                              bool panel_style) {
  QPointer<ModernDictEditor> self(this);
  // The signal lambdas live as long as their connections. A py::object captured directly would
  // drop its reference wherever Qt deletes the widget, with or without the GIL.
  PyRef key_ref(key);
  // Each edit goes through update_simple_value with the editor's own kind.
  auto store = [self, key_ref](auto make_value) {
    from_widget("dictionary editor", [&] {
      if (self) self->update_simple_value(key_ref.get(), make_value());
    });
  };
  const theme::Section dict_group = styles_.sub({"dict_editor"});
  const theme::Section panel_group = styles_.sub({"variable_details_panel"});
  auto input_style = [&] {
    if (!panel_style) return nested_input_style(dict_group, styles_.text({"node_parameter_widget", "value_label_border"}));
    return QString("QLineEdit, QSpinBox, QDoubleSpinBox { background-color: %1; border: %2; border-radius: %3; "
                   "color: %4; padding: %5; font-size: %6; } "
                   "QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border: %7; }")
        .arg(panel_group.text_or({"editor_input_background"}, "rgba(0, 0, 0, 0.2)"),
             panel_group.text_or({"editor_input_border"}, "1px solid rgba(255, 255, 255, 0.1)"),
             panel_group.text_or({"editor_input_border_radius"}, "6px"),
             panel_group.text_or({"editor_input_color"}, "#ffffff"),
             panel_group.text_or({"editor_input_padding"}, "8px 12px"),
             panel_group.text_or({"editor_input_font_size"}, "13px"),
             panel_group.text_or({"editor_input_focus_border"}, "1px solid #22d3ee"));
  };

  if (value_type == "bool") {
    auto* box = new QCheckBox();
    box->setChecked(value.cast<bool>());
    box->setStyleSheet(nested_check_box_style(dict_group, get_type_color("bool")));
    connect(box, &QCheckBox::toggled, box, [store](bool checked) { store([checked] { return py::bool_(checked); }); });
    return box;
  }
  if (value_type == "int") {
    const long long number = value.cast<py::int_>().cast<long long>();
    // QSpinBox holds a C++ int. A value such as 3000000000 is above 2147483647, so it skips this
    // block and ends as a label at the bottom.
    if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
      auto* spin = new QSpinBox();
      // The range has to be widened before the value is set: the default of 0 to 99 would turn 500
      // into 99.
      spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
      spin->setValue(int(number));
      spin->setStyleSheet(input_style());
      connect(spin, &QSpinBox::valueChanged, spin, [store](int v) { store([v] { return py::int_(v); }); });
      return spin;
    }
  } else if (value_type == "float") {
    auto* spin = new QDoubleSpinBox();
    // A fixed locale keeps the decimal separator a point, whatever the system's language.
    spin->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // Decimals and range come before the value, because setValue rounds and clamps to them. With
    // the default two decimals 0.125 would lose its last digit; with six it is kept.
    spin->setDecimals(6);
    spin->setRange(-1e15, 1e15);
    spin->setValue(value.cast<double>());
    spin->setStyleSheet(input_style());
    connect(spin, &QDoubleSpinBox::valueChanged, spin, [store](double v) { store([v] { return py::float_(v); }); });
    return spin;
  } else if (value_type == "str") {
    auto* edit = new QLineEdit(text_of(value));
    edit->setStyleSheet(input_style());
    // Stores on every change of the text, not only when editing ends.
    connect(edit, &QLineEdit::textChanged, edit,
            [store](const QString& text) { store([&text] { return py::str(text.toStdString()); }); });
    return edit;
  }
  // None, tuples, big ints and other kinds are shown, not edited.
  return new QLabel(value_display_text(value));
}

void ModernDictEditor::update_nested_value(py::object key, py::object new_value) {
  current_value()[key] = std::move(new_value);
  report();
}

// Writes and reports without rebuilding the rows. The set of rows is unchanged, and the input that
// sent the edit may still have the focus.
void ModernDictEditor::update_simple_value(py::object key, py::object new_value) {
  current_value()[key] = std::move(new_value);
  report();
}

QString ModernDictEditor::get_type_color(const std::string& type_str) const {
  return port_type_color(type_str, "#888888");
}

void ModernDictEditor::report() {
  // gil_safe returns a pointer even for an empty callback, so the second test is the one that
  // catches an editor built without one. The receiver gets the held dict itself, and later edits
  // show up in it.
  if (property_changed_callback_ && *property_changed_callback_) (*property_changed_callback_)(current_value());
}

// ---- lists ---------------------------------------------------------------------

QWidget* ModernDictEditor::create_enhanced_list_editor(py::list list_value, py::object parent_key) {
  // Items are shown as text rows labelled with their index, in list order.
  auto* body = new QWidget();
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  for (size_t i = 0; i < py::len(list_value); ++i)
    layout->addWidget(
        create_list_item_widget(int(i), py::reinterpret_borrow<py::object>(list_value[i]), parent_key, list_value), 0);
  return body;
}

QFrame* ModernDictEditor::create_list_item_widget(int index, py::object item, py::object, py::list) {
  auto* frame = new QFrame();
  auto* layout = new QHBoxLayout(frame);
  layout->setContentsMargins(4, 2, 4, 2);
  auto* label = new QLabel(QString("%1: %2").arg(index).arg(value_display_text(item)));
  label->setStyleSheet("background: transparent;");
  layout->addWidget(label);
  return frame;
}

QWidget* ModernDictEditor::create_nested_property(py::object key, py::object value, PropertyChangedCallback) {
  auto* row = new QWidget();
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(text_of(key)));
  layout->addWidget(new QLabel(value_display_text(value)), 1);
  return row;
}

// A missing key yields a new, detached empty list, in which every index is out of range, so the
// callers stop at their bounds check. An existing value is returned whatever its type, hence their
// isinstance test.
py::object ModernDictEditor::list_under(const py::object& key) const {
  py::dict dict = current_value();
  if (!dict.contains(key)) return py::list();
  return dict[key];
}

void ModernDictEditor::update_list_item(py::object parent_key, int index, py::object value) {
  py::object list = list_under(parent_key);
  // Python would take -1 as the last item, but negative indexes are refused here: a list of three
  // accepts 0 to 2. A refused edit changes nothing and reports nothing.
  if (!py::isinstance<py::list>(list) || index < 0 || index >= int(py::len(list))) return;
  list[py::int_(index)] = std::move(value);
  report();
}

void ModernDictEditor::update_dict_in_list(py::object parent_key, int list_index, py::object dict_key,
                                           py::object value) {
  py::object list = list_under(parent_key);
  if (!py::isinstance<py::list>(list) || list_index < 0 || list_index >= int(py::len(list))) return;
  py::object element = list[py::int_(list_index)];
  if (!py::isinstance<py::dict>(element)) return;
  // The element is the very dict inside the list, so nothing needs writing back. A key it lacks is
  // added.
  element[dict_key] = std::move(value);
  report();
}

void ModernDictEditor::add_list_item(py::object parent_key, py::object) {
  py::dict dict = current_value();
  // list_under will not do here: for a missing key the item would be appended to its detached list
  // and lost, yet still be reported.
  if (!dict.contains(parent_key)) return;
  py::object list = dict[parent_key];
  if (!py::isinstance<py::list>(list)) return;
  list.attr("append")(py::str(""));
  report();
  refresh_display();
}

void ModernDictEditor::remove_list_item(py::object parent_key, int index) {
  py::object list = list_under(parent_key);
  if (!py::isinstance<py::list>(list) || index < 0 || index >= int(py::len(list))) return;
  // Later items move down by one: removing index 1 from a, b, c leaves c at index 1. Rows are
  // labelled by index, so the display is refreshed afterwards, as it is after an append.
  list.attr("pop")(index);
  report();
  refresh_display();
}

void install_dict_editor() {
  set_panel_editor_builder(PanelEditorKind::dict_editor,
                           [](const VariableType&, py::object initial, PropertyChangedCallback callback) -> QWidget* {
                             // The panel's editor is built read-only, so its own simple values are
                             // labels. It has no parent yet; whoever receives it must place it in
                             // one.
                             return new ModernDictEditor(std::move(initial), std::move(callback), true);
                           });
}

}  // namespace quorvel::ui
