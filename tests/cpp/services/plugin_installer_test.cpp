// What the plug-in installer reads from a package before anything runs:
// requirement entries (accepted, refused, their names), archive file names,
// and the failure log's layout. The environment work is tested through the
// binding (tests/python/test_plugin_installer.py).

#include "services/plugin_installer.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

struct Accepted {
  const char* entry;
  const char* text;  // what uv gets
  const char* distribution;
  const char* normalized;
};

TEST(RequirementEntry, SoundEntriesKeepTheirTextAndGiveTheirDistributionName) {
  const Accepted cases[] = {
      {"numpy>=1.21", "numpy>=1.21", "numpy", "numpy"},
      {"  NumPy >= 1.26 , < 2 ", "NumPy >= 1.26 , < 2", "NumPy", "numpy"},
      {"numpy~=1.26", "numpy~=1.26", "numpy", "numpy"},
      {"Requests[socks]>=2; python_version>'3'", "Requests[socks]>=2; python_version>'3'", "Requests", "requests"},
      {"pkg[a, b] (>=1.0,!=1.5.*)", "pkg[a, b] (>=1.0,!=1.5.*)", "pkg", "pkg"},
      {"my_tool", "my_tool", "my_tool", "my-tool"},
      {"My..Tool__X", "My..Tool__X", "My..Tool__X", "my-tool-x"},
      {"pyserial", "pyserial", "pyserial", "pyserial"},
      {"x; sys_platform == \"linux\" and (python_version >= '3.8' or extra == 'y')",
       "x; sys_platform == 'linux' and (python_version >= '3.8' or extra == 'y')", "x", "x"},
      {"x; 'linux' not in sys_platform", "x; 'linux' not in sys_platform", "x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const RequirementEntry e = parse_requirement_entry(c.entry);
    EXPECT_EQ(e.kind, RequirementEntry::Kind::Registry);
    EXPECT_EQ(e.text, c.text);
    EXPECT_EQ(e.distribution, c.distribution);
    EXPECT_EQ(e.normalized_name, c.normalized);
  }
}

TEST(RequirementEntry, EntriesUvWouldObeyAsOptionsOrFetchFromElsewhereAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {"-e .", "begins with \"-\""},
      {"--index-url=x", "begins with \"-\""},
      {"-r /etc/passwd", "begins with \"-\""},
      {"numpy\n-r /etc/passwd", "line break"},
      {"numpy\r", "line break"},
      {"git+https://example.org/x.git", "URL"},
      {"pkg @ file:///tmp/x.whl", "URL"},
      {"pkg @ something", "URL"},
      {"", "empty"},
      {"   ", "empty"},
      {"numpy >= ", "a version expected"},
      {"numpy 1.0", "unexpected text"},
      {"numpy; os.system('x')", "unknown marker"},
      {"numpy; python_version > \"3'\"", "both kinds of quote"},
      {"numpy[", "extra"},
      {"_private", "does not begin with a distribution name"},
      {"../outside.whl", "leaves the package"},
      {"./libs/../../x.whl", "leaves the package"},
      {"/abs/x.whl", "absolute path"},
      {"C:\\x\\y.whl", "absolute path"},
      {"\\\\server\\share\\y.whl", "absolute path"},
  };
  for (const auto& [entry, why] : cases) {
    SCOPED_TRACE(entry);
    try {
      parse_requirement_entry(entry);
      ADD_FAILURE() << "accepted";
    } catch (const PluginValueError& e) {
      EXPECT_NE(std::string(e.what()).find("Invalid requirement entry "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
    }
  }
}

TEST(RequirementEntry, LocalArchivesMustBeFilesOfTheirOwnFolder) {
  TempDir tmp;
  const fs::path libs = tmp.path() / "pkg_a" / "external_libs";
  fs::create_directories(libs / "sub");
  write_text(libs / "dep-1.0-py3-none-any.whl", "");
  write_text(libs / "sub" / "my-tool-1.2.tar.gz", "");
  write_text(tmp.path() / "secret.whl", "");
  fs::create_symlink(tmp.path() / "secret.whl", libs / "link-1.0-py3-none-any.whl");

  const RequirementEntry wheel = parse_requirement_entry("./dep-1.0-py3-none-any.whl", libs);
  EXPECT_EQ(wheel.kind, RequirementEntry::Kind::LocalArchive);
  EXPECT_EQ(wheel.text, (libs / "dep-1.0-py3-none-any.whl").string());
  EXPECT_EQ(wheel.normalized_name, "dep");
  const RequirementEntry source = parse_requirement_entry(".\\sub\\my-tool-1.2.tar.gz", libs);
  EXPECT_EQ(source.text, (libs / "sub" / "my-tool-1.2.tar.gz").string());
  EXPECT_EQ(source.distribution, "my-tool");
  // Without the folder, only the text is judged.
  EXPECT_EQ(parse_requirement_entry("./dep-1.0-py3-none-any.whl").text, "./dep-1.0-py3-none-any.whl");

  EXPECT_THROW(parse_requirement_entry("./missing-1.0-py3-none-any.whl", libs), PluginValueError);
  EXPECT_THROW(parse_requirement_entry("./link-1.0-py3-none-any.whl", libs), PluginValueError);
  EXPECT_THROW(parse_requirement_entry("./sub", libs), PluginValueError);
}

TEST(PluginInstaller, ArchiveNamesFollowTheWheelAndSourceArchiveRules) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"Foo_Bar-2.0-py3-none-any.whl", "Foo_Bar", "2.0"},
      {"numpy-1.26.4-1-cp311-cp311-linux_x86_64.whl", "numpy", "1.26.4"},
      {"my-tool-1.2.tar.gz", "my-tool", "1.2"},
      {"my_tool-1.2.zip", "my_tool", "1.2"},
      {"archive.zip", "archive", "0.0.0"},
      {"tool.whl", "tool", "0.0.0"},
      {"foo-bar.tar.gz", "foo-bar", "0.0.0"},
      {"", "", "0.0.0"},
  };
  for (const auto& [file, name, version] : cases) {
    SCOPED_TRACE(file);
    EXPECT_EQ(PluginInstaller::_parse_wheel_name(file), std::make_pair(std::string(name), std::string(version)));
  }
  EXPECT_EQ(normalize_distribution_name("My-Tool"), normalize_distribution_name("my_tool"));
  EXPECT_EQ(normalize_distribution_name("A.-_b"), "a-b");
}

