/*
 * Turns incoming Python values, typed text and drag travel into one 64-bit integer, with set_int
 * as the single place that writes _value after construction. set_value and _commit_from_input
 * share the converter integer_of and leave the old value standing when it yields nothing. scrub_to
 * counts from _drag_start_val, so remember_press_value must have run at the press.
 */
#include "ui/node_widgets/int_widget.h"

#include <QValidator>
#include <cmath>
#include <limits>

#include "core/variable_types/python_values.h"

namespace quorvel::ui {

namespace {

// The integer an incoming value stands for, nullopt when it has none.
std::optional<long long> integer_of(const py::object& value) {
  if (!value || value.is_none()) return std::nullopt;
  try {
    if (PyBool_Check(value.ptr())) return value.ptr() == Py_True ? 1 : 0;
    // An int too large for 64 bits makes the cast throw, and the handlers below turn that into
    // nullopt.
    if (PyLong_Check(value.ptr())) return value.cast<long long>();
    if (PyFloat_Check(value.ptr())) {
      const double number = value.cast<double>();
      if (!std::isfinite(number)) return std::nullopt;
      const double whole = std::trunc(number);
      // 2^63 and beyond have no 64-bit form.
      if (whole >= 9223372036854775808.0 || whole < -9223372036854775808.0) return std::nullopt;
      // -3.9 becomes -3. The range test has to come first, since converting an out-of-range double
      // is undefined.
      return static_cast<long long>(whole);
    }
    if (PyUnicode_Check(value.ptr())) return variable_types::builtin("int")(value).cast<long long>();
  } catch (py::error_already_set&) {
  } catch (py::cast_error&) {
  }
  return std::nullopt;
}

}  // namespace

IntEditorWidget::IntEditorWidget(const QString& accent_color, QGraphicsItem* parent,
                                 const nlohmann::ordered_json& styles, const nlohmann::ordered_json& logic)
    : NumericEditorWidget(accent_color, parent, styles, logic, double(int_editor::SCRUB_STEP),
                          int_editor::SCRUB_SHIFT_FACTOR, int_editor::SCRUB_CTRL_FACTOR) {}

py::object IntEditorWidget::get_value() const { return py::int_(_value); }

void IntEditorWidget::set_value(py::object value) {
  if (auto number = integer_of(value)) set_int(*number);
}

void IntEditorWidget::set_int(long long value) {
  if (value == _value) return;
  _value = value;
  update();
  emit_value([&] { return py::int_(value); });
}

QString IntEditorWidget::input_text() const { return QString::number(_value); }

QString IntEditorWidget::_display_text() const { return QString::number(_value); }

void IntEditorWidget::_commit_from_input(const QString& raw) {
  py::gil_scoped_acquire gil;
  if (auto number = integer_of(py::str(raw.toStdString()))) set_int(*number);
}

void IntEditorWidget::scrub_to(int travel, double step) {
  // Truncation applies to the total travel, so fractions add up over a drag: at step 0.1, 9 px
  // change nothing, 25 px add 2 and -25 px take 2 away.
  const double change = std::trunc(travel * step);
  set_int(_drag_start_val + static_cast<long long>(change));
}

QValidator* IntEditorWidget::make_validator() { return new QIntValidator(); }

}  // namespace quorvel::ui
