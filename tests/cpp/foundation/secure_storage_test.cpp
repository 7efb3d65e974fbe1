/*
 * Checks where SecureStorage keeps its secrets: in the keyring when a probe written at
 * construction reads back unchanged, otherwise in files under the user data folder. The tests
 * share one in-memory keyring with the store through a shared_ptr, so they can look into it and
 * make it fail after the store has made its choice. That choice is fixed at construction, which is
 * why the order of breaking the keyring and building the store matters. The encryption functions
 * are tested on their own at the end.
 */
#include "foundation/secure_storage.h"

#include <gmock/gmock.h>

#include <map>

#include "foundation/constants.h"
#include "foundation/fernet.h"
#include "test_support.h"

namespace quorvel {
namespace {

// A keyring in memory; `answer_probe_with` makes the self-test read back
// something else, `broken` makes every call fail.
class MemoryKeyring : public Keyring {
 public:
  std::map<std::pair<std::string, std::string>, std::string> entries;
  // Affects reads alone, and among them those of users starting with "__test__". A store still
  // records the real value, so the probe "test" stays in entries while its read gives "other".
  std::optional<std::string> answer_probe_with;
  bool broken = false;

  void store(const std::string& service, const std::string& user, const std::string& secret) override {
    check();
    entries[{service, user}] = secret;
  }
  // An absent entry is nullopt and no error; a broken keyring throws before the look-up. The store
  // has to tell these two apart in what it prints.
  std::optional<std::string> read(const std::string& service, const std::string& user) override {
    check();
    if (answer_probe_with && user.starts_with("__test__")) return answer_probe_with;
    auto it = entries.find({service, user});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  void remove(const std::string& service, const std::string& user) override {
    check();
    // Unlike a read, removing an absent entry throws, and the text ends up in the line the store
    // prints.
    if (!entries.erase({service, user})) throw std::runtime_error("No such entry");
  }

 private:
  void check() const {
    if (broken) throw std::runtime_error("keyring is locked");
  }
};

// The capture ends after fn returns, so fn has to catch what it provokes.
std::string captured(const std::function<void()>& fn) {
  ::testing::internal::CaptureStdout();
  fn();
  return ::testing::internal::GetCapturedStdout();
}

class SecureStorageTest : public ::testing::Test {
 protected:
  // Every test has a service of its own, so its files are its own.
  std::string service() const {
    // The running test's name makes the service, for example
    // "SvcWorkingKeyringIsUsedAndTheProbeCleanedUp".
    return std::string("Svc") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    std::error_code ec;
    const std::string lowered = [s = service()]() mutable {
      // The file names carry the service in lower case. The cast is needed because std::tolower is
      // undefined for negative char values.
      for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
      return s;
    }();
    // With an error_code, a file that was never made does not throw, as happens in keyring mode.
    fs::remove(constants().USER_DATA_PATH / ("." + lowered + "_key"), ec);
    fs::remove(constants().USER_DATA_PATH / ("." + lowered + "_tokens.enc"), ec);
  }
};

TEST_F(SecureStorageTest, WorkingKeyringIsUsedAndTheProbeCleanedUp) {
  auto keyring = std::make_shared<MemoryKeyring>();
  SecureStorage store(service(), keyring);
  EXPECT_TRUE(store.use_keyring());
  // Construction has stored, read and removed its probe by now, so nothing of it may be left.
  EXPECT_TRUE(keyring->entries.empty());
  EXPECT_FALSE(fs::exists(store.key_file()));
  EXPECT_TRUE(store.set_password("auth_token", "tok"));
  EXPECT_EQ(keyring->entries.at({service(), "auth_token"}), "tok");
  EXPECT_EQ(store.get_password("auth_token"), "tok");
  EXPECT_EQ(store.get_password("never"), std::nullopt);
  EXPECT_TRUE(store.delete_password("auth_token"));
  EXPECT_FALSE(fs::exists(store.storage_file()));
}

TEST_F(SecureStorageTest, AProbeReadBackWrongMeansFileModeAndTheProbeStays) {
  auto keyring = std::make_shared<MemoryKeyring>();
  keyring->answer_probe_with = "other";
  SecureStorage store(service(), keyring);
  EXPECT_FALSE(store.use_keyring());
  EXPECT_EQ(keyring->entries.at({service(), "__test__" + service()}), "test");
  // File mode makes its key during construction, before any password is set: 32 raw bytes, the
  // length the fernet functions take.
  EXPECT_EQ(fs::file_size(store.key_file()), 32u);
  EXPECT_TRUE(store.set_password("auth_token", "tok"));
  EXPECT_EQ(keyring->entries.count({service(), "auth_token"}), 0u);
  EXPECT_TRUE(fs::exists(store.storage_file()));
}

TEST_F(SecureStorageTest, KeyringFailuresAfterTheSelfTestAreReportedWithoutTheSecret) {
  auto keyring = std::make_shared<MemoryKeyring>();
  SecureStorage store(service(), keyring);
  ASSERT_TRUE(store.use_keyring());
  // Nothing was stored, so the keyring's remove throws; the store turns that into false and one
  // printed line.
  std::string out = captured([&] { EXPECT_FALSE(store.delete_password("auth_token")); });
  EXPECT_EQ(out, "[SecureStorage] Failed to delete 'auth_token': No such entry\n");
  keyring->broken = true;
  // Broken only now, after the self-test passed, so the calls fail inside keyring mode. The whole
  // output is compared below, which also proves that the secret's value is not in it.
  out = captured([&] {
    EXPECT_FALSE(store.set_password("auth_token", "very-secret-value"));
    EXPECT_EQ(store.get_password("auth_token"), std::nullopt);
  });
  EXPECT_EQ(out,
            "[SecureStorage] Failed to store 'auth_token': keyring is locked\n"
            "[SecureStorage] Failed to retrieve 'auth_token': keyring is locked\n");
  // The mode never changes and no file appears.
  EXPECT_TRUE(store.use_keyring());
  EXPECT_FALSE(fs::exists(store.storage_file()));
}

TEST_F(SecureStorageTest, AnUnreadableKeyFileFailsConstruction) {
  auto keyring = std::make_shared<MemoryKeyring>();
  keyring->broken = true;
  SecureStorage first(service(), keyring);  // creates the key file
  ASSERT_FALSE(first.use_keyring());
  fs::remove(first.key_file());
  fs::create_directory(first.key_file());  // a folder where the key should be
  // The same service leads to the same key path, so this construction meets the folder. It has to
  // throw and not go on without a key.
  EXPECT_THROW(SecureStorage(service(), keyring), std::exception);
  fs::remove(first.key_file());
}

TEST(Fernet, RoundTripAndTamperChecks) {
  const std::string key(32, '\x11');
  const std::string token = fernet::encrypt_at(key, "{\"a\": \"b\"}", 1);
  EXPECT_EQ(fernet::decrypt(key, token), "{\"a\": \"b\"}");  // age never checked
  EXPECT_THROW(fernet::decrypt(std::string(32, '\x12'), token), fernet::FernetError);
  EXPECT_THROW(fernet::encrypt(std::string(31, 'k'), "x"), fernet::FernetError);
  std::string raw = fernet::base64url_decode(token);
  // Byte 20 lies in the initialisation vector, bytes 9 to 24 after the version byte and the 8-byte
  // timestamp. The token's signature covers it, so one flipped bit is enough for a refusal.
  raw[20] ^= 1;
  EXPECT_THROW(fernet::decrypt(key, fernet::base64url_encode(raw)), fernet::FernetError);
  // Empty, cut short or not base64 at all: each has to end in a FernetError and not in some other
  // exception from the decoding.
  for (const char* bad : {"", "gAAAA", "not base64!!", "====", "gAAAAABh"}) {
    EXPECT_THROW(fernet::decrypt(key, bad), fernet::FernetError) << bad;
  }
}

}  // namespace
}  // namespace quorvel
