#pragma once
// Asks the sign-in service for the signed-in user's profile again, off the
// user-interface thread; QThread's own finished() ends the refresh. The
// request is the service's own: cancelling leaves it to end within its
// time-out, with nobody waiting for it.

#include "ui/plugins/store_worker.h"

namespace quorvel {
class AuthManager;
namespace ui::plugin_manager {

class UserRefreshThread : public StoreWorker {
  Q_OBJECT
 public:
  explicit UserRefreshThread(AuthManager& auth_manager) : auth_manager_(auth_manager) {}

 protected:
  void run() override;

 private:
  AuthManager& auth_manager_;
};

}  // namespace ui::plugin_manager
}  // namespace quorvel
