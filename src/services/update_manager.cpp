#include "services/update_manager.h"

#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <cctype>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <vector>

#include "foundation/constants.h"
#include "foundation/hex.h"
#include "foundation/json_reader.h"
#include "foundation/program_exit.h"
#include "services/analytics_manager.h"
#include "services/security/signature_verifier.h"

namespace quorvel {
namespace {

constexpr const char* UPDATER_NAME = "QuorvelUpdater";
constexpr size_t FILE_PIECE = 1048576;
// A detached signature is a few hundred bytes; anything far larger is not one.
constexpr long long MAX_SIGNATURE_SIZE = 65536;

void say(const std::string& line) { std::cout << line << std::endl; }

// Null, false, 0, empty text, list or object.
bool is_empty(const ordered_json& value) {
  if (value.is_null()) return true;
  if (value.is_boolean()) return !value.get<bool>();
  if (value.is_number()) return value == 0;
  if (value.is_string()) return value.get<std::string>().empty();
  return value.empty();
}

std::optional<std::string> non_empty_text(const ordered_json& document, const char* key) {
  if (!document.is_object() || !document.contains(key) || !document[key].is_string()) return std::nullopt;
  std::string text = document[key].get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// A version part as Python's int() reads it: surrounding blanks, a sign and
// leading zeros allowed.
std::optional<long long> version_part(std::string part) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!part.empty() && blank(part.front())) part.erase(part.begin());
  while (!part.empty() && blank(part.back())) part.pop_back();
  size_t start = (!part.empty() && (part[0] == '+' || part[0] == '-')) ? 1 : 0;
  if (start >= part.size()) return std::nullopt;
  for (size_t i = start; i < part.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(part[i]))) return std::nullopt;
  try {
    return std::stoll(part);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<long long>> version_numbers(std::string text) {
  while (!text.empty() && text.front() == 'v') text.erase(text.begin());
  std::vector<long long> numbers;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const auto number = version_part(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return numbers;
}

// The package file's extension, which tells the updater the archive's kind.
std::string package_extension(const std::string& address) {
  std::string path = address.substr(0, address.find('?'));
  while (!path.empty() && path.back() == '/') path.pop_back();
  const std::string segment = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  if (segment.ends_with(".tar.gz")) return ".tar.gz";
  if (segment.ends_with(".tar.bz2")) return ".tar.bz2";
  const size_t dot = segment.rfind('.');
  if (dot != std::string::npos && dot != 0 && dot + 1 != segment.size()) return segment.substr(dot);
  return ".zip";
}

std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A copy in pieces of 1 MiB through a temporary name, renamed only once whole.
void copy_package(const fs::path& source, const fs::path& target, const DownloadProgress& progress) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + source.string());
  const long long total = static_cast<long long>(fs::file_size(source));
  fs::path partial = target;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + partial.string());
    std::vector<char> buffer(FILE_PIECE);
    long long copied = 0;
    while (true) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      out.write(buffer.data(), got);
      if (!out) throw std::runtime_error("cannot write " + partial.string());
      copied += got;
      if (progress) progress(copied, total);
    }
    if (in.bad()) throw std::runtime_error("cannot read " + source.string());
    out.close();
    if (!out) throw std::runtime_error("cannot write " + partial.string());
  }
  fs::rename(partial, target);
}

// `path` lies inside `folder` once both are resolved (links and "..").
bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path resolved = fs::weakly_canonical(path);
  const fs::path root = fs::weakly_canonical(folder);
  auto r = root.begin();
  auto p = resolved.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == resolved.end() || *p != *r) return false;
  }
  return p != resolved.end();
}

std::mutex installation_mutex;
std::optional<UpdateInstallation>& installation_override() {
  static std::optional<UpdateInstallation> value;
  return value;
}

fs::path running_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return exe;
  return QCoreApplication::applicationFilePath().toStdString();
}

// Made or checked as a private folder: a real folder (never a link), owned
// by this user, no access for anyone else.
void ensure_private_folder(const fs::path& folder) {
  fs::create_directories(folder);
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) throw std::runtime_error("cannot inspect " + folder.string());
  if (!S_ISDIR(info.st_mode)) throw std::runtime_error(folder.string() + " is not a folder of its own");
  if (info.st_uid != ::geteuid()) throw std::runtime_error(folder.string() + " belongs to another user");
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
    throw std::runtime_error("cannot make " + folder.string() + " private");
}

}  // namespace

std::string update_document_url(const std::string& server_url) {
  unsigned char bytes[4];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  const std::string t = lower_hex(bytes, sizeof bytes);
  std::string base = server_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/version.json?t=" + t;
}

