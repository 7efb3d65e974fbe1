#pragma once
// Int editor: shows value. Click-drag to scrub. Click to type.

#include "ui/node_widgets/numeric_widget.h"

namespace quorvel::ui {

namespace int_editor {
inline constexpr const char* ACCENT = "#4A90D9";
inline constexpr long long SCRUB_STEP = 1;
inline constexpr double SCRUB_SHIFT_FACTOR = 0.1;
inline constexpr double SCRUB_CTRL_FACTOR = 10.0;
inline constexpr int DRAG_THRESHOLD = PressTracker::DRAG_THRESHOLD;
}  // namespace int_editor

class IntEditorWidget : public NumericEditorWidget {
  Q_OBJECT
 public:
  explicit IntEditorWidget(const QString& accent_color = int_editor::ACCENT, QGraphicsItem* parent = nullptr,
                           const nlohmann::ordered_json& styles = nlohmann::ordered_json::object(),
                           const nlohmann::ordered_json& logic = nlohmann::ordered_json::object());

  NodeEditorKind kind() const override { return NodeEditorKind::int_editor; }
  long long value() const { return _value; }
  py::object get_value() const override;
  // Integers as they are, booleans 1/0, decimals truncated toward zero, text
  // only as a whole decimal number; anything else (None, NaN, infinities,
  // numbers beyond 64 bits) is ignored.
  void set_value(py::object value) override;
  void set_int(long long value);

  QString input_text() const override;
  QString _display_text() const override;
  void _commit_from_input(const QString& raw) override;

 protected:
  void remember_press_value() override { _drag_start_val = _value; }
  void scrub_to(int travel, double step) override;
  QValidator* make_validator() override;

 private:
  long long _value = 0;
  long long _drag_start_val = 0;
};

}  // namespace quorvel::ui
