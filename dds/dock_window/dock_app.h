#pragma once
// The dock window process from its first instruction to its event loop:
// debug log and crash handler, the start-up checks (Qt, the docking system,
// pyqtgraph in the embedded interpreter), the command line, the application
// object and the window, shown from inside the event loop, which then starts
// command processing and writes the ready file.

#include <QString>
#include <optional>
#include <string>

#include "lib/command_line.h"

namespace quorvel::dock {

// The command line: --title, --width, --height, --theme, --domain,
// --instance-id, --ready-file.
const dds::CommandLine& dock_command_line();

// The whole process; returns its exit status. The command token comes from
// the environment (COMMAND_TOKEN_VARIABLE, which is then removed from it),
// not from the command line, which every local user can read.
int tavrenic_main(int argc, char** argv);

// Creates (or reuses) the application object and the window and runs the
// event loop; returns the loop's result.
int dock_window_main(int& argc, char** argv, const QString& title, int width, int height, const std::string& theme,
                     int domain_id, const std::string& instance_id, const std::optional<std::string>& ready_file,
                     const std::string& command_token = {});

// Writes "ready\n" into `path` atomically (a temporary file renamed into
// place); logs the outcome; never throws.
bool write_ready_file(const std::string& path);

}  // namespace quorvel::dock
