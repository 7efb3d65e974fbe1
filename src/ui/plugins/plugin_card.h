#pragma once
// The card of one plug-in in a plug-in manager tab: its name, version and
// description, a note when the application cannot take it, and the button of
// its state (Download, Update, Install, Uninstall, System). A card made from
// a catalogue or downloaded record compares the record's version with the
// local copy's and turns itself into an update offer when the record's is newer.

#include <QFrame>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "ui/plugins/plugin_manager_support.h"

class QPushButton;
class QLabel;

namespace quorvel::ui::plugin_manager {

class PluginCard : public QFrame {
  Q_OBJECT
 public:
  PluginCard(PluginRecord plugin_data, QString state = "available", QWidget* parent = nullptr,
             std::optional<fs::path> local_path = std::nullopt,
             std::optional<std::string> update_version = std::nullopt, SetupPtr setup = nullptr,
             WorkerSet* workers = nullptr);

  void setup_ui();
  void _setup_button(const ordered_json& btn_theme);
  QString _default_style(const ordered_json& btn_theme) const;
  QString _uninstall_style(const ordered_json& btn_theme) const;
  // Download and Update: the manifest (on a worker), the newest compatible
  // version, the metadata file, then download_requested.
  void _handle_download_click();
  void set_update_available(const QString& latest_version);

  const PluginRecord& plugin_data() const { return plugin_data_; }
  const QString& state() const { return state_; }
  const std::optional<std::string>& update_version() const { return update_version_; }
  const fs::path& plugin_path() const { return plugin_path_; }
  const QString& plugin_name() const { return plugin_name_; }
  // The id as text; empty when the record has none.
  std::string plugin_id() const;
  const std::optional<ordered_json>& plugin_id_value() const { return plugin_id_; }
  const QString& description() const { return description_; }
  const std::string& version() const { return version_; }
  const std::optional<std::string>& compatibility() const { return compatibility_; }
  // What the installer recorded of the failed setup of the card's installed
  // package (empty when nothing failed), shown on the card with a Retry.
  const std::vector<std::string>& setup_failures() const { return setup_failures_; }
  // Why the installed copy's manifest could not be read, shown on the card
  // ("The manifest other.json cannot be read: ..."); empty when it could.
  const QString& record_note() const { return record_note_; }
  // Names the catalogue's compatibility of this plug-in on the card when it
  // cannot be read (the Installed tab learns it from its update check).
  void show_catalogue_compatibility(const std::string& compatibility);
  bool is_compatible() const { return is_compatible_; }
  // False for a record whose id may not become a path or a request.
  bool id_is_valid() const { return id_valid_; }
  // An installed package folder whose id cannot become a request (a name
  // no store id can be): it is removed by its folder all the same.
  bool removable_by_folder() const;
  bool request_pending() const { return request_pending_; }
  // Whether the card waits for the manifest that says if the newer version
  // the catalogue lists can be taken (update_check_done when it is known).
  bool update_check_pending() const { return update_check_pending_; }
  QPushButton* action_btn() const { return action_btn_; }
  QPushButton* delete_btn() const { return delete_btn_; }
  // "Retry Setup", on a card whose package's setup failed.
  QPushButton* retry_btn() const { return retry_btn_; }

 Q_SIGNALS:
  void download_requested(const QString& path);
  void install_requested(const QString& path);
  void uninstall_requested(const QString& path);
  void delete_requested(const QString& path);
  void retry_requested(const QString& path);
  void update_check_done();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void build_folder_card(const fs::path& path);
  void build_entry_card(const ordered_json& entry, const std::optional<fs::path>& local_path);
  void continue_download(const ordered_json& manifest);
  // The recorded setup failures of an installed package folder.
  void read_setup_failures(const fs::path& folder);
  // The installed copy's manifest; what could not be read of it and its
  // compatibility are kept for the card.
  std::optional<ordered_json> read_manifest(const fs::path& folder);
  void fit_height();
  // What a download fetches, chosen as the download chooses: where the
  // manifest lists versions, the newest one this application can take (none
  // when none can: empty version); else the card's update or own version.
  // Throws where the manifest's compatible versions cannot be read.
  struct DownloadChoice {
    bool from_manifest = false;
    std::optional<ordered_json> best;
    std::string version;
  };
  DownloadChoice download_choice(const ordered_json& manifest) const;
  // An update the catalogue entry alone offers: its version, where its
  // compatibility lets this application take it (one that cannot be read
  // does not); prints which.
  bool entry_offers_update(const std::string& api_version) const;
  // Asks for the manifest; the card becomes an update offer only for a
  // version the download would fetch that is newer than the local one.
  void check_manifest_for_update(const std::string& api_version, const std::string& local_version);

  SetupPtr setup_;
  WorkerSet* workers_ = nullptr;
  PluginRecord plugin_data_;
  QString state_;
  std::optional<std::string> update_version_;
  const ordered_json pm_theme_;
  fs::path plugin_path_;
  QString plugin_name_;
  std::optional<ordered_json> plugin_id_;
  QString description_;
  std::string version_;
  std::optional<std::string> compatibility_;
  std::vector<std::string> setup_failures_;
  QString record_note_;
  std::optional<std::string> manifest_compatibility_;
  std::string manifest_file_;
  bool is_compatible_ = true;
  bool id_valid_ = true;
  bool request_pending_ = false;
  bool update_check_pending_ = false;
  QPushButton* action_btn_ = nullptr;
  QPushButton* delete_btn_ = nullptr;
  QPushButton* retry_btn_ = nullptr;
  QLabel* compatibility_note_ = nullptr;
};

}  // namespace quorvel::ui::plugin_manager
