/*
 * Builds the plug-in store window: a hand-drawn title bar, a notice line and three tabs that share
 * one setup object. Account changes arrive as signals from the auth manager, and changes to
 * plug-ins arrive as signals from the tabs; nearly all of them end in a reload of all three tabs,
 * so no tab keeps showing an older state. Install and uninstall events and download requests are
 * also passed on as the window's own signals. Closing is refused while an action runs in a tab;
 * otherwise the window's requests are cancelled first and then it closes.
 */
#include "ui/plugins/plugin_manager_dialog.h"

#include <QCloseEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <iostream>

#include "foundation/constants.h"
#include "services/auth_session.h"
#include "ui/account/login_dialog.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/theme_values.h"
#include "ui/plugins/plugin_list_widget.h"
#include "ui/plugins/user_refresh_thread.h"

namespace quorvel::ui::plugin_manager {

namespace {

// Converts by writing the profile as JSON text and letting Qt parse it again. Anything that is not
// a JSON object, such as null or a list, comes out as an empty map, which display_name turns into
// "User".
QVariantMap to_variant_map(const ordered_json& profile) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(profile.dump())).toVariant().toMap();
}

}  // namespace

// A null setup is replaced by the default one. auth_manager_ points into setup_, so setup_ has to
// be initialised before it and stay alive as long as the pointer is used.
PluginManagerDialog::PluginManagerDialog(QWidget* parent, SetupPtr setup)
    : PluginManagerDialogInterface(parent),
      setup_(setup ? std::move(setup) : default_setup()),
      auth_manager_(&setup_->auth()),
      pm_theme_(plugin_manager_theme()) {
  setWindowTitle("Plugin Manager");
  setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
  // Lets the desktop show through outside the container, which the rounded corners and the soft
  // shadow need.
  setAttribute(Qt::WA_TranslucentBackground);
  resize(1000, 700);
  // The widgets have to exist before the auth signals are connected, because the slots change the
  // login buttons and reload the tabs without checking for null.
  setup_ui();
  apply_theme();
  // The window is the receiver: signals from the refresh worker's thread
  // arrive queued, and a destroyed window receives none.
  connect(auth_manager_, &AuthManager::login_success, this, &PluginManagerDialog::on_login_success);
  connect(auth_manager_, &AuthManager::login_failed, this, &PluginManagerDialog::on_login_failed);
  connect(auth_manager_, &AuthManager::logout_success, this, &PluginManagerDialog::on_logout_success);
}

// The tabs are child widgets, which Qt deletes only after this body has run, so stop_workers can
// still call them here. No refusal is possible at this point: an action still under way is
// cancelled too.
PluginManagerDialog::~PluginManagerDialog() { stop_workers(); }

void PluginManagerDialog::setup_ui() {
  auto* outer = new QVBoxLayout(this);
  // The 10 pixel margin leaves the shadow room to be drawn; with no margin it would be cut off at
  // the window's edge.
  outer->setContentsMargins(10, 10, 10, 10);
  container_ = new QFrame();
  container_->setObjectName("container");
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(20);
  shadow->setOffset(0, 0);
  shadow->setColor(QColor(0, 0, 0, 150));
  container_->setGraphicsEffect(shadow);
  auto* container_layout = new QVBoxLayout(container_);
  container_layout->setContentsMargins(0, 0, 0, 0);
  container_layout->setSpacing(0);
  title_bar_ = _create_title_bar();
  container_layout->addWidget(title_bar_);

  auto* content = new QWidget();
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(20, 10, 20, 20);
  content_layout->setSpacing(15);
  tabs_ = new QTabWidget();
  tabs_->setDocumentMode(true);
  // Created without a parent; addTab below hands them to the tab widget, which then deletes them
  // with the window.
  install_tab_ = new PluginListWidget("install", nullptr, setup_);
  downloaded_tab_ = new PluginListWidget("downloaded", nullptr, setup_);
  installed_tab_ = new PluginListWidget("installed", nullptr, setup_);
  tabs_->addTab(install_tab_, "Marketplace");
  tabs_->addTab(downloaded_tab_, "Downloaded");
  tabs_->addTab(installed_tab_, "Installed Packages");
  // What concerns every card (a record of the installer that cannot be
  // read), said once per opening above the tabs.
  notice_label_ = new QLabel();
  notice_label_->setObjectName("store_notice");
  notice_label_->setWordWrap(true);
  // Lets the user select and copy the text of a notice.
  notice_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  notice_label_->setStyleSheet("color: #f97316; font-size: 12px; background: rgba(249, 115, 22, 0.08); "
                               "border: 1px solid rgba(249, 115, 22, 0.35); border-radius: 6px; padding: 6px 10px;");
  // Hidden until add_notice has something to show, so an empty coloured box takes no space above
  // the tabs.
  notice_label_->hide();
  content_layout->addWidget(notice_label_);
  content_layout->addWidget(tabs_);
  container_layout->addWidget(content);
  outer->addWidget(container_);
  // Must come after notice_label_ is made: connecting also replays the notices the tabs already
  // hold, and add_notice writes to that label.
  _connect_tab_signals();
  // A session that already exists is not announced by a signal the window could catch, as nothing
  // is connected yet, so the login slot is called directly. It needs both the title bar's buttons
  // and the tabs.
  if (auth_manager_->is_logged_in()) {
    const auto user = auth_manager_->get_user();
    on_login_success(user ? to_variant_map(*user) : QVariantMap());
  }
}

