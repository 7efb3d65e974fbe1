#include "ui/plugin_manager/plugin_fetcher_thread.h"

#include "foundation/api_client.h"
#include "services/plugin_service.h"

namespace quorvel::ui::plugin_manager {

PluginFetcherThread::PluginFetcherThread(ApiClient& api_client, bool use_staging)
    : api_client_(api_client), use_staging_(use_staging) {}

void PluginFetcherThread::run() {
  try {
    ordered_json data = use_staging_ ? fetch_staging_plugin_catalogue() : fetch_plugin_catalogue(api_client_);
    // Valid JSON that is no list of records is no catalogue.
    if (!data.is_array()) throw std::runtime_error("Unexpected catalogue answer");
    Q_EMIT finished(true, QString::fromStdString(data.dump()), QString());
  } catch (const std::exception& error) {
    Q_EMIT finished(false, QStringLiteral("[]"), QString::fromStdString(error.what()));
  }
}

}  // namespace quorvel::ui::plugin_manager
