// What the main window shows once start-up is over: the notice of settings
// files that were found damaged and mended or cannot be written (and of one
// whose write fails later, when it fails first), the report of what the load
// of the last project could not take as it was, the packages whose setup
// failed, and the update offer. They wait
// until the window is shown and the event loop runs: a modal dialog opened
// earlier (over the splash, inside the splash's own event processing) would
// run before the program's event loop exists, so nothing it ends ends the
// program, and under the model-context server nobody could answer it.

#include <algorithm>
#include <iterator>
#include <QShowEvent>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <utility>

#include "foundation/constants.h"
#include "services/execution_manager.h"
#include "services/plugin_installer.h"
#include "ui/chrome/custom_message_box.h"
#include "ui/common/unattended.h"
#include "ui/shell/main_window.h"
#include "ui/shell/project_manager.h"
#include "ui/updates/update_check.h"
#include "ui/updates/update_dialog.h"

namespace quorvel::ui {

namespace {

// Text shown as it is inside the notice's Markdown.
QString plain(const std::string& text) {
  QString escaped;
  for (const QChar ch : QString::fromStdString(text)) {
    if (QStringLiteral("\\`*_{}[]()<>#+-.!|~").contains(ch)) escaped += '\\';
    escaped += ch;
  }
  return escaped;
}

constexpr size_t MEMBERS_NAMED = 12;
constexpr const char* SETUP_FAILURE_TITLE = "Plugin Setup Failed";

// The window can take a modal dialog that the program's own event loop runs.
bool ready_for_dialogs(const QWidget& window) {
  return window.isVisible() && QThread::currentThread()->loopLevel() > 0;
}

}  // namespace

QString MainWindow::settings_repair_notice(const std::vector<SettingsRepair>& repairs) {
  const bool only_unwritten = std::all_of(repairs.begin(), repairs.end(),
                                          [](const SettingsRepair& r) { return r.reason.empty(); });
  QString text = only_unwritten ? "Some settings files could not be written where the editor keeps them:"
                                : "Some settings could not be used as they were, so the editor started with the "
                                  "shipped values in their place:";
  for (const SettingsRepair& repair : repairs) {
    text += "\n\n**" + plain(repair.file.string()) + "**: ";
    if (repair.reason.empty()) {
      text += "it could not be written (" + plain(repair.write_error) +
              (repair.serves_as_read ? "): the editor runs with the settings it holds, and changes are not kept."
                                     : "): the editor runs with the shipped values in memory, and changes are not "
                                       "kept.");
      continue;
    }
    if (repair.members.empty()) {
      text += plain(repair.reason) + "; all of it takes the shipped values.";
    } else {
      QStringList named;
      for (size_t i = 0; i < repair.members.size() && i < MEMBERS_NAMED; ++i)
        named << plain(repair.members[i]);
      text += named.join(", ");
      if (repair.members.size() > MEMBERS_NAMED)
        text += QString(" and %1 more").arg(repair.members.size() - MEMBERS_NAMED);
      text += repair.members.size() == 1 ? " takes the shipped value." : " take the shipped values.";
    }
    if (repair.kept_as) text += " The damaged file is kept as " + plain(repair.kept_as->string()) + ".";
    if (!repair.write_error.empty())
      text += " The mended file could not be written (" + plain(repair.write_error) +
              "): the editor runs with it in memory, and changes are not kept.";
  }
  return text;
}

QString MainWindow::settings_notice_title(const std::vector<SettingsRepair>& repairs) {
  for (const SettingsRepair& repair : repairs)
    if (!repair.reason.empty()) return "Settings Repaired";
  return "Settings Not Kept";
}

QString MainWindow::setup_failure_intro() {
  return "The setup of these plug-in packages failed. A start does not run it again: Retry Setup on the "
         "package's card in the Plugin Store runs it again, where it can be followed and cancelled, and so does "
         "installing a new version of the package.";
}

QStringList MainWindow::setup_failure_lines(const std::vector<RecordedSetupFailures>& failed) {
  QStringList lines;
  for (const RecordedSetupFailures& package : failed) {
    QString line = QString::fromStdString(fs::path(package.package).filename().string() + ": " +
                                          package.summaries.front());
    if (package.summaries.size() > 1) line += QString(" (and %1 more)").arg(package.summaries.size() - 1);
    if (package.changed_since)
      line += " The package or the private environment changed since: Retry Setup may now go through.";
    lines << line;
  }
  return lines;
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!repairs_taken_) {
    repairs_taken_ = true;
    waiting_repairs_ = DataManager::take_settings_repairs();
  }
  if (waiting_repairs_.empty() && waiting_offers_.empty() && waiting_load_report_.isEmpty() &&
      waiting_setup_failures_.isEmpty())
    return;
  QTimer::singleShot(0, this, &MainWindow::show_waiting_dialogs);
}

