/*
 * Reads a download request into a typed value and runs plug-in transfers and installations as
 * threads. A worker's run ends by emitting finished, with true or with the text of the
 * std::exception that stopped it. The local copy and the installation go through PluginInstaller
 * and wait for its lock as lock_wait() says. The catalogue download makes no such wait: it fetches
 * the archive and its signature under temporary names and renames them into place once both are
 * there.
 */
#include "ui/plugins/plugin_acquisition.h"

#include <cctype>
#include <iostream>
#include <stdexcept>

#include "foundation/constants.h"
#include "services/auth_session.h"
#include "services/plugin_installer.h"
#include "services/plugin_service.h"
#include "ui/plugins/plugin_manager_support.h"

namespace quorvel::ui {

namespace {

constexpr const char* AUTO_MARKER = "?auto=true";
constexpr const char* DOWNLOAD_TITLE = "Downloading Plugin";

void say(const std::string& line) { std::cout << line << std::endl; }

[[noreturn]] void refuse(const std::string& why) { throw std::invalid_argument("Invalid download request: " + why); }

// A sibling of `file` that no listing of archives takes for one.
fs::path incoming_name(const fs::path& file) { return file.parent_path() / ("." + file.filename().string() + ".incoming"); }

}  // namespace

// An empty text passes because it asks for no particular version. The casts to unsigned char
// matter: isdigit and isalnum are undefined for negative char values, which bytes outside ASCII
// can be. "1.2.0-beta+3" passes; "v1.2" fails on its first character and "1.2@3" on the "@".
bool is_version_text(const std::string& version) {
  if (version.empty()) return true;
  if (!std::isdigit(static_cast<unsigned char>(version[0]))) return false;
  for (unsigned char c : version)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != '+') return false;
  return true;
}

PluginDownloadRequest parse_download_request(const std::string& path_or_id) {
  std::error_code ec;
  const fs::path as_path(path_or_id);
  // Tested on the untouched text, so an existing archive whose name holds "@" or the marker is
  // still taken as a file. With ec, a failing lookup counts as not found instead of throwing, and
  // the path is then refused below.
  if (as_path.is_absolute() && fs::exists(as_path, ec)) return LocalArchiveRequest{as_path};
  std::string text = path_or_id;
  RemotePluginRequest request;
  for (size_t at = text.find(AUTO_MARKER); at != std::string::npos; at = text.find(AUTO_MARKER)) {
    request.auto_install = true;
    text.erase(at, std::string(AUTO_MARKER).size());
  }
  // The first "@" splits the text; a second one stays in the version and makes is_version_text
  // refuse it. "foo@" leaves the version empty, the same as "foo".
  const size_t at = text.find('@');
  request.plugin_id = text.substr(0, at);
  if (at != std::string::npos) request.version = text.substr(at + 1);
  // An absolute path that got this far does not exist. Refusing it before the id check gives a
  // message about the missing archive, not about an invalid id.
  if (as_path.is_absolute()) refuse("no archive at " + path_or_id);
  if (!is_valid_plugin_id(request.plugin_id)) refuse("the plug-in id \"" + request.plugin_id + "\" is not valid");
  if (!is_version_text(request.version)) refuse("the version \"" + request.version + "\" is not a version");
  return request;
}