TEST(FailureLog, SectionsInOrderWrittenWholeWithSecretsBlanked) {
  TempDir tmp;
  std::vector<std::string> printed;
  auto print = [&](const std::string& line) { printed.push_back(line); };
  const fs::path log = tmp.path() / "installation_plugin" / "log";

  log_plugin_install_error(tmp.path(), "", "", std::nullopt, print);
  EXPECT_EQ(read_text(log), "--- PLUGIN INSTALLATION FAILED ---\n\n");
  EXPECT_EQ(printed.back(), "[PLUGIN INSTALLER ERROR] Details written to " + log.string());

  log_plugin_install_error(tmp.path(), "Fetching https://me:s3cret@index.example/simple\n", "",
                           InstallErrorReport{"ValueError", "bad", "Traceback (most recent call last):\n  f()\nValueError: bad"},
                           print);
  EXPECT_EQ(read_text(log),
            "--- PLUGIN INSTALLATION FAILED ---\n\n--- EXCEPTION ---\nValueError: bad\n\n--- TRACEBACK ---\n"
            "Traceback (most recent call last):\n  f()\nValueError: bad\n\n--- STDOUT ---\n"
            "Fetching https://***@index.example/simple\n\n\n");
  log_plugin_install_error(tmp.path(), "", "password = hunter2\nAuthorization: Bearer abc.def", std::nullopt, print);
  const std::string text = read_text(log);
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("abc.def"), std::string::npos);
  EXPECT_EQ(text.find("--- STDERR ---\n"), std::string("--- PLUGIN INSTALLATION FAILED ---\n\n").size());

  // The log folder's parent must exist: a missing user data folder is the
  // caller's error, a file that cannot be written only a printed line.
  EXPECT_THROW(log_plugin_install_error(tmp.path() / "missing" / "deeper", "", "", std::nullopt, print),
               fs::filesystem_error);
  fs::remove(log);
  fs::create_directory(log);
  log_plugin_install_error(tmp.path(), "x", "", std::nullopt, print);
  EXPECT_TRUE(printed.back().starts_with("[CRITICAL] Failed to write to plugin install log file: "));
}

}  // namespace
}  // namespace quorvel
