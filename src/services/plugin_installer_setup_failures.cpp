// The failed steps of a package's setup: how they read in a box and on a
// card, and their record beside the packages, so a card still says it after
// the store was closed and at every later start.

#include <algorithm>

#include "foundation/data_store_internal.h"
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

std::string shown_command(const std::vector<std::string>& cmd) {
  std::vector<std::string> shown;
  for (const auto& arg : cmd) shown.push_back(cut(arg, 80));
  return bracketed(shown);
}

}  // namespace plugin_installer_internal

namespace {

std::string outcome(const SetupFailure& f) {
  return f.exit_status ? " exited with status " + std::to_string(*f.exit_status) + "." : " failed: " + f.why;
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

}  // namespace

std::vector<std::string> recorded_setup_failures(const fs::path& plugins_root, const std::string& package_folder,
                                                 std::string* why) {
  std::vector<std::string> summaries;
  const ordered_json record = read_record(plugins_root, why);
  const auto entries = record.find(package_folder);
  if (entries == record.end() || !entries->is_array()) return summaries;
  for (const auto& entry : *entries) {
    const auto summary = entry.is_object() ? entry.find("summary") : entry.end();
    if (entry.is_object() && summary != entry.end() && summary->is_string())
      summaries.push_back(summary->get<std::string>());
  }
  return summaries;
}

void PluginInstaller::note_setup_failure(const fs::path& deps_folder, std::vector<SetupFailure>& failures,
                                         SetupStep step, std::optional<int> exit_status, std::string why,
                                         const std::string& output, const std::optional<InstallErrorReport>& error) {
  log_error(output, "", error);
  SetupFailure failure;
  failure.package = package_of(deps_folder).filename().string();
  failure.step = std::move(step);
  failure.exit_status = exit_status;
  failure.why = std::move(why);
  failure.output_head = output_head(output);
  failure.log = failure_log_path();
  print(std::string(TAG) + "Setup of " + failure.package + " incomplete: " + failure.headline());
  setup_failures_.push_back(failure);
  failures.push_back(std::move(failure));
}

void PluginInstaller::record_setup_failures(const fs::path& deps_folder, const std::vector<SetupFailure>& failures) {
  const fs::path package = package_of(deps_folder);
  std::error_code ec;
  // Only the packages of this root have cards that read it.
  if (!same_path(package.parent_path(), plugins_root_)) return;
  std::string why;
  ordered_json record = read_record(plugins_root_, &why);
  if (!why.empty()) print(TAG + why + " (it is written anew)");
  const std::string name = package.filename().string();
  const std::string key = folder_key(package, deps_folder);
  ordered_json kept = ordered_json::array();
  if (const auto old = record.find(name); old != record.end() && old->is_array())
    for (const auto& entry : *old)
      if (entry.is_object() && entry.value("folder", std::string()) != key) kept.push_back(entry);
  for (const auto& failure : failures) kept.push_back({{"folder", key}, {"summary", failure.summary()}});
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

}  // namespace quorvel
