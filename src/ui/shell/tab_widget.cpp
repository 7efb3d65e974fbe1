#include "ui/shell/tab_widget.h"

#include "foundation/constants.h"
#include "foundation/text_bounds.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QSignalBlocker>
#include <iostream>
#include <utility>

#include "ui/common/field_keys.h"
#include "ui/common/image_files.h"
#include "ui/common/refusal_note.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui {

namespace {

const QString kPlusTab = "+";
constexpr int kHoldToDragMs = 100;

}  // namespace

// --- tab bar -------------------------------------------------------------------

EditableTabBar::EditableTabBar(QWidget* parent) : QTabBar(parent) {
  run_drag = [](QDrag* drag) { drag->exec(Qt::MoveAction); };
  drag_timer_.setSingleShot(true);
  connect(&drag_timer_, &QTimer::timeout, this, &EditableTabBar::start_drag);
  setAcceptDrops(true);
  setDrawBase(false);
}

namespace {

// A close button as QTabBar makes its own: drawn by the style as the tab
// bar's close indicator, so the bar's style sheet shapes it.
class TabCloseButton : public QAbstractButton {
 public:
  explicit TabCloseButton(QTabBar* bar) : QAbstractButton(bar) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setToolTip(QStringLiteral("Close Tab"));
    resize(sizeHint());
  }
  QSize sizeHint() const override {
    ensurePolished();
    return QSize(style()->pixelMetric(QStyle::PM_TabCloseIndicatorWidth, nullptr, this),
                 style()->pixelMetric(QStyle::PM_TabCloseIndicatorHeight, nullptr, this));
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void enterEvent(QEnterEvent* event) override {
    if (isEnabled()) update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    if (isEnabled()) update();
    QAbstractButton::leaveEvent(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    option.state |= QStyle::State_AutoRaise;
    if (isEnabled() && underMouse() && !isChecked() && !isDown()) option.state |= QStyle::State_Raised;
    if (isChecked()) option.state |= QStyle::State_On;
    if (isDown()) option.state |= QStyle::State_Sunken;
    if (const auto* bar = qobject_cast<const QTabBar*>(parent()))
      if (bar->tabButton(bar->currentIndex(), QTabBar::RightSide) == this) option.state |= QStyle::State_Selected;
    style()->drawPrimitive(QStyle::PE_IndicatorTabClose, &option, &painter, this);
  }
};

}  // namespace

void EditableTabBar::set_close_buttons(bool shown) {
  close_buttons_ = shown;
  if (!shown) {
    for (int i = 0; i < count(); ++i)
      if (tabButton(i, RightSide)) setTabButton(i, RightSide, nullptr);
    return;
  }
  give_close_buttons_later();
}

void EditableTabBar::give_close_buttons_later() {
  if (!close_buttons_ || buttons_pending_ || held_) return;
  buttons_pending_ = true;
  QTimer::singleShot(0, this, [this] {
    buttons_pending_ = false;
    give_close_buttons();
  });
}

void EditableTabBar::hold(bool held) {
  if (held_ == held) return;
  held_ = held;
  if (held) return;
  // The layout made while held measured nothing: the next one measures
  // (setTabText marks the layout stale, and lays out at once if shown).
  if (count() > 0) setTabText(0, tabText(0));
  give_close_buttons_later();
}

void EditableTabBar::give_close_buttons() {
  if (!close_buttons_ || giving_buttons_ || held_ || !isVisible()) return;
  giving_buttons_ = true;
  // A button makes its tab wider and may push another into view or out
  // of it: until every tab in view has one.
  for (bool gave = true; gave;) {
    gave = false;
    const QRect shown = rect();
    for (int i = 0; i < count(); ++i) {
      if (tabText(i) == kPlusTab || tabButton(i, RightSide) || !tabRect(i).intersects(shown)) continue;
      auto* button = new TabCloseButton(this);
      connect(button, &QAbstractButton::clicked, this, [this, button] {
        for (int at = 0; at < count(); ++at)
          if (tabButton(at, RightSide) == button) {
            Q_EMIT tabCloseRequested(at);
            return;
          }
      });
      setTabButton(i, RightSide, button);
      gave = true;
    }
  }
  giving_buttons_ = false;
}

void EditableTabBar::tabLayoutChange() {
  QTabBar::tabLayoutChange();
  give_close_buttons_later();
}

void EditableTabBar::resizeEvent(QResizeEvent* event) {
  QTabBar::resizeEvent(event);
  give_close_buttons_later();
}

void EditableTabBar::showEvent(QShowEvent* event) {
  QTabBar::showEvent(event);
  give_close_buttons_later();
}

void EditableTabBar::changeEvent(QEvent* event) {
  // What a tab measures follows the style and the font.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange ||
      event->type() == QEvent::LanguageChange)
    size_hints_.clear();
  QTabBar::changeEvent(event);
}