ordered_json fetch_update_document(const std::string& server_url) {
  HttpRequest request;
  request.url = update_document_url(server_url);
  request.timeout = std::chrono::milliseconds(10000);
  HttpSession session;
  HttpReply reply = session.send(request);
  raise_for_status(reply);
  return decode_json_reply(reply);
}

std::string update_package_address(const ordered_json& document) {
  return non_empty_text(document, "download_url_linux").value_or(non_empty_text(document, "download_url").value_or(""));
}

UpdateInstallation update_installation() {
  std::lock_guard lock(installation_mutex);
  if (installation_override()) return *installation_override();
  static const UpdateInstallation own{
      running_executable().parent_path(), SignatureVerifier::default_public_key_path(),
      [](int status) { end_program(status); }};
  return own;
}

void set_update_installation(std::optional<UpdateInstallation> installation) {
  std::lock_guard lock(installation_mutex);
  installation_override() = std::move(installation);
}

fs::path private_update_folder(const std::string& name) {
  const fs::path root = constants().USER_DATA_PATH / "updates";
  ensure_private_folder(root);
  const fs::path folder = root / name;
  ensure_private_folder(folder);
  return folder;
}

// ---- the check ---------------------------------------------------------------------

UpdateManager::UpdateManager(std::optional<std::string> update_server_url) {
  current_version = constants().VERSION;
  const std::string source = update_server_url.value_or(constants().UPDATE_SERVER_URL);
  is_remote = source.starts_with("http");
  if (is_remote) {
    server_url = source;
    while (!server_url.empty() && server_url.back() == '/') server_url.pop_back();
  } else {
    server_path = fs::path(source).is_absolute() ? fs::path(source) : get_root_path() / source;
  }
}

std::optional<ordered_json> UpdateManager::_fetch_version_data() {
  try {
    if (is_remote) return fetch_update_document(server_url);
    const fs::path file = server_path / "version.json";
    if (!fs::exists(file)) {
      say("Update server path not found: " + file.string());
      return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) throw std::runtime_error("cannot read " + file.string());
    return parse_ordered_json(text.str());
  } catch (const std::exception& e) {
    say(std::string("Failed to fetch version data: ") + e.what());
    return std::nullopt;
  }
}

bool UpdateManager::_is_newer_version(const std::string& latest_version) const {
  auto latest = version_numbers(latest_version);
  auto current = version_numbers(current_version);
  if (!latest || !current) {
    say("Error parsing version strings: current=" + current_version + ", latest=" + latest_version);
    return false;
  }
  const size_t length = std::max(latest->size(), current->size());
  latest->resize(length, 0);
  current->resize(length, 0);
  return *latest > *current;
}

UpdateCheckResult UpdateManager::check_for_updates() {
  try {
    std::optional<ordered_json> data = _fetch_version_data();
    if (!data || is_empty(*data)) return {};
    latest_version_data = data;
    if (!data->is_object()) throw std::runtime_error("the update description is not a JSON object");
    const ordered_json version = data->contains("version") ? (*data)["version"] : ordered_json();
    std::string notes;
    if (data->contains("release_notes")) {
      if (!(*data)["release_notes"].is_string()) throw std::runtime_error("release_notes is not text");
      notes = (*data)["release_notes"].get<std::string>();
    }
    if (is_empty(version)) return {};
    if (!version.is_string()) throw std::runtime_error("version is not text");
    const std::string latest = version.get<std::string>();
    const bool newer = _is_newer_version(latest);
    ordered_json properties = ordered_json::object();
    properties["current_version"] = current_version;
    properties["latest_version"] = latest;
    properties["update_available"] = newer;
    AnalyticsManager::instance().track("desktop_update_check", properties);
    if (!newer) return {};
    return {true, latest, notes};
  } catch (const std::exception& e) {
    say(std::string("Error checking for updates: ") + e.what());
    return {};
  }
}

std::optional<std::string> UpdateManager::_get_download_url() const {
  if (latest_version_data && !is_empty(*latest_version_data)) {
    if (auto linux_url = non_empty_text(*latest_version_data, "download_url_linux")) return linux_url;
    if (auto any_url = non_empty_text(*latest_version_data, "download_url")) return any_url;
  }
  if (!is_remote) return std::string("update_package.zip");
  return std::nullopt;
}

// ---- the download ------------------------------------------------------------------

