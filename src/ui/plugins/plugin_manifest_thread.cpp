#include "ui/plugins/plugin_manifest_thread.h"

#include "foundation/api_client.h"
#include "services/plugin_service.h"

namespace quorvel::ui::plugin_manager {

PluginManifestThread::PluginManifestThread(ApiClient& api_client, std::string plugin_id)
    : api_client_(api_client), plugin_id_(std::move(plugin_id)) {}

void PluginManifestThread::run() {
  try {
    const ordered_json manifest = fetch_plugin_manifest(api_client_, plugin_id_, cancel_flag());
    if (manifest.is_object()) {
      Q_EMIT manifest_ready(true, manifest);
      return;
    }
  } catch (const std::exception&) {
  }
  Q_EMIT manifest_ready(false, ordered_json::object());
}

}  // namespace quorvel::ui::plugin_manager
