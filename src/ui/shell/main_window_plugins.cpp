// The main window's side of the plug-in manager: opening the dialog, the
// downloads and installations it asks for, the reload of the node data and
// of the open project afterwards, and the marks on nodes whose package was
// removed.

#include <pybind11/embed.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QUndoStack>
#include <iostream>

#include "core/graph_records.h"
#include "core/node_logic.h"
#include "core/tab_graph.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/python_runtime.h"
#include "services/execution_manager.h"
#include "services/plugin_installer.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/plugins/plugin_acquisition.h"
#include "ui/plugins/plugin_manager_dialog.h"
#include "ui/plugins/plugin_manager_hookup.h"
#include "ui/plugins/plugin_manager_support.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"

namespace quorvel::ui {

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

PluginManagerDialogFactory& dialog_factory() {
  static PluginManagerDialogFactory factory = [](QWidget* parent) -> PluginManagerDialogInterface* {
    auto setup = std::make_shared<plugin_manager::PluginManagerSetup>();
    // Installs from the dialog's own lists run on the window's layout, as
    // the window's installs do.
    auto* window = qobject_cast<MainWindow*>(parent);
    if (window && window->plugin_installer()) {
      const RunLayout layout = window->plugin_installer()->layout();
      setup->make_installer = [layout](const fs::path& plugins_root) {
        return std::make_unique<PluginInstaller>(plugins_root, layout);
      };
    }
    return new plugin_manager::PluginManagerDialog(parent, std::move(setup));
  };
  return factory;
}

// A re-load asked for while a compile or a run is under way waits this long
// between looks.
constexpr int BUSY_RETRY_MS = 200;

}  // namespace

void set_plugin_manager_dialog_factory(PluginManagerDialogFactory factory) { dialog_factory() = std::move(factory); }
const PluginManagerDialogFactory& plugin_manager_dialog_factory() { return dialog_factory(); }

// ---- the dialog ------------------------------------------------------------------------

void MainWindow::install_plugins() {
  if (!plugin_manager_dialog_factory()) {
    CustomMessageBox::information(this, "Plugins", "The plug-in manager is not available in this build.");
    return;
  }
  QPointer<PluginManagerDialogInterface> dialog = plugin_manager_dialog_factory()(this);
  if (!dialog) return;
  connect(dialog, &PluginManagerDialogInterface::install_requested, this, &MainWindow::install_plugin_from_path);
  connect(dialog, &PluginManagerDialogInterface::download_requested, this,
          qOverload<const QString&>(&MainWindow::handle_download_request));
  connect(dialog, &PluginManagerDialogInterface::plugin_uninstalled, this, &MainWindow::on_plugin_uninstalled);
  connect(this, &MainWindow::plugin_installed, dialog, &PluginManagerDialogInterface::refresh_all_tabs);
  connect(dialog, &PluginManagerDialogInterface::plugin_installed, this, &MainWindow::reload_node_data);
  connect(this, &MainWindow::plugin_downloaded, dialog, &PluginManagerDialogInterface::refresh_all_tabs);
  _plugins_changed_during_dialog = false;
  connect(dialog, &PluginManagerDialogInterface::plugin_installed, this, &MainWindow::_mark_plugins_changed);
  _defer_project_reload = true;
  // A transfer or installation of the window's own stays on screen: its
  // progress goes onto the store while the store is open, and back after.
  plugin_store_ = dialog.data();
  if (plugin_task_running()) move_plugin_progress_to(dialog);
  dialog->exec();
  _defer_project_reload = false;
  plugin_store_ = nullptr;
  if (dialog) {
    if (compilation_progress_dialog_ && compilation_progress_dialog_->parentWidget() == dialog.data())
      move_plugin_progress_to(this);
    delete dialog.data();
  }
  if (_plugins_changed_during_dialog) refresh_nodes_after_plugin_install();
}

QWidget* MainWindow::plugin_box_parent() { return plugin_store_ ? plugin_store_.data() : this; }

bool MainWindow::plugin_task_running() const {
  return plugin_transfer_running() || (plugin_installer_thread_ && plugin_installer_thread_->isRunning());
}

void MainWindow::move_plugin_progress_to(QWidget* host) {
  CircularProgress* overlay = compilation_progress_dialog_;
  if (!overlay || !host) return;
  // Hidden by its own hide(), not merely by a hidden window around it.
  const bool shown = !overlay->isHidden();
  if (overlay->parentWidget() != host) overlay->setParent(host);
  overlay->move(0, 0);
  overlay->resize(host->size());
  if (!shown) return;
  overlay->raise();
  overlay->show();
}

