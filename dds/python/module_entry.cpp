// The extension module's entry; a program that embeds Python and links the
// DDS library itself (the dock window) builds the same module into itself
// instead, so the process holds one copy of the library's domains and
// shared participants.

#include "bindings.h"

PYBIND11_MODULE(_quorvel_dds, m) { quorvel::dds::python::define_module(m); }
