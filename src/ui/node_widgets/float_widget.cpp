#include "ui/node_widgets/float_widget.h"

#include <QLocale>
#include <QValidator>
#include <charconv>
#include <cmath>
#include <iostream>

#include "core/variable_types/python_values.h"

namespace quorvel::ui {

namespace {

// The decimal an incoming value stands for: its text form with "," read as
// ".", through the interpreter's float(). float() also reads "nan", "inf"
// and "1e999", which no project file can hold: those are refused too.
std::optional<double> decimal_of(const py::object& value) {
  if (!value || value.is_none()) return std::nullopt;
  try {
    py::str text(value);
    py::object number = variable_types::builtin("float")(text.attr("replace")(",", "."));
    const double decimal = number.cast<double>();
    if (std::isfinite(decimal)) return decimal;
    std::cout << "Refused a value that is not a finite number: " << std::string(text) << std::endl;
  } catch (py::error_already_set&) {
  } catch (py::cast_error&) {
  }
  return std::nullopt;
}

}  // namespace

QString display_text_of(double value, int decimals) {
  if (std::isnan(value)) return QStringLiteral("nan");
  if (std::isinf(value)) return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
  char buffer[400];
  // Exact rounding of the stored double, ties to even, never an exponent.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
  if (text.contains(u'.')) {
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
  }
  return text;
}

QString shortest_text_of(double value) {
  py::gil_scoped_acquire gil;
  return QString::fromStdString(py::repr(py::float_(value)).cast<std::string>());
}

FloatEditorWidget::FloatEditorWidget(const QString& accent_color, QGraphicsItem* parent,
                                     const nlohmann::ordered_json& styles, const nlohmann::ordered_json& logic)
    : NumericEditorWidget(accent_color, parent, styles, logic, float_editor::SCRUB_STEP,
                          float_editor::SCRUB_SHIFT_FACTOR, float_editor::SCRUB_CTRL_FACTOR) {}

py::object FloatEditorWidget::get_value() const { return py::float_(_value); }

void FloatEditorWidget::set_value(py::object value) {
  if (auto number = decimal_of(value)) set_double(*number);
}

void FloatEditorWidget::set_double(double value) {
  // A NaN never equals anything, so every NaN is a change.
  if (value == _value) return;
  _value = value;
  update();
  emit_value([&] { return py::float_(value); });
}

QString FloatEditorWidget::input_text() const { return shortest_text_of(_value); }

QString FloatEditorWidget::_display_text() const { return display_text_of(_value, float_editor::DISPLAY_DECIMALS); }

void FloatEditorWidget::_commit_from_input(const QString& raw) {
  py::gil_scoped_acquire gil;
  if (auto number = decimal_of(py::str(raw.toStdString()))) set_double(*number);
}

void FloatEditorWidget::scrub_to(int travel, double step) { set_double(_drag_start_val + travel * step); }

QValidator* FloatEditorWidget::make_validator() {
  auto* validator = new QDoubleValidator();
  validator->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
  return validator;
}

}  // namespace quorvel::ui
