#pragma once
// The user locales that read numbers with another decimal point (de_DE,
// fr_FR), for the tests that read numbers under them. Where the system has
// not got one it is compiled with localedef into a folder of the test's own,
// which LOCPATH then names.

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <string>

namespace quorvel::testing {

// Sets LC_ALL to `name` ("de_DE.UTF-8"), compiled into a folder of its own
// under `folder` first when the system lacks it; false when it cannot be
// had. setlocale(LC_ALL, "C") goes back.
inline bool use_locale(const std::string& name, const std::filesystem::path& folder) {
  if (std::setlocale(LC_ALL, name.c_str())) return true;
  const auto dot = name.find('.');
  if (dot == std::string::npos) return false;
  // Each locale in a folder of its own: the C library remembers a locale
  // it did not find under a LOCPATH, and would not look there again.
  const std::filesystem::path own = folder / ("locale-" + name);
  std::filesystem::create_directories(own);
  const std::filesystem::path compiled = own / name;
  if (!std::filesystem::exists(compiled)) {
    // localedef may say it issued warnings and still write the locale.
    const std::string command = "localedef -i " + name.substr(0, dot) + " -f " + name.substr(dot + 1) + " '" +
                                compiled.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == -1) return false;
  }
  setenv("LOCPATH", own.c_str(), 1);
  return std::setlocale(LC_ALL, name.c_str()) != nullptr;
}

// use_locale(), and the C++ global locale too, which a new string stream
// writes its numbers with. std::locale::global(std::locale::classic()) goes
// back (both).
inline bool use_locale_everywhere(const std::string& name, const std::filesystem::path& folder) {
  if (!use_locale(name, folder)) return false;
  try {
    std::locale::global(std::locale(name));
  } catch (const std::runtime_error&) {
    return false;
  }
  return true;
}

}  // namespace quorvel::testing
