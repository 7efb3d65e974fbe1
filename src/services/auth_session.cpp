#include "services/auth_session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "foundation/background_threads.h"
#include "foundation/constants.h"
#include "foundation/data_manager.h"
#include "foundation/keyring_thread.h"
#include "services/analytics_manager.h"

namespace quorvel {
namespace {

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

QVariantMap to_variant_map(const std::optional<ordered_json>& profile) {
  if (!profile || !profile->is_object()) return {};
  return QJsonDocument::fromJson(QByteArray::fromStdString(profile->dump())).object().toVariantMap();
}

bool is_non_empty_profile(const std::optional<ordered_json>& profile) {
  return profile && profile->is_object() && !profile->empty();
}

// The newest manager, for the usage-event threads; guarded so a manager is
// never read while it is destroyed.
std::mutex current_mutex;
AuthManager* current_manager = nullptr;

}  // namespace

// ---- workers ----------------------------------------------------------------------

LoginWorker::LoginWorker(ApiClient& api_client, std::string email, std::string password)
    : api_client_(api_client), email_(std::move(email)), password_(std::move(password)) {}

void LoginWorker::run() {
  try {
    const ordered_json record = sign_in_with_email(api_client_, email_, password_);
    Q_EMIT login_success(record);
  } catch (const std::exception& e) {
    Q_EMIT login_failed(QString::fromStdString(e.what()));
  }
}

GoogleLoginWorker::GoogleLoginWorker(std::unique_ptr<BrowserSignIn> server) : server_(std::move(server)) {}

void GoogleLoginWorker::cancel() { server_->cancel(); }

void GoogleLoginWorker::run() {
  try {
    const std::string token = server_->wait_for_token();
    Q_EMIT token_received(QString::fromStdString(token));
  } catch (const SignInError& e) {
    Q_EMIT login_failed(QString::fromStdString(e.what()));
  } catch (const std::exception& e) {
    Q_EMIT login_failed(QString::fromStdString(std::string("Local server error: ") + e.what()));
  }
}

// ---- the manager --------------------------------------------------------------------

struct AuthManager::ProfileOutcome {
  bool answered = false;
  std::optional<ordered_json> profile;  // absent for a null profile
  std::string error;
  // The service refused the token itself (401, 403).
  bool rejected = false;
};

AuthManager& AuthManager::instance() {
  static AuthManager* manager = new AuthManager();  // lives as long as the process
  return *manager;
}

// The token store as the keyring thread holds it, and the manager its
// answers go to (none once the manager is gone).
struct AuthManager::TokenStore {
  // Keyring thread only.
  std::unique_ptr<SecureStorage> storage;
  bool opened = false;

  std::mutex receiver_mutex;
  AuthManager* receiver = nullptr;

  // Keyring thread: the store, made on first use (its self-test may wait on
  // a keyring prompt).
  SecureStorage* open(const AuthOptions& options) {
    if (!opened) {
      opened = true;
      try {
        storage = options.keyring ? std::make_unique<SecureStorage>(options.service_name, options.keyring)
                                  : std::make_unique<SecureStorage>(options.service_name);
      } catch (const std::exception& e) {
        // Without a store the program still signs in, for this run only.
        say(std::string("[SecureStorage] Token store unavailable: ") + e.what());
      }
    }
    return storage.get();
  }

