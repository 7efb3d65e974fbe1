#include "ui/plugins/plugin_list_widget.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <iostream>
#include <mutex>
#include <utility>

#include "services/auth_session.h"
#include "services/plugin_installer.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/theme_values.h"
#include "ui/chrome/progress_indicator.h"
#include "ui/plugins/loading_spinner.h"
#include "ui/plugins/plugin_action_thread.h"
#include "ui/plugins/plugin_card.h"
#include "ui/plugins/plugin_fetcher_thread.h"
#include "ui/plugins/plugin_update_checker_thread.h"

namespace quorvel::ui::plugin_manager {

namespace {

QString empty_text(const QString& mode) {
  if (mode == "install") return "The store has no plugins to offer yet.";
  if (mode == "downloaded") return "No downloaded plugins yet. Plugins you download from the Marketplace appear here.";
  return "No plugins are installed yet.";
}

// An action given up while it waited for another installation, or told to
// stop before it changed anything: the user asked for that, nothing failed.
bool was_given_up(bool success, const QString& message) {
  return !success && (message.endsWith(QString::fromUtf8(INSTALLER_WAIT_CANCELLED_TEXT)) ||
                      message.endsWith(QString::fromUtf8(INSTALL_CANCELLED_TEXT)));
}

QString package_name_of(const QString& path) {
  return QString::fromStdString(fs::path(path.toStdString()).filename().string());
}

}  // namespace

struct PluginListWidget::InstallerHolder {
  std::mutex mutex;
  std::unique_ptr<PluginInstaller> installer;
  // What the last installation left out and what of its setup failed, for
  // the message that ends it.
  std::vector<std::string> left_out;
  std::vector<SetupFailure> setup_failures;

