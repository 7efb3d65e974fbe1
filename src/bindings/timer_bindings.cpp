// Quorvel.core.timer: deferred calls for node packages ("after 0 ms") without a
// Python Qt binding. The callback runs on the UI thread after the events
// already queued (or, inside a user's edit that is one undo step, when that
// edit is done); a callback whose node has gone is dropped.

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <memory>

#include "bindings/binding_registry.h"
#include "core/deferred_calls.h"
#include "foundation/python_runtime.h"

namespace py = pybind11;

namespace {

QCoreApplication* ensure_application() {
  if (auto* app = QCoreApplication::instance()) return app;
  // Plain python3 (pytest): an application object so timers have a loop.
  static int argc = 1;
  static char name[] = "quorvel";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  return app;
}

// The callback's owner, when it is a bound method of a node's manager or of
// a node: dead nodes (is_alive false) drop the call, and so does a manager
// whose node is gone (its reference is cleared when the node is destroyed).
bool target_is_dead(const py::object& fn) {
  py::object self = py::getattr(fn, "__self__", py::none());
  if (self.is_none()) return false;
  py::object node = py::getattr(self, "node", py::none());
  if (node.is_none() && py::hasattr(self, "node") && py::hasattr(self, "on_parameter_connected")) return true;
  for (const py::object& candidate : {node, self}) {
    if (candidate.is_none()) continue;
    py::object alive = py::getattr(candidate, "is_alive", py::none());
    if (alive.is_none()) continue;
    // Nodes offer is_alive as a method; other owners may hold a flag.
    if (PyCallable_Check(alive.ptr())) alive = alive();
    if (!alive.cast<bool>()) return true;
  }
  return false;
}

void single_shot(int ms, py::object fn) {
  QCoreApplication* app = ensure_application();
  // The Python object must only be touched with the GIL held, also when the
  // timer's functor is destroyed.
  auto holder = std::shared_ptr<py::object>(new py::object(std::move(fn)), [](py::object* p) {
    py::gil_scoped_acquire gil;
    delete p;
  });
  auto call = [holder]() {
    quorvel::python::guarded_call("deferred call", [&] {
      if (target_is_dead(*holder)) return;
      (*holder)();
    });
  };
  // A user's edit that is one undo step runs what it set off itself.
  if (ms <= 0 && quorvel::hold_deferred_call(call)) return;
  quorvel::deferred_call_scheduled();
  QTimer::singleShot(ms, app, [call]() {
    call();
    quorvel::deferred_call_finished();
  });
}

}  // namespace

QUORVEL_BINDING(core_timer, 1) {
  py::module_ m = quorvel::bindings::module_for("Quorvel.core.timer");
  struct TimerFacade {};
  py::class_<TimerFacade> timer(m, "QTimer");
  timer.def_static("singleShot", &single_shot, py::arg("msec"), py::arg("callback"));
  m.def("single_shot", &single_shot, py::arg("msec"), py::arg("callback"));
  // Lets a plain interpreter run what was deferred (tests, headless tools).
  m.def("process_events", [](int ms) {
    ensure_application();
    py::gil_scoped_release release;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }, py::arg("msec") = 0);
}
