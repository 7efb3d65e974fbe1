/*
 * Checks how the version, the pre-release mode and the folder layout are worked out from files and
 * a few inputs. Each test builds a small tree in a temporary folder, fills a LayoutInputs by hand
 * and compares the paths it gets back, so packaged, source tree and Windows layouts can be tested
 * on one machine. compute_constants also touches the disk: it makes some of the user folders, and
 * the tests check which ones exist afterwards.
 */
#include "foundation/constants.h"

#include <cstdlib>

#include "test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::write_text;

TEST(ReadVersion, FirstMatchingLineWins) {
  TempDir dir;
  write_text(dir.path() / "pyproject.toml",
             "[project]\nname = \"x\"\nversion = \"2025.3.1\"\n[tool]\nversion = \"9.9\"\n");
  EXPECT_EQ(read_version(dir.path()), "2025.3.1");
}

TEST(ReadVersion, NonMatchingFormsFallBack) {
  struct Case { const char* text; const char* expected; };
  // The line must start in the first column and hold a value in double quotes that is not empty.
  // Spaces or tabs around the equals sign are fine, and so is a missing newline at the end of the
  // file.
  const Case cases[] = {
      {"  version = \"1.0\"\n", "0.0.0"},           // indented
      {"version = '1.0'\n", "0.0.0"},               // single quotes
      {"version = \"\"\n", "0.0.0"},                // empty value
      {"version = \"\"\nversion=\"3.2\"\n", "3.2"}, // search goes on
      {"version\t=\t\"4.5b1\"", "4.5b1"},
  };
  for (const auto& c : cases) {
    // Each case gets a folder of its own, so no text from an earlier case can be found.
    TempDir dir;
    write_text(dir.path() / "pyproject.toml", c.text);
    EXPECT_EQ(read_version(dir.path()), c.expected) << c.text;
  }
  TempDir empty;
  // A missing file gives the same fallback as a file without a match.
  EXPECT_EQ(read_version(empty.path()), "0.0.0");
}

TEST(PreRelease, SourceTreeNeedsNoSignature) {
  TempDir dir;
  // There is no build_config.json yet, which counts as no pre-release. The second argument says
  // whether the run is packaged.
  EXPECT_FALSE(detect_pre_release_mode(dir.path(), false));
  // The value is judged by whether it counts as true, not by its type: "yes" turns the mode on,
  // while 0 and null do not. A top level that is not an object, broken JSON and a byte-order mark
  // all give false without throwing.
  const std::pair<const char*, bool> cases[] = {
      {"{\"pre_release\": true}", true},
      {"{\"pre_release\": false, \"signature\": \"ab\"}", false},
      {"{\"pre_release\": null}", false},
      {"{}", false},
      {"[true]", false},
      {"not json", false},
      {"\xEF\xBB\xBF{\"pre_release\": true}", false},
      {"{\"pre_release\": \"yes\"}", true},
      {"{\"pre_release\": 0}", false},
  };
  for (const auto& [text, expected] : cases) {
    write_text(dir.path() / "build_config.json", text);
    EXPECT_EQ(detect_pre_release_mode(dir.path(), false), expected) << text;
  }
}

TEST(PreRelease, PackagedRunChecksSignature) {
  TempDir dir;
  const std::string key = "test key material";
  // The key file ends with a newline while the signature below is made with the bare key, so the
  // newline has to be stripped on reading for the good case to pass.
  write_text(dir.path() / "keys" / "pre_release_key", key + "\n");
  const std::string good = pre_release_signature(key, "pre_release=True");
  std::string upper = good;
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // The signature covers the text "pre_release=True". The string "True" gives that same text and
  // passes, while "yes" gives "pre_release=yes", which this signature does not match. The
  // comparison minds upper and lower case, and a signature that is not text is refused.
  const std::pair<std::string, bool> cases[] = {
      {"{\"pre_release\": true, \"signature\": \"" + good + "\"}", true},
      {"{\"pre_release\": true}", false},
      {"{\"pre_release\": true, \"signature\": \"\"}", false},
      {"{\"pre_release\": true, \"signature\": \"" + upper + "\"}", false},
      {"{\"pre_release\": \"True\", \"signature\": \"" + good + "\"}", true},
      {"{\"pre_release\": \"yes\", \"signature\": \"" + good + "\"}", false},
      {"{\"pre_release\": true, \"signature\": 5}", false},
  };
  for (const auto& [text, expected] : cases) {
    write_text(dir.path() / "build_config.json", text);
    EXPECT_EQ(detect_pre_release_mode(dir.path(), true), expected) << text;
  }
  // Without the key setting nothing validates.
  std::filesystem::remove(dir.path() / "keys" / "pre_release_key");
  write_text(dir.path() / "build_config.json",
             "{\"pre_release\": true, \"signature\": \"" + good + "\"}");
  // This is the very file that the first case accepted; only the key is gone.
  EXPECT_FALSE(detect_pre_release_mode(dir.path(), true));
}

