// What the plug-in installer reads from a package before anything runs:
// requirement entries (accepted, refused, their names), archive file names,
// the failure log's layout and its secret blanking, and what it keeps of a
// command's output. The environment work is tested through the binding
// (tests/python/test_plugin_installer.py).

#include "services/plugin_installer.h"

#include "services/collected_output.h"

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

TEST(RequirementEntry, ALongOrDeeplyNestedEntryIsRefusedWithoutRecursingThroughIt) {
  const std::string deep = "x; " + std::string(200000, '(') + "os_name == 'a'" + std::string(200000, ')');
  const std::string nested_ok = "x; " + std::string(30, '(') + "os_name == 'a'" + std::string(30, ')');
  const std::pair<std::string, const char*> cases[] = {
      {deep.substr(0, MAX_REQUIREMENT_BYTES - 100) + std::string(100, ')'), "nests parentheses more than 32 deep"},
      {deep, "longer than 4096 bytes"},
      {"x" + std::string(MAX_REQUIREMENT_BYTES, 'y'), "longer than 4096 bytes"},
  };
  for (const auto& [entry, why] : cases) {
    SCOPED_TRACE(why);
    try {
      parse_requirement_entry(entry);
      ADD_FAILURE() << "accepted";
    } catch (const PluginValueError& e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
      // The message quotes only the start of the entry.
      EXPECT_LT(std::string(e.what()).size(), 600u);
    }
  }
  EXPECT_EQ(parse_requirement_entry(nested_ok).distribution, "x");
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

TEST(FailureLog, EachSectionIsBoundedKeepingItsStartAndItsEnd) {
  TempDir tmp;
  const std::string out = "first line\n" + std::string(8 << 20, 'x') + "\nlast line";
  log_plugin_install_error(tmp.path(), out, "", InstallErrorReport{"ValueError", std::string(1 << 20, 'm'), "tb"},
                           [](const std::string&) {});
  const std::string text = read_text(tmp.path() / "installation_plugin" / "log");
  EXPECT_LT(text.size(), size_t(512) << 10);
  EXPECT_NE(text.find("--- STDOUT ---\nfirst line\n"), std::string::npos);
  EXPECT_NE(text.find("\nlast line\n\n"), std::string::npos);
  EXPECT_NE(text.find(" bytes left out ...]"), std::string::npos);
}

struct Blanked {
  const char* text;
  const char* blanked;
};

TEST(SecretBlanking, TokensPasswordsAndAddressCredentialsAreBlanked) {
  const Blanked cases[] = {
      {"Authorization: Bearer abc.def rest", "Authorization: *** *** rest"},
      {"bearer\tXYZ", "bearer\t***"},
      {"Bearer", "Bearer"},
      {"Bearer   ", "Bearer   "},
      {"git clone https://me:s3cret@host/x", "git clone https://***@host/x"},
      {"see https://host/path@x", "see https://host/path@x"},
      {"://user@host", "://user@host"},
      {"1x-y.z+w://u@h", "1x-y.z+w://***@h"},
      {"a://b@c d://e@f", "a://***@c d://***@f"},
      {"token=abc123 next", "token=*** next"},
      {"TOKEN : abc", "TOKEN : ***"},
      {"\"password\": \"hunter 2\", x", "\"password\": ***, x"},
      {"passwd='a b' c", "passwd=*** c"},
      {"pwd=\"unclosed value", "pwd=*** value"},
      {"api_key=K api-key=L apikey=M", "api_key=*** api-key=*** apikey=***"},
      {"my_secret = s", "my_secret = ***"},
      {"tokens=abc", "tokens=abc"},
      {"token", "token"},
      {"token=", "token="},
      {"token =   ", "token =   "},
      {"nothing to see", "nothing to see"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(blank_secrets(c.text), c.blanked);
  }
}

TEST(SecretBlanking, HostileTextOfMegabytesIsPassedOnceWithoutRecursion) {
  // Each of these took a backtracking pattern through one frame per byte
  // (a crash past some 30 KiB) or through a scan per position.
  const size_t size = size_t(16) << 20;
  auto repeated = [&](const std::string& unit) {
    std::string text;
    while (text.size() < size) text += unit;
    return text;
  };
  const std::string cases[] = {
      std::string(size, 'a'),
      "token=" + std::string(size, 'a'),
      "password=\"" + std::string(size, 'a'),
      repeated("token=\""),
      repeated("pwd='"),
      repeated("a://"),
      "x://" + std::string(size, 'u'),
      repeated("bearer "),
      "token" + std::string(size, ' '),
      repeated("Bearer\t"),
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 16));
    const std::string blanked = blank_secrets(text);
    EXPECT_LE(blanked.size(), text.size() + 3);
  }
  EXPECT_EQ(blank_secrets("token=" + std::string(size, 'a')), "token=***");
}

TEST(CollectedOutput, KeepsTheFirstAndLastLinesAndCountsTheRest) {
  CollectedOutput output({3, 2, 10});
  for (int k = 1; k <= 100; ++k) output.add("line " + std::to_string(k), true);
  EXPECT_EQ(output.lines(), 100);
  EXPECT_EQ(output.left_out_lines(), 95);
  EXPECT_EQ(output.text(), "line 1\nline 2\nline 3\n[... 95 lines left out ...]\nline 99\nline 100");

  CollectedOutput few({3, 2, 10});
  for (const char* line : {"  a  ", "", "   ", "b"}) few.add(line, true);
  EXPECT_EQ(few.text(), "a\nb");
  EXPECT_EQ(few.lines(), 2);
}

TEST(CollectedOutput, ALineWithoutAnEndIsKeptCutWithWhatWasLeftCounted) {
  CollectedOutput output({3, 2, 10});
  // A word of 200 MiB as its pieces come: what is kept stays small.
  const std::string piece(1 << 16, 'w');
  for (int k = 0; k < 3200; ++k) EXPECT_EQ(output.add(piece, false), "");
  EXPECT_EQ(output.finish(), "wwwwwwwwww\u2026 [209715190 more bytes]");
  EXPECT_EQ(output.text(), "wwwwwwwwww\u2026 [209715190 more bytes]");
  // Cut where no character is split.
  EXPECT_EQ(CollectedOutput::cut_line("\u00e9\u00e9\u00e9", 3), "\u00e9\u2026 [4 more bytes]");
  EXPECT_EQ(CollectedOutput::cut_line("short", 10), "short");
  // An ended line in pieces is one line.
  CollectedOutput pieces({3, 2, 100});
  pieces.add("ab", false);
  EXPECT_EQ(pieces.add("cd", true), "abcd");
  EXPECT_EQ(pieces.lines(), 1);
}

}  // namespace
}  // namespace quorvel
