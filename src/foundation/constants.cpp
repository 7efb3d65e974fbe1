/*
 * Turns the place of the loaded library, a few environment variables and small files in the
 * installation into one Constants value. Control runs in two steps: detect_layout asks the process
 * and fills LayoutInputs, then compute_constants derives the paths and addresses from that record,
 * reading the version, service address and pre-release switch from disk on the way. constants()
 * joins the two once and keeps the result, which the getters at the end read. Files that are
 * absent or unreadable lead to defaults, so the helpers report them as nullopt, "0.0.0" or false.
 */
#include "foundation/constants.h"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "foundation/hex.h"
#include "foundation/json_reader.h"

namespace quorvel {
namespace {

const char* DEFAULT_BASE_URL = "https://www.quorvel.com";
const char* STAGING_ADDRESS = "http://127.0.0.1:8642";

// An empty file gives an empty text, not nullopt: inserting nothing sets the fail bit on `buffer`,
// while `in.bad()` reports only a real read error.
std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

// weakly_canonical resolves links in the part of the path that exists and accepts a tail that does
// not, so a folder still to be made is no error.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p : c;
}

// dladdr is given the address of this very function, so it names the binary file that holds this
// code, whichever program loaded it. The working folder is only the fallback.
fs::path core_library_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&core_library_folder), &info) && info.dli_fname) {
    return canonical_or_self(fs::path(info.dli_fname)).parent_path();
  }
  return fs::current_path();
}

// Python's truth of a JSON value: false, null, 0, "", [] and {} are not set.
bool is_set(const nlohmann::ordered_json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<long long>() != 0;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

// The text of the switch as it enters the signed payload, spelled as Python prints it: true
// becomes "True" and 1 becomes "1". Another spelling would change the signature.
std::optional<std::string> signed_form(const nlohmann::ordered_json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  if (v.is_string()) return v.get<std::string>();
  // Fractions, arrays and objects have no signed form: never accepted.
  return std::nullopt;
}

// The environment variable wins over app.config.json, which wins over the built-in default; an
// empty value counts as unset in both. Trailing slashes are cut because compute_constants appends
// "/api" and "/updates" with a slash of their own.
std::string configured_base_url(const fs::path& config_path) {
  if (const char* env = std::getenv("QUORVEL_BASE_URL"); env && *env) {
    std::string url = env;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
  }
  if (auto text = read_text(config_path / "project_configuration" / "app.config.json")) {
    const auto doc = try_parse_ordered_json(*text).value_or(nlohmann::ordered_json());
    // `doc` is const, and operator[] on a const object requires the key to exist, so contains()
    // has to come first.
    if (doc.is_object() && doc.contains("service") && doc["service"].is_object()) {
      const auto& url = doc["service"].value("base_url", nlohmann::ordered_json());
      if (url.is_string() && !url.get<std::string>().empty()) {
        std::string s = url.get<std::string>();
        while (!s.empty() && s.back() == '/') s.pop_back();
        return s;
      }
    }
  }
  return DEFAULT_BASE_URL;
}

}  // namespace

// Python's re.search(r'^version\s*=\s*"([^"]+)"', text, re.M): tried at the
// start of every line; \s and [^"] may run across line breaks as Python's do.
std::string read_version(const fs::path& root) {
  auto text = read_text(root / "pyproject.toml");
  if (!text) return "0.0.0";
  const std::string& t = *text;
  auto is_space = [](char ch) {
    // The separators 0x1c to 0x1f count as blanks for Python's \s in text patterns too.
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v' ||
           (ch >= 0x1c && ch <= 0x1f);
  };
  for (size_t start = 0; start < t.size();) {
    size_t i = start;
    if (t.compare(i, 7, "version") == 0) {
      i += 7;
      while (i < t.size() && is_space(t[i])) ++i;
      if (i < t.size() && t[i] == '=') {
        ++i;
        while (i < t.size() && is_space(t[i])) ++i;
        if (i < t.size() && t[i] == '"') {
          size_t close = t.find('"', i + 1);
          // For `version = "1.4.2"` at the start of the text, i is 10 at the opening quote and
          // close is 16, so five characters from 11 are taken. An empty pair of quotes is no
          // match, and the search goes on at the next line.
          if (close != std::string::npos && close > i + 1) return t.substr(i + 1, close - i - 1);
        }
      }
    }
    size_t nl = t.find('\n', start);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return "0.0.0";
}

// Only line breaks at the end are dropped, so a key file saved with or without a final newline
// gives the same key; other blanks belong to the key. A file of nothing but line breaks counts as
// no key.
std::optional<std::string> pre_release_key_material(const fs::path& root) {
  auto text = read_text(root / "keys" / "pre_release_key");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return text;
}

// The material is hashed first, so a text of any length gives a 32-byte HMAC key. The result is 64
// lower-case hexadecimal digits, the form a signature in build_config.json must have to compare
// equal.
std::string pre_release_signature(const std::string& key_material, const std::string& payload) {
  unsigned char key[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_material.data()), key_material.size(), key);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(payload.data()),
       payload.size(), mac, &mac_len);
  return lower_hex(mac, mac_len);
}

