#include "ui/plugins/plugin_update_checker_thread.h"

#include "foundation/api_client.h"
#include "services/plugin_service.h"
#include "services/version_compatibility.h"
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
  for (const auto& [id, version] : installed_) {
    if (is_cancelled()) return;
    // An id that may not become a request segment is never sent.
    if (!is_valid_plugin_id(id)) continue;
    try {
      const ordered_json manifest = fetch_plugin_manifest(api_client_, id, cancel_flag());
      if (!manifest.is_object()) continue;
      ordered_json versions = manifest.value("versions", ordered_json::array());
      if (!versions.is_array()) continue;
      auto best = VersionCompatibility::find_best_compatible_version(versions, app_version_);
      if (!best || !best->is_object() || !(*best)["version"].is_string()) continue;
      const std::string latest = (*best)["version"].get<std::string>();
      if (_is_newer(latest, version)) updates.insert(QString::fromStdString(id), QString::fromStdString(latest));
    } catch (const std::exception&) {
      // Only this plug-in goes without an offer.
    }
  }
  Q_EMIT updates_found(updates);
}

}  // namespace quorvel::ui::plugin_manager
