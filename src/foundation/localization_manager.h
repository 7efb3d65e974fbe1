#pragma once
// The translation store: the texts of the active language merged from
// config/locales/<code>.json and from locales/<code>.json of every folder
// directly under the default, installation plug-in and user plug-in package
// roots (in that order; later files win key by key). Look-ups read only the
// merged document. Python: Quorvel.managers.localization_manager.

#include <QObject>
#include <QString>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel {

// Where the translation files are looked for.
struct LocalizationSources {
  std::filesystem::path config_folder;               // holds locales/<code>.json
  std::vector<std::filesystem::path> package_roots;  // each folder directly inside holds locales/
};

class LocalizationManager : public QObject {
  Q_OBJECT
 public:
  // The one store of the process, created on the first call with the
  // language saved under window.language of the settings ("en" when absent,
  // or when window is not an object or language not a text).
  static LocalizationManager& get_instance();

  // A separate store over explicit folders (tests); the program uses
  // get_instance().
  LocalizationManager(LocalizationSources sources, const std::string& locale_code);

  std::string get_locale() const;
  // Loads `locale_code` and emits locale_changed, unless it is the active
  // code. A code without any file leaves every look-up absent.
  void set_locale(const std::string& locale_code);

  // nodes -> node_type -> name / description. The node type is compared
  // exactly (with its root prefix). Absent when missing or not text.
  std::optional<std::string> get_node_name(const std::string& node_type) const;
  std::optional<std::string> get_node_description(const std::string& node_type) const;
  // nodes -> node_type -> port_kind ("parameters", "outputs", "entry",
  // "exit") -> port_name: a text entry is the name (and has no tooltip); an
  // object entry gives its "name" / "tooltip".
  std::optional<std::string> get_port_name(const std::string& node_type, const std::string& port_name,
                                           const std::string& port_kind = "parameters") const;
  std::optional<std::string> get_port_tooltip(const std::string& node_type, const std::string& port_name,
                                              const std::string& port_kind = "parameters") const;

  // A copy of the merged document of the active language.
  nlohmann::ordered_json translations() const;

  // Merges `source` into `target` in place: objects meeting objects merge,
  // anything else replaces (arrays are never joined).
  static void deep_merge(nlohmann::ordered_json& target, const nlohmann::ordered_json& source);

 Q_SIGNALS:
  void locale_changed(const QString& locale_code);

 private:
  nlohmann::ordered_json load_locale(const std::string& locale_code) const;
  const nlohmann::ordered_json* port_entry(const std::string& node_type, const std::string& port_name,
                                           const std::string& port_kind) const;
  std::optional<std::string> node_text(const std::string& node_type, const char* key) const;
  // Node entries by type: the merged document's object lookup is linear, and
  // the palette asks for every catalogue entry on each keystroke.
  void index_nodes();
  const nlohmann::ordered_json* node_entry(const std::string& node_type) const;

  LocalizationSources sources_;
  mutable std::mutex mutex_;  // look-ups may come from the compile thread
  std::string current_locale_ = "en";
  nlohmann::ordered_json translations_ = nlohmann::ordered_json::object();
  std::unordered_map<std::string, const nlohmann::ordered_json*> node_entries_;  // into translations_
};

}  // namespace quorvel
