// The assembled editor's account, against the fake web service inside a
// private keyring session: one "desktop_app_launched" per start, a sign-in
// typed into the dialog that the account button opens, and later starts of
// the editor (this program again, same HOME and keyring) that restore the
// session without any input, keep it through a refused connection, drop it
// when the service refuses the token, and send nothing in development mode.

#include <pybind11/embed.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <fstream>

#include "../ui/ui_test_support.h"
#include "account_test_support.h"
#include "foundation/background_threads.h"
#include "foundation/constants.h"
#include "foundation/python_runtime.h"
#include "foundation/secure_storage.h"
#include "private_environment.h"
#include "services/auth_session.h"
#include "ui/account/login_dialog.h"
#include "ui/shell/main_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::testing;

namespace {

const char* const PASSWORD = "pw-EDITOR-55";
const char* const TOKEN = "tok-EDITOR-91c2";

std::optional<std::string> stored_token() { return SecureStorage("QuorvelApp").get_password("auth_token"); }

QString badge_text(MainWindow& window) { return window.menu_bar()->account_btn()->text(); }

std::string raw_machine_id() {
  std::ifstream in("/etc/machine-id");
  std::string id;
  in >> id;
  return id;
}

// Signs in as a user does: the account button, then the dialog's fields
// typed and Return; true once the badge says so.
bool sign_in_through_the_dialog(MainWindow& window) {
  bool typed = false;
  when_modal([&typed](QWidget* modal) {
    auto* dialog = qobject_cast<LoginDialog*>(modal);
    if (!dialog) return;
    QTest::keyClicks(dialog->email_input(), "e@example.com");
    QTest::keyClicks(dialog->password_input(), PASSWORD);
    QTest::keyClick(dialog->password_input(), Qt::Key_Return);
    typed = true;
  });
  QTest::mouseClick(window.menu_bar()->account_btn(), Qt::LeftButton);
  return typed && wait_until([&] { return badge_text(window) == "Logout"; });
}

// ---- later starts ------------------------------------------------------------------------

int fail(const char* what) {
  std::printf("FAIL: %s\n", what);
  return 1;
}

// Builds and shows the main window as the program does, then checks one mode.
int child_start(const QByteArray& mode) {
  PrivateEnvironment environment;
  set_plugin_installer_layout(environment.layout);
  MainWindow window;
  window.show();
  AuthManager& auth = AuthManager::instance();
  if (mode == "fresh") {
    // A user who never signed in: nothing to restore, and the keyring is
    // not asked (the session would start it, and it would ask for a new
    // keyring's password).
    if (!wait_until([&] { return !auth.is_restoring(); }, 60000)) return fail("the restore did not end");
    if (badge_text(window) != "Sign In" || auth.get_token()) return fail("a session where none was kept");
    // What the start left running (usage events, the update check, the
    // keyring thread) ends here: a keyring call any of it made has been made.
    quorvel::end_background_threads();
  } else if (mode == "sign_in_then_out") {
    // Signed in and out again in one run, through the account button: the
    // keyring holds no token afterwards and the next start asks it nothing.
    if (!wait_until([&] { return !auth.is_restoring(); }, 60000)) return fail("the restore did not end");
    if (!sign_in_through_the_dialog(window)) return fail("no sign-in");
    if (stored_token() != std::optional<std::string>(TOKEN)) return fail("the token was not kept");
    bool answered = false;
    when_modal([&answered](QWidget* box) {
      if (QPushButton* yes = button_with_text(box, "Yes")) {
        yes->click();
        answered = true;
      }
    });
    QTest::mouseClick(window.menu_bar()->account_btn(), Qt::LeftButton);
    if (!answered || !wait_until([&] { return badge_text(window) == "Sign In"; })) return fail("no sign-out");
    if (stored_token()) return fail("the token outlived the sign-out");
    if (AuthManager::sign_in_kept()) return fail("a sign-in is still said to be kept");
  } else if (mode == "restore") {
    // Shown while the delayed profile answer is still on its way.
    if (!auth.is_restoring() || badge_text(window) != "Sign In") return fail("start-up waited for the profile");
    if (!wait_until([&] { return badge_text(window) == "Logout"; }, 60000)) return fail("no restored session");
    if (auth.get_token() != TOKEN) return fail("restored another token");
  } else {
    if (!wait_until([&] { return !auth.is_restoring(); }, 60000)) return fail("the restore did not end");
    const bool signed_in = badge_text(window) == "Logout";
    if (signed_in != (mode == "dev_mode")) return fail("wrong session state after the restore");
    if (mode == "dev_mode") QTest::qWait(2000);  // time for any event to leave
  }
  std::puts("OK");
  return 0;
}

}  // namespace

