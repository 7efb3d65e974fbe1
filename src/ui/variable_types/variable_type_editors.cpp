/*
 * Creates the Qt editors for typed values and registers them with the core library's hooks. A
 * panel builder fills its widget from the initial Python value, wraps the callback in a
 * CallbackHolder and connects the change signal last, so that filling the widget reports no
 * change. A user's edit then runs through report, which converts the Qt value to a Python one and
 * calls the callback. The in-node editors take a separate path, with styles and settings merged
 * from the theme and the port definition.
 */
#include "ui/variable_types/variable_type_editors.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <memory>

#include "core/variable_types/VariableType.h"
#include "core/variable_types/bytes_type.h"
#include "core/variable_types/python_values.h"
#include "foundation/python_runtime.h"
#include "ui/details/dict_editor.h"
#include "ui/node_widgets/base.h"
#include "ui/node_widgets/field_factory.h"

namespace quorvel::ui {

namespace py = pybind11;
using ordered_json = nlohmann::ordered_json;

namespace {

// The widget's signals arrive on the UI thread without the GIL; the callback
// may hold Python objects, so it is also released with the GIL.
class CallbackHolder {
 public:
  // The deleter takes the GIL before destroying the callback. Once the interpreter has ended the
  // GIL cannot be taken, so the callback is left allocated instead. The copies of a holder
  // captured in the slots share one callback.
  explicit CallbackHolder(PropertyChangedCallback callback)
      : callback_(new PropertyChangedCallback(std::move(callback)), [](PropertyChangedCallback* held) {
          if (Py_IsInitialized()) {
            py::gil_scoped_acquire gil;
            delete held;
          }
        }) {}
  // Calls the callback with make_value()'s result. A raised error is
  // printed; with `refused` given, an invalid-value error sets it instead.
  template <class MakeValue>
  void report(const MakeValue& make_value, bool* refused = nullptr) const {
    // This copy keeps the callback alive during the call, even if the callback destroys the widget
    // and with it the slot that owns the holder.
    auto callback = callback_;
    python::guarded_call("property editor callback", [&] {
      if (!*callback) return;
      try {
        (*callback)(make_value());
      } catch (py::error_already_set& e) {
        // An error that is not a ValueError, or that has no flag to set, goes on to the guard
        // outside.
        if (!refused || !e.matches(PyExc_ValueError)) throw;
        *refused = true;
      } catch (const InvalidValueError&) {
        if (!refused) throw;
        *refused = true;
      }
    });
  }

