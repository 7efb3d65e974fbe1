/*
 * Reads a whole file into a string once it has proved to be a regular file within a size limit,
 * and words the errors when it has not. The reader opens the file, asks for its type and size,
 * sizes the buffer from the answer and then loops until the system reports the end. The stated
 * size is only a first guess: the loop copes with a file that shrinks or grows meanwhile.
 */
#include "foundation/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorvel {
namespace {

std::string capitalized(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

// Closes the descriptor on every way out of the reader, throws included. Copying is ruled out
// because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string byte_size_text(std::uint64_t bytes) {
  std::string text = std::to_string(bytes) + " bytes";
  constexpr std::uint64_t MIB = 1024 * 1024;
  if (bytes >= MIB) {
    // Tenths of a MiB, rounded by the added half: 1600000 bytes give (16000000 + 524288) / 1048576
    // = 15, shown as 1.5. A zero tenth is left out, so 4194304 bytes read as 4 MiB.
    const std::uint64_t tenths = (bytes * 10 + MIB / 2) / MIB;
    text += " (" + std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " MiB)";
  }
  return text;
}

std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, const std::string& what) {
  const std::string named = path.string();
  // Without O_NONBLOCK, opening a pipe that nobody writes waits forever.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw std::runtime_error("Cannot open " + what + ": " + named + " (" + std::strerror(errno) + ")");
  struct stat info {};
  // Asked of the open descriptor, not the path, so the answer is about the very file the reads
  // below use, even if the path is renamed meanwhile.
  if (::fstat(fd.get(), &info) != 0)
    throw std::runtime_error("Cannot open " + what + ": " + named + " (" + std::strerror(errno) + ")");
  if (!S_ISREG(info.st_mode))
    throw std::runtime_error(capitalized(what) + " is not a regular file: " + named + " is " + kind_of(info.st_mode));
  auto too_large = [&](std::uint64_t size, const char* how) {
    return FileTooLargeError(capitalized(what) + " is too large: " + named + how + byte_size_text(size) +
                              ", more than the limit of " + byte_size_text(max_bytes));
  };
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) throw too_large(size, " holds ");
  std::string text;
  text.resize(static_cast<size_t>(size));
  std::uint64_t got = 0;
  auto read_error = [&] {
    return std::runtime_error("Cannot read " + what + ": " + named + " (" + std::strerror(errno) + ")");
  };
  for (;;) {
    if (got == text.size()) {
      // Whether the file grew while read is asked into a buffer of its own:
      // the text grows only if it did (grown, it is zeroed, so resident,
      // and a file that kept its size would be held twice over).
      char more[4096];
      const ssize_t n = ::read(fd.get(), more, sizeof more);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw read_error();
      if (n == 0) break;
      if (got + static_cast<std::uint64_t>(n) > max_bytes) throw too_large(got + n, " grew to at least ");
      // With a stated size of 0 and a limit of 1 MiB, the first bytes grow the buffer to 65536.
      // The cap leaves room for one byte past the limit, enough for the check after the loop to
      // notice further growth.
      text.resize(static_cast<size_t>(std::min<std::uint64_t>(max_bytes + 1, std::max<std::uint64_t>(got * 2, 65536))));
      std::memcpy(text.data() + got, more, static_cast<size_t>(n));
      got += static_cast<std::uint64_t>(n);
      continue;
    }
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw read_error();
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  if (got > max_bytes) throw too_large(got, " grew to at least ");
  // Cuts the zero bytes left over when the file shrank or the buffer was grown ahead of the data.
  text.resize(static_cast<size_t>(got));
  return text;
}

}  // namespace quorvel
