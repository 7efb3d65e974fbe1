#pragma once
// The workspace tab widget: one page per canvas and a last, empty page titled
// "+" (the main window adds it and keeps it last). Its tab bar renames a tab
// in place on a left double-click and reorders tabs by drag and drop; the
// widget moves the page and passes both notifications on.
//
// What the main window connects (before adding any page):
//   tab_name_changed(int, QString) -> handle_tab_name_changed: the tab's text
//     already carries the new name; give the tab's canvas that name.
//   tab_moved(int, int) -> handle_tab_moved: the moved page is the current
//     page; make it the current canvas. No currentChanged is sent for it.
//   plus QTabWidget's own currentChanged and tabCloseRequested.
// A rename to an empty name, to the name of another tab or to "+" is
// refused: the tab keeps its name and nothing is emitted.
//
// The widget keeps every tab itself (page, text, tool tip); its bar holds
// only a stretch of them: a window of kBarSpan tabs, the current tab when
// it lies outside that window, and the last tab. QTabBar lays every tab
// out at each one added or taken away, so a bar of every tab made a
// project of n tabs cost n squared. With fewer tabs than the span the bar
// holds them all. Every index of the widget's interface, and of the
// signals of the widget and of the bar's own, counts workspace tabs; the
// bar's Qt interface (tabRect, tabAt, its tabText, currentChanged) counts
// its own tabs, and workspace_index / bar_index turn one into the other.

#include <QColor>
#include <QHash>
#include <QLineEdit>
#include <QPoint>
#include <QIcon>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QStyleOptionTabWidgetFrame>
#include <array>
#include <functional>
#include <optional>
#include <utility>

class QDrag;
class QStackedWidget;
class QToolButton;


namespace quorvel::ui {

class EditableTabWidget;

class EditableTabBar : public QTabBar {
  Q_OBJECT
 public:
  explicit EditableTabBar(QWidget* parent = nullptr);

  // Rename in place.
  void start_edit(int index);
  void update_running_edit_width(const QString& text);
  void _sync_editor_geometry();
  void finish_edit();
  void cancel_edit();

  // Starts the drag of the tab under the press point; returns when the drag
  // is over.
  void start_drag();

  // Runs a prepared drag; the default is QDrag::exec with MoveAction. Tests
  // replace it to see the drag and to deliver the drop themselves.
  std::function<void(QDrag*)> run_drag;

  QLineEdit* edit_widget() const { return edit_widget_; }
  int edit_index() const { return edit_index_; }
  QPoint drag_start_position() const { return drag_start_position_; }
  bool drag_in_progress() const { return drag_in_progress_; }
  const QTimer& drag_timer() const { return drag_timer_; }
  int drag_threshold() const { return drag_threshold_; }

  bool eventFilter(QObject* obj, QEvent* event) override;

  // Every tab but "+" gets a close button once it is in view (or is the
  // current tab): QTabBar lays every tab out again for each button it is
  // given, so a bar of a thousand tabs with a button each cost seconds at
  // every tab added.
  void set_close_buttons(bool shown);
  // Gives the tabs in view their close buttons now.
  void give_close_buttons();
  // While held (a project's tabs being added or taken away, the bar
  // hidden), no tab gets its button and no tab is measured: QTabBar lays
  // every tab out again at each one added or taken away, shown or not, so
  // a measure of a tab there is paid once per tab of the bar at each one.
  // Released, the bar lays its tabs out again at its next layout.
  void hold(bool held);

  // The workspace tab of a tab of this bar, and back (the same index on a
  // bar of its own); -1 for none.
  int workspace_index(int bar_index) const;
  int bar_index(int workspace_index) const;

 Q_SIGNALS:
  // Workspace indices (see the widget).
  void tab_name_changed(int index, const QString& new_name);
  void tab_moved(int from_index, int to_index);

 protected:
  QSize tabSizeHint(int index) const override;
  QSize minimumTabSizeHint(int index) const override;
  void tabLayoutChange() override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void initStyleOption(QStyleOptionTab* option, int index) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // The next tab of the workspace, past the bar's own when it holds a
  // stretch of them.
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void tabInserted(int index) override;
  void tabRemoved(int index) override;

 private:
  friend class EditableTabWidget;
  bool is_name_taken(const QString& name) const;
  void release_editor();
  int workspace_count() const;
  // The part of the bar where its tabs are seen: [first, second).
  std::pair<int, int> view_span() const;
  QString workspace_text(int index) const;
  // The widget whose stretch of tabs the bar holds (none for a bar alone).
  EditableTabWidget* owner_ = nullptr;
  QToolButton* scroll_left_ = nullptr;
  QToolButton* scroll_right_ = nullptr;
  QPoint wheel_turned_;

  QPointer<QLineEdit> edit_widget_;
  int edit_index_ = -1;
  QColor _original_text_color;
  QPoint drag_start_position_;
  bool drag_in_progress_ = false;
  QTimer drag_timer_;
  int drag_threshold_ = 10;
  // Set while tabSizeHint measures the typed text: the tab layout that
  // setTabText starts asks again and gets the plain hint.
  mutable bool measuring_edit_ = false;
  bool painting_ = false;
  // The size of a tab by what it depends on (text, selection, place,
  // buttons): each tab added lays out every tab, and measuring a text
  // shapes it again each time.
  mutable QHash<QString, std::array<QSize, 16>> size_hints_;
  bool close_buttons_ = false;
  bool giving_buttons_ = false;
  bool held_ = false;
  bool buttons_pending_ = false;
  void give_close_buttons_later();
};

class EditableTabWidget : public QTabWidget {
  Q_OBJECT
 public:
  // The tabs the bar holds around the current one.
  static constexpr int kBarSpan = 400;

