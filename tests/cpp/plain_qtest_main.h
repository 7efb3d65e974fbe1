#pragma once
// main() of the QtTest programs that need no interpreter (on Qt 6 and on the
// Qt 5 of the dock window's programs): QTEST_MAIN's, after the check of what
// the program needs of CTest's environment, offscreen unless told
// otherwise, and ending with status 0 or 1.

#include <QApplication>
#include <QTest>

#include "test_environment.h"

#define QUORVEL_PLAIN_QTEST_MAIN(TestObject)                                 \
  int main(int argc, char** argv) {                                          \
    if (!quorvel::testing::has_ctest_environment(argv[0])) return 1;         \
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                       \
      qputenv("QT_QPA_PLATFORM", "offscreen");                               \
    QApplication app(argc, argv);                                            \
    app.setAttribute(Qt::AA_Use96Dpi, true);                                 \
    TestObject tc;                                                           \
    QTEST_SET_MAIN_SOURCE_PATH                                               \
    return quorvel::testing::verdict(QTest::qExec(&tc, argc, argv));         \
  }
