#pragma once
// The editor's main window: the frameless window over the workspace model.
// It builds the panels, editors, run controller, run console and progress
// overlays in one fixed start-up order (announcing each phase to the splash),
// lays out the title bar with the menu bar, the variables sidebar, the
// workspace tabs (one canvas page per tab of the Workspace, then the "+"
// tab) and the properties panel, wires the menu bar and the run controller,
// and forwards node ids, undo, variable fan-out and project loading to the
// Workspace, so they behave the same headless and on screen.

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/workspace.h"
#include "foundation/data_manager.h"
#include "foundation/node_id.h"
#include "services/execution_host.h"
#include "services/execution_signals.h"
#include "services/run_paths.h"
#include "ui/details/detail_widget.h"
#include "ui/graph/canvas_host.h"
#include "ui/plugins/plugin_acquisition.h"
#include "ui/shell/automation_host.h"
#include "ui/shell/main_window_handler.h"
#include "ui/shell/testing_server.h"

class QScrollArea;
class QUndoStack;

namespace quorvel {
class ExecutionManager;
class PluginInstaller;
class Variable;
}

namespace quorvel::ui {

class AppearanceWindow;
class UpdateCheckThread;
class CircularProgress;
class CustomTitleBar;
class EditableTabWidget;
class ExecutionConsoleWindow;
class MenuBar;
class ProjectManager;
class ShortcutsWindow;
class SidebarWidget;
class TypedFields;

class MainWindow;

using TestingServerFactory = std::function<std::unique_ptr<TestingServer>(MainWindow&)>;
// The testing layer registers its server here (the program entry does).
void set_testing_server_factory(TestingServerFactory factory);

// Test mode: QUORVEL_TEST_MODE exactly "1".
bool is_test_mode();

// The run layout the plug-in installer of the next main windows works on
// (none: the detected one). Tests point it at a private environment.
void set_plugin_installer_layout(std::optional<RunLayout> layout);


class MainWindow : public QMainWindow, public ExecutionHost, public CanvasHost, public AutomationHost {
  Q_OBJECT
 public:
  using SplashCallback = std::function<void(const QString&)>;

  // Builds the whole editor (hidden); the program entry shows it maximised.
  explicit MainWindow(SplashCallback splash_callback = nullptr);
  ~MainWindow() override;

  // ---- the model -------------------------------------------------------------
  Workspace& workspace() const { return *workspace_; }
  QUndoStack& stack() const override { return workspace_->stack(); }

  // ---- window state ------------------------------------------------------------
  void setup_window();
  // "Quorvel - " + title, with the unsaved mark ("[*]": "Quorvel - b1.qvl*"
  // where the window system shows it) while the workspace has unsaved
  // changes or a field shows text the project does not hold yet.
  void set_window_title(const QString& title = "Untitled Project");
  void show_unsaved_mark();
  void set_window_size();
  void toggle_fullscreen();
  // Ends the program as Exit does, but asks nothing and saves nothing: for a
  // termination signal (SIGTERM, SIGINT), which nobody is there to answer.
  void exit_without_asking();
  // Reloads the open project from memory (names in the new language).
  void refresh_localization(const QString& locale_code);

  // ---- layout --------------------------------------------------------------------
  void setup_layout();
  QScrollArea* create_scrollable_sidebar();
  QScrollArea* create_detail_panel();
  void show_detail_panel(const DetailElement& element);
  // The side panes no narrower than their panels need (what they show now),
  // the window no smaller than its panes need.
  void keep_panes_wide_enough();
  // The properties panel shows its element again as the model now has it,
  // once after the edits being handled (0 ms): after every undo step, undo,
  // redo and inline value edit. An element that is gone leaves the empty
  // state.
  void refresh_detail_panel();
  // The panel shows what the shown tab has selected, once after the events
  // being handled (0 ms), where the gesture that selected did not show it
  // itself: the one selected node or comment box; nothing for an emptied or
  // a several-element selection that does not hold the shown element (a
  // sidebar variable stays, as does the element while only bend points are
  // selected).
  void follow_canvas_selection();
  void toggle_ai_panel();

