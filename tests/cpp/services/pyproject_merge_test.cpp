/*
 * Checks the merge that brings one pyproject.toml up to date from another while keeping the
 * entries only the destination has. The first two tests pin the text helpers, which cut an entry
 * to its base name and read the project's dependency array. The table test then runs the whole
 * merge on real files in a temporary folder, and the last one covers a destination that is absent
 * or unreadable as text. A merge is judged by its return value, the destination's text afterwards
 * and the lines handed to the print callback.
 */
#include "services/pyproject_merge.h"

#include "test_support.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::read_text;
using testing::write_text;

// Case and outer spaces are dropped but hyphen and underscore stay as written: "  NumPy >= 2"
// gives "numpy", while "my-pkg" and "my_pkg" remain two names. The merge cases below depend on
// both.
TEST(DepBaseName, CutsVersionAndExtras) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"numpy>=2.0", "numpy"},        {"  NumPy >= 2", "numpy"}, {"requests[socks]==2", "requests"},
      {"foo~=1.0", "foo"},            {"bar!=3", "bar"},         {"my-pkg", "my-pkg"},
      {"my_pkg<1", "my_pkg"}};
  for (const auto& [entry, name] : cases) EXPECT_EQ(dep_base_name(entry), name) << entry;
}

TEST(ParseDependencies, ReadsTheProjectArrayOnly) {
  // Entries keep their version text, their order and their repeats: "a" is returned next to
  // "a>=1", not folded into it.
  EXPECT_EQ(parse_dependencies("[project]\ndependencies = [\"a>=1\", \"b\", \"a\"]\n"),
            (std::vector<std::string>{"a>=1", "b", "a"}));
  EXPECT_TRUE(parse_dependencies("[project]\nname = \"x\"\n").empty());
  // Extras with brackets do not end the array; other *dependencies keys and
  // tables do not count.
  const std::string text =
      "[project]\nname = \"x\"\ndependencies = [\n  \"req[socks]>=2\", # comment ]\n  \"b\",\n]\n"
      "[project.optional-dependencies]\ndev = [\"pytest\"]\n[tool.uv]\ndev-dependencies = [\"c\"]\n";
  // The "]" in the comment after the first entry must not end the array either, or "b" would be
  // lost.
  EXPECT_EQ(parse_dependencies(text), (std::vector<std::string>{"req[socks]>=2", "b"}));
  // Here [project] has no array and the only near match stands in an earlier table, so a search
  // for the bare word "dependencies" would return "c".
  EXPECT_EQ(parse_dependencies("[tool.uv]\ndev-dependencies = [\"c\"]\n[project]\nname=\"x\"\n"),
            std::vector<std::string>{});
}

// One merge: src and dst are the two files' texts before it, written is the expected return value
// and lines the exact messages in order. Where written is false, expected repeats dst and lines is
// empty.
struct MergeCase {
  const char* name;
  std::string src, dst;
  bool written;
  std::string expected;  // the destination afterwards
  std::vector<std::string> lines;
};

