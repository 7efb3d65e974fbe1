#pragma once
// Helpers the QtTest programs share: whole files read and written as bytes,
// and the standard output of a block caught as text. (The GoogleTest
// programs have read_text and write_text from test_support.h.)

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cout_capture.h"

namespace quorvel::testing {

// Writes `text` to `file`, making the folders above it.
inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The bytes of `file`; empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorvel::testing
