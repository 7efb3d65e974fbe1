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

namespace quorvel::ui {

ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent) {
  lines_.emplace_back();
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
  const QRgb rgb = colour.rgba();
  qsizetype start = 0;
  for (;;) {
    const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
    if (end < 0) {
      add_to_open_line(text.mid(start), rgb);
      break;
    }
    add_to_open_line(text.mid(start, end - start), rgb);
    lines_.emplace_back();
    start = end + 1;
    if (start == text.size()) break;
  }
  trim();
  schedule_refresh();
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

void ConsoleView::add_to_open_line(QStringView piece, QRgb colour) {
  if (piece.isEmpty()) return;
  Line& line = lines_.back();
  if (line.runs.empty() || line.runs.back().colour != colour) line.runs.push_back({int(line.text.size()), colour});
  line.text += piece;
  widest_ = std::max(widest_, int(line.text.size()));
}

void ConsoleView::clear() {
  lines_.clear();
  lines_.emplace_back();
  first_number_ = 0;
  dropped_ = 0;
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

void ConsoleView::trim() {
  // The line being written counts once it holds something.
  const long long kept = static_cast<long long>(lines_.size()) - (lines_.back().text.isEmpty() ? 1 : 0);
  if (kept <= history_limit_) return;
  const long long excess = kept - history_limit_;
  for (long long k = 0; k < excess; ++k) lines_.pop_front();
  first_number_ += excess;
  dropped_ += excess;
}

QString ConsoleView::note_text() const { return QStringLiteral("[%1 earlier lines dropped]").arg(dropped_); }

int ConsoleView::line_count() const { return int(lines_.size()) + (has_note() ? 1 : 0); }

const ConsoleView::Line* ConsoleView::kept_line(long long number) const {
  if (number < first_number_ || number - first_number_ >= static_cast<long long>(lines_.size())) return nullptr;
  return &lines_[size_t(number - first_number_)];
}

QString ConsoleView::line_text(int index) const {
  if (index == 0 && has_note()) return note_text();
  const Line* line = kept_line(kept_number_of(index));
  return line ? line->text : QString();
}

QColor ConsoleView::colour_at(int index, int column) const {
  if (index == 0 && has_note()) return palette().color(QPalette::Text);
  const Line* line = kept_line(kept_number_of(index));
  if (!line || line->runs.empty()) return {};
  QRgb colour = line->runs.front().colour;
  for (const Run& run : line->runs)
    if (run.from <= column) colour = run.colour;
  return QColor::fromRgba(colour);
}

QString ConsoleView::toPlainText() const {
  QStringList shown;
  if (has_note()) shown << note_text();
  for (const Line& line : lines_) shown << line.text;
  return shown.join(QLatin1Char('\n'));
}

// ---- geometry --------------------------------------------------------------------

int ConsoleView::line_height() const { return std::max(1, fontMetrics().lineSpacing()); }

int ConsoleView::visible_lines() const { return std::max(1, viewport()->height() / line_height()); }

void ConsoleView::update_scroll_bars() {
  QScrollBar* vertical = verticalScrollBar();
  const int shown = visible_lines();
  vertical->setRange(0, std::max(0, line_count() - shown));
  vertical->setPageStep(shown);
  vertical->setSingleStep(1);
  const int column_width = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
  QScrollBar* horizontal = horizontalScrollBar();
  const int width = std::max(widest_, int(note_text().size())) * column_width + column_width;
  horizontal->setRange(0, std::max(0, width - viewport()->width()));
  horizontal->setPageStep(std::max(1, viewport()->width()));
  horizontal->setSingleStep(column_width);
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
  const int column_width = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char('0')));
  const int index = verticalScrollBar()->value() + std::max(0, point.y()) / line_height();
  const long long last = first_number_ + static_cast<long long>(lines_.size()) - 1;
  const long long number = std::clamp(kept_number_of(index), first_number_, last);
  const Line* line = kept_line(number);
  const int x = point.x() + horizontalScrollBar()->value();
  const int column = std::clamp((x + column_width / 2) / column_width, 0, int(line ? line->text.size() : 0));
  return Place{number, column};
}

// ---- painting ------------------------------------------------------------------

void ConsoleView::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setFont(font());
  const QFontMetrics metrics = fontMetrics();
  const int height = line_height();
  const int column_width = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
  const int x_offset = horizontalScrollBar()->value();
  // Only the columns in view are drawn: a line may be megabytes long.
  const int first_column = std::max(0, x_offset / column_width - 1);
  const int last_column = (x_offset + viewport()->width()) / column_width + 2;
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
    const Line* line = kept_line(number);
    if (!line) continue;
    const int length = int(line->text.size());
    if (has_selection && from.line <= number && number <= to.line) {
      const int start = number == from.line ? from.column : 0;
      const int end = number == to.line ? to.column : length + 1;  // a whole line takes its line end
      if (end > start)
        painter.fillRect(QRect(start * column_width - x_offset, top, (end - start) * column_width, height),
                         highlight);
    }
    for (size_t r = 0; r < line->runs.size(); ++r) {
      const int run_start = std::max(line->runs[r].from, first_column);
      const int run_end = std::min(r + 1 < line->runs.size() ? line->runs[r + 1].from : length, last_column);
      if (run_end <= run_start) continue;
      painter.setPen(QColor::fromRgba(line->runs[r].colour));
      painter.drawText(QPoint(run_start * column_width - x_offset, baseline),
                       QStringView(line->text).mid(run_start, run_end - run_start).toString());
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
    const Line* line = kept_line(number);
    if (!line) break;
    const int start = number == from.line ? std::min(from.column, int(line->text.size())) : 0;
    const int end = number == to.line ? std::min(to.column, int(line->text.size())) : int(line->text.size());
    parts << line->text.mid(start, std::max(0, end - start));
  }
  return parts.join(QLatin1Char('\n'));
}

void ConsoleView::select_all() {
  anchor_ = Place{first_number_, 0};
  cursor_ = Place{first_number_ + static_cast<long long>(lines_.size()) - 1, int(lines_.back().text.size())};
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
  const Line* line = kept_line(place.line);
  anchor_ = Place{place.line, 0};
  cursor_ = Place{place.line, line ? int(line->text.size()) : 0};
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
