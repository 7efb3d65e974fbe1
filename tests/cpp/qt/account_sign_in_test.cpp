// Account sign-in against the fake web service, inside a private keyring
// session: the e-mail sign-in through the dialog (typed), the restore of a
// stored session, the browser sign-in over the callback port, the secrets,
// and the encrypted-file store of a machine without a keyring.

#include <pybind11/embed.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <chrono>
#include <future>

#include "../callback_port_lock.h"
#include "../raw_http.h"
#include "account_test_support.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/python_runtime.h"
#include "foundation/secure_storage.h"
#include "services/auth_session.h"
#include "ui/account/login_dialog.h"

using namespace quorvel;
using namespace quorvel::testing;
namespace fs = std::filesystem;

namespace {

// Both values are searched for later as plain substrings of printed output, event bodies and
// files, so they must stay strings that nothing else in a run would contain.
const char* const PASSWORD = "pw-SECRET-41";
const char* const TOKEN = "tok-SECRET-7f3a";

// The tables lean on these limits: the stalled answers use a delay of 4, which must stay above the
// 2000 ms, while the closed-dialog test uses a delay of 1, which must stay below it.
AuthOptions quick_options() {
  AuthOptions options;
  options.timeouts = ApiTimeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};
  // The last attempt in browser_sign_in goes through three refused requests and a 300 ms pause
  // before its real callback, so this wait has to be longer than all of that.
  options.callback_wait = std::chrono::milliseconds(15000);
  return options;
}

// Reads through a fresh SecureStorage, so it reports what is in the store and not what an
// AuthManager still holds in memory. No entry gives an empty optional.
std::optional<std::string> stored_token() { return SecureStorage("QuorvelApp").get_password("auth_token"); }
// The settings' record of a kept sign-in, which a start needs before it
// asks the keyring.
std::optional<bool> sign_in_kept_setting() {
  // Points into the document that settings holds, so it is valid only inside this function; the
  // caller gets a copied bool.
  const json* kept = nullptr;
  const auto settings = DataManager::get_data(data_keys::APP_CONFIG);
  // Each level is tested before it is indexed, so settings without an account, or with one that is
  // not an object, lead to nullopt below.
  if (settings->contains("account") && (*settings)["account"].is_object() &&
      (*settings)["account"].contains("sign_in_kept"))
    kept = &(*settings)["account"]["sign_in_kept"];
  // A missing or non-boolean record stays distinct from a stored false. Tests that expect
  // optional(false) therefore fail when nothing was written at all.
  if (!kept || !kept->is_boolean()) return std::nullopt;
  return kept->get<bool>();
}
void keep_sign_in(bool kept) { DataManager::update_data(data_keys::APP_CONFIG, {"account", "sign_in_kept"}, kept); }
// A token kept as a sign-in keeps it.
void store_token(const std::string& token) {
  // A start needs both the token and the record. The end of restore_of_a_stored_session writes the
  // token alone to show that it is then left unread.
  SecureStorage("QuorvelApp").set_password("auth_token", token);
  keep_sign_in(true);
}
// Writes false instead of removing the record, so after init() the setting is known, and sign-ins
// that store no token can be checked against false.
void forget_token() {
  SecureStorage store("QuorvelApp");
  // Looks first, so a delete is not asked for an entry that is not there.
  if (store.get_password("auth_token")) store.delete_password("auth_token");
  keep_sign_in(false);
}

// The browser's side of the callback.
struct Page {
  // Stays 0 when no HTTP answer came, which no real status equals.
  int status = 0;
  std::string body;
};
// Blocks until the answer is there, so the tests run it through std::async and keep the main
// thread turning in wait_until.
Page call_back(const std::string& target) {
  httplib::Client client("127.0.0.1", BrowserSignIn::CALLBACK_PORT);
  client.set_read_timeout(10, 0);
  // Sends the target as written, so that escapes such as %2D and %2B reach the callback server and
  // its own decoding is put to the test.
  client.set_url_encode(false);
  auto result = client.Get(target.c_str());
  if (!result) return {};
  return {result->status, result->body};
}

// Types into the dialog as a user does and presses Return in the password field.
void type_credentials(ui::LoginDialog& dialog, const QString& email, const QString& password) {
  // Goes through key events, so blanks in the arguments land in the field and any trimming seen
  // later is the work of the dialog or the session.
  QTest::keyClicks(dialog.email_input(), email);
  QTest::keyClicks(dialog.password_input(), password);
  QTest::keyClick(dialog.password_input(), Qt::Key_Return);
}