QWidget* PluginManagerDialog::_create_title_bar() {
  auto* bar = new QWidget();
  bar->setFixedHeight(50);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(20, 0, 15, 0);
  auto* title = new QLabel("Plugin Store");
  title->setObjectName("dialog_title");
  layout->addWidget(title);
  layout->addStretch();
  refresh_btn_ = new QPushButton("Refresh");
  refresh_btn_->setObjectName("refresh_btn");
  login_btn_ = new QPushButton("Login");
  login_btn_->setObjectName("login_btn");
  logout_btn_ = new QPushButton("Logout");
  logout_btn_->setObjectName("logout_btn");
  logout_btn_->hide();
  close_btn_ = new QPushButton();
  close_btn_->setObjectName("close_btn");
  close_btn_->setFixedSize(30, 30);
  close_btn_->setIcon(
      QIcon(QString::fromStdString((constants().QUORVEL_PATH / "config" / "icons" / "close.svg").string())));
  close_btn_->setIconSize(QSize(12, 12));
  layout->addWidget(refresh_btn_);
  layout->addSpacing(10);
  layout->addWidget(login_btn_);
  layout->addSpacing(10);
  layout->addWidget(logout_btn_);
  layout->addSpacing(15);
  layout->addWidget(close_btn_);
  for (QPushButton* b : {refresh_btn_, login_btn_, logout_btn_, close_btn_}) b->setCursor(Qt::PointingHandCursor);
  connect(refresh_btn_, &QPushButton::clicked, this, &PluginManagerDialog::handle_manual_refresh);
  connect(login_btn_, &QPushButton::clicked, this, &PluginManagerDialog::open_login_dialog);
  connect(logout_btn_, &QPushButton::clicked, this, &PluginManagerDialog::handle_logout);
  // Goes through reject and so through done, where a running action can keep the window open.
  connect(close_btn_, &QPushButton::clicked, this, &QDialog::reject);
  return bar;
}

