/*
 * Maps mouse input on the editor to value changes while leaving the value itself to the subclass.
 * A press records the position and, through remember_press_value, the starting value; moves then
 * call scrub_to with the total travel and a step scaled by the modifier keys. A release that
 * press_ counts as a click opens the inline text input, whose text returns through
 * _commit_from_input. The scrub settings come from the logic JSON, leniently in the constructor
 * and strictly in apply_logic.
 */
#include "ui/node_widgets/numeric_widget.h"

#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QValidator>
#include <cmath>
#include <stdexcept>

#include "ui/common/theme_values.h"

namespace quorvel::ui {

namespace {

double logic_number(const nlohmann::ordered_json& value, const char* key) {
  if (const auto number = theme::number(value)) return *number;
  throw std::invalid_argument(std::string("could not convert ") + key + " to a number: " + value.dump());
}

// Stored unconverted at construction; a value that is no number keeps the
// default (the settings are only ever multiplied).
double initial_setting(const nlohmann::ordered_json& logic, const char* key, double fallback) {
  auto it = logic.find(key);
  if (it == logic.end()) return fallback;
  try {
    return logic_number(*it, key);
  } catch (const std::invalid_argument&) {
    // A bad setting falls back on its own and does not stop construction, whereas apply_logic lets
    // the same exception out.
    return fallback;
  }
}

}  // namespace

NumericEditorWidget::NumericEditorWidget(const QString& accent_color, QGraphicsItem* parent,
                                         const nlohmann::ordered_json& styles, const nlohmann::ordered_json& logic,
                                         double step, double shift_factor, double ctrl_factor)
    : NodeEditorWidget(accent_color, parent, styles,
                       logic.is_object() ? logic : nlohmann::ordered_json::object()) {
  // The parameter hides the method of the same name, hence this->; the base was handed an empty
  // object if the parameter was not an object.
  const auto& settings = this->logic();
  scrub_step_ = initial_setting(settings, "scrub_step", step);
  scrub_shift_factor_ = initial_setting(settings, "scrub_shift_factor", shift_factor);
  scrub_ctrl_factor_ = initial_setting(settings, "scrub_ctrl_factor", ctrl_factor);
}

void NumericEditorWidget::apply_logic(const nlohmann::ordered_json& logic) {
  if (!logic.is_object() || logic.empty()) return;
  // A key left out keeps its current value, not the constructor's default.
  if (auto it = logic.find("scrub_step"); it != logic.end()) scrub_step_ = logic_number(*it, "scrub_step");
  if (auto it = logic.find("scrub_shift_factor"); it != logic.end())
    scrub_shift_factor_ = logic_number(*it, "scrub_shift_factor");
  if (auto it = logic.find("scrub_ctrl_factor"); it != logic.end())
    scrub_ctrl_factor_ = logic_number(*it, "scrub_ctrl_factor");
}

void NumericEditorWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  _paint_background(painter);
  const QRectF area = boundingRect();
  const QRectF text_area = area.adjusted(ACCENT_LEFT_BAR_WIDTH + 6, 0, -6, 0);
  painter->setPen(QPen(color_of(text_color)));
  painter->drawText(text_area.toRect(), Qt::AlignVCenter | Qt::AlignHCenter, _display_text());
  if (!_hovered) return;
  QColor arrows = color_of(text_color);
  arrows.setAlpha(100);
  painter->setPen(QPen(arrows, 1.5));
  const int cy = static_cast<int>(area.center().y());
  // A point given to drawText is the text's baseline, so 5 px below the centre brings the glyph to
  // about mid-height.
  painter->drawText(QPointF(static_cast<int>(area.left()) + ACCENT_LEFT_BAR_WIDTH + 4, cy + 5), QStringLiteral("◀"));
  painter->drawText(QPointF(static_cast<int>(area.right()) - 14, cy + 5), QStringLiteral("▶"));
}

void NumericEditorWidget::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (_read_only) return;
  press_.press(event->scenePos().x());
  remember_press_value();
  // Taken: the editor grabs the mouse and the node does not move.
  event->accept();
}

void NumericEditorWidget::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  const auto travel = press_.move(event->scenePos().x());
  if (!travel || !press_.dragging()) return;
  const Qt::KeyboardModifiers mods = event->modifiers();
  // Shift wins when both keys are held. The step applies to the whole travel, so pressing Ctrl 20
  // px into a drag with step 1 and factor 10 jumps from +20 to +200 at the next move.
  double step = scrub_step_;
  if (mods & Qt::ShiftModifier) step = scrub_step_ * scrub_shift_factor_;
  else if (mods & Qt::ControlModifier) step = scrub_step_ * scrub_ctrl_factor_;
  scrub_to(*travel, step);
}

void NumericEditorWidget::mouseReleaseEvent(QGraphicsSceneMouseEvent*) {
  if (!press_.release()) return;
  // If the editor is destroyed while the text input is open, the QPointer turns null and the late
  // commit is dropped.
  QPointer<NumericEditorWidget> guard(this);
  open_inline_text_input(
      get_screen_rect(), input_text(),
      [guard](const QString& raw) {
        if (guard) guard->_commit_from_input(raw);
      },
      make_validator());
}

void NumericEditorWidget::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
  _after_hover([this] { _apply_cursor(true); });
  NodeEditorWidget::hoverEnterEvent(event);
}

void NumericEditorWidget::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
  _after_hover([this] { _apply_cursor(false); });
  NodeEditorWidget::hoverLeaveEvent(event);
}

void NumericEditorWidget::_apply_cursor(bool is_hover) {
  if (is_hover) setCursor(QCursor(Qt::SizeHorCursor));
  else unsetCursor();
}

}  // namespace quorvel::ui