bool detect_pre_release_mode(const fs::path& root, bool is_packaged) {
  auto text = read_text(root / "build_config.json");
  if (!text) return false;
  // A byte-order mark is not JSON to Python's reader; the switch stays off.
  if (text->starts_with("\xEF\xBB\xBF")) return false;
  const auto doc = try_parse_ordered_json(*text).value_or(nlohmann::ordered_json());
  if (!doc.is_object()) return false;
  nlohmann::ordered_json value = doc.contains("pre_release") ? doc["pre_release"] : nlohmann::ordered_json(false);
  if (!is_set(value)) return false;
  // In a source-tree run the switch alone decides; a packaged build goes on to require a matching
  // signature.
  if (!is_packaged) return true;
  nlohmann::ordered_json signature = doc.contains("signature") ? doc["signature"] : nlohmann::ordered_json("");
  if (!signature.is_string()) return false;
  const std::string given = signature.get<std::string>();
  if (given.empty()) return false;
  for (unsigned char c : given)
    if (c >= 0x80) return false;
  auto form = signed_form(value);
  auto material = pre_release_key_material(root);
  if (!form || !material) return false;
  const std::string expected = pre_release_signature(*material, "pre_release=" + *form);
  // CRYPTO_memcmp reads the same number of bytes from both texts, so unequal lengths must be ruled
  // out before it. Its running time does not depend on where the texts differ.
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

LayoutInputs detect_layout() {
  LayoutInputs in;
  const fs::path lib_folder = core_library_folder();
  in.is_packaged = fs::exists(lib_folder / PACKAGED_MARKER);
  if (in.is_packaged) {
    in.executable_folder = lib_folder;
  } else {
    const char* source_override = std::getenv("QUORVEL_SOURCE_DIR");
    // The first name is the environment variable's value, the second a macro of the same name
    // fixed when the program was built.
    fs::path source = (source_override && *source_override) ? fs::path(source_override)
                                                             : fs::path(QUORVEL_SOURCE_DIR);
    in.package_folder = canonical_or_self(source / "Quorvel");
    // build/lib holds the library; build/Quorvel the extension module.
    in.build_folder = lib_folder.parent_path();
    in.is_compiled_dev_build = fs::exists(in.package_folder / COMPILED_DEV_MARKER);
  }
  const char* home = std::getenv("HOME");
  in.home = (home && *home) ? fs::path(home) : fs::current_path();
  // The XDG values are passed on raw, even when empty or relative; compute_constants discards
  // those that are not absolute paths.
  if (const char* config = std::getenv("XDG_CONFIG_HOME")) in.xdg_config_home = std::string(config);
  if (const char* cache = std::getenv("XDG_CACHE_HOME")) in.xdg_cache_home = std::string(cache);
  if (const char* data = std::getenv("XDG_DATA_HOME")) in.xdg_data_home = std::string(data);
#ifdef _WIN32
  in.is_windows = true;
  if (const char* lad = std::getenv("LOCALAPPDATA")) in.local_app_data = std::string(lad);
#endif
  return in;
}

Constants compute_constants(const LayoutInputs& in) {
  Constants c;
  c.is_packaged = in.is_packaged;
  // `root` holds the files that describe the installation (pyproject.toml, build_config.json,
  // keys), while quorvel_path below is the package folder inside it.
  const fs::path root = in.is_packaged ? in.executable_folder : in.package_folder.parent_path();

  c.VERSION = read_version(root);

  fs::path quorvel_path;
  if (in.is_packaged) {
    std::error_code ec;
    quorvel_path = fs::exists(in.executable_folder / "_internal", ec)
                       ? in.executable_folder / "_internal" / "Quorvel"
                       : in.executable_folder / "Quorvel";
  } else {
    quorvel_path = in.package_folder;
  }
  c.BASE_URL = configured_base_url(quorvel_path / "config");
  c.UPDATE_SERVER_URL = c.BASE_URL + "/updates";
  c.API_BASE_URL = c.BASE_URL + "/api";
  c.USE_LOCAL_TEST_PLUGINS = false;
  c.PRE_RELEASE_MODE = detect_pre_release_mode(root, in.is_packaged);
  // This must follow the assignments above, since it overwrites two of them. BASE_URL keeps the
  // configured address.
  if (c.PRE_RELEASE_MODE) {
    c.STAGING_URL = STAGING_ADDRESS;
    c.API_BASE_URL = c.STAGING_URL + "/api";
    c.UPDATE_SERVER_URL = c.STAGING_URL + "/updates";
  }

  if (in.is_packaged) c.EXE_PARENT_PATH = in.executable_folder;
  c.QUORVEL_PATH = quorvel_path;
  c.SRC_PATH = quorvel_path.parent_path();
  // Packaged, /opt/q/_internal/Quorvel gives /opt/q/_internal/data. From source, /w/repo/Quorvel
  // gives /w/data, beside the repository folder and not in it.
  c.DATA_PATH = in.is_packaged ? c.SRC_PATH / "data" : c.SRC_PATH.parent_path() / "data";
  c.CONFIG_PATH = quorvel_path / "config";
  c.IMG_PATH = c.CONFIG_PATH / "icons";
  c.QUORVEL_LOGO_PATH = c.IMG_PATH / "Quorvel_logo.ico";
  c.PLUGINS_PATH = quorvel_path / "config" / "nodes_plugins";
  c.BUNDLED_PLUGINS_PATH = quorvel_path / "config" / "nodes_default";
  // A compiled development build looks two levels above its root: with root /w/a/b the folder is
  // /w/tests/plugins/node.
  if (in.is_packaged)
    c.TEST_PLUGINS_PATH = in.executable_folder / "tests" / "plugins" / "node";
  else if (in.is_compiled_dev_build)
    c.TEST_PLUGINS_PATH = root.parent_path().parent_path() / "tests" / "plugins" / "node";
  else
    c.TEST_PLUGINS_PATH = root / "tests" / "plugins" / "node";
  c.PRE_RELEASE_PATH = root / "pre_release";

  // Errors collected here are not looked at: a folder that cannot be created leaves its path set
  // and does not stop start-up.
  std::error_code ec;
  if (in.is_windows) {
    c.USER_DATA_PATH = (in.local_app_data ? fs::path(*in.local_app_data) : in.home) / "Harvolinde";
  } else {
    // As the configuration and the cache: a relative XDG_DATA_HOME counts as
    // unset. A user's data at the default place is still used while the
    // XDG_DATA_HOME place holds none.
    const fs::path usual = in.home / ".local" / "share" / "Harvolinde";
    c.USER_DATA_PATH = usual;
    if (in.xdg_data_home && fs::path(*in.xdg_data_home).is_absolute()) {
      const fs::path chosen = fs::path(*in.xdg_data_home) / "Harvolinde";
      // The chosen place loses only when it is absent and the usual one exists. The test has to
      // run before create_directories below, which would make the chosen folder exist and hide
      // older data on the next start.
      if (fs::exists(chosen, ec) || !fs::exists(usual, ec)) c.USER_DATA_PATH = chosen;
    }
  }
  fs::create_directories(c.USER_DATA_PATH, ec);
  c.USER_PLUGINS_PATH = c.USER_DATA_PATH / "plugins";
  fs::create_directories(c.USER_PLUGINS_PATH, ec);
  c.DOWNLOADED_PLUGINS_PATH = c.USER_DATA_PATH / "downloaded_plugins";
  c.BUILTIN_THEMES_PATH = c.CONFIG_PATH / "themes";
  c.THEMES_PATH = c.USER_DATA_PATH / "themes";
  fs::create_directories(c.THEMES_PATH, ec);
  // A relative XDG_CONFIG_HOME is no folder the base directory rules allow:
  // it counts as unset.
  if (in.is_windows)
    c.USER_CONFIG_PATH = c.USER_DATA_PATH;
  else if (in.xdg_config_home && fs::path(*in.xdg_config_home).is_absolute())
    c.USER_CONFIG_PATH = fs::path(*in.xdg_config_home) / "Harvolinde";
  else
    c.USER_CONFIG_PATH = in.home / ".config" / "Harvolinde";
  if (in.is_windows)
    c.USER_CACHE_PATH = c.USER_DATA_PATH / "cache";
  else if (in.xdg_cache_home && fs::path(*in.xdg_cache_home).is_absolute())
    c.USER_CACHE_PATH = fs::path(*in.xdg_cache_home) / "Harvolinde";
  else
    c.USER_CACHE_PATH = in.home / ".cache" / "Harvolinde";

  c.BUILD_QUORVEL_PATH = in.is_packaged ? quorvel_path : in.build_folder / "Quorvel";
  return c;
}

// Initialisation of a function-local static runs once even with several threads calling, so later
// changes to the environment or the files are not seen.
const Constants& constants() {
  // Never destroyed, as the other process-wide singletons: a thread that
  // still runs while exit handlers run may read it.
  static const Constants* value = new Constants(compute_constants(detect_layout()));
  return *value;
}

fs::path get_root_path() {
  const auto& c = constants();
  // Dereferencing EXE_PARENT_PATH relies on compute_constants setting it exactly when is_packaged
  // is true.
  return c.is_packaged ? *c.EXE_PARENT_PATH : c.QUORVEL_PATH.parent_path();
}

// With the error_code overloads, a marker that cannot be checked counts as absent instead of
// throwing.
bool is_packaged_build(const fs::path& root, bool runtime_packaged) {
  std::error_code ec;
  return runtime_packaged || fs::exists(root / BUNDLE_MARKER, ec) ||
         fs::exists(root / "python.exe", ec);
}

// A root that carries a bundle marker or python.exe selects the user data folder even when the
// process itself was not detected as packaged.
fs::path get_uv_project_path() {
  const auto& c = constants();
  const fs::path root = get_root_path();
  if (is_packaged_build(root, c.is_packaged)) return c.USER_DATA_PATH / "utils" / "uv";
  return root / "Quorvel" / "utils" / "uv";
}

fs::path get_user_data_path() { return constants().USER_DATA_PATH; }

}  // namespace quorvel
