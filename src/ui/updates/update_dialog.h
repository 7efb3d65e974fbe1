#pragma once
// The application-update offer: a frameless, rounded dialog with the current
// and new version, the release notes and "Download & Install" / "Later". The
// download runs on a DownloadThread; a downloaded package goes to the update
// service's hand-over to the updater (which ends the application), a failed
// one is reported and the offer can be used again. A hand-over that comes
// back (the user kept the editor open, the updater is missing or cannot be
// started) shows why in the dialog, whose buttons work again.
//
// What the main window does when its update check reports a newer version:
//   UpdateDialog dialog(VERSION, new_version, notes, download_url, this);
//   dialog.exec();   // the result is not used
// (notes and address are empty texts when the update description has none).

#include <QDialog>
#include <QPoint>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/api_client.h"
#include "ui/common/theme_values.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

namespace quorvel::ui {

// What the dialog needs of the update service; one is created per use, the
// download on the worker thread, the hand-over on the UI thread.
class UpdateService {
 public:
  using ProgressCallback = std::function<void(qint64 received, qint64 total)>;
  virtual ~UpdateService() = default;
  // Downloads the package from `url` (the service's own address when empty);
  // calls `progress` after each chunk (total 0 when unknown). The package's
  // path, or nothing on any failure; never throws.
  virtual std::optional<std::string> download_update(const std::string& url,
                                                     const ProgressCallback& progress) = 0;
  // Starts the updater on the package and ends the application; returns only
  // when the updater cannot be prepared or started (or the user keeps the
  // program), with the reason for the user (empty: none to give).
  virtual std::string perform_update(const std::string& package_path) = 0;
  // Why the last download failed, for the user; empty when it did not say.
  virtual std::string failure_text() const { return {}; }
};

using UpdateServiceFactory = std::function<std::unique_ptr<UpdateService>()>;

// The application's update service (UpdateManager): the download is checked
// against `description` (the offer's size, sha256 and the signature beside
// the package); `before_hand_off` runs before the updater starts and may
// keep the program running by answering false.
UpdateServiceFactory make_update_service_factory(std::optional<ordered_json> description,
                                                 std::function<bool()> before_hand_off = nullptr);
// The same without an offer's description (so no package passes) or hook.
std::unique_ptr<UpdateService> make_default_update_service();

class DownloadThread : public QThread {
  Q_OBJECT
 public:
  explicit DownloadThread(const QString& download_url,
                          UpdateServiceFactory factory = make_default_update_service);

  // The progress callback handed to the service; emits progress.
  void emit_progress(qint64 current, qint64 total);

  const QString& download_url() const { return download_url_; }
  // Why the download failed; set before finished() with an empty path.
  const QString& failure_text() const { return failure_text_; }

 Q_SIGNALS:
  void progress(qint64 current, qint64 total);
  // The downloaded package's path; empty when the download failed. Emitted
  // once, as the last step of run (distinct from QThread's own finished()).
  void finished(const QString& package_path);

 protected:
  void run() override;

 private:
  QString download_url_;
  QString failure_text_;
  UpdateServiceFactory factory_;
};

class UpdateDialog : public QDialog {
  Q_OBJECT
 public:
  UpdateDialog(const QString& current_version, const QString& new_version,
               const QString& release_notes, const QString& download_url = {},
               QWidget* parent = nullptr);
  ~UpdateDialog() override;

  void start_update();
  void update_progress(qint64 current, qint64 total);
  void on_download_finished(const QString& package_path);

  // The update service behind the download and the hand-over.
  void set_service_factory(UpdateServiceFactory factory) { service_factory_ = std::move(factory); }

  const QString& current_version() const { return current_version_; }
  const QString& new_version() const { return new_version_; }
  const QString& release_notes_text() const { return release_notes_text_; }
  const QString& download_url() const { return download_url_; }
  const theme::Section& update_theme() const { return update_theme_; }
  QFrame* container() const { return container_; }
  QTextBrowser* notes_browser() const { return notes_browser_; }
  QProgressBar* progress_bar() const { return progress_bar_; }
  QPushButton* update_button() const { return update_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  // Why the last hand-over came back; hidden until one did.
  QLabel* status_label() const { return status_label_; }
  DownloadThread* download_thread() const { return download_thread_.get(); }
  std::optional<QPoint> old_pos() const { return old_pos_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void init_ui();
  void retire_download_thread();

  QString current_version_;
  QString new_version_;
  QString release_notes_text_;
  QString download_url_;
  theme::Section update_theme_{{"components", "dialogs", "update"}};
  QFrame* container_ = nullptr;
  QTextBrowser* notes_browser_ = nullptr;
  QProgressBar* progress_bar_ = nullptr;
  QPushButton* update_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QLabel* status_label_ = nullptr;
  std::unique_ptr<DownloadThread> download_thread_;
  std::optional<QPoint> old_pos_;
  UpdateServiceFactory service_factory_ = make_default_update_service;
};

}  // namespace quorvel::ui
