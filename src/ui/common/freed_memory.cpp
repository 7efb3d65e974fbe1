#include "ui/common/freed_memory.h"

#include <QCoreApplication>

#include "ui/common/once_later.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel::ui {

void return_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

void return_freed_memory_when_idle() {
  static bool scheduled = false;
  if (QCoreApplication* app = QCoreApplication::instance()) once_when_idle(app, scheduled, [] { return_freed_memory(); });
}

}  // namespace quorvel::ui
