/*
 * Shows one shared, frameless list of choices and reports the chosen text through a callback.
 * open() stores the items and callback, places the window and picks the first visible row. Mouse
 * and keys then move hovered_idx_, and a click or Enter goes through _select, which hides the list
 * before calling back. The row offset is shared by painting, hit testing and the scrollbar, so
 * these must agree on it. Escape or a press outside closes the list without a callback.
 */
#include "ui/node_widgets/dropdown_popup.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "ui/common/screen_fit.h"

namespace quorvel::ui {

namespace {

// Rows start this far below the top edge and end this far above the bottom.
constexpr int ROW_INSET = 2;
// Added to the widest item's text. Painting uses 2 pixels of row inset and 8 of padding on each
// side, 20 in all, so the widest text fits with 4 to spare.
constexpr int TEXT_ALLOWANCE = 24;
constexpr int SCROLL_ALLOWANCE = DropdownPopup::SCROLLBAR_W + 2;
const QColor HOVER_FILL(99, 102, 241, 80);

DropdownPopup* instance = nullptr;

}  // namespace

// Filters events for the whole application, since a press outside the list goes to other widgets
// and would not reach this one.
DropdownPopup::DropdownPopup() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
  scrollbar_ = new QScrollBar(Qt::Vertical, this);
  scrollbar_->setMinimum(0);
  scrollbar_->setSingleStep(1);
  scrollbar_->setPageStep(MAX_VISIBLE);
  scrollbar_->hide();
  const int radius = SCROLLBAR_W / 2;
  scrollbar_->setStyleSheet(QString("QScrollBar:vertical { background: %1; width: %2px; border-radius: %3px;"
                                    " margin: 2px 0; }"
                                    "QScrollBar::handle:vertical { background: %4; border-radius: %3px;"
                                    " min-height: 20px; }"
                                    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }")
                                .arg(BG)
                                .arg(SCROLLBAR_W)
                                .arg(radius)
                                .arg(BORDER));
  connect(scrollbar_, &QScrollBar::valueChanged, this, &DropdownPopup::_on_scroll);
  setMouseTracking(true);
  if (qApp) qApp->installEventFilter(this);
}

// Clears the shared pointer, so that the next get_dropdown_popup() builds a new popup instead of
// returning a deleted one.
DropdownPopup::~DropdownPopup() {
  if (instance == this) instance = nullptr;
}

// An empty list returns before any state changes, so a popup already showing keeps its items and
// callback.
void DropdownPopup::open(const QRect& anchor_rect, const QStringList& items, const QString& current,
                         Callback callback) {
  if (items.isEmpty()) return;
  ++open_count_;
  items_ = items;
  current_ = current;
  callback_ = std::move(callback);
  anchor_rect_ = anchor_rect;
  const int n = static_cast<int>(items_.size());
  // indexOf gives -1 for a text not in the list, which becomes row 0, so the keyboard has a row to
  // start from.
  hovered_idx_ = std::max(0, static_cast<int>(items_.indexOf(current_)));
  const bool scrolls = n > MAX_VISIBLE;
  const int visible_rows = std::min(n, MAX_VISIBLE);
  const int height = visible_rows * ITEM_HEIGHT + 2 * ROW_INSET;

  // Puts the current row near the middle, without running past the end. If MAX_VISIBLE were 8, 20
  // items with row 18 current would give 18 - 4 = 14, cut to 20 - 8 = 12.
  int offset = std::max(0, hovered_idx_ - MAX_VISIBLE / 2);
  if (scrolls) offset = std::min(offset, n - MAX_VISIBLE);
  else offset = 0;

  const QFontMetrics metrics(font());
  int widest = 0;
  for (const QString& item : items_) widest = std::max(widest, metrics.horizontalAdvance(item));
  int width = std::max(anchor_rect.width(), widest + TEXT_ALLOWANCE);
  if (scrolls) width += SCROLL_ALLOWANCE;

  // The first row of the list covers the anchor's last pixel row; where the
  // screen ends below, the list opens upwards, its last row on the anchor's
  // first.
  setGeometry(placed_on_screen(QRect(anchor_rect.left(), anchor_rect.bottom(), width, height), anchor_rect.top() + 1));

  if (scrolls) {
    // Set the offset first: the value may not change, and then no signal comes.
    scroll_offset_ = offset;
    // Changing the maximum can clamp the old value; blocking the signal keeps _on_scroll from
    // running with that passing value.
    QSignalBlocker block(scrollbar_);
    scrollbar_->setMaximum(n - MAX_VISIBLE);
    scrollbar_->setValue(offset);
    scrollbar_->setGeometry(width - SCROLLBAR_W - 2, ROW_INSET, SCROLLBAR_W, height - 2 * ROW_INSET);
    scrollbar_->show();
  } else {
    scrollbar_->hide();
    scroll_offset_ = 0;
  }
  show();
  raise();
  setFocus();
  update();
}

