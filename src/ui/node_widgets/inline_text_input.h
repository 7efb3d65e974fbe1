#pragma once
// The one process-wide line-edit overlay through which the painted in-node
// number and text editors are typed into: opened exactly over the editor's
// screen rectangle with its value selected. Return, Enter, Tab, a focus loss
// (other than to a popup such as its own context menu), a press outside it,
// a wheel turn anywhere or its edit ended from outside (editingFinished, as
// the window's walk over its fields ends it) commit: the overlay hides and
// hands the whole text to the callback once (an untouched one is dropped
// when ended from outside). Escape cancels without a call. It never changes a
// value itself. It keeps only the keys it edits with (field_keys.h): any
// other shortcut of the window it was opened over takes the text first (as
// Return would; nothing typed, the edit is dropped) and then acts there.

#include <QLineEdit>
#include <QPointer>
#include <QRect>
#include <functional>

class QValidator;

namespace quorvel::ui {

class InlineTextInput : public QLineEdit {
  Q_OBJECT
 public:
  using Callback = std::function<void(const QString&)>;

  static constexpr int MIN_FONT_SIZE = 9;

  InlineTextInput();
  ~InlineTextInput() override;

  // Starts an edit (a pending one is replaced, its callback never runs).
  // The overlay takes ownership of `validator` (nullptr: none), which lives
  // until the next open replaces it.
  void open(const QRect& screen_rect, const QString& initial_value, Callback callback = {},
            QValidator* validator = nullptr);

  bool committed() const { return committed_; }
  bool has_callback() const { return static_cast<bool>(callback_); }
  // The font size an edit over a rectangle this high gets, in pixels.
  static int font_size_for(int rect_height);

  bool eventFilter(QObject* watched, QEvent* event) override;

  void _commit();
  void _cancel();
  // Ends an open edit as a click elsewhere would: the typed text is handed
  // on, an untouched one dropped. Nothing when no edit is open.
  void take_typed_text();

 protected:
  // Tab would otherwise move the focus before the key handler sees it.
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Callback callback_;
  bool committed_ = false;
  QString initial_value_;
  // The window whose shortcuts the keys the overlay does not keep reach.
  QPointer<QWidget> shortcut_window_;
  // Ends the edit (nothing handed on) when the window it edits for is gone.
  QMetaObject::Connection window_gone_;
  bool in_focus_out_ = false;
  QPointer<QValidator> owned_validator_;
};

// The process-wide overlay, made on the first call.
InlineTextInput* get_inline_text_input();
// The overlay when it has been made, else null (nothing is made).
InlineTextInput* made_inline_text_input();

}  // namespace quorvel::ui
