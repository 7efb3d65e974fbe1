#include <gmock/gmock.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "foundation/python_runtime.h"
#include "test_environment.h"
#include "test_support.h"

namespace quorvel::testing {

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ctest_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value)
    throw std::runtime_error(std::string(name) +
                             " is not set: this test needs the variables CTest sets; run it through "
                             "ctest (ctest --test-dir build -R <test name>)");
  return value;
}

}  // namespace quorvel::testing

int main(int argc, char** argv) {
  // A sanitizer run's leak check is this program's: the processes it starts
  // (the editor, graph processes, helpers) are not checked for leaks.
  if (const char* options = std::getenv("ASAN_OPTIONS")) {
    std::string inherited = options;
    for (size_t at; (at = inherited.find("detect_leaks=1")) != std::string::npos;) inherited[at + 13] = '0';
    ::setenv("ASAN_OPTIONS", inherited.c_str(), 1);
  }
  ::testing::InitGoogleMock(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!quorvel::testing::has_ctest_environment(argv[0])) return 1;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  quorvel::python::start_interpreter();
  int rc = 0;
  {
    pybind11::gil_scoped_release release;
    rc = RUN_ALL_TESTS();
  }
  // Leave the interpreter running: finalising it under live Qt objects that
  // hold Python references is not worth the risk at exit.
  return rc;
}
