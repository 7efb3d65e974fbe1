#include "ui/plugins/plugin_update_checker_thread.h"

#include "foundation/api_client.h"
#include "services/plugin_service.h"
#include "ui/plugins/plugin_manager_support.h"

namespace quorvel::ui::plugin_manager {

PluginUpdateCheckerThread::PluginUpdateCheckerThread(ApiClient& api_client, Installed installed_plugins_info,
                                                     std::string app_version)
    : api_client_(api_client), installed_(std::move(installed_plugins_info)), app_version_(std::move(app_version)) {}

bool PluginUpdateCheckerThread::_is_newer(const std::string& latest, const std::string& current) {
  return plugin_version_is_newer(latest, current);
}

void PluginUpdateCheckerThread::run() {
  QVariantMap updates;
  // Asked for once: it decides where a manifest lists no versions, and its
  // compatibility texts go onto the cards.
  ordered_json catalogue = ordered_json::array();
  try {
    catalogue = fetch_plugin_catalogue(api_client_, cancel_flag());
  } catch (const std::exception&) {
  }
  auto entry_of = [&](const std::string& id) -> std::optional<ordered_json> {
    if (catalogue.is_array())
      for (const auto& entry : catalogue)
        if (entry.is_object() && entry.contains("id") && id_text(entry["id"]) == id) return entry;
    return std::nullopt;
  };
  if (is_cancelled()) return;
  QVariantMap compatibilities;
  for (const auto& [id, version] : installed_) {
    const auto entry = entry_of(id);
    if (entry && entry->contains("compatibility") && !(*entry)["compatibility"].is_null())
      compatibilities.insert(QString::fromStdString(id), QString::fromStdString(id_text((*entry)["compatibility"])));
  }
  if (!compatibilities.isEmpty()) Q_EMIT catalogue_compatibilities(compatibilities);
  for (const auto& [id, version] : installed_) {
    if (is_cancelled()) return;
    // An id that may not become a request segment is never sent.
    if (!is_valid_plugin_id(id)) continue;
    try {
      ordered_json manifest = ordered_json::object();
      try {
        manifest = fetch_plugin_manifest(api_client_, id, cancel_flag());
      } catch (const std::exception&) {
        // As the store's card: the catalogue entry decides.
      }
      if (is_cancelled()) return;
      const auto listed = manifest.is_object() ? manifest.find("versions") : manifest.end();
      const bool lists_versions =
          manifest.is_object() && listed != manifest.end() && listed->is_array() && !listed->empty();
      const auto offered =
          offered_update(manifest, lists_versions ? std::nullopt : entry_of(id), version, app_version_);
      if (offered) updates.insert(QString::fromStdString(id), QString::fromStdString(*offered));
    } catch (const std::exception&) {
      // Only this plug-in goes without an offer.
    }
  }
  Q_EMIT updates_found(updates);
}

}  // namespace quorvel::ui::plugin_manager
