#include "ui/shell/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsView>
#include <QIcon>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTimer>
#include <QUndoStack>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/comment_box_logic.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "core/variables_model.h"
#include "foundation/background_threads.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/localization_manager.h"
#include "foundation/program_exit.h"
#include "foundation/python_runtime.h"
#include "foundation/text_bounds.h"
#include "services/analytics_manager.h"
#include "services/compile_backend.h"
#include "services/execution_manager.h"
#include "ui/common/unattended.h"
#include "services/plugin_installer.h"
#include "ui/appearance/appearance_window.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/common/image_files.h"
#include "ui/common/freed_memory.h"
#include "ui/common/once_later.h"
#include "ui/common/typed_fields.h"
#include "ui/common/theme_values.h"
#include "ui/plugins/store_worker.h"
#include "ui/run/execution_window.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/retired_scenes.h"
#include "ui/shell/canvas_view.h"
#include "ui/shell/project_manager.h"
#include "ui/shell/tab_widget.h"
#include "ui/shell/title_bar.h"
#include "ui/shell/top_app_menu.h"
#include "ui/shortcuts/shortcuts_window.h"
#include "ui/sidebar/sidebar_widget.h"
#include "ui/updates/update_check.h"

namespace quorvel::ui {

namespace fs = std::filesystem;

namespace {

// A tab's label: its name, shortened when a file holds a longer one than a
// tab may be given (laying out megabytes in the tab bar freezes it).
QString tab_label(const std::string& name) { return QString::fromStdString(shown_name(name)); }

// The longest a New or Open waits for the end of a run it stopped.
constexpr int RUN_END_WAIT_MS = 30000;

TestingServerFactory& testing_server_factory() {
  static TestingServerFactory factory;
  return factory;
}

std::optional<RunLayout>& plugin_installer_layout() {
  static std::optional<RunLayout> layout;
  return layout;
}

// A required member of the settings' `section` (window / sidebar), as the
// settings are now: a window built after a settings change takes it.
ordered_json setting(const char* section, const char* key) {
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  return settings->at(section).at(key);
}

QString side_panel_style(const theme::Section& panel) {
  return QString(
             "QScrollArea { background-color: %1; border: %2; border-radius: %3; }\n"
             "QScrollBar:vertical { background: transparent; width: 8px; }\n"
             "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.1); border-radius: 4px; }\n"
             "QScrollBar:horizontal { background: transparent; height: 8px; }\n"
             "QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 0.1); border-radius: 4px; }\n"
             "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal, "
             "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { background: none; border: none; }")
      .arg(panel.text({"background_color"}), panel.text({"border"}), panel.text({"border_radius"}));
}

// Calls `changed` whenever the watched widget's layout asks to be done
// again (what it holds changed the room it needs).
class LayoutWatch : public QObject {
 public:
  LayoutWatch(QWidget* watched, std::function<void()> changed) : QObject(watched), changed_(std::move(changed)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) changed_();
    return false;
  }

 private:
  std::function<void()> changed_;
};

// The narrowest a side pane may be: its panel's narrowest, with the frame
// and the scroll bar beside it.
int needed_pane_width(QScrollArea* area) {
  return area->widget()->minimumSizeHint().width() + 2 * area->frameWidth() +
         area->verticalScrollBar()->sizeHint().width();
}

QScrollArea* side_scroll_area(QWidget* panel, const theme::Section& style) {
  auto* area = new QScrollArea();
  area->setWidgetResizable(true);
  area->setWidget(panel);
  area->viewport()->setStyleSheet("background-color: transparent;");
  area->setStyleSheet(side_panel_style(style));
  return area;
}

}  // namespace

void set_testing_server_factory(TestingServerFactory factory) { testing_server_factory() = std::move(factory); }

void set_plugin_installer_layout(std::optional<RunLayout> layout) { plugin_installer_layout() = std::move(layout); }

bool is_test_mode() { return qgetenv("QUORVEL_TEST_MODE") == "1"; }

// ---- construction ------------------------------------------------------------------

MainWindow::MainWindow(SplashCallback splash_callback)
    : QMainWindow(nullptr), splash_callback_(std::move(splash_callback)) {
  announce("Initializing UI components...");
  // The model first: the sidebar shows its variables, the tabs its graphs.
  workspace_ = std::make_shared<Workspace>();
  Workspace::set_main_window(workspace_.get());
  detail_panel_ = new DetailWidget();
  detail_panel_->set_undo_stack(&workspace_->stack());
  detail_panel_->set_tab_graphs([this] { return get_all_grids(); });
  sidebar_widget_ = new SidebarWidget(*workspace_);
  loading_state_.reset();
  const QString logo = QString::fromStdString(fs::absolute(constants().QUORVEL_LOGO_PATH).string());
  if (image_file_readable(logo)) setWindowIcon(QIcon(logo));
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  shortcuts_window_ = new ShortcutsWindow(this);
  startup_theme_ = DataManager::get_data(data_keys::THEME);
  execution_window_ = new ExecutionConsoleWindow(this);

  announce("Checking specific plugin dependencies...");
  prepare_plugin_installer();

  announce("Loading plugin modules...");
  DataManager::preload_all_plugin_modules();
  announce("Loading nodes...");
  DataManager::reload_nodes();

  project_manager_ = std::make_unique<ProjectManager>(*this);
  execution_manager_ = std::make_unique<ExecutionManager>(this);
  // Compiles read the workspace's tab graphs, never a view (compile thread,
  // GIL held).
  execution_manager_->set_compile_backend(make_compile_backend(std::weak_ptr<Workspace>(workspace_)));
  if (is_test_mode()) {
    if (testing_server_factory()) {
      testing_server_ = testing_server_factory()(*this);
      if (testing_server_) testing_server_->start();
    } else {
      std::cout << "[TEST API] Test mode is on, but this build has no test interface" << std::endl;
    }
  }
  compilation_progress_dialog_ = make_compilation_overlay();
  project_loading_progress_ = new CircularProgress(this);
  project_loading_progress_->cancel_button()->hide();

  announce("Setting up window layout...");
  setup_window();
  main_handler_ = MainWindowHandler();
  // An agent's session starts on a new project and loads what it needs:
  // the project another session (or the user) left open is not what its
  // first calls expect to edit or run.
  if (is_unattended()) {
    project_manager_->new_project();
  } else {
    announce("Loading last project...");
    project_manager_->load_last_project();
  }
  // Named as an open names it, once the window shows.
  if (!project_manager_->load_problems().empty())
    waiting_load_report_ = ProjectManager::partly_loaded_lines(project_manager_->load_problems());
  // After the last project, so its loading never re-localises.
  connect(&LocalizationManager::get_instance(), &LocalizationManager::locale_changed, this,
          &MainWindow::refresh_localization);
  // A settings file whose write fails after start-up is named as the
  // start-up notice names it.
  connect(&DataManager::signals(), &DataSignals::settings_repaired, this, &MainWindow::take_later_repairs,
          Qt::QueuedConnection);
  check_for_updates();
  AnalyticsManager::instance().track("desktop_app_launched", ordered_json::object());
  // Only a fully built window answers the test interface.
  if (testing_server_) testing_server_->open_for_calls();
}

