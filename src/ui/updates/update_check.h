#pragma once
// The start-up update check: one UpdateManager check on a worker thread;
// a newer version is announced with its notes and package address.

#include <QString>
#include <QThread>
#include <optional>

#include "foundation/api_client.h"

namespace quorvel::ui {

class UpdateCheckThread : public QThread {
  Q_OBJECT
 public:
  // The update description of an announced offer (its size and digest check
  // the download); set before update_found is emitted.
  std::optional<ordered_json> description() const { return description_; }

 Q_SIGNALS:
  void update_found(const QString& new_version, const QString& release_notes, const QString& download_url);

 protected:
  void run() override;

 private:
  std::optional<ordered_json> description_;
};

}  // namespace quorvel::ui