class AccountEditorTest : public QObject {
  Q_OBJECT
  Fake fake_;
  std::unique_ptr<PrivateEnvironment> environment_;

  void answer_defaults() {
    fake_.reply_json("POST", "/api/v1/analytics/track", json::object());
    fake_.reply_json("GET", "/updates/version.json", {{"version", "0.0.0"}});
  }

  ChildRun start_again(const QString& mode, const QProcessEnvironment& env = {}) {
    const ChildRun run = run_child(mode, env);
    if (run.exit_code != 0 || !run.output.contains("OK")) qWarning().noquote() << run.output;
    return run;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(fake_.available(), "run under tests/fakes/run_with_fake_service.py");
    QVERIFY2(qgetenv("QUORVEL_KEYRING_SESSION") == "1", "run under tests/cpp/run_in_keyring_session.sh");
    environment_ = std::make_unique<PrivateEnvironment>();
    set_plugin_installer_layout(environment_->layout);
  }

  void cleanupTestCase() { set_plugin_installer_layout(std::nullopt); }

  // A start on a fresh home in a D-Bus session of its own whose keyring
  // does not exist yet: the session's Secret Service is never started (it
  // would be, by the first call), and no keyring is made.
  void a_start_that_kept_no_sign_in_asks_nothing_of_the_keyring() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // Short: the keyring's control socket would lie in it.
    QTemporaryDir runtime(QDir::tempPath() + "/kr-XXXXXX");
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QUORVEL_ACCOUNT_CHILD", "fresh");
    env.insert("HOME", home.path());
    env.insert("QUORVEL_SETTINGS_DIR", home.path() + "/settings");
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("QUORVEL_KEYRING_SESSION");
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Once the start has ended, the session says whether the Secret
    // Service has an owner.
    child.start("env", {"-u", "LD_PRELOAD", "dbus-run-session", "--", "sh", "-c",
                        "\"$0\"; status=$?; dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                        "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets; "
                        "exit $status",
                        QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(240000));
    const QString output = QString::fromLocal8Bit(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 && output.contains("OK"),
             qPrintable(output));
    QVERIFY2(output.contains("boolean false"), qPrintable(output));
    QVERIFY2(!output.contains("[SecureStorage]"), qPrintable(output));
    const QDir keyrings(home.path() + "/.local/share/keyrings");
    QVERIFY2(!keyrings.exists() || keyrings.isEmpty(), qPrintable(keyrings.entryList().join(", ")));
  }

