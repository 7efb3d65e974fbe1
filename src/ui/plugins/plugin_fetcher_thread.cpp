#include "ui/plugins/plugin_fetcher_thread.h"

#include "foundation/api_client.h"
#include "services/plugin_service.h"

namespace quorvel::ui::plugin_manager {

PluginFetcherThread::PluginFetcherThread(ApiClient& api_client, bool use_staging)
    : api_client_(api_client), use_staging_(use_staging) {}

void PluginFetcherThread::run() {
  try {
    ordered_json data = use_staging_ ? fetch_staging_plugin_catalogue(cancel_flag())
                                     : fetch_plugin_catalogue(api_client_, cancel_flag());
    // Valid JSON that is no list of records is no catalogue.
    if (!data.is_array()) throw std::runtime_error("its answer is no catalogue");
    Q_EMIT finished(true, data, QString(), false);
  } catch (const RequestError& error) {
    const bool no_connection =
        error.kind() == RequestErrorKind::Connection || error.kind() == RequestErrorKind::Timeout;
    QString reason = QString::fromStdString(error.what());
    if (error.kind() == RequestErrorKind::HttpStatus) {
      // "500 Server Error: Internal Server Error for url: ...": the address says nothing to the user.
      reason = reason.left(reason.indexOf(" for url: "));
    } else if (error.kind() == RequestErrorKind::InvalidReply) {
      reason = "its answer is no catalogue";
    }
    Q_EMIT finished(false, ordered_json::array(), reason, !no_connection);
  } catch (const std::exception& error) {
    Q_EMIT finished(false, ordered_json::array(), QString::fromStdString(error.what()), true);
  }
}

}  // namespace quorvel::ui::plugin_manager
