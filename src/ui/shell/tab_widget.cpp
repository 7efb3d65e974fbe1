#include "ui/shell/tab_widget.h"

#include "foundation/constants.h"
#include "foundation/text_bounds.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointingDevice>
#include <QSet>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOption>
#include <QSignalBlocker>
#include <QToolButton>
#include <QWheelEvent>
#include <algorithm>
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
// Pages outside the bar per holder.
constexpr int kParkSize = 256;

}  // namespace

// --- tab bar -------------------------------------------------------------------

EditableTabBar::EditableTabBar(QWidget* parent) : QTabBar(parent) {
  run_drag = [](QDrag* drag) { drag->exec(Qt::MoveAction); };
  drag_timer_.setSingleShot(true);
  connect(&drag_timer_, &QTimer::timeout, this, &EditableTabBar::start_drag);
  setAcceptDrops(true);
  setDrawBase(false);
  // Scrolled to the edge of the tabs it holds, the bar holds the next ones.
  scroll_left_ = findChild<QToolButton*>(QStringLiteral("ScrollLeftButton"), Qt::FindDirectChildrenOnly);
  scroll_right_ = findChild<QToolButton*>(QStringLiteral("ScrollRightButton"), Qt::FindDirectChildrenOnly);
  for (QToolButton* arrow : {scroll_left_, scroll_right_})
    if (arrow)
      connect(arrow, &QAbstractButton::clicked, this, [this] {
        if (owner_) owner_->follow_scroll();
        // Tabs scrolled into view get their buttons once the current tab
        // is in view too.
        give_close_buttons_later();
      });
  // A tab chosen among those in view brings the current tab back into view.
  connect(this, &QTabBar::currentChanged, this, [this] { give_close_buttons_later(); });
}

int EditableTabBar::workspace_index(int bar_index) const {
  if (owner_) return owner_->workspace_index(bar_index);
  return bar_index >= 0 && bar_index < count() ? bar_index : -1;
}

int EditableTabBar::bar_index(int workspace_index) const {
  if (owner_) return owner_->bar_index(workspace_index);
  return workspace_index >= 0 && workspace_index < count() ? workspace_index : -1;
}

std::pair<int, int> EditableTabBar::view_span() const {
  // The scroll arrows stand at an end of the bar, over its tabs.
  int start = 0, end = width();
  for (QToolButton* arrow : {scroll_left_, scroll_right_}) {
    if (!arrow || !arrow->isVisible()) continue;
    if (arrow->x() < width() / 2)
      start = std::max(start, arrow->geometry().right() + 1);
    else
      end = std::min(end, arrow->x());
  }
  return {start, end};
}

int EditableTabBar::workspace_count() const { return owner_ ? owner_->count() : count(); }

QString EditableTabBar::workspace_text(int index) const {
  return owner_ ? owner_->tabText(index) : tabText(index);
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
  // QTabBar scrolls its current tab into view at each button given: with
  // the current tab scrolled out of view (the bar's arrows), the tabs in
  // view wait for their buttons until it is back.
  if (const int current = currentIndex(); current >= 0) {
    const QRect tab = tabRect(current);
    const auto [view_start, view_end] = view_span();
    if (tab.left() < view_start || tab.right() >= view_end) return;
  }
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
  painting_ = true;
  QTabBar::paintEvent(event);
  painting_ = false;
  if (edit_widget_ && edit_index_ >= 0) edit_widget_->setGeometry(tabRect(edit_index_));
}

void EditableTabBar::initStyleOption(QStyleOptionTab* option, int index) const {
  // A paint asks for every tab's option, its text elided, and draws those
  // in view only.
  if (painting_ && option) {
    const QRect tab = tabRect(index);
    if (tab.right() < 0 || tab.left() > width()) {
      option->initFrom(this);
      option->rect = tab;
      return;
    }
  }
  QTabBar::initStyleOption(option, index);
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
  if (owner_) return owner_->is_name_taken(name, workspace_index(edit_index_));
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
      Q_EMIT tab_name_changed(workspace_index(edit_index_), new_name);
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
  // A tab chosen at the edge of those held scrolled them into view.
  if (owner_) owner_->follow_scroll();
}