  void sign_in_through_the_editor_then_start_again() {
    fake_.reset();
    answer_defaults();
    fake_.reply_json("POST", "/api/v1/auth/login", {{"token", TOKEN}, {"user", {{"email", "e@example.com"}}}});
    fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "e@example.com"}, {"analytics_id", "an-1"}}}});
    {
      MainWindow window;
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));

      // Exactly one launch event, with the installation's four properties.
      QVERIFY(wait_until([&] { return fake_.events_named("desktop_app_launched").size() == 1; }));
      const json launched = fake_.events_named("desktop_app_launched")[0];
      QStringList keys;
      for (const auto& item : launched["properties"].items()) keys << QString::fromStdString(item.key());
      QCOMPARE(keys, (QStringList{"device_id", "app_version", "os", "os_version"}));
      const std::string device = launched["properties"]["device_id"];
      QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(QString::fromStdString(device)).hasMatch());
      QVERIFY(device.find(raw_machine_id()) == std::string::npos);
      QVERIFY(launched["properties"]["app_version"] == constants().VERSION);
      QVERIFY(launched["properties"]["os"] == "Linux");
      QVERIFY(launched["authorization"].is_null());

      // The account button opens the sign-in dialog; the user types and presses Return.
      QCOMPARE(badge_text(window), QString("Sign In"));
      QVERIFY(sign_in_through_the_dialog(window));
      QVERIFY(stored_token() == std::optional<std::string>(TOKEN));
      // The next start asks the keyring for it.
      const auto settings = json::parse(read_text(std::filesystem::path(qEnvironmentVariable("QUORVEL_SETTINGS_DIR").toStdString()) /
                                                  "app.config.json"));
      QVERIFY(settings["account"]["sign_in_kept"] == true);
      QTest::qWait(500);
      QCOMPARE(int(fake_.events_named("desktop_app_launched").size()), 1);
    }

    // A second start with the same HOME: restored without any input, and
    // the window is up before the (delayed) profile answer.
    fake_.reset();
    answer_defaults();
    fake_.reply({{"method", "GET"}, {"path", "/api/v1/auth/me"}, {"delay", 8},
                 {"json", {{"user", {{"email", "e@example.com"}}}}}});
    QVERIFY(start_again("restore").exit_code == 0);
    QCOMPARE(int(fake_.events_named("desktop_app_launched").size()), 1);
    QCOMPARE(int(fake_.events_named("desktop_login_success").size()), 1);

    // Development mode: the session is restored, and no event at all is sent.
    fake_.reset();
    answer_defaults();
    fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "e@example.com"}}}});
    QProcessEnvironment dev;
    dev.insert("QUORVEL_DEV_MODE", "1");
    QVERIFY(start_again("dev_mode", dev).exit_code == 0);
    QVERIFY(fake_.requests_to("/api/v1/auth/me").size() == 1);
    QVERIFY(fake_.events().empty());

    // The service out of reach: signed out for that run, the token kept.
    QProcessEnvironment refused;
    refused.insert("QUORVEL_BASE_URL", QString("http://127.0.0.1:%1").arg(closed_port()));
    QVERIFY(start_again("signed_out", refused).exit_code == 0);
    QVERIFY(stored_token() == std::optional<std::string>(TOKEN));

    // The service refuses the token: it is gone.
    fake_.reset();
    answer_defaults();
    fake_.reply_json("GET", "/api/v1/auth/me", {{"detail", "expired"}}, 401);
    QVERIFY(start_again("signed_out").exit_code == 0);
    QVERIFY(stored_token() == std::nullopt);

    // Signed in and out again in the keyring: the start after it is one
    // with nothing kept, which asks the service nothing.
    fake_.reset();
    answer_defaults();
    fake_.reply_json("POST", "/api/v1/auth/login", {{"token", TOKEN}, {"user", {{"email", "e@example.com"}}}});
    fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "e@example.com"}}}});
    QVERIFY(start_again("sign_in_then_out").exit_code == 0);
    fake_.reset();
    answer_defaults();
    QVERIFY(start_again("fresh").exit_code == 0);
    QVERIFY(fake_.requests_to("/api/v1/auth/me").empty());
    QVERIFY(stored_token() == std::nullopt);

    // Nowhere in the settings, the user data folder or the home folder.
    for (const char* root : {"QUORVEL_SETTINGS_DIR", "HOME"}) {
      const std::filesystem::path folder = qEnvironmentVariable(root).toStdString();
      QVERIFY2(files_holding(folder, TOKEN).empty(), root);
      QVERIFY2(files_holding(folder, PASSWORD).empty(), root);
    }
  }
};

int main(int argc, char** argv) { return account_program_main<AccountEditorTest>(argc, argv, child_start); }

#include "account_editor_test.moc"
