/*
 * Runs one update check and emits update_found only for an available update with a non-empty
 * version; a standard exception ends it with a line on standard output.
 */
#include "ui/updates/update_check.h"

#include <iostream>

#include "services/update_manager.h"

namespace quorvel::ui {

void UpdateCheckThread::run() {
  try {
    UpdateManager manager;
    const UpdateCheckResult result = manager.check_for_updates();
    if (!result.update_available || !result.latest_version || result.latest_version->empty()) return;
    const std::string address = manager._get_download_url().value_or("");
    // Stored before the signal goes out, so a receiver finds this check's data.
    description_ = manager.latest_version_data;
    Q_EMIT update_found(QString::fromStdString(*result.latest_version),
                        QString::fromStdString(result.release_notes.value_or("")), QString::fromStdString(address));
  } catch (const std::exception& e) {
    // The user sees nothing; the program goes on.
    std::cout << "Error checking for updates: " << e.what() << std::endl;
  }
}

}  // namespace quorvel::ui
