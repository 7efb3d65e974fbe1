#pragma once
// One tab of the plug-in manager: the Marketplace (mode "install", the
// catalogue), Downloaded (the archives in the downloads folder) or Installed
// Packages (the package folders). A grid of cards in one to three columns
// (or a line saying the tab is empty), a loading page, an error page with
// "Retry Connection", and the overlay that covers the tab while a plug-in
// installs, uninstalls or sets up again on a worker. The tab's installer is
// made by its first action's worker: making one waits for the installer lock.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <memory>
#include <vector>

#include "ui/plugins/plugin_action_thread.h"
#include "ui/plugins/plugin_fetcher_thread.h"
#include "ui/plugins/plugin_manager_support.h"
#include "ui/plugins/plugin_update_checker_thread.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace quorvel {
class PluginInstaller;
namespace ui {
class CircularProgress;
namespace plugin_manager {

class LoadingSpinner;
class PluginCard;

class PluginListWidget : public QWidget {
  Q_OBJECT
 public:
  explicit PluginListWidget(const QString& mode = "install", QWidget* parent = nullptr, SetupPtr setup = nullptr);
  ~PluginListWidget() override;

  // Loading by mode.
  void load_plugins();
  void _load_marketplace();
  void _load_downloaded();
  void _load_installed();
  void _on_plugins_fetched(bool success, const ordered_json& data, const QString& error, bool service_failed = false);
  void _on_updates_found(const QVariantMap& updates);
  // Asks the service about the installed cards' versions.
  void check_installed_for_updates();

  // Cards.
  void populate_cards(const std::vector<PluginRecord>& items);
  void _connect_card_signals(PluginCard* card, const QString& state);

  // Actions.
  void handle_download(const QString& path);
  void handle_install(const QString& path);
  void handle_uninstall(const QString& path);
  void handle_delete(const QString& path);
  // Retry Setup of a card: the package's setup again, on a worker.
  void handle_retry(const QString& path);
  void on_install_finished(bool success, const QString& message);
  void on_retry_finished(bool success, const QString& message, const QString& path);
  void on_uninstall_finished(bool success, const QString& message);

  // Views.
  void filter_plugins(const QString& text);
  void reflow_grid();
  // `cancellable`: its Cancel stops the action (an installation, a setup);
  // otherwise it shows only while the action waits for another one.
  void show_loading_overlay(const QString& title, bool cancellable = false);
  void update_loading_overlay(const QString& title, const QString& status);
  // The action waits for another installation: the overlay says so and
  // offers Cancel, which gives the action up.
  void on_action_waiting(bool waiting);

  // Tells every request of the tab to stop (catalogue, update check,
  // manifests); none is waited for.
  void cancel_requests();
  // An install or uninstall started here is running (or waiting to).
  bool action_running() const { return holds_action_slot_; }
  // The action started here only waits for another installation.
  bool action_waiting() const;
  // Gives a waiting action up, and stops an installation or a setup under
  // way (the command it runs is ended with all it started).
  void cancel_action();

  const QString& mode() const { return mode_; }
  // What the tab has said through store_notice so far.
  const QStringList& store_notices() const { return store_notices_; }
  const SetupPtr& setup() const { return setup_; }
  QLineEdit* search_bar() const { return search_bar_; }
  QStackedWidget* stack() const { return stack_; }
  QGridLayout* grid_layout() const { return grid_layout_; }
  QWidget* error_container() const { return error_container_; }
  QLabel* error_title() const { return error_title_; }
  QLabel* error_hint() const { return error_hint_; }
  // Shown in the grid page when there is no card to show.
  QLabel* empty_label() const { return empty_label_; }
  LoadingSpinner* spinner() const { return spinner_; }
  CircularProgress* progress_overlay() const { return progress_overlay_; }
  int current_cols() const { return current_cols_; }
  const std::vector<PluginCard*>& cards() const { return cards_; }
  const std::vector<PluginCard*>& visible_cards() const { return visible_cards_; }
  PluginFetcherThread* fetcher_thread() const { return fetcher_thread_; }
  PluginUpdateCheckerThread* update_checker() const { return update_checker_; }

 Q_SIGNALS:
  void plugin_downloaded();
  void plugin_installed();
  void plugin_uninstalled();
  void plugin_deleted();
  void plugin_set_up();
  void download_requested(const QString& path);
  // A record every card reads could not be read ("the record of failed
  // setups ... cannot be read: ..."): for the window's notice line.
  void store_notice(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _setup_search();
  void _setup_grid_view();
  void _setup_loading_view();
  void _setup_error_view();
  // Claims the one action of the process, or says why not; true when claimed.
  bool claim_action();
  void end_action();
  void note(const QString& text);

  // The tab's installer, shared with its action worker, which makes it.
  struct InstallerHolder;

  QString mode_;
  SetupPtr setup_;
  std::shared_ptr<InstallerHolder> installer_;
  const ordered_json pm_theme_;
  QVBoxLayout* main_layout_ = nullptr;
  QLineEdit* search_bar_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QScrollArea* scroll_area_ = nullptr;
  QWidget* grid_container_ = nullptr;
  QGridLayout* grid_layout_ = nullptr;
  QWidget* loading_container_ = nullptr;
  LoadingSpinner* spinner_ = nullptr;
  QLabel* loading_label_ = nullptr;
  QWidget* error_container_ = nullptr;
  QLabel* error_title_ = nullptr;
  QLabel* error_hint_ = nullptr;
  QLabel* empty_label_ = nullptr;
  int current_cols_ = 3;
  std::vector<PluginCard*> cards_;
  std::vector<PluginCard*> visible_cards_;
  CircularProgress* progress_overlay_ = nullptr;
  QPointer<PluginFetcherThread> fetcher_thread_;
  // A fetch was asked for while one was under way.
  bool fetch_again_ = false;
  QPointer<PluginUpdateCheckerThread> update_checker_;
  bool recheck_installed_ = false;
  QPointer<PluginActionThread> action_thread_;
  bool holds_action_slot_ = false;
  bool action_cancellable_ = false;
  QStringList store_notices_;
  WorkerSet workers_;
};

}  // namespace plugin_manager
}  // namespace ui
}  // namespace quorvel