void MainWindow::take_later_repairs() {
  // Until the window is shown, start-up's notice takes them all at once.
  if (!repairs_taken_) return;
  std::vector<SettingsRepair> later = DataManager::take_settings_repairs();
  if (later.empty()) return;
  waiting_repairs_.insert(waiting_repairs_.end(), std::make_move_iterator(later.begin()),
                          std::make_move_iterator(later.end()));
  show_waiting_dialogs();
}

void MainWindow::on_update_found(const QString& new_version, const QString& release_notes,
                                 const QString& download_url) {
  if (is_unattended()) {
    report_unattended("Update Available", "Quorvel " + new_version + " is available (this is " +
                                              QString::fromStdString(constants().VERSION) +
                                              "); start the editor without --mcp to install it.");
    return;
  }
  waiting_offers_.push_back({new_version, release_notes, download_url});
  show_waiting_dialogs();
}

void MainWindow::show_waiting_dialogs() {
  // One at a time: an offer that arrives while the notice is open follows it.
  if (showing_waiting_dialogs_ || (waiting_repairs_.empty() && waiting_offers_.empty() &&
                                    waiting_load_report_.isEmpty() && waiting_setup_failures_.isEmpty()))
    return;
  if (is_unattended()) {
    for (const SettingsRepair& repair : std::exchange(waiting_repairs_, {}))
      report_unattended(settings_notice_title({repair}), settings_repair_notice({repair}));
    if (!waiting_load_report_.isEmpty())
      report_unattended("Project Partly Loaded", ProjectManager::partly_loaded_intro() + "\n" +
                                                     std::exchange(waiting_load_report_, {}).join("\n"));
    if (!waiting_setup_failures_.isEmpty())
      report_unattended(SETUP_FAILURE_TITLE,
                        setup_failure_intro() + "\n" + std::exchange(waiting_setup_failures_, {}).join("\n"));
    return;
  }
  if (!ready_for_dialogs(*this)) {
    // Asked again until the window shows and the event loop runs.
    QTimer::singleShot(50, this, &MainWindow::show_waiting_dialogs);
    return;
  }
  showing_waiting_dialogs_ = true;
  if (!waiting_repairs_.empty()) {
    const std::vector<SettingsRepair> repairs = std::exchange(waiting_repairs_, {});
    CustomMessageBox::warning(this, settings_notice_title(repairs), settings_repair_notice(repairs));
  }
  if (!waiting_load_report_.isEmpty())
    CustomMessageBox::warning_list(this, "Project Partly Loaded", ProjectManager::partly_loaded_intro(),
                                   std::exchange(waiting_load_report_, {}));
  if (!waiting_setup_failures_.isEmpty())
    CustomMessageBox::warning_list(this, SETUP_FAILURE_TITLE, setup_failure_intro(),
                                   std::exchange(waiting_setup_failures_, {}));
  while (!waiting_offers_.empty()) {
    const UpdateOffer offer = waiting_offers_.front();
    waiting_offers_.erase(waiting_offers_.begin());
    show_update_offer(offer.new_version, offer.release_notes, offer.download_url);
  }
  showing_waiting_dialogs_ = false;
  // What came while the dialogs were open.
  if (!waiting_repairs_.empty() || !waiting_offers_.empty() || !waiting_load_report_.isEmpty())
    QTimer::singleShot(0, this, &MainWindow::show_waiting_dialogs);
}

void MainWindow::show_update_offer(const QString& new_version, const QString& release_notes,
                                   const QString& download_url) {
  UpdateDialog dialog(QString::fromStdString(constants().VERSION), new_version, release_notes, download_url, this);
  // The offer's size, digest and signature check the package; nothing unsaved
  // is lost and no graph keeps running when the updater takes over.
  dialog.set_service_factory(make_update_service_factory(update_thread_->description(), [this] {
    if (!confirm_unsaved_changes("Install Update")) return false;
    if (execution_manager_ && execution_manager_->is_executing()) execution_manager_->stop_execution();
    return true;
  }));
  dialog.exec();
}

}  // namespace quorvel::ui
