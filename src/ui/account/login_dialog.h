#pragma once
// The sign-in dialog: frameless, fixed 450 by 600, with its own title bar,
// a transparent margin for the drop shadow, e-mail and password fields and
// the browser sign-in. Progress and outcome show in a status line; it
// accepts itself on the session's next sign-in. The session manager does the
// work; the dialog only follows its signals, so closing it cancels nothing.

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "foundation/api_client.h"
#include "ui/chrome/window_drag.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel {
class AuthManager;
}

namespace quorvel::ui {

class LoginDialog : public QDialog {
  Q_OBJECT
 public:
  // `auth_manager`: the process's session manager unless given.
  explicit LoginDialog(QWidget* parent = nullptr, AuthManager* auth_manager = nullptr);

  void setup_ui();
  // The style sheet of the theme's components.dialogs.login section.
  void apply_theme();
  void handle_login();
  void handle_google_login();
  void on_login_success(const QVariantMap& user_info);
  void on_login_failed(const QString& error_msg);

  QFrame* container() const { return container_; }
  QWidget* title_bar() const { return title_bar_; }
  QPushButton* close_btn() const { return close_btn_; }
  QLineEdit* email_input() const { return email_input_; }
  QLineEdit* password_input() const { return password_input_; }
  QPushButton* login_btn() const { return login_btn_; }
  QPushButton* google_btn() const { return google_btn_; }
  QLabel* status_label() const { return status_label_; }
  const QString& error_color() const { return error_color_; }
  const QString& success_color() const { return success_color_; }
  std::optional<QPoint> drag_pos() const { return drag_.pos(); }

 Q_SIGNALS:
  void login_successful();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  AuthManager* auth_manager_;
  std::shared_ptr<const ordered_json> app_theme_;
  WindowDrag drag_;
  QFrame* container_ = nullptr;
  QWidget* title_bar_ = nullptr;
  QPushButton* close_btn_ = nullptr;
  QLineEdit* email_input_ = nullptr;
  QLineEdit* password_input_ = nullptr;
  QPushButton* login_btn_ = nullptr;
  QPushButton* google_btn_ = nullptr;
  QLabel* status_label_ = nullptr;
  QString error_color_;
  QString success_color_;
};

// The style sheet the dialog sets for a theme document, and the two status
// colours. A member the document lacks (all of them when it is null or
// empty) takes the shipped theme's value.
struct LoginTheme {
  QString style_sheet;
  QString error_color;
  QString success_color;
};
LoginTheme login_theme(const ordered_json* theme);

}  // namespace quorvel::ui
