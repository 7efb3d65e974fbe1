#include "services/run_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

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
  return name.rfind(NATIVE_MODULE_NAME, 0) == 0 && name.size() >= ext.size() &&
         name.compare(name.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace quorvel