  // ---- workspace tabs --------------------------------------------------------------
  // A new tab of the workspace (default name "Group <n>"), selected.
  void add_new_tab(const QString& tab_name = {}) override;
  void add_plus_tab();
  void handle_tab_changed(int index);
  void handle_tab_name_changed(int index, const QString& new_name);
  void handle_tab_moved(int from_index, int to_index);
  // With `confirm`, asks "Confirm Delete" first; the "+" tab never closes.
  // The last canvas tab closed gives way to a fresh "Group 1" with its
  // Begin node: there is always a tab. The run of the program that starts
  // at the tab is stopped for `cause` first, as a load or a clear stops it.
  void close_tab(int index, bool confirm = true, StopCause cause = StopCause::User);
  void switch_to_tab(int index) override;
  int get_current_tab_index() const;
  void close_all_tabs() override;
  // The tab graphs in tab order.
  std::vector<std::shared_ptr<TabGraph>> get_all_grids() const override;
  // The canvas pages in tab order.
  std::vector<QWidget*> get_all_canvas_pages() const;
  // The graph of the selected tab (null while only "+" is left).
  std::shared_ptr<TabGraph> current_grid_view() const override;
  QWidget* current_canvas_page() const override;
  // Save / Discard / Cancel before an example replaces the project; true
  // when the caller may go on (after Save, only when the save succeeded).
  bool _confirm_discard_changes();
  bool closing_tabs() const { return _closing_tabs; }

  // ---- node ids ----------------------------------------------------------------------
  NodeId get_next_node_id() { return workspace_->get_next_node_id(); }
  void set_node_counter(NodeId value) override { workspace_->set_node_counter(value); }
  NodeId global_node_counter() const { return workspace_->global_node_counter(); }
  std::set<NodeId> get_used_node_ids_across_all_grids() const;
  int validate_and_fix_duplicate_ids_globally();

  // ---- menu wiring and commands ------------------------------------------------------
  void setup_menu_bar();
  // The user's Compile and Run (a click or a key): only these open a box
  // when the compile they make fails; compiles asked for through the
  // interfaces answer with the failure instead.
  void compile_action();
  // Compiles first when the program is older than the workspace.
  void execute_action();
  void new_file();
  void open_example(const QString& path);
  void save_file();
  void save_as_file();
  void open_recent_file(const QString& file_path);
  void export_data();
  void import_data();
  void find_replace();
  void show_preferences();
  void show_appearance_settings();
  void show_sidebar_settings();
  void show_grid_settings();
  void show_about();
  void show_help();
  void install_plugins();
  void manage_plugins();
  void open_file();
  void undo();
  void redo();
  void cut();
  void copy();
  void paste();
  void select_all();
  // What is being typed into any field of the window (found by walking its
  // widgets: the canvas's, the tabs', the sidebar's, the properties
  // panel's) is taken as a focus loss would take it (an untouched edit is
  // dropped): every file command, undo, redo, compile, run and closing start
  // with it.
  void take_typed_text();
  // The fields of the window a user types into (typed_fields.h).
  TypedFields* typed_fields() const { return typed_fields_; }
  bool is_undo_redo_active() const { return workspace_->is_undo_redo_active(); }
  // Anything changed since the last save, load or new project (the
  // workspace's mark).
  bool has_unsaved_changes() const;
  // Before the open project is replaced or the window closes: Save (true
  // only when the save succeeded), Discard (true), Cancel (false). Asks
  // nothing when there is nothing unsaved.
  bool confirm_unsaved_changes(const QString& title);
  // Before the open project gives way to another (New, Open, a load or clear
  // of the interfaces): its run, or the run waiting for its compile, is
  // stopped for `cause` and its end waited for, so its last lines land
  // before the next project is there and nothing of it comes after.
  void end_run_of_the_project(StopCause cause) override;
  // The canvases of the tabs closed so far go now, with the tabs' items,
  // images and models, rather than at the next turn of the event loop: a
  // load drops the closed project's before it builds the next one, which
  // then takes the memory they held.
  void drop_closed_pages();

