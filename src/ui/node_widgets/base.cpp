/*
 * Implements the look and behaviour the painted editors share, and the two popup entry points they
 * call. The constructor resolves each look value from the styles map or a default, and
 * apply_styles later overwrites single values; colours stay text until a paint parses them. Hover
 * events only queue a change of the flag, which then asks for a repaint. A popup request goes to a
 * replaceable opener if one is set and otherwise to the shared popup. The text helpers at the end
 * touch Python objects and need the GIL.
 */
#include "ui/node_widgets/base.h"

#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "core/variable_types/python_values.h"
#include "foundation/color_utils.h"
#include "ui/common/item_follow_ups.h"
#include "ui/common/theme_values.h"
#include "ui/node_widgets/dropdown_popup.h"
#include "ui/node_widgets/inline_text_input.h"

namespace quorvel::ui {

namespace {

// A function-local static is built on first use, so an opener can be set or asked for during
// static initialization of another source file.
TextInputOpener& text_input_opener() {
  static TextInputOpener opener;
  return opener;
}

DropdownOpener& dropdown_opener() {
  static DropdownOpener opener;
  return opener;
}

// A value that is not a string becomes its JSON text: 12 gives "12" and null gives "null", which
// the colour parser then receives as they are.
QString style_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>());
  return QString::fromStdString(value.dump());
}

qreal style_number(const nlohmann::ordered_json& value, qreal fallback) {
  return theme::number(value).value_or(fallback);
}

// The pointer leads into the map itself, so it is valid only while the map lives unchanged. A key
// present with a null value gives a non-null pointer; callers that treat null as absent must test
// for it.
const nlohmann::ordered_json* member(const nlohmann::ordered_json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

}  // namespace

// Handing back the previous opener lets a caller restore it afterwards by passing it in again.
TextInputOpener set_text_input_opener(TextInputOpener opener) {
  return std::exchange(text_input_opener(), std::move(opener));
}

DropdownOpener set_dropdown_opener(DropdownOpener opener) {
  return std::exchange(dropdown_opener(), std::move(opener));
}

// The opener is looked up at each call, so a replacement takes effect from the next opening on.
void open_inline_text_input(const QRect& screen_rect, const QString& initial_value, PopupCallback callback,
                            QValidator* validator) {
  if (text_input_opener()) text_input_opener()(screen_rect, initial_value, std::move(callback), validator);
  else get_inline_text_input()->open(screen_rect, initial_value, std::move(callback), validator);
}

void open_dropdown_popup(const QRect& anchor_rect, const QStringList& items, const QString& current,
                         PopupCallback callback) {
  if (dropdown_opener()) dropdown_opener()(anchor_rect, items, current, std::move(callback));
  else get_dropdown_popup()->open(anchor_rect, items, current, std::move(callback));
}

// ---- PressTracker ----------------------------------------------------------------

void PressTracker::press(qreal scene_x) {
  // Both ends are truncated before subtracting: a press at 10.9 and a move to 13.0 give 13 - 10 =
  // 3, which reaches the threshold although the pointer moved only 2.1.
  start_x_ = static_cast<int>(std::trunc(scene_x));
  dragging_ = false;
}

std::optional<int> PressTracker::move(qreal scene_x) {
  if (!start_x_) return std::nullopt;
  const int travel = static_cast<int>(std::trunc(scene_x)) - *start_x_;
  // Once set, the flag holds until release or a new press, so moving back to the start does not
  // turn a drag into a click again.
  if (!dragging_ && std::abs(travel) >= DRAG_THRESHOLD) dragging_ = true;
  return travel;
}

bool PressTracker::release() {
  // Worked out before the reset below, which clears both values it depends on. A release without a
  // press is no click.
  const bool click = start_x_.has_value() && !dragging_;
  start_x_.reset();
  dragging_ = false;
  return click;
}

// ---- NodeEditorWidget ------------------------------------------------------------