 private:
  std::shared_ptr<PropertyChangedCallback> callback_;
};

QString qt_text(const py::object& text) { return QString::fromStdString(variable_types::text_of(text)); }

py::str python_text(const QString& text) { return py::str(text.toStdString()); }

QWidget* build_line_edit(const VariableType&, py::object initial, PropertyChangedCallback callback) {
  auto* edit = new QLineEdit();
  edit->setText(qt_text(initial));
  CallbackHolder holder(std::move(callback));
  // The widget is also the context object of the connection, so the slot and its holder go away
  // together with it. The other builders do the same.
  QObject::connect(edit, &QLineEdit::textChanged, edit,
                   [holder](const QString& text) { holder.report([&] { return python_text(text); }); });
  return edit;
}

QWidget* build_int_spin_box(const VariableType&, py::object initial, PropertyChangedCallback callback) {
  auto* spin = new QSpinBox();
  spin->setRange(-2147483648, 2147483647);
  // A Python int beyond 32 bits shows as the nearest bound.
  py::object low = py::int_(-2147483648LL), high = py::int_(2147483647LL);
  // Compared as Python objects, because a cast to a C++ integer would fail for very large values.
  // 5000000000 becomes 2147483647 before the cast below.
  py::object clamped = initial < low ? low : (initial > high ? high : initial);
  spin->setValue(int(clamped.cast<long long>()));
  CallbackHolder holder(std::move(callback));
  QObject::connect(spin, &QSpinBox::valueChanged, spin,
                   [holder](int value) { holder.report([&] { return py::int_(value); }); });
  return spin;
}

QWidget* build_double_spin_box(const VariableType&, py::object initial, PropertyChangedCallback callback) {
  auto* spin = new QDoubleSpinBox();
  spin->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  // The range is set while 2 decimals are in force, so the bounds round to
  // +-1000000 before the 4 decimals apply.
  spin->setRange(-999999.999999, 999999.999999);
  // Has to come before setValue, which rounds to the decimals in force: 0.1234 would be stored as
  // 0.12 with the default of two.
  spin->setDecimals(4);
  // The step follows the size of the value, one power of ten below it: at 1100 it is 100.
  spin->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
  spin->setValue(initial.cast<double>());
  CallbackHolder holder(std::move(callback));
  QObject::connect(spin, &QDoubleSpinBox::valueChanged, spin,
                   [holder](double value) { holder.report([&] { return py::float_(value); }); });
  return spin;
}

QWidget* build_check_box(const VariableType&, py::object initial, PropertyChangedCallback callback) {
  auto* box = new QCheckBox();
  box->setChecked(initial.cast<bool>());
  CallbackHolder holder(std::move(callback));
  QObject::connect(box, &QCheckBox::toggled, box,
                   [holder](bool checked) { holder.report([&] { return py::bool_(checked); }); });
  return box;
}

QWidget* build_plain_text_edit(const VariableType&, py::object initial, PropertyChangedCallback callback) {
  auto* edit = new QPlainTextEdit();
  edit->setPlainText(qt_text(initial));
  CallbackHolder holder(std::move(callback));
  // This signal carries no text, so the slot reads the whole document from the widget.
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [holder, edit]() {
    holder.report([&] { return python_text(edit->toPlainText()); });
  });
  return edit;
}

// Reports bytes only for text that reads as hex and marks other text with a red border. The
// initial text is not checked; the mark first changes with an edit.
QWidget* build_bytes_line_edit(const VariableType&, py::object initial, PropertyChangedCallback callback) {
  auto* edit = new QLineEdit();
  edit->setText(qt_text(initial));
  CallbackHolder holder(std::move(callback));
  QObject::connect(edit, &QLineEdit::textChanged, edit, [holder, edit](const QString& text) {
    static const QString invalid_style = QStringLiteral("border: 1px solid red;");
    // Starts as false, so text that cannot be read and an error during reading both end in the red
    // border.
    bool reads = false;
    python::guarded_call("bytes editor", [&] {
      std::optional<py::bytes> bytes = BytesType::read_hex(python_text(text));
      if (!bytes) return;
      // A callback that refuses the value marks the text invalid as well.
      bool refused = false;
      holder.report([&] { return *bytes; }, &refused);
      reads = !refused;
    });
    // The empty style sheet removes the border left by an earlier invalid text.
    edit->setStyleSheet(reads ? QString() : invalid_style);
  });
  return edit;
}

// Read-only, so the callback is dropped.
QWidget* build_label(const VariableType&, py::object initial, PropertyChangedCallback) {
  return new QLabel(qt_text(initial));
}

ui::NodeEditorWidget* build_node_editor(const NodeEditorSpec& spec, const ordered_json& theme,
                                        const ordered_json& port_def) {
  // Anything but an object, such as null, counts as an empty definition. Binding the result to a
  // const reference keeps the temporary alive until the function returns.
  const ordered_json& definition = port_def.is_object() ? port_def : ordered_json::object();
  // Without a style key there is nothing to look up, and the editor gets an empty style map.
  ordered_json styles = spec.style_key.empty() ? ordered_json::object()
                                               : _merged_styles(spec.style_key, definition, theme);
  ordered_json logic = spec.merges_logic ? _merged_logic(spec.style_key, definition, theme) : ordered_json::object();
  return create_node_editor(spec, styles, logic);
}

}  // namespace

void install_variable_type_editors() {
  set_panel_editor_builder(PanelEditorKind::line_edit, build_line_edit);
  set_panel_editor_builder(PanelEditorKind::int_spin_box, build_int_spin_box);
  set_panel_editor_builder(PanelEditorKind::double_spin_box, build_double_spin_box);
  set_panel_editor_builder(PanelEditorKind::check_box, build_check_box);
  set_panel_editor_builder(PanelEditorKind::plain_text_edit, build_plain_text_edit);
  set_panel_editor_builder(PanelEditorKind::bytes_line_edit, build_bytes_line_edit);
  set_panel_editor_builder(PanelEditorKind::label, build_label);
  install_dict_editor();
  // Keeps a node editor builder that is already set, while the panel builders above are registered
  // anew on every call.
  if (!node_editor_builder()) set_node_editor_builder(build_node_editor);
}

}  // namespace quorvel::ui