// The end condition of a failed attempt. Texts count as well as the enabled state: during a
// browser sign-in the second button reads "Opening browser...", so the dialog is not idle then.
bool is_idle(const ui::LoginDialog& dialog) {
  return dialog.login_btn()->isEnabled() && dialog.google_btn()->isEnabled() &&
         dialog.login_btn()->text() == "Sign In" && dialog.google_btn()->text() == "Continue with Google";
}

// ---- another start, without any keyring (the encrypted-file store) -----------------------

int file_store_child() {
  // Runs in the child process that file_store_without_a_keyring starts, outside QTest::qExec. It
  // reports by a printed line and the exit code, and the parent checks both.
  Fake fake;
  // With a reachable keyring the steps below would no longer exercise the file store, so the run
  // stops here.
  if (SecureStorage("QuorvelApp").use_keyring()) {
    std::puts("FAIL: a keyring answered where none should be");
    return 1;
  }
  fake.reply_json("POST", "/api/v1/auth/login", {{"token", TOKEN}});
  fake.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "file@example.com"}}}});
  fake.reply_json("POST", "/api/v1/analytics/track", json::object());
  {
    // The inner block destroys this manager before the files are inspected and the second one is
    // built, so the second can get the token from storage only.
    AuthManager first(quick_options());
    first.login("file@example.com", PASSWORD);
    if (!wait_until([&] { return first.is_logged_in(); })) {
      std::puts("FAIL: the e-mail sign-in did not complete");
      return 1;
    }
  }
  SecureStorage store("QuorvelApp");
  if (!fs::exists(store.storage_file()) || !fs::exists(store.key_file())) {
    std::puts("FAIL: no token file in the user data folder");
    return 1;
  }
  // Searches the whole folder around the storage file, so a readable copy in the key file or in a
  // stray file fails too.
  if (!files_holding(store.storage_file().parent_path(), TOKEN).empty()) {
    std::puts("FAIL: the token lies in the clear in the user data folder");
    return 1;
  }
  AuthManager second(quick_options());
  // The order matters: the sign-in state and the token mean something only once the restore has
  // ended, and a restore that never ends fails at the first term.
  if (!wait_until([&] { return !second.is_restoring(); }) || !second.is_logged_in() || second.get_token() != TOKEN) {
    std::puts("FAIL: the next start did not restore the session from the file");
    return 1;
  }
  std::puts("OK");
  return 0;
}

}  // namespace

// Qt Test runs initTestCase once, then init before each test slot. The slots share fake_ with its
// rules and recorded requests, while each builds its own AuthManager after init has cleared the
// stored token.
class AccountSignInTest : public QObject {
  Q_OBJECT
  Fake fake_;

 private Q_SLOTS:
  // A failure here makes Qt Test skip all the test slots, so none of them runs against a real
  // service or the user's own keyring.
  void initTestCase() {
    QVERIFY2(fake_.available(), "run under tests/fakes/run_with_fake_service.py");
    QVERIFY2(qgetenv("QUORVEL_KEYRING_SESSION") == "1", "run under tests/cpp/run_in_keyring_session.sh");
    // The storage must really use the keyring; if it fell back to files, the slots below would
    // check the wrong store.
    QVERIFY(SecureStorage("QuorvelApp").use_keyring());
  }

  // Qt Test calls this once per slot, not per table row, so the table-driven tests call it
  // themselves at the start of each row.
  void init() {
    // The tests compare exact numbers of requests and events, so those of an earlier row or slot
    // must be gone.
    fake_.reset();
    fake_.reply_json("POST", "/api/v1/analytics/track", json::object());
    // A token left over from the row before would make the next AuthManager begin a restore.
    forget_token();
    // Also covers a test that returned early on a failed check: the opener of browser_sign_in
    // refers to a local vector that no longer exists by then.
    set_url_opener(nullptr);
  }

