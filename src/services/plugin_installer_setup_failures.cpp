// The failed steps of a package's setup: how they read in a box and on a
// card, and their record beside the packages, so a card still says it after
// the store was closed, and a start knows not to try them again while the
// package and the environment are the ones they failed with.

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstring>

#include <algorithm>

#include "foundation/data_store_internal.h"
#include "foundation/hex.h"
#include "foundation/text_bounds.h"
#include "foundation/utf8.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace {

constexpr size_t OUTPUT_HEAD_LINES = 5;
constexpr size_t OUTPUT_LINE_BYTES = 200;

// At most about `bytes` bytes, cut at a character's end.
std::string cut(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t end = 0;
  for (size_t next = 0; next < text.size(); end = next) {
    utf8::decode_next(text, next);
    if (next > bytes) break;
  }
  return text.substr(0, end) + "\u2026";
}

std::vector<std::string> output_head(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < output.size() && lines.size() < OUTPUT_HEAD_LINES) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = trim(output.substr(start, end - start));
    if (!line.empty()) lines.push_back(cut(line, OUTPUT_LINE_BYTES));
    start = end + 1;
  }
  return lines;
}

// The record's folder entry of a dependency folder: its path inside its package.
std::string folder_key(const fs::path& package, const fs::path& deps_folder) {
  return deps_folder.lexically_relative(package).generic_string();
}

}  // namespace

