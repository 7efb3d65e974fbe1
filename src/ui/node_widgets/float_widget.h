#pragma once
// Float editor: shows value rounded to 4 decimals. Click-drag to scrub. Click to type.

#include "ui/node_widgets/numeric_widget.h"

namespace quorvel::ui {

namespace float_editor {
inline constexpr const char* ACCENT = "#2ECC9A";
inline constexpr double SCRUB_STEP = 0.1;
inline constexpr double SCRUB_SHIFT_FACTOR = 0.01;
inline constexpr double SCRUB_CTRL_FACTOR = 10.0;
inline constexpr int DRAG_THRESHOLD = PressTracker::DRAG_THRESHOLD;
inline constexpr int DISPLAY_DECIMALS = 4;
}  // namespace float_editor

// Decimal text for display: fixed point with `decimals` places, "." always,
// trailing zeros and then a trailing point removed ("inf", "-inf", "nan").
QString display_text_of(double value, int decimals);
// Shortest text that reads back as the same double (Python's repr).
QString shortest_text_of(double value);

class FloatEditorWidget : public NumericEditorWidget {
  Q_OBJECT
 public:
  explicit FloatEditorWidget(const QString& accent_color = float_editor::ACCENT, QGraphicsItem* parent = nullptr,
                             const nlohmann::ordered_json& styles = nlohmann::ordered_json::object(),
                             const nlohmann::ordered_json& logic = nlohmann::ordered_json::object());

  NodeEditorKind kind() const override { return NodeEditorKind::float_editor; }
  double value() const { return _value; }
  py::object get_value() const override;
  // The value's text form, every "," read as ".", as a decimal number (inf,
  // infinity and nan too); booleans, None and other text are ignored. A NaN
  // always counts as a change.
  void set_value(py::object value) override;
  void set_double(double value);

  QString input_text() const override;
  QString _display_text() const override;
  void _commit_from_input(const QString& raw) override;

 protected:
  void remember_press_value() override { _drag_start_val = _value; }
  void scrub_to(int travel, double step) override;
  QValidator* make_validator() override;

 private:
  double _value = 0.0;
  double _drag_start_val = 0.0;
};

}  // namespace quorvel::ui
