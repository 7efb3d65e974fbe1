#pragma once
// The manifest request of a card's Download or Update button, on a worker
// thread, so the window keeps answering while the service takes its time.

#include <nlohmann/json.hpp>
#include <string>

#include "ui/plugins/store_worker.h"

namespace quorvel {
class ApiClient;
namespace ui::plugin_manager {

class PluginManifestThread : public StoreWorker {
  Q_OBJECT
 public:
  PluginManifestThread(ApiClient& api_client, std::string plugin_id);

 Q_SIGNALS:
  // Once: the manifest object, or ok false (and an empty object) when there
  // is none.
  void manifest_ready(bool ok, const nlohmann::ordered_json& manifest);

 protected:
  void run() override;

 private:
  ApiClient& api_client_;
  const std::string plugin_id_;
};

}  // namespace ui::plugin_manager
}  // namespace quorvel
