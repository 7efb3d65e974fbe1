// tavrenic: the dock window, started by the graph process's Create Dock
// Window node; see dock_app.h.

#include <cstdio>
#include <cstdlib>

#include "dock_app.h"

int main(int argc, char** argv) {
  const int status = quorvel::dock::tavrenic_main(argc, argv);
  // The embedded interpreter and the PyQt5 objects it held are not torn down
  // one by one after the window went: the process ends here.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