std::optional<std::string> UpdateManager::download_update(const std::string& url,
                                                          const DownloadProgress& progress_callback) {
  last_error_.clear();
  std::optional<std::string> address = url.empty() ? _get_download_url() : std::optional<std::string>(url);
  if (!address || address->empty()) {
    last_error_ = "No download URL found.";
    say(last_error_);
    return std::nullopt;
  }
  fs::path package;
  fs::path signature;
  try {
    // What the description promises; without it nothing is handed on.
    const ordered_json description = latest_version_data.value_or(ordered_json::object());
    if (!description.is_object() || !description.contains("size") || !description["size"].is_number_integer() ||
        description["size"].get<long long>() < 0 || !non_empty_text(description, "sha256"))
      throw std::runtime_error("the update description gives no size and sha256 for the package");
    const long long expected_size = description["size"].get<long long>();
    const std::string expected_digest = lower(*non_empty_text(description, "sha256"));

    const fs::path folder = private_update_folder("download");
    package = folder / ("update_package" + package_extension(*address));
    signature = folder / "update_package.sig";
    fs::remove(package);
    fs::remove(signature);
    say("Downloading update from: " + *address);
    if (is_remote && address->starts_with("http")) {
      HttpSession session;
      HttpRequest request;
      request.url = *address;
      request.timeout = std::chrono::milliseconds(30000);
      session.download(request, package, [&](long long received, long long total) {
        // A package longer than promised is not read to its end.
        if (received > expected_size) throw std::runtime_error("the package is larger than the update description says");
        if (progress_callback) progress_callback(received, total);
      });
      // The signature lies beside the package: ".sig" ends the path, before any query.
      const size_t query = address->find_first_of("?#");
      request.url = query == std::string::npos ? *address + ".sig"
                                               : address->substr(0, query) + ".sig" + address->substr(query);
      session.download(request, signature, [](long long received, long long) {
        if (received > MAX_SIGNATURE_SIZE) throw std::runtime_error("the package signature is too large");
      });
    } else {
      fs::path source = *address;
      if (source.is_relative()) {
        if (!is_remote) {
          source = server_path / source;
          if (!lies_inside(source, server_path))
            throw std::runtime_error("the package path leaves the update folder: " + *address);
        }
      }
      if (!fs::exists(source)) {
        say("Source file not found: " + source.string());
        last_error_ = "Source file not found: " + source.string();
        return std::nullopt;
      }
      fs::path source_signature = source;
      source_signature += ".sig";
      if (!fs::is_regular_file(source_signature))
        throw std::runtime_error("Signature file not found: " + source_signature.string());
      if (fs::file_size(source_signature) > static_cast<std::uintmax_t>(MAX_SIGNATURE_SIZE))
        throw std::runtime_error("the package signature is too large");
      copy_package(source, package, progress_callback);
      fs::copy_file(source_signature, signature, fs::copy_options::overwrite_existing);
    }
    const long long actual_size = static_cast<long long>(fs::file_size(package));
    if (actual_size != expected_size)
      throw std::runtime_error("the package size does not match the update description (" +
                               std::to_string(actual_size) + " bytes, expected " + std::to_string(expected_size) + ")");
    const Sha256Digest digest = sha256_of_file(package);
    if (lower_hex(digest.data(), digest.size()) != expected_digest)
      throw std::runtime_error("the package digest does not match the update description's sha256");
    SignatureVerifier verifier(update_installation().public_key);
    verifier.verify_digest(digest, signature, package.filename().string());
    fs::remove(signature);
    return package.string();
  } catch (const std::exception& e) {
    last_error_ = std::string("Download failed: ") + e.what();
    say(last_error_);
    std::error_code ec;
    if (!package.empty()) fs::remove(package, ec);
    if (!signature.empty()) fs::remove(signature, ec);
    return std::nullopt;
  }
}

// ---- the hand-off ------------------------------------------------------------------

bool UpdateManager::perform_update(const std::string& package_path) {
  last_error_.clear();
  const UpdateInstallation installation = update_installation();
  const fs::path updater = installation.updater_folder / UPDATER_NAME;
  if (!fs::exists(updater)) {
    last_error_ = "Updater executable not found: " + updater.string();
    say(last_error_);
    return false;
  }
  fs::path copy;
  try {
    copy = private_update_folder("updater") / UPDATER_NAME;
    // The copy runs while the installation is replaced.
    fs::copy_file(updater, copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::status(updater).permissions());
  } catch (const std::exception& e) {
    last_error_ = std::string("Failed to copy updater to temp: ") + e.what();
    say(last_error_);
    return false;
  }
  const std::vector<std::string> arguments = {"--package",     package_path,
                                              "--install_dir", get_root_path().string(),
                                              "--restart_exe", running_executable().string(),
                                              "--pid",         std::to_string(::getpid())};
  std::string listed = "['" + copy.string() + "'";
  QStringList args;
  for (const std::string& argument : arguments) {
    listed += ", '" + argument + "'";
    args << QString::fromStdString(argument);
  }
  say("Launching updater: " + listed + "]");
  if (!QProcess::startDetached(QString::fromStdString(copy.string()), args))
    throw std::runtime_error("cannot start the updater " + copy.string());
  installation.end_program(0);
  return true;
}

}  // namespace quorvel
