#pragma once
// The run console's text: a bounded history of coloured lines, drawn straight
// from the lines kept (only those in view are painted), so that a graph
// printing hundreds of thousands of lines a second costs the console well
// under a microsecond a line. A text document would lay every line out and
// could not keep up. Read-only; the user scrolls, selects with the mouse
// (Ctrl+A all) and copies (Ctrl+C, or the context menu).
//
// When more than `history_limit()` lines have arrived, the oldest are dropped
// and a first line says how many.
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
#include <vector>

namespace quorvel::ui {

class ConsoleView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr int DEFAULT_HISTORY_LIMIT = 100000;
  static constexpr int REFRESH_MS = 100;

  explicit ConsoleView(QWidget* parent = nullptr);

  // Appends `text` in `colour`: each "\n" ends a line; text after the last
  // one starts a line that the next append continues.
  void append(QStringView text, const QColor& colour);
  void clear();

  int history_limit() const { return history_limit_; }
  void set_history_limit(int lines);
  // Lines dropped from the top since the last clear.
  long long dropped_lines() const { return dropped_; }

  // What is shown, line by line (the dropped-lines note first, when there
  // is one); lines joined with "\n", as a plain text editor gives them.
  QString toPlainText() const;
  // Shown lines: the note (if any), the lines kept, and the line being
  // written (empty after a line end).
  int line_count() const;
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
  // A stretch of one colour from `from` to the next run or the line's end.
  struct Run {
    int from;
    QRgb colour;
  };
  struct Line {
    QString text;
    std::vector<Run> runs;
  };
  // A place in the text: a line (counted from the first line ever kept, so
  // it survives drops) and a column.
  struct Place {
    long long line = 0;
    int column = 0;
    bool operator<(const Place& o) const { return line < o.line || (line == o.line && column < o.column); }
    bool operator==(const Place& o) const { return line == o.line && column == o.column; }
  };

  void add_to_open_line(QStringView piece, QRgb colour);
  void schedule_refresh();
  void trim();
  void update_scroll_bars();
  // After a change of size or font: the view keeps to its last line if it was there.
  void relayout();
  int line_height() const;
  int visible_lines() const;
  bool has_note() const { return dropped_ > 0; }
  QString note_text() const;
  // Shown line `index` as a kept line's number, or -1 for the note.
  long long kept_number_of(int index) const { return first_number_ + index - (has_note() ? 1 : 0); }
  const Line* kept_line(long long number) const;
  Place place_at(const QPoint& point) const;

  std::deque<Line> lines_;  // the last one is the line being written
  long long first_number_ = 0;  // the number of lines_.front()
  long long dropped_ = 0;
  int history_limit_ = DEFAULT_HISTORY_LIMIT;
  int widest_ = 0;  // characters of the longest line kept so far
  Place anchor_, cursor_;
  bool selecting_ = false;
  QTimer refresh_timer_;
  QElapsedTimer since_refresh_;
  bool pinned_ = true;  // at the last line when the pending text came
};

}  // namespace quorvel::ui
