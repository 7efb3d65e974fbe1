#pragma once
// The standard output of a block caught as text, for test programs of
// either kind (GoogleTest and QtTest).

#include <QString>
#include <QStringList>
#include <iostream>
#include <sstream>
#include <string>

namespace quorvel::testing {

class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  CoutCapture(const CoutCapture&) = delete;
  CoutCapture& operator=(const CoutCapture&) = delete;
  std::string text() const { return buffer_.str(); }
  QStringList lines() const { return QString::fromStdString(buffer_.str()).split('\n', Qt::SkipEmptyParts); }

 private:
  std::stringstream buffer_;
  std::streambuf* old_;
};

}  // namespace quorvel::testing
