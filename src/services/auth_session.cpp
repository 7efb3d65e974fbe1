#include "services/auth_session.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

AuthManager& AuthManager::instance() {
  static AuthManager* manager = new AuthManager();  // lives as long as the process
  return *manager;
}

void AuthManager::set_user_info(const ordered_json& profile) {
  user_info_ = profile;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(profile.dump()));
  Q_EMIT login_success(doc.object().toVariantMap());
}

void AuthManager::logout() {
  user_info_.reset();
  Q_EMIT logout_success();
}

}  // namespace quorvel
