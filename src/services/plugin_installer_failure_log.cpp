// The failure log: the error being handled as a report with the installer
// operations running as its frames (its text blanked of secrets as it is
// taken), and the log file, bounded.

#include <iostream>

#include "foundation/json_writer.h"
#include "foundation/text_bounds.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace {

constexpr size_t SECTION_HEAD_BYTES = 96 << 10;
constexpr size_t SECTION_TAIL_BYTES = 32 << 10;

std::string error_type_name(const std::exception& e) {
  if (dynamic_cast<const PluginFileNotFoundError*>(&e)) return "FileNotFoundError";
  if (dynamic_cast<const PluginValueError*>(&e)) return "ValueError";
  if (dynamic_cast<const CommandTimeoutError*>(&e)) return "TimeoutExpired";
  if (dynamic_cast<const CommandFailedError*>(&e)) return "CalledProcessError";
  if (dynamic_cast<const InstallCancelledError*>(&e)) return "CancelledError";
  if (dynamic_cast<const SecurityError*>(&e)) return "SecurityError";
  if (dynamic_cast<const ProcessError*>(&e) || dynamic_cast<const fs::filesystem_error*>(&e)) return "OSError";
  return "RuntimeError";
}

}  // namespace

namespace plugin_installer_internal {

InstallErrorReport report_of(const std::string& type_name, const std::string& message) {
  // An error's text may quote a command or what it printed: taken here, it
  // is blanked once for every place that shows or stores it.
  InstallErrorReport report{type_name, blank_secrets(message), "Traceback (most recent call last):\n"};
  for (const auto& frame : operation_frames) report.traceback += "  " + blank_secrets(frame) + "\n";
  report.traceback += type_name + ": " + report.message;
  return report;
}

}  // namespace plugin_installer_internal

InstallErrorReport current_error_report() {
  try {
    throw;
  } catch (const std::exception& e) {
    return report_of(error_type_name(e), e.what());
  } catch (...) {
    return report_of("RuntimeError", "unknown error");
  }
}

void log_plugin_install_error(const fs::path& user_data_path, const std::string& out, const std::string& err,
                              const std::optional<InstallErrorReport>& error,
                              const std::function<void(const std::string&)>& print) {
  auto say = [&](const std::string& line) {
    if (print)
      print(line);
    else
      std::cout << line << std::endl;
  };
  const fs::path folder = user_data_path / "installation_plugin";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) fs::create_directory(folder);
  const fs::path log_path = folder / "log";
  // Whatever a caller hands over, the log stays readable and small. What the
  // installer collected is blanked already; a caller's own text (the Python
  // face) is blanked here, before the cut, so no cut leaves a part behind.
  auto bounded = [](const std::string& section) {
    return excerpt(blank_secrets(section), SECTION_HEAD_BYTES, SECTION_TAIL_BYTES);
  };
  std::string text = "--- PLUGIN INSTALLATION FAILED ---\n\n";
  if (error) {
    text += "--- EXCEPTION ---\n" + bounded(error->type_name + ": " + error->message) + "\n\n";
    text += "--- TRACEBACK ---\n" + bounded(error->traceback) + "\n\n";
  }
  if (!out.empty()) text += "--- STDOUT ---\n" + bounded(out) + "\n\n";
  if (!err.empty()) text += "--- STDERR ---\n" + bounded(err);
  std::string failure;
  if (write_file_atomic(log_path, text, &failure, 0600))
    say("[PLUGIN INSTALLER ERROR] Details written to " + log_path.string());
  else
    say("[CRITICAL] Failed to write to plugin install log file: " + failure);
}

}  // namespace quorvel
