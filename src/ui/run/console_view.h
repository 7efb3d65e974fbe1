#pragma once
// The run console's text: a bounded history of coloured lines, drawn straight
// from the lines kept (only those in view are painted), so that a graph
// printing hundreds of thousands of lines a second costs the console well
// under a microsecond a line. A text document would lay every line out and
// could not keep up. The characters of all lines lie back to back in one
// buffer, the lines are where they start and the colours where they change:
// a line costs no allocation of its own. Read-only; the user scrolls,
// selects with the mouse (Ctrl+A all) and copies (Ctrl+C, or the context
// menu).
//
// When more than `history_limit()` lines have arrived, the oldest are dropped
// and a first line says how many. The characters kept are bounded as well
// (`history_chars()`): the oldest lines go whole, and a line longer than the
// bound by itself keeps its newest characters after a mark saying how many
// went before.
//
// New text shows at once when the view has been still for a while, and at
// most every REFRESH_MS while text keeps coming: each repaint also repaints
// the console's shadow, which costs more than thousands of lines. A view at
// its last line when text arrives stays there; one scrolled up stays put.

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <deque>
#include <optional>

namespace quorvel::ui {

class ConsoleView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int DEFAULT_HISTORY_LIMIT = 100000;
  static constexpr qsizetype DEFAULT_HISTORY_CHARS = qsizetype(2) << 20;
  static constexpr int REFRESH_MS = 100;
  // Text that comes at once goes in by slices of this many characters.
  static constexpr qsizetype SLICE_CHARS = qsizetype(64) << 10;

  explicit ConsoleView(QWidget* parent = nullptr);

  // Appends `text` in `colour`: each "\n" ends a line; text after the last
  // one starts a line that the next append continues.
  void append(QStringView text, const QColor& colour);
  void clear();

  int history_limit() const { return history_limit_; }
  void set_history_limit(int lines);
  qsizetype history_chars() const { return history_chars_; }
  void set_history_chars(qsizetype chars);
  // Lines dropped from the top since the last clear.
  long long dropped_lines() const { return dropped_; }
  // Characters left out of the first line kept (0: it is whole).
  long long cut_chars() const { return first_cut_; }
  // Characters kept, of every line together (marks not counted).
  qsizetype kept_chars() const { return end_offset() - starts_.front(); }
  // Characters the buffer has room for: kept, not yet given back, and free.
  qsizetype buffer_capacity() const { return text_.capacity(); }

  // What is shown, line by line (the dropped-lines note first, when there
  // is one); lines joined with "\n", as a plain text editor gives them.
  QString toPlainText() const;
  // Shown lines: the note (if any), the lines kept, and the line being
  // written (empty after a line end).
  int line_count() const;
  // A shown line as shown: a cut line with its mark first.
  QString line_text(int index) const;
  // The colour of the character at `column` of shown line `index`.
  QColor colour_at(int index, int column) const;

  // Shows what was appended now instead of at the next refresh.
  void refresh();

  QString selected_text() const;
  void select_all();
  void copy() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // From `at` (a place in the buffer, counted from the first character ever
  // kept) to the next run, the colour is `colour`.
  struct Run {
    qint64 at;
    QRgb colour;
  };
  // A place in the text: a line (counted from the first line ever kept, so
  // it survives drops) and a column of the line as shown.
  struct Place {
    long long line = 0;
    int column = 0;
    bool operator<(const Place& o) const { return line < o.line || (line == o.line && column < o.column); }
    bool operator==(const Place& o) const { return line == o.line && column == o.column; }
  };
  // Kept line `number`: where its characters lie, and the mark shown first.
  struct LineSpan {
    qint64 from = 0, to = 0;
    QString mark;
    int shown_length() const { return int(mark.size() + (to - from)); }
  };

  qint64 end_offset() const { return base_ + text_.size(); }
  void schedule_refresh();
  void append_slice(QStringView text);
  // How far the buffer may run past the bound: room made at once, and text
  // before the first kept line that is given back at once.
  qint64 slack() const;
  void make_room(qsizetype chars);
  void trim();
  void drop_first_line();
  void cut_first_line(qint64 chars);
  void release_dropped_text();
  void update_scroll_bars();
  // After a change of size or font: the view keeps to its last line if it was there.
  void relayout();
  int line_height() const;
  qreal column_width() const;
  int visible_lines() const;
  bool has_note() const { return dropped_ > 0; }
  QString note_text() const;
  QString cut_mark() const;
  // Shown line `index` as a kept line's number, or -1 for the note.
  long long kept_number_of(int index) const { return first_number_ + index - (has_note() ? 1 : 0); }
  std::optional<LineSpan> kept_line(long long number) const;
  QString shown_text(const LineSpan& line) const;
  // The run in effect at buffer place `at`.
  size_t run_index_at(qint64 at) const;
  Place place_at(const QPoint& point) const;

  QString text_;       // the kept characters, from buffer place base_ on
  qint64 base_ = 0;    // the buffer place of text_[0]
  // Where each kept line starts; the last one is the line being written.
  std::deque<qint64> starts_;
  std::deque<Run> runs_;
  long long first_number_ = 0;  // the number of the first kept line
  long long dropped_ = 0;
  long long first_cut_ = 0;  // characters left out of the first kept line
  int history_limit_ = DEFAULT_HISTORY_LIMIT;
  qsizetype history_chars_ = DEFAULT_HISTORY_CHARS;
  int widest_ = 0;  // characters of the longest line shown so far
  Place anchor_, cursor_;
  bool selecting_ = false;
  QTimer refresh_timer_;
  QElapsedTimer since_refresh_;
  bool pinned_ = true;  // at the last line when the pending text came
};

}  // namespace quorvel::ui