void MainWindow::manage_plugins() { install_plugins(); }

void MainWindow::_mark_plugins_changed() { _plugins_changed_during_dialog = true; }

// ---- downloads -------------------------------------------------------------------------

bool MainWindow::plugin_transfer_running() const {
  return (plugin_downloader_thread_ && plugin_downloader_thread_->isRunning()) ||
         (api_downloader_thread_ && api_downloader_thread_->isRunning());
}

void MainWindow::handle_download_request(const QString& path_or_id) {
  say("[PLUGIN UPDATE] handle_download_request called with: " + path_or_id.toStdString());
  PluginDownloadRequest request;
  try {
    request = parse_download_request(path_or_id.toStdString());
  } catch (const std::invalid_argument& e) {
    say(std::string("[PLUGIN UPDATE]   ") + e.what());
    CustomMessageBox::critical(plugin_box_parent(), "Download Failed", QString::fromStdString(e.what()));
    return;
  }
  handle_download_request(request);
}

void MainWindow::handle_download_request(const PluginDownloadRequest& request) {
  if (const auto* local = std::get_if<LocalArchiveRequest>(&request)) {
    say("[PLUGIN UPDATE]   Path exists, doing local download");
    download_plugin_from_path(QString::fromStdString(local->path.string()));
    return;
  }
  const auto& remote = std::get<RemotePluginRequest>(request);
  say("[PLUGIN UPDATE]   Parsed: plugin_id=" + remote.plugin_id +
      ", version=" + (remote.version.empty() ? std::string("None") : remote.version) +
      ", auto_install=" + (remote.auto_install ? "True" : "False"));
  download_remote_plugin(remote.plugin_id,
                         remote.version.empty() ? std::nullopt : std::optional<std::string>(remote.version),
                         remote.auto_install);
}

bool MainWindow::refuse_second_transfer() {
  if (!plugin_transfer_running()) return false;
  CustomMessageBox::warning(plugin_box_parent(), "Download Running",
                            "A plug-in download is still running. Please try again once it has finished.");
  return true;
}

void MainWindow::download_plugin_from_path(const QString& file_path) {
  if (refuse_second_transfer()) return;
  if (plugin_downloader_thread_) plugin_downloader_thread_->wait();
  plugin_downloader_thread_ = std::make_unique<PluginDownloaderThread>(*plugin_installer_, file_path.toStdString());
  start_plugin_task(*plugin_downloader_thread_, &MainWindow::on_plugin_download_finished, "Downloading Plugin",
                    "Starting download...");
}

void MainWindow::download_remote_plugin(const std::string& plugin_id, const std::optional<std::string>& version,
                                        bool auto_install) {
  if (refuse_second_transfer()) return;
  if (api_downloader_thread_) api_downloader_thread_->wait();
  api_downloader_thread_ = std::make_unique<ApiPluginDownloaderThread>(
      plugin_id, constants().DOWNLOADED_PLUGINS_PATH / (plugin_id + ".zip"), version);
  api_downloader_thread_->auto_install = auto_install;
  const std::string shown = version && !version->empty() ? *version : "Latest";
  start_plugin_task(*api_downloader_thread_, &MainWindow::on_plugin_download_finished, "Downloading Plugin",
                    QString::fromStdString("Connecting to server... (Version: " + shown + ")"));
}

void MainWindow::on_plugin_download_finished(bool success, const QString& message) {
  end_plugin_progress();
  // Given up while it waited for another installation: nothing failed.
  if (!success && message.endsWith(QString::fromUtf8(INSTALLER_WAIT_CANCELLED_TEXT))) return;
  if (!success) {
    CustomMessageBox::critical(plugin_box_parent(), "Download Failed", message);
    return;
  }
  bool auto_install = false;
  std::optional<fs::path> dest_path;
  if (auto* remote = qobject_cast<ApiPluginDownloaderThread*>(sender())) {
    auto_install = remote->auto_install;
    dest_path = remote->dest_path;
  }
  say(std::string("[PLUGIN UPDATE] Download finished. auto_install=") + (auto_install ? "True" : "False") +
      ", dest_path=" + (dest_path ? dest_path->string() : std::string("None")));
  std::error_code ec;
  if (auto_install && dest_path && fs::exists(*dest_path, ec)) {
    say("[PLUGIN UPDATE] Auto-installing from: " + dest_path->string());
    install_plugin_from_path(QString::fromStdString(dest_path->string()));
  } else {
    CustomMessageBox::information(plugin_box_parent(), "Plugin Downloaded", message);
  }
  Q_EMIT plugin_downloaded();
}

