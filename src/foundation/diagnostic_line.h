#pragma once
// A developer's line about what the program did or could not do, as
// opposed to the lines users, tests and peers read for their texts. Every
// such line goes through one logging category, "quorvel.diagnostic", on by
// default and turned off by QT_LOGGING_RULES="quorvel.diagnostic=false".
// An ordinary line goes to standard output and an error to standard error,
// each written whole when the statement ends and flushed, as the program's
// other lines are, so it keeps its place among them.

#include <QLoggingCategory>
#include <sstream>
#include <string>

namespace quorvel {

const QLoggingCategory& diagnostic_category();

class DiagnosticLine {
 public:
  enum class Stream { out, err };
  explicit DiagnosticLine(Stream stream);
  ~DiagnosticLine();
  DiagnosticLine(const DiagnosticLine&) = delete;
  DiagnosticLine& operator=(const DiagnosticLine&) = delete;

  template <class T>
  DiagnosticLine& operator<<(const T& part) {
    if (on_) text_ << part;
    return *this;
  }

 private:
  Stream stream_;
  bool on_;
  std::ostringstream text_;
};

// diagnostic() << "what" << value;  the line ends by itself.
inline DiagnosticLine diagnostic() { return DiagnosticLine(DiagnosticLine::Stream::out); }
inline DiagnosticLine diagnostic_error() { return DiagnosticLine(DiagnosticLine::Stream::err); }

}  // namespace quorvel