void EditableTabBar::wheelEvent(QWheelEvent* event) {
  const bool steps = !event->device() ||
                     !event->device()->capabilities().testFlag(QInputDevice::Capability::PixelScroll);
  if (!owner_ || owner_->bar_holds_every_tab() || !steps ||
      !style()->styleHint(QStyle::SH_TabBar_AllowWheelScrolling, nullptr, this)) {
    QTabBar::wheelEvent(event);
    if (owner_) owner_->follow_scroll();
    return;
  }
  // As QTabBar turns a wheel's notches into the next tab, over every tab.
  wheel_turned_ += event->angleDelta();
  const int x_steps = wheel_turned_.x() / QWheelEvent::DefaultDeltasPerStep;
  const int y_steps = wheel_turned_.y() / QWheelEvent::DefaultDeltasPerStep;
  int step = 0;
  if (x_steps > 0 || y_steps > 0)
    step = -1;
  else if (x_steps < 0 || y_steps < 0)
    step = 1;
  if (step != 0) wheel_turned_ = QPoint();
  const int from = owner_->currentIndex();
  const int to = step ? owner_->next_enabled(from, step, false) : -1;
  if (to >= 0 && to != from) {
    owner_->setCurrentIndex(to);
    event->accept();
    return;
  }
  QWidget::wheelEvent(event);
}

void EditableTabBar::keyPressEvent(QKeyEvent* event) {
  if (!owner_ || owner_->bar_holds_every_tab() ||
      (event->key() != Qt::Key_Left && event->key() != Qt::Key_Right)) {
    QTabBar::keyPressEvent(event);
    return;
  }
  const int step = event->key() == (isRightToLeft() ? Qt::Key_Right : Qt::Key_Left) ? -1 : 1;
  const int to = owner_->next_enabled(owner_->currentIndex(), step, false);
  if (to >= 0) owner_->setCurrentIndex(to);
}

void EditableTabBar::start_drag() {
  if (drag_start_position_.isNull()) return;
  const int index = tabAt(drag_start_position_);
  if (index < 0 || tabText(index) == kPlusTab) return;
  drag_in_progress_ = true;

  QPointer<QDrag> drag = new QDrag(this);
  auto* mime = new QMimeData();
  // The workspace's index: the tabs held may change before the drop.
  mime->setText(QString::number(workspace_index(index)));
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
  const int tabs = workspace_count();
  if (from_index >= tabs || (from_index >= 0 && workspace_text(from_index) == kPlusTab)) return;
  int to_index = workspace_index(tabAt(event->position().toPoint()));
  if (to_index < 0 || workspace_text(to_index) == kPlusTab) to_index = tabs - 2;
  if (from_index != to_index && from_index >= 0 && to_index >= 0) {
    Q_EMIT tab_moved(from_index, to_index);
    event->acceptProposedAction();
  }
}

// --- tab widget ----------------------------------------------------------------

EditableTabWidget::EditableTabWidget(QWidget* parent) : QTabWidget(parent) {
  custom_tab_bar_ = new EditableTabBar();
  setTabBar(custom_tab_bar_);
  custom_tab_bar_->owner_ = this;
  stack_ = findChild<QStackedWidget*>(QStringLiteral("qt_tabwidget_stackedwidget"), Qt::FindDirectChildrenOnly);
  if (!stack_) throw std::logic_error("the tab widget has no page stack");
  // QTabWidget passes its bar's indices on; this widget counts every tab.
  disconnect(custom_tab_bar_, &QTabBar::currentChanged, this, nullptr);
  disconnect(custom_tab_bar_, &QTabBar::tabBarClicked, this, nullptr);
  disconnect(custom_tab_bar_, &QTabBar::tabBarDoubleClicked, this, nullptr);
  connect(custom_tab_bar_, &QTabBar::currentChanged, this, &EditableTabWidget::on_bar_current_changed);
  connect(custom_tab_bar_, &QTabBar::tabBarClicked, this,
          [this](int at) { Q_EMIT tabBarClicked(workspace_index(at)); });
  connect(custom_tab_bar_, &QTabBar::tabBarDoubleClicked, this,
          [this](int at) { Q_EMIT tabBarDoubleClicked(workspace_index(at)); });
  connect(custom_tab_bar_, &EditableTabBar::tab_name_changed, this, [this](int index, const QString& name) {
    if (index >= 0 && index < count()) tabs_[size_t(index)].text = name;
    Q_EMIT tab_name_changed(index, name);
  });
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
  if (count() < 2) return;
  // A bar holding a stretch of the tabs lays out only those: the tabs
  // outside it go at no cost to the bar. They go from the last on, so with
  // the window at the first tabs none comes into the bar on the way (each
  // would have its page made only to go).
  if (!bar_holds_every_tab()) {
    if (first_ != 0) {
      first_ = 0;
      refill(false);
    }
    return;
  }
  if (current_ == 0) return;
  // Blocked, the bar's change does not reach the pages: the one shown stays
  // until its own tab goes.
  const QSignalBlocker quiet(custom_tab_bar_);
  current_ = 0;
  custom_tab_bar_->setCurrentIndex(0);
}

