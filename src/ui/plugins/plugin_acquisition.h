#pragma once
// The main window's plug-in transfers and installations: the download
// request a dialog hands over, read into a typed value, and the three
// workers (a local copy into the downloads folder, a catalogue download of
// an archive with its signature, an installation). Each worker runs once,
// touches no widget and reports through progress_update and finished.

#include <QString>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "services/plugin_installer.h"
#include "ui/plugins/plugin_manager_support.h"

namespace quorvel::ui {

namespace fs = std::filesystem;

// An archive already on disk (an absolute path to something that exists).
struct LocalArchiveRequest {
  fs::path path;
};
// A plug-in of the online catalogue: a checked id, a version text (empty:
// the latest) and whether it is installed once downloaded.
struct RemotePluginRequest {
  std::string plugin_id;
  std::string version;
  bool auto_install = false;
};
using PluginDownloadRequest = std::variant<LocalArchiveRequest, RemotePluginRequest>;

// An absolute path to something that exists is a local archive; any other
// text is a request "<id>[@<version>]" in which "?auto=true" may stand
// anywhere. The id must pass check_plugin_id and the version be empty or a
// version text (a digit first, then digits, letters, ".", "-", "+"); a
// relative path is never looked up in the working folder. Throws
// std::invalid_argument "Invalid download request: <why>".
PluginDownloadRequest parse_download_request(const std::string& path_or_id);
bool is_version_text(const std::string& version);

// What every plug-in worker reports: the overlay's texts while it runs,
// whether it waits for another installation to let go of the installer
// lock, and once its outcome with the message for the user.
class PluginTaskThread : public QThread {
  Q_OBJECT
 public:
  using QThread::QThread;

  // Gives the task up while it waits for another installation; an
  // installation under way stops too (see InstallerLockWait), a transfer
  // runs to its end.
  void cancel() { cancelled_ = true; }
  bool is_cancelled() const { return cancelled_; }
  bool is_waiting() const { return waiting_; }

 Q_SIGNALS:
  void progress_update(const QString& title, const QString& status);
  void finished(bool success, const QString& message);
  void waiting_changed(bool waiting);

 protected:
  void report(const std::string& title, const std::string& status);
  // How the task's installer operations wait for the lock: said through
  // waiting_changed, given up on cancel().
  InstallerLockWait::Options lock_wait() {
    return {[this](bool waiting) {
              waiting_ = waiting;
              Q_EMIT waiting_changed(waiting);
            },
            [this] { return cancelled_.load(); }, std::nullopt};
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> waiting_{false};
};

// A worker on one archive through the installer.
class InstallerTaskThread : public PluginTaskThread {
  Q_OBJECT
 public:
  InstallerTaskThread(PluginInstaller& installer, fs::path source_path);
  PluginInstaller& installer;
  const fs::path source_path;
};

// Copies a local archive (and the signature beside it) into the downloads
// folder through the installer.
class PluginDownloaderThread : public InstallerTaskThread {
  Q_OBJECT
 public:
  using InstallerTaskThread::InstallerTaskThread;

 protected:
  void run() override;
};

// Fetches "<id>.zip" and its signature "<id>.zip.sig" into the downloads
// folder: from the production service through the signed-in client (bearer
// token, optional version), or from the staging server in pre-release mode.
// Both arrive under temporary names and take their places together: a
// download whose archive or signature fails leaves nothing of its own and
// the earlier pair as it was.
class ApiPluginDownloaderThread : public PluginTaskThread {
  Q_OBJECT
 public:
  ApiPluginDownloaderThread(std::string plugin_id, fs::path dest_path, std::optional<std::string> version = std::nullopt);
  const std::string plugin_id;
  const fs::path dest_path;
  const std::optional<std::string> version;
  bool auto_install = false;
  // The staging server instead of the production service: the pre-release
  // switch when the thread is made.
  bool staging = false;
  // "<id>.zip.sig" beside dest_path.
  fs::path signature_path() const;
  // "Downloading... N%" for N = current / total * 100 truncated (0 without
  // a total).
  static int percentage(long long current, long long total);

 protected:
  void run() override;

 private:
  void _run_staging(const fs::path& archive, const fs::path& signature);
  void _run_production(const fs::path& archive, const fs::path& signature);
};

// Installs one archive; once it is in, checks the dependencies of every
// package on the same thread (that runs uv and may take minutes).
class PluginInstallerThread : public InstallerTaskThread {
  Q_OBJECT
 public:
  using InstallerTaskThread::InstallerTaskThread;
  // Once it has finished well: what its box says (its text is the message
  // of finished).
  const plugin_manager::InstalledReport& outcome() const { return outcome_; }

 protected:
  void run() override;

 private:
  plugin_manager::InstalledReport outcome_;
};

// "Missing package definition: <package>" for a node type whose package
// was removed: the package is the second part of a "plugins." or
// "default." type, else "unknown".
std::string removed_package_text(const std::string& node_type);

}  // namespace quorvel::ui