  // Throws theme::ThemeKeyError when a key of components.main_window.tab_widget
  // is missing.
  explicit EditableTabWidget(QWidget* parent = nullptr);
  ~EditableTabWidget() override;

  // QTabWidget's interface, over every tab (QTabWidget's own, reached
  // through a QTabWidget pointer, sees the bar's tabs only).
  int count() const { return int(tabs_.size()); }
  QWidget* widget(int index) const;
  int indexOf(const QWidget* page) const;
  int currentIndex() const { return current_; }
  QWidget* currentWidget() const;
  void setCurrentIndex(int index);
  void setCurrentWidget(QWidget* page) { setCurrentIndex(indexOf(page)); }
  QString tabText(int index) const;
  void setTabText(int index, const QString& text);
  QString tabToolTip(int index) const;
  void setTabToolTip(int index, const QString& tip);
  QIcon tabIcon(int index) const;
  void setTabIcon(int index, const QIcon& icon);
  bool isTabEnabled(int index) const;
  void setTabEnabled(int index, bool enabled);
  int insertTab(int index, QWidget* page, const QString& text);
  // A tab whose page is made only once it is needed: when the bar comes to
  // hold the tab, or widget() asks for it. A project of a hundred thousand
  // tabs would otherwise make (and Qt polish) a widget for each.
  using PageMaker = std::function<QWidget*()>;
  int insertTab(int index, PageMaker make_page, const QString& text);
  // The tab's page if it has been made (widget() makes it).
  QWidget* made_widget(int index) const;
  int addTab(QWidget* page, const QString& text) { return insertTab(count(), page, text); }
  void removeTab(int index);

  // The one mapping between the bar's tabs and the workspace's.
  int workspace_index(int bar_index) const;
  int bar_index(int workspace_index) const;
  bool bar_holds_every_tab() const { return custom_tab_bar_->count() == count(); }

  // Moves the page at from_index, with its text, icon and tool tip, to
  // to_index and selects it with signals blocked, then emits tab_moved.
  void handle_tab_moved(int from_index, int to_index);

  EditableTabBar* get_editable_tab_bar() const { return custom_tab_bar_; }

  // While one is held (many tabs added or taken away together: a project
  // opened or cleared), the widget is not drawn, its bar is hidden and held
  // (EditableTabBar::hold), and the bar lays its tabs out once when the
  // last one goes. Holds nest.
  class Batch {
   public:
    explicit Batch(EditableTabWidget* tabs);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    EditableTabWidget* tabs_;
  };
  // The tabs' close buttons (EditableTabBar::set_close_buttons), in place of
  // setTabsClosable.
  void set_close_buttons(bool shown);

  // Measured over every page; during a batch, as they were when it began
  // (a layout during a load would measure every page at every turn).
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // Every tab is about to go (a project closed or cleared, in a batch):
  // the bar's own current tab becomes its first, without the page shown
  // following it, so that the tabs after it go without moving it. A tab
  // taken away before the bar's current one moves it, and the bar lays
  // every tab out again to move it.
  void prepare_to_empty();

 Q_SIGNALS:
  void tab_name_changed(int index, const QString& new_name);
  void tab_moved(int from_index, int to_index);

 protected:
  // During a batch, the bar's part as it was when the batch began: the
  // widget places its bar and pages at every page added or taken away, and
  // reading the bar's current tab there lays every tab out again.
  void initStyleOption(QStyleOptionTabWidgetFrame* option) const override;
  // Ctrl+Tab and Ctrl+Shift+Tab over every tab, as QTabWidget over its bar's.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  friend class EditableTabBar;
  struct Tab {
    // Made from `make` when first needed (page_at).
    mutable QWidget* page = nullptr;
    mutable PageMaker make;
    QString text;
    QString tool_tip;
    QIcon icon;
    bool enabled = true;
  };
  QWidget* page_at(size_t index) const;
  int insert(int index, Tab tab);
  // One past the window's last tab (the last tab stands apart).
  int window_end() const;
  // The bar holds the window, the pinned tab and the last tab again.
  void refill(bool show);
  void put_in_bar(int bar_at, const Tab& tab);
  void take_from_bar(int bar_at);
  void park(QWidget* page);
  void drop_empty_parks();
  void show_current();
  // The window's move when the user scrolls the bar to its edge.
  void follow_scroll();
  void bring_to_view_start(int workspace_tab, int view_start);
  bool eventFilter(QObject* watched, QEvent* event) override;
  int next_enabled(int from, int step, bool wrap) const;
  void on_bar_current_changed(int bar_at);
  bool is_name_taken(const QString& name, int except) const;

  EditableTabBar* custom_tab_bar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  std::vector<Tab> tabs_;
  int current_ = -1;
  // The window: workspace tabs first_ to window_end(), and the current tab
  // held besides them (-1: none) since the window last moved.
  int first_ = 0;
  int pinned_ = -1;
  bool changing_bar_ = false;
  QWidget* leaving_ = nullptr;
  bool following_scroll_ = false;
  // Pages outside the bar wait in hidden holders of a bounded size: a page
  // deleted looks for itself among its parent's children.
  std::vector<QWidget*> parks_;
  bool parks_sweep_pending_ = false;
  std::optional<QStyleOptionTabWidgetFrame> batch_frame_;
  QMetaObject::Connection close_requests_;
  int batches_ = 0;
  QSize batch_size_hint_, batch_minimum_size_hint_;
  bool drawn_before_batch_ = false;
  bool bar_shown_before_batch_ = false;
};

}  // namespace quorvel::ui
