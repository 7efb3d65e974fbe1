/*
 * Merges translation files into one JSON document per language and answers text look-ups from it
 * under a mutex. A language change reads its files into a fresh document without the lock, then
 * swaps that in and rebuilds an index of raw pointers to its node entries within one locked
 * section. A look-up goes from the index to the node entry and on to the text, a null pointer
 * standing for "absent" at each step. Results leave as copies, so no caller holds a pointer into a
 * document that the next change destroys.
 */
#include "foundation/localization_manager.h"

#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/data_store_internal.h"
#include "foundation/diagnostic_line.h"
#include "foundation/regular_file.h"

#include <iostream>

namespace quorvel {
namespace {

using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Opening, parsing and merging one file: a failure skips the file, silently
// but for one too large to be read at all.
void merge_file(ordered_json& target, const fs::path& file) {
  std::error_code ec;
  // With the error code, a path that cannot be checked counts as missing instead of throwing.
  if (!fs::exists(file, ec)) return;
  std::string error;
  data_store_internal::ReadFailure failure{};
  auto doc = data_store_internal::read_json_file(file, &error, &failure, MAX_PLUGIN_JSON_BYTES);
  // A top level that is a list or a plain value is dropped here, because deep_merge works by key.
  if (doc && doc->is_object()) LocalizationManager::deep_merge(target, *doc);
  if (!doc && failure == data_store_internal::ReadFailure::too_large)
    diagnostic() << "Skipping translations file '" << file.string() << "': " << error;
}

// Null in gives null out, so calls can be nested without checks between them. The result points
// into `object` and holds only while that stays unchanged.
const ordered_json* child(const ordered_json* object, const std::string& key) {
  if (!object || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// An empty text is still a value: it comes back as "", not as absent.
std::optional<std::string> text_of(const ordered_json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string saved_locale() {
  // `language` below points into this document, so `settings` has to stay in scope until the text
  // is copied.
  DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  const ordered_json* language = child(child(settings.get(), "window"), "language");
  return (language && language->is_string()) ? language->get<std::string>() : std::string("en");
}

}  // namespace

LocalizationManager& LocalizationManager::get_instance() {
  // The static's initialiser runs once, and threads that arrive meanwhile wait for it. Nothing
  // called inside it may call get_instance() again.
  static LocalizationManager* instance = [] {
    const Constants& c = constants();
    // Never destroyed: receivers may still be connected at exit.
    return new LocalizationManager(
        LocalizationSources{c.CONFIG_PATH, {c.BUNDLED_PLUGINS_PATH, c.PLUGINS_PATH, c.USER_PLUGINS_PATH}},
        saved_locale());
  }();
  return *instance;
}

LocalizationManager::LocalizationManager(LocalizationSources sources, const std::string& locale_code)
    : QObject(nullptr), sources_(std::move(sources)) {
  // No lock is needed, as no other thread can know the object yet. The index comes second because
  // it points into `translations_`.
  translations_ = load_locale(locale_code);
  index_nodes();
  current_locale_ = locale_code;
}

void LocalizationManager::deep_merge(ordered_json& target, const ordered_json& source) {
  for (auto it = source.begin(); it != source.end(); ++it) {
    auto existing = target.find(it.key());
    // With {"a":{"x":1,"y":2}} as target, a source {"a":{"y":3}} gives {"a":{"x":1,"y":3}}, while
    // {"a":"t"} replaces the whole object.
    if (it.value().is_object() && existing != target.end() && existing->is_object())
      deep_merge(*existing, it.value());
    else
      target[it.key()] = it.value();
  }
}

// Touches only `sources_`, which is not changed after construction, so it can run without the
// mutex.
ordered_json LocalizationManager::load_locale(const std::string& locale_code) const {
  ordered_json merged = ordered_json::object();
  const std::string file_name = locale_code + ".json";
  merge_file(merged, sources_.config_folder / "locales" / file_name);
  for (const auto& root : sources_.package_roots) {
    std::error_code ec;
    if (!fs::exists(root, ec)) continue;
    // A root that cannot be listed, or an entry whose kind cannot be told,
    // is passed over: every other file still applies.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      // Kept apart from `ec`, which ends the loop: one unreadable entry must not stop the listing.
      std::error_code type_ec;
      if (it->is_directory(type_ec)) merge_file(merged, it->path() / "locales" / file_name);
    }
  }
  return merged;
}

std::string LocalizationManager::get_locale() const {
  std::lock_guard lock(mutex_);
  return current_locale_;
}

void LocalizationManager::set_locale(const std::string& locale_code) {
  {
    std::lock_guard lock(mutex_);
    if (locale_code == current_locale_) return;
    current_locale_ = locale_code;
  }
  // Read outside the lock so that look-ups on other threads do not wait for the disk; until the
  // swap they still answer from the previous document.
  ordered_json loaded = load_locale(locale_code);
  {
    std::lock_guard lock(mutex_);
    // The assignment destroys the old values that `node_entries_` points to, so the index must be
    // rebuilt before the lock is released.
    translations_ = std::move(loaded);
    index_nodes();
  }
  // Emitted after unlocking: a directly connected receiver runs inside this call, and its look-ups
  // would deadlock on the non-recursive mutex.
  Q_EMIT locale_changed(QString::fromStdString(locale_code));
}

// Outside the constructor the caller holds `mutex_`. Clearing first leaves an empty index when the
// document has no "nodes" object.
void LocalizationManager::index_nodes() {
  node_entries_.clear();
  const ordered_json* nodes = child(&translations_, "nodes");
  if (!nodes || !nodes->is_object()) return;
  node_entries_.reserve(nodes->size());
  // These addresses last only until `translations_` is next modified, so any change to it needs a
  // new index.
  for (auto it = nodes->begin(); it != nodes->end(); ++it) node_entries_.try_emplace(it.key(), &it.value());
}

const ordered_json* LocalizationManager::node_entry(const std::string& node_type) const {
  auto it = node_entries_.find(node_type);
  return it == node_entries_.end() ? nullptr : it->second;
}

std::optional<std::string> LocalizationManager::node_text(const std::string& node_type, const char* key) const {
  std::lock_guard lock(mutex_);
  return text_of(child(node_entry(node_type), key));
}

std::optional<std::string> LocalizationManager::get_node_name(const std::string& node_type) const {
  return node_text(node_type, "name");
}

std::optional<std::string> LocalizationManager::get_node_description(const std::string& node_type) const {
  return node_text(node_type, "description");
}

// The caller holds `mutex_` and keeps it while using the returned pointer.
const ordered_json* LocalizationManager::port_entry(const std::string& node_type, const std::string& port_name,
                                                    const std::string& port_kind) const {
  return child(child(node_entry(node_type), port_kind), port_name);
}

std::optional<std::string> LocalizationManager::get_port_name(const std::string& node_type,
                                                              const std::string& port_name,
                                                              const std::string& port_kind) const {
  std::lock_guard lock(mutex_);
  const ordered_json* entry = port_entry(node_type, port_name, port_kind);
  if (entry && entry->is_string()) return entry->get<std::string>();
  if (entry && entry->is_object()) return text_of(child(entry, "name"));
  return std::nullopt;
}

std::optional<std::string> LocalizationManager::get_port_tooltip(const std::string& node_type,
                                                                 const std::string& port_name,
                                                                 const std::string& port_kind) const {
  std::lock_guard lock(mutex_);
  const ordered_json* entry = port_entry(node_type, port_name, port_kind);
  // A text entry falls through to absent, as does an object whose "tooltip" is missing or not
  // text.
  if (entry && entry->is_object()) return text_of(child(entry, "tooltip"));
  return std::nullopt;
}

ordered_json LocalizationManager::translations() const {
  std::lock_guard lock(mutex_);
  return translations_;
}

}  // namespace quorvel
