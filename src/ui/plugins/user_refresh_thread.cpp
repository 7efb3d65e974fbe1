#include "ui/plugins/user_refresh_thread.h"

#include "services/auth_session.h"

namespace quorvel::ui::plugin_manager {

void UserRefreshThread::run() {
  // The service changes its state through its own guarded setters and
  // reports through its signals; a failure here only ends the refresh.
  try {
    auth_manager_.refresh_user_data();
  } catch (const std::exception&) {
  }
}

}  // namespace quorvel::ui::plugin_manager
