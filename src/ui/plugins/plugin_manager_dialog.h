#pragma once
// The plug-in manager ("Plugin Store"): a frameless window with the
// Marketplace, Downloaded and Installed Packages tabs, a refresh button that
// renews the signed-in user's profile first, and sign-in and sign-out. It
// keeps the tabs in step (a change in one reloads all three) and passes
// installs, uninstalls and download requests on to its owner. It cannot be
// closed while an install runs; closing it aborts its requests and gives up
// an install that only waits for another one, without waiting for anything.

#include <QDialog>
#include <QPointer>
#include <QVariantMap>
#include <optional>

#include "ui/plugins/plugin_manager_support.h"
#include "ui/plugins/plugin_manager_hookup.h"
#include "ui/plugins/user_refresh_thread.h"
#include "ui/chrome/window_drag.h"

class QFrame;
class QLabel;
class QPushButton;
class QTabWidget;

namespace quorvel::ui::plugin_manager {

class PluginListWidget;

class PluginManagerDialog : public PluginManagerDialogInterface {
  Q_OBJECT
 public:
  explicit PluginManagerDialog(QWidget* parent = nullptr, SetupPtr setup = nullptr);
  ~PluginManagerDialog() override;

  void refresh_all_tabs() override;
  void handle_manual_refresh();
  void _on_refresh_complete();
  void open_login_dialog();
  void handle_logout();
  void on_login_success(const QVariantMap& profile);
  void on_login_failed(const QString& error_message);
  void on_logout_success();
  // Says `text` on the window's notice line (and on standard output), once
  // per opening.
  void add_notice(const QString& text);
  QLabel* notice_label() const { return notice_label_; }

  // Every way the window ends comes here: refused while an install runs,
  // otherwise at once, its workers told to stop.
  void done(int result) override;

  // "Hi, " + this for a profile: its name, else its e-mail up to "@", else "User".
  static QString display_name(const QVariantMap& profile);

  QFrame* container() const { return container_; }
  QWidget* title_bar() const { return title_bar_; }
  QPushButton* refresh_btn() const { return refresh_btn_; }
  QPushButton* login_btn() const { return login_btn_; }
  QPushButton* logout_btn() const { return logout_btn_; }
  QPushButton* close_btn() const { return close_btn_; }
  QTabWidget* tabs() const { return tabs_; }
  PluginListWidget* install_tab() const { return install_tab_; }
  PluginListWidget* downloaded_tab() const { return downloaded_tab_; }
  PluginListWidget* installed_tab() const { return installed_tab_; }
  UserRefreshThread* refresh_thread() const { return refresh_thread_; }
  std::optional<QPoint> drag_pos() const { return drag_.pos(); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void setup_ui();
  QWidget* _create_title_bar();
  void apply_theme();
  void _connect_tab_signals();
  // True (after saying so) when an install or uninstall of a tab runs.
  bool refuse_while_acting();
  void stop_workers();

  SetupPtr setup_;
  AuthManager* auth_manager_;
  const ordered_json pm_theme_;
  WindowDrag drag_;
  QFrame* container_ = nullptr;
  QWidget* title_bar_ = nullptr;
  QPushButton* refresh_btn_ = nullptr;
  QPushButton* login_btn_ = nullptr;
  QPushButton* logout_btn_ = nullptr;
  QPushButton* close_btn_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QLabel* notice_label_ = nullptr;
  QStringList notices_;
  PluginListWidget* install_tab_ = nullptr;
  PluginListWidget* downloaded_tab_ = nullptr;
  PluginListWidget* installed_tab_ = nullptr;
  QPointer<UserRefreshThread> refresh_thread_;
  WorkerSet workers_;
};

}  // namespace quorvel::ui::plugin_manager
