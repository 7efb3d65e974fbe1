// The generator as the compile thread calls it: from C++, in the editor's
// embedded interpreter, with the GIL held.

#include "core/execution_script_generator.h"

#include "test_support.h"

namespace quorvel {
namespace {

namespace py = pybind11;
using testing::TempDir;
using testing::read_text;

// Builds a one-tab graph in Python and passes it to the generator, checking the script it writes
// and what stays on disk when it fails. The literal is pasted in as Python source, so a string
// needs its own quotes ("'hi'") while "object()" is evaluated to an instance. The caller must hold
// the GIL.
py::dict one_tab(const char* value_literal) {
  py::dict scope;
  py::exec(std::string(R"(
from Quorvel.core.compiled_node import CompiledNode
from Quorvel.core.JumpNode import JumpNode
tabs = {"Main": [
    CompiledNode(id_in_grid=1, name="BEGIN", parameters={}, outputs={}, ctx_args={}),
    CompiledNode(id_in_grid=2, name="Log", parameters={"Message": {"is_connected": False, "value": )") +
               value_literal + R"(}}, outputs={}, ctx_args={}),
    JumpNode(id_in_grid=-2, name="Jump", parameters={}, outputs={}, ctx_args={"target_id": -2, "target_kind": "index"}),
]}
tabs["Main"][0].node_role = "begin"
)",
           scope);
  return scope["tabs"];
}

TEST(ExecutionScriptGenerator, WritesTheScriptFromTheEmbeddedInterpreter) {
  // Taken first so that it is released last, after the Python objects are gone.
  py::gil_scoped_acquire gil;
  TempDir dir;
  const auto out = dir.path() / "generated_script.py";
  generate_execution_script(one_tab("'hi'"), py::dict(), py::none(), out.string());
  const std::string text = read_text(out);
  EXPECT_NE(text.find("    res_2 = node_2.execute(**{'Message': 'hi', '_variables': variables})\n    pass\n"),
            std::string::npos);
  // The last 21 characters are a newline, four spaces and the 16 of the call, so nothing may
  // follow it.
  EXPECT_EQ(text.substr(text.size() - 21), "\n    main_execution()");
}

TEST(ExecutionScriptGenerator, ValueWithoutLiteralFormRaisesAndKeepsTheEarlierScript) {
  py::gil_scoped_acquire gil;
  TempDir dir;
  const auto out = dir.path() / "generated_script.py";
  testing::write_text(out, "earlier");
  try {
    generate_execution_script(one_tab("object()"), py::none(), py::none(), out.string());
    FAIL() << "expected a Python ValueError";
  } catch (py::error_already_set& e) {
    EXPECT_TRUE(e.matches(PyExc_ValueError)) << e.what();
  }
  // The old text surviving shows that a failed generation leaves the existing file untouched.
  EXPECT_EQ(read_text(out), "earlier");
}

}  // namespace
}  // namespace quorvel
