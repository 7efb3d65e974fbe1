/*
 * Keeps secrets under text keys for one service, either through a keyring object or in one
 * encrypted file. The constructor picks the back end by a trial run, and the choice holds for the
 * object's life. In file mode it also loads or creates the key, which every later load and write
 * of the file needs. The public calls go to the keyring or to the file helpers, and turn
 * exceptions from either into a printed line and a false or absent result. Calls through
 * QtKeychain move to one thread while the caller waits.
 */
#include "foundation/secure_storage.h"

#include <openssl/evp.h>
#include <sys/utsname.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/background_threads.h"
#include "foundation/constants.h"
#include "foundation/fernet.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/keyring_thread.h"

#ifdef QUORVEL_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#endif

namespace quorvel {
namespace {

using ordered_json = nlohmann::ordered_json;

// Not a secret: the key that protects the file is the key file beside it.
constexpr const char* KEY_SALT = "kqwl_brv_mrjg_2026_zpx";
// Part of what fixes the derived key: another count gives another key for the same machine and
// service. A key file that exists already is not affected, as its bytes are used as they are.
constexpr int KEY_ITERATIONS = 100000;
constexpr unsigned OWNER_ONLY = 0600;

// Flushed at once, so the line also shows promptly when standard output is a pipe or a file and
// would be buffered in blocks.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Works byte by byte; the cast matters because tolower is undefined for the negative values a
// plain char can hold.
std::string lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

#ifdef QUORVEL_HAVE_KEYCHAIN
// QtKeychain keeps one job queue for the process, bound to the thread that
// first used it: every call runs on the keyring thread, whoever makes it.
class QtKeychainKeyring : public Keyring {
 public:
  void store(const std::string& service, const std::string& user, const std::string& secret) override {
    // The strings are captured by value: the caller may stop waiting and return while the call
    // still needs them. The empty result only satisfies the signature shared with read.
    on_keyring_thread([service, user, secret] {
      QKeychain::WritePasswordJob job(QString::fromStdString(service));
      job.setKey(QString::fromStdString(user));
      job.setTextData(QString::fromStdString(secret));
      run(job);
      if (job.error() != QKeychain::NoError) throw std::runtime_error(job.errorString().toStdString());
      return std::optional<std::string>();
    });
  }

  std::optional<std::string> read(const std::string& service, const std::string& user) override {
    return on_keyring_thread([service, user] { return read_here(service, user); });
  }

  void remove(const std::string& service, const std::string& user) override {
    on_keyring_thread([service, user] {
      // The Secret Service deletes a missing entry without complaint; the
      // store's callers are told it was not there.
      if (!read_here(service, user)) throw std::runtime_error("Password not found");
      QKeychain::DeletePasswordJob job(QString::fromStdString(service));
      job.setKey(QString::fromStdString(user));
      run(job);
      if (job.error() != QKeychain::NoError) throw std::runtime_error(job.errorString().toStdString());
      return std::optional<std::string>();
    });
  }

 private:
  // Must run on the keyring thread already, which lets remove call it from inside its own job
  // there. A missing entry is an empty result, while any other error throws.
  static std::optional<std::string> read_here(const std::string& service, const std::string& user) {
    QKeychain::ReadPasswordJob job(QString::fromStdString(service));
    job.setKey(QString::fromStdString(user));
    run(job);
    if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
    if (job.error() != QKeychain::NoError) throw std::runtime_error(job.errorString().toStdString());
    return job.textData().toStdString();
  }

  // Runs `call` on the keyring thread and hands back its result or its
  // failure.
  static std::optional<std::string> on_keyring_thread(std::function<std::optional<std::string>()> call) {
    // The throw makes the self-test fail, so a store built without a Qt application falls back to
    // the file.
    if (!QCoreApplication::instance()) throw std::runtime_error("no Qt application for the keyring");
    struct Outcome {
      std::optional<std::string> value;
      std::exception_ptr failure;
    };
    // Shared between both threads, so that a call still running after the wait was cut short has a
    // live place to write its outcome.
    auto outcome = std::make_shared<Outcome>();
    const bool finished = KeyringThread::instance().run_and_wait([call = std::move(call), outcome] {
      try {
        outcome->value = call();
      } catch (...) {
        // Carried across as a pointer and thrown again on the caller's thread, where the store's
        // handlers can catch it.
        outcome->failure = std::current_exception();
      }
    });
    if (!finished) throw std::runtime_error("the keyring did not answer before the program ended");
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    return outcome->value;
  }

