// The token store against a real Secret Service (gnome-keyring in a private
// D-Bus session, see run_in_keyring_session.sh).

#include <gmock/gmock.h>

#include "foundation/constants.h"
#include "foundation/secure_storage.h"
#include "test_support.h"

namespace quorvel {
namespace {

// Without the environment variable set each test is reported as skipped, not failed: a skip raised
// in SetUp keeps the test body from running, so an ordinary run makes no keyring calls from here.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("QUORVEL_KEYRING_SESSION")) GTEST_SKIP() << "needs run_in_keyring_session.sh";
  }
};

TEST_F(KeyringTest, TheSelfTestPassesAndLeavesNoProbeNorFile) {
  SecureStorage store;
  EXPECT_EQ(store.service_name(), "QuorvelApp");
  EXPECT_TRUE(store.use_keyring());
  // Read through system_keyring() and not the store, so a probe entry left behind would show up.
  EXPECT_EQ(system_keyring()->read("QuorvelApp", "__test__QuorvelApp"), std::nullopt);
  EXPECT_FALSE(fs::exists(constants().USER_DATA_PATH / ".quorvelapp_key"));
  EXPECT_FALSE(fs::exists(store.storage_file()));
  EXPECT_EQ(store.storage_file().filename(), ".quorvelapp_tokens.enc");
}

TEST_F(KeyringTest, EntriesLiveUnderTheServiceAsGiven) {
  SecureStorage store;
  ASSERT_TRUE(store.use_keyring());
  // Holds characters of two, three and four UTF-8 bytes, so a value cut short or re-encoded on its
  // way would not compare equal.
  const std::string value = "eyJhbGciOi.é✓\U0001F600";
  EXPECT_TRUE(store.set_password("auth_token", "first"));
  EXPECT_TRUE(store.set_password("auth_token", value));
  EXPECT_EQ(store.get_password("auth_token"), value);
  EXPECT_EQ(system_keyring()->read("QuorvelApp", "auth_token"), value);
  // The service name is matched with its case: the lower-case spelling finds nothing.
  EXPECT_EQ(system_keyring()->read("quorvelapp", "auth_token"), std::nullopt);
  // A second store (the next run) finds it.
  EXPECT_EQ(SecureStorage().get_password("auth_token"), value);
  // An empty value counts as stored: it reads back as "", while a missing entry gives nullopt.
  EXPECT_TRUE(store.set_password("empty", ""));
  EXPECT_EQ(store.get_password("empty"), "");
  EXPECT_TRUE(store.delete_password("auth_token"));
  EXPECT_EQ(store.get_password("auth_token"), std::nullopt);
}

TEST_F(KeyringTest, DeletingAMissingEntryIsAFailure) {
  SecureStorage store;
  ASSERT_TRUE(store.use_keyring());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(store.delete_password("auth_token"));
  // Read inside the capture on purpose: the single line counted below belongs to the failed
  // delete, so reading a missing entry must print nothing.
  EXPECT_EQ(store.get_password("auth_token"), std::nullopt);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, ::testing::StartsWith("[SecureStorage] Failed to delete 'auth_token': "));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST_F(KeyringTest, AnOldTokenFileIsLeftAloneInKeyringMode) {
  const fs::path old_file = constants().USER_DATA_PATH / ".quorvelapp_tokens.enc";
  testing::write_text(old_file, "left from a file-mode run");
  SecureStorage store;
  ASSERT_TRUE(store.use_keyring());
  EXPECT_EQ(store.get_password("auth_token"), std::nullopt);
  EXPECT_EQ(testing::read_text(old_file), "left from a file-mode run");
  // The path is shared with the other tests, and the self-test case expects no file there.
  fs::remove(old_file);
}

}  // namespace
}  // namespace quorvel