void MainWindow::prepare_plugin_installer() {
  const RunLayout layout = plugin_installer_layout().value_or(RunLayout::detect());
  const PluginCommandTimeouts timeouts = PluginCommandTimeouts::from_settings();
  struct Startup {
    std::mutex mutex;
    std::vector<QString> lines;  // for the splash, oldest first
    std::atomic<bool> done{false};
    // The program is ending (a termination signal): the check stops, its
    // command's processes with it.
    std::atomic<bool> ending{false};
    std::unique_ptr<PluginInstaller> installer;
    std::exception_ptr failure;
    void say(const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(QString::fromStdString(line));
    }
  };
  auto startup = std::make_shared<Startup>();
  std::thread worker([startup, layout, timeouts] {
    InstallerLockWait wait({[startup](bool waiting) {
                              if (waiting) startup->say(INSTALLER_WAITING_TEXT);
                            },
                            [startup] { return startup->ending.load(); }, timeouts.startup_lock_wait});
    try {
      auto installer = std::make_unique<PluginInstaller>(constants().USER_PLUGINS_PATH, layout, timeouts);
      // The check contains its own failures; nothing it meets keeps the
      // editor from starting.
      try {
        installer->check_all_plugins_dependencies(
            [startup](const std::string& title, const std::string& status) { startup->say(title + ": " + status); });
      } catch (const InstallerBusyError& e) {
        std::cout << "[PLUGIN INSTALLER] Dependency check skipped: " << e.what() << std::endl;
      } catch (const InstallCancelledError& e) {
        std::cout << "[PLUGIN INSTALLER] Dependency check stopped: the program is ending" << std::endl;
      } catch (const std::exception& e) {
        std::cout << "[PLUGIN INSTALLER] Dependency check failed: " << e.what() << std::endl;
      }
      startup->installer = std::move(installer);
    } catch (...) {
      startup->failure = std::current_exception();
    }
    startup->done = true;
  });
  // Every report reaches the splash as "<title>: <status>", and the splash
  // keeps painting while the worker waits or works.
  auto show_reports = [&] {
    std::vector<QString> lines;
    {
      std::lock_guard lock(startup->mutex);
      lines.swap(startup->lines);
    }
    for (const QString& line : lines) announce(line);
  };
  while (!startup->done) {
    show_reports();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (requested_exit_status()) startup->ending = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  show_reports();
  if (startup->failure) std::rethrow_exception(startup->failure);
  plugin_installer_ = std::move(startup->installer);
  waiting_setup_failures_ = setup_failure_lines(plugin_installer_->failed_setups());
}

MainWindow::~MainWindow() {
  testing_server_.reset();
  // A plug-in transfer or installation ends first (they use the installer),
  // and so do the store's workers (they use the sign-in service).
  wait_for_plugin_workers();
  plugin_manager::wait_for_store_workers();
  // A check still waiting for the service ends on its own and goes then;
  // the program's end waits for it.
  if (update_thread_) {
    update_thread_->disconnect(this);
    retire_thread(update_thread_);
    update_thread_ = nullptr;
  }
  // Stops a running graph (its whole tree) and waits for the worker threads.
  execution_manager_.reset();
  // The views hold the tab graphs and the sidebar the variables: they go
  // before the model.
  set_page_maker(workspace_.get(), {});
  delete takeCentralWidget();
  // Their items, freed in idle slices, hold nodes of the model too.
  free_retired_scenes_now();
}

void MainWindow::announce(const QString& text) const {
  if (splash_callback_) splash_callback_(text);
}

void MainWindow::run_command(const char* name, const std::function<void()>& command) {
  try {
    command();
  } catch (pybind11::error_already_set& e) {
    pybind11::gil_scoped_acquire gil;
    python::print_exception(e, name);
  } catch (const std::exception& e) {
    std::cerr << "Error in " << name << ": " << e.what() << std::endl;
  }
}

CircularProgress* MainWindow::compilation_progress_dialog() const { return compilation_progress_dialog_.data(); }

CircularProgress* MainWindow::make_compilation_overlay() {
  auto* overlay = new CircularProgress(this);
  connect(overlay, &CircularProgress::cancelled, this, [this] {
    if (execution_manager_) execution_manager_->cancel_compilation();
  });
  return overlay;
}

// ---- application update ----------------------------------------------------------------

void MainWindow::check_for_updates() {
  update_thread_ = new UpdateCheckThread();
  connect(update_thread_, &UpdateCheckThread::update_found, this, &MainWindow::on_update_found);
  update_thread_->start();
}

// ---- window state ----------------------------------------------------------------------

void MainWindow::setup_window() {
  set_window_title();
  set_window_size();
  setup_menu_bar();
  setup_layout();
}

void MainWindow::set_window_title(const QString& title) {
  // "[*]" is where the window system shows the unsaved mark; one that the
  // title itself holds is doubled, which Qt shows as it is.
  QString shown = title;
  shown.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
  setWindowTitle("Quorvel - " + shown + "[*]");
  show_unsaved_mark();
}

void MainWindow::show_unsaved_mark() {
  setWindowModified(workspace_->is_modified() || (typed_fields_ && typed_fields_->any_typed()));
}

void MainWindow::set_window_size() {
  setMinimumSize(setting("window", "min_width").get<int>(), setting("window", "min_height").get<int>());
  const QRect available = screen()->availableGeometry();
  const int width = static_cast<int>(available.width() * setting("window", "init_width_ratio").get<double>());
  const int height = static_cast<int>(available.height() * setting("window", "init_height_ratio").get<double>());
  resize(width, height);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const int m = windowState().testFlag(Qt::WindowMaximized) ? 8 : 0;
    setContentsMargins(m, m, m, m);
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::toggle_fullscreen() {
  if (isFullScreen())
    showNormal();
  else
    showFullScreen();
}

void MainWindow::refresh_localization(const QString&) {
  if (!project_manager_) return;
  // The same project in other words: what was unsaved still is.
  const bool unsaved = has_unsaved_changes();
  project_manager_->load_project_data(project_manager_->get_project_data());
  if (unsaved) workspace_->mark_modified();
}

void MainWindow::exit_without_asking() {
  asks_before_closing_ = false;
  close();
  end_program(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (asks_before_closing_) take_typed_text();
  if (asks_before_closing_ && !confirm_unsaved_changes("Exit")) {
    event->ignore();
    return;
  }
  // No graph process outlives the editor.
  if (execution_manager_) execution_manager_->stop_execution();
  QMainWindow::closeEvent(event);
}

// ---- layout --------------------------------------------------------------------------------

void MainWindow::setup_layout() {
  auto* central = new QWidget();
  auto paint_background = [central] {
    const theme::Section main_window({"components", "main_window"});
    central->setStyleSheet("background-color: " + main_window.text({"background_color"}) + ";");
  };
  paint_background();
  // An applied theme reaches the window's background at once.
  connect(&DataManager::signals(), &DataSignals::data_updated, central, [paint_background](const QString& key) {
    if (key == "theme") paint_background();
  });
  auto* central_layout = new QVBoxLayout(central);
  central_layout->setContentsMargins(0, 0, 0, 0);
  central_layout->setSpacing(0);

  auto* separator = new QFrame();
  separator->setObjectName("headerSeparator");
  separator->setFrameShape(QFrame::HLine);
  separator->setStyleSheet("color: rgba(255,255,255,0.05);");

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setHandleWidth(10);
  splitter->setStyleSheet("QSplitter::handle { background-color: transparent; }");

  left_scroll_area_ = create_scrollable_sidebar();
  splitter->addWidget(left_scroll_area_);

  tab_widget_ = new EditableTabWidget();
  connect(tab_widget_, &EditableTabWidget::tab_name_changed, this, &MainWindow::handle_tab_name_changed);
  connect(tab_widget_, &EditableTabWidget::tab_moved, this, &MainWindow::handle_tab_moved);
  tab_widget_->set_close_buttons(true);
  connect(tab_widget_, &QTabWidget::tabCloseRequested, this,
          [this](int index) { run_command("close_tab", [this, index] { close_tab(index); }); });
  connect(tab_widget_, &QTabWidget::currentChanged, this, &MainWindow::handle_tab_changed);
  // A click on "+" while it is already selected (a selection that the
  // guard of a close let stand) changes no selection: it adds all the same.
  connect(tab_widget_, &QTabWidget::tabBarClicked, this, [this](int index) {
    if (is_plus_tab(index) && index == tab_widget_->currentIndex() &&
        (QGuiApplication::mouseButtons() & Qt::LeftButton))
      run_command("add_new_tab", [this] { add_new_tab(); });
  });
  connect(tab_widget_, &QTabWidget::currentChanged, this, [this](int) { follow_canvas_selection(); });
  attach_workspace();
  add_new_tab();
  add_plus_tab();
  splitter->addWidget(tab_widget_);

  right_scroll_area_ = create_detail_panel();
  splitter->addWidget(right_scroll_area_);
  ai_chat_panel_ = nullptr;
  splitter->setSizes({setting("sidebar", "initial_size").get<int>(), setting("window", "initial_grid_size").get<int>(),
                      300, 0});
  // A side pane narrower than its panel needs would cut what it shows or
  // scroll it sideways: the canvas gives way instead.
  connect(detail_panel_, &DetailWidget::needed_width_changed, this, &MainWindow::keep_panes_wide_enough);
  new LayoutWatch(sidebar_widget_, [this] { keep_panes_wide_enough(); });

  title_bar_ = new CustomTitleBar(this);
  title_bar_->add_menu_bar_widget(menu_bar_->menu_bar());
  central_layout->addWidget(title_bar_);

  auto* content = new QWidget();
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(10, 0, 10, 10);
  content_layout->setSpacing(10);
  content_layout->addWidget(separator);
  content_layout->addWidget(splitter);
  central_layout->addWidget(content);
  setCentralWidget(central);
}

void MainWindow::keep_panes_wide_enough() {
  if (!left_scroll_area_ || !right_scroll_area_) return;
  for (QScrollArea* area : {left_scroll_area_, right_scroll_area_}) {
    const int needed = needed_pane_width(area);
    if (area->minimumWidth() != needed) area->setMinimumWidth(needed);
  }
  // Where the panes need more than the settings' smallest window, the
  // window is not made smaller than they need (once the layouts have taken
  // the panes' new widths in).
  once_later(this, minimum_check_scheduled_, [this] {
    QWidget* central = centralWidget();
    if (!central) return;
    const QMargins margins = contentsMargins();
    const QSize needed =
        central->minimumSizeHint() + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize smallest(std::max(setting("window", "min_width").get<int>(), needed.width()),
                         std::max(setting("window", "min_height").get<int>(), needed.height()));
    if (minimumSize() != smallest) setMinimumSize(smallest);
  });
}

QScrollArea* MainWindow::create_scrollable_sidebar() {
  connect(sidebar_widget_, &SidebarWidget::detail_variable, this, [this](const Variable::Ptr& variable) {
    DetailElement element;
    if (variable) element = {DetailElement::Kind::Variable, variable, QString::fromStdString(variable->name())};
    show_detail_panel(element);
  });
  return side_scroll_area(sidebar_widget_, theme::Section({"components", "sidebar", "panel"}));
}

QScrollArea* MainWindow::create_detail_panel() {
  return side_scroll_area(detail_panel_, theme::Section({"components", "panels", "details", "main_widget"}));
}

void MainWindow::show_detail_panel(const DetailElement& element) {
  if (!element.is_variable()) sidebar_widget_->clear_selection(false);
  detail_panel_->set_selected_element(element);
}

void MainWindow::refresh_detail_panel() {
  // After the edit being handled: an undo step's redo, a rename's relayout
  // and a paste's selection are all done by then.
  once_later(this, detail_refresh_scheduled_, [this] {
    const DetailElement& shown = detail_panel_->selected_element();
    bool present = false;
    switch (shown.kind) {
      case DetailElement::Kind::Node: {
        auto node = std::static_pointer_cast<NodeLogic>(shown.model);
        if (node && node->is_alive())
          for (const auto& graph : workspace_->get_all_grids())
            if (graph->find_node(node->id_in_grid) == node) present = true;
        break;
      }
      case DetailElement::Kind::CommentBox: {
        auto box = std::static_pointer_cast<CommentBoxLogic>(shown.model);
        if (box)
          for (const auto& graph : workspace_->get_all_grids())
            if (graph->find_comment_box(box->id_in_grid) == box) present = true;
        break;
      }
      case DetailElement::Kind::Variable: {
        auto variable = std::static_pointer_cast<Variable>(shown.model);
        present = variable && workspace_->variables().get_variable_by_name(variable->name()) == variable;
        break;
      }
      case DetailElement::Kind::None:
        return;
      case DetailElement::Kind::Other:
        present = true;
        break;
    }
    DetailElement element = present ? shown : DetailElement{};
    if (element.kind == DetailElement::Kind::Variable)
      element.name = QString::fromStdString(std::static_pointer_cast<Variable>(element.model)->name());
    detail_panel_->set_selected_element(element);
  });
}

void MainWindow::follow_canvas_selection() {
  once_later(this, selection_follow_scheduled_, [this] {
    QWidget* page = current_canvas_page();
    if (!page) return;
    const CanvasSelection selection = canvas_selection(page);
    const DetailElement& shown = detail_panel_->selected_element();
    for (const DetailElement& element : selection.elements)
      if (element.kind == shown.kind && element.model == shown.model) return;
    if (selection.elements.size() == 1) {
      show_detail_panel(selection.elements.front());
      return;
    }
    const bool shows_canvas_element =
        shown.kind == DetailElement::Kind::Node || shown.kind == DetailElement::Kind::CommentBox;
    if (!shows_canvas_element || (selection.elements.empty() && selection.has_other_items)) return;
    show_detail_panel({});
  });
}

void MainWindow::set_ai_chat_panel(QWidget* panel) {
  auto* splitter = qobject_cast<QSplitter*>(tab_widget_->parentWidget());
  if (ai_chat_panel_ || !splitter || !panel) return;
  ai_chat_panel_ = panel;
  splitter->insertWidget(splitter->indexOf(tab_widget_) + 1, panel);
  panel->hide();
}

void MainWindow::toggle_ai_panel() {
  if (!ai_chat_panel_) return;
  auto* splitter = qobject_cast<QSplitter*>(ai_chat_panel_->parentWidget());
  const int at = splitter ? splitter->indexOf(ai_chat_panel_) : -1;
  const int tabs = splitter ? splitter->indexOf(tab_widget_) : -1;
  if (at < 0 || tabs < 0) {
    ai_chat_panel_->setVisible(ai_chat_panel_->isHidden());
    return;
  }
  // The panel's width comes from the tabs and goes back to them: the
  // splitter alone would share it out among every pane, and the canvas
  // would shrink with each showing. The hidden panel keeps its width in the
  // splitter for the next showing.
  QList<int> sizes = splitter->sizes();
  if (!ai_chat_panel_->isHidden()) {
    sizes[tabs] += sizes[at];
    ai_chat_panel_->hide();
  } else {
    const int wanted = 360;
    const int moved = std::min(wanted, std::max(0, sizes[tabs] - wanted));
    sizes[at] = moved;
    sizes[tabs] -= moved;
    ai_chat_panel_->show();
  }
  splitter->setSizes(sizes);
}

// ---- workspace tabs ---------------------------------------------------------------------------

void MainWindow::attach_workspace() {
  Workspace* model = workspace_.get();
  connect(model, &Workspace::tab_added, this, &MainWindow::on_model_tab_added);
  connect(model, &Workspace::tab_closed, this, &MainWindow::on_model_tab_closed);
  connect(model, &Workspace::tab_renamed, this, &MainWindow::on_model_tab_renamed);
  connect(model, &Workspace::current_tab_changed, this, &MainWindow::on_model_current_changed);
  connect(model, &Workspace::modified_changed, this, &MainWindow::show_unsaved_mark);
  // Text typed into a field and not yet taken is unsaved as well.
  typed_fields_ = new TypedFields(*this);
  connect(typed_fields_, &TypedFields::typed_changed, this, &MainWindow::show_unsaved_mark);
  connect(model, &Workspace::compile_status_changed, this, [this](bool compiled) {
    if (menu_bar_) menu_bar_->set_compile_status(compiled);
  });
  // Every edit, undo and redo passes the stack: the panel follows it.
  connect(&model->stack(), &QUndoStack::indexChanged, this, [this](int) { refresh_detail_panel(); });
  // A loaded tab's page is made once it is needed; a look-up of a node's
  // item on it is such a need.
  set_page_maker(model, [this](int index) {
    if (tab_widget_) tab_widget_->widget(index);
  });
  connect(model, &Workspace::project_load_finished, this, &MainWindow::make_pages_that_report);
}

void MainWindow::make_pages_that_report() {
  // A tab whose wires could not all be restored says so at once, as when
  // its page was made with it.
  for (int i = 0; i < tab_widget_->count() - 1; ++i)
    if (!tab_widget_->made_widget(i))
      if (const auto graph = workspace_->tab(i); graph && !graph->last_broken_connections().empty())
        tab_widget_->widget(i);
}

int MainWindow::plus_index() const {
  // A page not yet made is a canvas's.
  for (int i = tab_widget_->count() - 1; i >= 0; --i)
    if (QWidget* page = tab_widget_->made_widget(i); page && !canvas_graph(page) && tab_widget_->tabText(i) == "+")
      return i;
  return -1;
}

bool MainWindow::is_plus_tab(int index) const {
  return index >= 0 && index < tab_widget_->count() && tab_widget_->tabText(index) == "+";
}

void MainWindow::on_model_tab_added(int index) {
  const TabGraph::Ptr graph = workspace_->tab(index);
  syncing_view_ = true;
  int at = -1;
  if (workspace_->is_loading_project()) {
    // A loaded project's tabs get their pages once they are needed, and
    // build their canvases when first shown.
    at = tab_widget_->insertTab(
        index, [this, graph]() -> QWidget* { return make_late_canvas_view(*this, graph); },
        tab_label(graph->name()));
  } else {
    at = tab_widget_->insertTab(index, make_canvas_view(*this, graph), tab_label(graph->name()));
  }
  // A project's tabs come one after another: the one shown is chosen once
  // they are all there (showing each costs the pages before it).
  if (!workspace_->is_loading_project()) tab_widget_->setCurrentIndex(at);
  syncing_view_ = false;
}

void MainWindow::on_model_tab_closed(int index) {
  if (index < 0 || index >= tab_widget_->count() || is_plus_tab(index)) return;
  // A tab never needed goes with no page to delete.
  QWidget* page = tab_widget_->made_widget(index);
  if (page && !canvas_graph(page)) return;
  syncing_view_ = true;
  tab_widget_->removeTab(index);
  syncing_view_ = false;
  if (!page) return;
  // A tab an undo puts back gets a page of its own; this one, until it is
  // deleted, no longer follows the graph.
  release_canvas_page(page);
  // A project being opened closes every tab before it builds its own: the
  // page goes now, while its graph is whole, and what it held is free for
  // the build. (A load already deletes closed pages as it goes; no event
  // of a page is under way then.)
  if (workspace_->loading_state()) {
    delete page;
    return;
  }
  page->hide();
  page->deleteLater();
  // The pages already deleted are passed over once they are as many as
  // those still waiting (a clear closes thousands in a row).
  if (closed_pages_.size() >= 64 && closed_pages_.size() >= 2 * closed_page_count_) forget_deleted_pages();
  closed_pages_.emplace_back(page);
}

void MainWindow::forget_deleted_pages() {
  std::erase_if(closed_pages_, [](const QPointer<QWidget>& kept) { return kept.isNull(); });
  // The room a Clear of thousands of pages grew goes once most of them are
  // deleted (an assignment of `{}` would keep it).
  if (closed_pages_.size() < closed_pages_.capacity() / 2) closed_pages_.shrink_to_fit();
  closed_page_count_ = closed_pages_.size();
}

void MainWindow::drop_closed_pages() {
  // What they held is handed back once the load that drops them is done
  // (handed back now, the load would take the same pages back at once).
  const std::vector<QPointer<QWidget>> pages = std::exchange(closed_pages_, {});
  closed_page_count_ = 0;
  for (const QPointer<QWidget>& page : pages) delete page.data();
}

void MainWindow::on_model_tab_renamed(int index, const QString& name) {
  const QString label = tab_label(name.toStdString());
  if (tab_widget_->tabText(index) != label) tab_widget_->setTabText(index, label);
}

void MainWindow::on_model_current_changed(int index) {
  if (index < 0 || index >= tab_widget_->count() || is_plus_tab(index)) return;
  // Every tab is going: none is shown on the way.
  if (emptying_tabs_) return;
  // A project's tabs come one after another: the one shown is chosen once
  // they are all there.
  if (workspace_->is_loading_project()) return;
  syncing_view_ = true;
  tab_widget_->setCurrentIndex(index);
  syncing_view_ = false;
}

void MainWindow::add_new_tab(const QString& tab_name) { workspace_->add_new_tab(tab_name.toStdString()); }

void MainWindow::add_plus_tab() {
  tab_widget_->addTab(new QWidget(), "+");
  const int index = tab_widget_->count() - 1;
  tab_widget_->setTabEnabled(index, true);
  tab_widget_->tabBar()->setTabButton(tab_widget_->bar_index(index), QTabBar::RightSide, nullptr);
}

void MainWindow::handle_tab_changed(int index) {
  if (_closing_tabs || syncing_view_) return;
  if (is_plus_tab(index)) {
    run_command("add_new_tab", [this] { add_new_tab(); });
    return;
  }
  if (canvas_graph(tab_widget_->widget(index))) workspace_->switch_to_tab(index);
}

void MainWindow::handle_tab_name_changed(int index, const QString& new_name) {
  std::cout << "Tab " << index << " renamed to: " << new_name.toStdString() << std::endl;
  if (!canvas_graph(tab_widget_->widget(index))) return;
  // The tab bar refuses taken names already; the model has the last word.
  if (!workspace_->rename_tab(index, new_name.toStdString()))
    tab_widget_->setTabText(index, tab_label(workspace_->tab(index)->name()));
}

void MainWindow::handle_tab_moved(int from_index, int to_index) {
  if (!canvas_graph(tab_widget_->currentWidget())) return;
  syncing_view_ = true;
  workspace_->move_tab(from_index, to_index);
  syncing_view_ = false;
}

void MainWindow::close_tab(int index, bool confirm, StopCause cause) {
  if (is_plus_tab(index)) return;
  if (confirm) {
    const int answer = CustomMessageBox::question(
        this, "Confirm Delete",
        "Are you sure you want to delete the tab '" + tab_widget_->tabText(index) +
            "'?\n\nUndo (Ctrl+Z) brings it back.",
        CustomMessageBox::StandardButton::Yes | CustomMessageBox::StandardButton::No,
        CustomMessageBox::StandardButton::No);
    if (answer != CustomMessageBox::StandardButton::Yes) return;
  }
  _closing_tabs = true;
  struct ResetLater {
    MainWindow* window;
    ~ResetLater() {
      QTimer::singleShot(10, window, [w = window] { w->_closing_tabs = false; });
    }
  } reset{this};
  const auto graph = canvas_graph(tab_widget_->widget(index));
  if (!graph) return;
  // Emptying on purpose, to load or start a project, adds the tabs it wants
  // itself, and the history goes with the project.
  if (emptying_tabs_) {
    workspace_->close_tab(index);
    return;
  }
  // A graph whose tab is gone would go on running out of sight, its nodes
  // no longer there to show its progress and errors.
  if (ExecutionManager* runs = execution_manager_.get(); runs && runs->is_executing())
    if (const auto entry = runs->running_entry(); entry && entry->begin_node_id && graph->find_node(*entry->begin_node_id))
      end_run_of_the_project(cause);
  // The user's deletion is one undo step that gives the tab back whole; the
  // last tab gives way to a fresh one with its Begin node, within that step.
  workspace_->delete_tab(index);
}

void MainWindow::switch_to_tab(int index) {
  if (index >= 0 && index < tab_widget_->count() - 1) {
    tab_widget_->setCurrentIndex(index);
    if (canvas_graph(tab_widget_->widget(index))) workspace_->switch_to_tab(index);
    return;
  }
  std::cout << "Invalid tab index: " << index << std::endl;
}

int MainWindow::get_current_tab_index() const { return tab_widget_->currentIndex(); }

void MainWindow::close_all_tabs() {
  _closing_tabs = true;
  emptying_tabs_ = true;
  tab_widget_->blockSignals(true);
  struct Restore {
    MainWindow* window;
    ~Restore() {
      window->tab_widget_->blockSignals(false);
      window->_closing_tabs = false;
      window->emptying_tabs_ = false;
    }
  } restore{this};
  const EditableTabWidget::Batch together(tab_widget_);
  tab_widget_->prepare_to_empty();
  // In the workspace's order: no other tab is selected, and its canvas
  // built, on the way out.
  workspace_->close_all_tabs();
  // Once the pages are deleted, what they held is freed between what stays:
  // the guards kept for them go (each one, small and left alone on a page
  // of its own, would keep that page), and the memory is handed back.
  once_when_idle(this, forgetting_closed_pages_, [this] {
    forget_deleted_pages();
    return_freed_memory_apart();
  });
}

std::vector<std::shared_ptr<TabGraph>> MainWindow::get_all_grids() const {
  std::vector<std::shared_ptr<TabGraph>> grids;
  // A page not yet made is that of the workspace's tab.
  for (int i = 0; i < tab_widget_->count() - 1; ++i) {
    QWidget* page = tab_widget_->made_widget(i);
    if (auto graph = page ? canvas_graph(page) : workspace_->tab(i)) grids.push_back(graph);
  }
  return grids;
}

std::vector<QWidget*> MainWindow::get_all_canvas_pages() const {
  std::vector<QWidget*> pages;
  // Those made: a page not yet made has no canvas.
  for (int i = 0; i < tab_widget_->count() - 1; ++i)
    if (QWidget* page = tab_widget_->made_widget(i); page && canvas_graph(page)) pages.push_back(page);
  return pages;
}

std::shared_ptr<TabGraph> MainWindow::current_grid_view() const { return workspace_->current_grid(); }

QWidget* MainWindow::current_canvas_page() const {
  const int index = workspace_->get_current_tab_index();
  if (index < 0 || !tab_widget_ || index >= tab_widget_->count()) return nullptr;
  QWidget* page = tab_widget_->widget(index);
  return canvas_graph(page) ? page : nullptr;
}

bool MainWindow::_confirm_discard_changes() {
  QMessageBox box(this);
  box.setWindowTitle("Open Example");
  box.setText("Opening an example will replace the current project.");
  box.setInformativeText("Do you want to save your current work first?");
  box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Save);
  // Each button says what it does, as in the question before New and Open.
  box.button(QMessageBox::Discard)->setText("Don't Save");
  const int answer = box.exec();
  if (answer == QMessageBox::Save) {
    // The example replaces the workspace only once the work is safe.
    const auto result = project_manager_->save_project();
    if (result == ProjectManager::SaveResult::Failed)
      CustomMessageBox::critical(this, "Save Failed",
                                 "The project could not be saved:\n\n" +
                                     QString::fromStdString(project_manager_->last_save_error()));
    return result == ProjectManager::SaveResult::Saved;
  }
  return answer == QMessageBox::Discard;
}

bool MainWindow::has_unsaved_changes() const { return workspace_->is_modified(); }

bool MainWindow::confirm_unsaved_changes(const QString& title) {
  if (!has_unsaved_changes()) return true;
  using Button = CustomMessageBox::StandardButton;
  CustomMessageBox box(this, title, "The current project has unsaved changes.\n\nDo you want to save them first?",
                       "Question", Button::Yes | Button::No | Button::Cancel);
  // Each button says what it does.
  for (auto* button : box.findChildren<QPushButton*>()) {
    if (button->text() == "Yes") button->setText("Save");
    else if (button->text() == "No") button->setText("Don't Save");
  }
  const int answer = box.exec();
  if (answer == Button::No) return true;
  if (answer != Button::Yes) return false;
  const auto result = project_manager_->save_project();
  if (result == ProjectManager::SaveResult::Failed)
    CustomMessageBox::critical(this, "Save Failed",
                               "The project could not be saved:\n\n" +
                                   QString::fromStdString(project_manager_->last_save_error()));
  return result == ProjectManager::SaveResult::Saved;
}

void MainWindow::end_run_of_the_project(StopCause cause) {
  ExecutionManager* runs = execution_manager_.get();
  if (!runs) return;
  auto over = [runs] { return !runs->is_executing() && runs->wait_for_completion(0); };
  const bool was_over = over();
  // Also a run still waiting for its compile: it never starts.
  runs->stop_execution(cause);
  if (was_over) return;
  // The run thread hands its last lines and its end to this thread, paced by
  // its receipts: they are delivered here (no input meanwhile), not waited
  // for blindly. A killed tree ends at once; the bound is for a run thread
  // that cannot.
  QDeadlineTimer deadline(RUN_END_WAIT_MS);
  // Wakes the wait when the thread ends without a last word.
  QTimer tick;
  tick.start(10);
  while (!over() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
  QCoreApplication::sendPostedEvents();
}

// ---- node ids ------------------------------------------------------------------------------------

std::set<NodeId> MainWindow::get_used_node_ids_across_all_grids() const {
  return workspace_->get_used_node_ids_across_all_grids();
}

int MainWindow::validate_and_fix_duplicate_ids_globally() {
  return workspace_->validate_and_fix_duplicate_ids_globally();
}

// ---- menu wiring -----------------------------------------------------------------------------------

void MainWindow::setup_menu_bar() {
  menu_bar_ = std::make_unique<MenuBar>(this);
  MenuBar* bar = menu_bar_.get();
  auto slot = [this](const char* name, void (MainWindow::*method)()) {
    return [this, name, method] { run_command(name, [this, method] { (this->*method)(); }); };
  };
  connect(bar, &MenuBar::new_file, this, slot("new_file", &MainWindow::new_file));
  connect(bar, &MenuBar::open_file, this, slot("open_file", &MainWindow::open_file));
  connect(bar, &MenuBar::save_file, this, slot("save_file", &MainWindow::save_file));
  connect(bar, &MenuBar::save_as_file, this, slot("save_as_file", &MainWindow::save_as_file));
  connect(bar, &MenuBar::recent_project_selected, this, [this](const QString& path) {
    run_command("open_recent_file", [this, path] { open_recent_file(path); });
  });
  connect(bar, &MenuBar::export_data, this, slot("export_data", &MainWindow::export_data));
  connect(bar, &MenuBar::import_data, this, slot("import_data", &MainWindow::import_data));
  connect(bar, &MenuBar::exit_app, this, &QWidget::close);
  connect(bar, &MenuBar::undo_action, this, slot("undo", &MainWindow::undo));
  connect(bar, &MenuBar::redo_action, this, slot("redo", &MainWindow::redo));
  connect(bar, &MenuBar::cut_action, this, slot("cut", &MainWindow::cut));
  connect(bar, &MenuBar::copy_action, this, slot("copy", &MainWindow::copy));
  connect(bar, &MenuBar::paste_action, this, slot("paste", &MainWindow::paste));
  connect(bar, &MenuBar::select_all, this, slot("select_all", &MainWindow::select_all));
  connect(bar, &MenuBar::find_replace, this, slot("find_replace", &MainWindow::find_replace));
  connect(bar, &MenuBar::shortcuts, this, slot("show_preferences", &MainWindow::show_preferences));
  connect(bar, &MenuBar::window_settings, this,
          slot("show_appearance_settings", &MainWindow::show_appearance_settings));
  connect(bar, &MenuBar::sidebar_settings, this, slot("show_sidebar_settings", &MainWindow::show_sidebar_settings));
  connect(bar, &MenuBar::grid_settings, this, slot("show_grid_settings", &MainWindow::show_grid_settings));
  connect(bar, &MenuBar::about_app, this, slot("show_about", &MainWindow::show_about));
  connect(bar, &MenuBar::help_docs, this, slot("show_help", &MainWindow::show_help));
  connect(bar, &MenuBar::install_plugins, this, slot("install_plugins", &MainWindow::install_plugins));
  connect(bar, &MenuBar::manage_plugins, this, slot("manage_plugins", &MainWindow::manage_plugins));
  connect(bar, &MenuBar::example_selected, this, [this](const QString& path) {
    run_command("open_example", [this, path] { open_example(path); });
  });
  connect(bar, &MenuBar::toggle_fullscreen, this, slot("toggle_fullscreen", &MainWindow::toggle_fullscreen));
  connect(bar, &MenuBar::toggle_ai_panel, this, slot("toggle_ai_panel", &MainWindow::toggle_ai_panel));
  connect(bar, &MenuBar::show_execution_console, execution_window_, &ExecutionConsoleWindow::show_console);
  // The file and undo keys act from the run console too (a user clicks it to
  // read); its copy and select-all keys stay its own.
  for (const char* key : {"Ctrl+N", "Ctrl+O", "Ctrl+S", "Ctrl+Shift+S", "Ctrl+Z", "Ctrl+Y"})
    for (QAction* action : actions())
      if (action->shortcut() == QKeySequence(QString::fromLatin1(key))) execution_window_->addAction(action);
  connect(bar, &MenuBar::compile, this, slot("compile_action", &MainWindow::compile_action));
  connect(bar, &MenuBar::execute, this, slot("execute_action", &MainWindow::execute_action));
  connect(bar, &MenuBar::stop_execution, this, [this] { execution_manager_->stop_execution(); });
  connect(bar, &MenuBar::toggle_nuitka_compilation, this,
          [this](bool on) { execution_manager_->set_nuitka_compilation(on); });

  ExecutionSignals* signals = execution_manager_->signals();
  connect(signals, &ExecutionSignals::execution_started, this, [this] { menu_bar_->set_execution_state(true); });
  connect(signals, &ExecutionSignals::execution_started, execution_window_,
          &ExecutionConsoleWindow::prepare_for_execution);
  connect(signals, &ExecutionSignals::execution_completed, this, [this] { menu_bar_->set_execution_state(false); });
  connect(signals, &ExecutionSignals::execution_completed, this,
          [this] { execution_window_->set_running_state(false); });
  // A stopped run sends neither completion nor error, and is over all the same.
  connect(signals, &ExecutionSignals::execution_stopped, this, [this](const QString&) {
    menu_bar_->set_execution_state(false);
    execution_window_->show_stopped();
  });
  // The run's outcome comes last: "Finished" stays only for a success.
  connect(signals, &ExecutionSignals::run_finished, this, [this](const RunOutcome& outcome) {
    if (outcome.stopped_by)
      execution_window_->show_stopped();
    else if (!outcome.success)
      execution_window_->show_failed();
  });
  // A compile error that arrives while a graph runs leaves the run's stop
  // control in place: the graph is still running.
  auto run_goes_on = [this](const ExecutionError& error) {
    return error.type_name != "ExecuteError" && execution_manager_->is_executing();
  };
  connect(signals, &ExecutionSignals::error_occurred, this, [this, run_goes_on](const ExecutionError& error) {
    if (!run_goes_on(error)) menu_bar_->set_execution_state(false);
  });
  connect(signals, &ExecutionSignals::error_occurred, this, [this, run_goes_on](const ExecutionError& error) {
    // A run's own error is its failure, said at once.
    if (error.type_name == "ExecuteError")
      execution_window_->show_failed();
    else if (!run_goes_on(error))
      execution_window_->set_running_state(false);
    // A run's error is told in the console too: it comes to the front once
    // the failing node has been shown (that is queued before this), and the
    // keyboard stays with the editor.
    if (error.type_name == "ExecuteError")
      QTimer::singleShot(0, execution_window_, [this] { execution_window_->show_in_front(); });
  });
  connect(signals, &ExecutionSignals::execution_output, execution_window_,
          [this](const QString& text, const QString& stream) { execution_window_->append_text(text, stream); });
  connect(execution_window_, &ExecutionConsoleWindow::stop_requested, this,
          [this] { execution_manager_->stop_execution(); });
  connect(signals, &ExecutionSignals::compilation_started, this, &MainWindow::show_compilation_progress);
  connect(signals, &ExecutionSignals::compilation_finished, this,
          [this](bool success, bool show_popup) { hide_compilation_progress(success, show_popup); });
  connect(signals, &ExecutionSignals::compilation_cancelled, this, &MainWindow::on_compilation_cancelled);
  connect(signals, &ExecutionSignals::env_setup_started, this, &MainWindow::show_execution_progress);
  connect(signals, &ExecutionSignals::env_setup_finished, this, &MainWindow::hide_execution_progress);
  connect(signals, &ExecutionSignals::progress_update, this, &MainWindow::update_progress_status);
}

// ---- command slots ------------------------------------------------------------------------------------

namespace {

// Opens a project file and tells the user what went wrong or was skipped.
void open_project_reporting(MainWindow& window, const QString& path) {
  ProjectManager& projects = *window.project_manager();
  try {
    projects.load_project(path.toStdString());
  } catch (const std::exception& error) {
    std::cout << "Error opening project " << path.toStdString() << ": " << error.what() << std::endl;
    CustomMessageBox::critical(&window, "Open Failed",
                               "The project could not be opened:\n\n" + QString::fromStdString(error.what()));
    return;
  }
  for (const auto& notice : projects.load_notices())
    CustomMessageBox::information(&window, "Project Opened", QString::fromStdString(notice));
  if (projects.load_problems().empty()) return;
  CustomMessageBox::warning_list(&window, "Project Partly Loaded", ProjectManager::partly_loaded_intro(),
                                 ProjectManager::partly_loaded_lines(projects.load_problems()));
}

}  // namespace

void MainWindow::take_typed_text() {
  if (!typed_fields_) return;
  typed_fields_->take_all();
  // The canvas and the properties panel show the taken values before
  // anything else happens: a question that follows pictures the window as
  // it is then.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  QCoreApplication::sendPostedEvents();
}

void MainWindow::compile_action() {
  take_typed_text();
  if (!execution_manager_->is_compiling()) user_compile_ = true;
  execution_manager_->compile();
}

void MainWindow::execute_action() {
  take_typed_text();
  const bool was_compiling = execution_manager_->is_compiling();
  execution_manager_->execute_current();
  if (!was_compiling && execution_manager_->is_compiling()) user_compile_ = true;
}

void MainWindow::new_file() {
  take_typed_text();
  if (confirm_unsaved_changes("New")) project_manager_->new_project();
}

void MainWindow::open_example(const QString& path) {
  take_typed_text();
  if (_confirm_discard_changes()) open_project_reporting(*this, path);
}

void MainWindow::save_file() {
  take_typed_text();
  if (project_manager_->save_project() == ProjectManager::SaveResult::Failed)
    CustomMessageBox::critical(this, "Save Failed",
                               "The project could not be saved:\n\n" +
                                   QString::fromStdString(project_manager_->last_save_error()));
}

void MainWindow::save_as_file() {
  take_typed_text();
  if (project_manager_->save_as_project() == ProjectManager::SaveResult::Failed)
    CustomMessageBox::critical(this, "Save Failed",
                               "The project could not be saved:\n\n" +
                                   QString::fromStdString(project_manager_->last_save_error()));
}

void MainWindow::open_recent_file(const QString& file_path) {
  take_typed_text();
  if (!confirm_unsaved_changes("Open Recent")) return;
  open_project_reporting(*this, file_path);
}

void MainWindow::export_data() {
  CustomMessageBox::information(this, "Export Data", "Export data functionality not yet implemented.");
}
void MainWindow::import_data() {
  CustomMessageBox::information(this, "Import Data", "Import data functionality not yet implemented.");
}
void MainWindow::find_replace() {
  CustomMessageBox::information(this, "Find & Replace", "Find & Replace functionality not yet implemented.");
}
void MainWindow::show_sidebar_settings() {
  CustomMessageBox::information(this, "Sidebar Settings", "Sidebar settings dialog not yet implemented.");
}
void MainWindow::show_grid_settings() {
  CustomMessageBox::information(this, "Grid Settings", "Grid settings dialog not yet implemented.");
}
void MainWindow::show_help() {
  CustomMessageBox::information(this, "Help", "Help documentation not yet implemented.");
}

void MainWindow::show_preferences() { shortcuts_window_->exec(); }

AppearanceWindow* MainWindow::appearance_window() {
  // Its pages hold a row per theme value; nothing needs them before a user opens it.
  if (!appearance_window_) {
    appearance_window_ = new AppearanceWindow(this, std::move(startup_theme_));
  }
  return appearance_window_;
}

void MainWindow::show_appearance_settings() { appearance_window()->exec(); }

void MainWindow::show_about() {
  CustomMessageBox::about(this, "About",
                          "Quorvel\nVersion " + QString::fromStdString(constants().VERSION) +
                              "\n\nCopyright the Quorvel authors. All rights reserved.");
}

void MainWindow::open_file() {
  take_typed_text();
  const QString path = QFileDialog::getOpenFileName(this, "Open File", project_manager_->dialog_start_folder(),
                                                    "Quorvel Files (*.qvl)");
  if (path.isEmpty()) return;
  project_manager_->note_used_file(path);
  if (!confirm_unsaved_changes("Open")) return;
  open_project_reporting(*this, path);
}

void MainWindow::undo() {
  take_typed_text();
  if (auto refusal = workspace_->undo()) CustomMessageBox::warning(this, "Cannot Undo", QString::fromStdString(*refusal));
}

void MainWindow::redo() {
  take_typed_text();
  if (auto refusal = workspace_->redo()) CustomMessageBox::warning(this, "Cannot Redo", QString::fromStdString(*refusal));
}

void MainWindow::cut() {
  if (CanvasEditCommands* canvas = canvas_edit_commands(current_canvas_page())) canvas->_cut_selected_nodes();
}

void MainWindow::copy() {
  if (sidebar_widget_ && sidebar_widget_->hasFocus()) {
    sidebar_widget_->event_handler()->_copy_selected_variables();
    return;
  }
  if (CanvasEditCommands* canvas = canvas_edit_commands(current_canvas_page())) canvas->_copy_selected_nodes();
}

void MainWindow::paste() {
  if (sidebar_widget_ && sidebar_widget_->hasFocus()) {
    sidebar_widget_->event_handler()->_paste_variables();
    return;
  }
  if (CanvasEditCommands* canvas = canvas_edit_commands(current_canvas_page())) canvas->_paste_selected_nodes();
}

void MainWindow::select_all() {
  if (CanvasEditCommands* canvas = canvas_edit_commands(current_canvas_page())) canvas->_select_all_nodes();
}

// ---- variable fan-out ------------------------------------------------------------------------------------

void MainWindow::on_variable_type_changed(const QString& var_name, const QString& old_type, const QString& new_type) {
  workspace_->on_variable_type_changed(var_name.toStdString(), old_type.toStdString(), new_type.toStdString());
}

void MainWindow::on_variable_structure_changed(const QString& var_name, const QString& new_structure) {
  workspace_->on_variable_structure_changed(var_name.toStdString(), new_structure.toStdString());
}

void MainWindow::on_variable_destroyed(const QString& var_name) {
  workspace_->on_variable_destroyed(var_name.toStdString());
}

void MainWindow::update_variables_args(const std::string& var_name, py::object new_args) {
  workspace_->update_variables_args(var_name, std::move(new_args));
}

void MainWindow::trigger_all_set_nodes() { workspace_->trigger_all_set_nodes(); }

std::vector<std::shared_ptr<Variable>> MainWindow::get_all_variable_rows() const {
  return workspace_->get_all_variables();
}

// ---- overlays and loading -----------------------------------------------------------------------------------

void MainWindow::show_compilation_progress() {
  if (!execution_manager_->use_nuitka()) return;
  if (!compilation_progress_dialog_) compilation_progress_dialog_ = make_compilation_overlay();
  CircularProgress* overlay = compilation_progress_dialog_;
  overlay->set_title("Compiling");
  overlay->set_status("Compiling files...");
  overlay->resize(size());
  overlay->raise();
  overlay->show();
}

void MainWindow::hide_compilation_progress(bool success, bool show_popup) {
  if (compilation_progress_dialog_) compilation_progress_dialog_->hide();
  // Only the user's own compile gets a box: one asked for through an
  // interface may be waited for inside a request, which a box would hold.
  const bool tell_user = user_compile_;
  user_compile_ = false;
  if (!success && show_popup && tell_user && !execution_manager_->stop_requested()) {
    const std::string why = execution_manager_->last_compile_failure();
    CustomMessageBox::warning(this, "Compilation Failed",
                              QString::fromStdString(why.empty() ? std::string("Compilation failed.") : why));
  }
}

void MainWindow::on_compilation_cancelled() {
  if (compilation_progress_dialog_) compilation_progress_dialog_->hide();
  // The user's own Cancel button ends it: its box answers that click.
  user_compile_ = false;
  CustomMessageBox::information(this, "Compilation Cancelled", "Nuitka compilation has been cancelled.");
}

void MainWindow::show_execution_progress() {
  if (!compilation_progress_dialog_) compilation_progress_dialog_ = make_compilation_overlay();
  CircularProgress* overlay = compilation_progress_dialog_;
  overlay->set_title("Preparing Execution");
  overlay->set_status("Initializing environment...");
  overlay->resize(size());
  overlay->raise();
  overlay->show();
}

void MainWindow::hide_execution_progress() {
  if (compilation_progress_dialog_) compilation_progress_dialog_->hide();
}

void MainWindow::update_progress_status(const QString& title, const QString& status) {
  if (!compilation_progress_dialog_) return;
  compilation_progress_dialog_->set_title(title);
  compilation_progress_dialog_->set_status(status);
}

void MainWindow::set_loading_state(bool loading) {
  loading_state_ = loading;
  workspace_->set_loading_state(loading);
}

// ---- run controller host ------------------------------------------------------------------------------------------

void MainWindow::set_compile_status(bool is_compiled) { workspace_->set_compile_status(is_compiled); }

void MainWindow::set_execution_state(bool is_executing) {
  if (menu_bar_) menu_bar_->set_execution_state(is_executing);
}

std::vector<std::pair<std::string, py::object>> MainWindow::get_all_variables() {
  std::vector<std::pair<std::string, py::object>> rows;
  for (const auto& variable : workspace_->get_all_variables())
    rows.emplace_back(variable->name(), variable->var_type()->get_value());
  return rows;
}

void MainWindow::clear_error_marks() {
  for (const auto& graph : workspace_->get_all_grids()) {
    for (const auto& node : graph->get_all_nodes()) {
      // The mark of a missing package stays until the package is back, and
      // that of an outdated one until the node is upgraded.
      if (node->error_state || node->error_message) node->clear_run_errors();
    }
  }
  // Nodes drawn without items show their marks at the next repaint.
  repaint_canvases();
}

std::optional<int> MainWindow::find_tab_of_node(long long node_id) {
  const auto grids = workspace_->get_all_grids();
  for (size_t i = 0; i < grids.size(); ++i)
    if (grids[i]->find_node(static_cast<NodeId>(node_id))) return static_cast<int>(i);
  return std::nullopt;
}

void MainWindow::focus_on_node(int index, long long node_id, const std::string& message) {
  const TabGraph::Ptr graph = workspace_->tab(index);
  if (!graph) return;
  const auto node = graph->find_node(static_cast<NodeId>(node_id));
  if (!node) return;
  // On its canvas the node is also selected and centred with its banner.
  QWidget* page = index < tab_widget_->count() ? tab_widget_->widget(index) : nullptr;
  if (page && canvas_graph(page) == graph && focus_canvas_on_node(page, node_id, message))
    return;
  node->error_state = true;
  node->error_message = message;
  if (NodeView* view = node->view()) view->update_error_display();
  repaint_canvases();
}

void MainWindow::mark_node_error(int index, long long node_id, const std::string& message) {
  const TabGraph::Ptr graph = workspace_->tab(index);
  const auto node = graph ? graph->find_node(static_cast<NodeId>(node_id)) : nullptr;
  if (!node) return;
  node->error_state = true;
  node->error_message = message;
  if (NodeView* view = node->view()) view->update_error_display();
  repaint_canvases();
}

std::uint64_t MainWindow::edit_generation() const { return workspace_->edit_generation(); }

void MainWindow::repaint_canvases() {
  for (int i = 0; i < tab_widget_->count(); ++i)
    if (auto* canvas = built_page_canvas(tab_widget_->made_widget(i))) canvas->viewport()->update();
}

NodeMenuSidebar* MainWindow::canvas_variable_sidebar() { return sidebar_widget_; }

}  // namespace quorvel::ui
