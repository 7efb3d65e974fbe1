#pragma once
// The application update service: the update description "version.json"
// under UPDATE_SERVER_URL (a web address, or a folder), the version
// comparison, the package download and the hand-off to the separate updater
// program. A package reaches the updater only once its size, its SHA-256 and
// its detached signature (the plug-in signing key) match the description.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "foundation/api_client.h"

namespace quorvel {

// server_url (trailing "/" dropped) + "/version.json?t=" + 8 random
// lower-case hexadecimal digits, new for every call.
std::string update_document_url(const std::string& server_url);
// GET with a 10 s time-out; a status from 400 to 599 or a body that is not
// JSON throws RequestError.
ordered_json fetch_update_document(const std::string& server_url);
// `download_url_linux` when present and not empty, else `download_url`.
std::string update_package_address(const ordered_json& document);

// What the hand-off needs of the installation: the folder holding the
// updater program "QuorvelUpdater" (the running executable's), the key the
// packages are signed for (keys/public_key.pem), and how the program ends
// once the updater runs (leaving the event loop with the status).
struct UpdateInstallation {
  fs::path updater_folder;
  fs::path public_key;
  std::function<void(int status)> end_program;
};
UpdateInstallation update_installation();
// Tests put a stand-in updater and their own key in place; nullopt restores
// the installation's own.
void set_update_installation(std::optional<UpdateInstallation> installation);

// A folder `name` of the user's own under the user data folder ("updates"),
// created with mode 0700; throws unless it is a real folder (no link) owned
// by this user that nobody else may use.
fs::path private_update_folder(const std::string& name);

// (update available, the version as written, its notes)
struct UpdateCheckResult {
  bool update_available = false;
  std::optional<std::string> latest_version;
  std::optional<std::string> release_notes;
};

class UpdateManager {
 public:
  // `update_server_url`: UPDATE_SERVER_URL unless given.
  explicit UpdateManager(std::optional<std::string> update_server_url = std::nullopt);

  std::string current_version;
  bool is_remote = false;
  std::string server_url;   // web source
  fs::path server_path;     // folder source
  // The last non-empty description a check read (or the caller gave).
  std::optional<ordered_json> latest_version_data;

  // One check; prints its failures and never throws. Sends the usage event
  // "desktop_update_check" for every description with a version.
  UpdateCheckResult check_for_updates();
  std::optional<std::string> _get_download_url() const;
  std::optional<ordered_json> _fetch_version_data();
  bool _is_newer_version(const std::string& latest_version) const;

  // The verified package in the private download folder, or nullopt after
  // printing the reason (also kept in last_error); a failure leaves no
  // package behind. Never throws.
  std::optional<std::string> download_update(const std::string& url = "",
                                             const DownloadProgress& progress_callback = nullptr);
  const std::string& last_error() const { return last_error_; }

  // Starts a private copy of the updater on the package and ends the program
  // with status 0. False, with a printed line (also kept in last_error), when
  // the updater is missing or cannot be copied; throws when it cannot be
  // started.
  bool perform_update(const std::string& package_path);

 private:
  std::string last_error_;
};

}  // namespace quorvel
