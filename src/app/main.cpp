// Program entry of the editor.

#include <pybind11/embed.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "foundation/constants.h"
#include "foundation/python_runtime.h"
#include "ui/main_window.h"
#include "ui/quorvel_application.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  // Work from the program's own folder, as relative resources expect.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) fs::current_path(exe.parent_path(), ec);

  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--test-mode") == 0) {
      ::setenv("QUORVEL_TEST_MODE", "1", 1);
      continue;
    }
    args.push_back(argv[i]);
  }
  int new_argc = int(args.size());
  args.push_back(nullptr);

  quorvel::constants();  // folders first, before anything reads them
  quorvel::ui::QuorvelApplication app(new_argc, args.data());
  quorvel::python::start_interpreter();
  int rc = 0;
  {
    // The event loop runs without the GIL; every call into Python takes it.
    pybind11::gil_scoped_release release;
    quorvel::ui::MainWindow window;
    window.showMaximized();
    rc = app.exec();
  }
  return rc;
}
