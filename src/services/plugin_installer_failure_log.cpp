// The failure log: the error being handled as a report with the installer
// operations running as its frames, and the log file written with tokens
// and passwords blanked out.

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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char lowered(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_scheme_char(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

// `word` (lower case) at `at`, in any case.
bool word_at(const std::string& text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (lowered(text[at + k]) != word[k]) return false;
  return true;
}

// "Bearer <token>": the token.
std::string blank_bearer_tokens(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (lowered(text[i]) == 'b' && word_at(text, i, "bearer")) {
      size_t value = i + 6;
      while (value < text.size() && is_space(text[value])) ++value;
      if (value > i + 6 && value < text.size()) {
        out.append(text, i, value - i);
        out += "***";
        while (value < text.size() && !is_space(text[value])) ++value;
        i = value;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// "scheme://user:password@": what stands between "://" and "@".
std::string blank_address_credentials(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 1)) {
    // A scheme is a letter and then letters, digits, "+", "." or "-".
    bool scheme = false;
    for (size_t k = at; k > copied && is_scheme_char(text[k - 1]); --k) scheme = scheme || is_letter(text[k - 1]);
    if (!scheme) continue;
    size_t end = at + 3;
    while (end < text.size() && text[end] != '/' && text[end] != '@' && !is_space(text[end])) ++end;
    if (end == at + 3 || end == text.size() || text[end] != '@') continue;
    out.append(text, copied, at + 3 - copied);
    out += "***";
    copied = end;
    at = end - 1;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

// "token = value", "password: 'value'", "api_key=value", ... (any case,
// the name may be quoted): the value, quoted or up to the next blank.
std::string blank_secret_values(const std::string& text) {
  static constexpr std::string_view NAMES[] = {"token", "password", "passwd", "pwd", "secret", "apikey", "api_key",
                                               "api-key", "authorization"};
  std::string out;
  out.reserve(text.size());
  // Past these no quote of its kind follows: a value opened with one is
  // looked for once at most.
  size_t no_double_after = std::string::npos, no_single_after = std::string::npos;
  auto closing = [&](char quote, size_t from) -> size_t {
    size_t& none = quote == '"' ? no_double_after : no_single_after;
    if (none != std::string::npos && from >= none) return std::string::npos;
    const size_t found = text.find(quote, from);
    if (found == std::string::npos) none = from;
    return found;
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t name_end = std::string::npos;
    for (std::string_view name : NAMES)
      if (lowered(text[i]) == name[0] && word_at(text, i, name)) {
        name_end = i + name.size();
        break;
      }
    if (name_end == std::string::npos) {
      out += text[i++];
      continue;
    }
    size_t p = name_end;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size() || (text[p] != ':' && text[p] != '=')) {
      out += text[i++];
      continue;
    }
    ++p;
    while (p < text.size() && is_space(text[p])) ++p;
    if (p >= text.size()) {
      out += text[i++];
      continue;
    }
    size_t value_end = std::string::npos;
    if (text[p] == '"' || text[p] == '\'') {
      const size_t close = closing(text[p], p + 1);
      if (close != std::string::npos) value_end = close + 1;
    }
    if (value_end == std::string::npos) {
      value_end = p;
      while (value_end < text.size() && !is_space(text[value_end])) ++value_end;
    }
    out.append(text, i, p - i);
    out += "***";
    i = value_end;
  }
  return out;
}

}  // namespace

std::string blank_secrets(const std::string& text) {
  return blank_secret_values(blank_address_credentials(blank_bearer_tokens(text)));
}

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
  // Whatever a caller hands over, the log stays readable and small; the
  // secrets go first, so no cut leaves a part of one behind.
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
