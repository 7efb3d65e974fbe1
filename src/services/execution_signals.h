#pragma once
// The run controller's cross-thread signals and the error they carry. The
// object lives on the user-interface thread, so what the compile, run and
// reader threads emit is delivered there queued, in the order emitted.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

// A compile or run error as plain values, made on the thread that caught it
// (with the GIL held where it came from Python): never a Python object in a
// queued signal.
struct ExecutionError {
  std::string type_name = "ExecuteError";  // "CompileError", "ExecuteError", ...
  std::string message;                     // the error's text
  std::optional<long long> node_id;        // 0 is an ordinary id
  std::optional<std::string> node_name;
  std::optional<std::string> port_name;
  // What to show at the node: the error's to_user_message() when it has one.
  std::optional<std::string> user_message;
  // Further nodes the same error is shown on (not selected, not centred).
  std::vector<long long> other_node_ids;

  static ExecutionError execute_error(const std::string& message);
  // "Node 'X', port 'p': message", the parts present only; the message alone
  // when neither name is set.
  static std::string compose_user_message(const std::string& message,
                                          const std::optional<std::string>& node_name,
                                          const std::optional<std::string>& port_name);
  // The line shown to the user: `user_message` when it is set and not empty,
  // else the one composed from the message and the names.
  std::string to_user_message() const;
};

// Who asked for a run to stop. Each cause has one wording (stopped_text),
// the same on the console's closing line and in every interface's answer.
enum class StopCause {
  User,    // the run button, the console's Stop, New, Open, Exit
  Caller,  // the test or graph interface, a model-context cancel or end of input
};
// "Execution stopped by the user", "Execution stopped by the caller".
std::string stopped_text(StopCause cause);

class ExecutionSignals : public QObject {
  Q_OBJECT
 public:
  explicit ExecutionSignals(QObject* parent = nullptr);

 Q_SIGNALS:
  void error_occurred(const quorvel::ExecutionError& error);
  void clear_ui_errors();
  void execution_started();
  void execution_completed();
  void execution_progress(int progress_index, const QString& node_name);
  void compilation_started();
  void compilation_finished(bool success, bool show_popup);
  void compilation_cancelled();
  void env_setup_started();
  void env_setup_finished();
  void progress_update(const QString& title, const QString& status);
  // A piece of a run's output: lines of one stream, the last of which may
  // lack its line end (the stream's next piece goes on with it: a line past
  // 64 KiB comes in several), or a status line of the controller.
  void execution_output(const QString& text, const QString& stream);
  // A run that a stop ended: the run is over although neither
  // execution_completed nor error_occurred comes (the run console and
  // whoever waits for a run's end listen to it). `why` is the stop's
  // stopped_text.
  void execution_stopped(const QString& why);
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::ExecutionError)
