#pragma once
// The dock window's debug log: one line per message, no time stamp.
//
// The file is private to its user: it lives in the user data folder
// (logs/dock_window_debug.log there, folder mode 0700: the folder the editor
// names in QUORVEL_USER_DATA_PATH, else ~/.local/share/Harvolinde),
// is opened for each line with O_APPEND | O_NOFOLLOW, created with mode
// 0600, written only when it is a regular file, and rotated to ".1" once it
// passes LOG_SIZE_LIMIT. A link or any other file planted at its path is
// never followed or written. Logging never fails its caller, and may be
// called from any thread.

#include <cstddef>
#include <string>

namespace quorvel::dock {

inline constexpr std::size_t LOG_SIZE_LIMIT = 4 * 1024 * 1024;

// The log file's path, computed once from HOME.
const std::string& debug_log_path();
// Appends `message` and a line feed.
void dock_log(const std::string& message);
// A descriptor open for appending to the log (for the crash handler, which
// cannot open files); -1 when the file cannot be opened safely.
int open_log_descriptor();

}  // namespace quorvel::dock
