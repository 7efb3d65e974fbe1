#pragma once
// Read access to the theme document and the one application style sheet made
// from it. The program entry builds the palette with get_theme_value and then
// calls apply_theme(app) once at start-up.

#include <QObject>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/data_manager.h"

namespace quorvel {

// A member the theme must hold is missing (or is not an object where one is
// expected); key() is the member's dotted path.
class ThemeKeyError : public std::runtime_error {
 public:
  explicit ThemeKeyError(std::string key, const std::string& problem = "is missing")
      : std::runtime_error("theme member '" + key + "' " + problem), key_(std::move(key)) {}
  const std::string& key() const { return key_; }

 private:
  std::string key_;
};

class ThemeManager {
 public:
  // The theme document as the store served it the first time this was
  // called (the program calls it early at start-up); the same object for the
  // rest of the process: in-place changes show, a later re-read does not.
  static DataDocument app_theme();

  // Over app_theme(). Throws ThemeKeyError when the document has no object
  // "global" with a member "metrics".
  ThemeManager();
  explicit ThemeManager(DataDocument theme);

  const DataDocument& theme_data() const { return theme_data_; }
  const ordered_json& metrics() const { return *metrics_; }

  // The member `key` of global.metrics; ThemeKeyError when absent.
  const ordered_json& get_metric(const std::string& key) const;

  // The value at `keys` (outermost first; none: the whole document), or
  // `default_value` as soon as a key is missing. Throws std::invalid_argument
  // "Cannot traverse into non-dict value at key '<key>'" when a value that is
  // not an object is met before a key.
  std::optional<ordered_json> get_theme_value(const std::vector<std::string>& keys) const;
  ordered_json get_theme_value(const std::vector<std::string>& keys, const ordered_json& default_value) const;

  // The application style sheet (26 rules). Throws ThemeKeyError naming the
  // first required member that is missing; never returns partial text.
  std::string get_application_stylesheet() const;

  // Sets the style sheet on the application object (its "styleSheet"
  // property, so the core library needs no widgets). On a failure the
  // exception passes on and the application keeps its old style sheet.
  void apply_theme(QObject* app) const;

 private:
  DataDocument theme_data_;
  const ordered_json* metrics_ = nullptr;
};

}  // namespace quorvel
