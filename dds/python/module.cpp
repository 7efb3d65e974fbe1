// Quorvel._quorvel_dds: the data bus for Python, over the project's DDS
// library. The graph process imports it through the modules of
// pkg_dds_core/utils (ostrelm, qos, gravimund, handles, feldrano, ...), which
// are what node code uses; this module is their engine.
//
// The GIL is released in every call that can wait (participant creation,
// writes, takes, wait-set waits, closes), so other Python threads run on.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "bindings.h"
#include "lib/bus_types.h"
#include "lib/errors.h"
#include "lib/participant.h"
#include "lib/qos.h"
#include "record_conversion.h"

namespace py = pybind11;

namespace quorvel::dds::python {

// Turns a Python time-out into nanoseconds: None gives nullopt, 0.25 gives 250000000, and a
// fraction of a nanosecond is cut off. Zero is accepted; NaN, infinity and negative numbers raise
// ValueError before the cast to an integer.
std::optional<std::int64_t> seconds_to_ns(const py::object& seconds) {
  if (seconds.is_none()) return std::nullopt;
  const double s = seconds.cast<double>();
  if (!std::isfinite(s) || s < 0) throw py::value_error("A time-out must be a finite number of seconds, at least 0");
  return std::int64_t(s * 1e9);
}

namespace {

// Every participant the module made, so the process's end closes them all
// (and their peers learn at once that they left, not a lease later).
std::mutex& made_mutex() {
  static std::mutex m;
  return m;
}
// The pointers are weak, so being listed here keeps no participant alive. The vector is allocated
// once and never destroyed, so it can still be used while the process shuts down. Access it only
// with made_mutex() held.
std::vector<std::weak_ptr<ParticipantCore>>& made() {
  static auto* v = new std::vector<std::weak_ptr<ParticipantCore>>();
  return *v;
}

// Passes its argument through after listing its core. Expired entries are removed at each call, so
// the list does not grow with every participant ever opened. A core can be listed twice, because
// shared_participant comes through here on each call.
Participant remember(Participant p) {
  std::lock_guard lock(made_mutex());
  auto& list = made();
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
  list.push_back(p.core());
  return p;
}

// Closes the shared participants first, then whatever the list still holds. A core can therefore
// see close() more than once.
void close_all_participants() {
  close_shared_participants();
  std::vector<std::weak_ptr<ParticipantCore>> taken;
  {
    // The list is swapped out under the mutex and closed after it is let go, because a close can
    // wait and remember() needs the same mutex. A participant remembered meanwhile goes into the
    // fresh list and is not closed by this call.
    std::lock_guard lock(made_mutex());
    taken.swap(made());
  }
  // lock() gives null for a participant that is already gone, and such an entry is passed over.
  for (auto& w : taken)
    if (auto core = w.lock()) core->close();
}

// None means that no interface was named. The explicit str check is needed because pybind11's
// std::string conversion takes bytes as well. It reads a Python object, so call it before
// releasing the GIL.
std::optional<std::string> interface_argument(const py::object& value) {
  if (value.is_none()) return std::nullopt;
  if (!PyUnicode_Check(value.ptr())) throw py::type_error("A network interface is named by a str");
  return value.cast<std::string>();
}

const char* reliability_text(Reliability r) { return r == Reliability::Reliable ? "reliable" : "best_effort"; }
const char* history_text(History h) { return h == History::KeepAll ? "keep_all" : "keep_last"; }
const char* durability_text(Durability d) { return d == Durability::TransientLocal ? "transient_local" : "volatile"; }

}  // namespace

// Registers the participant class, the QoS profiles, the type table and the record check on the
// module. The bindings that release the GIL first turn their Python arguments into C++ values, an
// order that new bindings must keep.
void bind_participants(py::module_& m) {
  py::class_<Participant>(m, "DomainParticipant",
                          "A DDS domain participant. Copies share it; entities made on it keep it alive.")
      .def(py::init([](int domain_id, const py::object& network_interface) {
             // Must come before the release on the next line, since it reads a Python object.
             std::optional<std::string> name = interface_argument(network_interface);
             // Stays in force until the lambda returns, so made_mutex() is also taken without the
             // GIL and no thread can wait for that mutex while blocking Python.
             py::gil_scoped_release release;
             return remember(Participant::open(domain_id, name));
           }),
           py::arg("domain_id"), py::arg("interface") = py::none())
      .def_property_readonly("domain_id", &Participant::domain_id)
      .def_property_readonly("interface", [](const Participant& p) { return p.network_interface(); })
      .def_property_readonly("is_closed", &Participant::is_closed)
      .def_property_readonly("guid", [](const Participant& p) {
        const auto g = p.guid();
        static const char* digits = "0123456789abcdef";
        std::string out;
        // Each byte gives two digits, the high half first: 0x3f has 3 and 15, which makes "3f".
        for (auto b : g) {
          out += digits[b >> 4];
          out += digits[b & 15];
        }
        return out;
      })
      .def_property_readonly("instance_handle", &Participant::instance_handle)
      .def("close", [](Participant& p) {
        py::gil_scoped_release release;
        p.close();
      }, "Deletes the participant and everything made on it; later uses raise ClosedError.")
      .def("__eq__", [](const Participant& a, const Participant& b) { return a == b; })
      .def("__hash__", [](const Participant& p) { return std::hash<const void*>()(p.core().get()); })
      .def("__repr__", [](const Participant& p) {
        // Gives for example "DomainParticipant(domain_id=0, interface=eth0, closed)"; the last two
        // parts appear only when they apply.
        return "DomainParticipant(domain_id=" + std::to_string(p.domain_id()) +
               (p.network_interface() ? ", interface=" + *p.network_interface() : std::string()) +
               (p.is_closed() ? ", closed" : "") + ")";
      });

  m.def("shared_participant", [](int domain_id, const py::object& network_interface) {
    std::optional<std::string> name = interface_argument(network_interface);
    py::gil_scoped_release release;
    // Remembered like any other participant, so close_all_participants finds it in the list too.
    return remember(shared_participant(domain_id, name));
  }, py::arg("domain_id"), py::arg("interface") = py::none(),
        "The process's one open participant for this domain and interface (opened on first use).");
  m.def("close_shared_participants", [] {
    py::gil_scoped_release release;
    close_shared_participants();
  });
  m.def("close_all_participants", [] {
    py::gil_scoped_release release;
    close_all_participants();
  }, "Closes every participant this module made (run at the interpreter's exit).");
  m.def("network_interface_names", &network_interface_names);
  m.def("configuration_for", [](const py::object& network_interface) {
    return configuration_for(interface_argument(network_interface));
  }, py::arg("interface") = py::none());
  m.def("loopback_configuration", &loopback_configuration);

  py::class_<QosProfile>(m, "Qos", "One of the six QoS profiles of the data bus (read-only).")
      .def_property_readonly("name", [](const QosProfile& q) { return q.name; })
      .def_property_readonly("reliability", [](const QosProfile& q) { return reliability_text(q.reliability); })
      .def_property_readonly("max_blocking_time", [](const QosProfile& q) -> py::object {
        if (q.reliability != Reliability::Reliable) return py::none();
        return py::int_(q.max_blocking_ns);
      }, "Nanoseconds; None for best effort.")
      .def_property_readonly("history", [](const QosProfile& q) { return history_text(q.history); })
      .def_property_readonly("depth", [](const QosProfile& q) -> py::object {
        if (q.history == History::KeepAll) return py::none();
        return py::int_(q.depth);
      }, "None for keep all.")
      .def_property_readonly("durability", [](const QosProfile& q) { return durability_text(q.durability); })
      .def("__repr__", [](const QosProfile& q) {
        // The blocking time is shown in whole seconds by integer division, so 2500000000 ns reads
        // "2 s". It appears only for a reliable profile, and the depth only for keep_last.
        std::string text = std::string("Qos(") + q.name + ": " + reliability_text(q.reliability);
        if (q.reliability == Reliability::Reliable)
          text += " (max blocking " + std::to_string(q.max_blocking_ns / 1000000000) + " s)";
        text += ", " + std::string(history_text(q.history));
        if (q.history == History::KeepLast) text += " " + std::to_string(q.depth);
        return text + ", " + durability_text(q.durability) + ")";
      });
  // The six are module attributes made once: qos_profile(name) hands out
  // these same objects, so every importer shares one object per profile.
  py::dict profiles;
  for (const QosProfile* p : qos_profiles()) {
    // The reference policy leaves ownership with the C++ side: Python never deletes the profile,
    // so the objects behind qos_profiles() must live as long as the module is used.
    py::object obj = py::cast(p, py::return_value_policy::reference);
    profiles[p->name] = obj;
  }
  m.attr("_profiles") = profiles;
  // These keys must match the names that qos_profiles() gives. A missing one raises KeyError here,
  // which makes the import fail.
  m.attr("FAST_QOS") = profiles["fast"];
  m.attr("RELIABLE_QOS") = profiles["reliable"];
  m.attr("META_QOS") = profiles["meta"];
  m.attr("CONTROL_QOS") = profiles["control"];
  m.attr("EVENT_QOS") = profiles["event"];
  m.attr("SUBPROCESS_CMD_QOS") = profiles["subprocess_cmd"];
  // The capture holds a reference to the same dict as _profiles, not a copy of its contents.
  m.def("qos_profile", [profiles](const py::str& name) -> py::object {
    // Asked first so that an unknown name raises ValueError instead of the dict's KeyError.
    if (!profiles.contains(name)) throw py::value_error("Unknown QoS profile: " + std::string(name));
    return profiles[name];
  }, py::arg("name"), "The profile named \"fast\", \"reliable\", \"meta\", \"control\", \"event\" or "
                      "\"subprocess_cmd\"; ValueError for another name.");

  // The type table, so the Python records are declared from the one truth.
  m.def("record_names", [] {
    std::vector<std::string> names;
    for (const RecordType* t : record_types()) names.emplace_back(t->name);
    return names;
  });
  m.def("record_fields", [](const std::string& name) {
    const RecordType* t = find_record_type(name);
    if (!t) throw py::value_error("Unknown record: " + name);
    py::list fields;
    // The element kind is filled in for a sequence field only. Both branches of the conditional
    // are wrapped in py::object because they must have one common type.
    for (const FieldInfo& f : t->fields)
      fields.append(py::make_tuple(f.name, std::string(kind_name(f.kind)),
                                   f.kind == FieldKind::Sequence ? py::object(py::str(std::string(kind_name(f.element))))
                                                                 : py::object(py::none()),
                                   f.is_key, f.has_default));
    return fields;
  }, py::arg("name"), "(name, kind, element kind or None, is key, has default) of each field, in wire order.");
  m.def("data_type_names", [] {
    std::vector<std::string> names;
    for (auto n : data_type_names()) names.emplace_back(n);
    return names;
  });
  // A data type without a sample record gives None, not an exception, so callers must test the
  // result.
  m.def("sample_record_name", [](const std::string& data_type) -> py::object {
    if (const RecordType* t = sample_type_for(data_type)) return py::str(t->name);
    return py::none();
  });
  m.def("batch_record_name", [](const std::string& data_type) -> py::object {
    if (const RecordType* t = batch_type_for(data_type)) return py::str(t->name);
    return py::none();
  });
  // Has to run before records with a Quality field are checked or converted: until then every
  // value of such a field is refused, and reading gives plain ints.
  m.def("_register_quality", [](py::object cls) { set_quality_class(std::move(cls)); });
  m.def("check_record", [](const py::handle& record) {
    // The record type comes from the class of the object passed in, so an object whose class names
    // no known record raises TypeError before any field is looked at.
    check_record_fields(record, record_type_of(py::type::handle_of(record)));
  }, "TypeError naming the field when a field of the record is missing or of the wrong type.");
}

// Fills the module: exceptions first, then the bindings, then the exit hook. The hook looks up
// close_all_participants as a module attribute, so it must come after bind_participants.
void define_module(py::module_& m) {
  m.doc() = "The Quorvel data bus (DDS) for Python.";
  // Static because the translator below captures nothing and still needs both objects later.
  // ClosedError has DdsError as its Python base, so "except DdsError" catches both.
  static py::exception<DdsError> dds_error(m, "DdsError", PyExc_RuntimeError);
  static py::exception<ClosedError> closed_error(m, "ClosedError", dds_error.ptr());
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception of neither type leaves this function, and pybind11 offers it to its other
      // translators. ClosedError is tried first so that it keeps its own Python class.
      if (p) std::rethrow_exception(p);
    } catch (const ClosedError& e) {
      PyErr_SetString(closed_error.ptr(), e.what());
    } catch (const DdsError& e) {
      PyErr_SetString(dds_error.ptr(), e.what());
    }
  });
  bind_participants(m);
  bind_entities(m);
  bind_command_listener(m);
  // Participants still open when the interpreter ends leave cleanly.
  py::module_::import("atexit").attr("register")(m.attr("close_all_participants"));
}

}  // namespace quorvel::dds::python
