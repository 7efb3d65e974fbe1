/*
 * Keeps the status of the first request in one atomic, which later requests read back instead of
 * replacing.
 */
#include "foundation/program_exit.h"

#include <QCoreApplication>
#include <atomic>
#include <climits>

namespace quorvel {
namespace {

constexpr int NOT_REQUESTED = INT_MIN;
std::atomic<int> requested{NOT_REQUESTED};

}  // namespace

void end_program(int status) {
  int expected = NOT_REQUESTED;
  // Takes effect once: after end_program(3), end_program(0) still exits with 3.
  requested.compare_exchange_strong(expected, status);
  QCoreApplication::exit(requested.load());
}

std::optional<int> requested_exit_status() {
  const int status = requested.load();
  if (status == NOT_REQUESTED) return std::nullopt;
  return status;
}

}  // namespace quorvel