  // ---- variable fan-out ----------------------------------------------------------------
  void on_variable_type_changed(const QString& var_name, const QString& old_type, const QString& new_type);
  void on_variable_structure_changed(const QString& var_name, const QString& new_structure);
  void on_variable_destroyed(const QString& var_name);
  void update_variables_args(const std::string& var_name, py::object new_args);
  void trigger_all_set_nodes();
  std::vector<std::shared_ptr<Variable>> get_all_variable_rows() const;

  // ---- plug-in acquisition -------------------------------------------------------------
  // The plug-in manager dialog's requests while it is open (modal). One
  // transfer and one installation at a time: a request while one runs is
  // refused with a message. After a successful installation the node data
  // is reloaded and the open project re-loaded from memory (once the
  // dialog has closed, when it was open).
  void handle_download_request(const QString& path_or_id);
  void handle_download_request(const PluginDownloadRequest& request);
  void download_plugin_from_path(const QString& file_path);
  void download_remote_plugin(const std::string& plugin_id, const std::optional<std::string>& version = std::nullopt,
                              bool auto_install = false);
  void on_plugin_download_finished(bool success, const QString& message);
  void install_plugin_from_path(const QString& file_path);
  void on_plugin_installation_finished(bool success, const QString& message);
  // Module registry, import caches and node catalogue afresh.
  void reload_node_data();
  // The open project re-loaded from memory 100 ms later (snapshot taken
  // then, after any compile or run under way), undo history cleared, file,
  // title and unsaved state kept.
  void refresh_nodes_after_plugin_install();
  void show_progress_dialog(const QString& title, const QString& status);
  void update_plugin_installation_progress(const QString& title, const QString& status);
  void on_plugin_uninstalled();
  // "Missing package definition: <package>" on every node of every tab
  // graph whose type the catalogue no longer has.
  void mark_nodes_after_plugin_uninstall();
  void _mark_plugins_changed();
  bool plugins_changed_during_dialog() const { return _plugins_changed_during_dialog; }
  // A re-load of the open project has been asked for and has not run yet.
  bool project_reload_pending() const { return project_reload_pending_; }
  bool defer_project_reload() const { return _defer_project_reload; }
  bool plugin_transfer_running() const;
  PluginDownloaderThread* plugin_downloader_thread() const { return plugin_downloader_thread_.get(); }
  ApiPluginDownloaderThread* api_downloader_thread() const { return api_downloader_thread_.get(); }
  PluginInstallerThread* plugin_installer_thread() const { return plugin_installer_thread_.get(); }

  // ---- application update ------------------------------------------------------------
  // One background check per start; a newer version opens the update dialog,
  // but only once the window is shown and the event loop runs (an offer that
  // comes earlier waits for that). In an unattended run the offer is a line
  // on standard error.
  void check_for_updates();
  void on_update_found(const QString& new_version, const QString& release_notes, const QString& download_url);
  UpdateCheckThread* update_thread() const { return update_thread_; }

  // ---- after start-up -----------------------------------------------------------------
  // The settings files that start-up found damaged and mended, or could not
  // write where they are kept, are named in one notice, shown like the
  // update offer once the window is shown and the event loop runs
  // (unattended: lines on standard error).
  static QString settings_repair_notice(const std::vector<SettingsRepair>& repairs);
  // "Settings Repaired", or "Settings Not Kept" where no file was damaged,
  // only not written.
  static QString settings_notice_title(const std::vector<SettingsRepair>& repairs);
  // The packages whose setup failed (the start-up check did not try them
  // again, or tried them and they failed again) are named in one notice
  // the same way, "Plugin Setup Failed": one line a package.
  static QStringList setup_failure_lines(const std::vector<RecordedSetupFailures>& failed);
  static QString setup_failure_intro();

