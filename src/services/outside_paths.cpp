#include "services/outside_paths.h"

#include "foundation/text_bounds.h"

#include <QDir>

#include <cstdio>
#include <iterator>
#include <stdexcept>

namespace quorvel {

std::filesystem::path projects_folder() { return std::filesystem::path(QDir::homePath().toStdString()); }

std::optional<std::string> control_character_error(const std::string& text, const std::string& argument) {
  const auto at = first_control_character(text);
  if (!at) return std::nullopt;
  const auto byte = static_cast<unsigned char>(text[*at]);
  const unsigned code = byte == 0xC2 ? static_cast<unsigned char>(text[*at + 1]) : byte;
  char shown[8];
  std::snprintf(shown, sizeof shown, "U+%04X", code);
  return "'" + argument + "' holds a control character (" + shown + " at byte " + std::to_string(*at) +
         "), which no file name may hold";
}

namespace {

bool has_parent_step(const std::filesystem::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

// Whether `path` is `folder` or lies below it (both absolute and normal).
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    // A trailing separator of the folder is an empty last part.
    if (outer->empty() && std::next(outer) == folder.end()) break;
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path path_from_outside(const std::string& text, const std::string& argument) {
  namespace fs = std::filesystem;
  if (auto error = control_character_error(text, argument)) throw std::invalid_argument(*error);
  fs::path path(text);
  if (text.empty() || path.is_absolute()) return path;
  const fs::path folder = projects_folder();
  const fs::path joined = folder / path;
  if (!has_parent_step(path)) return joined;
  // A ".." step may climb out of the folder, in the name itself or through
  // a link the name passes on its way up.
  std::error_code ec;
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  const fs::path real_path = ec ? fs::path() : fs::weakly_canonical(joined, ec);
  if (ec || !lies_within(joined.lexically_normal(), folder.lexically_normal()) ||
      !lies_within(real_path, real_folder))
    throw std::invalid_argument("'" + argument + "' leads outside the projects folder (" + folder.string() +
                                ") through '..': " + text);
  return joined.lexically_normal();
}

}  // namespace quorvel