  // One table of service answers to a typed e-mail sign-in: what the dialog
  // shows, what login_failed says, which usage event the service received,
  // and whether a token reached the keyring. Afterwards neither the token
  // nor the password is found anywhere it must not be.
  void email_sign_in_through_the_dialog() {
    struct Row {
      const char* name;
      json login_rule;  // status, json / body / delay
      QString status;   // the dialog's status text (a prefix for "...")
      QString failed;   // the login_failed text; empty: none
      const char* error_type;  // of "desktop_login_failed"; null: no such event
      bool stores_token;
    };
    const std::string api = fake_.api_url();
    // The "no token" row is the only one that expects neither usage event: the dialog shows a
    // failure, but error_type is null and nothing is stored.
    const Row rows[] = {
        {"token and user", {{"json", {{"token", TOKEN}, {"user", {{"name", "old"}}}}}}, "Login Successful!", "",
         nullptr, true},
        {"no token", {{"json", {{"user", {{"name", "x"}}}}}}, "Login successful but no token received.",
         "Login successful but no token received.", nullptr, false},
        {"400", {{"status", 400}, {"json", json::object()}}, "Please enter both email and password.",
         "Please enter both email and password.", "validation", false},
        {"401", {{"status", 401}, {"json", json::object()}}, "Invalid email or password.",
         "Invalid email or password.", "credentials", false},
        {"403", {{"status", 403}, {"json", json::object()}},
         QString::fromStdString("Login failed: 403 Client Error: Forbidden for url: " + api + "/v1/auth/login"),
         QString::fromStdString("Login failed: 403 Client Error: Forbidden for url: " + api + "/v1/auth/login"),
         "network", false},
        {"500", {{"status", 500}, {"json", json::object()}}, "Server error. Please try again later.",
         "Server error. Please try again later.", "server", false},
        {"not JSON", {{"body", "<html>maintenance</html>"}}, "An unexpected error occurred: ...",
         "An unexpected error occurred: ...", "network", false},
        {"stalled past the time-out", {{"delay", 4}, {"json", {{"token", TOKEN}}}},
         "Connection timed out. Please try again.", "Connection timed out. Please try again.", "network", false},
    };
    // One capture spans all the rows; the text is examined after the loop.
    StdoutCapture output;
    for (const Row& row : rows) {
      init();
      // The rows are const and leave out the method and path they have in common, so both are
      // added to a copy.
      json rule = row.login_rule;
      rule["method"] = "POST";
      rule["path"] = "/api/v1/auth/login";
      QVERIFY(fake_.reply(rule));
      // Differs from the user in the login answer on purpose. Finding this e-mail and "an-9" later
      // shows that the profile request supplied the user and that the success event was sent after
      // it.
      QVERIFY(fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "me@example.com"}, {"analytics_id", "an-9"}}}}));
      AuthManager auth(quick_options());
      QVERIFY(wait_until([&] { return !auth.is_restoring(); }));
      QSignalSpy failed(&auth, &AuthManager::login_failed);
      ui::LoginDialog dialog(nullptr, &auth);
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      type_credentials(dialog, "  user@example.com ", QString(" ") + PASSWORD);
      // The attempt may already have ended when the key click returns, so either a disabled button
      // or an accepted dialog will do.
      QVERIFY2(!dialog.login_btn()->isEnabled() || dialog.result() == QDialog::Accepted, row.name);
      // Success hides the dialog and failure leaves it open and idle, so one condition covers the
      // end of every row.
      QVERIFY2(wait_until([&] { return !dialog.isVisible() || is_idle(dialog); }), row.name);

      const QString status = dialog.status_label()->text();
      // A trailing "..." marks a prefix: "An unexpected error occurred: ..." loses its last 3
      // characters and the label must begin with the rest, because the parser's own message
      // follows there.
      if (QString(row.status).endsWith("..."))
        QVERIFY2(status.startsWith(QString(row.status).chopped(3)), qPrintable(status));
      else
        QCOMPARE(status, row.status);
      // An empty failed text means the row expects success. Otherwise the signal must have come
      // exactly once, with the same text the label shows.
      if (QString(row.failed).isEmpty()) {
        QCOMPARE(failed.count(), 0);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(!dialog.isVisible());
      } else {
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), status);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.status_label()->styleSheet().contains(dialog.error_color()));
      }
      // The fields' values were sent trimmed, e-mail first.
      const auto logins = fake_.requests_to("/api/v1/auth/login");
      // Exactly one request also proves that Return does not submit the form twice.
      QCOMPARE(int(logins.size()), 1);
      // Compared as raw text, so the member order and the blanks after colons and commas are part
      // of what is checked.
      QCOMPARE(QString::fromStdString(logins[0]["body"].get<std::string>()),
               QString("{\"email\": \"user@example.com\", \"password\": \"%1\"}").arg(PASSWORD));

      if (row.error_type) {
        // The dialog can settle before the event reaches the service, so its arrival is waited
        // for.
        QVERIFY2(wait_until([&] { return !fake_.events_named("desktop_login_failed").empty(); }), row.name);
        const json event = fake_.events_named("desktop_login_failed").at(0);
        QCOMPARE(QString::fromStdString(event["properties"]["error_type"]), QString(row.error_type));
        // A failed sign-in has no session, so its event must carry no bearer header.
        QVERIFY(event["authorization"].is_null());
      }
      if (row.stores_token) {
        QVERIFY(wait_until([&] { return !fake_.events_named("desktop_login_success").empty(); }));
        const json event = fake_.events_named("desktop_login_success").at(0);
        QCOMPARE(QString::fromStdString(event["authorization"]), QString("Bearer ") + TOKEN);
        QCOMPARE(QString::fromStdString(event["properties"]["analytics_id"]), QString("an-9"));
        QVERIFY(auth.get_user()->at("email") == "me@example.com");
        QVERIFY(auth.is_logged_in());
      }
      QTest::qWait(500);  // no late event of the other kind
      // The two conditions are independent: a row expecting one event is checked for the absence
      // of the other, and the "no token" row for the absence of both.
      if (!row.error_type) QVERIFY2(fake_.events_named("desktop_login_failed").empty(), row.name);
      if (!row.stores_token) QVERIFY2(fake_.events_named("desktop_login_success").empty(), row.name);
      QCOMPARE(stored_token().has_value(), row.stores_token);
      if (row.stores_token) QVERIFY(*stored_token() == std::string(TOKEN));
      // Kept for the next start exactly when a token was stored.
      QCOMPARE(sign_in_kept_setting(), std::optional<bool>(row.stores_token));

      // Secrets: never in an event body, only in the bearer header.
      for (const json& event : fake_.events()) {
        // The success event rightly carries the token in this member, so it is taken out of a copy
        // before the search.
        json body = event;
        body.erase("authorization");
        QVERIFY(body.dump().find(TOKEN) == std::string::npos);
        QVERIFY(body.dump().find(PASSWORD) == std::string::npos);
      }
    }
    const std::string printed = output.stop();
    // Also proves that the capture worked; an empty capture would pass the two checks that follow.
    QVERIFY(printed.find("Login error: ") != std::string::npos);  // the non-JSON row printed its line
    QVERIFY(printed.find(TOKEN) == std::string::npos);
    QVERIFY(printed.find(PASSWORD) == std::string::npos);
    const fs::path settings = qEnvironmentVariable("QUORVEL_SETTINGS_DIR").toStdString();
    const fs::path home = qEnvironmentVariable("HOME").toStdString();
    // Searched after all rows, when the token and the password have been through every kind of
    // answer.
    for (const fs::path& root : {settings, home, constants().USER_DATA_PATH}) {
      QVERIFY2(files_holding(root, TOKEN).empty(), root.c_str());
      QVERIFY2(files_holding(root, PASSWORD).empty(), root.c_str());
    }
  }

  // In each pair at least one field is blank once trimmed, including the cases where only the
  // e-mail or only the password is filled in.
  void blank_fields_send_nothing() {
    AuthManager auth(quick_options());
    QVERIFY(wait_until([&] { return !auth.is_restoring(); }));
    ui::LoginDialog dialog(nullptr, &auth);
    dialog.show();
    // Only the first pair names its type; the bare braces after it take the type deduced from that
    // one, so std::pair must stay on the first element.
    for (const auto& [email, password] : {std::pair{"", ""}, {"   ", "   "}, {"a@b.c", "  "}, {"", "pw"}}) {
      dialog.email_input()->setText(email);
      dialog.password_input()->setText(password);
      QTest::mouseClick(dialog.login_btn(), Qt::LeftButton);
      // Checked straight after the click without waiting: blank fields are turned down inside the
      // click handler, before any request starts.
      QCOMPARE(dialog.status_label()->text(), QString("Please enter email and password"));
      QVERIFY(is_idle(dialog));
    }
    // Gives a request sent by mistake time to show up in the fake's record.
    QTest::qWait(300);
    QVERIFY(fake_.requests_to("/api/v1/auth/login").empty());
  }

  // Two sign-ins in quick succession: only the second reports.
  void only_the_newest_e_mail_attempt_reports() {
    // With times set to 1 this rule answers the first request only; the second request falls to
    // the rule below, which hands out the token.
    QVERIFY(fake_.reply({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"status", 401}, {"delay", 2},
                         {"json", json::object()}, {"times", 1}}));
    QVERIFY(fake_.reply_json("POST", "/api/v1/auth/login", {{"token", TOKEN}}));
    QVERIFY(fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "me@example.com"}}}}));
    AuthManager auth(quick_options());
    QVERIFY(wait_until([&] { return !auth.is_restoring(); }));
    QSignalSpy failed(&auth, &AuthManager::login_failed);
    QSignalSpy succeeded(&auth, &AuthManager::login_success);
    auth.login("first@example.com", PASSWORD);
    // The first request must have reached the service before the second starts, or the second
    // could use up the one-time 401.
    QVERIFY(wait_until([&] { return fake_.requests_to("/api/v1/auth/login").size() == 1; }));
    auth.login("second@example.com", PASSWORD);
    QVERIFY(wait_until([&] { return succeeded.count() == 1; }));
    // 2500 ms is longer than the delay of 2 on the first answer, so a report from the old attempt
    // would have shown up by now.
    QTest::qWait(2500);  // the first attempt's 401 has come and gone
    QCOMPARE(failed.count(), 0);
    QVERIFY(fake_.events_named("desktop_login_failed").empty());
    QVERIFY(auth.is_logged_in());
  }

  // A dialog closed while its sign-in runs receives nothing; the sign-in
  // still completes in the session.
  void a_closed_dialog_receives_nothing() {
    // The delay keeps the request open while the dialog is closed and deleted, and still lies
    // within the time limit of quick_options.
    QVERIFY(fake_.reply({{"method", "POST"}, {"path", "/api/v1/auth/login"}, {"delay", 1},
                         {"json", {{"token", TOKEN}}}}));
    QVERIFY(fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "me@example.com"}}}}));
    AuthManager auth(quick_options());
    QVERIFY(wait_until([&] { return !auth.is_restoring(); }));
    {
      // On the heap so that it can be destroyed while auth lives on. Nothing waits between the
      // typing and the delete, so the answer arrives when the dialog is gone.
      auto* dialog = new ui::LoginDialog(nullptr, &auth);
      dialog->show();
      type_credentials(*dialog, "user@example.com", PASSWORD);
      QTest::mouseClick(dialog->close_btn(), Qt::LeftButton);
      QCOMPARE(dialog->result(), int(QDialog::Rejected));
      delete dialog;
    }
    QVERIFY(wait_until([&] { return auth.is_logged_in(); }));
    QVERIFY(*stored_token() == std::string(TOKEN));
  }

  // The start-up restore, one table of profile answers to a stored token.
  void restore_of_a_stored_session() {
    // signed_in and token_kept are separate because a failed restore need not cost the token: 401
    // and 403 remove it, while a 503, a stall or an empty profile leaves it for a later start.
    struct Row {
      const char* name;
      json rule;
      bool signed_in;
      bool token_kept;
      QString failed_prefix;  // empty: no login_failed
    };
    const Row rows[] = {
        {"profile", {{"json", {{"user", {{"email", "me@example.com"}}}}}}, true, true, ""},
        {"profile without user member", {{"json", {{"email", "me@example.com"}}}}, true, true, ""},
        {"401", {{"status", 401}, {"json", json::object()}}, false, false, "Profile fetch failed: 401 Client Error"},
        {"403", {{"status", 403}, {"json", json::object()}}, false, false, "Profile fetch failed: 403 Client Error"},
        {"503", {{"status", 503}, {"json", json::object()}}, false, true, "Profile fetch failed: 503 Server Error"},
        {"stalled", {{"delay", 4}, {"json", {{"user", {{"email", "late"}}}}}}, false, true, "Profile fetch failed: "},
        {"empty profile", {{"json", {{"user", nullptr}}}}, false, true, "Failed to retrieve user profile"},
    };
    for (const Row& row : rows) {
      init();
      store_token(TOKEN);
      json rule = row.rule;
      rule["method"] = "GET";
      rule["path"] = "/api/v1/auth/me";
      QVERIFY(fake_.reply(rule));
      // In the stalled row a constructor that waited for the service would use up its 2000 ms
      // limit and break the bound below.
      const auto started = std::chrono::steady_clock::now();
      AuthManager auth(quick_options());
      // The restore is already under way when the spy is attached. No failure is missed because
      // the signal is delivered later, once wait_until lets events run.
      QSignalSpy failed(&auth, &AuthManager::login_failed);
      // The constructor does not wait for the service.
      QVERIFY2(std::chrono::steady_clock::now() - started < std::chrono::seconds(2), row.name);
      QVERIFY(!auth.is_logged_in());
      QVERIFY2(wait_until([&] { return !auth.is_restoring(); }), row.name);
      QCOMPARE(auth.is_logged_in(), row.signed_in);
      QCOMPARE(stored_token().has_value(), row.token_kept);
      // After an empty profile the manager still holds the token in memory though nobody is signed
      // in; after a 503 or a stall only the store has it. The row is picked by its name, so
      // renaming it changes this check.
      QCOMPARE(auth.get_token().has_value(), row.signed_in || QString(row.name) == "empty profile");
      if (row.failed_prefix.isEmpty()) {
        QCOMPARE(failed.count(), 0);
        // A restored session is reported with the same usage event as a fresh sign-in.
        QVERIFY(wait_until([&] { return fake_.events_named("desktop_login_success").size() == 1; }));
      } else {
        QCOMPARE(failed.count(), 1);
        QVERIFY2(failed.at(0).at(0).toString().startsWith(row.failed_prefix), qPrintable(failed.at(0).at(0).toString()));
      }
      const auto me = fake_.requests_to("/api/v1/auth/me");
      // One request per start: a failed profile fetch is not repeated.
      QCOMPARE(int(me.size()), 1);
      QVERIFY(*Fake::header(me[0], "Authorization") == std::string("Bearer ") + TOKEN);
      // Applies to the 503, stalled and empty-profile rows. The service now answers properly, and
      // the second manager must sign in from what the first left in the store.
      if (row.token_kept && !row.signed_in) {
        // The next start restores it.
        fake_.reset();
        QVERIFY(fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "me@example.com"}}}}));
        AuthManager next(quick_options());
        QVERIFY(wait_until([&] { return !next.is_restoring(); }));
        QVERIFY2(next.is_logged_in(), row.name);
      }
    }
    // No stored token: no request at all.
    init();
    AuthManager nobody(quick_options());
    QVERIFY(wait_until([&] { return !nobody.is_restoring(); }));
    QVERIFY(!nobody.is_logged_in() && !nobody.get_token());
    QVERIFY(fake_.requests_to("/api/v1/auth/me").empty());
    // A token in the keyring that no kept sign-in names (a start never
    // asks the keyring then): not read, no request.
    init();
    // Written without keep_sign_in(true), so the record is still the false that init() left.
    SecureStorage("QuorvelApp").set_password("auth_token", TOKEN);
    QVERIFY(AuthManager::sign_in_kept() == false);
    {
      AuthManager unasked(quick_options());
      // Asked right after construction, without waiting: a restore must not even have begun.
      QVERIFY(!unasked.is_restoring());
      QVERIFY(!unasked.is_logged_in() && !unasked.get_token());
    }
    // Gone, the manager has waited for every worker it started: a request
    // one of them made has been made.
    QVERIFY(fake_.requests_to("/api/v1/auth/me").empty());
  }

  void logout_removes_every_trace() {
    store_token(TOKEN);
    QVERIFY(fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "me@example.com"}}}}));
    AuthManager auth(quick_options());
    QVERIFY(wait_until([&] { return auth.is_logged_in(); }));
    QSignalSpy out(&auth, &AuthManager::logout_success);
    auth.logout();
    // No wait before this check, so logout() has to emit the signal before it returns.
    QCOMPARE(out.count(), 1);
    QVERIFY(!auth.is_logged_in() && !auth.get_token() && !stored_token());
    // The next start asks the keyring for nothing.
    QCOMPARE(sign_in_kept_setting(), std::optional<bool>(false));
    QVERIFY(!AuthManager::sign_in_kept());
    auth.logout();  // nobody signed in: still announced
    QCOMPARE(out.count(), 2);
  }

  // The browser sign-in over the fixed callback port, as the service speaks.
  void browser_sign_in() {
    // Held to the end of the test, since every attempt here listens on the same fixed port.
    CallbackPortLock port_lock;
    std::vector<std::string> opened;
    // Records each address instead of starting a browser, and returns true to report that it
    // opened. It holds a reference to opened, so it is removed before the function ends.
    set_url_opener([&opened](const std::string& url) {
      opened.push_back(url);
      return true;
    });
    QVERIFY(fake_.reply_json("GET", "/api/v1/auth/me", {{"user", {{"email", "browser@example.com"}}}}));
    AuthManager auth(quick_options());
    QVERIFY(wait_until([&] { return !auth.is_restoring(); }));
    QSignalSpy failed(&auth, &AuthManager::login_failed);

    // A callback without a token ends the attempt with the failure page.
    {
      ui::LoginDialog dialog(nullptr, &auth);
      dialog.show();
      QTest::mouseClick(dialog.google_btn(), Qt::LeftButton);
      QCOMPARE(dialog.google_btn()->text(), QString("Opening browser..."));
      QCOMPARE(dialog.login_btn()->text(), QString("Sign In"));
      QCOMPARE(dialog.status_label()->text(), QString("Please complete login in your browser"));
      QCOMPARE(int(opened.size()), 1);
      QCOMPARE(QString::fromStdString(opened[0]),
               QString::fromStdString(fake_.url() + "/auth/bridge?callbackUrl=http%3A//localhost%3A8888"));
      // The request runs on another thread because it blocks until the page is served, while the
      // main thread has to keep handling the dialog's events.
      auto page = std::async(std::launch::async, [] { return call_back("/?code=1"); });
      QVERIFY(wait_until([&] { return is_idle(dialog); }));
      QVERIFY(page.get().body == std::string(ui_failed_page()));
      QCOMPARE(dialog.status_label()->text(), QString("Login timed out or cancelled."));
      QVERIFY(wait_until([&] { return !fake_.events_named("desktop_login_failed").empty(); }));
      QVERIFY(fake_.events_named("desktop_login_failed")[0]["properties"]["error_type"] == "network");
    }

    // The port held by another socket: the dialog says so and is idle again.
    {
      // Takes the port first so that the sign-in cannot listen on it. Its scope ends with this
      // block, which frees the port for the next attempt.
      QTcpServer squatter;
      QVERIFY(squatter.listen(QHostAddress::LocalHost, BrowserSignIn::CALLBACK_PORT));
      ui::LoginDialog dialog(nullptr, &auth);
      dialog.show();
      QTest::mouseClick(dialog.google_btn(), Qt::LeftButton);
      QVERIFY2(dialog.status_label()->text().startsWith("Local server error: "),
               qPrintable(dialog.status_label()->text()));
      QVERIFY(is_idle(dialog));
      // The count is still that of the first attempt, which shows that the port is claimed before
      // the browser is opened.
      QCOMPARE(int(opened.size()), 1);  // no browser for it
    }

    // An attempt from a closed dialog still waits; a new one ends it and
    // takes the port. The callback carries `token` alone, as the service sends it.
    failed.clear();
    {
      // The attempt belongs to auth, not to the dialog, so it goes on waiting on the port after
      // this delete.
      auto* earlier = new ui::LoginDialog(nullptr, &auth);
      earlier->show();
      QTest::mouseClick(earlier->google_btn(), Qt::LeftButton);
      QTest::mouseClick(earlier->close_btn(), Qt::LeftButton);
      delete earlier;
    }
    ui::LoginDialog dialog(nullptr, &auth);
    dialog.show();
    QTest::mouseClick(dialog.google_btn(), Qt::LeftButton);
    QCOMPARE(dialog.status_label()->text(), QString("Please complete login in your browser"));
    // One for the attempt without a token, one for the closed dialog and one for this; the attempt
    // on the occupied port opened nothing.
    QCOMPARE(int(opened.size()), 3);
    // Requests of other pages (another Host, another path, another method)
    // are refused and change nothing: the dialog still waits.
    const char* const refused[] = {
        "GET /?token=stolen HTTP/1.1\r\nHost: evil.example.com\r\nConnection: close\r\n\r\n",
        "GET /anything?token=stolen HTTP/1.1\r\nHost: localhost:8888\r\nConnection: close\r\n\r\n",
        "POST /?token=stolen HTTP/1.1\r\nHost: 127.0.0.1:8888\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
    };
    // Each request is wrong in one respect only: the first in its Host, the second in its path,
    // the third in its method. The last two carry a Host that fits the callback, so that cannot be
    // why they are refused.
    for (const char* request : refused) {
      auto status = std::async(std::launch::async, [request] {
        return raw_http_status(BrowserSignIn::CALLBACK_PORT, request);
      });
      // Polls with a zero wait so that events are handled in between; calling get() straight away
      // would block the thread the dialog lives on.
      QVERIFY(wait_until([&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
      QCOMPARE(status.get(), 400);
    }
    QTest::qWait(300);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.status_label()->text(), QString("Please complete login in your browser"));
    QVERIFY(!auth.is_logged_in() && !stored_token());
    QCOMPARE(failed.count(), 0);
    // The token is percent-encoded: %2D is a hyphen and %2B a plus, so brw%2Dtok%2B1 must arrive
    // as brw-tok+1. Decoding it twice as form data would turn the plus into a blank.
    auto page = std::async(std::launch::async, [] { return call_back("/?token=brw%2Dtok%2B1"); });
    QVERIFY(wait_until([&] { return !dialog.isVisible(); }));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const Page answered = page.get();
    QCOMPARE(answered.status, 200);
    QVERIFY(answered.body == std::string(LOGIN_SUCCESS_PAGE));
    QVERIFY(auth.is_logged_in());
    QVERIFY(*auth.get_token() == std::string("brw-tok+1"));
    QVERIFY(*stored_token() == std::string("brw-tok+1"));
    const auto me = fake_.requests_to("/api/v1/auth/me");
    // Looks at the last profile request and expects the decoded token there, the same text that
    // went into the store.
    QVERIFY(*Fake::header(me.back(), "Authorization") == std::string("Bearer brw-tok+1"));
    QTest::qWait(300);
    QCOMPARE(failed.count(), 0);  // the superseded attempt said nothing
    set_url_opener(nullptr);
  }

  // A token the service refuses is not kept.
  void browser_token_refused_by_the_service_is_not_stored() {
    CallbackPortLock port_lock;
    set_url_opener([](const std::string&) { return true; });
    QVERIFY(fake_.reply_json("GET", "/api/v1/auth/me", {{"detail", "bad token"}}, 401));
    AuthManager auth(quick_options());
    QVERIFY(wait_until([&] { return !auth.is_restoring(); }));
    QSignalSpy failed(&auth, &AuthManager::login_failed);
    // Called without a dialog, so only the signals and state of the session are looked at. The
    // port is already open when it returns, which lets the callback follow at once.
    auth.login_with_google();
    auto page = std::async(std::launch::async, [] { return call_back("/?token=forged"); });
    QVERIFY(wait_until([&] { return failed.count() == 1; }));
    page.get();
    QVERIFY(failed.at(0).at(0).toString().startsWith("Profile fetch failed: 401"));
    // The token must be gone from memory as well as from the keyring, although the callback itself
    // delivered it properly.
    QVERIFY(!auth.is_logged_in() && !auth.get_token() && !stored_token());
    set_url_opener(nullptr);
  }

  void file_store_without_a_keyring() {
    QProcessEnvironment env;
    QTemporaryDir home;
    // A fresh home folder gives the child an empty store and is removed with the QTemporaryDir.
    env.insert("HOME", home.path());
    // No socket exists at this path, so the child can reach no session bus and therefore no
    // keyring.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
    env.insert("QUORVEL_KEYRING_SESSION", "<unset>");
    // The name has to match the value main() compares QUORVEL_ACCOUNT_CHILD with.
    const ChildRun run = run_child("file_store", env);
    QVERIFY2(run.exit_code == 0 && run.output.contains("OK"), qPrintable(run.output));
  }

 private:
  static const char* ui_failed_page() { return LOGIN_FAILED_PAGE; }
};

int main(int argc, char** argv) {
  if (!quorvel::testing::has_ctest_environment(argv[0])) return 1;
  // Qt reads this when the QApplication is constructed, so it must be set before. A value from
  // outside is kept, for instance to watch the dialogs on a real screen.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  quorvel::constants();
  QApplication app(argc, argv);
  // The child leaves here, after the QApplication it needs for event handling but before the
  // interpreter and the test class, whose initTestCase insists on a keyring.
  if (qgetenv("QUORVEL_ACCOUNT_CHILD") == "file_store") return file_store_child();
  quorvel::python::start_interpreter();
  int rc = 0;
  {
    // Lets other threads take the interpreter lock while this one runs the tests; otherwise a
    // worker that needs Python would wait for as long as they run. Declared before tc, so the test
    // object is destroyed before the lock is taken back.
    pybind11::gil_scoped_release release;
    AccountSignInTest tc;
    rc = QTest::qExec(&tc, argc, argv);
  }
  return quorvel::testing::verdict(rc);
}

#include "account_sign_in_test.moc"
