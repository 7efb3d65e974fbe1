#pragma once
// Installation, user-data and plug-in folders, the application version and the
// web-service addresses, computed once at start-up and read-only afterwards.
// Python sees them as the module Quorvel.config.constants.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

namespace fs = std::filesystem;

struct Constants {
  std::string VERSION;
  std::string BASE_URL;
  std::string UPDATE_SERVER_URL;
  std::string API_BASE_URL;
  bool USE_LOCAL_TEST_PLUGINS = false;
  bool PRE_RELEASE_MODE = false;
  std::string STAGING_URL;  // set only in pre-release mode

  bool is_packaged = false;
  std::optional<fs::path> EXE_PARENT_PATH;  // packaged run only
  fs::path QUORVEL_PATH;
  fs::path SRC_PATH;
  fs::path DATA_PATH;
  fs::path CONFIG_PATH;
  fs::path IMG_PATH;
  fs::path QUORVEL_LOGO_PATH;
  fs::path PLUGINS_PATH;
  fs::path BUNDLED_PLUGINS_PATH;
  std::string PLUGIN_INST_NAME = "post_commands.json";
  fs::path TEST_PLUGINS_PATH;
  fs::path PRE_RELEASE_PATH;
  fs::path USER_DATA_PATH;
  fs::path USER_PLUGINS_PATH;
  fs::path DOWNLOADED_PLUGINS_PATH;
  fs::path BUILTIN_THEMES_PATH;
  fs::path THEMES_PATH;
  // The user's configuration folder, where the settings and the theme live
  // ($XDG_CONFIG_HOME/Harvolinde, ~/.config/Harvolinde without it); not
  // created here, only once something is written there.
  fs::path USER_CONFIG_PATH;
  // The user's cache folder ($XDG_CACHE_HOME/Harvolinde, ~/.cache/Harvolinde
  // without it), where the byte code of the Python the editor runs goes;
  // not created here.
  fs::path USER_CACHE_PATH;
  // Folder of the built extension modules (build/Quorvel in a source-tree
  // run, the package folder itself when packaged).
  fs::path BUILD_QUORVEL_PATH;
};

// What decides the layout; the real process fills it from where the core
// library lies, tests fill it by hand.
struct LayoutInputs {
  bool is_packaged = false;
  fs::path executable_folder;   // packaged run
  fs::path package_folder;      // source-tree run: the "Quorvel" folder
  fs::path build_folder;        // source-tree run: the build tree
  fs::path home;                // the user's home folder
  std::optional<std::string> local_app_data;  // Windows LOCALAPPDATA
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> xdg_cache_home;   // XDG_CACHE_HOME
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  bool is_windows = false;
  bool is_compiled_dev_build = false;
};

// The process-wide values; computed (and the three user folders created) on
// first use, which the program entry makes the first thing it does.
const Constants& constants();

// Pure computation for a given layout, creating the user folders.
Constants compute_constants(const LayoutInputs& inputs);
LayoutInputs detect_layout();

fs::path get_root_path();
// The packaged-build test: the process is a packaged build
// (`runtime_packaged`), or the root holds the unpacked-bundle marker or a
// "python.exe". Made afresh at each call.
bool is_packaged_build(const fs::path& root, bool runtime_packaged);
fs::path get_uv_project_path();
fs::path get_user_data_path();
// The variable through which the programs the editor starts (the graph
// process and what it starts) learn the user data folder it chose.
inline constexpr const char* USER_DATA_PATH_VARIABLE = "QUORVEL_USER_DATA_PATH";

// Implementation details exposed for tests.
std::string read_version(const fs::path& root);
bool detect_pre_release_mode(const fs::path& root, bool is_packaged);
// The key material for the pre-release signature; a setting of the
// installation (keys/pre_release_key), never a literal in the program.
std::optional<std::string> pre_release_key_material(const fs::path& root);
std::string pre_release_signature(const std::string& key_material, const std::string& payload);

// Marker file that `cmake --install` writes beside the executable.
inline constexpr const char* PACKAGED_MARKER = "quorvel.packaged";
// Marker of an unpacked single-file bundle in the installation root.
inline constexpr const char* BUNDLE_MARKER = "quorvel.onefile";
// Marker of a compiled development build inside the package folder.
inline constexpr const char* COMPILED_DEV_MARKER = ".compiled_dev_build";

}  // namespace quorvel