// ---- installations ---------------------------------------------------------------------

void MainWindow::install_plugin_from_path(const QString& file_path) {
  if (plugin_installer_thread_ && plugin_installer_thread_->isRunning()) {
    CustomMessageBox::warning(plugin_box_parent(), "Installation Running",
                              "A plug-in installation is still running. Please try again once it has finished.");
    return;
  }
  if (plugin_installer_thread_) plugin_installer_thread_->wait();
  plugin_installer_thread_ = std::make_unique<PluginInstallerThread>(*plugin_installer_, file_path.toStdString());
  start_plugin_task(*plugin_installer_thread_, &MainWindow::on_plugin_installation_finished, "Installing Plugin",
                    "Starting installation...");
}

void MainWindow::on_plugin_installation_finished(bool success, const QString& message) {
  end_plugin_progress();
  if (!success && (message.endsWith(QString::fromUtf8(INSTALLER_WAIT_CANCELLED_TEXT)) ||
                   message.endsWith(QString::fromUtf8(INSTALL_CANCELLED_TEXT))))
    return;
  if (!success) {
    CustomMessageBox::critical(plugin_box_parent(), "Installation Failed", message);
    return;
  }
  // The dependency check ran on the installer thread.
  try {
    reload_node_data();
    if (!_defer_project_reload)
      refresh_nodes_after_plugin_install();
    else
      _mark_plugins_changed();
  } catch (const std::exception& e) {
    say(std::string("[ERROR] Failed to reload UI nodes during plugin installation finish: ") + e.what());
  }
  auto* installation = qobject_cast<PluginInstallerThread*>(sender());
  if (installation && !installation->outcome().lines.isEmpty())
    CustomMessageBox::warning_list(plugin_box_parent(),
                                   installation->outcome().setup_failed ? plugin_manager::INSTALLED_WITH_ERRORS_TITLE
                                                                       : "Plugin Installed",
                                   message, installation->outcome().lines);
  else
    CustomMessageBox::information(plugin_box_parent(), "Plugin Installed", message);
  Q_EMIT plugin_installed();
}

void MainWindow::start_plugin_task(PluginTaskThread& thread, void (MainWindow::*done)(bool, const QString&),
                                   const QString& title, const QString& status) {
  connect(&thread, &PluginTaskThread::progress_update, this, &MainWindow::update_plugin_installation_progress);
  connect(&thread, qOverload<bool, const QString&>(&PluginTaskThread::finished), this, done);
  show_progress_dialog(title, status);
  // While another installation holds the installer lock the overlay says so
  // and its Cancel gives the task up; an installation's Cancel also stops it
  // while it runs (the command it runs is ended with all it started). A
  // transfer has no Cancel of its own.
  CircularProgress* overlay = compilation_progress_dialog_;
  const bool stoppable = qobject_cast<PluginInstallerThread*>(&thread) != nullptr;
  overlay->cancel_button()->setEnabled(true);
  overlay->cancel_button()->setVisible(stoppable);
  connect(&thread, &PluginTaskThread::waiting_changed, overlay, [overlay, status, stoppable](bool waiting) {
    overlay->cancel_button()->setVisible(waiting || stoppable);
    overlay->set_status(waiting ? QString::fromUtf8(INSTALLER_WAITING_TEXT) : status);
  });
  connect(overlay, &CircularProgress::cancelled, &thread, [task = &thread, overlay, stoppable] {
    if (!task->isRunning() || !(stoppable || task->is_waiting())) return;
    task->cancel();
    overlay->cancel_button()->setEnabled(false);
    overlay->set_status(QString::fromUtf8("Cancelling\u2026"));
  });
  thread.start();
}

void MainWindow::wait_for_plugin_workers() {
  // A task that waits (or would wait) for another editor's installation
  // gives that up; an installation under way stops at once (its command's
  // processes are ended), a transfer runs to its end.
  for (PluginTaskThread* task : std::initializer_list<PluginTaskThread*>{
           plugin_downloader_thread_.get(), api_downloader_thread_.get(), plugin_installer_thread_.get()}) {
    if (!task) continue;
    task->cancel();
    task->wait();
  }
}

// ---- the overlay -----------------------------------------------------------------------

