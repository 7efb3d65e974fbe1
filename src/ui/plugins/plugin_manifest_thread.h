#pragma once
// The manifest request of a card's Download or Update button, on a worker
// thread, so the window keeps answering while the service takes its time.

#include <QString>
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
  // Once: the manifest object as JSON text, or ok false when there is none.
  void manifest_ready(bool ok, const QString& manifest_json);

 protected:
  void run() override;

 private:
  ApiClient& api_client_;
  const std::string plugin_id_;
};

}  // namespace ui::plugin_manager
}  // namespace quorvel
