#include "ui/node_widgets/inline_text_input.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QValidator>
#include <algorithm>

#include "ui/common/field_keys.h"
#include "ui/common/typed_fields.h"

namespace quorvel::ui {

namespace {

const char* const BASE_STYLE =
    "QLineEdit {"
    " background-color: #2a2a2a;"
    " color: #f9fafb;"
    " border: 1px solid #6366f1;"
    " border-radius: 6px;"
    " padding: 0 6px;"
    " font-size: %1px;"
    " }";

InlineTextInput* instance = nullptr;

}  // namespace

InlineTextInput::InlineTextInput() : QLineEdit(nullptr) {
  setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
  if (qApp) qApp->installEventFilter(this);
  // An edit ended from outside (the window taking what is typed before it
  // saves, leaves, compiles or runs) hands the text on as a click elsewhere.
  connect(this, &QLineEdit::editingFinished, this, [this] {
    if (isVisible() && !in_focus_out_) take_typed_text();
  });
}

InlineTextInput::~InlineTextInput() {
  if (instance == this) instance = nullptr;
}

int InlineTextInput::font_size_for(int rect_height) {
  return std::max(MIN_FONT_SIZE, static_cast<int>(rect_height * 0.5));
}

void InlineTextInput::open(const QRect& screen_rect, const QString& initial_value, Callback callback,
                           QValidator* validator) {
  callback_ = std::move(callback);
  committed_ = false;
  initial_value_ = initial_value;
  // The editor's window: the one active now, else the one under the field.
  QWidget* active = QApplication::activeWindow();
  if (!active || active == this) {
    QWidget* under = QApplication::widgetAt(screen_rect.center());
    active = under && under->window() != this ? under->window() : nullptr;
  }
  shortcut_window_ = active;
  // Its text is typed into the window it edits for.
  set_typed_for(this, active ? active->window() : nullptr);
  disconnect(window_gone_);
  if (active)
    window_gone_ = connect(active->window(), &QObject::destroyed, this, [this] {
      if (isVisible() && !committed_) _cancel();
    });
  if (validator) validator->setParent(this);
  setValidator(validator);
  if (owned_validator_ && owned_validator_ != validator) owned_validator_->deleteLater();
  owned_validator_ = validator;
  setText(initial_value);
  selectAll();
  setStyleSheet(QString(BASE_STYLE).arg(font_size_for(screen_rect.height())));
  setGeometry(screen_rect);
  show();
  raise();
  activateWindow();
  setFocus(Qt::OtherFocusReason);
}

bool InlineTextInput::eventFilter(QObject* watched, QEvent* event) {
  if (!isVisible()) return QLineEdit::eventFilter(watched, event);
  if (event->type() == QEvent::MouseButtonPress) {
    const auto* press = static_cast<QMouseEvent*>(event);
    if (!geometry().contains(press->globalPosition().toPoint())) _commit();
  } else if (event->type() == QEvent::Wheel) {
    _commit();
  }
  return false;
}

void InlineTextInput::_commit() {
  if (committed_) return;
  // Set before hiding: the focus loss that hiding causes finds the edit over.
  committed_ = true;
  const QString value = text();
  hide();
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback(value);
}

void InlineTextInput::take_typed_text() {
  if (!isVisible() || committed_) return;
  if (text() == initial_value_)
    _cancel();
  else
    _commit();
}

void InlineTextInput::_cancel() {
  committed_ = true;
  hide();
  callback_ = nullptr;
}

bool InlineTextInput::event(QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tab) {
    keyPressEvent(static_cast<QKeyEvent*>(event));
    return true;
  }
  return QLineEdit::event(event);
}

void InlineTextInput::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      _cancel();
      return;
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      _commit();
      return;
    default:
      if (!field_keeps_key(*this, *event)) {
        // Another window's shortcut: its window is not the active one, so
        // the shortcut map does not reach it from here.
        const QPointer<QWidget> window = shortcut_window_;
        if (QAction* action = window_shortcut_action(window, QKeySequence(event->keyCombination()))) {
          const QPointer<QAction> guarded(action);
          take_typed_text();
          if (window) window->activateWindow();
          if (guarded) guarded->trigger();
        }
        return;
      }
      QLineEdit::keyPressEvent(event);
  }
}

void InlineTextInput::focusOutEvent(QFocusEvent* event) {
  if (event->reason() != Qt::PopupFocusReason) _commit();
  // The line edit's own end of edit at a focus loss is decided above.
  in_focus_out_ = true;
  QLineEdit::focusOutEvent(event);
  in_focus_out_ = false;
}

InlineTextInput* get_inline_text_input() {
  if (!instance) instance = new InlineTextInput();
  return instance;
}

InlineTextInput* made_inline_text_input() { return instance; }

}  // namespace quorvel::ui
