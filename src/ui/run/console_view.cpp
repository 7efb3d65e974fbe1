#include "ui/run/console_view.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace quorvel::ui {

ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent) {
  starts_.push_back(0);
  refresh_timer_.setSingleShot(true);
  connect(&refresh_timer_, &QTimer::timeout, this, &ConsoleView::refresh);
  since_refresh_.start();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  update_scroll_bars();
}

void ConsoleView::append(QStringView text, const QColor& colour) {
  if (text.isEmpty()) return;
  const QRgb rgb = colour.rgba();
  if (runs_.empty() || runs_.back().colour != rgb) {
    if (!runs_.empty() && runs_.back().at == end_offset())
      runs_.back().colour = rgb;  // the last colour took no character
    else
      runs_.push_back({end_offset(), rgb});
  }
  // Taken a slice at a time, each trimmed before the next goes in: the
  // buffer never holds much more than the bound, however much comes at once.
  for (qsizetype at = 0; at < text.size();) {
    qsizetype n = std::min<qsizetype>(SLICE_CHARS, text.size() - at);
    if (at + n < text.size() && text[at + n].isLowSurrogate() && n > 1) --n;
    append_slice(text.sliced(at, n));
    trim();
    at += n;
  }
  schedule_refresh();
}

void ConsoleView::append_slice(QStringView text) {
  make_room(text.size());
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    text_.append(text.mid(start, (end < 0 ? text.size() : end) - start));
    const bool first = starts_.size() == 1;
    widest_ = std::max(widest_, int(std::min<qint64>(end_offset() - starts_.back(), INT_MAX / 2)) +
                                    (first && first_cut_ ? int(cut_mark().size()) : 0));
    if (end < 0) break;
    starts_.push_back(end_offset());
    start = end + 1;
    if (start == text.size()) break;
  }
}

qint64 ConsoleView::slack() const { return std::max<qint64>(qint64(64) << 10, history_chars_ / 16); }

void ConsoleView::make_room(qsizetype chars) {
  // Grown by the slack, not doubled: a buffer of a few megabytes would
  // otherwise stand at twice them after one big output.
  if (text_.capacity() - text_.size() >= chars) return;
  text_.reserve(text_.size() + chars + qsizetype(slack()));
}

void ConsoleView::schedule_refresh() {
  if (refresh_timer_.isActive()) return;
  QScrollBar* vertical = verticalScrollBar();
  pinned_ = vertical->value() == vertical->maximum();
  refresh_timer_.start(int(std::max<qint64>(0, REFRESH_MS - since_refresh_.elapsed())));
}

void ConsoleView::refresh() {
  refresh_timer_.stop();
  update_scroll_bars();
  if (pinned_) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  viewport()->update();
  since_refresh_.restart();
}

void ConsoleView::clear() {
  text_.clear();
  text_.squeeze();
  base_ = 0;
  starts_.clear();
  starts_.push_back(0);
  runs_.clear();
  first_number_ = 0;
  dropped_ = 0;
  first_cut_ = 0;
  widest_ = 0;
  anchor_ = cursor_ = Place{};
  pinned_ = true;
  refresh();
}

void ConsoleView::set_history_limit(int lines) {
  history_limit_ = std::max(1, lines);
  trim();
  schedule_refresh();
}

void ConsoleView::set_history_chars(qsizetype chars) {
  history_chars_ = std::max<qsizetype>(1, chars);
  trim();
  schedule_refresh();
}

void ConsoleView::trim() {
  // The line being written counts once it holds something.
  auto kept_lines = [this] {
    return static_cast<long long>(starts_.size()) - (starts_.back() == end_offset() ? 1 : 0);
  };
  while (kept_lines() > history_limit_) drop_first_line();
  // Whole lines first; a line longer than the bound by itself, or the line
  // being written, is cut where the bound falls.
  while (kept_chars() > history_chars_) {
    const qint64 excess = kept_chars() - history_chars_;
    if (starts_.size() == 1) {
      cut_first_line(excess);
      break;
    }
    const qint64 length = starts_[1] - starts_[0];
    if (excess >= length || first_cut_ + length <= history_chars_)
      drop_first_line();
    else
      cut_first_line(excess);
  }
  release_dropped_text();
}