void PluginManagerDialog::apply_theme() {
  const ordered_json& dialog = theme::section(pm_theme_, {"dialog"});
  const ordered_json& title = theme::section(pm_theme_, {"title_bar"});
  auto t = [](const ordered_json& s, const char* k, const char* d) { return QString::fromStdString(theme::text_or(s, k, d)); };
  // The selectors with # match the object names given in setup_ui and _create_title_bar; renaming
  // one side alone drops the style without an error. All five values go into one arg call, which
  // replaces the markers in a single pass, so a theme value that itself contains something like %2
  // is not expanded again.
  setStyleSheet(
      QString("QFrame#container { background-color: %1; border: %2; border-radius: %3; }"
              "QLabel#dialog_title { color: %4; font-size: %5; font-weight: bold; font-family: 'Segoe UI', sans-serif; }"
              "QPushButton#close_btn { background-color: rgba(255, 255, 255, 0.05); border: 1px solid rgba(255, 255, "
              "255, 0.1); border-radius: 15px; }"
              "QPushButton#close_btn:hover { background-color: rgba(239, 68, 68, 0.2); border: 1px solid #ef4444; }"
              "QPushButton#login_btn, QPushButton#logout_btn { background-color: rgba(255, 255, 255, 0.05); color: "
              "#ffffff; border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 6px; padding: 6px 12px; "
              "font-weight: bold; }"
              "QPushButton#login_btn:hover, QPushButton#logout_btn:hover { background-color: rgba(255, 255, 255, 0.1); }"
              "QPushButton#refresh_btn { background-color: transparent; color: #a1a1aa; border: 1px solid rgba(255, "
              "255, 255, 0.1); border-radius: 6px; padding: 6px 12px; font-weight: 500; }"
              "QPushButton#refresh_btn:hover { background-color: rgba(255, 255, 255, 0.05); color: #ffffff; }"
              "QTabWidget::pane { border: none; background: transparent; }"
              "QTabBar::tab { background: transparent; color: #a1a1aa; padding: 8px 16px; font-size: 14px; "
              "font-weight: 500; border-bottom: 2px solid transparent; margin-right: 10px; }"
              "QTabBar::tab:selected { color: #22d3ee; border-bottom: 2px solid #22d3ee; }"
              "QTabBar::tab:hover { color: #ffffff; }")
          .arg(t(dialog, "container_background", "#18181b"), t(dialog, "container_border", "1px solid #3f3f46"),
               t(dialog, "container_radius", "16px"), t(title, "title_color", "#ffffff"),
               t(title, "title_font_size", "18px")));
}

void PluginManagerDialog::_connect_tab_signals() {
  for (PluginListWidget* tab : {install_tab_, downloaded_tab_, installed_tab_}) {
    connect(tab, &PluginListWidget::plugin_downloaded, this, &PluginManagerDialog::refresh_all_tabs);
    // Slots run in the order they were connected, so the tabs are told to reload before the
    // window's own plugin_installed reaches its listeners. The uninstall pair below follows the
    // same order.
    connect(tab, &PluginListWidget::plugin_installed, this, &PluginManagerDialog::refresh_all_tabs);
    connect(tab, &PluginListWidget::plugin_installed, this, &PluginManagerDialog::plugin_installed);
    connect(tab, &PluginListWidget::plugin_uninstalled, this, &PluginManagerDialog::refresh_all_tabs);
    connect(tab, &PluginListWidget::plugin_uninstalled, this, &PluginManagerDialog::plugin_uninstalled);
    connect(tab, &PluginListWidget::plugin_deleted, this, &PluginManagerDialog::refresh_all_tabs);
    connect(tab, &PluginListWidget::download_requested, this, &PluginManagerDialog::download_requested);
    connect(tab, &PluginListWidget::plugin_set_up, this, &PluginManagerDialog::refresh_all_tabs);
    connect(tab, &PluginListWidget::store_notice, this, &PluginManagerDialog::add_notice);
    // Picks up what a tab said before the connection above existed, for example while it was being
    // constructed.
    for (const QString& text : tab->store_notices()) add_notice(text);
  }
}

// Several tabs can report the same text, so a repeated one is dropped. Different ones pile up, one
// per line, and stay for the life of the window.
void PluginManagerDialog::add_notice(const QString& text) {
  if (notices_.contains(text)) return;
  notices_ << text;
  std::cout << "[PLUGIN MANAGER] " << text.toStdString() << std::endl;
  notice_label_->setText(notices_.join('\n'));
  notice_label_->show();
}

void PluginManagerDialog::refresh_all_tabs() {
  for (PluginListWidget* tab : {install_tab_, downloaded_tab_, installed_tab_}) tab->load_plugins();
}

// Prefers a non-empty name, then the part of the email before the first '@', and "User" only when
// there is no email key. For "ab@c" the '@' is at index 2, so the result is "ab"; an email without
// '@' is returned whole.
QString PluginManagerDialog::display_name(const QVariantMap& profile) {
  const QString name = profile.value("name").toString();
  if (!name.isEmpty()) return name;
  if (!profile.contains("email")) return "User";
  const QString email = profile.value("email").toString();
  const int at = email.indexOf('@');
  return at < 0 ? email : email.left(at);
}