TEST(SmartUpdatePyproject, MergesWithoutLosingEnvironmentEntries) {
  // Both sides of a case start with the same head, so their requires-python agrees and only the
  // dependencies can cause a change.
  const std::string head = "[project]\nname = \"rt\"\nrequires-python = \">=3.11\"\n";
  // A changed array comes out with one entry per line, four spaces and a trailing comma, even if
  // it stood on one line before. In the first case "numpy" matches, "plugin-pkg" stays because the
  // source's silence removes nothing, and "scipy" goes to the end; the text after the array is
  // kept.
  const std::vector<MergeCase> cases = {
      {"new package appended after the environment's own",
       head + "dependencies = [\"numpy\", \"scipy\"]\n",
       head + "dependencies = [\n    \"numpy\",\n    \"plugin-pkg\",\n]\n# keep me\n", true,
       head + "dependencies = [\n    \"numpy\",\n    \"plugin-pkg\",\n    \"scipy\",\n]\n# keep me\n",
       {"[EXEC] Added missing dependency: scipy"}},
      {"same name, other text: replaced in place",
       head + "dependencies = [\"NumPy>=2\"]\n", head + "dependencies = [\"plugin\", \"numpy\"]\n", true,
       head + "dependencies = [\n    \"plugin\",\n    \"NumPy>=2\",\n]\n",
       {"[EXEC] Updated dependency: numpy -> NumPy>=2"}},
      {"nothing differs: not written", head + "dependencies = [\"numpy\"]\n",
       head + "dependencies = [ \"numpy\" , \"extra\" ]\n", false,
       head + "dependencies = [ \"numpy\" , \"extra\" ]\n", {}},
      {"hyphen and underscore are two packages", head + "dependencies = [\"my-pkg\"]\n",
       head + "dependencies = [\"my_pkg\"]\n", true,
       head + "dependencies = [\n    \"my_pkg\",\n    \"my-pkg\",\n]\n", {"[EXEC] Added missing dependency: my-pkg"}},
      {"requirement taken over with the source's spacing",
       "[project]\nrequires-python=\">=3.13\"\n", "[project]\nrequires-python = \">=3.11\"\nname = \"rt\"\n", true,
       "[project]\nrequires-python=\">=3.13\"\nname = \"rt\"\n", {"[EXEC] Updating requires-python to >=3.13"}},
      {"requirement added under the header", "[project]\nrequires-python = \">=3.11\"\n",
       "[project]\nname = \"rt\"\n", true, "[project]\nrequires-python = \">=3.11\"\nname = \"rt\"\n",
       {"[EXEC] Updating requires-python to >=3.11"}},
      {"no place for the requirement: unchanged, no endless syncs",
       "[project]\nrequires-python = \">=3.11\"\n", "name = \"rt\"\n", false, "name = \"rt\"\n", {}},
      {"array added when the environment has none", "[project]\ndependencies = [\"numpy\"]\n",
       "[project]\nname = \"rt\"\n", true, "[project]\ndependencies = [\n    \"numpy\",\n]\nname = \"rt\"\n",
       {"[EXEC] Added missing dependency: numpy"}},
      {"source without entries changes nothing", "[project]\ndependencies = []\n",
       "[project]\ndependencies = [\"x\"]\n", false, "[project]\ndependencies = [\"x\"]\n", {}},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the files of one merge out of the next.
    TempDir tmp;
    write_text(tmp.path() / "src.toml", c.src);
    write_text(tmp.path() / "dst.toml", c.dst);
    std::vector<std::string> lines;
    const bool written = smart_update_pyproject(tmp.path() / "src.toml", tmp.path() / "dst.toml",
                                                [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(written, c.written) << c.name;
    // Compared for unwritten cases too, so a merge that returns false and still reformats the file
    // fails here.
    EXPECT_EQ(read_text(tmp.path() / "dst.toml"), c.expected) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(SmartUpdatePyproject, MissingDestinationIsACopyAndBadTextIsRefused) {
  TempDir tmp;
  // The source is no project file at all, which shows that a first copy takes the text as it is.
  write_text(tmp.path() / "src.toml", "anything\n");
  std::vector<std::string> lines;
  auto print = [&](const std::string& l) { lines.push_back(l); };
  EXPECT_TRUE(smart_update_pyproject(tmp.path() / "src.toml", tmp.path() / "dst.toml", print));
  EXPECT_EQ(read_text(tmp.path() / "dst.toml"), "anything\n");

  // The byte 0xff cannot occur in valid UTF-8, so the destination cannot be read as text and the
  // merge has to leave it alone.
  write_text(tmp.path() / "dst.toml", "[project]\ndependencies = [\"\xff\"]\n");
  write_text(tmp.path() / "src.toml", "[project]\ndependencies = [\"numpy\"]\n");
  EXPECT_FALSE(smart_update_pyproject(tmp.path() / "src.toml", tmp.path() / "dst.toml", print));
  // Both calls share this list, so a size of 1 also proves that the plain copy printed nothing.
  // ASSERT ends the test before lines[0] is read from an empty list.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[EXEC] Error in smart update: "));
  EXPECT_EQ(read_text(tmp.path() / "dst.toml"), "[project]\ndependencies = [\"\xff\"]\n");
}

}  // namespace
}  // namespace quorvel
