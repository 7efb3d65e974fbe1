#pragma once
// The failures of plug-in installation and verification whose text is the
// message the caller shows as it stands. Python sees them as the error
// types named beside each.

#include <stdexcept>
#include <string>
#include <utility>

namespace quorvel {

class PluginFileNotFoundError : public std::runtime_error {  // Python: FileNotFoundError
 public:
  using std::runtime_error::runtime_error;
};

class PluginValueError : public std::runtime_error {  // Python: ValueError
 public:
  using std::runtime_error::runtime_error;
};

// A missing, invalid or untestable signature.
class SecurityError : public std::runtime_error {  // Python: Quorvel.core.errors.SecurityError
 public:
  using std::runtime_error::runtime_error;
};

// A command that ran past its time-out; its process tree has been killed.
class CommandTimeoutError : public std::runtime_error {  // Python: TimeoutError
 public:
  CommandTimeoutError(const std::string& message, std::string output)
      : std::runtime_error(message), output(std::move(output)) {}
  std::string output;  // what it printed before it was killed
};

// A command that had to succeed exited with another status.
class CommandFailedError : public std::runtime_error {  // Python: RuntimeError
 public:
  CommandFailedError(const std::string& message, int exit_code, std::string output)
      : std::runtime_error(message), exit_code(exit_code), output(std::move(output)) {}
  int exit_code;
  std::string output;
};

// The operation was told to stop (InstallerLockWait::Options::cancelled)
// while a command ran: its process tree has been killed.
class InstallCancelledError : public std::runtime_error {  // Python: RuntimeError
 public:
  using std::runtime_error::runtime_error;
};

// The installer lock was not taken: the waiting caller gave up, or another
// installation held it past the wait's time-out.
class InstallerBusyError : public std::runtime_error {  // Python: TimeoutError
 public:
  InstallerBusyError(const std::string& message, bool cancelled)
      : std::runtime_error(message), cancelled(cancelled) {}
  bool cancelled;  // the caller gave up (not a time-out)
};

}  // namespace quorvel
