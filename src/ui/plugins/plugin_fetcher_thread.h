#pragma once
// Fetches the plug-in catalogue on a worker thread: through the sign-in
// service's client, or the staging catalogue in pre-release mode.

#include <QString>
#include <nlohmann/json.hpp>

#include "ui/plugins/store_worker.h"

namespace quorvel {
class ApiClient;
namespace ui::plugin_manager {

class PluginFetcherThread : public StoreWorker {
  Q_OBJECT
 public:
  PluginFetcherThread(ApiClient& api_client, bool use_staging = false);

  ApiClient& api_client() const { return api_client_; }
  bool use_staging() const { return use_staging_; }

 Q_SIGNALS:
  // Once, at the end of run: the catalogue array (empty on a failure), or
  // the reason; `service_failed` when the service was reached and failed (an
  // error status, an answer that is no catalogue), not the connection.
  void finished(bool success, const nlohmann::ordered_json& data, const QString& error, bool service_failed);

 protected:
  void run() override;

 private:
  ApiClient& api_client_;
  const bool use_staging_;
};

}  // namespace ui::plugin_manager
}  // namespace quorvel
