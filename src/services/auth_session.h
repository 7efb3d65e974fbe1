#pragma once
// The account session of the process (`AuthManager`): the web-service client
// that carries the signed-in user's bearer token, the token store (service
// "QuorvelApp", key "auth_token") and the user's profile. The token store
// lives on the keyring thread (keyring_thread.h) and a stored session's
// profile is asked for on a worker thread, so start-up never waits for the
// keyring or the service. The store is opened (and the keyring asked, which
// may bring up the desktop's keyring password question) only when a sign-in
// was kept: the settings say so (`account.sign_in_kept`, set when a token is
// stored, false after a sign-out), or the token file holds one; a user who
// never signed in is never asked; the e-mail sign-in runs on a LoginWorker, the wait
// for the browser's callback on a GoogleLoginWorker. The menu bar's account
// button, the sign-in dialog and the plug-in flows follow its three signals.

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QVariantMap>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/api_client.h"
#include "foundation/secure_storage.h"
#include "services/auth_manager.h"

namespace quorvel {

// One e-mail and password sign-in: the sign-in request, then the profile
// with the new token. Emits exactly one of its two signals.
class LoginWorker : public QThread {
  Q_OBJECT
 public:
  LoginWorker(ApiClient& api_client, std::string email, std::string password);

 Q_SIGNALS:
  // The sign-in record.
  void login_success(const nlohmann::ordered_json& record);
  void login_failed(const QString& message);

 protected:
  void run() override;

 private:
  ApiClient& api_client_;
  const std::string email_;
  const std::string password_;
};

// The wait for one browser sign-in's callback on its callback server.
class GoogleLoginWorker : public QThread {
  Q_OBJECT
 public:
  explicit GoogleLoginWorker(std::unique_ptr<BrowserSignIn> server);
  // From the UI thread: ends the wait and frees the port before returning.
  void cancel();

 Q_SIGNALS:
  void token_received(const QString& token);
  void login_failed(const QString& message);

 protected:
  void run() override;

 private:
  const std::unique_ptr<BrowserSignIn> server_;
};

// What a manager is made of; the process's own uses the defaults, tests
// shorten the waits.
struct AuthOptions {
  std::string service_name = "QuorvelApp";
  std::shared_ptr<Keyring> keyring;  // null: the system keyring
  ApiTimeouts timeouts;
  int callback_port = BrowserSignIn::CALLBACK_PORT;
  std::chrono::milliseconds callback_wait = BrowserSignIn::CALLBACK_WAIT;
};

class AuthManager : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* SERVICE_NAME = "QuorvelApp";
  static constexpr const char* KEY_TOKEN = "auth_token";

  // The one manager of the process, made on first use (UI thread).
  static AuthManager& instance();

  // Starts the restore of a stored session (the keyring read on the keyring
  // thread, then the profile on a worker thread) and returns at once. Lives
  // on the constructing thread, which must run an event loop.
  explicit AuthManager(AuthOptions options = {});
  ~AuthManager() override;

  // Every request of the session, and the plug-in flows' requests.
  ApiClient& api_client() { return api_client_; }

  // Signed in: a profile is held (an empty one counts).
  bool is_logged_in() const;
  // The token the client sends, not the stored one.
  std::optional<std::string> get_token() const;
  // A copy of the profile; other threads may replace it meanwhile.
  std::optional<ordered_json> get_user() const;
  // True until the start-up restore has been applied (or found nothing).
  bool is_restoring() const { return restoring_; }

  // Whether a start restores a session of `service_name`: the settings
  // record a kept sign-in, or the token store's file exists.
  static bool sign_in_kept(const std::string& service_name = SERVICE_NAME);

  // The newest manager's token and profile, read together; empty when there
  // is no manager. For the usage-event threads.
  struct Session {
    std::optional<std::string> token;
    std::optional<ordered_json> user;
  };
  static Session current_session();

  // Starts an e-mail sign-in and returns at once; a sign-in still running is
  // superseded and reports nothing.
  void login(const std::string& email, const std::string& password);
  // Binds the callback port, opens the sign-in page in the browser and waits
  // on a worker; a waiting attempt is ended first. Throws SignInError
  // "Local server error: ..." when the port cannot be bound.
  void login_with_google();
  // When signed in, the profile again (any thread).
  void refresh_user_data();
  // Stored token, client token, cookies and profile gone; always emits
  // logout_success.
  void logout();

  // Completions (UI thread).
  void _handle_login_success(const ordered_json& record);
  void _handle_google_token(const std::string& token);
  // The profile for the client's token, on the calling thread.
  void _fetch_user_info();
  void _track_login_success(const QVariantMap& user_info);
  void _track_login_failure(const QString& error_msg);

  // Holds `profile` as the signed-in user's (no token is stored) and emits
  // login_success; for callers that already have a confirmed profile.
  void set_user_info(const ordered_json& profile);

 Q_SIGNALS:
  void login_success(const QVariantMap& profile);
  void login_failed(const QString& message);
  void logout_success();

 private:
  struct ProfileOutcome;
  static ProfileOutcome request_profile(ApiClient& client);
  // Applies a profile request's outcome unless the session changed since
  // `epoch`; a rejected token signs out for good, any other failure only
  // for this run.
  void apply_profile_outcome(const ProfileOutcome& outcome, unsigned long long epoch);
  void sign_out_for_this_run();
  void store_token(const std::string& token);
  void start_restore();
  void restore_with_token(const std::optional<std::string>& token, unsigned long long epoch);
  // Runs `use` on the token store on the keyring thread and waits for it;
  // false when the wait ended first (the program is ending).
  bool use_token_store(std::function<void(SecureStorage&)> use);
  // The settings' record of a kept sign-in.
  static void record_sign_in_kept(bool kept);
  // `hurry` makes the worker end soon (the program is ending).
  void keep_until_finished(QThread* worker, std::function<void()> hurry = nullptr);

  const AuthOptions options_;
  ApiClient api_client_;
  struct TokenStore;
  const std::shared_ptr<TokenStore> token_store_;
  mutable std::mutex state_mutex_;
  std::optional<ordered_json> user_info_;
  // Bumped by every change of session, so an older answer never overwrites
  // a newer session.
  std::atomic<unsigned long long> session_epoch_{0};
  std::atomic<bool> restoring_{true};
  // The token store was used in this run (a token stored, a session read).
  std::atomic<bool> token_store_used_{false};
  QPointer<LoginWorker> _login_worker;
  QPointer<GoogleLoginWorker> _google_worker;
  unsigned long long login_attempt_ = 0;
  unsigned long long google_attempt_ = 0;
  // Started workers whose thread has not finished; never destroyed while
  // they run.
  std::vector<QThread*> _active_workers;
};

}  // namespace quorvel