void ConsoleView::drop_first_line() {
  starts_.pop_front();
  ++first_number_;
  ++dropped_;
  first_cut_ = 0;
}

void ConsoleView::cut_first_line(qint64 chars) {
  qint64 from = starts_.front() + chars;
  // Never between the two halves of a character beyond the first plane.
  const qint64 index = from - base_;
  if (index < text_.size() && text_.at(index).isLowSurrogate()) ++from;
  first_cut_ += from - starts_.front();
  starts_.front() = from;
}

void ConsoleView::release_dropped_text() {
  const qint64 first = starts_.front();
  while (runs_.size() > 1 && runs_[1].at <= first) runs_.pop_front();
  // The characters before the first kept line are given back now and then,
  // once they are a good part of the buffer, so a line costs no move.
  const qint64 unused = first - base_;
  if (unused < slack()) return;
  // Moved down in place: a removal at the front would leave its room before
  // the text, where an append cannot use it, and the buffer would grow.
  const qsizetype kept = text_.size() - qsizetype(unused);
  QChar* data = text_.data();
  std::memmove(data, data + unused, size_t(kept) * sizeof(QChar));
  text_.truncate(kept);
  base_ = first;
}

QString ConsoleView::note_text() const { return QStringLiteral("[%1 earlier lines dropped]").arg(dropped_); }

QString ConsoleView::cut_mark() const {
  return QStringLiteral("[%1 earlier characters of this line dropped]").arg(first_cut_);
}

int ConsoleView::line_count() const { return int(starts_.size()) + (has_note() ? 1 : 0); }

std::optional<ConsoleView::LineSpan> ConsoleView::kept_line(long long number) const {
  if (number < first_number_ || number - first_number_ >= static_cast<long long>(starts_.size())) return std::nullopt;
  const size_t k = size_t(number - first_number_);
  LineSpan line;
  line.from = starts_[k];
  line.to = k + 1 < starts_.size() ? starts_[k + 1] : end_offset();
  if (k == 0 && first_cut_ > 0) line.mark = cut_mark();
  return line;
}

QString ConsoleView::shown_text(const LineSpan& line) const {
  QString shown = line.mark;
  shown += QStringView(text_).mid(line.from - base_, line.to - line.from);
  return shown;
}

size_t ConsoleView::run_index_at(qint64 at) const {
  // The last run that starts at or before `at`.
  auto it = std::upper_bound(runs_.begin(), runs_.end(), at, [](qint64 place, const Run& run) { return place < run.at; });
  return it == runs_.begin() ? 0 : size_t(it - runs_.begin()) - 1;
}

QString ConsoleView::line_text(int index) const {
  if (index == 0 && has_note()) return note_text();
  const auto line = kept_line(kept_number_of(index));
  return line ? shown_text(*line) : QString();
}

QColor ConsoleView::colour_at(int index, int column) const {
  if (index == 0 && has_note()) return palette().color(QPalette::Text);
  const auto line = kept_line(kept_number_of(index));
  if (!line || runs_.empty() || line->to == line->from) return {};
  if (column < line->mark.size()) return palette().color(QPalette::PlaceholderText);
  const qint64 at = std::min(line->from + column - line->mark.size(), line->to - 1);
  return QColor::fromRgba(runs_[run_index_at(at)].colour);
}

QString ConsoleView::toPlainText() const {
  QStringList shown;
  if (has_note()) shown << note_text();
  for (long long number = first_number_; number < first_number_ + static_cast<long long>(starts_.size()); ++number)
    shown << shown_text(*kept_line(number));
  return shown.join(QLatin1Char('\n'));
}