TEST(Layout, PackagedWithInternalFolder) {
  TempDir dir;
  const auto exe = dir.path() / "app";
  // The _internal folder has to exist before the constants are computed: program and data paths
  // then lie inside it, while the version file and the pre_release folder stay beside the
  // executable.
  std::filesystem::create_directories(exe / "_internal");
  write_text(exe / "pyproject.toml", "version = \"1.2.3\"\n");
  LayoutInputs in;
  in.is_packaged = true;
  in.executable_folder = exe;
  in.home = dir.path() / "home";
  const Constants c = compute_constants(in);
  EXPECT_EQ(c.VERSION, "1.2.3");
  EXPECT_EQ(c.QUORVEL_PATH, exe / "_internal" / "Quorvel");
  EXPECT_EQ(c.DATA_PATH, exe / "_internal" / "data");
  EXPECT_EQ(c.PLUGINS_PATH, exe / "_internal" / "Quorvel" / "config" / "nodes_plugins");
  EXPECT_EQ(c.PRE_RELEASE_PATH, exe / "pre_release");
  EXPECT_EQ(c.USER_DATA_PATH, dir.path() / "home" / ".local" / "share" / "Harvolinde");
  EXPECT_TRUE(std::filesystem::is_directory(c.USER_PLUGINS_PATH));
  EXPECT_TRUE(std::filesystem::is_directory(c.THEMES_PATH));
  // The folder for downloaded plugins is only named here, not made, unlike the two checked above.
  EXPECT_FALSE(std::filesystem::exists(c.DOWNLOADED_PLUGINS_PATH));
}

TEST(Layout, SourceTreeDataBesideRoot) {
  TempDir dir;
  LayoutInputs in;
  in.package_folder = dir.path() / "repo" / "Quorvel";
  in.build_folder = dir.path() / "repo" / "build";
  in.home = dir.path() / "home";
  const Constants c = compute_constants(in);
  EXPECT_EQ(c.SRC_PATH, dir.path() / "repo");
  // The data folder lies beside the repository, not in it: for .../repo/Quorvel it is .../data.
  EXPECT_EQ(c.DATA_PATH, dir.path() / "data");
  EXPECT_EQ(c.TEST_PLUGINS_PATH, dir.path() / "repo" / "tests" / "plugins" / "node");
  EXPECT_EQ(c.BUILD_QUORVEL_PATH, dir.path() / "repo" / "build" / "Quorvel");
  EXPECT_FALSE(c.PRE_RELEASE_MODE);
  EXPECT_EQ(c.API_BASE_URL, c.BASE_URL + "/api");
}

// The settings folder: XDG_CONFIG_HOME when it names an absolute folder,
// else ~/.config; not created at start-up.
TEST(Layout, UserConfigurationFolder) {
  TempDir dir;
  // Unset, empty and relative values all fall back to the home folder; only the absolute path is
  // used.
  const std::pair<std::optional<std::string>, std::filesystem::path> cases[] = {
      {std::nullopt, dir.path() / "home" / ".config" / "Harvolinde"},
      {std::string(), dir.path() / "home" / ".config" / "Harvolinde"},
      {std::string("relative/config"), dir.path() / "home" / ".config" / "Harvolinde"},
      {(dir.path() / "xdg").string(), dir.path() / "xdg" / "Harvolinde"},
  };
  for (const auto& [xdg, expected] : cases) {
    LayoutInputs in;
    in.package_folder = dir.path() / "repo" / "Quorvel";
    in.home = dir.path() / "home";
    in.xdg_config_home = xdg;
    const Constants c = compute_constants(in);
    EXPECT_EQ(c.USER_CONFIG_PATH, expected) << xdg.value_or("(unset)");
    EXPECT_FALSE(std::filesystem::exists(c.USER_CONFIG_PATH));
  }
}