std::string removed_package_text(const std::string& node_type) {
  std::string package = "unknown";
  const size_t first = node_type.find('.');
  if (first != std::string::npos) {
    const std::string root = node_type.substr(0, first);
    if (root == "plugins" || root == "default") {
      // For "plugins.weather.Read" the dots are at 7 and 15, so 15 - 7 - 1 = 7 characters are
      // taken: "weather". Without a second dot the rest of the text is the package.
      const size_t second = node_type.find('.', first + 1);
      package = node_type.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
  }
  return "Missing package definition: " + package;
}

void PluginTaskThread::report(const std::string& title, const std::string& status) {
  Q_EMIT progress_update(QString::fromStdString(title), QString::fromStdString(status));
}

// ---- the local copy --------------------------------------------------------------------

InstallerTaskThread::InstallerTaskThread(PluginInstaller& installer, fs::path source_path)
    : installer(installer), source_path(std::move(source_path)) {}

void PluginDownloaderThread::run() {
  // Made before the installer is called and kept until run returns, so that the wait for the lock
  // is reported and can be cancelled.
  InstallerLockWait wait(lock_wait());
  try {
    installer.download_plugin(source_path, [this](const std::string& title, const std::string& status) {
      report(title, status);
    });
    Q_EMIT finished(true, "Plugin downloaded successfully!");
  } catch (const std::exception& e) {
    Q_EMIT finished(false, QString("Failed to download plugin: ") + QString::fromStdString(e.what()));
  }
}

// ---- the catalogue download ------------------------------------------------------------

ApiPluginDownloaderThread::ApiPluginDownloaderThread(std::string plugin_id, fs::path dest_path,
                                                     std::optional<std::string> version)
    : plugin_id(std::move(plugin_id)),
      dest_path(std::move(dest_path)),
      version(std::move(version)),
      staging(constants().PRE_RELEASE_MODE) {}

fs::path ApiPluginDownloaderThread::signature_path() const {
  fs::path signature = dest_path;
  // Appends to the whole name: "foo.zip" gives "foo.zip.sig", where replace_extension would give
  // "foo.sig".
  signature += ".sig";
  return signature;
}

int ApiPluginDownloaderThread::percentage(long long current, long long total) {
  // Multiplies before dividing, since current / total alone would be 0 until the end: 50 of 200
  // gives 5000 / 200 = 25.
  return total > 0 ? static_cast<int>(current * 100 / total) : 0;
}

void ApiPluginDownloaderThread::run() {
  // "foo.zip" arrives as ".foo.zip.incoming" in the same folder, so the later rename moves nothing
  // between file systems.
  const fs::path archive = incoming_name(dest_path);
  const fs::path signature = incoming_name(signature_path());
  std::error_code ec;
  try {
    // Must come before the id is used in a request.
    check_plugin_id(plugin_id);
    fs::create_directories(dest_path.parent_path());
    if (staging)
      _run_staging(archive, signature);
    else
      _run_production(archive, signature);
    // The pair takes its place together; an earlier signature never stands
    // beside the new archive.
    fs::remove(signature_path());
    fs::rename(archive, dest_path);
    fs::rename(signature, signature_path());
    plugin_manager::settle_download_metadata(dest_path, true);
    Q_EMIT finished(true, "Plugin downloaded successfully!");
  } catch (const std::exception& e) {
    // Every file this download started goes, its metadata too.
    fs::remove(archive, ec);
    // The error_code overloads do not throw on a file system error, so a failed removal cannot
    // keep the original failure from being reported.
    fs::remove(signature, ec);
    plugin_manager::settle_download_metadata(dest_path, false);
    Q_EMIT finished(false, QString("Failed to download plugin: ") + QString::fromStdString(e.what()));
  }
}

void ApiPluginDownloaderThread::_run_staging(const fs::path& archive, const fs::path& signature) {
  report(DOWNLOAD_TITLE, "Downloading from staging server...");
  download_staging_plugin_archive(plugin_id, archive);
  report(DOWNLOAD_TITLE, "Fetching signature...");
  try {
    download_staging_plugin_signature(plugin_id, signature);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the signature could not be fetched: ") + e.what());
  }
}

void ApiPluginDownloaderThread::_run_production(const fs::path& archive, const fs::path& signature) {
  report(DOWNLOAD_TITLE, "Starting download from server...");
  // An empty version text is passed on as no version at all.
  const std::optional<std::string> asked = version && !version->empty() ? version : std::nullopt;
  ApiClient& client = AuthManager::instance().api_client();
  // One report per whole percent, not one per piece.
  int shown = -1;
  // Starting from -1 lets the first 0% through. Without a total the percentage stays 0, so that
  // one report is the only one.
  download_plugin_archive(client, plugin_id, asked, archive, [&](long long current, long long total) {
    const int percent = percentage(current, total);
    if (percent == shown) return;
    shown = percent;
    report(DOWNLOAD_TITLE, "Downloading... " + std::to_string(percent) + "%");
  });
  report(DOWNLOAD_TITLE, "Fetching security signature...");
  try {
    download_plugin_signature(client, plugin_id, asked, signature);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the signature could not be fetched: ") + e.what());
  }
  say("[DOWNLOADER] Signature downloaded to " + signature_path().string());
}

// ---- the installation ------------------------------------------------------------------

void PluginInstallerThread::run() {
  InstallerLockWait wait(lock_wait());
  const PluginProgress progress = [this](const std::string& title, const std::string& status) {
    report(title, status);
  };
  try {
    installer.install(source_path, progress);
  } catch (const std::exception& e) {
    // Returns before outcome_ is set, so outcome() holds a report only after success.
    Q_EMIT finished(false, QString("Failed to install plugin: ") + QString::fromStdString(e.what()));
    return;
  }
  // Those of this installation, not the check's tries of the same steps.
  const std::vector<SetupFailure> failures = installer.setup_failures();
  // The archive is already in by now, so a failing dependency check is logged and finished still
  // says true.
  try {
    // Told to stop, the installation has stopped: so does what follows it.
    if (!is_cancelled()) installer.check_all_plugins_dependencies();
  } catch (const std::exception& e) {
    say(std::string("[ERROR] Failed to reload UI nodes during plugin installation finish: ") + e.what());
  }
  // Read by the window once finished has arrived, after this.
  outcome_ = plugin_manager::installed_report(installer.left_out_nodes(), failures);
  Q_EMIT finished(true, outcome_.text);
}

}  // namespace quorvel::ui
