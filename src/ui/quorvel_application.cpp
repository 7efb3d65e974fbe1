#include "ui/quorvel_application.h"

#include <pybind11/pybind11.h>

#include <iostream>

#include "foundation/python_runtime.h"
#include "ui/graph/canvas_items.h"
#include "ui/graph/port_group_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/variable_types/variable_type_editors.h"

namespace quorvel::ui {

QuorvelApplication::QuorvelApplication(int& argc, char** argv) : QApplication(argc, argv) {
  install_variable_type_editors();
  install_port_items();
  install_node_content_items();
  install_canvas_items();
}

bool QuorvelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (pybind11::error_already_set& e) {
    pybind11::gil_scoped_acquire gil;
    python::print_exception(e, "unhandled Python error in event handler");
  } catch (const std::exception& e) {
    python::print_cpp_exception(e, "unhandled error in event handler");
  } catch (...) {
    std::cerr << "[ERROR] unhandled unknown exception in event handler" << std::endl;
  }
  return false;
}

}  // namespace quorvel::ui