  // The jobs are asynchronous; the store's calls are not. A wait that the
  // program's end cuts short is a failed call.
  static void run(QKeychain::Job& job) {
    // The job lives on the caller's stack, so Qt must not delete it when it finishes.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);  // never a plain-text copy
    QEventLoop loop;
    bool finished = false;
    // Connected before the start, so the signal cannot be missed. The flag tells a finished job
    // from a loop that ended for another reason.
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
      finished = true;
      loop.quit();
    });
    if (program_ending()) throw std::runtime_error("the program is ending");
    job.start();
    KeyringThread::instance().wait_here(loop);
    if (!finished) throw std::runtime_error("the keyring did not answer before the program ended");
  }
};
#endif

// Stands in where there is no usable keyring: its first call throws, the self-test fails and the
// store uses the file.
class NoKeyring : public Keyring {
 public:
  void store(const std::string&, const std::string&, const std::string&) override { fail(); }
  std::optional<std::string> read(const std::string&, const std::string&) override { fail(); }
  void remove(const std::string&, const std::string&) override { fail(); }

 private:
  [[noreturn]] static void fail() { throw std::runtime_error("no keyring support in this build"); }
};

// Gives the bytes unchanged, which a raw binary key needs. An empty file gives an empty string, as
// only a bad stream counts as a read error.
std::string read_bytes(const fs::path& file) {
  if (!fs::is_regular_file(file)) throw std::runtime_error("cannot read " + file.string() + ": not a file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + file.string());
  return buffer.str();
}

}  // namespace

std::shared_ptr<Keyring> system_keyring() {
#ifdef QUORVEL_HAVE_KEYCHAIN
  return std::make_shared<QtKeychainKeyring>();
#else
  return std::make_shared<NoKeyring>();
#endif
}

// The same host name, machine type and service give the same key again; renaming the host changes
// it. The parts are joined without separators: desk, x86_64 and QuorvelApp make
// deskx86_64QuorvelApp.
std::string derive_machine_key(const std::string& service_name) {
  struct utsname names {};
  std::string node, machine;
  if (::uname(&names) == 0) {
    node = names.nodename;
    machine = names.machine;
  }
  const std::string password = node + machine + service_name;
  const std::string salt = KEY_SALT;
  // The length is also the output size asked of PBKDF2: 32 raw bytes, the size of a Fernet key
  // before its usual base64 form.
  std::string key(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        int(salt.size()), KEY_ITERATIONS, EVP_sha256(), int(key.size()),
                        reinterpret_cast<unsigned char*>(key.data())) != 1) {
    throw std::runtime_error("key derivation failed");
  }
  return key;
}

// The self-test needs the service name and the keyring, so it runs after the initializers; a null
// keyring is replaced first, so keyring_ is never null. In keyring mode key_ stays empty, and the
// file helpers must not be called.
SecureStorage::SecureStorage(const std::string& service_name, std::shared_ptr<Keyring> keyring)
    : service_name_(service_name),
      storage_file_(storage_file_of(service_name)),
      keyring_(keyring ? std::move(keyring) : std::make_shared<NoKeyring>()) {
  use_keyring_ = _test_keyring();
  if (!use_keyring_) _ensure_encryption_key();
}

// QuorvelApp gives .quorvelapp_tokens.enc. Service names that differ only in case share this file,
// and the key file too.
fs::path SecureStorage::storage_file_of(const std::string& service_name) {
  return constants().USER_DATA_PATH / ("." + lower(service_name) + "_tokens.enc");
}

fs::path SecureStorage::key_file() const {
  return constants().USER_DATA_PATH / ("." + lower(service_name_) + "_key");
}

