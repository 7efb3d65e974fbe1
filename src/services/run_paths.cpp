#include "services/run_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include "foundation/child_process.h"
#include "foundation/constants.h"

namespace quorvel {
namespace {

// Creates `folder` with mode 0700 when missing; true when it is then a real
// folder (not a link) owned by us with no access for others.
bool make_private_folder(const fs::path& folder) {
  fs::create_directories(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw fs::filesystem_error("cannot create folder", folder,
                               std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks
// since boot. With the id it names one process, never a later one that got
// the same id.
std::optional<unsigned long long> start_ticks_of(long pid) {
  const auto fields = process_stat_fields(pid_t(pid));
  if (!fields || fields->size() < 20) return std::nullopt;
  try {
    return std::stoull((*fields)[19]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "run-<digits>-<digits>": the process id, or none for any other name.
std::optional<long> pid_of_run_folder(const std::string& name) {
  const std::string prefix = RUN_FOLDER_PREFIX;
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string rest = name.substr(prefix.size());
  const auto dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() || dash > 18) return std::nullopt;
  if (rest.find_first_not_of("0123456789-") != std::string::npos || rest.find('-', dash + 1) != std::string::npos)
    return std::nullopt;
  return std::stol(rest.substr(0, dash));
}

// The run folders this process made. Never destroyed: the exit handler
// reads it after static objects may be gone.
struct OwnRunFolders {
  std::mutex mutex;
  std::set<fs::path> folders;
  pid_t owner = 0;  // a forked child that exits removes nothing of ours
};

OwnRunFolders& own_run_folders() {
  static auto* own = new OwnRunFolders();
  return *own;
}

void remember_own_run_folder(const fs::path& folder) {
  OwnRunFolders& own = own_run_folders();
  std::lock_guard lock(own.mutex);
  if (own.owner == 0) {
    own.owner = ::getpid();
    std::atexit(remove_own_run_dirs);
  }
  own.folders.insert(folder);
}

}  // namespace

std::optional<std::string> run_folder_name_of(long pid) {
  const auto ticks = start_ticks_of(pid);
  if (!ticks) return std::nullopt;
  return std::string(RUN_FOLDER_PREFIX) + std::to_string(pid) + "-" + std::to_string(*ticks);
}

void remove_own_run_dirs() {
  OwnRunFolders& own = own_run_folders();
  std::lock_guard lock(own.mutex);
  if (own.owner != ::getpid()) return;
  for (const fs::path& folder : own.folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  own.folders.clear();
}

std::optional<fs::path> own_program_path(const std::string& name) {
  const auto& c = constants();
  const fs::path path = c.is_packaged ? get_root_path() / name : c.BUILD_QUORVEL_PATH.parent_path() / "bin" / name;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0) return std::nullopt;
  return path;
}

RunLayout RunLayout::detect() {
  RunLayout layout;
  const auto& c = constants();
  layout.root = get_root_path();
  layout.user_data_path = c.USER_DATA_PATH;
  std::error_code ec;
  layout.temp_root = fs::temp_directory_path(ec);
  if (ec) layout.temp_root = "/tmp";
  layout.runtime_packaged = c.is_packaged;
  const fs::path stand_in = c.is_packaged ? layout.root / UV_STAND_IN_NAME
                                          : c.BUILD_QUORVEL_PATH.parent_path() / "bin" / UV_STAND_IN_NAME;
  if (fs::exists(stand_in, ec)) layout.uv_stand_in = stand_in;
  return layout;
}

bool RunLayout::is_packaged() const { return is_packaged_build(root, runtime_packaged); }

fs::path RunLayout::uv_project_path() const {
  return is_packaged() ? user_data_path / "utils" / "uv" : install_uv_dir();
}

fs::path RunLayout::writable_dir() const {
  const fs::path shared = temp_root / WRITABLE_FOLDER_NAME;
  if (make_private_folder(shared)) return shared;
  const fs::path own = user_data_path / "tmp";
  if (make_private_folder(own)) return own;
  throw fs::filesystem_error("no private writable folder", own,
                             std::make_error_code(std::errc::permission_denied));
}

fs::path RunLayout::run_dir() const {
  const fs::path parent = writable_dir();
  const auto name = run_folder_name_of(::getpid());
  if (!name) throw fs::filesystem_error("cannot name the run folder", parent,
                                        std::make_error_code(std::errc::no_such_process));
  const fs::path folder = parent / *name;
  if (!make_private_folder(folder))
    throw fs::filesystem_error("the run folder is not a private folder of ours", folder,
                               std::make_error_code(std::errc::permission_denied));
  remember_own_run_folder(folder);
  return folder;
}

void RunLayout::remove_stale_run_dirs() const {
  std::error_code ec;
  fs::path parent;
  try {
    parent = writable_dir();
  } catch (const fs::filesystem_error&) {
    return;
  }
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto pid = pid_of_run_folder(name);
    if (!pid || run_folder_name_of(*pid) == name) continue;
    // Only real folders: a link is never followed out of the writable folder.
    std::error_code kind_ec;
    if (!fs::is_directory(it->symlink_status(kind_ec))) continue;
    std::error_code remove_ec;
    fs::remove_all(it->path(), remove_ec);
  }
}

EnvPaths RunLayout::env_paths() const {
  EnvPaths paths;
  paths.uv_project_path = uv_project_path();
#ifdef _WIN32
  paths.venv_python = paths.uv_project_path / ".venv" / "Scripts" / "python.exe";
#else
  paths.venv_python = paths.uv_project_path / ".venv" / "bin" / "python";
#endif
  std::error_code ec;
  if (is_packaged()) {
    if (fs::exists(root / "uv.exe", ec)) paths.uv_executable = root / "uv.exe";
  } else {
    const fs::path in_venv = root / ".venv" / "Scripts" / "uv.exe";
    if (fs::exists(in_venv, ec)) {
      paths.uv_executable = in_venv;
    } else {
      const char* env_path = std::getenv("PATH");
      const std::string path = search_path ? *search_path : (env_path ? env_path : "");
      paths.uv_executable = find_executable_on_path("uv", path);
    }
  }
  // A real uv wins wherever it is found; our own one stands in otherwise.
  if (!paths.uv_executable && uv_stand_in && fs::exists(*uv_stand_in, ec))
    paths.uv_executable = uv_stand_in;
  return paths;
}

std::string native_module_extension() {
#ifdef _WIN32
  return ".pyd";
#else
  return ".so";
#endif
}

bool is_native_module_name(const std::string& name) {
  const std::string ext = native_module_extension();
  return name.starts_with(NATIVE_MODULE_NAME) && name.size() >= ext.size() &&
         name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace quorvel
