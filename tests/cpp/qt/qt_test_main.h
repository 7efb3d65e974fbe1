#pragma once
// main() of the QtTest programs: an offscreen QApplication, the interpreter
// started on this thread and the GIL released while the tests run, as in the
// editor itself.

#include <pybind11/embed.h>

#include <QApplication>
#include <QTest>

#include "foundation/constants.h"
#include "foundation/python_runtime.h"
#include "../test_environment.h"
#include "ui/shell/quorvel_application.h"

// One main() for both kinds: `Application` is made, the interpreter
// started, then `prepare` runs with the application as `app`.
#define QUORVEL_TEST_MAIN_WITH(TestObject, Application, prepare)               \
  int main(int argc, char** argv) {                                             \
    if (!quorvel::testing::has_ctest_environment(argv[0])) return 1;            \
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                          \
      qputenv("QT_QPA_PLATFORM", "offscreen");                                  \
    quorvel::constants();                                                       \
    Application app(argc, argv);                                                \
    quorvel::python::start_interpreter();                                       \
    prepare;                                                                    \
    int rc = 0;                                                                 \
    {                                                                           \
      pybind11::gil_scoped_release release;                                     \
      TestObject tc;                                                            \
      rc = QTest::qExec(&tc, argc, argv);                                       \
    }                                                                           \
    return quorvel::testing::verdict(rc);                                       \
  }

#define QUORVEL_QTEST_MAIN(TestObject) QUORVEL_TEST_MAIN_WITH(TestObject, QApplication, (void)app)

// main() of the assembled-editor programs: the editor's own application
// object (its canvas item makers and its look from the theme), so the window
// under test is built as the program builds it.
#define QUORVEL_EDITOR_TEST_MAIN(TestObject) \
  QUORVEL_TEST_MAIN_WITH(TestObject, quorvel::ui::QuorvelApplication, app.apply_theme_look())
