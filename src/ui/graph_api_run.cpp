// Compiling and running, node search, validation and project files.

#include <stdexcept>

#include "ui/graph_api.h"
#include "ui/graph_api_internal.h"

namespace quorvel::ui {

// Leaves by std::runtime_error, so there is no returned record to test for success; a caller has
// to catch.
ordered_json GraphAPI::_compile_graph_impl() {
  throw std::runtime_error("compile_graph is not available");
}

ordered_json GraphAPI::_execute_graph_impl() {
  throw std::runtime_error("execute_graph is not available");
}

ordered_json GraphAPI::_search_nodes_impl(const std::string &,
                                          const std::string &,
                                          const std::string &,
                                          const std::string &) {
  throw std::runtime_error("search_nodes is not available");
}

ordered_json GraphAPI::_validate_graph_impl() {
  throw std::runtime_error("validate_graph is not available");
}

// The argument is not read and no file is written before the throw.
ordered_json GraphAPI::_save_project_impl(const std::string &) {
  throw std::runtime_error("save_project is not available");
}

// Throws before looking at its argument, so the graph that is open stays as it is.
ordered_json GraphAPI::_load_project_impl(const std::string &) {
  throw std::runtime_error("load_project is not available");
}

} // namespace quorvel::ui
