#pragma once
// Reading a whole file that a caller names: only a regular file is read, and
// only up to a limit. The file is opened without blocking and checked before
// a byte is read, so a named pipe, a device or a link to one is refused at
// once instead of hanging or filling memory.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quorvel {

// A plug-in's JSON files (node definitions, translations, install
// descriptions, manifests, download metadata) are read whole: none may hold
// more than this, wherever it is read.
inline constexpr std::uint64_t MAX_PLUGIN_JSON_BYTES = 4u << 20;

// The failure of a file larger than the limit it is read under.
class FileTooLargeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The contents of the regular file at `path` (links followed), which may
// hold at most `max_bytes` bytes. Throws std::runtime_error naming `what`
// ("project file"), the path and the rule broken: it cannot be opened, it
// is not a regular file (and what it is), or it is larger than the limit
// (its size and the limit; FileTooLargeError), also when it grows past the
// limit while read.
std::string read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes, const std::string& what);

// "536870912 bytes (512 MiB)": a size as the messages above give it.
std::string byte_size_text(std::uint64_t bytes);

}  // namespace quorvel