// The login button doubles as the greeting and is disabled meanwhile; on_logout_success turns it
// back into a working button.
void PluginManagerDialog::on_login_success(const QVariantMap& profile) {
  login_btn_->setText("Hi, " + display_name(profile));
  login_btn_->setEnabled(false);
  logout_btn_->show();
  refresh_all_tabs();
}

void PluginManagerDialog::on_login_failed(const QString& error_message) {
  CustomMessageBox::critical(this, "Login Failed", error_message);
}

void PluginManagerDialog::on_logout_success() {
  login_btn_->setText("Login");
  login_btn_->setEnabled(true);
  logout_btn_->hide();
  refresh_all_tabs();
}

// Blocks in its own event loop until the dialog closes. The result of exec is not read: the
// buttons and tabs change only when auth_manager_ emits login_success.
void PluginManagerDialog::open_login_dialog() {
  LoginDialog dialog(this, auth_manager_);
  dialog.exec();
}

void PluginManagerDialog::handle_logout() { auth_manager_->logout(); }

void PluginManagerDialog::handle_manual_refresh() {
  refresh_btn_->setEnabled(false);
  refresh_btn_->setText("Refreshing...");
  // Without a session there is no user to refresh, so the tabs are reloaded at once and the button
  // is restored in the same call.
  if (!auth_manager_->is_logged_in()) {
    _on_refresh_complete();
    return;
  }
  // The earlier worker's finished signal is still to come and will restore the button, so
  // returning with it disabled is enough.
  if (refresh_thread_ && !refresh_thread_->isFinished()) return;
  auto* worker = new UserRefreshThread(*auth_manager_);
  refresh_thread_ = worker;
  // Connected before the start, so that even a very short run is noticed. finished comes whether
  // or not the refresh succeeded, so the button is restored either way.
  connect(worker, &QThread::finished, this, &PluginManagerDialog::_on_refresh_complete);
  workers_.start(worker);
}

void PluginManagerDialog::_on_refresh_complete() {
  refresh_all_tabs();
  refresh_btn_->setText("Refresh");
  refresh_btn_->setEnabled(true);
}

// Returns true, after telling the user, when the window has to stay open. The first tab with a
// running action ends the search, so at most one message appears.
bool PluginManagerDialog::refuse_while_acting() {
  for (PluginListWidget* tab : {install_tab_, downloaded_tab_, installed_tab_}) {
    // One that only waits for another installation is given up instead.
    if (tab->action_running() && !tab->action_waiting()) {
      CustomMessageBox::warning(this, "Plugin Manager", "An installation is running");
      return true;
    }
  }
  return false;
}

// Can run several times for one window, from closeEvent, done and the destructor, so every step
// has to tolerate being repeated.
void PluginManagerDialog::stop_workers() {
  // Nothing the window started holds it: its requests are aborted and a
  // waiting action given up, and no worker is waited for.
  workers_.cancel_all();
  for (PluginListWidget* tab : {install_tab_, downloaded_tab_, installed_tab_}) {
    tab->cancel_requests();
    tab->cancel_action();
  }
}

// accept, reject and the Escape key all end here, which makes this the one place to hold the
// dialog open. On refusal the result is dropped and the window stays as it was.
void PluginManagerDialog::done(int result) {
  if (refuse_while_acting()) return;
  stop_workers();
  QDialog::done(result);
}

void PluginManagerDialog::closeEvent(QCloseEvent* event) {
  if (refuse_while_acting()) {
    // Without this the event would stay accepted and the window would close in spite of the
    // refusal.
    event->ignore();
    return;
  }
  stop_workers();
  // For a visible dialog the base class calls reject, so done runs its check and stop_workers once
  // more.
  QDialog::closeEvent(event);
}

// A frameless window has no system title bar to drag it by, so these three handlers pass the mouse
// to drag_, which moves the window. Clicks that a child such as a button accepts do not get here.
void PluginManagerDialog::mousePressEvent(QMouseEvent* event) { drag_.press(*this, event); }

void PluginManagerDialog::mouseMoveEvent(QMouseEvent* event) { drag_.move(*this, event); }

void PluginManagerDialog::mouseReleaseEvent(QMouseEvent*) { drag_.release(); }

}  // namespace quorvel::ui::plugin_manager
