#pragma once
// Looks for newer compatible versions of installed plug-ins, one manifest
// request after the other, on a worker thread; where a manifest lists no
// versions the catalogue's entry decides (asked for once, first), as on the
// store's own cards (offered_update).

#include <QVariantMap>
#include <string>
#include <utility>
#include <vector>

#include "ui/plugins/store_worker.h"

namespace quorvel {
class ApiClient;
namespace ui::plugin_manager {

class PluginUpdateCheckerThread : public StoreWorker {
  Q_OBJECT
 public:
  // (plug-in id, installed version) per installed plug-in, in card order.
  using Installed = std::vector<std::pair<std::string, std::string>>;
  PluginUpdateCheckerThread(ApiClient& api_client, Installed installed_plugins_info, std::string app_version);

  // The order every part of the plug-in manager uses (PEP 440).
  static bool _is_newer(const std::string& latest, const std::string& current);
  const Installed& installed_plugins_info() const { return installed_; }

 Q_SIGNALS:
  // Once, at the end: plug-in id -> the newer compatible version.
  void updates_found(const QVariantMap& updates);
  // Once the catalogue has answered: plug-in id -> the compatibility its
  // entry gives, for the installed plug-ins whose entry gives one.
  void catalogue_compatibilities(const QVariantMap& compatibilities);

 protected:
  void run() override;

 private:
  ApiClient& api_client_;
  const Installed installed_;
  const std::string app_version_;
};

}  // namespace ui::plugin_manager
}  // namespace quorvel
