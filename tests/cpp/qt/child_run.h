#pragma once
// Another start of this same test program as a child process: the mode in
// an environment variable of the caller's choosing, the rest of the
// environment as this process has it with the given changes ("<unset>"
// removes a variable).

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace quorvel::testing {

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
  run.exit_code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
  return run;
}

}  // namespace quorvel::testing