// Sees presses before their targets do. One inside the list is let through to it; one outside
// hides the list and goes on to its target unless it lies on the anchor.
bool DropdownPopup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !isVisible()) return QWidget::eventFilter(watched, event);
  const auto* press = static_cast<QMouseEvent*>(event);
  const QPoint at = press->globalPosition().toPoint();
  if (geometry().contains(at)) return false;
  hide();
  // Swallowing a press on the anchor keeps it from the editor there, which could open the list
  // again at once.
  return anchor_rect_ && anchor_rect_->contains(at);
}

void DropdownPopup::_select(const QString& value) {
  current_ = value;
  hide();
  // Cleared after the call, unless the call opened the list again with a
  // callback of its own.
  const unsigned opened = open_count_;
  // Calls a copy, because an open() made inside the callback assigns callback_ and would destroy
  // the function while it runs.
  Callback callback = callback_;
  if (callback) callback(value);
  if (open_count_ == opened) callback_ = nullptr;
}

void DropdownPopup::_on_scroll(int value) {
  scroll_offset_ = value;
  update();
}

void DropdownPopup::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int n = static_cast<int>(items_.size());
  // When the list scrolls, the strip on the right is left out of the frame and rows, so the
  // scrollbar stands beside them.
  const int list_width = n > MAX_VISIBLE ? width() - SCROLL_ALLOWANCE : width();
  painter.setPen(QPen(QColor(BORDER), 1));
  painter.setBrush(QColor(BG));
  painter.drawRoundedRect(QRectF(0.5, 0.5, list_width - 1, height() - 1), 6, 6);
  for (int row = 0; row < std::min(MAX_VISIBLE, n); ++row) {
    const int idx = scroll_offset_ + row;
    if (idx >= n) break;
    const QRectF row_rect(ROW_INSET, ROW_INSET + row * ITEM_HEIGHT, list_width - 2 * ROW_INSET, ITEM_HEIGHT);
    QColor text_color(TEXT);
    // Selection is compared by text and wins over hover; items with equal text are all drawn as
    // selected.
    if (items_[idx] == current_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor(SELECT_BG));
      painter.drawRoundedRect(row_rect, 4, 4);
      text_color = QColor("#ffffff");
    } else if (idx == hovered_idx_) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(HOVER_FILL);
      painter.drawRoundedRect(row_rect, 4, 4);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(text_color);
    painter.drawText(row_rect.adjusted(8, 0, -8, 0).toRect(), Qt::AlignVCenter | Qt::AlignLeft, items_[idx]);
  }
}

int DropdownPopup::_y_to_index(double y) const {
  // Floor rather than truncation matters above the first row: unscrolled, a y of 1 gives -1, which
  // the callers reject, where truncation would give row 0.
  return static_cast<int>(std::floor((y - ROW_INSET) / ITEM_HEIGHT)) + scroll_offset_;
}

void DropdownPopup::mouseMoveEvent(QMouseEvent* event) {
  const int idx = _y_to_index(event->position().y());
  // Repaints only when the pointer enters another row, as mouse tracking delivers moves without a
  // button held.
  if (idx >= 0 && idx < items_.size() && idx != hovered_idx_) {
    hovered_idx_ = idx;
    update();
  }
}

void DropdownPopup::mousePressEvent(QMouseEvent* event) {
  const int idx = _y_to_index(event->position().y());
  if (idx >= 0 && idx < items_.size()) _select(items_[idx]);
}

void DropdownPopup::keyPressEvent(QKeyEvent* event) {
  const int n = static_cast<int>(items_.size());
  switch (event->key()) {
    case Qt::Key_Escape:
      hide();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (hovered_idx_ >= 0 && hovered_idx_ < n) _select(items_[hovered_idx_]);
      return;
    case Qt::Key_Up:
      // Up and Down stop at the ends instead of wrapping round.
      hovered_idx_ = std::max(0, hovered_idx_ - 1);
      _ensure_visible(hovered_idx_);
      update();
      return;
    case Qt::Key_Down:
      hovered_idx_ = std::min(n - 1, hovered_idx_ + 1);
      _ensure_visible(hovered_idx_);
      update();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

// Scrolls by the least that shows the row: from offset 0, row MAX_VISIBLE gives offset 1. A row
// already in view changes nothing.
void DropdownPopup::_ensure_visible(int idx) {
  if (idx < scroll_offset_) scroll_offset_ = idx;
  else if (idx >= scroll_offset_ + MAX_VISIBLE) scroll_offset_ = idx - MAX_VISIBLE + 1;
  else return;
  // The bar follows the offset set above; its signal comes back through _on_scroll with the same
  // number.
  if (!scrollbar_->isHidden()) scrollbar_->setValue(scroll_offset_);
}

// Built on first request and then shared. As it is a widget, the application object must exist by
// then.
DropdownPopup* get_dropdown_popup() {
  if (!instance) instance = new DropdownPopup();
  return instance;
}

}  // namespace quorvel::ui