QSize EditableTabBar::minimumTabSizeHint(int index) const {
  if (held_) return QSize(1, 1);
  return QTabBar::minimumTabSizeHint(index);
}

QSize EditableTabBar::tabSizeHint(int index) const {
  // Nobody sees a layout made while held.
  if (held_) return QSize(1, 1);
  if (!measuring_edit_ && index == edit_index_ && edit_widget_) {
    const QString tab_text = tabText(index);
    const QString typed = edit_widget_->text();
    if (typed != tab_text) {
      // The base hint is the only measure that knows the tab style; it reads
      // the tab's own text, so the typed text stands in for a moment.
      auto* self = const_cast<EditableTabBar*>(this);
      measuring_edit_ = true;
      QSize size;
      {
        QSignalBlocker block(self);
        self->setTabText(index, typed);
        size = QTabBar::tabSizeHint(index);
        self->setTabText(index, tab_text);
      }
      measuring_edit_ = false;
      return size;
    }
  }
  if (measuring_edit_) return QTabBar::tabSizeHint(index);
  // The tabs have no icons and no buttons on their left.
  const int state = (index == currentIndex() ? 1 : 0) | (index == 0 ? 2 : 0) | (index == count() - 1 ? 4 : 0) |
                    (tabButton(index, RightSide) ? 8 : 0);
  QSize& size = size_hints_[tabText(index)][state];
  if (!size.isValid()) size = QTabBar::tabSizeHint(index);
  return size;
}

void EditableTabBar::paintEvent(QPaintEvent* event) {
  QTabBar::paintEvent(event);
  if (edit_widget_ && edit_index_ >= 0) edit_widget_->setGeometry(tabRect(edit_index_));
}

void EditableTabBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && !drag_in_progress_) {
    int index = tabAt(event->position().toPoint());
    if (index >= 0 && tabText(index) != kPlusTab) start_edit(index);
    return;
  }
  QTabBar::mouseDoubleClickEvent(event);
}

void EditableTabBar::start_edit(int index) {
  if (edit_widget_) finish_edit();
  edit_index_ = index;
  const QString text = tabText(index);
  _original_text_color = tabTextColor(index);
  setTabTextColor(index, QColor(Qt::transparent));

  auto* editor = new QLineEdit(this);
  edit_widget_ = editor;
  // Pasted megabytes would be laid out at every keystroke: one character
  // beyond the bound is enough to refuse the name.
  editor->setMaxLength(int(MAX_NAME_LENGTH) + 1);
  editor->setText(text);
  editor->selectAll();
  editor->setGeometry(tabRect(index));
  connect(editor, &QLineEdit::returnPressed, this, &EditableTabBar::finish_edit);
  connect(editor, &QLineEdit::editingFinished, this, &EditableTabBar::finish_edit);
  connect(editor, &QLineEdit::textChanged, this, &EditableTabBar::update_running_edit_width);
  editor->show();
  editor->setFocus();
  editor->installEventFilter(this);
  pass_unkept_keys_to_window(editor);
}

void EditableTabBar::update_running_edit_width(const QString&) {
  updateGeometry();
  update();
  if (edit_index_ >= 0 && edit_widget_) {
    // Setting the text anew is what makes the bar lay its tabs out again, and
    // so ask tabSizeHint for the typed text.
    setTabText(edit_index_, tabText(edit_index_));
    QTimer::singleShot(0, this, &EditableTabBar::_sync_editor_geometry);
  }
}

