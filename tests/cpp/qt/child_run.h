#pragma once
// Another start of this same test program as a child process: the mode in
// an environment variable of the caller's choosing, the rest of the
// environment as this process has it with the given changes ("<unset>"
// removes a variable).

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <cstring>

namespace quorvel::testing {

// How a child process ended, for failure texts: its exit status, or the
// signal that ended it, or that it still runs.
inline QString how_it_ended(const QProcess& process) {
  if (process.state() != QProcess::NotRunning) return "still running";
  // On a crash QProcess keeps the number of the signal as the exit code.
  if (process.exitStatus() == QProcess::CrashExit)
    return QString("ended by signal %1 (%2)").arg(process.exitCode()).arg(QString::fromLocal8Bit(::strsignal(process.exitCode())));
  return QString("exit status %1").arg(process.exitCode());
}

struct ChildRun {
  int exit_code = -1;
  QString output;
  long long pid = 0;
};

inline ChildRun run_child_program(const char* mode_variable, const QString& mode,
                                  const QProcessEnvironment& env_changes = {}, int timeout_ms = 180000) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(mode_variable, mode);
  for (const QString& key : env_changes.keys()) {
    if (env_changes.value(key) == "<unset>")
      env.remove(key);
    else
      env.insert(key, env_changes.value(key));
  }
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(), {});
  ChildRun run;
  if (!child.waitForStarted(30000)) return run;
  run.pid = child.processId();
  child.waitForFinished(timeout_ms);
  run.output = QString::fromLocal8Bit(child.readAll());
  run.exit_code = child.state() == QProcess::NotRunning && child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  run.output += "\n--- the child: " + how_it_ended(child) + "\n";
  return run;
}

}  // namespace quorvel::testing
