/*
 * Shows a frameless sign-in window, styles it from the application theme and passes the entered
 * credentials or a browser sign-in to AuthManager. The constructor connects the result signals,
 * loads the theme, builds the widgets and then applies the style sheet, whose id selectors rely on
 * the object names set while building. Either sign-in handler disables both buttons and starts an
 * attempt, and the outcome comes back through the success or failure slot, which makes the form
 * idle again. Success also closes the dialog as accepted, while failure leaves it open with the
 * error shown. Style values are looked up key by key, first in the user's theme and then in the
 * shipped one.
 */
#include "ui/account/login_dialog.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "services/auth_session.h"
#include "ui/common/theme_values.h"

namespace quorvel::ui {

namespace {

// A level of the section; absent, or not a map, reads as an empty map.
const ordered_json& level(const ordered_json& map, const char* key) { return theme::section(map, {key}); }

// One level of the theme's login section beside the same level of the
// shipped theme, which holds every key the dialog reads.
struct Level {
  // Both members are references, so a Level is cheap to pass about but must not outlive the two
  // theme objects it was made from.
  const ordered_json& own;
  const ordered_json& shipped;

  // Steps down both maps together, so the two stay at the same path. If the user's theme lacks the
  // whole subsection, own becomes an empty map and each key below it comes from the shipped theme.
  Level sub(const char* key) const { return {level(own, key), level(shipped, key)}; }
  // A present key's value as style-sheet text, whatever it is; else the
  // shipped theme's.
  QString text(const char* key) const {
    // The order decides which theme wins. If own sets only "border", that value is used, while
    // "border_radius" at the same level still comes from shipped.
    for (const ordered_json* map : {&own, &shipped}) {
      auto it = map->find(key);
      if (it != map->end()) return theme::style_text(*it);
    }
    return {};
  }
};

// Pairs the login section of the given theme with that of the shipped one. An empty root is fine:
// every lookup then falls through to the shipped values.
Level login_level(const ordered_json& root) {
  return {theme::section(root, {"components", "dialogs", "login"}),
          theme::section(theme::shipped_theme(), {"components", "dialogs", "login"})};
}

// Builds one style-sheet block. The selector "QLabel" with the pair color and red gives "QLabel
// {", an indented "color: red;" and "}" on lines of their own.
QString rule(const QString& selector, std::initializer_list<std::pair<const char*, QString>> declarations) {
  QString text = selector + " {\n";
  // Both values go into a single arg call, which replaces the markers in one pass. A theme value
  // that itself contains "%1" is therefore left as it is; chained calls would replace it again.
  for (const auto& [property, value] : declarations) text += QString("    %1: %2;\n").arg(property, value);
  return text + "}\n";
}

}  // namespace

// Turns a theme into the dialog's complete style sheet plus the two status colours. A null theme,
// one that is not an object and an empty one are treated alike and give the shipped look.
LoginTheme login_theme(const ordered_json* theme) {
  // Static because root, and through it every Level below, refers to this object and does not copy
  // it.
  static const ordered_json none = ordered_json::object();
  const ordered_json& root = theme && theme->is_object() && !theme->empty() ? *theme : none;
  const Level login = login_level(root);
  const QString bg_color = login.text("background_color");
  const QString border = login.text("border");
  const QString radius = login.text("border_radius");
  const Level title_bar = login.sub("title_bar");
  const QString tb_title_color = title_bar.text("title_color");
  const QString tb_font = title_bar.text("title_font_family");
  const Level close_button = title_bar.sub("close_button");
  const QString cb_bg = close_button.text("background_color");
  const QString cb_border = close_button.text("border");
  const QString cb_radius = close_button.text("border_radius");
  const QString cb_hover_bg = close_button.text("hover_background_color");
  const QString cb_hover_border = close_button.text("hover_border");
  const Level content = login.sub("content");
  const QString logo_color = content.text("logo_color");
  const QString logo_size = content.text("logo_size");
  const QString welcome_color = content.text("welcome_title_color");
  const QString welcome_size = content.text("welcome_title_size");
  const QString sub_color = content.text("welcome_sub_color");
  const QString sub_size = content.text("welcome_sub_size");
  const Level input = login.sub("input");
  const QString input_bg = input.text("background_color");
  const QString input_border = input.text("border");
  const QString input_radius = input.text("border_radius");
  const QString input_text = input.text("text_color");
  const QString input_focus = input.text("focus_border");
  const QString input_padding = input.text("padding");
  const QString input_font = input.text("font_size");
  const Level button = login.sub("button");
  const QString btn_bg = button.text("background_color");
  const QString btn_text = button.text("text_color");
  const QString btn_radius = button.text("border_radius");
  const QString btn_font_weight = button.text("font_weight");
  const QString btn_font_size = button.text("font_size");
  const QString btn_hover = button.text("hover_background_color");
  const QString btn_pressed = button.text("pressed_background_color");
  const QString btn_disabled_bg = button.text("disabled_background_color");
  const QString btn_disabled_text = button.text("disabled_text_color");
  const Level status = login.sub("status_label");
  LoginTheme out;
  // Kept out of the sheet because the colour depends on the outcome of an attempt; the result
  // slots put it on the status label at that moment.
  out.error_color = status.text("error_color");
  out.success_color = status.text("success_color");
  const QString status_font = status.text("font_size");

  // In a Qt style sheet a rule with an object name outranks one for the plain type, whatever their
  // order. The QPushButton#google_btn background therefore also beats QPushButton:hover, which is
  // why that button needs hover and pressed rules of its own. The same holds for the close
  // button's hover rule. A few values serve twice: selected text uses the button's background, and
  // the Google button takes the welcome title's colour.
  out.style_sheet =
      rule("QFrame#container", {{"background-color", bg_color}, {"border-radius", radius}, {"border", border}}) +
      rule("QLabel#app_title", {{"color", tb_title_color}, {"font-weight", "bold"}, {"font-family", tb_font}}) +
      rule("QPushButton#close_btn", {{"background-color", cb_bg}, {"border", cb_border}, {"border-radius", cb_radius}}) +
      rule("QPushButton#close_btn:hover", {{"background-color", cb_hover_bg}, {"border", cb_hover_border}}) +
      rule("QLabel#logo_icon", {{"color", logo_color}, {"font-size", logo_size}, {"margin-bottom", "10px"}}) +
      rule("QLabel#welcome_title", {{"color", welcome_color},
                                    {"font-size", welcome_size},
                                    {"font-weight", "bold"},
                                    {"font-family", "'Segoe UI', sans-serif"}}) +
      rule("QLabel#welcome_sub", {{"color", sub_color}, {"font-size", sub_size}}) +
      rule("QLineEdit", {{"background-color", input_bg},
                         {"border", input_border},
                         {"border-radius", input_radius},
                         {"padding", input_padding},
                         {"color", input_text},
                         {"font-size", input_font},
                         {"selection-background-color", btn_bg},
                         {"selection-color", "black"}}) +
      rule("QLineEdit:focus", {{"border", input_focus}, {"background-color", input_bg}}) +
      rule("QPushButton", {{"background-color", btn_bg},
                           {"color", btn_text},
                           {"border", "none"},
                           {"border-radius", btn_radius},
                           {"font-weight", btn_font_weight},
                           {"font-size", btn_font_size}}) +
      rule("QPushButton:hover", {{"background-color", btn_hover}}) +
      rule("QPushButton:pressed", {{"background-color", btn_pressed}}) +
      rule("QPushButton:disabled", {{"background-color", btn_disabled_bg}, {"color", btn_disabled_text}}) +
      rule("QPushButton#google_btn", {{"background-color", "transparent"},
                                      {"color", welcome_color},
                                      {"border", "1px solid rgba(255, 255, 255, 0.1)"},
                                      {"border-radius", btn_radius},
                                      {"font-weight", "normal"},
                                      {"font-size", btn_font_size}}) +
      rule("QPushButton#google_btn:hover",
           {{"background-color", "rgba(255, 255, 255, 0.05)"}, {"border", "1px solid rgba(255, 255, 255, 0.2)"}}) +
      rule("QPushButton#google_btn:pressed", {{"background-color", "rgba(255, 255, 255, 0.1)"}}) +
      rule("QLabel#status_label", {{"font-size", status_font}, {"margin-top", "5px"}});
  return out;
}

// A null auth_manager selects the shared instance, so the pointer can be used without checks in
// the rest of the class. The manager is not owned here, so one that is passed in has to live as
// long as the dialog uses it.
LoginDialog::LoginDialog(QWidget* parent, AuthManager* auth_manager)
    : QDialog(parent), auth_manager_(auth_manager ? auth_manager : &AuthManager::instance()) {
  // Without the system's frame there is no title bar and no close button, so setup_ui builds both
  // and the mouse handlers at the end provide the dragging.
  setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
  // Makes the area around the container see-through. Without it the margin holding the shadow and
  // the rounded corners would show as a solid rectangle.
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(450, 600);
  // The dialog is the receiver, so emissions from other threads arrive
  // queued and a destroyed dialog receives nothing.
  connect(auth_manager_, &AuthManager::login_success, this, &LoginDialog::on_login_success);
  connect(auth_manager_, &AuthManager::login_failed, this, &LoginDialog::on_login_failed);
  // Held as a member because apply_theme reads it. login_theme accepts null, so a missing theme
  // leads to the shipped look.
  app_theme_ = DataManager::get_data(data_keys::THEME);
  setup_ui();
  apply_theme();
}

// Creates every widget the slots use, so it has to run before any of them can be called. The
// widgets have Qt parents and are deleted with the dialog.
void LoginDialog::setup_ui() {
  auto* outer = new QVBoxLayout(this);
  // The margin leaves room for the shadow, which is painted outside the container. Of the fixed
  // 450 by 600 pixels the container gets 430 by 580.
  outer->setContentsMargins(10, 10, 10, 10);

  container_ = new QFrame(this);
  // This name and the others set below are the ids the style sheet selects by. Renaming one here
  // without changing login_theme drops its styling without any error.
  container_->setObjectName("container");
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(20);
  shadow->setXOffset(0);
  shadow->setYOffset(0);
  shadow->setColor(QColor(0, 0, 0, 150));
  container_->setGraphicsEffect(shadow);
  outer->addWidget(container_);

  auto* container_layout = new QVBoxLayout(container_);
  container_layout->setContentsMargins(0, 0, 0, 0);
  container_layout->setSpacing(0);

  title_bar_ = new QWidget(container_);
  title_bar_->setFixedHeight(40);
  auto* title_layout = new QHBoxLayout(title_bar_);
  title_layout->setContentsMargins(15, 0, 10, 0);
  auto* title = new QLabel("Quorvel", title_bar_);
  title->setObjectName("app_title");
  title_layout->addWidget(title);
  title_layout->addStretch();
  close_btn_ = new QPushButton(title_bar_);
  close_btn_->setFixedSize(30, 30);
  close_btn_->setIcon(QIcon(QString::fromStdString((constants().QUORVEL_PATH / "config" / "icons" / "close.svg").string())));
  close_btn_->setIconSize(QSize(12, 12));
  close_btn_->setObjectName("close_btn");
  close_btn_->setCursor(Qt::PointingHandCursor);
  // Push buttons in a QDialog are auto-default unless told otherwise. Turning that off keeps the
  // Enter key from choosing the close button.
  close_btn_->setAutoDefault(false);
  // Closing counts as cancelling: the dialog ends as rejected and login_successful is not emitted.
  connect(close_btn_, &QPushButton::clicked, this, &QDialog::reject);
  title_layout->addWidget(close_btn_);
  container_layout->addWidget(title_bar_);

  auto* content = new QWidget(container_);
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(40, 10, 40, 30);
  content_layout->setSpacing(15);

  auto* logo = new QLabel(QString::fromUtf8("\u2756"), content);
  logo->setAlignment(Qt::AlignCenter);
  logo->setObjectName("logo_icon");
  content_layout->addWidget(logo);
  auto* welcome = new QLabel("Welcome Back", content);
  welcome->setAlignment(Qt::AlignCenter);
  welcome->setObjectName("welcome_title");
  content_layout->addWidget(welcome);
  auto* sub = new QLabel("Sign in to access your plugins", content);
  sub->setAlignment(Qt::AlignCenter);
  sub->setObjectName("welcome_sub");
  content_layout->addWidget(sub);

  email_input_ = new QLineEdit(content);
  email_input_->setPlaceholderText("Email Address");
  // Enter in either field runs the same handler as the Sign In button, so the check for empty
  // fields applies to each way in.
  connect(email_input_, &QLineEdit::returnPressed, this, &LoginDialog::handle_login);
  content_layout->addWidget(email_input_);
  password_input_ = new QLineEdit(content);
  password_input_->setPlaceholderText("Password");
  password_input_->setEchoMode(QLineEdit::Password);
  connect(password_input_, &QLineEdit::returnPressed, this, &LoginDialog::handle_login);
  content_layout->addWidget(password_input_);

  login_btn_ = new QPushButton("Sign In", content);
  login_btn_->setCursor(Qt::PointingHandCursor);
  login_btn_->setFixedHeight(45);
  login_btn_->setDefault(true);
  login_btn_->setAutoDefault(true);
  connect(login_btn_, &QPushButton::clicked, this, &LoginDialog::handle_login);
  content_layout->addWidget(login_btn_);

  auto* separator = new QHBoxLayout();
  separator->setContentsMargins(0, 5, 0, 5);
  // Makes one of the two thin lines beside the "OR" label. Their colour and the label's are fixed
  // here, so they do not follow the theme.
  auto make_line = [content] {
    auto* line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("background-color: rgba(255, 255, 255, 0.1); max-height: 1px;");
    return line;
  };
  // Both lines have stretch 1 and the label has 0, so the label keeps its natural width and the
  // lines share the rest equally, which centres it.
  separator->addWidget(make_line(), 1);
  auto* or_label = new QLabel("OR", content);
  or_label->setStyleSheet("color: #64748b; font-size: 11px; font-weight: bold; margin: 0 10px;");
  separator->addWidget(or_label, 0, Qt::AlignCenter);
  separator->addWidget(make_line(), 1);
  // The separator layout was created without a parent; adding it here hands it over to the content
  // layout.
  content_layout->addLayout(separator);

  google_btn_ = new QPushButton("Continue with Google", content);
  google_btn_->setObjectName("google_btn");
  google_btn_->setCursor(Qt::PointingHandCursor);
  google_btn_->setFixedHeight(45);
  connect(google_btn_, &QPushButton::clicked, this, &LoginDialog::handle_google_login);
  content_layout->addWidget(google_btn_);

  status_label_ = new QLabel("", content);
  status_label_->setAlignment(Qt::AlignCenter);
  // The window has a fixed width and the error text comes from elsewhere, so a long message has to
  // wrap.
  status_label_->setWordWrap(true);
  status_label_->setObjectName("status_label");
  content_layout->addWidget(status_label_);
  // Takes up the spare height at the bottom, so the form stays together at the top of the
  // fixed-size window.
  content_layout->addStretch();
  container_layout->addWidget(content);
}

// Must run before an outcome is shown, as the result slots read the two colours stored here. The
// sheet is set on the dialog itself and so reaches all its children.
void LoginDialog::apply_theme() {
  const LoginTheme theme = login_theme(app_theme_.get());
  setStyleSheet(theme.style_sheet);
  error_color_ = theme.error_color;
  success_color_ = theme.success_color;
}

void LoginDialog::handle_login() {
  const QString email = email_input_->text().trimmed();
  const QString password = password_input_->text().trimmed();
  // A field holding only spaces is empty after trimming and stops here. The buttons are still
  // enabled at this point, so the user can simply try again.
  if (email.isEmpty() || password.isEmpty()) {
    status_label_->setText("Please enter email and password");
    return;
  }
  // Both buttons are locked so the other way of signing in cannot be clicked while an attempt
  // runs. The result slots unlock them, so an attempt that reported neither success nor failure
  // would leave the form locked.
  login_btn_->setEnabled(false);
  google_btn_->setEnabled(false);
  login_btn_->setText("Signing in...");
  // Removes the message of an earlier attempt, which would otherwise look like the result of this
  // one.
  status_label_->setText("");
  auth_manager_->login(email.toStdString(), password.toStdString());
}

// Locks the form in the same way as handle_login but needs no field to be filled in, since the
// user signs in through the browser. The text on the button and the status line tell the user to
// continue there.
void LoginDialog::handle_google_login() {
  login_btn_->setEnabled(false);
  google_btn_->setEnabled(false);
  google_btn_->setText("Opening browser...");
  status_label_->setText("Please complete login in your browser");
  try {
    auth_manager_->login_with_google();
  } catch (const std::exception& e) {
    // No attempt started: nothing else will report, so the form is idle again.
    on_login_failed(QString::fromStdString(e.what()));
  }
}

// Restores both buttons and both captions, as the slot is not told which kind of attempt has
// ended. The map that comes with the signal is not used.
void LoginDialog::on_login_success(const QVariantMap&) {
  login_btn_->setEnabled(true);
  google_btn_->setEnabled(true);
  login_btn_->setText("Sign In");
  google_btn_->setText("Continue with Google");
  // This sheet belongs to the label alone and sets only the colour; size and margin still come
  // from the dialog's rule for status_label. Each outcome replaces it, so red text from a failure
  // does not linger.
  status_label_->setStyleSheet("color: " + success_color_ + ";");
  status_label_->setText("Login Successful!");
  // Emitted before accept, so directly connected receivers run while the dialog is still open.
  Q_EMIT login_successful();
  accept();
}

// Reached through the manager's signal, and called directly by handle_google_login when starting
// throws. It leaves the typed text in the fields, so the user can correct it and try again.
void LoginDialog::on_login_failed(const QString& error_msg) {
  login_btn_->setEnabled(true);
  google_btn_->setEnabled(true);
  login_btn_->setText("Sign In");
  google_btn_->setText("Continue with Google");
  status_label_->setStyleSheet("color: " + error_color_ + ";");
  status_label_->setText(error_msg);
}

// A frameless window offers no system title bar to drag, so press, move and release are all
// forwarded to drag_, which is given the dialog for the first two.
void LoginDialog::mousePressEvent(QMouseEvent* event) { drag_.press(*this, event); }

void LoginDialog::mouseMoveEvent(QMouseEvent* event) { drag_.move(*this, event); }

void LoginDialog::mouseReleaseEvent(QMouseEvent*) { drag_.release(); }

}  // namespace quorvel::ui
