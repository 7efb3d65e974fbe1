#pragma once
// Threads that may outlive whatever started them: usage events, the update
// check and download, sign-in workers, the keyring thread. The program's end
// stops them before static objects go: it begins when the application object
// is destroyed (or, without one, when exit runs), hurries each thread (web
// requests abort, keyring waits end, waits for a browser give up) and then
// waits for every one of them.

#include <functional>

class QThread;

namespace quorvel {

// Runs `work` on a thread of its own that the program's end waits for.
// Once the end has begun, `work` is dropped.
void run_in_background(std::function<void()> work);

// `thread` (already started, or finished) outlives its owner: it deletes
// itself once it has finished, and the program's end calls `hurry` (when
// given) and then waits for it. Call on the thread that owns `thread`.
void retire_thread(QThread* thread, std::function<void()> hurry = nullptr);

// `thread` lives for the process; the program's end calls `hurry` and then
// waits for it. Once the end has begun, that happens here and now.
void wait_at_program_end(QThread* thread, std::function<void()> hurry = nullptr);

// Whether the program's end has begun. Every web request fails from then on.
bool program_ending();

// Begins the end and waits for the threads above (never for the calling
// thread). Runs once: hooked to the application object's destruction and to
// exit, and callable directly, it does its work at the first call only.
void end_background_threads();

}  // namespace quorvel