void EditableTabBar::_sync_editor_geometry() {
  if (edit_index_ >= 0 && edit_widget_) edit_widget_->setGeometry(tabRect(edit_index_));
}

bool EditableTabBar::is_name_taken(const QString& name) const {
  if (name == kPlusTab) return true;
  for (int i = 0; i < count(); ++i)
    if (i != edit_index_ && tabText(i) == name) return true;
  return false;
}

void EditableTabBar::finish_edit() {
  if (!edit_widget_) return;
  if (edit_index_ >= 0) setTabTextColor(edit_index_, _original_text_color);
  const QString new_name = edit_widget_->text().trimmed();
  if (edit_index_ >= 0 && new_name != tabText(edit_index_)) {
    // The project keeps each tab's graph under its name, and "+" is the
    // new-tab button: such a name would lose a graph or the button.
    QString why;
    if (new_name.isEmpty())
      why = "a tab's name cannot be empty.";
    else if (const auto too_long = name_length_error("A tab name", new_name.toStdString()))
      why = QString::fromStdString(*too_long) + ".";
    else if (new_name == kPlusTab)
      why = "\"+\" is reserved for the new-tab button.";
    else if (is_name_taken(new_name))
      why = QString("a tab named \"%1\" already exists.").arg(new_name);
    if (why.isEmpty()) {
      setTabText(edit_index_, new_name);
      Q_EMIT tab_name_changed(edit_index_, new_name);
    } else {
      show_refusal_note(this, "Tab rename refused: " + why + " The tab keeps its name \"" + tabText(edit_index_) + "\".",
                        tabRect(edit_index_));
    }
  }
  release_editor();
}

bool EditableTabBar::eventFilter(QObject* obj, QEvent* event) {
  if (edit_widget_ && obj == edit_widget_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    cancel_edit();
    return true;
  }
  return QTabBar::eventFilter(obj, event);
}

void EditableTabBar::cancel_edit() {
  if (edit_index_ >= 0) setTabTextColor(edit_index_, _original_text_color);
  if (edit_widget_) release_editor();
}

void EditableTabBar::release_editor() {
  QLineEdit* editor = edit_widget_;
  const int index = edit_index_;
  edit_widget_ = nullptr;
  edit_index_ = -1;
  if (editor) {
    // A released editor still loses its focus later and would report
    // editingFinished into the next edit.
    editor->disconnect(this);
    editor->removeEventFilter(this);
    editor->hide();
    editor->deleteLater();
  }
  updateGeometry();
  if (index >= 0 && index < count()) setTabText(index, tabText(index));
}

// An open edit follows its tab when tabs are inserted or removed before it,
// and ends when its own tab goes.
void EditableTabBar::tabInserted(int index) {
  QTabBar::tabInserted(index);
  if (edit_widget_ && index <= edit_index_) ++edit_index_;
}

void EditableTabBar::tabRemoved(int index) {
  QTabBar::tabRemoved(index);
  // The measures of tabs gone go with them (a project of many tabs closed),
  // QTabBar's own too: it keeps one by text, whose text, each left alone
  // on a page of the heap, would keep that page.
  if (size_t(size_hints_.size()) > 2 * size_t(count()) + 64) {
    QEvent measures_stale(QEvent::FontChange);
    QCoreApplication::sendEvent(this, &measures_stale);
  }
  if (!edit_widget_) return;
  if (index == edit_index_) {
    edit_index_ = -1;
    release_editor();
  } else if (index < edit_index_) {
    --edit_index_;
  }
}

void EditableTabBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    drag_start_position_ = event->position().toPoint();
    drag_in_progress_ = false;
    drag_timer_.start(kHoldToDragMs);
  }
  QTabBar::mousePressEvent(event);
}

