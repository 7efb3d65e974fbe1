#pragma once
// Another editor of the same user changing the plug-in packages, as its store
// does: the plug-in installer in a process of its own, on the user's plug-in
// folder.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <cstdlib>
#include <filesystem>

#include "../run_layout_support.h"
#include "foundation/constants.h"
#include "services/run_paths.h"

namespace quorvel::testing {

// `action` "install" (`target` a signed archive) or "uninstall" (`target` a
// package folder), with the installation and data folders of `layout`.
// True when the other process ended with status 0; `said` is what it printed.
inline bool other_editor_installer(const QString& action, const std::filesystem::path& target,
                                   const RunLayout& layout, QString& said) {
  QProcess other;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PYTHONPATH", QString::fromStdString(build_dir().string()) + ":" + qEnvironmentVariable("QUORVEL_SOURCE_DIR"));
  // In the sanitizer build the interpreter loads instrumented modules: it
  // preloads the sanitizer's runtimes, as the suite's own interpreters do.
  if (const char* preload = std::getenv("QUORVEL_SANITIZER_PRELOAD"); preload && *preload)
    env.insert("LD_PRELOAD", QString::fromLocal8Bit(preload));
  other.setProcessEnvironment(env);
  other.setProcessChannelMode(QProcess::MergedChannels);
  other.start("/usr/bin/python3",
              {"-c",
               "import sys\n"
               "from pathlib import Path\n"
               "import Quorvel._quorvel\n"
               "from Quorvel.core.plugin_installer import PluginInstaller, RunLayout\n"
               "layout = RunLayout(root=Path(sys.argv[3]), user_data_path=Path(sys.argv[4]),\n"
               "                   temp_root=Path(sys.argv[5]), search_path='')\n"
               "installer = PluginInstaller(Path(sys.argv[6]), layout=layout)\n"
               "getattr(installer, sys.argv[1])(Path(sys.argv[2]))\n",
               action, QString::fromStdString(target.string()), QString::fromStdString(layout.root.string()),
               QString::fromStdString(layout.user_data_path.string()), QString::fromStdString(layout.temp_root.string()),
               QString::fromStdString(constants().USER_PLUGINS_PATH.string())});
  const bool ended = wait_until([&] { return other.state() == QProcess::NotRunning; }, 240000);
  said = QString::fromLocal8Bit(other.readAll());
  return ended && other.exitStatus() == QProcess::NormalExit && other.exitCode() == 0;
}

}  // namespace quorvel::testing
