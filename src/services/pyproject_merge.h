#pragma once
// Brings the installation's pyproject.toml into the private environment's
// copy without losing what only the environment has (the packages that
// plug-ins added): the Python requirement and every dependency of the
// installation win, nothing is removed, and all other text stays as it was.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel {

namespace fs = std::filesystem;

// The quoted entries of the [project] table's dependencies array, in order,
// duplicates included; empty when there is no such array.
std::vector<std::string> parse_dependencies(const std::string& content);

// The package name of one requirement: the text before the first of
// > = < ! ~ [, trimmed and lower-cased ("NumPy >= 2" gives "numpy").
std::string dep_base_name(const std::string& dep);

// The text with the [project] dependencies array holding `entries`, one per
// line, each ending in a comma; the array is added after the [project]
// header when missing, and a [project] table is appended when there is none.
std::string with_dependencies(const std::string& text, const std::vector<std::string>& entries);

// A project file's text, checked to be UTF-8, line ends read as line feeds.
// Throws std::runtime_error when it cannot be read or is not UTF-8.
std::string read_project_text(const fs::path& file);

// Merges `src` into `dst`; true when `dst` was created or written. A missing
// `dst` is a copy of `src` (an error of that copy is thrown). Any other
// failure prints "[EXEC] Error in smart update: ..." and returns false with
// `dst` unchanged. Every line goes to `print`.
bool smart_update_pyproject(const fs::path& src, const fs::path& dst,
                            const std::function<void(const std::string&)>& print);

// Copies a file with its permission bits and time stamps (replacing `dst`).
void copy_file_with_metadata(const fs::path& src, const fs::path& dst);

}  // namespace quorvel