// ---- geometry --------------------------------------------------------------------

int ConsoleView::line_height() const { return std::max(1, fontMetrics().lineSpacing()); }

// The advance of one character of the (fixed-width) font, unrounded: text
// drawn in one piece lands on the columns the view counts with.
qreal ConsoleView::column_width() const {
  return std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('0')));
}

int ConsoleView::visible_lines() const { return std::max(1, viewport()->height() / line_height()); }

void ConsoleView::update_scroll_bars() {
  QScrollBar* vertical = verticalScrollBar();
  const int shown = visible_lines();
  vertical->setRange(0, std::max(0, line_count() - shown));
  vertical->setPageStep(shown);
  vertical->setSingleStep(1);
  const qreal columns = column_width();
  QScrollBar* horizontal = horizontalScrollBar();
  const int width = int(std::ceil((std::max(widest_, int(note_text().size())) + 1) * columns));
  horizontal->setRange(0, std::max(0, width - viewport()->width()));
  horizontal->setPageStep(std::max(1, viewport()->width()));
  horizontal->setSingleStep(std::max(1, qRound(columns)));
}

void ConsoleView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

void ConsoleView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) relayout();
}

void ConsoleView::relayout() {
  // Text still to be shown brings its own pinning along.
  if (refresh_timer_.isActive()) return refresh();
  QScrollBar* vertical = verticalScrollBar();
  const bool at_bottom = vertical->value() == vertical->maximum();
  update_scroll_bars();
  if (at_bottom) vertical->setValue(vertical->maximum());
}

ConsoleView::Place ConsoleView::place_at(const QPoint& point) const {
  const qreal columns = column_width();
  const int index = verticalScrollBar()->value() + std::max(0, point.y()) / line_height();
  const long long last = first_number_ + static_cast<long long>(starts_.size()) - 1;
  const long long number = std::clamp(kept_number_of(index), first_number_, last);
  const auto line = kept_line(number);
  const int x = point.x() + horizontalScrollBar()->value();
  const int column = std::clamp(int((x + columns / 2) / columns), 0, line ? line->shown_length() : 0);
  return Place{number, column};
}

// ---- painting ------------------------------------------------------------------

void ConsoleView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QFontMetrics metrics = fontMetrics();
  const int height = line_height();
  const qreal columns = column_width();
  const int x_offset = horizontalScrollBar()->value();
  // Only the columns in view are drawn: a line may be megabytes long.
  const int first_column = std::max(0, int(x_offset / columns) - 1);
  const int last_column = int((x_offset + viewport()->width()) / columns) + 2;
  const Place from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
  const bool has_selection = !(from == to);
  const QColor highlight = palette().color(QPalette::Highlight);

  const int first = verticalScrollBar()->value();
  const int count = std::min(line_count() - first, visible_lines() + 1);
  for (int k = 0; k < count; ++k) {
    const int index = first + k;
    const int top = k * height;
    const int baseline = top + metrics.ascent();
    if (index == 0 && has_note()) {
      painter.setPen(palette().color(QPalette::PlaceholderText));
      painter.drawText(QPoint(-x_offset, baseline), note_text());
      continue;
    }
    const long long number = kept_number_of(index);
    const auto line = kept_line(number);
    if (!line) continue;
    const int length = line->shown_length();
    if (has_selection && from.line <= number && number <= to.line) {
      const int start = number == from.line ? from.column : 0;
      const int end = number == to.line ? to.column : length + 1;  // a whole line takes its line end
      if (end > start)
        painter.fillRect(QRectF(start * columns - x_offset, top, (end - start) * columns, height), highlight);
    }
    const int mark = int(line->mark.size());
    if (mark > first_column) {
      const int mark_end = std::min(mark, last_column);
      painter.setPen(palette().color(QPalette::PlaceholderText));
      painter.drawText(QPointF(first_column * columns - x_offset, baseline),
                       line->mark.mid(first_column, mark_end - first_column));
    }
    // The runs of the line's characters that are in view, in their colours.
    const qint64 view_from = line->from + std::max(0, first_column - mark);
    const qint64 view_to = std::min<qint64>(line->to, line->from + std::max(0, last_column - mark));
    if (view_to <= view_from || runs_.empty()) continue;
    for (size_t r = run_index_at(view_from); r < runs_.size() && runs_[r].at < view_to; ++r) {
      const qint64 run_from = std::max(runs_[r].at, view_from);
      const qint64 run_to = std::min(r + 1 < runs_.size() ? runs_[r + 1].at : view_to, view_to);
      if (run_to <= run_from) continue;
      painter.setPen(QColor::fromRgba(runs_[r].colour));
      const int column = mark + int(run_from - line->from);
      painter.drawText(QPointF(column * columns - x_offset, baseline),
                       QStringView(text_).mid(run_from - base_, run_to - run_from).toString());
    }
  }
}