  // ---- overlays and loading ------------------------------------------------------------
  void show_compilation_progress();
  void hide_compilation_progress(bool success, bool show_popup = true);
  void on_compilation_cancelled();
  void show_execution_progress();
  void hide_execution_progress();
  void update_progress_status(const QString& title, const QString& status);
  void set_loading_state(bool loading = false);
  std::optional<bool> get_loading_state() const { return loading_state_; }

  // ---- ExecutionHost (the run controller) ------------------------------------------------
  void set_compile_status(bool is_compiled) override;
  void set_execution_state(bool is_executing) override;
  std::vector<std::pair<std::string, py::object>> get_all_variables() override;
  void clear_error_marks() override;
  std::optional<int> find_tab_of_node(long long node_id) override;
  void focus_on_node(int index, long long node_id, const std::string& message) override;
  void mark_node_error(int index, long long node_id, const std::string& message) override;
  std::uint64_t edit_generation() const override;
  // Every canvas draws itself again (marks changed on nodes without items).
  void repaint_canvases();

  // ---- CanvasHost (the tabs' canvases) -----------------------------------------------------
  QUndoStack& canvas_undo_stack() override { return stack(); }
  NodeMenuSidebar* canvas_variable_sidebar() override;
  QWidget* canvas_dialog_parent() override { return this; }

  // ---- AutomationHost (the test routes' and the graph interface's automation) -----------
  QObject* automation_context() override { return this; }

  // ---- parts ---------------------------------------------------------------------------
  DetailWidget* detail_panel() const { return detail_panel_; }
  SidebarWidget* sidebar_widget() const override { return sidebar_widget_; }
  ShortcutsWindow* shortcuts_window() const { return shortcuts_window_; }
  // The theme editor, built at its first opening (or first call here) and
  // kept: edits, search, page and list persist between openings.
  AppearanceWindow* appearance_window();
  ExecutionConsoleWindow* execution_window() const { return execution_window_; }
  ProjectManager* project_manager() const override { return project_manager_.get(); }
  ExecutionManager* execution_manager() const override { return execution_manager_.get(); }
  // Kept for the whole run; the plug-in flows install through it.
  PluginInstaller* plugin_installer() const { return plugin_installer_.get(); }
  MenuBar* menu_bar() const { return menu_bar_.get(); }
  CustomTitleBar* title_bar() const { return title_bar_; }
  EditableTabWidget* tab_widget() const { return tab_widget_; }
  QScrollArea* left_scroll_area() const { return left_scroll_area_; }
  QScrollArea* right_scroll_area() const { return right_scroll_area_; }
  // Null once destroyed (it is re-created when next shown).
  CircularProgress* compilation_progress_dialog() const;
  CircularProgress* project_loading_progress() const { return project_loading_progress_; }
  MainWindowHandler& main_handler() { return main_handler_; }
  TestingServer* testing_server() const override { return testing_server_.get(); }
  QWidget* ai_chat_panel() const { return ai_chat_panel_; }
  // Places the assistant's panel right of the tab area, hidden until
  // toggle_ai_panel (the program entry makes it: ui knows no assistant).
  void set_ai_chat_panel(QWidget* panel);


 Q_SIGNALS:
  void plugin_installed();
  void plugin_downloaded();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void announce(const QString& text) const;
  // Runs a command slot: an error ends only the command and goes to the
  // error output.
  void run_command(const char* name, const std::function<void()>& command);
  void attach_workspace();
  void on_model_tab_added(int index);
  void on_model_tab_closed(int index);
  void on_model_tab_renamed(int index, const QString& name);
  void on_model_current_changed(int index);
  CircularProgress* make_compilation_overlay();
  // Makes the installer and runs the start-up dependency check on a worker
  // (both wait for the installer lock): the splash says when another
  // installation holds it, and start-up goes on once it is free or after
  // the settings' time-out.
  void prepare_plugin_installer();
  bool refuse_second_transfer();
  // The store while it is open (its boxes go over it), else the window.
  QWidget* plugin_box_parent();
  bool plugin_task_running() const;
  // The plug-in progress overlay onto `host`, shown there if it was shown.
  void move_plugin_progress_to(QWidget* host);
  void end_plugin_progress();
  void reload_project_from_memory();
  void wait_for_plugin_workers();
  void start_plugin_task(PluginTaskThread& thread, void (MainWindow::*done)(bool, const QString&), const QString& title,
                         const QString& status);
  int plus_index() const;
  bool is_plus_tab(int index) const;
  // The notice and the update offers waiting for the event loop, shown one
  // after the other (main_window_start_up.cpp).
  void show_waiting_dialogs();
  // Repairs and unwritable settings files recorded after the start-up notice
  // took its own, shown the same way.
  void take_later_repairs();
  void show_update_offer(const QString& new_version, const QString& release_notes, const QString& download_url);

