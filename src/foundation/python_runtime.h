#pragma once
// The embedded interpreter: start-up for the editor and the C++ test programs,
// the Quorvel package over the runtime trees, and the exception boundary for
// calls into Python from Qt slots, events and timers.

#include <pybind11/pybind11.h>

#include <exception>
#include <functional>
#include <string>

namespace quorvel::python {

namespace py = pybind11;

// Starts the interpreter on the calling (main) thread, puts the runtime trees
// on sys.path, installs the `Quorvel` package and imports Quorvel._quorvel.
// Returns with the GIL held; the caller releases it around its event loop.
// First it points the byte code of every Python the process runs and starts
// at the user's cache folder (PYTHONPYCACHEPREFIX, USER_CACHE_PATH/pycache),
// or where that cannot be made turns it off (PYTHONDONTWRITEBYTECODE), so
// nothing is written into the installation or the checkout; either
// variable set already is kept as it is.
void start_interpreter();
bool is_interpreter_running();
// Ends the interpreter; the calling thread must hold the GIL.
void stop_interpreter();

// Prints a Python error with its traceback on standard error (GIL held).
void print_exception(py::error_already_set& error, const std::string& context = {});

// Runs `fn` with the GIL taken; a Python or C++ exception is printed with
// `context` and swallowed. Returns false when one was raised.
bool guarded_call(const std::string& context, const std::function<void()>& fn) noexcept;

// The Python-side name for a C++ exception text.
void print_cpp_exception(const std::exception& e, const std::string& context);

}  // namespace quorvel::python
