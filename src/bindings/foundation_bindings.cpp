// Quorvel.config.constants and the shared text helpers.

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "bindings/binding_registry.h"
#include "foundation/constants.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "foundation/python_repr.h"

namespace py = pybind11;

// Publishes the C++ constants as attributes of a Python module and adds path lookups and text
// writers as functions. The constants are converted once, when this area is bound, whereas the
// get_ functions call into C++ each time. The text helpers go under the root module instead and
// take JSON as text, so both writers start from a document parsed in C++.
QUORVEL_BINDING(foundation_constants, 0) {
  using namespace quorvel;
  const Constants& c = constants();
  py::module_ m = bindings::module_for("Quorvel.config.constants");
  m.attr("VERSION") = c.VERSION;
  m.attr("BASE_URL") = c.BASE_URL;
  m.attr("UPDATE_SERVER_URL") = c.UPDATE_SERVER_URL;
  m.attr("API_BASE_URL") = c.API_BASE_URL;
  m.attr("USE_LOCAL_TEST_PLUGINS") = c.USE_LOCAL_TEST_PLUGINS;
  m.attr("PRE_RELEASE_MODE") = c.PRE_RELEASE_MODE;
  // This attribute exists only in pre-release mode; otherwise reading it raises AttributeError, so
  // Python code must check PRE_RELEASE_MODE or use getattr with a default.
  if (c.PRE_RELEASE_MODE) m.attr("_STAGING_URL") = c.STAGING_URL;
  // Left undefined, not set to None, when the optional is empty.
  if (c.EXE_PARENT_PATH) m.attr("EXE_PARENT_PATH") = *c.EXE_PARENT_PATH;
  m.attr("QUORVEL_PATH") = c.QUORVEL_PATH;
  m.attr("SRC_PATH") = c.SRC_PATH;
  m.attr("DATA_PATH") = c.DATA_PATH;
  m.attr("CONFIG_PATH") = c.CONFIG_PATH;
  m.attr("IMG_PATH") = c.IMG_PATH;
  m.attr("QUORVEL_LOGO_PATH") = c.QUORVEL_LOGO_PATH;
  m.attr("PLUGINS_PATH") = c.PLUGINS_PATH;
  m.attr("BUNDLED_PLUGINS_PATH") = c.BUNDLED_PLUGINS_PATH;
  m.attr("PLUGIN_INST_NAME") = c.PLUGIN_INST_NAME;
  m.attr("TEST_PLUGINS_PATH") = c.TEST_PLUGINS_PATH;
  m.attr("PRE_RELEASE_PATH") = c.PRE_RELEASE_PATH;
  m.attr("USER_DATA_PATH") = c.USER_DATA_PATH;
  m.attr("USER_PLUGINS_PATH") = c.USER_PLUGINS_PATH;
  m.attr("DOWNLOADED_PLUGINS_PATH") = c.DOWNLOADED_PLUGINS_PATH;
  m.attr("BUILTIN_THEMES_PATH") = c.BUILTIN_THEMES_PATH;
  m.attr("THEMES_PATH") = c.THEMES_PATH;
  m.def("get_root_path", &get_root_path);
  m.def("get_uv_project_path", &get_uv_project_path);
  m.def("get_user_data_path", &get_user_data_path);

  // Helpers the tests use to compare the shared writer with Python's own.
  py::module_ text = root.def_submodule("text", "shared JSON and repr writers");
  text.def("python_float_repr", &python_float_repr);
  text.def("dump_json", [](const std::string& json_text, int indent, bool ensure_ascii,
                           const std::string& item_sep, const std::string& key_sep) {
    // The c_str() pointers are valid only while the argument strings live, which covers the dump
    // below; the layout must not outlive this call. A separator containing a NUL character ends
    // there.
    JsonLayout layout{indent, ensure_ascii, item_sep.c_str(), key_sep.c_str()};
    return dump_json(parse_ordered_json(json_text), layout);
  }, py::arg("json_text"), py::arg("indent") = -1, py::arg("ensure_ascii") = true,
     py::arg("item_separator") = ", ", py::arg("key_separator") = ": ");
  text.def("python_repr", [](const std::string& json_text) {
    return python_repr(parse_ordered_json(json_text));
  });
}
