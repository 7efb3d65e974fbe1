#pragma once
// What the integer and decimal editors share: drag-scrubbing (one step per
// pixel of horizontal travel from the press, Shift finer, Ctrl coarser, the
// whole travel applied from the press-time value) and typed entry (a click
// opens the in-place text input over the editor with the plain text of the
// value and a number validator; the committed text becomes the value).

#include "ui/node_widgets/base.h"

namespace quorvel::ui {

class NumericEditorWidget : public NodeEditorWidget {
  Q_OBJECT
 public:
  bool offers_logic() const override { return true; }
  // Each key present, as a decimal number (number or numeric text); a value
  // that does not convert throws std::invalid_argument, the earlier keys
  // staying applied.
  void apply_logic(const nlohmann::ordered_json& logic) override;

  double scrub_step() const { return scrub_step_; }
  double scrub_shift_factor() const { return scrub_shift_factor_; }
  double scrub_ctrl_factor() const { return scrub_ctrl_factor_; }
  bool is_dragging() const { return press_.dragging(); }

  // What the in-place text input starts with (the plain text of the value).
  virtual QString input_text() const = 0;
  // The text painted in the editor.
  virtual QString _display_text() const = 0;
  // The callback of the in-place text input.
  virtual void _commit_from_input(const QString& raw) = 0;

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

 protected:
  NumericEditorWidget(const QString& accent_color, QGraphicsItem* parent, const nlohmann::ordered_json& styles,
                      const nlohmann::ordered_json& logic, double step, double shift_factor, double ctrl_factor);

  // Remembers the value the scrub starts from.
  virtual void remember_press_value() = 0;
  // Sets the value the press-time value plus `travel` times `step` gives.
  virtual void scrub_to(int travel, double step) = 0;
  // A new validator without parent (the text input takes it over).
  virtual QValidator* make_validator() = 0;

  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  void _apply_cursor(bool is_hover);

 private:
  nlohmann::ordered_json logic_or_empty_;
  double scrub_step_;
  double scrub_shift_factor_;
  double scrub_ctrl_factor_;
  PressTracker press_;
};

}  // namespace quorvel::ui
