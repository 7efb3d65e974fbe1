// Topics, writers, readers, read conditions, wait sets and built-in readers
// for Python. Each Python object keeps the objects it was made from (a
// reader its topic, the topic its participant), so nothing is deleted under
// a Python reference; after the participant's close every use raises
// ClosedError.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>

#include "bindings.h"
#include "lib/builtin_topics.h"
#include "lib/entities.h"
#include "lib/errors.h"
#include "record_conversion.h"

namespace py = pybind11;

namespace quorvel::dds::python {

namespace {

// Frees the DDS object without the GIL: deleting a reliable writer waits
// for its readers' acknowledgements.
template <class T>
void drop(std::shared_ptr<T>& p) {
  without_gil([&] { p.reset(); });
}

// The pointer belongs to the Python object, so it is good only while the caller holds qos. None
// gives a null pointer, meaning no profile was named; an object of another type makes the cast
// throw.
const QosProfile* qos_argument(const py::object& qos) {
  if (qos.is_none()) return nullptr;
  return qos.cast<const QosProfile*>();
}

// The destructor body lets go of the DDS topic first; record_class is released after it, when a
// GIL held on entry has been taken back, as a Python reference count needs.
struct PyTopic {
  std::shared_ptr<Topic> topic;
  py::object record_class;
  ~PyTopic() { drop(topic); }
};

// The writer goes in the destructor body and the topic member after it, so this object never gives
// up the topic while still holding the writer.
struct PyWriter {
  std::shared_ptr<DataWriter> writer;
  std::shared_ptr<PyTopic> topic;
  ~PyWriter() { drop(writer); }
};

// Besides keeping the topic alive, the topic member supplies the record class that take() and
// read() build their results from.
struct PyReader {
  std::shared_ptr<DataReader> reader;
  std::shared_ptr<PyTopic> topic;
  ~PyReader() { drop(reader); }
};

struct PyReadCondition {
  std::shared_ptr<ReadCondition> condition;
  std::shared_ptr<PyReader> reader;
  ~PyReadCondition() { drop(condition); }
};

struct PyWaitSet {
  std::shared_ptr<WaitSet> waitset;
  // The Python conditions attached, to answer wait() with the same objects.
  std::vector<std::shared_ptr<PyReadCondition>> attached;
  ~PyWaitSet() {
    // Has to run with the GIL: the last reference to a condition can take its reader, its topic
    // and that topic's record_class with it, and record_class is a Python object. So it stands
    // outside drop().
    attached.clear();
    drop(waitset);
  }
};

struct PyBuiltinReader {
  std::shared_ptr<BuiltinReader> reader;
  ~PyBuiltinReader() { drop(reader); }
};

// Everything that touches Python objects, including the copy of record_class, happens before the
// GIL is released; only the DDS call runs without it.
std::shared_ptr<PyTopic> make_topic(const Participant& participant, const std::string& name,
                                    const py::object& record_class, const py::object& qos) {
  const RecordType& type = record_type_of(record_class);
  const QosProfile* profile = qos_argument(qos);
  auto out = std::make_shared<PyTopic>();
  out->record_class = record_class;
  {
    py::gil_scoped_release release;
    out->topic = Topic::create(participant, name, type, profile);
  }
  return out;
}

// make_endpoint() passes only the topic on to create(), so this comparison is the one use of its
// participant argument. A mismatch raises ValueError before anything is made.
void check_participant(const Participant& participant, const std::shared_ptr<PyTopic>& topic) {
  if (!(participant == topic->topic->participant()))
    throw py::value_error("The topic " + topic->topic->name() + " belongs to another participant");
}

// A Python writer or reader on `topic` (made on its participant, which must
// be `participant`).
template <class PyEndpoint, class Endpoint, std::shared_ptr<Endpoint> PyEndpoint::*member, class... Extra>
std::shared_ptr<PyEndpoint> make_endpoint(const Participant& participant, std::shared_ptr<PyTopic> topic,
                                          const py::object& qos, Extra... extra) {
  // member tells the template which field of PyEndpoint takes the result, so writers and readers
  // share this code; extra passes the constructor's further arguments on, here keep_last.
  check_participant(participant, topic);
  const QosProfile* profile = qos_argument(qos);
  auto out = std::make_shared<PyEndpoint>();
  out->topic = topic;
  // Declared after out and so destroyed before it: if create() throws, the GIL is back before out
  // and its topic reference are cleaned up.
  py::gil_scoped_release release;
  (*out).*member = Endpoint::create(topic->topic, profile, extra...);
  return out;
}

// Samples without valid data only report a state change and are left out, so the list can be
// shorter than taken: five samples of which two are invalid give three records. Needs the GIL.
py::list to_records(std::vector<TakenSample>& taken, const py::object& record_class) {
  py::list out;
  for (TakenSample& t : taken)
    if (t.info.valid_data) out.append(from_sample(t.sample, record_class));
  return out;
}

BuiltinTopicKind builtin_kind(const std::string& name) {
  if (name == "DCPSParticipant") return BuiltinTopicKind::Participant;
  if (name == "DCPSPublication") return BuiltinTopicKind::Publication;
  if (name == "DCPSSubscription") return BuiltinTopicKind::Subscription;
  throw py::value_error("Unknown built-in topic: " + name +
                        " (DCPSParticipant, DCPSPublication or DCPSSubscription)");
}

}  // namespace

// The Py wrapper classes are registered with shared_ptr holders, so the std::shared_ptr<PyTopic> a
// writer keeps shares ownership with the Python object, and the topic outlives the caller's own
// reference.
void bind_entities(py::module_& m) {
  py::class_<PyTopic, std::shared_ptr<PyTopic>>(m, "Topic", "A topic of one record type.")
      .def(py::init(&make_topic), py::arg("participant"), py::arg("name"), py::arg("record_type"),
           py::arg("qos") = py::none())
      .def_property_readonly("name", [](const PyTopic& t) { return t.topic->name(); })
      .def_property_readonly("record_type", [](const PyTopic& t) { return t.record_class; })
      .def_property_readonly("qos", [](const PyTopic& t) -> py::object {
        // None when the topic was made without a profile. Otherwise the profile is looked up by
        // name through the module's own qos_profile(), on each access, so the module has to define
        // that function.
        if (!t.topic->qos()) return py::none();
        return py::module_::import("Quorvel._quorvel_dds").attr("qos_profile")(t.topic->qos()->name);
      })
      .def_property_readonly("participant", [](const PyTopic& t) { return t.topic->participant(); })
      .def("close", [](PyTopic& t) { without_gil([&] { t.topic->close(); }); });

  py::class_<PyWriter, std::shared_ptr<PyWriter>>(m, "DataWriter", "A writer of one topic.")
      .def(py::init(&make_endpoint<PyWriter, DataWriter, &PyWriter::writer, std::optional<std::int32_t>>),
           py::arg("participant"), py::arg("topic"), py::arg("qos") = py::none(), py::arg("keep_last") = py::none(),
           "keep_last: keep only that many newest samples of each instance, so that no reader that falls behind "
           "makes a write wait.")
      .def("write", [](PyWriter& w, const py::handle& record) {
        const RecordType& type = w.writer->topic()->type();
        // The class check comes before to_sample(), so a record of the wrong class is refused with
        // TypeError and nothing is published; an instance of a subclass passes.
        if (!py::isinstance(record, w.topic->record_class))
          throw py::type_error("A " + std::string(py::str(py::type::handle_of(record).attr("__name__"))) +
                               " cannot be written on topic " + w.writer->topic()->name() + " of " + type.name);
        // The conversion works on a Python object and needs the GIL. The write, which may wait for
        // slow readers, needs only the finished sample, so it runs without the GIL and other
        // Python threads go on.
        Sample sample = to_sample(record, type);
        py::gil_scoped_release release;
        w.writer->write(sample);
      }, py::arg("record"), "Publishes one record; DdsError when the library refuses it.")
      .def("matched_count", [](const PyWriter& w) { return w.writer->matched_readers(); })
      .def_property_readonly("topic", [](const PyWriter& w) { return w.topic; })
      .def_property_readonly("participant", [](const PyWriter& w) { return w.writer->participant(); })
      .def_property_readonly("is_closed", [](const PyWriter& w) { return w.writer->is_closed(); })
      .def("close", [](PyWriter& w) { without_gil([&] { w.writer->close(); }); });

  py::class_<PyReader, std::shared_ptr<PyReader>>(m, "DataReader", "A reader of one topic.")
      .def(py::init(&make_endpoint<PyReader, DataReader, &PyReader::reader, std::optional<std::int32_t>>),
           py::arg("participant"), py::arg("topic"), py::arg("qos") = py::none(), py::arg("keep_last") = py::none(),
           "keep_last: keep only that many newest samples of each instance (a reader of the latest value).")
      .def("take", [](PyReader& r, std::size_t n, const py::object& timeout) {
        // Converted first, so that a negative or non-finite timeout raises before a sample has
        // left the reader.
        const std::optional<std::int64_t> timeout_ns = seconds_to_ns(timeout);
        std::vector<TakenSample> taken;
        {
          // The inner block ends the release before to_records() creates Python objects. Without
          // the release a waiting take would stop every other Python thread, including one about
          // to write the sample it waits for.
          py::gil_scoped_release release;
          taken = r.reader->take(n, timeout_ns);
        }
        return to_records(taken, r.topic->record_class);
      }, py::arg("N") = 1, py::arg("timeout") = py::none(),
         "Up to N records waiting in the reader, oldest first (they leave the reader). With a "
         "timeout in seconds and nothing waiting, first waits that long for one to arrive.")
      .def("read", [](PyReader& r, std::size_t n) {
        std::vector<TakenSample> taken;
        {
          py::gil_scoped_release release;
          taken = r.reader->read(n);
        }
        return to_records(taken, r.topic->record_class);
      }, py::arg("N") = 1, "Like take, but the records stay in the reader.")
      .def("matched_count", [](const PyReader& r) { return r.reader->matched_writers(); })
      .def_property_readonly("topic", [](const PyReader& r) { return r.topic; })
      .def_property_readonly("participant", [](const PyReader& r) { return r.reader->participant(); })
      .def_property_readonly("is_closed", [](const PyReader& r) { return r.reader->is_closed(); })
      .def("close", [](PyReader& r) { without_gil([&] { r.reader->close(); }); });

  py::class_<PyReadCondition, std::shared_ptr<PyReadCondition>>(m, "ReadCondition",
                                                                "Triggered while its reader holds matching samples.")
      .def(py::init([](std::shared_ptr<PyReader> reader, std::uint32_t mask) {
             auto out = std::make_shared<PyReadCondition>();
             out->reader = reader;
             py::gil_scoped_release release;
             out->condition = ReadCondition::create(reader->reader, mask);
             return out;
           }),
           py::arg("reader"), py::arg("mask"))
      .def_property_readonly("reader", [](const PyReadCondition& c) { return c.reader; })
      .def_property_readonly("mask", [](const PyReadCondition& c) { return c.condition->mask(); })
      .def_property_readonly("triggered", [](const PyReadCondition& c) { return c.condition->is_triggered(); })
      .def("close", [](PyReadCondition& c) { without_gil([&] { c.condition->close(); }); });

  py::class_<PyWaitSet, std::shared_ptr<PyWaitSet>>(m, "WaitSet", "Waits for any of its conditions.")
      .def(py::init([](const Participant& participant) {
             auto out = std::make_shared<PyWaitSet>();
             py::gil_scoped_release release;
             out->waitset = WaitSet::create(participant);
             return out;
           }),
           py::arg("participant"))
      .def("attach", [](PyWaitSet& w, std::shared_ptr<PyReadCondition> c) {
        // The list is extended only after attach() has succeeded; if it throws, the condition is
        // not recorded as attached.
        w.waitset->attach(c->condition);
        w.attached.push_back(std::move(c));
      }, py::arg("condition"))
      .def("detach", [](PyWaitSet& w, std::shared_ptr<PyReadCondition> c) {
        // The parameter c still owns the condition, so erasing the list's reference cannot delete
        // it before detach() uses it. A condition that is not in the list is passed on to detach()
        // all the same.
        auto it = std::find(w.attached.begin(), w.attached.end(), c);
        if (it != w.attached.end()) w.attached.erase(it);
        w.waitset->detach(c->condition);
      }, py::arg("condition"))
      .def("wait", [](PyWaitSet& w, const py::object& timeout) {
        // None becomes an unlimited wait here, whereas take() passes it on as no timeout at all. A
        // timeout of 1.5 becomes 1500000000 ns.
        const std::int64_t ns = seconds_to_ns(timeout).value_or(DDS_INFINITY);
        std::vector<std::shared_ptr<ReadCondition>> triggered;
        {
          py::gil_scoped_release release;
          triggered = w.waitset->wait(ns);
        }
        py::list out;
        // Maps the C++ conditions back to their Python objects by pointer. The list is read after
        // the wait, and other threads may have changed it while the GIL was free: a condition
        // detached in the meantime is left out of the result.
        for (const auto& c : triggered)
          for (const auto& py_c : w.attached)
            if (py_c->condition == c) out.append(py_c);
        return out;
      }, py::arg("timeout") = py::none(),
         "Blocks up to timeout seconds (None: without limit); the triggered conditions, empty on time-out.")
      .def_property_readonly("conditions", [](const PyWaitSet& w) { return w.attached; })
      .def("close", [](PyWaitSet& w) { without_gil([&] { w.waitset->close(); }); });

  // Empty types that only give the constants a class name in Python; no constructor is bound, so
  // they cannot be instantiated there.
  struct SampleStateNs {};
  struct ViewStateNs {};
  struct InstanceStateNs {};
  py::class_<SampleStateNs>(m, "SampleState")
      .def_property_readonly_static("Read", [](py::object) { return SAMPLE_STATE_READ; })
      .def_property_readonly_static("NotRead", [](py::object) { return SAMPLE_STATE_NOT_READ; })
      .def_property_readonly_static("Any", [](py::object) { return SAMPLE_STATE_ANY; });
  py::class_<ViewStateNs>(m, "ViewState")
      .def_property_readonly_static("New", [](py::object) { return VIEW_STATE_NEW; })
      .def_property_readonly_static("NotNew", [](py::object) { return VIEW_STATE_NOT_NEW; })
      .def_property_readonly_static("Any", [](py::object) { return VIEW_STATE_ANY; });
  py::class_<InstanceStateNs>(m, "InstanceState")
      .def_property_readonly_static("Alive", [](py::object) { return INSTANCE_STATE_ALIVE; })
      .def_property_readonly_static("NotAliveDisposed", [](py::object) { return INSTANCE_STATE_NOT_ALIVE_DISPOSED; })
      .def_property_readonly_static("NotAliveNoWriters", [](py::object) { return INSTANCE_STATE_NOT_ALIVE_NO_WRITERS; })
      .def_property_readonly_static("Any", [](py::object) { return INSTANCE_STATE_ANY; });

  py::class_<BuiltinSample>(m, "BuiltinSample", "One sample of a built-in topic.")
      .def_property_readonly("topic", [](const BuiltinSample& s) {
        // Gives the names builtin_kind() accepts, so a sample's topic can be passed back to
        // BuiltinReader. A kind added to the enum would fall into the default and read
        // DCPSSubscription until it gets its own case.
        switch (s.kind) {
          case BuiltinTopicKind::Participant: return "DCPSParticipant";
          case BuiltinTopicKind::Publication: return "DCPSPublication";
          default: return "DCPSSubscription";
        }
      })
      .def_property_readonly("key", [](const BuiltinSample& s) { return guid_text(s.key); })
      .def_readonly("alive", &BuiltinSample::alive)
      .def_property_readonly("participant_key", [](const BuiltinSample& s) -> py::object {
        // A participant has no owning participant beside its own key, so only publications and
        // subscriptions report one.
        if (s.kind == BuiltinTopicKind::Participant) return py::none();
        return py::str(guid_text(s.participant_key));
      })
      .def_readonly("participant_instance_handle", &BuiltinSample::participant_instance_handle)
      .def_readonly("topic_name", &BuiltinSample::topic_name)
      .def_readonly("type_name", &BuiltinSample::type_name)
      .def_readonly("qos", &BuiltinSample::qos)
      .def("__repr__", [](const BuiltinSample& s) {
        std::string text = "BuiltinSample(key=" + guid_text(s.key) + (s.alive ? "" : ", left");
        if (s.kind != BuiltinTopicKind::Participant) text += ", topic_name=" + s.topic_name;
        return text + ")";
      });

  py::class_<PyBuiltinReader, std::shared_ptr<PyBuiltinReader>>(m, "BuiltinReader",
                                                                "A reader of DCPSParticipant, DCPSPublication or "
                                                                "DCPSSubscription.")
      .def(py::init([](const Participant& participant, const std::string& topic) {
             const BuiltinTopicKind kind = builtin_kind(topic);
             auto out = std::make_shared<PyBuiltinReader>();
             py::gil_scoped_release release;
             out->reader = BuiltinReader::create(participant, kind);
             return out;
           }),
           py::arg("participant"), py::arg("topic"))
      .def("take", [](PyBuiltinReader& r, std::size_t n) {
        // The release may cover the whole body because nothing in it touches a Python object: the
        // result is converted to Python after the lambda has returned and the GIL is back.
        py::gil_scoped_release release;
        return r.reader->take(n);
      }, py::arg("N") = 256)
      .def("close", [](PyBuiltinReader& r) { without_gil([&] { r.reader->close(); }); });
}

}  // namespace quorvel::dds::python