// Passes only if a value can be stored, read back equal and removed; an exception at any step
// means file mode. The prefixed user, such as __test__QuorvelApp, keeps the trial apart from
// entries stored under ordinary keys.
bool SecureStorage::_test_keyring() {
  const std::string user = "__test__" + service_name_;
  try {
    keyring_->store(service_name_, user, "test");
    const auto value = keyring_->read(service_name_, user);
    if (value && *value == "test") {
      keyring_->remove(service_name_, user);
      return true;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

void SecureStorage::_ensure_encryption_key() {
  const fs::path file = key_file();
  // An existing key file wins over derivation, so the stored tokens stay readable after the host
  // is renamed.
  if (fs::exists(file)) {
    key_ = read_bytes(file);
    return;
  }
  key_ = derive_machine_key(service_name_);
  std::string error;
  // A key that cannot be saved stops construction.
  if (!write_file_atomic(file, key_, &error, OWNER_ONLY)) throw std::runtime_error(error);
}

bool SecureStorage::set_password(const std::string& key, const std::string& value) {
  try {
    if (use_keyring_) {
      keyring_->store(service_name_, key, value);
    } else {
      _save_to_file(key, value);
    }
    return true;
  } catch (const std::exception& e) {
    // Built from the key and the error text, not from the value.
    say("[SecureStorage] Failed to store '" + key + "': " + e.what());
    return false;
  }
}

// An absent result means either no entry or a failure; only a failure prints a line.
std::optional<std::string> SecureStorage::get_password(const std::string& key) {
  try {
    return use_keyring_ ? keyring_->read(service_name_, key) : _load_from_file(key);
  } catch (const std::exception& e) {
    say("[SecureStorage] Failed to retrieve '" + key + "': " + e.what());
    return std::nullopt;
  }
}

// A missing key counts as deleted in file mode, where there is nothing to do, but
// QtKeychainKeyring reports it as a failure, which gives false here.
bool SecureStorage::delete_password(const std::string& key) {
  try {
    if (use_keyring_) {
      keyring_->remove(service_name_, key);
    } else {
      _remove_from_file(key);
    }
    return true;
  } catch (const std::exception& e) {
    say("[SecureStorage] Failed to delete '" + key + "': " + e.what());
    return false;
  }
}

// Returns an object in every case, so the helpers can look up by key without checking. A file that
// is not there gives an empty one silently, one that cannot be decrypted or parsed gives an empty
// one after a printed line.
ordered_json SecureStorage::_load_all_from_file() {
  if (!fs::exists(storage_file_)) return ordered_json::object();
  try {
    const std::string plaintext = fernet::decrypt(key_, read_bytes(storage_file_));
    ordered_json map = parse_ordered_json(plaintext);
    if (!map.is_object()) throw std::runtime_error("the stored data is not a JSON object");
    return map;
  } catch (const std::exception& e) {
    say(std::string("[SecureStorage] Failed to decrypt storage file: ") + e.what());
    return ordered_json::object();
  }
}

std::optional<std::string> SecureStorage::_load_from_file(const std::string& key) {
  const ordered_json map = _load_all_from_file();
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  // The store itself writes strings only; any other value found in the map is handed back as its
  // JSON text.
  return it->is_string() ? it->get<std::string>() : dump_json(*it, JSON_ONE_LINE);
}

// One token covers the whole map, so a change to a single entry encrypts and replaces everything.
void SecureStorage::write_map(const ordered_json& map) {
  const std::string token = fernet::encrypt(key_, dump_json(map, JSON_ONE_LINE));
  std::string error;
  // Owner-only from the first byte, and renamed into place whole.
  if (!write_file_atomic(storage_file_, token, &error, OWNER_ONLY)) throw std::runtime_error(error);
}

void SecureStorage::_save_to_file(const std::string& key, const std::string& value) {
  ordered_json map = _load_all_from_file();
  // Replaces the value of a key that exists, or else appends a new entry.
  map[key] = value;
  write_map(map);
}

void SecureStorage::_remove_from_file(const std::string& key) {
  ordered_json map = _load_all_from_file();
  if (!map.contains(key)) return;
  map.erase(key);
  // With entries a and b, removing a rewrites the file and removing b deletes it. The key file
  // stays for the next save.
  if (!map.empty()) {
    write_map(map);
    return;
  }
  std::error_code ec;
  fs::remove(storage_file_, ec);
  // Only a real error throws: a file that is already gone sets no error code.
  if (ec) throw std::runtime_error("cannot delete " + storage_file_.string() + ": " + ec.message());
}

}  // namespace quorvel