void EditableTabWidget::set_close_buttons(bool shown) {
  custom_tab_bar_->set_close_buttons(shown);
  // What setTabsClosable would connect: the bar's requests are the widget's.
  if (shown && !close_requests_)
    close_requests_ = connect(custom_tab_bar_, &QTabBar::tabCloseRequested, this,
                              [this](int at) { Q_EMIT tabCloseRequested(workspace_index(at)); });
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


EditableTabWidget::~EditableTabWidget() {
  // The pages and the bar go after this part of the widget.
  custom_tab_bar_->owner_ = nullptr;
  custom_tab_bar_->disconnect(this);
  stack_->disconnect(this);
  for (QWidget* holder : parks_) holder->removeEventFilter(this);
}

// --- every tab, and the stretch the bar holds ------------------------------------

QWidget* EditableTabWidget::widget(int index) const {
  return index >= 0 && index < count() ? page_at(size_t(index)) : nullptr;
}

QWidget* EditableTabWidget::made_widget(int index) const {
  return index >= 0 && index < count() ? tabs_[size_t(index)].page : nullptr;
}

QWidget* EditableTabWidget::page_at(size_t index) const {
  const Tab& tab = tabs_[index];
  if (!tab.page && tab.make) {
    tab.page = std::exchange(tab.make, {})();
    // Owned from now on, and hidden until the bar holds it.
    if (tab.page) const_cast<EditableTabWidget*>(this)->park(tab.page);
  }
  return tab.page;
}

int EditableTabWidget::indexOf(const QWidget* page) const {
  if (!page) return -1;
  for (int i = 0; i < count(); ++i)
    if (tabs_[size_t(i)].page == page) return i;
  return -1;
}

// As QTabWidget: the page the stack shows (the bar's current one but while
// every tab is about to go).
QWidget* EditableTabWidget::currentWidget() const { return stack_->currentWidget(); }

QString EditableTabWidget::tabText(int index) const {
  return index >= 0 && index < count() ? tabs_[size_t(index)].text : QString();
}

void EditableTabWidget::setTabText(int index, const QString& text) {
  if (index < 0 || index >= count()) return;
  tabs_[size_t(index)].text = text;
  if (const int at = bar_index(index); at >= 0) QTabWidget::setTabText(at, text);
}

QString EditableTabWidget::tabToolTip(int index) const {
  return index >= 0 && index < count() ? tabs_[size_t(index)].tool_tip : QString();
}

void EditableTabWidget::setTabToolTip(int index, const QString& tip) {
  if (index < 0 || index >= count()) return;
  tabs_[size_t(index)].tool_tip = tip;
  if (const int at = bar_index(index); at >= 0) QTabWidget::setTabToolTip(at, tip);
}

QIcon EditableTabWidget::tabIcon(int index) const {
  return index >= 0 && index < count() ? tabs_[size_t(index)].icon : QIcon();
}

void EditableTabWidget::setTabIcon(int index, const QIcon& icon) {
  if (index < 0 || index >= count()) return;
  tabs_[size_t(index)].icon = icon;
  if (const int at = bar_index(index); at >= 0) QTabWidget::setTabIcon(at, icon);
}

bool EditableTabWidget::isTabEnabled(int index) const {
  return index >= 0 && index < count() && tabs_[size_t(index)].enabled;
}

void EditableTabWidget::setTabEnabled(int index, bool enabled) {
  if (index < 0 || index >= count()) return;
  tabs_[size_t(index)].enabled = enabled;
  if (const int at = bar_index(index); at >= 0) QTabWidget::setTabEnabled(at, enabled);
}

int EditableTabWidget::window_end() const {
  const int last = count() - 1;
  return std::max(first_, std::min(first_ + kBarSpan, last));
}

// The bar, in order: the pinned tab when it comes before the window, the
// window, the pinned tab when it comes after it, the last tab.
int EditableTabWidget::workspace_index(int bar_at) const {
  const int last = count() - 1;
  if (bar_at < 0 || last < 0) return -1;
  const int end = window_end();
  if (pinned_ >= 0 && pinned_ < first_) {
    if (bar_at == 0) return pinned_;
    --bar_at;
  }
  if (bar_at < end - first_) return first_ + bar_at;
  bar_at -= end - first_;
  if (pinned_ >= end) {
    if (bar_at == 0) return pinned_;
    --bar_at;
  }
  return bar_at == 0 ? last : -1;
}

int EditableTabWidget::bar_index(int index) const {
  const int last = count() - 1;
  if (index < 0 || index > last) return -1;
  const int end = window_end();
  const int before = pinned_ >= 0 && pinned_ < first_ ? 1 : 0;
  if (index == pinned_) return pinned_ < first_ ? 0 : before + end - first_;
  if (index >= first_ && index < end) return before + index - first_;
  if (index == last) return before + end - first_ + (pinned_ >= end ? 1 : 0);
  return -1;
}

int EditableTabWidget::insertTab(int index, QWidget* page, const QString& text) {
  if (!page) return -1;
  Tab tab;
  tab.page = page;
  tab.text = text;
  return insert(index, std::move(tab));
}

int EditableTabWidget::insertTab(int index, PageMaker make_page, const QString& text) {
  if (!make_page) return -1;
  Tab tab;
  tab.make = std::move(make_page);
  tab.text = text;
  return insert(index, std::move(tab));
}

int EditableTabWidget::insert(int index, Tab tab) {
  if (index < 0 || index > count()) index = count();
  const int last_before = count() - 1;
  const bool was_empty = tabs_.empty();
  QWidget* const page = tab.page;
  tabs_.insert(tabs_.begin() + index, std::move(tab));
  // Outside a full window and before the last tab: the bar holds the same
  // tabs, under indices one further on.
  if (!was_empty && first_ + kBarSpan <= last_before && index <= last_before &&
      (index < first_ || index >= first_ + kBarSpan)) {
    if (index < first_) ++first_;
    if (pinned_ >= index) ++pinned_;
    if (current_ >= index) ++current_;
    // Owned from now on, and hidden until the bar holds it.
    if (page) park(page);
    return index;
  }
  if (index < first_) ++first_;
  if (pinned_ >= index) ++pinned_;
  if (was_empty)
    current_ = 0;
  else if (current_ >= index)
    ++current_;
  refill(was_empty);
  if (page && bar_index(index) < 0) park(page);
  if (was_empty) Q_EMIT currentChanged(current_);
  return index;
}

void EditableTabWidget::removeTab(int index) {
  if (index < 0 || index >= count()) return;
  const int last_before = count() - 1;
  const bool held = bar_index(index) >= 0;
  QWidget* const page = tabs_[size_t(index)].page;
  tabs_.erase(tabs_.begin() + index);
  // The list's spare room goes once it is most of it (a project cleared).
  if (tabs_.capacity() > 4 * tabs_.size() + 64) tabs_.shrink_to_fit();
  // As QTabBar: a tab taken away before the current one moves it (and says
  // so); the current one taken away, the one after it is current.
  const bool was_current = index == current_;
  const int current_before = current_;
  if (was_current)
    current_ = tabs_.empty() ? -1 : std::min(index, count() - 1);
  else if (current_ > index)
    --current_;
  if (pinned_ == index)
    pinned_ = -1;
  else if (pinned_ > index)
    --pinned_;
  if (index < first_) --first_;
  // A tab the bar does not hold, and the window stays full: the bar holds
  // the same tabs.
  if (held || first_ + kBarSpan > last_before - 1) {
    // Its page stays where QTabWidget leaves one, for its owner to take.
    leaving_ = page;
    refill(was_current);
    leaving_ = nullptr;
  }
  if (was_current || current_ != current_before) Q_EMIT currentChanged(current_);
}

void EditableTabWidget::setCurrentIndex(int index) {
  if (index < 0 || index >= count() || index == current_) return;
  current_ = index;
  if (bar_index(index) < 0) {
    // The window around it.
    first_ = index - kBarSpan / 2;
    refill(true);
  } else {
    show_current();
  }
  Q_EMIT currentChanged(index);
  follow_scroll();
}

void EditableTabWidget::show_current() {
  const int at = bar_index(current_);
  {
    const QSignalBlocker quiet(custom_tab_bar_);
    custom_tab_bar_->setCurrentIndex(at);
  }
  if (at >= 0 && at < stack_->count()) stack_->setCurrentIndex(at);
}

void EditableTabWidget::on_bar_current_changed(int bar_at) {
  if (changing_bar_) return;
  // What QTabWidget does, under the workspace's index.
  if (bar_at >= 0 && bar_at < stack_->count()) stack_->setCurrentIndex(bar_at);
  current_ = workspace_index(bar_at);
  Q_EMIT currentChanged(current_);
}

void EditableTabWidget::refill(bool show) {
  const int last = count() - 1;
  first_ = std::clamp(first_, 0, std::max(0, last - kBarSpan));
  const int end = window_end();
  pinned_ = current_ >= 0 && current_ != last && (current_ < first_ || current_ >= end) ? current_ : -1;
  std::vector<int> wanted;
  for (int at = 0;; ++at) {
    const int index = workspace_index(at);
    if (index < 0) break;
    wanted.push_back(index);
  }
  QSet<const QWidget*> keep;
  keep.reserve(qsizetype(wanted.size()));
  for (int index : wanted) keep.insert(page_at(size_t(index)));

  const QSignalBlocker quiet(custom_tab_bar_);
  const bool was_changing = std::exchange(changing_bar_, true);

  // The tabs to come, in their places among those that stay (the bar keeps
  // the workspace's order: a moved tab leaves the bar before it moves).
  int at = 0;
  for (int index : wanted) {
    QWidget* page = tabs_[size_t(index)].page;
    while (at < QTabWidget::count() && QTabWidget::widget(at) != page && !keep.contains(QTabWidget::widget(at))) ++at;
    if (at < QTabWidget::count() && QTabWidget::widget(at) == page) {
      ++at;
      continue;
    }
    put_in_bar(at++, tabs_[size_t(index)]);
  }
  // The current tab is the bar's before any other goes: a page taken away
  // while shown would show its neighbour.
  if (current_ >= 0) {
    const int shown = QTabWidget::indexOf(tabs_[size_t(current_)].page);
    custom_tab_bar_->setCurrentIndex(shown);
    if (show && shown >= 0) stack_->setCurrentIndex(shown);
  }
  for (int gone = QTabWidget::count() - 1; gone >= 0; --gone)
    if (!keep.contains(QTabWidget::widget(gone))) take_from_bar(gone);
  changing_bar_ = was_changing;
}

void EditableTabWidget::put_in_bar(int bar_at, const Tab& tab) {
  QTabWidget::insertTab(bar_at, tab.page, tab.text);
  if (!tab.tool_tip.isEmpty()) QTabWidget::setTabToolTip(bar_at, tab.tool_tip);
  if (!tab.icon.isNull()) QTabWidget::setTabIcon(bar_at, tab.icon);
  if (!tab.enabled) QTabWidget::setTabEnabled(bar_at, false);
}

void EditableTabWidget::take_from_bar(int bar_at) {
  QWidget* page = QTabWidget::widget(bar_at);
  QTabWidget::removeTab(bar_at);
  if (page && page != leaving_) park(page);
}

void EditableTabWidget::park(QWidget* page) {
  QWidget* holder = parks_.empty() ? nullptr : parks_.back();
  if (!holder || holder->children().size() >= kParkSize) {
    holder = new QWidget(this);
    holder->hide();
    holder->installEventFilter(this);
    parks_.push_back(holder);
  }
  if (page->parent() != holder) page->setParent(holder);
  page->hide();
}

bool EditableTabWidget::eventFilter(QObject* watched, QEvent* event) {
  // A holder left empty (its pages closed) goes.
  if (event->type() == QEvent::ChildRemoved && watched->children().isEmpty())
    if (const auto found = std::find(parks_.begin(), parks_.end(), watched); found != parks_.end()) {
      parks_.erase(found);
      watched->removeEventFilter(this);
      watched->deleteLater();
    }
  return QTabWidget::eventFilter(watched, event);
}

int EditableTabWidget::next_enabled(int from, int step, bool wrap) const {
  const int n = count();
  int index = from;
  for (int pass = 0; pass < n; ++pass) {
    index += step;
    if (index < 0 || index >= n) {
      if (!wrap) return -1;
      index = index < 0 ? n - 1 : 0;
    }
    if (tabs_[size_t(index)].enabled) return index;
  }
  return -1;
}

void EditableTabWidget::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && count() > 1 &&
      (event->modifiers() & Qt::ControlModifier)) {
    const int step = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier) ? -1 : 1;
    if (const int to = next_enabled(current_, step, true); to >= 0) setCurrentIndex(to);
    if (!QApplication::focusWidget()) custom_tab_bar_->setFocus();
    return;
  }
  event->ignore();
}