// ---- selection -------------------------------------------------------------------

QString ConsoleView::selected_text() const {
  Place from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
  if (from == to) return {};
  if (from.line < first_number_) from = Place{first_number_, 0};
  QStringList parts;
  for (long long number = from.line; number <= to.line; ++number) {
    const auto line = kept_line(number);
    if (!line) break;
    const QString text = shown_text(*line);
    const int start = number == from.line ? std::min(from.column, int(text.size())) : 0;
    const int end = number == to.line ? std::min(to.column, int(text.size())) : int(text.size());
    parts << text.mid(start, std::max(0, end - start));
  }
  return parts.join(QLatin1Char('\n'));
}

void ConsoleView::select_all() {
  anchor_ = Place{first_number_, 0};
  const long long last = first_number_ + static_cast<long long>(starts_.size()) - 1;
  cursor_ = Place{last, kept_line(last)->shown_length()};
  viewport()->update();
}

void ConsoleView::copy() const {
  const QString text = selected_text();
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void ConsoleView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const Place place = place_at(event->position().toPoint());
  if (!(event->modifiers() & Qt::ShiftModifier)) anchor_ = place;
  cursor_ = place;
  selecting_ = true;
  viewport()->update();
}

void ConsoleView::mouseMoveEvent(QMouseEvent* event) {
  if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
    selecting_ = false;
    return;
  }
  const QPoint at = event->position().toPoint();
  // Dragging past an edge scrolls on.
  if (at.y() < 0) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  if (at.y() > viewport()->height()) verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  cursor_ = place_at(at);
  viewport()->update();
}

void ConsoleView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const Place place = place_at(event->position().toPoint());
  const auto line = kept_line(place.line);
  anchor_ = Place{place.line, 0};
  cursor_ = Place{place.line, line ? line->shown_length() : 0};
  viewport()->update();
}

void ConsoleView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) return copy();
  if (event->matches(QKeySequence::SelectAll)) return select_all();
  QScrollBar* vertical = verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_PageUp: vertical->triggerAction(QAbstractSlider::SliderPageStepSub); return;
    case Qt::Key_PageDown: vertical->triggerAction(QAbstractSlider::SliderPageStepAdd); return;
    case Qt::Key_Up: vertical->triggerAction(QAbstractSlider::SliderSingleStepSub); return;
    case Qt::Key_Down: vertical->triggerAction(QAbstractSlider::SliderSingleStepAdd); return;
    case Qt::Key_Home: vertical->setValue(vertical->minimum()); return;
    case Qt::Key_End: vertical->setValue(vertical->maximum()); return;
    default: QAbstractScrollArea::keyPressEvent(event);
  }
}

void ConsoleView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy_action = menu.addAction(tr("Copy"), this, [this] { copy(); });
  copy_action->setEnabled(!(anchor_ == cursor_));
  menu.addAction(tr("Select All"), this, [this] { select_all(); });
  menu.exec(event->globalPos());
}

}  // namespace quorvel::ui
