#pragma once
// Shared helpers of the C++ test programs. The test main starts a
// QApplication (offscreen) and the interpreter, then releases the GIL as the
// editor does; tests take it with py::gil_scoped_acquire.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>

namespace quorvel::testing {

namespace py = pybind11;

// A fresh temporary folder removed at the end of the test.
class TempDir {
 public:
  TempDir() { dir_.setAutoRemove(true); }
  std::filesystem::path path() const { return std::filesystem::path(dir_.path().toStdString()); }

 private:
  QTemporaryDir dir_;
};

void write_text(const std::filesystem::path& file, const std::string& text);
std::string read_text(const std::filesystem::path& file);

// The value of a variable CTest sets for every test (tests/CMakeLists.txt).
// Without it (the program started by hand) this throws, naming it: the test
// fails with that message and the program goes on with the next test.
std::string ctest_variable(const char* name);

}  // namespace quorvel::testing
