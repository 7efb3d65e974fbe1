#pragma once
// A folder that refuses new files while the guard lives, for tests of failed
// writes: its mode loses the write bits and, since root ignores those, it
// also gets the file system's immutable flag. refuses_writes() tells whether
// it took (a probe file could not be made).

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace quorvel::testing {

class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    ec);
    if (::geteuid() == 0) set_immutable(true);
    const fs::path probe = folder_ / ".write_probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    refuses_ = fd < 0;
    if (fd >= 0) {
      ::close(fd);
      fs::remove(probe, ec);
    }
  }
  ~UnwritableFolder() {
    namespace fs = std::filesystem;
    if (::geteuid() == 0) set_immutable(false);
    std::error_code ec;
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec,
                    ec);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  bool refuses_writes() const { return refuses_; }

 private:
  void set_immutable(bool on) {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

  std::filesystem::path folder_;
  bool refuses_ = false;
};

}  // namespace quorvel::testing
