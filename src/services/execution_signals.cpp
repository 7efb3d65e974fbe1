#include "services/execution_signals.h"

namespace quorvel {

ExecutionError ExecutionError::execute_error(const std::string& message) {
  ExecutionError error;
  error.type_name = "ExecuteError";
  error.message = message;
  error.user_message = message;
  return error;
}

std::string ExecutionError::compose_user_message(const std::string& message,
                                                 const std::optional<std::string>& node_name,
                                                 const std::optional<std::string>& port_name) {
  std::string prefix;
  if (node_name) prefix = "Node '" + *node_name + "'";
  if (port_name) prefix += (prefix.empty() ? "" : ", ") + ("port '" + *port_name + "'");
  return prefix.empty() ? message : prefix + ": " + message;
}

std::string ExecutionError::to_user_message() const {
  if (user_message && !user_message->empty()) return *user_message;
  return compose_user_message(message, node_name, port_name);
}

std::string stopped_text(StopCause cause) {
  return cause == StopCause::Caller ? "Execution stopped by the caller" : "Execution stopped by the user";
}

ExecutionSignals::ExecutionSignals(QObject* parent) : QObject(parent) {
  qRegisterMetaType<quorvel::ExecutionError>("quorvel::ExecutionError");
}

}  // namespace quorvel
