/*
 * Unpacks a zip archive in two passes over one open libzip handle. The first pass reads each
 * entry's name, Unix mode and declared size, and turns it into an Entry, so a refusal there leaves
 * the target untouched. The second pass walks those entries in the same order, creates folders and
 * files, and counts the bytes really unpacked against the same limits. A throw in the second pass
 * leaves behind what was already written, so clearing the target is up to the caller.
 */
#include "services/plugin_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "services/plugin_errors.h"

namespace quorvel {
namespace {

// What the first pass hands to the second: `index` reopens the entry in the same archive handle,
// and `relative` already has its backslashes turned into slashes.
struct Entry {
  zip_uint64_t index;
  std::string relative;  // "/"-separated, inside the target
  bool is_folder;
  bool executable;
  bool is_json;
};

// The case of the suffix does not matter: "a/Manifest.JSON" counts, and so does a bare ".json". A
// folder name such as "x.json/" does not, as its last five characters are "json/".
bool names_json(const std::string& name) {
  if (name.size() < 5) return false;
  std::string suffix = name.substr(name.size() - 5);
  for (char& c : suffix) c = char(std::tolower(static_cast<unsigned char>(c)));
  return suffix == ".json";
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied into a std::string first, since the text may belong to `error` and go with
  // zip_error_fini.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Why an entry name could leave the folder, or empty when it cannot.
std::string unsafe_name_reason(const std::string& name) {
  if (name.empty()) return "an empty name";
  if (name[0] == '/' || name[0] == '\\') return "an absolute path";
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return "a drive letter";
  size_t start = 0;
  // Walks the parts between slashes of either kind. Only a whole part equal to ".." is refused:
  // "a/../b" and "a\.." are caught, "a..b" passes.
  for (;;) {
    const size_t cut = name.find_first_of("/\\", start);
    if (name.compare(start, cut == std::string::npos ? std::string::npos : cut - start, "..") == 0 &&
        (cut == std::string::npos ? name.size() - start : cut - start) == 2)
      return "a \"..\" part";
    if (cut == std::string::npos) return {};
    start = cut + 1;
  }
}

// write() may take fewer bytes than it is given, so the rest is offered again until none is left;
// a call interrupted by a signal is simply repeated.
void write_all(int fd, const char* data, size_t size, const fs::path& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      throw fs::filesystem_error("cannot write an extracted file", path, std::error_code(errno, std::generic_category()));
    data += n;
    size -= size_t(n);
  }
}

}  // namespace

void extract_plugin_archive(const fs::path& archive, const fs::path& target, const std::string& display_name,
                            const ArchiveLimits& limits) {
  int code = 0;
  // Discarded, not closed: the archive is only read, so there are no changes to write back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> za(zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code),
                                                    &zip_discard);
  if (!za) throw PluginValueError(display_name + " is not a readable zip archive: " + zip_error_text(code));
  auto unsafe = [&](const std::string& entry, const std::string& why) {
    return PluginValueError("Unsafe entry in " + display_name + ": " + entry + " (" + why + ")");
  };
  // A size beyond a bound is no danger of the entry's own: it is too large.
  auto too_large = [&](const std::string& entry, const std::string& why) {
    return PluginValueError("An entry of " + display_name + " is too large: " + entry + " (" + why + ")");
  };

  // Every entry is judged before the first byte is written.
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  std::vector<Entry> entries;
  unsigned long long total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw PluginValueError(display_name + " is not a readable zip archive: " + zip_strerror(za.get()));
    const std::string name = st.name;
    // `i` counts from 0, so with a limit of 20000 the entry at index 20000, the 20001st, is the
    // first one refused.
    if (size_t(i) >= limits.max_entries)
      throw unsafe(name, "more than " + std::to_string(limits.max_entries) + " entries");
    if (const std::string why = unsafe_name_reason(name); !why.empty()) throw unsafe(name, why);
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    mode_t mode = 0;
    // The upper 16 bits hold the Unix mode: 0100755 gives a regular file with execute bits. For
    // other systems the mode stays 0, which passes as a plain entry that is not executable.
    if (zip_file_get_external_attributes(za.get(), zip_uint64_t(i), 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX)
      mode = mode_t(attributes >> 16);
    const mode_t type = mode & S_IFMT;
    if (type == S_IFLNK) throw unsafe(name, "a symbolic link");
    if (type != 0 && type != S_IFREG && type != S_IFDIR) throw unsafe(name, "a device or special file");
    const bool is_json = names_json(name);
    const std::string json_too_large = "a JSON file larger than " + std::to_string(limits.max_json_bytes) + " bytes";
    if (is_json && (st.valid & ZIP_STAT_SIZE) && st.size > limits.max_json_bytes) throw too_large(name, json_too_large);
    if (st.valid & ZIP_STAT_SIZE) total += st.size;
    if (total > limits.max_bytes)
      throw too_large(name, "the archive holds more than " + std::to_string(limits.max_bytes) + " bytes uncompressed");
    std::string relative = name;
    for (char& c : relative)
      if (c == '\\') c = '/';
    // back() needs a name that is not empty, which unsafe_name_reason has ensured above.
    const bool is_folder = type == S_IFDIR || relative.back() == '/';
    entries.push_back({zip_uint64_t(i), relative, is_folder, (mode & 0111) != 0, is_json});
  }

  unsigned long long written = 0;
  std::vector<char> buffer(1 << 16);
  for (const auto& entry : entries) {
    const fs::path path = (target / entry.relative).lexically_normal();
    if (entry.is_folder) {
      fs::create_directories(path);
      continue;
    }
    // An archive may list "a/b.txt" without an entry for "a/".
    fs::create_directories(path.parent_path());
    // O_NOFOLLOW and O_EXCL: nothing but a new plain file is ever written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          entry.executable ? 0755 : 0644);
    if (fd < 0) {
      // The target starts empty, so an existing path comes from an earlier entry, as with "a/b"
      // and "a\b", which become the same name.
      if (errno == EEXIST) throw unsafe(entry.relative, "a name given twice");
      throw fs::filesystem_error("cannot create an extracted file", path, std::error_code(errno, std::generic_category()));
    }
    // Closes the descriptor on every way out of this round, the throws below included.
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(za.get(), entry.index, 0), &zip_fclose);
    if (!file)
      throw PluginValueError(display_name + " is not a readable zip archive: " + entry.relative + ": " +
                             zip_strerror(za.get()));
    unsigned long long entry_written = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(file.get(), buffer.data(), buffer.size());
      if (got < 0)
        throw PluginValueError(display_name + " is not a readable zip archive: " + entry.relative + ": " +
                               zip_file_strerror(file.get()));
      if (got == 0) break;
      // The sizes in the directory may lie; what is written counts.
      written += zip_uint64_t(got);
      entry_written += zip_uint64_t(got);
      // Tested before the write, so the chunk that crosses a limit never reaches the disk.
      // `written` runs over the whole archive, `entry_written` starts again for each entry. With
      // full 64 KiB reads and a JSON limit of 4 MiB, 64 chunks just fit and the 65th is refused.
      if (written > limits.max_bytes)
        throw too_large(entry.relative,
                        "the archive holds more than " + std::to_string(limits.max_bytes) + " bytes uncompressed");
      if (entry.is_json && entry_written > limits.max_json_bytes)
        throw too_large(entry.relative, "a JSON file larger than " + std::to_string(limits.max_json_bytes) + " bytes");
      write_all(fd, buffer.data(), size_t(got), path);
    }
  }
}

}  // namespace quorvel
