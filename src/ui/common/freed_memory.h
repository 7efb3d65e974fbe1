#pragma once
// Memory the program freed, handed back to the system.

namespace quorvel::ui {

// Returns the heap's free pages to the system now (where the C library can:
// glibc keeps what a large structure freed, scattered between the blocks
// still in use, as part of the program's resident size). Takes a few
// milliseconds on a large heap: for after a large structure went (a
// canvas), not for every free.
void return_freed_memory();

// return_freed_memory() on a thread of its own, started now (or once more
// after the one running): for the interface's idle work, which it would
// hold for longer than a slice. Until it ended, freed_memory_returning().
void return_freed_memory_apart();
bool freed_memory_returning();
// How many times return_freed_memory_apart() was asked and not dropped
// (tests and benchmarks read it).
long freed_memory_returns_asked();

// return_freed_memory_apart() once the program is idle, once however often
// it is asked for before then. For what outlives a canvas (a canvas gone, a
// project closed); a canvas hands back what it dropped through its queue.
void return_freed_memory_when_idle();

// While one is held, return_freed_memory_apart() is dropped: a project load
// builds the next project into what it frees of the one before, and pages
// handed back mid-load would come back as page faults, the load's
// allocations waiting on the trim's locks meanwhile. The holder hands the
// memory back once it is done.
class FreedMemoryHold {
 public:
  // Whether one is held (a project loads).
  static bool held();
  FreedMemoryHold();
  ~FreedMemoryHold();
  FreedMemoryHold(const FreedMemoryHold&) = delete;
  FreedMemoryHold& operator=(const FreedMemoryHold&) = delete;
};

}  // namespace quorvel::ui