NodeEditorWidget::NodeEditorWidget(const QString& accent_color, QGraphicsItem* parent,
                                   const nlohmann::ordered_json& styles, nlohmann::ordered_json logic)
    : QGraphicsWidget(parent),
      styles_(styles.is_object() ? styles : nlohmann::ordered_json::object()),
      logic_(std::move(logic)) {
  // Reads the stored copy, which is an empty object if the argument was not an object; each lookup
  // then falls to its default.
  const auto& s = styles_;
  const auto* height = member(s, "height");
  const qreal fixed_height = height ? style_number(*height, HEIGHT) : HEIGHT;
  const auto* radius = member(s, "border_radius");
  border_radius = radius ? style_number(*radius, BORDER_RADIUS) : BORDER_RADIUS;
  const auto text_or = [&s](const char* key, const char* fallback) {
    const auto* value = member(s, key);
    return value ? style_text(*value) : QString::fromLatin1(fallback);
  };
  bg_color = text_or("bg_color", BG_COLOR);
  hover_bg_color = text_or("hover_bg_color", HOVER_BG_COLOR);
  border_color = text_or("border_color", BORDER_COLOR);
  text_color = text_or("text_color", TEXT_COLOR);
  const auto* width_min = member(s, "width_min");
  const qreal min_width = width_min ? style_number(*width_min, DEFAULT_WIDTH_MIN) : DEFAULT_WIDTH_MIN;
  const auto* width_max = member(s, "width_max");
  const auto* accent = member(s, "accent_color");
  // An accent in the styles map wins over the constructor's argument.
  _accent_color = ColorUtils::parse_color(accent ? style_text(*accent) : accent_color);

  // Equal minimum and maximum fix the height, so a layout can stretch the editor only sideways.
  setMinimumHeight(fixed_height);
  setMaximumHeight(fixed_height);
  setMinimumWidth(min_width);
  // A null width_max means no limit of its own, so the item's default maximum stays.
  if (width_max && !width_max->is_null()) setMaximumWidth(style_number(*width_max, QWIDGETSIZE_MAX));
  setAcceptHoverEvents(true);
  setAcceptedMouseButtons(Qt::LeftButton);
}

NodeEditorWidget::~NodeEditorWidget() = default;

py::object NodeEditorWidget::items() const { return py::none(); }

// Only the base's state changes here; derived editors test _read_only themselves before changing a
// value.
void NodeEditorWidget::set_read_only(bool read_only) {
  _read_only = read_only;
  setOpacity(read_only ? 0.4 : 1.0);
  setAcceptedMouseButtons(read_only ? Qt::NoButton : Qt::LeftButton);
  update();
}

// Only the live look fields and size limits change; styles() goes on returning the map from
// construction. A length that is not a number falls back to the current value, not to the class
// default.
void NodeEditorWidget::apply_styles(const nlohmann::ordered_json& styles) {
  if (styles.is_object()) {
    if (const auto* v = member(styles, "border_radius")) border_radius = style_number(*v, border_radius);
    if (const auto* v = member(styles, "bg_color")) bg_color = style_text(*v);
    if (const auto* v = member(styles, "hover_bg_color")) hover_bg_color = style_text(*v);
    if (const auto* v = member(styles, "border_color")) border_color = style_text(*v);
    if (const auto* v = member(styles, "text_color")) text_color = style_text(*v);
    if (const auto* v = member(styles, "accent_color")) _accent_color = ColorUtils::parse_color(style_text(*v));
    // Lengths become whole pixels here (22.9 gives 22).
    if (const auto* v = member(styles, "height")) {
      const qreal height = std::trunc(style_number(*v, minimumHeight()));
      setMinimumHeight(height);
      setMaximumHeight(height);
    }
    if (const auto* v = member(styles, "width_min")) setMinimumWidth(std::trunc(style_number(*v, minimumWidth())));
    if (const auto* v = member(styles, "width_max"); v && !v->is_null())
      setMaximumWidth(std::trunc(style_number(*v, maximumWidth())));
  }
  update();
}

