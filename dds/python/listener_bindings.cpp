// The command listener for Python (module cavrolet re-exports it), so Python
// tests and tools can listen on a dock window's control topic as it does,
// and the signing of commands for the handle that drives a dock window.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "lib/command_payload.h"
#include "lib/subprocess_command_listener.h"

namespace py = pybind11;

namespace quorvel::dds::python {

namespace {

// Builds the Python value from the JSON tree by calling itself for each member and item, so {"a":
// [1, true]} becomes {"a": [1, True]}. It creates Python objects throughout, so the caller must
// hold the GIL.
py::object to_python(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      py::dict out;
      for (const auto& [key, item] : value.items()) out[py::str(key)] = to_python(item);
      // The function returns py::object, so the move hands the dict's reference over instead of
      // taking a second one.
      return std::move(out);
    }
    case nlohmann::ordered_json::value_t::array: {
      py::list out;
      for (const auto& item : value) out.append(to_python(item));
      return std::move(out);
    }
    case nlohmann::ordered_json::value_t::string: return py::str(value.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::boolean: return py::bool_(value.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return py::int_(value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      // The JSON parser stores 5 as unsigned and -5 as signed, so this branch serves ordinary
      // non-negative integers, up to 18446744073709551615. The C call returns a new reference,
      // which is stolen here; borrowing it would leak the int.
      return py::reinterpret_steal<py::object>(PyLong_FromUnsignedLongLong(value.get<std::uint64_t>()));
    case nlohmann::ordered_json::value_t::number_float: return py::float_(value.get<double>());
    // JSON null ends here, and so does any kind without a case above.
    default: return py::none();
  }
}

}  // namespace

void bind_command_listener(py::module_& m) {
  py::class_<SubprocessCommandListener>(m, "SubprocessCommandListener",
                                        "Listens on \"/ctrl/\" + instance id for the commands of its parent.")
      .def(py::init([](int domain_id, const std::string& instance_id, const std::string& key,
                       std::size_t max_per_poll) {
             // The arguments are C++ values by now, so nothing in the constructor call needs the
             // GIL.
             py::gil_scoped_release release;
             return new SubprocessCommandListener(domain_id, instance_id, key, max_per_poll);
           }),
           py::arg("domain_id"), py::arg("instance_id"), py::arg("key") = std::string(),
           py::arg("max_per_poll") = SubprocessCommandListener::DEFAULT_MAX_PER_POLL)
      .def("poll_commands", [](SubprocessCommandListener& l) {
        // Declared outside the inner block so that the commands outlive the release: they are
        // fetched without the GIL and turned into Python objects with it.
        std::vector<SubprocessCommandListener::Command> commands;
        {
          py::gil_scoped_release release;
          commands = l.poll_commands();
        }
        py::list out;
        for (const auto& c : commands) out.append(py::make_tuple(c.command, to_python(c.params)));
        return out;
      }, "The (command, params) pairs waiting, in order; never waits.")
      .def("take_dropped_reasons", &SubprocessCommandListener::take_dropped_reasons,
           "Why records were dropped since the last call (bad payloads).")
      .def_property_readonly("stranger_records", &SubprocessCommandListener::stranger_records)
      .def_property_readonly("last_seq", &SubprocessCommandListener::last_seq)
      .def_property_readonly("instance_id", &SubprocessCommandListener::instance_id)
      .def_property_readonly("domain_id", &SubprocessCommandListener::domain_id)
      .def_property_readonly("is_closed", &SubprocessCommandListener::is_closed)
      .def_property_readonly("participant", &SubprocessCommandListener::participant)
      .def("close", [](SubprocessCommandListener& l) {
        // Closing can wait, and the lambda touches no Python object, so other threads may run
        // meanwhile.
        py::gil_scoped_release release;
        l.close();
      });
  // Bound directly, so the GIL stays held during the call. The caller chooses seq; nothing here
  // counts it.
  m.def("sign_command_payload", &sign_command_payload, py::arg("key"), py::arg("instance_id"), py::arg("seq"),
        py::arg("command"), py::arg("payload"),
        "The payload text with the proof of `key` a dock window's listener asks for (ValueError for an empty key "
        "or a payload that is not the JSON text of an object).");
}

}  // namespace quorvel::dds::python