  SplashCallback splash_callback_;
  Workspace::Ptr workspace_;
  DetailWidget* detail_panel_ = nullptr;
  SidebarWidget* sidebar_widget_ = nullptr;
  std::optional<bool> loading_state_;
  // A compile the user started (a click or a key) is under way.
  bool user_compile_ = false;
  ShortcutsWindow* shortcuts_window_ = nullptr;
  AppearanceWindow* appearance_window_ = nullptr;
  // The theme as the application started with it, for the theme editor's
  // snapshot (the store replaces its document on a write, never edits it).
  DataDocument startup_theme_;
  ExecutionConsoleWindow* execution_window_ = nullptr;
  std::unique_ptr<ProjectManager> project_manager_;
  std::unique_ptr<ExecutionManager> execution_manager_;
  std::unique_ptr<PluginInstaller> plugin_installer_;
  std::unique_ptr<TestingServer> testing_server_;
  UpdateCheckThread* update_thread_ = nullptr;
  struct UpdateOffer {
    QString new_version;
    QString release_notes;
    QString download_url;
  };
  std::vector<UpdateOffer> waiting_offers_;
  std::vector<SettingsRepair> waiting_repairs_;
  bool repairs_taken_ = false;
  // What the load of the last project at start-up named, for its report.
  QStringList waiting_load_report_;
  // The packages whose setup failed, named after start-up in one notice.
  QStringList waiting_setup_failures_;
  bool showing_waiting_dialogs_ = false;
  bool _plugins_changed_during_dialog = false;
  bool _defer_project_reload = false;
  bool project_reload_pending_ = false;
  std::unique_ptr<PluginDownloaderThread> plugin_downloader_thread_;
  std::unique_ptr<ApiPluginDownloaderThread> api_downloader_thread_;
  std::unique_ptr<PluginInstallerThread> plugin_installer_thread_;
  QPointer<CircularProgress> compilation_progress_dialog_;
  QPointer<QWidget> plugin_store_;
  CircularProgress* project_loading_progress_ = nullptr;
  std::unique_ptr<MenuBar> menu_bar_;
  CustomTitleBar* title_bar_ = nullptr;
  EditableTabWidget* tab_widget_ = nullptr;
  QScrollArea* left_scroll_area_ = nullptr;
  QScrollArea* right_scroll_area_ = nullptr;
  QWidget* ai_chat_panel_ = nullptr;
  MainWindowHandler main_handler_;
  bool _closing_tabs = false;
  bool detail_refresh_scheduled_ = false;
  bool selection_follow_scheduled_ = false;
  bool minimum_check_scheduled_ = false;
  TypedFields* typed_fields_ = nullptr;
  bool asks_before_closing_ = true;
  // Set while the view follows the model, so its own tab handlers stay out.
  bool syncing_view_ = false;
  // Set while every tab is closed on purpose (a load or a new project adds
  // its own): the last tab closed leaves no fresh one.
  bool emptying_tabs_ = false;
  // The pages of closed tabs waiting for their deletion, and how many of
  // them there were when those already deleted were last passed over.
  std::vector<QPointer<QWidget>> closed_pages_;
  size_t closed_page_count_ = 0;
  bool forgetting_closed_pages_ = false;
  // Passes over the closed pages already deleted.
  void forget_deleted_pages();
  // After a load: the pages of the tabs that report wires not restored.
  void make_pages_that_report();
};

}  // namespace quorvel::ui
