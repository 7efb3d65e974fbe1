#pragma once
// main() of the QtTest programs: an offscreen QApplication, the interpreter
// started on this thread and the GIL released while the tests run, as in the
// editor itself.

#include <pybind11/embed.h>

#include <QApplication>
#include <QTest>

#include "foundation/constants.h"
#include "foundation/python_runtime.h"

#define QUORVEL_QTEST_MAIN(TestObject)                                          \
  int main(int argc, char** argv) {                                             \
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                          \
      qputenv("QT_QPA_PLATFORM", "offscreen");                                  \
    quorvel::constants();                                                       \
    QApplication app(argc, argv);                                               \
    quorvel::python::start_interpreter();                                       \
    int rc = 0;                                                                 \
    {                                                                           \
      pybind11::gil_scoped_release release;                                     \
      TestObject tc;                                                            \
      rc = QTest::qExec(&tc, argc, argv);                                       \
    }                                                                           \
    return rc;                                                                  \
  }
