/*
 * Checks the requests for plugin catalogues, manifests, archives and signatures against a fake
 * service: the address asked, the headers sent and what ends up on disk. One family of calls goes
 * through an ApiClient and may carry its token and a version, while the staging family takes no
 * client and sends neither. Plugin ids become part of addresses and file names, so they are
 * checked before anything is sent. Each test registers its replies first, makes the calls and then
 * reads the recorded requests.
 */
#include "services/plugin_service.h"

#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "fake_service_client.h"
#include "foundation/constants.h"
#include "services/security/signature_verifier.h"
#include "test_support.h"

namespace quorvel {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::TempDir;
using testing::read_text;

class PluginServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_FAKE_SERVICE(fake); }
  FakeService fake;
  TempDir dir;
};

TEST(PluginId, OnlyPlainNamesAreAccepted) {
  // Dots are allowed inside a name and even in front: "..a" and "a..b" pass because only "." and
  // ".." as whole names mean a folder.
  for (const char* id : {"pkg_math", "My-Plugin.v2", "a", "..a", "a..b"}) EXPECT_TRUE(is_valid_plugin_id(id)) << id;
  // Refused are the empty name, path separators, spaces, characters with a meaning in an address
  // ("?", "#", "%") and letters outside ASCII.
  for (const char* id : {"", ".", "..", "../x", "a/b", "a\\b", "a b", "a?b", "a%2Fb", "é", "a#b"}) {
    EXPECT_FALSE(is_valid_plugin_id(id)) << id;
    // The throwing check has to agree with the yes-or-no one for the same ids.
    EXPECT_THROW(check_plugin_id(id), RequestError) << id;
  }
  EXPECT_EQ(downloaded_archive_path("pkg"), constants().DOWNLOADED_PLUGINS_PATH / "pkg.zip");
  EXPECT_EQ(downloaded_signature_path("pkg"), constants().DOWNLOADED_PLUGINS_PATH / "pkg.zip.sig");
  // The path functions check the id themselves, so a caller cannot get a path outside the download
  // folder by skipping the check.
  EXPECT_THROW(downloaded_archive_path("../../etc/x"), RequestError);
}

TEST_F(PluginServiceTest, AnInvalidIdSendsNothing) {
  ApiClient client;
  // Put into the manifest address unchecked, this id would climb out of the plugins path:
  // "/api/v1/plugins/../auth/me" leads to "/api/v1/auth/me".
  EXPECT_THROW(fetch_plugin_manifest(client, "../auth/me"), RequestError);
  EXPECT_THROW(download_plugin_archive(client, "..", std::nullopt, dir.path() / "x.zip"), RequestError);
  EXPECT_THROW(download_plugin_signature(client, "a/b", std::nullopt, dir.path() / "x.sig"), RequestError);
  EXPECT_THROW(download_staging_plugin_archive("a?b", dir.path() / "x.zip"), RequestError);
  // No recorded request proves that the check comes before the network; the next line does the
  // same for the archive's file.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "x.zip"));
}

TEST_F(PluginServiceTest, CatalogueAndManifest) {
  fake.reply_json("GET", "/api/v1/plugins", json::array({{{"id", "p1"}}, {{"id", "p2"}}}));
  fake.reply_json("GET", "/api/v1/plugins/p1/manifest", {{"versions", json::array({{{"version", "1.0"}}})}});
  ApiClient client("tok");
  EXPECT_EQ(fetch_plugin_catalogue(client).size(), 2u);
  EXPECT_EQ(fetch_plugin_manifest(client, "p1")["versions"][0]["version"], "1.0");
  // The token given to the client's constructor is sent with the manifest request.
  EXPECT_EQ(FakeService::header(fake.last_request(), "Authorization"), "Bearer tok");
}

TEST_F(PluginServiceTest, ArchiveAndSignatureCarryTheVersionOnlyWhenAsked) {
  fake.reply({{"method", "GET"}, {"path", "/api/download/p1"}, {"body", "ZIPDATA"}});
  fake.reply({{"method", "GET"}, {"path", "/api/download/p1/signature"}, {"body", "SIG"}});
  ApiClient client;
  std::vector<long long> progress;
  // The second number passed to the progress callback is ignored here; only the bytes received so
  // far are recorded.
  download_plugin_archive(client, "p1", std::string("2.1.0"), dir.path() / "p1.zip",
                          [&](long long received, long long) { progress.push_back(received); });
  download_plugin_signature(client, "p1", std::string("2.1.0"), dir.path() / "p1.zip.sig");
  EXPECT_EQ(read_text(dir.path() / "p1.zip"), "ZIPDATA");
  EXPECT_EQ(read_text(dir.path() / "p1.zip.sig"), "SIG");
  // "ZIPDATA" has 7 bytes and arrives in one piece, so there is one call, with 7.
  EXPECT_THAT(progress, ::testing::ElementsAre(7));
  json requests = fake.requests();
  EXPECT_EQ(requests[0]["target"], "/api/download/p1?version=2.1.0");
  EXPECT_EQ(requests[1]["target"], "/api/download/p1/signature?version=2.1.0");

  fake.reset();
  fake.reply({{"method", "GET"}, {"path", "/api/download/p1"}, {"body", "Z2"}});
  // Without a version the query is left out entirely. The target file already holds "ZIPDATA" and
  // must end up as "Z2" with nothing left of the longer text.
  download_plugin_archive(client, "p1", std::nullopt, dir.path() / "p1.zip");
  EXPECT_EQ(fake.last_request()["target"], "/api/download/p1");
  EXPECT_EQ(read_text(dir.path() / "p1.zip"), "Z2");
}