void MainWindow::show_progress_dialog(const QString& title, const QString& status) {
  if (!compilation_progress_dialog_) compilation_progress_dialog_ = make_compilation_overlay();
  CircularProgress* overlay = compilation_progress_dialog_;
  // On the store while it is open, whichever window has the focus.
  if (QWidget* host = plugin_store_ ? plugin_store_.data() : QApplication::activeWindow()) {
    if (overlay->parentWidget() != host) overlay->setParent(host);
    overlay->move(0, 0);
    overlay->resize(host->size());
  }
  overlay->set_title(title);
  overlay->set_status(status);
  // Only a wait for another installation can be given up (start_plugin_task).
  overlay->cancel_button()->hide();
  overlay->raise();
  overlay->show();
}

void MainWindow::update_plugin_installation_progress(const QString& title, const QString& status) {
  if (!compilation_progress_dialog_) return;
  compilation_progress_dialog_->set_title(title);
  compilation_progress_dialog_->set_status(status);
}

void MainWindow::end_plugin_progress() {
  if (!compilation_progress_dialog_) return;
  CircularProgress* overlay = compilation_progress_dialog_;
  overlay->hide();
  if (overlay->parentWidget() != this) {
    overlay->setParent(this);
    overlay->resize(size());
  }
  overlay->cancel_button()->setEnabled(true);
  overlay->cancel_button()->show();
}

// ---- node data and the project ---------------------------------------------------------

void MainWindow::reload_node_data() {
  DataManager::clear_bytecode_registry();
  DataManager::preload_all_plugin_modules();
  if (python::is_interpreter_running()) {
    py::gil_scoped_acquire gil;
    py::module_::import("importlib").attr("invalidate_caches")();
  }
  DataManager::reload_nodes();
}

void MainWindow::refresh_nodes_after_plugin_install() {
  say("[MainWindow] Refreshing nodes after plugin installation...");
  if (!project_manager_) return;
  say("[MainWindow] Reloading project from memory to evaluate outdated packages...");
  // One re-load however many installations ask for it meanwhile.
  if (project_reload_pending_) return;
  project_reload_pending_ = true;
  QTimer::singleShot(100, this, &MainWindow::reload_project_from_memory);
}

void MainWindow::reload_project_from_memory() {
  // Not under a compile or a run: it would rebuild the graphs they read.
  if (execution_manager_ && (execution_manager_->is_compiling() || execution_manager_->is_executing())) {
    QTimer::singleShot(BUSY_RETRY_MS, this, &MainWindow::reload_project_from_memory);
    return;
  }
  project_reload_pending_ = false;
  try {
    // The snapshot is taken now, so edits made since it was asked for stay.
    const bool unsaved = has_unsaved_changes();
    project_manager_->load_project_data(project_manager_->get_project_data());
    // The rebuilt nodes are not those the undo steps name.
    stack().clear();
    if (unsaved)
      workspace_->mark_modified();
    else
      workspace_->mark_saved();
  } catch (const std::exception& e) {
    say(std::string("[MainWindow] Failed to reload project from memory: ") + e.what());
  }
}

// ---- removed packages ------------------------------------------------------------------

void MainWindow::on_plugin_uninstalled() {
  reload_node_data();
  mark_nodes_after_plugin_uninstall();
}

void MainWindow::mark_nodes_after_plugin_uninstall() {
  say("[MainWindow] Marking nodes after plugin uninstallation...");
  const DataDocument catalogue = DataManager::get_data(data_keys::NODES);
  if (!catalogue || !catalogue->is_object() || catalogue->empty() || !catalogue->contains("nodes")) {
    say("[MainWindow] No node definitions found");
    return;
  }
  const CatalogueIndex index(*catalogue);
  int count = 0;
  // Every tab graph of the workspace, shown or not.
  for (const auto& grid : workspace_->get_all_grids()) {
    for (const auto& node : grid->get_all_nodes()) {
      if (find_fresh_definition(*catalogue, node->node_type(), &index)) continue;
      say("[MainWindow] Marking node " + node->name + " (ID: " + std::to_string(node->id_in_grid) +
          ") as missing package");
      node->error_state = true;
      node->error_message = removed_package_text(node->node_type());
      if (NodeView* view = node->view()) view->update_error_display();
      ++count;
    }
  }
  if (count > 0) repaint_canvases();
  if (count > 0)
    say("[MainWindow] Marked " + std::to_string(count) + " node(s) with missing package errors");
  else
    say("[MainWindow] No nodes were affected by the uninstallation");
}

}  // namespace quorvel::ui
