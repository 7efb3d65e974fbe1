#pragma once
// A fatal signal (segmentation fault, floating-point error, abort, bus error,
// illegal instruction) writes the signal and the call stack of the failing
// thread into the debug log through a descriptor opened beforehand, using
// only async-signal-safe calls, and then the process dies as the signal
// demands.

namespace quorvel::dock {

// False when the log cannot be opened (the process then runs without one).
bool install_crash_handler();

}  // namespace quorvel::dock