TEST_F(PluginServiceTest, StagingRequestsCarryNoTokenNorJsonHeaders) {
  fake.reply_json("GET", "/api/plugins", json::array({{{"id", "s"}}}));
  fake.reply({{"method", "GET"}, {"path", "/api/plugins/s/download"}, {"body", "ZIP"}});
  fake.reply({{"method", "GET"}, {"path", "/api/plugins/s/signature"}, {"body", "SIG"}});
  EXPECT_EQ(fetch_staging_plugin_catalogue()[0]["id"], "s");
  download_staging_plugin_archive("s", dir.path() / "s.zip");
  download_staging_plugin_signature("s", dir.path() / "s.zip.sig");
  EXPECT_EQ(read_text(dir.path() / "s.zip"), "ZIP");
  EXPECT_EQ(read_text(dir.path() / "s.zip.sig"), "SIG");
  for (const auto& request : fake.requests()) {
    EXPECT_EQ(FakeService::header(request, "Authorization"), std::nullopt);
    EXPECT_EQ(FakeService::header(request, "Content-Type"), std::nullopt);
    // Another Accept value, or none, is fine; the staging calls just must not ask for JSON as an
    // API request would.
    EXPECT_NE(FakeService::header(request, "Accept"), "application/json");
    EXPECT_EQ(request["query"], "");
  }
  // Registered for the same path without a reset, this reply takes the place of the earlier
  // catalogue. Text that does not parse must surface as a RequestError, not as an exception of the
  // JSON library.
  fake.reply({{"method", "GET"}, {"path", "/api/plugins"}, {"body", "not json"}});
  EXPECT_THROW(fetch_staging_plugin_catalogue(), RequestError);
}

// A signature is a few hundred bytes: a download of one stops once it passes
// its cap, with and without a size header, and leaves no file.
TEST_F(PluginServiceTest, ASignatureDownloadStopsAtItsCap) {
  const long long gib = 1LL << 30;
  struct Case {
    const char* name;
    bool with_length;
    bool staging;
  };
  // With a size header the excess can be known before the body arrives; without one only counting
  // the received bytes can stop the download. The staging call is tried in the harder form.
  for (const Case& c : {Case{"sized", true, false}, Case{"unsized", false, false}, Case{"staging", false, true}}) {
    fake.reset();
    const std::string path = c.staging ? "/api/plugins/big/signature" : "/api/download/big/signature";
    fake.reply({{"method", "GET"}, {"path", path}, {"body_size", gib}, {"no_length", !c.with_length}});
    ApiClient client;
    const fs::path dest = dir.path() / (std::string(c.name) + ".zip.sig");
    try {
      if (c.staging)
        download_staging_plugin_signature("big", dest);
      else
        download_plugin_signature(client, "big", std::nullopt, dest);
      ADD_FAILURE() << c.name << ": a signature of 1 GiB was taken";
    } catch (const RequestError& e) {
      EXPECT_EQ(e.kind(), RequestErrorKind::TooLarge) << c.name << ": " << e.what();
      EXPECT_THAT(e.what(), ::testing::HasSubstr("larger than " + std::to_string(MAX_SIGNATURE_BYTES) + " bytes"));
    }
    // The folder is shared by the three cases, so each must leave it empty, without even a partial
    // file under another name.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
    // The sender saw the download end long before the body did.
    json record;
    // The fake adds sent_bytes to its record some time after the client has gone, so this polls
    // for up to 500 times 20 ms, about 10 seconds.
    for (int i = 0; i < 500 && !record.contains("sent_bytes"); ++i) {
      record = fake.last_request();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(record.contains("sent_bytes")) << c.name;
    // 64 MiB leaves ample room for data already in socket buffers, yet is only a sixteenth of the
    // 1 GiB offered.
    EXPECT_LT(record["sent_bytes"].get<long long>(), 64LL << 20) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
