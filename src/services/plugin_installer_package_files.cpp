// The files of a package the installer reads and writes (plug-in JSON files,
// post_commands.json, JSON objects replaced atomically) and the path rules it
// checks them by.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/text_bounds.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace plugin_installer_internal {

// A failed read or parse is handed back in `error` and `reason`, not thrown, so install_package
// can skip that description and carry on. `document` is assigned only after the object check, so
// it is still an empty object whenever `error` is set.
Description read_description(const fs::path& file) {
  Description d;
  std::error_code ec;
  if (!fs::exists(file, ec)) return d;
  try {
    ordered_json doc = parse_ordered_json(read_plugin_json_file(file));
    if (!doc.is_object()) throw std::runtime_error(file.filename().string() + " is not a JSON object");
    d.document = std::move(doc);
  } catch (const std::exception& e) {
    // Named with its package and path wherever it is said.
    d.reason = excerpt(e.what(), 400, 100);
    d.error = "the file " + file.string() + " of " + package_of(file).filename().string() + " cannot be read: " +
              d.reason;
  }
  return d;
}

// Errors from opening, reading or parsing pass through with their own types; only the object check
// adds one here, so callers catch more than PluginValueError.
ordered_json read_json_object(const fs::path& file) {
  ordered_json doc = parse_ordered_json(read_plugin_json_file(file));
  if (!doc.is_object()) throw PluginValueError(file.string() + " is not a JSON object");
  return doc;
}

// A failed write is thrown with the general io_error code; the actual reason is in the exception's
// text.
void write_json_atomically(const fs::path& file, const ordered_json& doc) {
  std::string error;
  if (!write_file_atomic(file, dump_json(doc, JSON_DATA_FILE), &error))
    throw fs::filesystem_error(error, file, std::make_error_code(std::errc::io_error));
}

// `root` itself is not among the results, and a missing one gives an empty list. Linked folders
// are listed but not entered, which is why install_package and uninstall check symlink_status
// before using a match as a folder.
std::vector<fs::path> find_named(const fs::path& root, const std::string& name) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) found.push_back(it->path());
  }
  return found;
}

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// Comparing whole components keeps /x/pkg_ab out of /x/pkg_a, which a text prefix test would let
// in. Normalising first turns /x/pkg_a/../b into /x/b, which is outside.
bool lies_inside(const fs::path& path, const fs::path& base) {
  const fs::path p = path.lexically_normal(), b = base.lexically_normal();
  auto pi = p.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++pi) {
    // The base "/x/pkg_a/" ends in an empty component; without this break it would be compared
    // with the next part of `path` and reject everything inside.
    if (bi->empty() && std::next(bi) == b.end()) break;  // a trailing separator
    if (pi == p.end() || *pi != *bi) return false;
  }
  return true;
}

// The tail of either path need not exist yet. A path that cannot be resolved counts as not inside,
// so copy_package refuses such a link.
bool resolves_inside(const fs::path& path, const fs::path& base) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path b = fs::weakly_canonical(base, ec);
  return !ec && lies_inside(p, b);
}

fs::path package_of(const fs::path& deps_folder) {
  // The search starts at the parent, so a file's path works as well as a folder's:
  // /p/pkg_a/external_libs/post_commands.json gives /p/pkg_a. The root is its own parent, so
  // without that test the loop would not end.
  for (fs::path p = deps_folder.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
    if (p.filename().string().starts_with("pkg_")) return p;
  }
  return deps_folder.parent_path();
}

}  // namespace plugin_installer_internal

std::string read_plugin_json_file(const fs::path& file) {
  // Not blocking: a FIFO opened for reading would wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw fs::filesystem_error("cannot open", file, std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Type and size are taken from the open descriptor, so they describe the file being read even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
  const std::string name = file.filename().string();
  if (!S_ISREG(st.st_mode)) throw PluginValueError(name + " is not a regular file: only a file is read as JSON");
  auto too_large = [&] {
    return PluginValueError(name + " is larger than " + std::to_string(MAX_PLUGIN_JSON_BYTES >> 20) +
                            " MiB: a plug-in's JSON file may hold at most " + std::to_string(MAX_PLUGIN_JSON_BYTES) +
                            " bytes");
  };
  if (std::uintmax_t(st.st_size) > MAX_PLUGIN_JSON_BYTES) throw too_large();
  // The size may change while it is read: what is read counts.
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) throw fs::filesystem_error("cannot read", file, std::error_code(errno, std::generic_category()));
    if (got == 0) break;
    // Tested before appending, so `text` never grows past the limit; a file of exactly that size
    // is accepted.
    if (text.size() + size_t(got) > MAX_PLUGIN_JSON_BYTES) throw too_large();
    text.append(buffer, size_t(got));
  }
  return text;
}

}  // namespace quorvel
