#pragma once
// Version strings of plug-ins and the application, and the compatibility
// expressions of a plug-in's versions: "2026.1.0+" (that version and later),
// "2026.1.0-2026.3.5" (a range, both ends included), "2026.1.0;2026.2.4"
// (exactly those), a single version, or nothing (every version).
// Python: Quorvel.core.version_compatibility.VersionCompatibility.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "services/plugin_errors.h"

namespace quorvel {

// One part of a version: a decimal integer of any length, kept as its
// digits so that no part can overflow.
struct VersionPart {
  bool negative = false;
  std::string digits;  // no leading zeros; "0" for zero
  bool operator==(const VersionPart&) const = default;
};
using Version = std::vector<VersionPart>;

// Element by element; the shorter of two equal prefixes is the lesser.
int compare_versions(const Version& a, const Version& b);

class VersionCompatibility {
 public:
  VersionCompatibility() = delete;

  // Throws PluginValueError "Empty version string: '<text>'" or "Invalid
  // version string: '<text>'" (the text as given).
  static Version parse_version(const std::string& version_str);
  // True when `app_version` satisfies `compatibility` (none, empty or blank:
  // always). A malformed version on either side throws PluginValueError.
  static bool is_compatible(const std::optional<std::string>& compatibility, const std::string& app_version);
  // The position in `versions` (catalogue entries with "version" and an
  // optional "compatibility") of the newest entry `app_version` can take,
  // the first listed among equals; none when no entry is compatible. An
  // entry whose compatibility or version is malformed or not text is passed
  // over.
  static std::optional<size_t> best_compatible_index(const nlohmann::ordered_json& versions,
                                                     const std::string& app_version);
  static std::optional<nlohmann::ordered_json> find_best_compatible_version(const nlohmann::ordered_json& versions,
                                                                            const std::string& app_version);
};

}  // namespace quorvel