namespace plugin_installer_internal {

std::string ended_text(int code) {
  if (code >= 0) return "exited with status " + std::to_string(code);
  const char* name = ::sigabbrev_np(-code);
  return "was ended by signal " + std::to_string(-code) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

std::string shown_command(const std::vector<std::string>& cmd) {
  constexpr size_t SHOWN_ARGUMENTS = 12;
  std::vector<std::string> shown;
  for (size_t k = 0; k < cmd.size() && k < SHOWN_ARGUMENTS; ++k) shown.push_back(blank_secrets(cut(cmd[k], 80)));
  std::string text = bracketed(shown);
  if (cmd.size() > SHOWN_ARGUMENTS)
    text.insert(text.size() - 1, ", \u2026 " + std::to_string(cmd.size() - SHOWN_ARGUMENTS) + " more");
  return text;
}

}  // namespace plugin_installer_internal

namespace {

std::string outcome(const SetupFailure& f) {
  return f.exit_status ? " " + ended_text(*f.exit_status) + "." : " " + f.step.verb + ": " + f.why;
}

}  // namespace

std::string SetupFailure::headline() const { return step.full() + outcome(*this); }

std::string SetupFailure::text() const {
  std::string text = headline();
  if (!output_head.empty()) {
    text += "\nIts output began:";
    for (const auto& line : output_head) text += "\n    " + line;
  }
  return text;
}

std::string SetupFailure::summary() const { return step.brief() + outcome(*this); }

fs::path setup_failures_path(const fs::path& plugins_root) { return plugins_root / ".setup_failures.json"; }

namespace {

// The record as a document; an empty object when there is none, or when it
// cannot be read (`why` then names it).
ordered_json read_record(const fs::path& plugins_root, std::string* why) {
  const fs::path file = setup_failures_path(plugins_root);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return ordered_json::object();
  std::string error;
  auto doc = data_store_internal::read_json_file(file, &error, nullptr, MAX_PLUGIN_JSON_BYTES);
  if (!doc || !doc->is_object()) {
    if (why) *why = "the record of failed setups " + file.string() + " cannot be read: " +
                    (doc ? std::string("it holds no JSON object") : error);
    return ordered_json::object();
  }
  return std::move(*doc);
}

std::vector<std::string> summaries_of(const ordered_json& entries) {
  std::vector<std::string> summaries;
  if (!entries.is_array()) return summaries;
  for (const auto& entry : entries) {
    const auto summary = entry.is_object() ? entry.find("summary") : entry.end();
    if (entry.is_object() && summary != entry.end() && summary->is_string())
      summaries.push_back(summary->get<std::string>());
  }
  return summaries;
}

std::string hex_digest(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return text;
  return lower_hex(digest, size);
}

long long mtime_ns(const struct stat& st) {
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

namespace plugin_installer_internal {

std::string folder_fingerprint(const fs::path& deps_folder) {
  // What the folder holds (names, kinds, sizes, times) and its install
  // description's bytes: a new version of the package changes it.
  std::vector<std::string> entries;
  std::error_code ec;
  for (fs::directory_iterator it(deps_folder, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    entries.push_back(it->path().filename().string() + "\t" + std::to_string(st.st_mode) + "\t" +
                      std::to_string(st.st_size) + "\t" + std::to_string(mtime_ns(st)));
  }
  std::sort(entries.begin(), entries.end());
  std::string text = join(entries, "\n");
  try {
    text += "\n" + read_plugin_json_file(deps_folder / DESCRIPTION_NAME);
  } catch (const std::exception& e) {
    text += std::string("\n") + e.what();
  }
  return hex_digest(text);
}

}  // namespace plugin_installer_internal

std::string PluginInstaller::environment_identity() const {
  // Made anew (uv venv) it is another environment, whatever its path.
  const fs::path config = uv_project_dir() / ".venv" / "pyvenv.cfg";
  struct stat st {};
  if (::stat(config.c_str(), &st) != 0) return "none";
  return hex_digest(config.string() + "\t" + std::to_string(st.st_ino) + "\t" + std::to_string(st.st_size) + "\t" +
                    std::to_string(mtime_ns(st)));
}

std::string PluginInstaller::record_key(const fs::path& package) const {
  if (same_path(package.parent_path(), plugins_root_)) return package.filename().string();
  std::error_code ec;
  const fs::path absolute = fs::weakly_canonical(package, ec);
  return (ec ? package : absolute).string();
}

std::vector<std::string> recorded_setup_failures(const fs::path& plugins_root, const std::string& package_folder,
                                                 std::string* why) {
  const ordered_json record = read_record(plugins_root, why);
  const auto entries = record.find(package_folder);
  return entries == record.end() ? std::vector<std::string>() : summaries_of(*entries);
}

std::vector<RecordedSetupFailures> recorded_setup_failures(const fs::path& plugins_root, std::string* why) {
  std::vector<RecordedSetupFailures> all;
  const ordered_json record = read_record(plugins_root, why);
  for (const auto& [package, entries] : record.items()) {
    auto summaries = summaries_of(entries);
    if (!summaries.empty()) all.push_back({package, std::move(summaries)});
  }
  return all;
}

void PluginInstaller::note_setup_failure(const fs::path& deps_folder, std::vector<SetupFailure>& failures,
                                         SetupStep step, std::optional<int> exit_status, std::string why,
                                         const std::string& output, const std::optional<InstallErrorReport>& error) {
  log_error(output, "", error);
  SetupFailure failure;
  failure.package = package_of(deps_folder).filename().string();
  failure.step = std::move(step);
  failure.exit_status = exit_status;
  // It is shown in a box and on a card, and may quote what a command said.
  failure.why = excerpt(blank_secrets(why), 400, 100);
  failure.output_head = output_head(output);
  failure.log = failure_log_path();
  print(std::string(TAG) + "Setup of " + failure.package + " incomplete: " + failure.headline());
  setup_failures_.push_back(failure);
  failures.push_back(std::move(failure));
}

std::optional<std::vector<std::string>> PluginInstaller::standing_setup_failures(const fs::path& deps_folder,
                                                                                 bool* recorded) const {
  if (recorded) *recorded = false;
  const fs::path package = package_of(deps_folder);
  const ordered_json record = read_record(plugins_root_, nullptr);
  const auto entries = record.find(record_key(package));
  if (entries == record.end() || !entries->is_array()) return std::nullopt;
  const std::string key = folder_key(package, deps_folder);
  std::vector<std::string> standing;
  std::string fingerprint, environment;
  for (const auto& entry : *entries) {
    if (!entry.is_object() || entry.value("folder", std::string()) != key) continue;
    if (recorded) *recorded = true;
    // One the record cannot tie to this copy and this environment is tried.
    const auto recorded_fingerprint = entry.find("fingerprint");
    const auto recorded_environment = entry.find("environment");
    if (recorded_fingerprint == entry.end() || !recorded_fingerprint->is_string() ||
        recorded_environment == entry.end() || !recorded_environment->is_string())
      return std::nullopt;
    if (fingerprint.empty()) {
      fingerprint = folder_fingerprint(deps_folder);
      environment = environment_identity();
    }
    if (recorded_fingerprint->get<std::string>() != fingerprint ||
        recorded_environment->get<std::string>() != environment)
      return std::nullopt;
    if (const auto summary = entry.find("summary"); summary != entry.end() && summary->is_string())
      standing.push_back(summary->get<std::string>());
  }
  if (standing.empty()) return std::nullopt;
  return standing;
}

void PluginInstaller::record_setup_failures(const fs::path& deps_folder, const std::vector<SetupFailure>& failures) {
  const fs::path package = package_of(deps_folder);
  std::string why;
  ordered_json record = read_record(plugins_root_, &why);
  if (!why.empty()) print(TAG + why + " (it is written anew)");
  const std::string name = record_key(package);
  const std::string key = folder_key(package, deps_folder);
  ordered_json kept = ordered_json::array();
  if (const auto old = record.find(name); old != record.end() && old->is_array())
    for (const auto& entry : *old)
      if (entry.is_object() && entry.value("folder", std::string()) != key) kept.push_back(entry);
  if (!failures.empty()) {
    // What the failures were of: at the next start they stand as long as
    // both are the same.
    const std::string fingerprint = folder_fingerprint(deps_folder);
    const std::string environment = environment_identity();
    for (const auto& failure : failures)
      kept.push_back({{"folder", key},
                      {"summary", failure.summary()},
                      {"fingerprint", fingerprint},
                      {"environment", environment}});
  }
  if (kept.empty() && !record.contains(name) && why.empty()) return;
  if (kept.empty())
    record.erase(name);
  else
    record[name] = kept;
  try {
    write_json_atomically(setup_failures_path(plugins_root_), record);
  } catch (const std::exception& e) {
    print(std::string(TAG) + "Could not record the failed setup of " + name + ": " + e.what());
  }
}

void PluginInstaller::forget_setup_failures(const std::string& package_folder) {
  std::string why;
  ordered_json record = read_record(plugins_root_, &why);
  if (!why.empty()) print(TAG + why + " (it is written anew)");
  if (!record.erase(package_folder) && why.empty()) return;
  try {
    write_json_atomically(setup_failures_path(plugins_root_), record);
  } catch (const std::exception& e) {
    print(std::string(TAG) + "Could not update the record of failed setups: " + e.what());
  }
}

void PluginInstaller::forget_failures_of_missing_packages() {
  std::string why;
  ordered_json record = read_record(plugins_root_, &why);
  if (!why.empty()) return;
  std::vector<std::string> gone;
  for (const auto& [key, entries] : record.items()) {
    const fs::path package = key.find('/') == std::string::npos ? plugins_root_ / key : fs::path(key);
    std::error_code ec;
    if (!fs::is_directory(package, ec)) gone.push_back(key);
  }
  if (gone.empty()) return;
  for (const auto& key : gone) record.erase(key);
  try {
    write_json_atomically(setup_failures_path(plugins_root_), record);
  } catch (const std::exception& e) {
    print(std::string(TAG) + "Could not update the record of failed setups: " + e.what());
  }
}

}  // namespace quorvel
