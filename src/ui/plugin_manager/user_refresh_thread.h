#pragma once
// Asks the sign-in service for the signed-in user's profile again, off the
// user-interface thread; QThread's own finished() ends the refresh.

#include <QThread>

namespace quorvel {
class AuthManager;
namespace ui::plugin_manager {

class UserRefreshThread : public QThread {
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