void EditableTabBar::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  if (!drag_start_position_.isNull()) {
    int distance = (event->position().toPoint() - drag_start_position_).manhattanLength();
    if (distance >= drag_threshold_ && !drag_in_progress_) {
      drag_timer_.stop();
      start_drag();
    }
  }
  QTabBar::mouseMoveEvent(event);
}

void EditableTabBar::mouseReleaseEvent(QMouseEvent* event) {
  drag_timer_.stop();
  drag_start_position_ = QPoint();
  drag_in_progress_ = false;
  QTabBar::mouseReleaseEvent(event);
}

void EditableTabBar::start_drag() {
  if (drag_start_position_.isNull()) return;
  const int index = tabAt(drag_start_position_);
  if (index < 0 || tabText(index) == kPlusTab) return;
  drag_in_progress_ = true;

  QPointer<QDrag> drag = new QDrag(this);
  auto* mime = new QMimeData();
  mime->setText(QString::number(index));
  drag->setMimeData(mime);

  const QRect rect = tabRect(index);
  QPixmap tab_picture(rect.size());
  tab_picture.fill(Qt::transparent);
  render(&tab_picture, QPoint(0, 0), QRegion(rect));
  QPixmap picture(rect.size());
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setOpacity(0.7);
  painter.drawPixmap(0, 0, tab_picture);
  painter.end();
  drag->setPixmap(picture);
  drag->setHotSpot(drag_start_position_ - rect.topLeft());

  run_drag(drag);
  if (drag) drag->deleteLater();
}

void EditableTabBar::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void EditableTabBar::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasText()) event->acceptProposedAction();
}

void EditableTabBar::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasText()) return;
  bool is_number = false;
  const int from_index = event->mimeData()->text().trimmed().toInt(&is_number);
  if (!is_number) return;
  // Text from elsewhere may hold any number: only a tab of this bar other
  // than "+" is ever moved.
  if (from_index >= count() || (from_index >= 0 && tabText(from_index) == kPlusTab)) return;
  int to_index = tabAt(event->position().toPoint());
  if (to_index < 0 || tabText(to_index) == kPlusTab) to_index = count() - 2;
  if (from_index != to_index && from_index >= 0 && to_index >= 0) {
    Q_EMIT tab_moved(from_index, to_index);
    event->acceptProposedAction();
  }
}

// --- tab widget ----------------------------------------------------------------

EditableTabWidget::EditableTabWidget(QWidget* parent) : QTabWidget(parent) {
  custom_tab_bar_ = new EditableTabBar();
  setTabBar(custom_tab_bar_);
  connect(custom_tab_bar_, &EditableTabBar::tab_name_changed, this,
          &EditableTabWidget::tab_name_changed);
  connect(custom_tab_bar_, &EditableTabBar::tab_moved, this,
          &EditableTabWidget::handle_tab_moved);

  const theme::Section tabs({"components", "main_window", "tab_widget"});
  auto value = [&tabs](std::string_view key) { return tabs.text({key}); };
  // From the icon folder, not the working folder (the program runs from its
  // own folder).
  const QString close_icon = QString::fromStdString((constants().IMG_PATH / "close.svg").string());
  image_file_readable(close_icon);  // a style sheet says nothing of a missing image
  setStyleSheet(QString(R"(
QTabWidget { border: none; background: transparent; }
QTabWidget::pane { border: none; background: transparent; }
QTabWidget::tab-bar { alignment: left; }
QTabBar { border: none; background: transparent; }
QTabBar::tab {
  background: %1; color: %2; padding: 4px 24px 4px 12px; margin-right: 5px; margin-bottom: 5px;
  border-radius: 12px; border: 1px solid %3; font-family: Inter, sans-serif; font-size: 11px;
  height: 20px;
}
QTabBar::tab:selected { background: %4; color: %5; border: 1px solid %6; }
QTabBar::tab:hover:!selected { background: %7; border: 1px solid %8; }
QTabBar::close-button {
  image: url(%9); subcontrol-position: right center; margin-right: 8px;
}
QTabBar::close-button:hover { background: rgba(255, 85, 85, 0.3); border-radius: 6px; }
)")
                    .arg(value("background_color"), value("text_color"), value("border_color"),
                         value("selected_background_color"), value("selected_text_color"),
                         value("selected_border_color"), value("hover_background_color"),
                         value("hover_border_color"), close_icon));
}

