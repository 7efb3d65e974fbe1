/*
 * Turns the ways a run can end into plain values and user-facing wording, and shares the UTF-8
 * form of its output. The outcome builders take their error text from the same helpers that word
 * errors and stops, so an outcome and a message shown elsewhere agree. The signals object keeps
 * one converted piece at a time and drops it when a run finishes.
 */
#include "services/execution_signals.h"

namespace quorvel {

ExecutionError ExecutionError::execute_error(const std::string& message) {
  ExecutionError error;
  error.type_name = "ExecuteError";
  error.message = message;
  // With this set, to_user_message() returns the bare message, even if a node or port name is
  // filled in later.
  error.user_message = message;
  return error;
}

std::string ExecutionError::compose_user_message(const std::string& message,
                                                 const std::optional<std::string>& node_name,
                                                 const std::optional<std::string>& port_name) {
  std::string prefix;
  if (node_name) prefix = "Node '" + *node_name + "'";
  // A port without a node gives "port 'p': message", with no leading comma.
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

RunOutcome RunOutcome::stopped(StopCause cause, std::optional<int> exit_code) {
  RunOutcome outcome;
  outcome.exit_code = exit_code;
  outcome.stopped_by = cause;
  outcome.error = stopped_text(cause);
  return outcome;
}

RunOutcome RunOutcome::failed(std::string error, std::optional<ExecutionError> node) {
  RunOutcome outcome;
  outcome.error = std::move(error);
  outcome.failed_node = std::move(node);
  return outcome;
}

RunOutcome RunOutcome::ended(int exit_code, std::optional<ExecutionError> node_error) {
  RunOutcome outcome;
  outcome.exit_code = exit_code;
  // Status 0 is not enough: exit_code 0 with a node error gives success false and that node's line
  // as the error.
  outcome.success = exit_code == 0 && !node_error;
  // The node's own line says more than the status does.
  if (node_error)
    outcome.error = node_error->to_user_message();
  else if (exit_code != 0)
    outcome.error = "Execution failed with code " + std::to_string(exit_code);
  // Moved last, since the lines above still read node_error.
  outcome.failed_node = std::move(node_error);
  return outcome;
}

ExecutionSignals::ExecutionSignals(QObject* parent) : QObject(parent) {
  qRegisterMetaType<quorvel::ExecutionError>("quorvel::ExecutionError");
  qRegisterMetaType<quorvel::RunOutcome>("quorvel::RunOutcome");
  // Connected first, so it runs before those who wait for the end: they
  // find nothing held for them.
  connect(this, &ExecutionSignals::run_finished, this, [this] {
    last_output_ = QString();
    last_output_utf8_.reset();
  });
}

// A piece is recognised by buffer address and length, not by content, so equal text in another
// buffer is converted again.
std::shared_ptr<const std::string> ExecutionSignals::output_utf8(const QString& text) {
  // Queued copies of one piece share its buffer.
  if (last_output_utf8_ && last_output_.constData() == text.constData() && last_output_.size() == text.size())
    return last_output_utf8_;
  // The assignment shares the caller's buffer instead of copying it, which keeps the address
  // comparable for the next queued copy.
  last_output_ = text;
  last_output_utf8_ = std::make_shared<const std::string>(text.toStdString());
  return last_output_utf8_;
}

}  // namespace quorvel