  // From the keyring thread: `answer` runs on the manager's thread, if the
  // manager is still there. A queued call to an object that is deleted
  // before it runs is dropped with it.
  void deliver(std::function<void(AuthManager&)> answer) {
    std::lock_guard lock(receiver_mutex);
    if (!receiver) return;
    AuthManager* manager = receiver;
    QMetaObject::invokeMethod(
        manager, [manager, answer = std::move(answer)] { answer(*manager); }, Qt::QueuedConnection);
  }
};

AuthManager::AuthManager(AuthOptions options)
    : options_(std::move(options)),
      api_client_(std::nullopt, options_.timeouts),
      token_store_(std::make_shared<TokenStore>()) {
  token_store_->receiver = this;
  connect(this, &AuthManager::login_success, this, &AuthManager::_track_login_success);
  {
    std::lock_guard lock(current_mutex);
    current_manager = this;
  }
  start_restore();
}

AuthManager::~AuthManager() {
  {
    std::lock_guard lock(token_store_->receiver_mutex);
    token_store_->receiver = nullptr;
  }
  {
    std::lock_guard lock(current_mutex);
    if (current_manager == this) current_manager = nullptr;
  }
  if (_google_worker) _google_worker->cancel();
  for (QThread* worker : _active_workers) {
    worker->disconnect();
    worker->wait();
    delete worker;
  }
}

AuthManager::Session AuthManager::current_session() {
  std::lock_guard lock(current_mutex);
  if (!current_manager) return {};
  return {current_manager->get_token(), current_manager->get_user()};
}

bool AuthManager::is_logged_in() const {
  std::lock_guard lock(state_mutex_);
  return user_info_.has_value();
}

std::optional<std::string> AuthManager::get_token() const { return api_client_.auth_token(); }

std::optional<ordered_json> AuthManager::get_user() const {
  std::lock_guard lock(state_mutex_);
  return user_info_;
}

void AuthManager::keep_until_finished(QThread* worker, std::function<void()> hurry) {
  _active_workers.push_back(worker);
  // The process-wide manager is never destroyed: the program's end waits
  // for its workers instead.
  wait_at_program_end(worker, std::move(hurry));
  // The worker is the context: the hook runs on this (its creating) thread
  // even after the worker was disconnected from the manager.
  connect(worker, &QThread::finished, worker, [this, worker] {
    auto it = std::find(_active_workers.begin(), _active_workers.end(), worker);
    if (it != _active_workers.end()) _active_workers.erase(it);
    worker->deleteLater();
  });
}

// ---- restore ------------------------------------------------------------------------

bool AuthManager::sign_in_kept(const std::string& service_name) {
  const DataDocument settings = DataManager::get_data(data_keys::APP_CONFIG);
  const ordered_json* account = settings->is_object() && settings->contains("account") ? &(*settings)["account"] : nullptr;
  if (account && account->is_object() && account->value("sign_in_kept", ordered_json(false)) == true) return true;
  std::error_code ec;
  return fs::exists(SecureStorage::storage_file_of(service_name), ec);
}

void AuthManager::record_sign_in_kept(bool kept) {
  // A failed write is said by the store and named in the window.
  DataManager::update_data(data_keys::APP_CONFIG, {"account", "sign_in_kept"}, kept);
}

void AuthManager::start_restore() {
  // Nothing of ours in the keyring: it is not asked (a keyring that does
  // not exist yet would ask the user for a new password, at every start).
  if (!sign_in_kept(options_.service_name)) {
    restoring_ = false;
    return;
  }
  token_store_used_ = true;
  // The keyring is asked on its own thread: a prompt waiting there (a locked
  // or missing keyring) holds up neither start-up nor the window.
  const std::shared_ptr<TokenStore> store = token_store_;
  const AuthOptions options = options_;
  const unsigned long long epoch = session_epoch_;
  KeyringThread::instance().post([store, options, epoch] {
    SecureStorage* storage = store->open(options);
    const std::optional<std::string> token = storage ? storage->get_password(KEY_TOKEN) : std::nullopt;
    store->deliver([token, epoch](AuthManager& manager) { manager.restore_with_token(token, epoch); });
  });
}

void AuthManager::restore_with_token(const std::optional<std::string>& token, unsigned long long epoch) {
  if (!token || token->empty() || session_epoch_ != epoch) {
    // Nothing stored, or a sign-in or sign-out came first.
    restoring_ = false;
    return;
  }
  QThread* worker = QThread::create([this, epoch, token = *token] {
    // The shared client gets the token only once the answer is applied, so
    // a sign-in completed meanwhile keeps its own.
    ApiClient probe(token, options_.timeouts);
    ProfileOutcome outcome = request_profile(probe);
    QMetaObject::invokeMethod(
        this,
        [this, epoch, token, outcome = std::move(outcome)] {
          restoring_ = false;
          if (session_epoch_ != epoch) return;  // a newer sign-in or sign-out
          api_client_.set_token(token);
          apply_profile_outcome(outcome, epoch);
        },
        Qt::QueuedConnection);
  });
  keep_until_finished(worker);
  worker->start();
}

bool AuthManager::use_token_store(std::function<void(SecureStorage&)> use) {
  const std::shared_ptr<TokenStore> store = token_store_;
  const AuthOptions options = options_;
  return KeyringThread::instance().run_and_wait([store, options, use = std::move(use)] {
    if (SecureStorage* storage = store->open(options)) use(*storage);
  });
}

// ---- profile ------------------------------------------------------------------------

AuthManager::ProfileOutcome AuthManager::request_profile(ApiClient& client) {
  ProfileOutcome outcome;
  try {
    const ordered_json record = profile_user_record(fetch_profile(client));
    outcome.answered = true;
    if (!record.is_null()) outcome.profile = record;
  } catch (const RequestError& e) {
    outcome.error = e.what();
    outcome.rejected = e.kind() == RequestErrorKind::HttpStatus && (e.status_code() == 401 || e.status_code() == 403);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

void AuthManager::apply_profile_outcome(const ProfileOutcome& outcome, unsigned long long epoch) {
  if (outcome.answered) {
    {
      std::lock_guard lock(state_mutex_);
      if (session_epoch_ != epoch) return;
      user_info_ = outcome.profile;
    }
    if (is_non_empty_profile(outcome.profile)) {
      Q_EMIT login_success(to_variant_map(outcome.profile));
    } else {
      Q_EMIT login_failed("Failed to retrieve user profile");
    }
    return;
  }
  if (session_epoch_ != epoch) return;
  say("[ERROR] Failed to fetch user info: " + outcome.error);
  Q_EMIT login_failed(QString::fromStdString("Profile fetch failed: " + outcome.error));
  // Only the service's refusal ends the stored session: a network that is
  // down, a time-out or a server fault leaves it for the next start.
  if (outcome.rejected) {
    logout();
  } else {
    ++session_epoch_;
    sign_out_for_this_run();
  }
}

void AuthManager::_fetch_user_info() {
  const unsigned long long epoch = session_epoch_;
  apply_profile_outcome(request_profile(api_client_), epoch);
}

void AuthManager::refresh_user_data() {
  if (is_logged_in()) _fetch_user_info();
}

void AuthManager::set_user_info(const ordered_json& profile) {
  ++session_epoch_;
  {
    std::lock_guard lock(state_mutex_);
    user_info_ = profile;
  }
  Q_EMIT login_success(to_variant_map(profile));
}

// ---- sign-in and sign-out -------------------------------------------------------------

void AuthManager::store_token(const std::string& token) {
  token_store_used_ = true;
  auto stored = std::make_shared<std::atomic<bool>>(false);
  const bool waited = use_token_store([token, stored](SecureStorage& storage) {
    try {
      *stored = storage.set_password(KEY_TOKEN, token);
    } catch (const std::exception& e) {
      say(std::string("SecureStorage error: ") + e.what());
    }
  });
  // The next start asks the keyring for it.
  if (waited && *stored) record_sign_in_kept(true);
}

void AuthManager::login(const std::string& email, const std::string& password) {
  // A superseded attempt runs to its end unheard; it is deleted once done.
  if (_login_worker) _login_worker->disconnect(this);
  const unsigned long long attempt = ++login_attempt_;
  auto* worker = new LoginWorker(api_client_, email, password);
  _login_worker = worker;
  connect(worker, &LoginWorker::login_success, this, [this, attempt](const ordered_json& record) {
    if (attempt != login_attempt_) return;
    _handle_login_success(record);
  });
  connect(worker, &LoginWorker::login_failed, this, [this, attempt](const QString& message) {
    if (attempt != login_attempt_) return;
    Q_EMIT login_failed(message);
    _track_login_failure(message);
  });
  keep_until_finished(worker);
  worker->start();
}

void AuthManager::_handle_login_success(const ordered_json& record) {
  const std::optional<std::string> token = record_token(record);
  if (!token) {
    Q_EMIT login_failed("Login successful but no token received.");
    return;
  }
  store_token(*token);
  api_client_.set_token(*token);
  std::optional<ordered_json> user;
  if (record.contains("user") && !record["user"].is_null()) user = record["user"];
  {
    std::lock_guard lock(state_mutex_);
    ++session_epoch_;
    user_info_ = user;
  }
  Q_EMIT login_success(to_variant_map(user));
}

void AuthManager::login_with_google() {
  // A new attempt ends a waiting one, so the port is free for it.
  if (_google_worker) {
    _google_worker->disconnect(this);
    _google_worker->cancel();
  }
  const unsigned long long attempt = ++google_attempt_;
  auto server = std::make_unique<BrowserSignIn>(options_.callback_port, options_.callback_wait);
  // The port listens before the browser is sent to the page that calls back.
  open_url(server->auth_url(constants().BASE_URL));
  auto* worker = new GoogleLoginWorker(std::move(server));
  _google_worker = worker;
  connect(worker, &GoogleLoginWorker::token_received, this, [this, attempt](const QString& token) {
    if (attempt == google_attempt_) _handle_google_token(token.toStdString());
  });
  connect(worker, &GoogleLoginWorker::login_failed, this, [this, attempt](const QString& message) {
    if (attempt != google_attempt_) return;
    Q_EMIT login_failed(message);
    _track_login_failure(message);
  });
  keep_until_finished(worker, [worker] { worker->cancel(); });
  worker->start();
}

void AuthManager::_handle_google_token(const std::string& token) {
  try {
    const unsigned long long epoch = ++session_epoch_;
    api_client_.set_token(token);
    const ProfileOutcome outcome = request_profile(api_client_);
    apply_profile_outcome(outcome, epoch);
    // The token is kept for the next start unless the service refused it.
    if (!outcome.rejected) store_token(token);
  } catch (const std::exception& e) {
    Q_EMIT login_failed(QString::fromStdString(std::string("Failed to complete Google login: ") + e.what()));
  }
}

void AuthManager::sign_out_for_this_run() {
  api_client_.clear_token();
  api_client_.session().clear_cookies();
  {
    std::lock_guard lock(state_mutex_);
    user_info_.reset();
  }
  Q_EMIT logout_success();
}

void AuthManager::logout() {
  ++session_epoch_;
  // Nothing of ours in the keyring, nothing to delete: it is not asked.
  if (!token_store_used_ && !sign_in_kept(options_.service_name)) {
    sign_out_for_this_run();
    return;
  }
  // The token store is used on the keyring thread; a sign-out from another
  // thread than the manager's (a failed refresh) does not wait for it.
  if (QThread::currentThread() == thread()) {
    use_token_store([](SecureStorage& storage) { storage.delete_password(KEY_TOKEN); });
  } else {
    const std::shared_ptr<TokenStore> store = token_store_;
    const AuthOptions options = options_;
    KeyringThread::instance().post([store, options] {
      if (SecureStorage* storage = store->open(options)) storage->delete_password(KEY_TOKEN);
    });
  }
  record_sign_in_kept(false);
  sign_out_for_this_run();
}

// ---- usage events ---------------------------------------------------------------------

void AuthManager::_track_login_success(const QVariantMap&) {
  AnalyticsManager::instance().track("desktop_login_success", ordered_json::object(), true);
}

void AuthManager::_track_login_failure(const QString& error_msg) {
  ordered_json properties = ordered_json::object();
  properties["error_type"] = login_failure_error_type(error_msg.toStdString());
  AnalyticsManager::instance().track("desktop_login_failed", properties);
}

}  // namespace quorvel
