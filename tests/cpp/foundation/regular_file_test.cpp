// Whole-file reads of files that callers name: a regular file up to its
// limit is read; anything else is refused, by what it is or by its size,
// before a byte is read (a pipe nobody writes would block, a device would
// never end).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "foundation/regular_file.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// The text read is dropped, since the callers compare only the message of a std::runtime_error. A
// file that is wrongly accepted gives "(read)", which matches none of the expected messages and so
// fails the comparison.
std::string refusal(const fs::path& path, std::uint64_t limit) {
  try {
    read_regular_file(path, limit, "project file");
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(read)";
}

TEST(RegularFile, ReadsARegularFileUpToItsLimitThroughLinks) {
  testing::TempDir tmp;
  const fs::path file = tmp.path() / "p.qvl";
  testing::write_text(file, "0123456789");
  fs::create_symlink(file, tmp.path() / "link.qvl");
  // The limit is inclusive: ten bytes pass at a limit of 10, while the eleven bytes of eleven.qvl
  // in the next test are refused at the same limit.
  EXPECT_EQ(read_regular_file(file, 10, "project file"), "0123456789");
  EXPECT_EQ(read_regular_file(tmp.path() / "link.qvl", 1 << 20, "project file"), "0123456789");
  // A file read whole is held once: no room for as much again.
  const std::string large(3 * 1024 * 1024 + 5, 'x');
  testing::write_text(tmp.path() / "large.qvl", large);
  const std::string read = read_regular_file(tmp.path() / "large.qvl", 1 << 30, "project file");
  EXPECT_EQ(read, large);
  // The text is 3145733 bytes long, so its capacity has to stay below 3211269. A string grown by
  // doubling would end well above that.
  EXPECT_LT(read.capacity(), large.size() + 65536);
  testing::write_text(tmp.path() / "empty.qvl", "");
  // Nothing to read is a success with an empty text, even at a limit of 0, because 0 bytes are not
  // more than 0.
  EXPECT_EQ(read_regular_file(tmp.path() / "empty.qvl", 0, "project file"), "");
}

TEST(RegularFile, RefusesWhatIsNoRegularFileOrTooLarge) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path();
  ASSERT_EQ(::mkfifo((dir / "pipe.qvl").c_str(), 0600), 0);
  // A link is judged by what it leads to, but the message names the path the caller gave, zero.qvl
  // and not /dev/zero.
  fs::create_symlink("/dev/zero", dir / "zero.qvl");
  fs::create_directory(dir / "folder.qvl");
  testing::write_text(dir / "eleven.qvl", "01234567890");
  const fs::path sparse = dir / "sparse.qvl";
  testing::write_text(sparse, "");
  // The file grows to 3145728 bytes without its content being written. The refusal goes by this
  // size and adds "(3 MiB)" to it, where the eleven bytes above are given in bytes alone.
  fs::resize_file(sparse, 3 * 1024 * 1024);
  struct Case {
    fs::path path;
    std::uint64_t limit;
    std::string error;
  };
  const Case cases[] = {
      {dir / "pipe.qvl", 1 << 20, "Project file is not a regular file: " + (dir / "pipe.qvl").string() +
                                      " is a named pipe"},
      {"/dev/zero", 1 << 20, "Project file is not a regular file: /dev/zero is a character device"},
      {dir / "zero.qvl", 1 << 20, "Project file is not a regular file: " + (dir / "zero.qvl").string() +
                                      " is a character device"},
      {dir / "folder.qvl", 1 << 20, "Project file is not a regular file: " + (dir / "folder.qvl").string() +
                                        " is a folder"},
      {dir / "eleven.qvl", 10, "Project file is too large: " + (dir / "eleven.qvl").string() +
                                   " holds 11 bytes, more than the limit of 10 bytes"},
      {sparse, 2 * 1024 * 1024, "Project file is too large: " + sparse.string() +
                                    " holds 3145728 bytes (3 MiB), more than the limit of 2097152 bytes (2 MiB)"},
      {dir / "absent.qvl", 1 << 20, "Cannot open project file: " + (dir / "absent.qvl").string() +
                                        " (No such file or directory)"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path, c.limit), c.error) << c.path;
}

}  // namespace
}  // namespace quorvel
