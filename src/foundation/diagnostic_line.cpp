#include "foundation/diagnostic_line.h"

#include <iostream>
#include <locale>

namespace quorvel {

// Info, not debug: some systems ship rules that turn every debug category
// off, and these lines are on unless their user turns them off.
Q_LOGGING_CATEGORY(quorvel_diagnostic, "quorvel.diagnostic", QtInfoMsg)

const QLoggingCategory& diagnostic_category() { return quorvel_diagnostic(); }

DiagnosticLine::DiagnosticLine(Stream stream)
    : stream_(stream),
      on_(stream == Stream::out ? quorvel_diagnostic().isInfoEnabled() : quorvel_diagnostic().isWarningEnabled()) {
  // Numbers with a point, whatever locale the program runs under.
  text_.imbue(std::locale::classic());
}

DiagnosticLine::~DiagnosticLine() {
  if (!on_) return;
  // One write of the whole line: lines from two threads do not interleave.
  text_ << '\n';
  std::ostream& out = stream_ == Stream::out ? std::cout : std::cerr;
  out << text_.str() << std::flush;
}

}  // namespace quorvel
