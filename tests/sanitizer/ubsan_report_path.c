/* Hands UndefinedBehaviorSanitizer the log_path of UBSAN_OPTIONS, for the
 * sanitizer run (scripts/sanitize links it into every program and preloads
 * it into every instrumented interpreter).
 *
 * With GCC, a process built with both sanitizers loads two runtimes, each
 * with a report file of its own. UBSan's start-up sets its path through
 * __sanitizer_set_report_path, which AddressSanitizer's runtime (loaded
 * first) shadows: the path goes to ASan's report file, and UBSan's reports
 * go to standard error, where a child's are lost. Looked up in UBSan's own
 * runtime, the function sets UBSan's file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static void set_ubsan_report_path(void) __attribute__((constructor));

static void set_ubsan_report_path(void) {
  const char* options = getenv("UBSAN_OPTIONS");
  if (!options) return;
  /* The last log_path= wins, as in the runtime's own parser. */
  char path[4096] = "";
  for (const char* at = options; *at;) {
    size_t skip = strspn(at, ": ,\t\n");
    at += skip;
    size_t length = strcspn(at, ": ,\t\n");
    if (length > 9 && strncmp(at, "log_path=", 9) == 0 && length - 9 < sizeof path) {
      memcpy(path, at + 9, length - 9);
      path[length - 9] = '\0';
    }
    at += length;
  }
  if (!*path) return;
  void* ubsan = dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY);
  if (!ubsan) return;
  void (*set_report_path)(const char*) = (void (*)(const char*))dlsym(ubsan, "__sanitizer_set_report_path");
  if (set_report_path) set_report_path(path);
  dlclose(ubsan);
}