// The data folder: XDG_DATA_HOME when it names an absolute folder, else
// ~/.local/share; data already at ~/.local/share is kept there while the
// XDG_DATA_HOME place holds none, and that place wins once it does.
TEST(Layout, UserDataFolder) {
  struct Case {
    std::optional<std::string> xdg;
    bool usual_exists;
    bool chosen_exists;
    const char* expected;  // "usual" or "chosen"
  };
  const Case cases[] = {
      {std::nullopt, false, false, "usual"},     {std::string(), false, false, "usual"},
      {std::string("relative/data"), true, false, "usual"},
      {std::string("XDG"), false, false, "chosen"}, {std::string("XDG"), true, false, "usual"},
      {std::string("XDG"), true, true, "chosen"},   {std::string("XDG"), false, true, "chosen"},
  };
  for (const Case& test : cases) {
    TempDir dir;
    const auto usual = dir.path() / "home" / ".local" / "share" / "Harvolinde";
    const auto chosen = dir.path() / "xdg" / "Harvolinde";
    // The usual place gets a subfolder, so it counts as holding data. For the chosen place an
    // empty folder is enough to win.
    if (test.usual_exists) std::filesystem::create_directories(usual / "plugins");
    if (test.chosen_exists) std::filesystem::create_directories(chosen);
    LayoutInputs in;
    in.package_folder = dir.path() / "repo" / "Quorvel";
    in.home = dir.path() / "home";
    // "XDG" in the table stands for this round's temporary folder, whose path is not known when
    // the table is written. Other values are passed on as they are.
    in.xdg_data_home = test.xdg == std::optional<std::string>("XDG") ? (dir.path() / "xdg").string() : test.xdg;
    const Constants c = compute_constants(in);
    const auto expected = std::string(test.expected) == "usual" ? usual : chosen;
    const std::string row = test.xdg.value_or("(unset)") + (test.usual_exists ? ", usual exists" : "") +
                            (test.chosen_exists ? ", chosen exists" : "");
    EXPECT_EQ(c.USER_DATA_PATH, expected) << row;
    EXPECT_EQ(c.THEMES_PATH, expected / "themes") << row;
    EXPECT_TRUE(std::filesystem::is_directory(c.USER_PLUGINS_PATH)) << row;
    // The place that was not picked must be left alone: it exists afterwards only if this case
    // made it beforehand.
    EXPECT_EQ(std::filesystem::exists(expected == usual ? chosen : usual), expected == usual ? test.chosen_exists : test.usual_exists)
        << row;
  }
}

TEST(Layout, WindowsWithoutLocalAppData) {
  TempDir dir;
  LayoutInputs in;
  in.package_folder = dir.path() / "repo" / "Quorvel";
  in.home = dir.path() / "home";
  in.is_windows = true;
  // With no local application data folder given, the data goes straight into the home folder,
  // without the .local/share used elsewhere.
  EXPECT_EQ(compute_constants(in).USER_DATA_PATH, dir.path() / "home" / "Harvolinde");
}

TEST(Layout, PreReleaseMovesServiceAddresses) {
  // The shipped site address, not the one the test environment sets.
  const std::string configured = std::getenv("QUORVEL_BASE_URL") ? std::getenv("QUORVEL_BASE_URL") : "";
  // The old value was copied into a std::string first, because the pointer from getenv may no
  // longer be valid after this call.
  unsetenv("QUORVEL_BASE_URL");
  TempDir dir;
  // The source tree needs no signature, so this one member is enough to turn the mode on.
  write_text(dir.path() / "repo" / "build_config.json", "{\"pre_release\": true}");
  LayoutInputs in;
  in.package_folder = dir.path() / "repo" / "Quorvel";
  in.home = dir.path() / "home";
  const Constants c = compute_constants(in);
  EXPECT_TRUE(c.PRE_RELEASE_MODE);
  EXPECT_EQ(c.API_BASE_URL, "http://127.0.0.1:8642/api");
  EXPECT_EQ(c.UPDATE_SERVER_URL, "http://127.0.0.1:8642/updates");
  // Only the API and update addresses move to the local machine; the site address keeps its https
  // form.
  EXPECT_NE(c.BASE_URL.find("https://"), std::string::npos);
  // Puts the variable back for the tests that run later in the same process. The checks above do
  // not return early, so a failed one does not skip this.
  if (!configured.empty()) setenv("QUORVEL_BASE_URL", configured.c_str(), 1);
}

}  // namespace
}  // namespace quorvel