EditableTabWidget::Batch::Batch(EditableTabWidget* tabs) : tabs_(tabs) {
  if (!tabs_ || tabs_->batches_ > 0) {
    if (tabs_) ++tabs_->batches_;
    return;
  }
  tabs_->batch_size_hint_ = tabs_->QTabWidget::sizeHint();
  tabs_->batch_minimum_size_hint_ = tabs_->QTabWidget::minimumSizeHint();
  ++tabs_->batches_;
  tabs_->drawn_before_batch_ = tabs_->updatesEnabled();
  tabs_->bar_shown_before_batch_ = tabs_->tabBar()->isVisible();
  if (tabs_->drawn_before_batch_) tabs_->setUpdatesEnabled(false);
  if (tabs_->bar_shown_before_batch_) tabs_->tabBar()->hide();
  tabs_->custom_tab_bar_->hold(true);
  QStyleOptionTabWidgetFrame frame;
  tabs_->QTabWidget::initStyleOption(&frame);
  tabs_->batch_frame_ = frame;
}

EditableTabWidget::Batch::~Batch() {
  if (!tabs_ || --tabs_->batches_ > 0) return;
  tabs_->batch_size_hint_ = tabs_->batch_minimum_size_hint_ = QSize();
  tabs_->batch_frame_.reset();
  // The bar and pages are placed again with the bar as it is now.
  QCoreApplication::postEvent(tabs_, new QEvent(QEvent::LayoutRequest));
  tabs_->updateGeometry();
  tabs_->custom_tab_bar_->hold(false);
  if (tabs_->bar_shown_before_batch_) tabs_->tabBar()->show();
  if (tabs_->drawn_before_batch_) tabs_->setUpdatesEnabled(true);
}

QSize EditableTabWidget::sizeHint() const {
  return batches_ > 0 ? batch_size_hint_ : QTabWidget::sizeHint();
}

QSize EditableTabWidget::minimumSizeHint() const {
  return batches_ > 0 ? batch_minimum_size_hint_ : QTabWidget::minimumSizeHint();
}

void EditableTabWidget::initStyleOption(QStyleOptionTabWidgetFrame* option) const {
  if (!option) return;
  if (batches_ == 0 || !batch_frame_) {
    QTabWidget::initStyleOption(option);
    return;
  }
  *option = *batch_frame_;
  option->initFrom(this);
}

void EditableTabWidget::prepare_to_empty() {
  QTabBar* bar = tabBar();
  if (bar->count() < 2 || bar->currentIndex() == 0) return;
  // Blocked, the bar's change does not reach the pages: the one shown stays
  // until its own tab goes.
  const QSignalBlocker quiet(bar);
  bar->setCurrentIndex(0);
}

void EditableTabWidget::set_close_buttons(bool shown) {
  custom_tab_bar_->set_close_buttons(shown);
  // What setTabsClosable would connect: the bar's requests are the widget's.
  if (shown && !close_requests_)
    close_requests_ = connect(custom_tab_bar_, &QTabBar::tabCloseRequested, this, &QTabWidget::tabCloseRequested);
  else if (!shown && close_requests_)
    disconnect(std::exchange(close_requests_, {}));
}

void EditableTabWidget::handle_tab_moved(int from_index, int to_index) {
  if (from_index == to_index) return;
  QWidget* page = widget(from_index);
  if (!page) return;
  const QString text = tabText(from_index);
  const QIcon icon = tabIcon(from_index);
  const QString tool_tip = tabToolTip(from_index);
  {
    // The owner sees the move only as tab_moved, never as currentChanged.
    QSignalBlocker block(this);
    removeTab(from_index);
    insertTab(to_index, page, text);
    setTabIcon(to_index, icon);
    setTabToolTip(to_index, tool_tip);
    setCurrentIndex(to_index);
  }
  Q_EMIT tab_moved(from_index, to_index);
}

}  // namespace quorvel::ui