bool EditableTabWidget::is_name_taken(const QString& name, int except) const {
  for (int i = 0; i < count(); ++i)
    if (i != except && tabs_[size_t(i)].text == name) return true;
  return false;
}

void EditableTabWidget::follow_scroll() {
  EditableTabBar* bar = custom_tab_bar_;
  if (following_scroll_ || bar_holds_every_tab() || batches_ > 0 || !bar->isVisible() || bar->held_ ||
      bar->edit_widget_ || !bar->drag_start_position_.isNull() || bar->drag_in_progress_)
    return;
  const auto [view_start, view_end] = bar->view_span();
  int first_seen = -1;
  for (int at = 0; at < bar->count(); ++at)
    if (bar->tabRect(at).right() >= view_start) {
      first_seen = at;
      break;
    }
  if (first_seen < 0) return;
  const int last = count() - 1;
  const int end = window_end();
  const bool at_end = end < last && bar->tabRect(bar_index(end - 1)).left() < view_end;
  const bool at_start = first_ > 0 && bar->tabRect(bar_index(first_)).right() >= view_start;
  if (at_end == at_start) return;
  const int anchor = workspace_index(first_seen);
  const int first_before = first_;
  first_ = std::clamp(at_end ? anchor - kBarSpan / 4 : anchor - 3 * kBarSpan / 4, 0, std::max(0, last - kBarSpan));
  if (first_ == first_before) return;
  refill(false);
  bring_to_view_start(anchor, view_start);
}

// Qt's bar scrolls only by its arrows: one tab at a time, until that tab
// leads the view again.
void EditableTabWidget::bring_to_view_start(int index, int view_start) {
  EditableTabBar* bar = custom_tab_bar_;
  QToolButton* left = bar->scroll_left_;
  QToolButton* right = bar->scroll_right_;
  const int at = bar_index(index);
  if (at < 0 || !left || !right) return;
  const bool was_following = std::exchange(following_scroll_, true);
  // Rightwards while it starts after the view, then leftwards until a click
  // leaves it at the start (the last click aligns it there).
  for (QToolButton* arrow : {right, left})
    for (int turn = 0; turn < bar->count() + 1; ++turn) {
      const int start = bar->tabRect(at).left();
      if ((arrow == right ? start <= view_start : start >= view_start) || !arrow->isVisible() ||
          !arrow->isEnabled())
        break;
      arrow->click();
      if (bar->tabRect(at).left() == start) break;
    }
  following_scroll_ = was_following;
}

}  // namespace quorvel::ui
