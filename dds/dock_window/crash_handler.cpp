#include "crash_handler.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdlib>

#include "debug_log.h"

namespace quorvel::dock {

namespace {

int crash_fd = -1;
char alternate_stack[64 * 1024];

void write_text(const char* text) {
  ssize_t ignored = ::write(crash_fd, text, ::strlen(text));
  (void)ignored;
}

void write_number(int value) {
  char digits[16];
  int n = 0;
  unsigned v = value < 0 ? unsigned(-value) : unsigned(value);
  do {
    digits[n++] = char('0' + v % 10);
    v /= 10;
  } while (v && n < 15);
  char out[17];
  int k = 0;
  if (value < 0) out[k++] = '-';
  while (n) out[k++] = digits[--n];
  out[k] = 0;
  write_text(out);
}

void on_fatal_signal(int sig) {
  write_text("Fatal signal ");
  write_number(sig);
  write_text(" (");
  write_text(sig == SIGSEGV   ? "SIGSEGV"
             : sig == SIGFPE  ? "SIGFPE"
             : sig == SIGABRT ? "SIGABRT"
             : sig == SIGBUS  ? "SIGBUS"
             : sig == SIGILL  ? "SIGILL"
                              : "?");
  write_text("), current thread's stack:\n");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, crash_fd);
  write_text("=== end of crash report ===\n");
  // The handler was installed to run once (SA_RESETHAND): the signal now
  // takes its default action.
  ::raise(sig);
}

}  // namespace

bool install_crash_handler() {
  crash_fd = open_log_descriptor();
  if (crash_fd < 0) return false;
  // backtrace() loads its unwinder on first use, which allocates: do it now.
  void* warm[4];
  ::backtrace(warm, 4);
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGFPE, SIGABRT, SIGBUS, SIGILL}) ::sigaction(sig, &action, nullptr);
  return true;
}

}  // namespace quorvel::dock