// Goes from item to scene to view to screen. A transformed view can turn the rectangle into a
// slanted polygon, hence the bounding rectangle of the mapped shape.
QRect NodeEditorWidget::get_screen_rect() const {
  QGraphicsScene* owner = scene();
  if (!owner || owner->views().isEmpty()) return QRect();
  QGraphicsView* view = owner->views().first();
  const QRectF in_scene = mapRectToScene(boundingRect());
  const QRect in_view = view->mapFromScene(in_scene).boundingRect();
  return QRect(view->mapToGlobal(in_view.topLeft()), in_view.size());
}

QColor NodeEditorWidget::color_of(const QString& text) const { return ColorUtils::parse_color(text); }

void NodeEditorWidget::_paint_background(QPainter* painter) {
  // The outline is one pixel wide and centred on its path, so half a pixel of inset keeps it
  // inside the bounding rectangle and on whole pixels when unscaled.
  const QRectF area = boundingRect().adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = border_radius;
  painter->setPen(Qt::NoPen);
  painter->setBrush(QBrush(color_of(_hovered ? hover_bg_color : bg_color)));
  painter->drawRoundedRect(area, radius, radius);
  // The outline is drawn after the fill, which would otherwise cover its inner half.
  painter->setPen(QPen(color_of(border_color), 1.0));
  painter->setBrush(Qt::NoBrush);
  painter->drawRoundedRect(area, radius, radius);
}

void NodeEditorWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setRenderHint(QPainter::Antialiasing);
  _paint_background(painter);
}

void NodeEditorWidget::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
  _after_hover([this] { _set_hover_state(true); });
  QGraphicsWidget::hoverEnterEvent(event);
}

void NodeEditorWidget::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
  _after_hover([this] { _set_hover_state(false); });
  QGraphicsWidget::hoverLeaveEvent(event);
}

// Never inside the event: the follow-up is bound to this object, so a
// deleted editor never gets there.
void NodeEditorWidget::_after_hover(std::function<void()> work) {
  if (ItemFollowUps* canvas = ItemFollowUps::of(scene())) return canvas->follow_up(this, std::move(work));
  // Passing this as the context object makes Qt drop the call if the editor is destroyed first.
  QTimer::singleShot(0, this, std::move(work));
}

void NodeEditorWidget::_set_hover_state(bool is_hover) {
  _hovered = is_hover;
  update();
}

// A null handle is tested before None, so text_of is never given one.
QString editor_text_of(const py::object& value) {
  if (!value || value.is_none()) return QString();
  return QString::fromStdString(variable_types::text_of(value));
}

QString elided_to_width(const QFontMetrics& metrics, const QString& text, int width) {
  // The beginning is taken long enough to be twice as wide as the space:
  // its elided text is then the whole text's.
  qsizetype length = 1024;
  // A text of 5000 units is tried at 1024, then 4096, then whole; one of 1024 or fewer skips the
  // loop.
  while (length < text.size()) {
    qsizetype cut = length;
    // A pair of surrogates stays whole.
    if (text.at(cut - 1).isHighSurrogate()) ++cut;
    const QString beginning = text.left(cut);
    // For a width of 100 the beginning must exceed 264 pixels. The 64-bit product cannot overflow
    // for a large width, and a negative width counts as 0.
    if (metrics.horizontalAdvance(beginning) > 2 * qint64(std::max(width, 0)) + 64)
      return metrics.elidedText(beginning, Qt::ElideRight, width);
    length *= 4;
  }
  return metrics.elidedText(text, Qt::ElideRight, width);
}

// A null handle counts as false; None and the rest go through Python's own rules.
bool editor_truth_of(const py::object& value) {
  if (!value) return false;
  return variable_types::truth_of(value);
}

}  // namespace quorvel::ui
