// The failure log: the error being handled as a report with the installer
// operations running as its frames, and the log file written with tokens
// and passwords blanked out.

#include <iostream>
#include <regex>

#include "foundation/json_writer.h"
#include "services/plugin_installer.h"
#include "services/plugin_installer_internal.h"

namespace quorvel {

using namespace plugin_installer_internal;

namespace {

std::string error_type_name(const std::exception& e) {
  if (dynamic_cast<const PluginFileNotFoundError*>(&e)) return "FileNotFoundError";
  if (dynamic_cast<const PluginValueError*>(&e)) return "ValueError";
  if (dynamic_cast<const CommandTimeoutError*>(&e)) return "TimeoutExpired";
  if (dynamic_cast<const CommandFailedError*>(&e)) return "CalledProcessError";
  if (dynamic_cast<const SecurityError*>(&e)) return "SecurityError";
  if (dynamic_cast<const ProcessError*>(&e) || dynamic_cast<const fs::filesystem_error*>(&e)) return "OSError";
  return "RuntimeError";
}

// Tokens and passwords never reach the log: credentials in addresses and
// the values of secret-looking settings are blanked out.
std::string blank_secrets(const std::string& text) {
  static const std::regex user_info(R"(([A-Za-z][A-Za-z0-9+.-]*://)[^/\s@]+@)");
  static const std::regex secret_value(
      R"(((?:token|password|passwd|pwd|secret|api[_-]?key|authorization)["']?\s*[:=]\s*)("[^"]*"|'[^']*'|\S+))",
      std::regex::icase);
  static const std::regex bearer(R"((Bearer\s+)\S+)", std::regex::icase);
  std::string result = std::regex_replace(text, bearer, "$1***");
  result = std::regex_replace(result, user_info, "$1***@");
  return std::regex_replace(result, secret_value, "$1***");
}

}  // namespace

namespace plugin_installer_internal {

InstallErrorReport report_of(const std::string& type_name, const std::string& message) {
  InstallErrorReport report{type_name, message, "Traceback (most recent call last):\n"};
  for (const auto& frame : operation_frames) report.traceback += "  " + frame + "\n";
  report.traceback += type_name + ": " + message;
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
  std::string text = "--- PLUGIN INSTALLATION FAILED ---\n\n";
  if (error) {
    text += "--- EXCEPTION ---\n" + error->type_name + ": " + error->message + "\n\n";
    text += "--- TRACEBACK ---\n" + error->traceback + "\n\n";
  }
  if (!out.empty()) text += "--- STDOUT ---\n" + out + "\n\n";
  if (!err.empty()) text += "--- STDERR ---\n" + err;
  std::string failure;
  if (write_file_atomic(log_path, blank_secrets(text), &failure, 0600))
    say("[PLUGIN INSTALLER ERROR] Details written to " + log_path.string());
  else
    say("[CRITICAL] Failed to write to plugin install log file: " + failure);
}

}  // namespace quorvel