  // On the action's worker: making the installer waits for its lock.
  PluginInstaller& get(const PluginManagerSetup& setup) {
    std::lock_guard lock(mutex);
    if (!installer) installer = setup.installer();
    return *installer;
  }
};

PluginListWidget::PluginListWidget(const QString& mode, QWidget* parent, SetupPtr setup)
    : QWidget(parent),
      mode_(mode),
      setup_(setup ? std::move(setup) : default_setup()),
      installer_(std::make_shared<InstallerHolder>()),
      pm_theme_(plugin_manager_theme()) {
  main_layout_ = new QVBoxLayout(this);
  main_layout_->setContentsMargins(0, 0, 0, 0);
  main_layout_->setSpacing(20);
  if (mode_ == "install") _setup_search();
  stack_ = new QStackedWidget();
  main_layout_->addWidget(stack_);
  _setup_grid_view();
  _setup_loading_view();
  _setup_error_view();
  progress_overlay_ = new CircularProgress(this);
  progress_overlay_->hide();
  progress_overlay_->cancel_button()->hide();
  connect(progress_overlay_, &CircularProgress::cancelled, this, &PluginListWidget::cancel_action);
  load_plugins();
}

PluginListWidget::~PluginListWidget() {
  cancel_requests();
  if (!holds_action_slot_) return;
  // The action's worker goes on without the tab; the slot is free once it ends.
  if (action_thread_ && !action_thread_->isFinished()) {
    action_thread_->cancel();
    connect(action_thread_, &QThread::finished, action_thread_, [] { PluginActionThread::release(); });
  } else {
    PluginActionThread::release();
  }
}

// The action is no request (it is not in `workers_`): it ends on its own,
// or given up with cancel_action while it waits.
void PluginListWidget::cancel_requests() { workers_.cancel_all(); }

bool PluginListWidget::action_waiting() const { return action_thread_ && action_thread_->is_waiting(); }

void PluginListWidget::cancel_action() {
  if (!action_thread_ || action_thread_->isFinished()) return;
  if (!action_thread_->is_waiting() && !action_cancellable_) return;
  action_thread_->cancel();
  // It ends once its command's processes are gone.
  progress_overlay_->cancel_button()->setEnabled(false);
  progress_overlay_->set_status(QString::fromUtf8("Cancelling\u2026"));
}

// ---- views ------------------------------------------------------------------------------------------------

void PluginListWidget::_setup_search() {
  search_bar_ = new QLineEdit();
  search_bar_->setPlaceholderText("Search plugins...");
  connect(search_bar_, &QLineEdit::textChanged, this, &PluginListWidget::filter_plugins);
  const ordered_json& s = theme::section(pm_theme_, {"search_bar"});
  auto t = [&](const char* k, const char* d) { return QString::fromStdString(theme::text_or(s, k, d)); };
  search_bar_->setStyleSheet(QString("QLineEdit { background-color: %1; border: %2; border-radius: %3; padding: %4; "
                                     "color: %5; font-size: %6; } QLineEdit:focus { border: %7; }")
                                 .arg(t("background_color", "#27272a"), t("border", "1px solid #3f3f46"),
                                      t("border_radius", "8px"), t("padding", "10px 15px"), t("text_color", "#ffffff"),
                                      t("font_size", "14px"), t("focus_border", "1px solid #22d3ee")));
  main_layout_->addWidget(search_bar_);
}

void PluginListWidget::_setup_grid_view() {
  scroll_area_ = new QScrollArea();
  scroll_area_->setWidgetResizable(true);
  const ordered_json& s = theme::section(pm_theme_, {"scroll_area"});
  scroll_area_->setStyleSheet(QString("QScrollArea { background: %1; border: %2; }")
                                  .arg(QString::fromStdString(theme::text_or(s, "background_color", "transparent")),
                                       QString::fromStdString(theme::text_or(s, "border", "none"))));
  grid_container_ = new QWidget();
  grid_container_->setStyleSheet("background: transparent;");
  grid_layout_ = new QGridLayout(grid_container_);
  grid_layout_->setSpacing(20);
  grid_layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  empty_label_ = new QLabel(empty_text(mode_), grid_container_);
  empty_label_->setObjectName("empty_label");
  empty_label_->setAlignment(Qt::AlignCenter);
  empty_label_->setWordWrap(true);
  empty_label_->setStyleSheet("color: #a1a1aa; font-size: 14px; padding: 40px;");
  empty_label_->hide();
  scroll_area_->setWidget(grid_container_);
  stack_->addWidget(scroll_area_);
}

void PluginListWidget::_setup_loading_view() {
  loading_container_ = new QWidget();
  auto* layout = new QVBoxLayout(loading_container_);
  layout->setAlignment(Qt::AlignCenter);
  layout->setSpacing(20);
  spinner_ = new LoadingSpinner(nullptr, 50, "#22d3ee");
  layout->addWidget(spinner_, 0, Qt::AlignCenter);
  loading_label_ = new QLabel("Loading Marketplace...");
  loading_label_->setStyleSheet("color: #ffffff; font-size: 16px; font-weight: bold;");
  loading_label_->setAlignment(Qt::AlignCenter);
  layout->addWidget(loading_label_, 0, Qt::AlignCenter);
  stack_->addWidget(loading_container_);
}

void PluginListWidget::_setup_error_view() {
  error_container_ = new QWidget();
  auto* layout = new QVBoxLayout(error_container_);
  // Centred as a group in height; across, each item centres itself, and the
  // hint takes the page's width.
  layout->setAlignment(Qt::AlignVCenter);
  layout->setSpacing(20);
  auto* title = error_title_ = new QLabel("Connection Required");
  title->setStyleSheet("color: #ffffff; font-size: 18px; font-weight: bold;");
  title->setAlignment(Qt::AlignCenter);
  auto* hint = error_hint_ = new QLabel("Please check your internet connection and try again.");
  hint->setStyleSheet("color: gray; font-size: 14px;");
  hint->setAlignment(Qt::AlignCenter);
  hint->setWordWrap(true);
  auto* retry = new QPushButton("Retry Connection");
  retry->setObjectName("retry_btn");
  retry->setCursor(Qt::PointingHandCursor);
  retry->setFixedSize(150, 40);
  retry->setStyleSheet("QPushButton { background-color: #22d3ee; color: #000000; border: none; border-radius: 6px; "
                       "font-weight: bold; } QPushButton:hover { background-color: #06b6d4; }");
  connect(retry, &QPushButton::clicked, this, &PluginListWidget::load_plugins);
  layout->addWidget(title, 0, Qt::AlignCenter);
  // Its text centred, wrapped on lines as wide as the page offers.
  layout->addWidget(hint);
  layout->addWidget(retry, 0, Qt::AlignCenter);
  stack_->addWidget(error_container_);
}

void PluginListWidget::filter_plugins(const QString& text) {
  const QString needle = text.toLower();
  visible_cards_.clear();
  for (PluginCard* card : cards_) {
    if (card->plugin_name().toLower().contains(needle)) {
      card->setVisible(true);
      visible_cards_.push_back(card);
    } else {
      card->setVisible(false);
    }
  }
  reflow_grid();
}

void PluginListWidget::reflow_grid() {
  while (grid_layout_->count() > 0) {
    QLayoutItem* item = grid_layout_->takeAt(0);
    if (item->widget()) item->widget()->hide();
    delete item;
  }
  // Columns left from a wider layout keep no share of the width.
  for (int c = 0; c < std::max(3, grid_layout_->columnCount()); ++c)
    grid_layout_->setColumnStretch(c, c < current_cols_ ? 1 : 0);
  if (visible_cards_.empty()) {
    empty_label_->setText(cards_.empty() ? empty_text(mode_) : QString("No plugin matches the search."));
    grid_layout_->addWidget(empty_label_, 0, 0, 1, current_cols_);
    empty_label_->show();
    return;
  }
  int row = 0, col = 0;
  for (PluginCard* card : visible_cards_) {
    // Top-aligned in its cell, however tall the row.
    grid_layout_->addWidget(card, row, col, Qt::AlignTop);
    card->show();
    if (++col >= current_cols_) {
      col = 0;
      ++row;
    }
  }
}

void PluginListWidget::resizeEvent(QResizeEvent* event) {
  const int width = event->size().width();
  const int cols = width < 650 ? 1 : width < 950 ? 2 : 3;
  if (cols != current_cols_) {
    current_cols_ = cols;
    reflow_grid();
  }
  if (progress_overlay_ && progress_overlay_->isVisible()) {
    progress_overlay_->resize(event->size());
    progress_overlay_->raise();
  }
  QWidget::resizeEvent(event);
}

void PluginListWidget::show_loading_overlay(const QString& title, bool cancellable) {
  // The cards and the search field, not the overlay: its Cancel must work
  // while the action waits for another installation, and while an
  // installation or a setup runs.
  stack_->setEnabled(false);
  if (search_bar_) search_bar_->setEnabled(false);
  action_cancellable_ = cancellable;
  progress_overlay_->cancel_button()->setEnabled(true);
  progress_overlay_->cancel_button()->setVisible(cancellable);
  progress_overlay_->set_title(title);
  progress_overlay_->set_status("Starting...");
  progress_overlay_->raise();
  progress_overlay_->show();
  progress_overlay_->move(0, 0);
  progress_overlay_->resize(size());
}

void PluginListWidget::update_loading_overlay(const QString&, const QString& status) {
  progress_overlay_->set_status(status);
}

void PluginListWidget::on_action_waiting(bool waiting) {
  progress_overlay_->cancel_button()->setVisible(waiting || action_cancellable_);
  progress_overlay_->set_status(waiting ? QString::fromUtf8(INSTALLER_WAITING_TEXT) : QString("Starting..."));
}

// ---- sources ----------------------------------------------------------------------------------------------

void PluginListWidget::load_plugins() {
  if (mode_ == "install")
    _load_marketplace();
  else if (mode_ == "downloaded")
    _load_downloaded();
  else
    _load_installed();
}

void PluginListWidget::_load_marketplace() {
  const PluginFolders& f = setup_->folders;
  std::error_code ec;
  if (f.pre_release_mode && fs::exists(f.pre_release, ec)) {
    const auto archives = zip_files_in(f.pre_release);
    if (!archives.empty()) {
      std::cout << "[PRE-RELEASE] Loading " << archives.size() << " plugin(s) from " << f.pre_release.string()
                << std::endl;
      std::vector<PluginRecord> records;
      for (const auto& a : archives) records.push_back(PluginRecord::of(a));
      populate_cards(records);
      stack_->setCurrentIndex(0);
      return;
    }
  }
  stack_->setCurrentIndex(1);
  // The fetch under way answers for the catalogue as it was when it began:
  // asked for again meanwhile (Refresh), another one follows it.
  if (fetcher_thread_ && !fetcher_thread_->isFinished()) {
    fetch_again_ = true;
    return;
  }
  auto* fetcher = new PluginFetcherThread(setup_->auth().api_client(), f.pre_release_mode);
  fetcher_thread_ = fetcher;
  connect(fetcher, &PluginFetcherThread::finished, this, &PluginListWidget::_on_plugins_fetched);
  workers_.start(fetcher);
}

void PluginListWidget::_on_plugins_fetched(bool success, const ordered_json& data, const QString& error,
                                           bool service_failed) {
  const PluginFolders& f = setup_->folders;
  if (success) {
    std::vector<PluginRecord> records;
    for (const auto& entry : data) records.push_back(PluginRecord::of(entry));
    populate_cards(records);
    stack_->setCurrentIndex(0);
  } else {
    std::error_code ec;
    if (f.use_local_test_plugins && fs::exists(f.test_plugins, ec)) {
      std::vector<PluginRecord> records;
      for (const auto& a : zip_files_in(f.test_plugins)) records.push_back(PluginRecord::of(a));
      populate_cards(records);
      stack_->setCurrentIndex(0);
    } else {
      // The connection, or the service: each says what failed.
      if (service_failed) {
        error_title_->setText("Service Unavailable");
        error_hint_->setText("The plugin service failed (" + error + "). Please try again later.");
      } else {
        error_title_->setText("Connection Required");
        error_hint_->setText("Please check your internet connection and try again.");
      }
      stack_->setCurrentIndex(2);
    }
  }
  if (search_bar_) search_bar_->show();
  if (std::exchange(fetch_again_, false)) {
    // Its thread may still be returning from the run that sent this.
    fetcher_thread_.clear();
    _load_marketplace();
  }
}

void PluginListWidget::_load_downloaded() {
  stack_->setCurrentIndex(0);
  populate_cards(downloaded_records(setup_->folders.downloaded_plugins));
}

void PluginListWidget::_load_installed() {
  stack_->setCurrentIndex(0);
  populate_cards(installed_package_folders(setup_->folders));
  check_installed_for_updates();
}

void PluginListWidget::check_installed_for_updates() {
  PluginUpdateCheckerThread::Installed info;
  for (PluginCard* card : cards_)
    if (card->state() == "installed" && !card->plugin_id().empty() && card->id_is_valid())
      info.emplace_back(card->plugin_id(), card->version());
  if (info.empty()) return;
  // One check at a time: the cards shown while one runs are checked again
  // once it has ended.
  if (update_checker_ && !update_checker_->isFinished()) {
    recheck_installed_ = true;
    return;
  }
  recheck_installed_ = false;
  auto* checker =
      new PluginUpdateCheckerThread(setup_->auth().api_client(), std::move(info), setup_->folders.app_version);
  update_checker_ = checker;
  connect(checker, &PluginUpdateCheckerThread::updates_found, this, &PluginListWidget::_on_updates_found);
  connect(checker, &PluginUpdateCheckerThread::catalogue_compatibilities, this, [this](const QVariantMap& texts) {
    // As the Marketplace's card of the same plug-in names it.
    for (PluginCard* card : cards_) {
      const QString id = QString::fromStdString(card->plugin_id());
      if (texts.contains(id)) card->show_catalogue_compatibility(texts.value(id).toString().toStdString());
    }
  });
  connect(checker, &QThread::finished, this, [this, checker] {
    // Its answer came before this (one thread, one receiver).
    if (update_checker_ == checker) update_checker_ = nullptr;
    if (recheck_installed_) check_installed_for_updates();
  });
  workers_.start(checker);
}

void PluginListWidget::_on_updates_found(const QVariantMap& updates) {
  for (PluginCard* card : cards_) {
    const QString id = QString::fromStdString(card->plugin_id());
    if (card->state() != "installed" || !updates.contains(id)) continue;
    // A check that began before the cards were shown again may have asked
    // about the version an update has just replaced.
    if (!plugin_version_is_newer(updates.value(id).toString().toStdString(), card->version())) continue;
    card->set_update_available(updates.value(id).toString());
    connect(card, &PluginCard::download_requested, this, &PluginListWidget::handle_download, Qt::UniqueConnection);
  }
}

// ---- cards ------------------------------------------------------------------------------------------------

void PluginListWidget::populate_cards(const std::vector<PluginRecord>& items) {
  // Whose each folder is and what of its setup failed, the cards read from
  // the installer's records: one that cannot be read concerns every card,
  // and the window says it once (store_notice).
  std::string why;
  read_package_owners(setup_->folders.user_plugins, &why);
  if (!why.empty()) note(QString::fromStdString(why + " (no folder counts as installed by a plug-in)"));
  why.clear();
  recorded_setup_failures(setup_->folders.user_plugins, &why);
  if (!why.empty()) note(QString::fromStdString(why + " (no card can say whose setup failed)"));
  for (PluginCard* card : cards_) {
    card->hide();
    card->deleteLater();
  }
  cards_.clear();
  visible_cards_.clear();
  while (grid_layout_->count() > 0) {
    QLayoutItem* item = grid_layout_->takeAt(0);
    if (item->widget() == empty_label_)
      empty_label_->hide();
    else if (item->widget())
      item->widget()->deleteLater();
    delete item;
  }
  for (const PluginRecord& record : items) {
    auto [state, local] = determine_state(setup_->folders, mode_.toStdString(), record);
    if (mode_ == "downloaded" && state == "bundled") continue;
    auto* card = new PluginCard(record, QString::fromStdString(state), nullptr, local, std::nullopt, setup_, &workers_);
    _connect_card_signals(card, card->state());
    cards_.push_back(card);
    visible_cards_.push_back(card);
  }
  reflow_grid();
  stack_->setCurrentIndex(0);
}

void PluginListWidget::note(const QString& text) {
  // Kept as well: the first load comes before the window listens.
  if (!store_notices_.contains(text)) store_notices_ << text;
  Q_EMIT store_notice(text);
}

void PluginListWidget::_connect_card_signals(PluginCard* card, const QString& state) {
  if (!card->id_is_valid()) {
    // Its folder is what an uninstall names; no request is made of it.
    if (state == "installed" && card->removable_by_folder())
      connect(card, &PluginCard::uninstall_requested, this, &PluginListWidget::handle_uninstall);
    return;
  }
  if (state == "available" || state == "update_available") {
    connect(card, &PluginCard::download_requested, this, &PluginListWidget::handle_download, Qt::UniqueConnection);
  } else if (state == "downloaded") {
    connect(card, &PluginCard::install_requested, this, &PluginListWidget::handle_install);
    connect(card, &PluginCard::delete_requested, this, &PluginListWidget::handle_delete);
  } else if (state == "installed") {
    connect(card, &PluginCard::uninstall_requested, this, &PluginListWidget::handle_uninstall);
  }
  connect(card, &PluginCard::retry_requested, this, &PluginListWidget::handle_retry, Qt::UniqueConnection);
  // A card whose catalogue entry is newer becomes an update offer once its
  // manifest says a download would fetch a newer version.
  if (card->update_check_pending())
    connect(card, &PluginCard::download_requested, this, &PluginListWidget::handle_download, Qt::UniqueConnection);
}

// ---- actions ----------------------------------------------------------------------------------------------

bool PluginListWidget::claim_action() {
  if (PluginActionThread::claim()) {
    holds_action_slot_ = true;
    return true;
  }
  CustomMessageBox::warning(this, "Plugin Manager",
                            "An installation is running. Please wait until it has finished.");
  return false;
}

void PluginListWidget::end_action() {
  progress_overlay_->hide();
  progress_overlay_->cancel_button()->hide();
  progress_overlay_->cancel_button()->setEnabled(true);
  action_cancellable_ = false;
  stack_->setEnabled(true);
  if (search_bar_) search_bar_->setEnabled(true);
  if (holds_action_slot_) PluginActionThread::release();
  holds_action_slot_ = false;
}

void PluginListWidget::handle_download(const QString& path) { Q_EMIT download_requested(path); }

void PluginListWidget::handle_install(const QString& path) {
  if (!claim_action()) return;
  show_loading_overlay("Installing Plugin...", true);
  const fs::path source = path.toStdString();
  auto* worker = new PluginActionThread(
      [holder = installer_, setup = setup_, source](const PluginActionThread::Progress& progress) {
        PluginInstaller& installer = holder->get(*setup);
        installer.install(source, progress);
        std::lock_guard lock(holder->mutex);
        holder->left_out = installer.left_out_nodes();
        holder->setup_failures = installer.setup_failures();
      },
      true);
  action_thread_ = worker;
  connect(worker, &PluginActionThread::progress, this, &PluginListWidget::update_loading_overlay);
  connect(worker, &PluginActionThread::waiting_changed, this, &PluginListWidget::on_action_waiting);
  connect(worker, &PluginActionThread::finished, this, &PluginListWidget::on_install_finished);
  start_store_worker(worker);
}

void PluginListWidget::handle_retry(const QString& path) {
  if (!claim_action()) return;
  show_loading_overlay("Setting Up Plugin...", true);
  const fs::path package = path.toStdString();
  auto* worker = new PluginActionThread(
      [holder = installer_, setup = setup_, package](const PluginActionThread::Progress& progress) {
        PluginInstaller& installer = holder->get(*setup);
        installer.retry_setup(package, progress);
        std::lock_guard lock(holder->mutex);
        holder->setup_failures = installer.setup_failures();
      },
      true);
  action_thread_ = worker;
  connect(worker, &PluginActionThread::progress, this, &PluginListWidget::update_loading_overlay);
  connect(worker, &PluginActionThread::waiting_changed, this, &PluginListWidget::on_action_waiting);
  connect(worker, &PluginActionThread::finished, this,
          [this, path](bool success, const QString& message) { on_retry_finished(success, message, path); });
  start_store_worker(worker);
}

void PluginListWidget::on_retry_finished(bool success, const QString& message, const QString& path) {
  const bool given_up = was_given_up(success, message);
  end_action();
  if (given_up) return;
  if (!success) {
    CustomMessageBox::critical(this, "Error", "Setup failed: " + message);
    return;
  }
  std::vector<SetupFailure> failures;
  {
    std::lock_guard lock(installer_->mutex);
    failures = std::exchange(installer_->setup_failures, {});
  }
  const InstalledReport report = setup_report(package_name_of(path).toStdString(), failures);
  if (report.setup_failed)
    CustomMessageBox::warning_list(this, SETUP_FAILED_TITLE, report.text, report.lines);
  else
    CustomMessageBox::information(this, "Setup Complete", report.text);
  Q_EMIT plugin_set_up();
}

void PluginListWidget::handle_uninstall(const QString& path) {
  if (!claim_action()) return;
  show_loading_overlay("Uninstalling Plugin...");
  const fs::path folder = path.toStdString();
  auto* worker = new PluginActionThread(
      [holder = installer_, setup = setup_, folder](const PluginActionThread::Progress&) {
        holder->get(*setup).uninstall(folder);
      },
      false);
  action_thread_ = worker;
  connect(worker, &PluginActionThread::waiting_changed, this, &PluginListWidget::on_action_waiting);
  connect(worker, &PluginActionThread::finished, this, &PluginListWidget::on_uninstall_finished);
  start_store_worker(worker);
}

void PluginListWidget::on_install_finished(bool success, const QString& message) {
  const bool given_up = was_given_up(success, message);
  end_action();
  if (given_up) return;
  if (success) {
    Q_EMIT plugin_installed();
    std::vector<std::string> left_out;
    std::vector<SetupFailure> failures;
    {
      std::lock_guard lock(installer_->mutex);
      left_out = std::exchange(installer_->left_out, {});
      failures = std::exchange(installer_->setup_failures, {});
    }
    // The package is installed either way; a setup that failed is no success.
    const InstalledReport report = installed_report(left_out, failures);
    if (report.lines.isEmpty())
      CustomMessageBox::information(this, "Success", report.text);
    else
      CustomMessageBox::warning_list(this, report.setup_failed ? INSTALLED_WITH_ERRORS_TITLE : "Success", report.text,
                                     report.lines);
  } else {
    CustomMessageBox::critical(this, "Error", "Installation failed: " + message);
  }
}

void PluginListWidget::on_uninstall_finished(bool success, const QString& message) {
  const bool given_up = was_given_up(success, message);
  end_action();
  if (given_up) return;
  if (success) {
    QTimer::singleShot(200, this, [this] { Q_EMIT plugin_uninstalled(); });
    CustomMessageBox::information(this, "Success", "Plugin uninstalled successfully!");
  } else {
    CustomMessageBox::critical(this, "Error", "Uninstallation failed: " + message);
  }
}

void PluginListWidget::handle_delete(const QString& path) {
  // The archive may be the one an install is reading.
  if (PluginActionThread::action_running()) {
    CustomMessageBox::warning(this, "Plugin Manager",
                              "An installation is running. Please wait until it has finished.");
    return;
  }
  const fs::path archive = path.toStdString();
  const int answer = CustomMessageBox::question(
      this, "Delete Plugin",
      "Are you sure you want to delete this downloaded plugin?\n\nPath: " + QString::fromStdString(archive.filename().string()),
      CustomMessageBox::Yes | CustomMessageBox::No, CustomMessageBox::No);
  if (answer != CustomMessageBox::Yes) return;
  try {
    delete_downloaded_archive(setup_->folders.downloaded_plugins, archive);
  } catch (const std::exception& error) {
    CustomMessageBox::critical(this, "Error", "Failed to delete plugin: " + QString::fromStdString(error.what()));
    return;
  }
  CustomMessageBox::information(this, "Success", "Plugin deleted successfully!");
  Q_EMIT plugin_deleted();
}

}  // namespace quorvel::ui::plugin_manager
