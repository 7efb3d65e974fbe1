#pragma once
// File paths that reach the editor from outside it (the test interface, the
// graph interface, the model-context server) name ordinary files where they
// may: no control characters, and a relative name lands in the user's
// projects folder, never in the program's own folder.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel {

// The user's projects folder: where Save As starts when no open or recent
// project decides otherwise, the user's home folder.
std::filesystem::path projects_folder();

// Why `text` can name no file when it holds a control character (C0, DEL
// or C1): "'<argument>' holds a control character (U+0000 at byte 3), ...";
// nullopt when it holds none.
std::optional<std::string> control_character_error(const std::string& text, const std::string& argument);

// `text` as the path of a file named from outside. A name holding a control
// character is refused with std::invalid_argument naming `argument` (the
// file system would cut the name at a NUL and use another file than the one
// named); a relative name is taken inside projects_folder(), and one whose
// ".." steps lead out of that folder is refused the same way. An empty text
// stays empty: callers answer it in their own words.
std::filesystem::path path_from_outside(const std::string& text, const std::string& argument);

}  // namespace quorvel
