#pragma once
// The one process-wide option list of the in-node dropdown editors: a
// frameless top-level tool window opened just below its editor (global screen
// coordinates), at most MAX_VISIBLE rows, a slim scroll bar for longer lists.
// A row pressed, or Return/Enter on the highlighted row, hides the list and
// then hands the row's text to the opener's callback once. Escape, or a press
// anywhere else in the application, hides it without a call; a press on the
// opener's own rectangle is swallowed so that it does not reopen the list.

#include <QRect>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollBar;

namespace quorvel::ui {

class DropdownPopup : public QWidget {
  Q_OBJECT
 public:
  using Callback = std::function<void(const QString&)>;

  static constexpr int ITEM_HEIGHT = 26;
  static constexpr int MAX_VISIBLE = 12;
  static constexpr int SCROLLBAR_W = 8;
  static constexpr const char* BG = "#18181b";
  static constexpr const char* BORDER = "#6366f1";
  static constexpr const char* TEXT = "#f9fafb";
  static constexpr const char* SELECT_BG = "#6366f1";

  DropdownPopup();
  ~DropdownPopup() override;

  // Fills, places and shows the list; an empty `items` changes nothing. A
  // callback of an earlier opening that was never called is dropped.
  void open(const QRect& anchor_rect, const QStringList& items, const QString& current, Callback callback = {});

  // State, for the editor and for tests.
  const QStringList& items() const { return items_; }
  const QString& current() const { return current_; }
  int hovered_index() const { return hovered_idx_; }
  int scroll_offset() const { return scroll_offset_; }
  QScrollBar* scrollbar() const { return scrollbar_; }
  bool has_callback() const { return static_cast<bool>(callback_); }

  // The entry index under a y in popup coordinates (not bounded).
  int _y_to_index(double y) const;
  // Hides with a choice: current becomes `value`, then the callback (once).
  void _select(const QString& value);
  void _on_scroll(int value);
  // Scrolls so that entry `idx` is a visible row; requests no repaint.
  void _ensure_visible(int idx);

  bool eventFilter(QObject* watched, QEvent* event) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QStringList items_;
  QString current_;
  int hovered_idx_ = -1;
  Callback callback_;
  int scroll_offset_ = 0;
  std::optional<QRect> anchor_rect_;
  QScrollBar* scrollbar_ = nullptr;
  unsigned open_count_ = 0;
};

// The process-wide popup, made on the first call (an application must exist).
DropdownPopup* get_dropdown_popup();

}  // namespace quorvel::ui
