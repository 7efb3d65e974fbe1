#pragma once
// The base of the painted in-node value editors (boolean toggle, integer and
// decimal editors, text, dropdown): a QGraphicsWidget that a node's layout
// holds, painted entirely by its own paint (no style sheets, no embedded
// widgets). The base owns what all editors share: the look and its
// overrides from a styles map, the fixed height, read-only mode, the hover
// flag, the rounded background and the rectangle on screen at which an
// editor opens the process-wide in-place popups. Each editor keeps,
// converts and paints its own value.
//
// Values are Python objects: get_value/set_value and value_changed need the
// GIL held (value_changed is emitted with it, on direct connections only).
// Every real change of the stored value is reported, in the order store,
// repaint, emit; a set that leaves the value as it was is silent.

#include <pybind11/pybind11.h>

#include <QColor>
#include <QGraphicsWidget>
#include <QRect>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <nlohmann/json.hpp>

#include "core/variable_types/editor_hooks.h"

class QFontMetrics;
class QValidator;

namespace quorvel::ui {

namespace py = pybind11;

// ---- the in-place popups ------------------------------------------------------
// The editors hold no popup of their own: on a click they ask for the
// process-wide text input (get_inline_text_input) or dropdown list
// (get_dropdown_popup) at that moment and hand it a callback, called at most
// once per opening and never on a cancel. The opener takes ownership of the
// validator. Tests may put recording openers in place of the real popups.
using PopupCallback = std::function<void(const QString& text)>;
using TextInputOpener = std::function<void(const QRect& screen_rect, const QString& initial_value,
                                           PopupCallback callback, QValidator* validator)>;
using DropdownOpener = std::function<void(const QRect& anchor_rect, const QStringList& items,
                                          const QString& current, PopupCallback callback)>;
// Returns the opener it replaces; an empty opener brings the real popup back.
TextInputOpener set_text_input_opener(TextInputOpener opener);
DropdownOpener set_dropdown_opener(DropdownOpener opener);
void open_inline_text_input(const QRect& screen_rect, const QString& initial_value, PopupCallback callback,
                            QValidator* validator = nullptr);
void open_dropdown_popup(const QRect& anchor_rect, const QStringList& items, const QString& current,
                         PopupCallback callback);

// ---- the editor base ------------------------------------------------------------
class NodeEditorWidget : public QGraphicsWidget {
  Q_OBJECT
 public:
  // The look shared by all editors.
  static constexpr int HEIGHT = 22;
  static constexpr int BORDER_RADIUS = 6;
  static constexpr const char* BG_COLOR = "#1e1e1e";
  static constexpr const char* HOVER_BG_COLOR = "#2a2a2a";
  static constexpr const char* BORDER_COLOR = "#3f3f46";
  static constexpr const char* TEXT_COLOR = "#f9fafb";
  static constexpr int ACCENT_LEFT_BAR_WIDTH = 0;
  static constexpr const char* DEFAULT_ACCENT = "#9E9E9E";
  static constexpr int DEFAULT_WIDTH_MIN = 80;

  ~NodeEditorWidget() override;

  virtual NodeEditorKind kind() const = 0;
  // The dropdown's items as it was given them (a list), None for the others.
  virtual py::object items() const;
  // The merged theme/definition maps the editor was built with.
  const nlohmann::ordered_json& styles() const { return styles_; }
  const nlohmann::ordered_json& logic() const { return logic_; }

  bool read_only() const { return _read_only; }
  // Read-only: opacity 0.4, no mouse buttons (presses go to what lies below).
  void set_read_only(bool read_only);
  // Takes over the keys present (height, border_radius, bg_color,
  // hover_bg_color, border_color, text_color, accent_color, width_min,
  // width_max; lengths as whole numbers, a null width_max keeps the
  // maximum); always repaints.
  void apply_styles(const nlohmann::ordered_json& styles);

  // The stored value in the editor's type (bool, int, float, str).
  virtual py::object get_value() const = 0;
  // Converts to the editor's type; a value it cannot convert is ignored.
  virtual void set_value(py::object value) = 0;
  // Scrub settings (scrub_step, scrub_shift_factor, scrub_ctrl_factor); only
  // the numeric editors offer them.
  virtual bool offers_logic() const { return false; }
  virtual void apply_logic(const nlohmann::ordered_json& logic) {}

  // The editor's rectangle in global screen coordinates, through the first
  // view of its scene; empty outside a scene or without a view.
  QRect get_screen_rect() const;

  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

  // Look fields (colours unconverted, converted at each paint).
  qreal border_radius = BORDER_RADIUS;
  QString bg_color;
  QString hover_bg_color;
  QString border_color;
  QString text_color;
  QColor accent_color() const { return _accent_color; }
  bool hovered() const { return _hovered; }

 Q_SIGNALS:
  void value_changed(const pybind11::object& value);

 protected:
  NodeEditorWidget(const QString& accent_color, QGraphicsItem* parent, const nlohmann::ordered_json& styles,
                   nlohmann::ordered_json logic = nlohmann::ordered_json::object());

  void _paint_background(QPainter* painter);
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  void _set_hover_state(bool is_hover);
  // A hover follow-up, one pass after the event, in the order asked: on a
  // canvas through its queue, on no canvas from the event loop. Dropped once
  // the editor is gone (a port replaces its editor when its type changes).
  void _after_hover(std::function<void()> work);
  // Emits value_changed with the value `make` builds, the GIL held for both.
  template <typename Make>
  void emit_value(Make make) {
    py::gil_scoped_acquire gil;
    Q_EMIT value_changed(make());
  }
  QColor color_of(const QString& text) const;

  QColor _accent_color;
  bool _read_only = false;
  bool _hovered = false;

 private:
  nlohmann::ordered_json styles_;
  nlohmann::ordered_json logic_;
};

// A press that becomes a drag once it travels DRAG_THRESHOLD whole scene
// pixels sideways (positions truncated toward zero before subtracting);
// a press and release short of that is a click.
class PressTracker {
 public:
  static constexpr int DRAG_THRESHOLD = 3;
  void press(qreal scene_x);
  // The horizontal travel from the press; nullopt without a pending press.
  std::optional<int> move(qreal scene_x);
  bool pending() const { return start_x_.has_value(); }
  bool dragging() const { return dragging_; }
  // True when the press and release were a click; resets in every case.
  bool release();

 private:
  std::optional<int> start_x_;
  bool dragging_ = false;
};

// Text form of a value as the editors write it (Python's str(); None gives
// the empty text). Needs the GIL.
QString editor_text_of(const py::object& value);
// Truth value as Python has it. Needs the GIL.
bool editor_truth_of(const py::object& value);

// `text` elided on the right to `width` pixels, as QFontMetrics::elidedText
// elides it, from a beginning of the text long enough to be cut short: a
// value of megabytes costs its layout in proportion to what shows, not to
// the whole text (a 12 MiB text took hundreds of MB at each repaint).
QString elided_to_width(const QFontMetrics& metrics, const QString& text, int width);

}  // namespace quorvel::ui
