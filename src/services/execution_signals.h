#pragma once
// The run controller's cross-thread signals and the error they carry. The
// object lives on the user-interface thread, so what the compile, run and
// reader threads emit is delivered there queued, in the order emitted.

#include <QMetaType>
#include <QObject>
#include <QString>
#include <memory>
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

// How a run asked for ended, as every interface answers it: a success only
// when the graph process ended with status 0, no node reported an error and
// no stop ended it. The run console's closing line says the same.
struct RunOutcome {
  bool success = false;
  // The graph process's status (a negative signal number when a signal
  // ended it); none when no graph process ran to its end.
  std::optional<int> exit_code;
  std::optional<StopCause> stopped_by;
  // The first node that reported an error while the graph ran, or whose
  // code the run found gone.
  std::optional<ExecutionError> failed_node;
  // Why the run is no success, in the words the console gives ("" for one).
  std::string error;
  // Trouble the run went on with, success or not (a dock window that ended,
  // a process left holding the output, output that could not be read).
  std::vector<std::string> warnings;

  static RunOutcome stopped(StopCause cause, std::optional<int> exit_code = std::nullopt);
  static RunOutcome failed(std::string error, std::optional<ExecutionError> node = std::nullopt);
  // The graph process ended with `exit_code`, `node_error` the first node
  // error it reported.
  static RunOutcome ended(int exit_code, std::optional<ExecutionError> node_error);
};

class ExecutionSignals : public QObject {
  Q_OBJECT
 public:
  explicit ExecutionSignals(QObject* parent = nullptr);

  // The UTF-8 of a piece of execution_output, made once for all who keep
  // it (the graph interface and the test interface each keep a run's
  // output): asked again for the same piece, the same text comes back. The
  // last piece is held until the next one or the run's end. UI thread.
  std::shared_ptr<const std::string> output_utf8(const QString& text);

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
  // The end of every run asked for (one admitted, or one waiting for its
  // compile that a stop called off), after the run's last output and its
  // other end signals, once the controller no longer counts it as running.
  void run_finished(const quorvel::RunOutcome& outcome);

 private:
  // Held with its text, so that its buffer, by which a piece is known, is
  // not another piece's until it is let go.
  QString last_output_;
  std::shared_ptr<const std::string> last_output_utf8_;
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::ExecutionError)
Q_DECLARE_METATYPE(quorvel::RunOutcome)
