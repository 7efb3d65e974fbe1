#include "services/outside_paths.h"

#include <QDir>

#include <cstdio>
#include <stdexcept>

namespace quorvel {

std::filesystem::path projects_folder() { return std::filesystem::path(QDir::homePath().toStdString()); }

namespace {

std::optional<size_t> first_control_character(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return i;
    // U+0080 to U+009F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return i;
    }
  }
  return std::nullopt;
}

}  // namespace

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

std::filesystem::path path_from_outside(const std::string& text, const std::string& argument) {
  if (auto error = control_character_error(text, argument)) throw std::invalid_argument(*error);
  std::filesystem::path path(text);
  if (text.empty() || path.is_absolute()) return path;
  return projects_folder() / path;
}

}  // namespace quorvel
