#pragma once
// The process-wide sign-in state that the menu bar's account button and the
// dialogs follow (`AuthManager`). It holds the signed-in user's profile and
// announces sign-in and sign-out. The sign-in flows themselves (e-mail and
// password, browser, restoring a stored session) are the account flow's; until
// they call set_user_info nobody is signed in.

#include <QObject>
#include <QVariantMap>
#include <optional>

#include "foundation/api_client.h"

namespace quorvel {

class AuthManager : public QObject {
  Q_OBJECT
 public:
  // The one manager of the process, made on first use (UI thread).
  static AuthManager& instance();

  bool is_logged_in() const { return user_info_.has_value(); }
  const std::optional<ordered_json>& user_info() const { return user_info_; }

  // A sign-in completed: keeps the profile and emits login_success.
  void set_user_info(const ordered_json& profile);
  // Drops the profile and emits logout_success.
  void logout();

 Q_SIGNALS:
  void login_success(const QVariantMap& profile);
  void logout_success();

 private:
  AuthManager() = default;
  std::optional<ordered_json> user_info_;
};

}  // namespace quorvel
