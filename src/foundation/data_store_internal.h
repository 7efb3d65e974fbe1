#pragma once
// Pieces of the data store shared by its own source files and its tests;
// not for other areas (use data_manager.h).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_set>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvel::data_store_internal {

namespace fs = std::filesystem;

enum class ReadFailure { not_found, syntax, too_large, other };

// Reads a UTF-8 JSON file as Python's json.load would: invalid UTF-8 and a
// byte-order mark are errors. On failure returns nullopt with a reason.
// With a `max_bytes` only a regular file of at most that size is read (a
// larger one is refused before a byte of it is read: too_large).
std::optional<nlohmann::ordered_json> read_json_file(const fs::path& path, std::string* error,
                                                     ReadFailure* failure = nullptr,
                                                     std::optional<std::uint64_t> max_bytes = std::nullopt);
// Byte offset of the first invalid UTF-8 sequence, if any.
std::optional<size_t> first_invalid_utf8(const std::string& text);

// The key table look-up without the store's first-use set-up (which itself
// builds the catalogue through it).
std::optional<fs::path> lookup_data_file(const std::string& key);

// Under a test table the theme fallback is off; this turns it on with the
// given shipped theme (nullopt: off again).
void set_shipped_theme_for_testing(std::optional<fs::path> path);

// Under a test table settings are served as read; this turns the fall-back
// to the shipped settings (and the repair of a damaged file) on or off.
void set_settings_repair_for_testing(bool on);

// Why a definition (by its catalogue identifier) is left out of the
// catalogue; none: it is listed.
using DefinitionFilter = std::function<std::optional<std::string>(const std::string& catalogue_id)>;
// DataManager::process_node_file, with definitions `left_out` names left
// out with a line saying why (before they are recorded as seen).
void process_node_file(const fs::path& json_file, const std::string& prefix, nlohmann::ordered_json& data,
                       std::unordered_set<std::string>& seen, const DefinitionFilter& left_out);

// The catalogue build without its outer guard (throws on a failure that
// escapes the build's own handling).
void build_catalogue();

// The preload over explicit roots (the public one passes the constants).
void preload_plugin_modules(const fs::path& plugins_root, const fs::path& user_plugins_root,
                            const fs::path& config_root);

}  // namespace quorvel::data_store_internal
