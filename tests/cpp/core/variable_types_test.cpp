// The typed values as the C++ model uses them: JSON forms, conversions (checked
// against a separate /usr/bin/python3 process), in-node editor choice, and
// lifetimes across the GIL.

#include <QLoggingCategory>
#include <QProcess>
#include <thread>

#include "core/variable_types/VariableType.h"
#include "core/variable_types/bytes_type.h"
#include "core/variable_types/dict_type.h"
#include "core/variable_types/python_values.h"
#include "foundation/python_repr.h"
#include "test_support.h"

namespace quorvel {
namespace {

using json = ordered_json;

// Checks typed values made by the shared factory: the lines they print, their JSON form, the
// conversion of input, the choice of in-node editor, and their release without the GIL. Inputs are
// mostly Python expressions run through eval(), and results are compared by repr(), which tells 1
// from 1.0 and True where Python's equality does not. Python objects are made only after the GIL
// is taken, and the scope is declared ahead of them so that they are destroyed while it is still
// held. The conversion test takes its expected results from a separate python3 process.
VariableTypeFactory& factory() { return variable_type_factory(); }

// A list or dict expression gives a new object at each call, so the value put in and the value
// compared against share nothing.
py::object eval(const std::string& expression) { return py::eval(expression); }

std::string repr_of(const py::object& value) { return py::repr(value).cast<std::string>(); }

// What Debian's python3 prints for each line of `program` run once per input.
std::vector<std::string> run_python3(const std::string& program) {
  QProcess child;
  child.start("/usr/bin/python3", {"-c", QString::fromStdString(program)});
  // False on a timeout of 60 seconds or a failed start. The check is not fatal, so the function
  // still returns what it read and the caller has to check the number of lines.
  EXPECT_TRUE(child.waitForFinished(60000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  std::vector<std::string> lines;
  // The newline after the last print leaves an empty last piece, which is dropped. This holds only
  // while no printed line is itself empty; repr('') is two quote characters, so it counts.
  for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) lines.push_back(line.toStdString());
  return lines;
}

// The interpreter's sys.stdout, put back when the test ends.
struct KeptStdout {
  // Must stay ahead of `kept`, which is read from it: members are initialised in the order they
  // are declared.
  py::module_ sys = py::module_::import("sys");
  py::object kept = sys.attr("stdout");
  ~KeptStdout() { sys.attr("stdout") = kept; }
};

// A line goes to sys.stdout as it stands when it is printed (a run or a test
// replaces it), whole, in the order printed; with no stdout it goes nowhere.
TEST(VariableTypeLines, PrintedToTheCurrentStdout) {
  py::gil_scoped_acquire gil;
  KeptStdout restore;
  py::module_& sys = restore.sys;
  py::object first = py::module_::import("io").attr("StringIO")();
  sys.attr("stdout") = first;
  variable_types::print_line("one");
  // The two escaped bytes are one accented letter in UTF-8. They must come back from getvalue() as
  // the same bytes.
  variable_types::print_line("caf\xc3\xa9 two");
  py::object second = py::module_::import("io").attr("StringIO")();
  sys.attr("stdout") = second;
  variable_types::print_line("three");
  // Read after the switch, so this also shows that "three" did not go to the old stream.
  EXPECT_EQ(first.attr("getvalue")().cast<std::string>(), "one\ncaf\xc3\xa9 two\n");
  EXPECT_EQ(second.attr("getvalue")().cast<std::string>(), "three\n");
  // Python itself uses None as sys.stdout when a program has no console.
  sys.attr("stdout") = py::none();
  EXPECT_NO_THROW(variable_types::print_line("nowhere"));
}

// A diagnostic through the interpreter keeps its place among the lines
// printed there, and goes when the diagnostic category is off.
TEST(VariableTypeLines, ADiagnosticIsPrintedInPlaceWhileTheCategoryIsOn) {
  py::gil_scoped_acquire gil;
  KeptStdout restore;
  py::module_& sys = restore.sys;
  // Clears the filter rules when the test ends, also if it ends by an exception, so the
  // switched-off category does not leak into other tests.
  struct Rules {
    ~Rules() { QLoggingCategory::setFilterRules(QString()); }
  } rules_back;
  // With no rules all three lines appear in order. With the category off only the middle one is
  // missing.
  for (const auto& [rules, expected] : {std::pair{"", "one\ntwo\nthree\n"},
                                        std::pair{"quorvel.diagnostic=false", "one\nthree\n"}}) {
    QLoggingCategory::setFilterRules(QString::fromUtf8(rules));
    py::object out = py::module_::import("io").attr("StringIO")();
    sys.attr("stdout") = out;
    variable_types::print_line("one");
    variable_types::print_diagnostic_line("two");
    variable_types::print_line("three");
    EXPECT_EQ(out.attr("getvalue")().cast<std::string>(), expected) << rules;
  }
}

TEST(VariableTypeJson, SavedFormReadsBackAsTheSameValue) {
  py::gil_scoped_acquire gil;
  struct Case {
    const char* type;
    const char* structure;
    const char* value;  // Python expression
    json saved;
  };
  // Bytes are saved as hex pairs with spaces, so b'\x00\xff\x10' becomes "00 ff 10" and empty
  // bytes become an empty string. The channel's None is saved as null.
  const Case cases[] = {
      {"int", "single", "1000", 1000},
      {"float", "single", "120.0", 120.0},
      {"string", "single", "'héllo'", "héllo"},
      {"bool", "single", "True", true},
      {"bytes", "single", "b'\\x00\\xff\\x10'", "00 ff 10"},
      {"bytes", "array", "b''", ""},
      {"dict", "map", "{'a': [1, 2]}", json{{"a", {1, 2}}}},
      {"int", "array", "[1, 2]", json::array({1, 2})},
      {"channel", "single", "None", nullptr},
      {"excel_data", "single", "[[1, 'a']]", json::array({json::array({1, "a"})})},
  };
  for (const auto& c : cases) {
    auto value = factory().create(c.type, c.structure, eval(c.value));
    EXPECT_EQ(value->json_value(), c.saved) << c.type << " " << c.value;
    // Reads back the JSON just written, not the expected one. Comparing by repr() means 120.0 must
    // return as a float and not as 120.
    auto back = factory().create_from_json(c.type, c.structure, value->json_value());
    EXPECT_EQ(repr_of(back->get_value()), repr_of(eval(c.value))) << c.type << " " << c.value;
  }
}

TEST(VariableTypeJson, ValueWithoutJsonFormIsAClearError) {
  py::gil_scoped_acquire gil;
  // Creating the value succeeds; the error comes only when it is asked for its JSON form.
  auto handle = factory().create("network", "single", eval("object()"));
  EXPECT_THROW(handle->json_value(), std::invalid_argument);
  // Bytes have a JSON form as a value of type bytes, but not when nested inside a dict.
  auto nested = factory().create("dict", "single", eval("{'raw': b'x'}"));
  EXPECT_THROW(nested->json_value(), std::invalid_argument);
}

// Each input goes through a typed value here and through the builtin in a
// separate python3; both sides print repr() of the result or the error class.
TEST(VariableTypeConversions, AgreeWithDebiansPython3) {
  // Each entry is Python source used twice: pasted into the child's program and evaluated here.
  const std::vector<std::string> inputs = {
      "42", "-7", "3.9", "True", "' 12 '", "'1_000'", "'1__000'", "'12.5'", "'abc'", "''",
      "'0x10'", "'1e3'", "'-.5'", "'2,5'", "'inf'", "'nan'", "b'12'", "float('inf')", "None",
      "[1]", "1e16", "0.00001", "0.1", "{'k': 1}", "'it\\'s'", "10**400", "'1' * 5000",
  };
  // The order must match the tuple (int, float, str, bool) in the program, since results are
  // paired by line number alone.
  const std::vector<std::pair<std::string, std::string>> conversions = {
      {"int", "int"}, {"float", "float"}, {"string", "str"}, {"bool", "bool"}};
  std::string program = "inputs = [" ;
  for (const auto& input : inputs) program += input + ", ";
  program +=
      "]\n"
      "for convert in (int, float, str, bool):\n"
      "    for value in inputs:\n"
      "        try:\n"
      "            print(repr(convert(value)))\n"
      "        except Exception as error:\n"
      "            print(type(error).__name__)\n";
  const std::vector<std::string> expected = run_python3(program);
  // 27 inputs by 4 conversions make 108 lines. A fatal check, because the loops below index
  // `expected` without testing the bound.
  ASSERT_EQ(expected.size(), inputs.size() * conversions.size());

  // Taken only now, so the GIL is not held while waiting for the child.
  py::gil_scoped_acquire gil;
  size_t line = 0;
  for (const auto& [type, builtin] : conversions) {
    for (const auto& input : inputs) {
      // 'kept' is the result of no input, so finding it after set_value() means that the input was
      // refused without an exception.
      auto value = factory().create(type, "single", eval("'kept'"));
      std::string got;
      try {
        value->set_value(eval(input));
        got = repr_of(value->get_value());
        // Where the typed value quietly keeps what it had, as for int and 'abc', the builtin
        // raises ValueError. The marker is turned into that name so both sides can be compared.
        if (got == "'kept'") got = "ValueError";
      } catch (py::error_already_set& e) {
        // Reduces an exception to its class name, the same form the child prints.
        got = py::type::handle_of(e.value()).attr("__name__").cast<std::string>();
      }
      EXPECT_EQ(got, expected[line]) << type << "(" << input << ")";
      // Moves on after a mismatch too, so one wrong result does not shift the rest.
      ++line;
    }
  }
}

TEST(VariableTypeConversions, BadInputKeepsThePreviousValue) {
  py::gil_scoped_acquire gil;
  auto number = factory().create("int", "single", py::int_(5));
  // Text that is no number is refused silently, while None throws. Both leave the 5 in place.
  number->set_value(py::str("abc"));
  EXPECT_EQ(repr_of(number->get_value()), "5");
  EXPECT_THROW(number->set_value(py::none()), py::error_already_set);
  EXPECT_EQ(repr_of(number->get_value()), "5");

  // A number given to a bytes value asks for that many zero bytes. One above the limit gives empty
  // bytes instead.
  auto bytes = factory().create("bytes", "single", py::int_(BytesType::MAX_ZERO_BYTES + 1));
  EXPECT_EQ(repr_of(bytes->get_value()), "b''");
  // Text nested 200000 brackets deep must end in the empty dict and not exhaust the stack.
  auto nested = factory().create("dict", "single", py::str(std::string(200000, '[') + std::string(200000, ']')));
  EXPECT_EQ(repr_of(nested->get_value()), "{}");
}

TEST(VariableTypeRegistry, DuplicateAndFallback) {
  py::gil_scoped_acquire gil;
  // A factory of its own, so the registrations here do not reach the shared one.
  VariableTypeFactory own;
  own.register_class<DictType>("dict", "DictType");
  EXPECT_THROW(own.register_class<BytesType>("dict", "BytesType"), InvalidValueError);
  // The refused second registration must leave the first in force, so "dict" still makes a
  // DictType.
  auto made = own.create("dict");
  EXPECT_NE(dynamic_cast<DictType*>(made.get()), nullptr);
  // An unknown type is no error: the value keeps the unknown name and is read-only.
  auto fallback = own.create("no_such_type", "array");
  EXPECT_EQ(fallback->get_type_str(), "no_such_type");
  EXPECT_TRUE(fallback->readonly());

  VariableTypeFactory empty;
  // With nothing registered there is no fallback either, which is a different error from the bad
  // structure on the next line.
  EXPECT_THROW(empty.create("int"), InternalAssertionError);
  EXPECT_THROW(factory().create("int", "grid"), InvalidValueError);
  // Has to be raised when a built-in type is added.
  EXPECT_EQ(factory().type_strings().size(), 22u);
}

// One row of the editor table: a value, its own allowed values and the port's definition go in,
// and the chosen editor comes out. `options` is read according to `kind`: the list for a dropdown,
// the starting value for another editor, and not at all for none.
struct EditorCase {
  const char* type;
  const char* value;        // Python expression
  const char* authorized;   // instance's allowed values (Python expression)
  json port_def;
  NodeEditorKind kind;
  const char* style_key;
  const char* options;      // repr of the options, or the editor's starting value
};

TEST(VariableTypeEditors, InNodeEditorChoice) {
  py::gil_scoped_acquire gil;
  const json five = {{"authorized_values", {5}}};
  const json empty_list = {{"authorized_values", json::array()}};
  // The rows pin the precedence. The value's own list [1, 2] beats the port's [5]; an empty own
  // list falls back to the port's. An empty port list leaves an int its number editor but gives a
  // string an empty dropdown. A bool ignores both lists, and plain_text has an editor only when
  // there is a list.
  const EditorCase cases[] = {
      {"int", "3", "[1, 2]", five, NodeEditorKind::dropdown, "dropdown", "[1, 2]"},
      {"int", "3", "[]", five, NodeEditorKind::dropdown, "dropdown", "[5]"},
      {"int", "3", "None", empty_list, NodeEditorKind::int_editor, "int", "3"},
      {"int", "0", "None", nullptr, NodeEditorKind::int_editor, "int", "0"},
      {"float", "'x'", "None", json::object(), NodeEditorKind::float_editor, "float", "0.0"},
      {"float", "[1]", "None", nullptr, NodeEditorKind::float_editor, "float", "0.0"},
      {"string", "'a'", "['a', 'b']", {{"authorized_values", {"x"}}}, NodeEditorKind::dropdown, "dropdown", "['a', 'b']"},
      {"string", "'a'", "None", empty_list, NodeEditorKind::dropdown, "dropdown", "[]"},
      {"string", "0", "None", nullptr, NodeEditorKind::string_editor, "str", "''"},
      {"string", "'hi'", "None", {{"name", "x"}}, NodeEditorKind::string_editor, "str", "'hi'"},
      {"bool", "'False'", "[1]", five, NodeEditorKind::bool_editor, "bool", "True"},
      {"plain_text", "'a'", "None", nullptr, NodeEditorKind::none, "", ""},
      {"plain_text", "'a'", "None", {{"authorized_values", {"a", "b"}}}, NodeEditorKind::dropdown, "", "['a', 'b']"},
      {"channel", "None", "None", nullptr, NodeEditorKind::none, "", ""},
      {"execution", "''", "['go']", nullptr, NodeEditorKind::dropdown, "", "['go']"},
      {"bytes", "b''", "None", json::object(), NodeEditorKind::none, "", ""},
  };
  for (const auto& c : cases) {
    auto value = factory().create(c.type, "single", eval(c.value));
    value->set_authorized_values(eval(c.authorized));
    NodeEditorSpec spec = value->node_editor_spec(c.port_def);
    EXPECT_EQ(spec.kind, c.kind) << c.type << " " << c.value;
    EXPECT_EQ(spec.style_key, c.style_key) << c.type;
    if (c.kind == NodeEditorKind::dropdown) {
      EXPECT_EQ(repr_of(spec.options), c.options) << c.type;
    } else if (c.kind != NodeEditorKind::none) {
      EXPECT_EQ(repr_of(spec.editor_value()), c.options) << c.type << " " << c.value;
    }
  }
}

TEST(VariableTypeEditors, DropdownStartsWithTheValuesText) {
  py::gil_scoped_acquire gil;
  auto number = factory().create("float", "single", py::float_(2.0));
  number->set_authorized_values(eval("[1.5, 2.0]"));
  NodeEditorSpec spec = number->node_editor_spec();
  EXPECT_EQ(spec.current_text, "2.0");
  auto dict = factory().create("dict", "single", eval("{'k': 1}"));
  dict->set_authorized_values(eval("['x']"));
  // The dict is not among the options, yet its text is still what the dropdown starts with.
  EXPECT_EQ(dict->node_editor_spec().current_text, "{'k': 1}");
  auto none = factory().create("realtime_curve");
  none->set_authorized_values(eval("['a', 'b']"));
  EXPECT_EQ(none->node_editor_spec().current_text, "");
  // With no value to show, the text is empty but the editor's value is the first option.
  EXPECT_EQ(repr_of(none->node_editor_spec().editor_value()), "'a'");
}

TEST(VariableTypeEditors, EditableDefaultSeedsThroughTheEditorsConversion) {
  py::gil_scoped_acquire gil;
  struct Case {
    const char* type;
    const char* incoming;
    const char* held;
  };
  const Case cases[] = {
      {"int", "'12'", "12"},      {"int", "'abc'", "0"},    {"int", "None", "0"},
      {"float", "'2,5'", "2.5"},  {"float", "'x'", "0.0"},  {"float", "3", "3.0"},
      {"string", "None", "''"},   {"string", "7", "'7'"},   {"bool", "'no'", "True"},
      {"bool", "0", "False"},
  };
  for (const auto& c : cases) {
    NodeEditorSpec spec = factory().create(c.type)->node_editor_spec();
    // Takes what the editor holds and what arrives, and gives what it holds afterwards. '2,5'
    // becomes 2.5 with a decimal comma, 'abc' becomes 0, and 'no' is True because it is a
    // non-empty string.
    py::object held = spec.editor_value_after_set(spec.editor_value(), eval(c.incoming));
    EXPECT_EQ(repr_of(held), c.held) << c.type << " " << c.incoming;
  }
  auto choice = factory().create("string", "single", py::str("b"));
  choice->set_authorized_values(eval("['a', 'b']"));
  NodeEditorSpec spec = choice->node_editor_spec();
  EXPECT_EQ(repr_of(spec.editor_value_after_set(spec.editor_value(), eval("'a'"))), "'a'");
  // A dropdown takes only its own options: 'z' is not one, so 'b' stays.
  EXPECT_EQ(repr_of(spec.editor_value_after_set(spec.editor_value(), eval("'z'"))), "'b'");
}

TEST(VariableTypeEditors, WithoutUserInterfaceNoWidgetIsBuilt) {
  py::gil_scoped_acquire gil;
  // With a builder installed a widget could be built, and the expected errors would not come.
  if (panel_editor_builder(PanelEditorKind::line_edit)) GTEST_SKIP() << "editors installed";
  auto value = factory().create("string");
  EXPECT_THROW(value->get_editor_widget(py::none(), {}), NotImplementedError);
  EXPECT_THROW(factory().create("channel")->get_editor_widget(py::none(), {}), NotImplementedError);
  EXPECT_EQ(factory().create("plain_text")->create_editor_widget(json::object()), nullptr);
}

TEST(VariableTypeLifetime, DroppedWithoutTheGil) {
  // Declared outside the block so that it outlives the GIL scope that made it.
  VariableType::Ptr value;
  {
    py::gil_scoped_acquire gil;
    value = factory().create("dict", "single", eval("{'a': [1, 2, 3]}"));
  }
  // Moved into the lambda so that the last reference goes on a thread that never took the GIL. The
  // value holds Python objects, so releasing it there has to acquire the GIL by itself.
  std::thread([moved = std::move(value)]() mutable { moved.reset(); }).join();
  SUCCEED();
}

}  // namespace
}  // namespace quorvel
