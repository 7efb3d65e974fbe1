// Quorvel.core.commands: the collection context (a context manager), the
// composite step, and the undo stack as node packages reach it through the
// workspace facade (`stack`). Commands belong to C++: Python sees them
// without owning them, and a push hands them to the stack.

#include <QString>
#include <QUndoCommand>
#include <QUndoStack>

#include <memory>
#include <string>

#include "bindings/binding_registry.h"
#include "core/command_collection_context.h"
#include "core/composite_undo_command.h"

namespace py = pybind11;

namespace {

using quorvel::CommandCollectionContext;
using quorvel::CompositeUndoCommand;

// fromStdString reads its input as UTF-8, which is also how pybind11 hands over a Python str, so a
// description with accents or symbols arrives unchanged.
QString to_qstring(const std::string& text) { return QString::fromStdString(text); }

// Builds a new Python list on each call, so appending to it or clearing it in Python does not
// touch the composite's own vector. The elements are the live commands, not copies.
py::list command_list(const std::vector<QUndoCommand*>& commands) {
  py::list out;
  // The reference policy gives a wrapper that does not own its command. It is valid only as long
  // as the C++ side keeps that command.
  for (QUndoCommand* command : commands) out.append(py::cast(command, py::return_value_policy::reference));
  return out;
}

}  // namespace

QUORVEL_BINDING(core_commands, 5) {
  py::module_ m = quorvel::bindings::module_for("Quorvel.core.commands");

  // With py::nodelete the holder's destructor does nothing, so collecting the Python wrapper
  // leaves the command to its C++ owner. No constructor is bound, so calling UndoCommand() in
  // Python raises TypeError.
  py::class_<QUndoCommand, std::unique_ptr<QUndoCommand, py::nodelete>>(m, "UndoCommand")
      .def("text", [](const QUndoCommand& c) { return c.text().toStdString(); })
      .def("undo", &QUndoCommand::undo)
      .def("redo", &QUndoCommand::redo)
      .def("id", &QUndoCommand::id);

  // QUndoCommand is named as the base, so it has to be registered first. Through it a composite
  // inherits text, undo, redo and id.
  py::class_<CompositeUndoCommand, QUndoCommand, std::unique_ptr<CompositeUndoCommand, py::nodelete>>(
      m, "CompositeUndoCommand")
      .def("mark_as_executed", &CompositeUndoCommand::mark_as_executed)
      .def_property_readonly("commands", [](const CompositeUndoCommand& c) { return command_list(c.commands()); })
      .def_property_readonly("node_recreation_commands",
                             [](const CompositeUndoCommand& c) { return command_list(c.node_recreation_commands()); });

  // Unlike the commands, a context made in Python is owned by its wrapper, as the holder here is
  // the default unique_ptr.
  py::class_<CommandCollectionContext>(m, "CommandCollectionContext")
      .def(py::init([](const std::string& description) {
             return std::make_unique<CommandCollectionContext>(to_qstring(description));
           }),
           py::arg("description") = "Complex Operation")
      .def("__enter__", &CommandCollectionContext::enter, py::return_value_policy::reference)
      .def("__exit__",
           [](CommandCollectionContext& c, py::object, py::object, py::object) {
             // Runs when the with block ends normally and when it ends by an exception. The three
             // exception arguments are ignored, so leave() is not told which of the two happened.
             c.leave();
             return false;  // a failure passing through goes on outward
           })
      .def("get_main_command", &CommandCollectionContext::get_main_command, py::return_value_policy::reference_internal)
      .def_property_readonly("main_command", &CommandCollectionContext::get_main_command,
                             py::return_value_policy::reference_internal)
      .def_property_readonly("description",
                             [](const CommandCollectionContext& c) { return c.description().toStdString(); })
      .def_property_readonly("is_collecting", &CommandCollectionContext::is_collecting)
      .def_static("get_current", &CommandCollectionContext::get_current, py::return_value_policy::reference)
      .def_static("is_active", &CommandCollectionContext::is_active);

  // The default holder means that a stack built with UndoStack() belongs to Python and takes its
  // commands with it when it is deleted. For an index out of range, command(i) gives None and
  // text(i) an empty string, because Qt returns a null pointer and an empty QString there.
  py::class_<QUndoStack>(m, "UndoStack")
      .def(py::init([]() { return new QUndoStack(); }))
      .def(
          "push", [](QUndoStack& s, QUndoCommand* command) { quorvel::push_undo_command(s, command); },
          py::arg("command"))
      .def("undo", &QUndoStack::undo)
      .def("redo", &QUndoStack::redo)
      .def("clear", &QUndoStack::clear)
      .def("count", &QUndoStack::count)
      .def("index", &QUndoStack::index)
      .def("canUndo", &QUndoStack::canUndo)
      .def("canRedo", &QUndoStack::canRedo)
      .def("undoText", [](const QUndoStack& s) { return s.undoText().toStdString(); })
      .def("redoText", [](const QUndoStack& s) { return s.redoText().toStdString(); })
      .def("text", [](const QUndoStack& s, int i) { return s.text(i).toStdString(); })
      .def("command", [](const QUndoStack& s, int i) { return s.command(i); }, py::return_value_policy::reference);
}
