// A value given to a port is kept or refused with a message naming the port
// and its type; nothing the port would drop is taken.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace py = pybind11;
using json = ordered_json;

// Entries of extra are written last, so they win over the defaults: {"editable", false} replaces
// the true set here, while a key such as data_structure is simply added. Unless extra says
// otherwise, the port accepts its own type alone.
json parameter(const std::string& name, const std::string& type, json extra = json::object()) {
  json def = {{"name", name}, {"type", type}, {"authorized_types", json::array({type})}, {"editable", true}};
  for (auto& [key, value] : extra.items()) def[key] = value;
  return def;
}

std::shared_ptr<NodeLogic> node_with(json parameters, json outputs = json::array()) {
  return NodeLogic::create(3, {{"id", "test_node"},
                               {"name", "Test"},
                               {"type", "default.testing.test_node"},
                               {"main_input", true},
                               {"main_output", true},
                               {"parameters", parameters},
                               {"fields", json::array()},
                               {"outputs", outputs}});
}

// The tests build, compare and print Python objects, so the GIL is taken before a test body starts
// and given back only after its locals are gone.
class PortValueRefusalTest : public ::testing::Test {
 protected:
  py::gil_scoped_acquire gil;
};

TEST_F(PortValueRefusalTest, KeptOrRefusedWithTheReason) {
  auto node = node_with(json::array({
      parameter("count", "int"),
      parameter("ratio", "float"),
      parameter("mode", "string", {{"authorized_values", json::array({"fast", "slow"})}}),
      parameter("any", "wildcard"),
      parameter("items", "int", {{"data_structure", "array"}}),
      parameter("fixed", "int", {{"editable", false}}),
      parameter("table", "dict"),
  }));
  struct Case {
    // The port is looked up by this name, so rows naming the same port work on the same value one
    // after the other.
    const char* port;
    py::object value;
    // Empty means the value must be kept; otherwise this is the whole message, compared word for
    // word.
    std::optional<std::string> refusal;
    // Refused rows leave this as a null object, which is harmless because the loop reads it only
    // when refusal is empty.
    py::object kept;  // the port's value after set_value_checked, when kept
  };
  // Kept values are converted, not just stored: 4.9 becomes 4 by dropping the fraction, "1,5" is
  // read with a decimal comma as 1.5, and the text "[1, 2]" turns into a real list on the wildcard
  // port.
  const std::vector<Case> cases = {
      {"count", py::str("12"), std::nullopt, py::int_(12)},
      {"count", py::float_(4.9), std::nullopt, py::int_(4)},
      {"count", py::str("abc"),
       "Parameter 'count' of type 'int' cannot take the value 'abc': invalid literal for int() with base 10: 'abc'",
       {}},
      {"count", py::none(), "Parameter 'count' of type 'int' cannot take the value None: int() argument must be a "
                            "string, a bytes-like object or a real number, not 'NoneType'",
       {}},
      {"ratio", py::str("1,5"), std::nullopt, py::float_(1.5)},
      {"mode", py::str("slow"), std::nullopt, py::str("slow")},
      {"mode", py::str("medium"),
       "Parameter 'mode' of type 'string' cannot take the value 'medium': it is not one of its allowed values "
       "['fast', 'slow']",
       {}},
      {"any", py::str("[1, 2]"), std::nullopt, py::eval("[1, 2]")},
      {"items", py::eval("[1, 2]"),
       "Parameter 'items' of type 'int' (array) has no value editor: only a wire can give it a value, so [1, 2] "
       "would be lost",
       {}},
      {"fixed", py::int_(3),
       "Parameter 'fixed' of type 'int' has no value editor: only a wire can give it a value, so 3 would be lost",
       {}},
      {"table", py::eval("{'k': 1}"),
       "Parameter 'table' of type 'dict' has no value editor: only a wire can give it a value, so {'k': 1} would "
       "be lost",
       {}},
  };
  for (const auto& c : cases) {
    auto port = node->get_parameter_by_name(c.port);
    ASSERT_TRUE(port) << c.port;
    // Read before the attempt, so a refusal can be shown to change nothing: 'count' holds 4 after
    // its second row and must still hold 4 after "abc" and None.
    py::object before = port->get_value();
    // Asking for the refusal comes first and must agree with what set_value_checked then does with
    // the same value.
    EXPECT_EQ(port->value_refusal(c.value), c.refusal) << c.port << " " << std::string(py::repr(c.value));
    if (c.refusal) {
      EXPECT_THROW(port->set_value_checked(c.value), PortValueRefusedError) << c.port;
      EXPECT_TRUE(port->get_value().equal(before)) << c.port;
    } else {
      port->set_value_checked(c.value);
      EXPECT_TRUE(port->get_value().equal(c.kept)) << c.port << " holds " << std::string(py::repr(port->get_value()));
    }
  }
}

TEST_F(PortValueRefusalTest, AWiredPortKeepsWhatItsTypeTakes) {
  auto source = node_with(json::array(), json::array({parameter("out", "int", {{"data_structure", "array"}})}));
  // Same definition as the 'items' port that refuses [1, 2] in the table test; the wire made below
  // is the only difference that matters.
  auto target = node_with(json::array({parameter("items", "int", {{"data_structure", "array"}})}));
  auto out = source->get_output_by_name("out");
  auto items = target->get_parameter_by_name("items");
  // The wire is made directly on the ports, since these nodes belong to no graph and have no undo
  // stack.
  out->set_connection(true)->connect_ports(items);
  EXPECT_EQ(items->value_refusal(py::eval("[1, 2]")), std::nullopt);
  items->set_value_checked(py::eval("[1, 2]"));
  EXPECT_TRUE(items->get_value().equal(py::eval("[1, 2]")));
}

}  // namespace
}  // namespace quorvel
