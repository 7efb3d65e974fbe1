#pragma once
// The store of the sign-in token: secrets under text keys for one service
// name, in the system keyring when a self-test at construction shows it
// works, else Fernet-encrypted in an owner-only file of the user data folder.
// Python sees it as Quorvel.utils.secure_storage.SecureStorage.

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace quorvel {

namespace fs = std::filesystem;

// The three keyring operations the store needs; each throws
// std::runtime_error with the keyring's text on failure.
class Keyring {
 public:
  virtual ~Keyring() = default;
  virtual void store(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // Absent when there is no entry.
  virtual std::optional<std::string> read(const std::string& service, const std::string& user) = 0;
  // A missing entry is a failure.
  virtual void remove(const std::string& service, const std::string& user) = 0;
};

// The Secret Service through QtKeychain (never its plain-text fallback).
std::shared_ptr<Keyring> system_keyring();

class SecureStorage {
 public:
  // Throws when the key file cannot be read or written (file mode only).
  explicit SecureStorage(const std::string& service_name = "QuorvelApp",
                         std::shared_ptr<Keyring> keyring = system_keyring());

  // These never throw: a failure prints one "[SecureStorage] ..." line.
  bool set_password(const std::string& key, const std::string& value);
  std::optional<std::string> get_password(const std::string& key);
  bool delete_password(const std::string& key);

  // The token file of `service_name`, in either mode: it exists only while
  // the file back end holds an entry.
  static fs::path storage_file_of(const std::string& service_name);

  const std::string& service_name() const { return service_name_; }
  const fs::path& storage_file() const { return storage_file_; }
  fs::path key_file() const;
  bool use_keyring() const { return use_keyring_; }

 private:
  bool _test_keyring();
  void _ensure_encryption_key();
  void _save_to_file(const std::string& key, const std::string& value);
  std::optional<std::string> _load_from_file(const std::string& key);
  nlohmann::ordered_json _load_all_from_file();
  void _remove_from_file(const std::string& key);
  void write_map(const nlohmann::ordered_json& map);

  std::string service_name_;
  fs::path storage_file_;
  std::shared_ptr<Keyring> keyring_;
  bool use_keyring_ = false;
  std::string key_;  // file mode only
};

// PBKDF2-HMAC-SHA256 over node name + machine type + service name.
std::string derive_machine_key(const std::string& service_name);

}  // namespace quorvel
