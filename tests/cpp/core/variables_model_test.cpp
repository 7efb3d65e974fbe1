// The workspace's variables: the save/load dictionary, naming, and the lines
// a bad record or a failed value prints.

#include <QSignalSpy>
#include <sstream>

#include "core/variables_model.h"
#include "cout_capture.h"
#include "test_support.h"

namespace quorvel {
namespace {

using json = ordered_json;
namespace py = pybind11;

using testing::CoutCapture;

VariableType::Ptr typed(const char* type, const char* structure, const char* python_value = nullptr) {
  return variable_type_factory().create(type, structure,
                                        python_value ? py::eval(python_value) : py::object());
}

TEST(VariablesModel, SavesAndLoadsTheSidebarDictionary) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  EXPECT_EQ(model.get_sidebar_json().dump(), R"({"variables":[],"var_counter":-1})");
  auto x = model.add_variable(typed("int", "single", "5"), "x");
  x->description = "the x";
  model.add_variable(typed("float", "array", "[1.5, 2.5]"), "y");
  json saved = model.get_sidebar_json();
  ASSERT_EQ(saved["variables"].size(), 2u);
  const auto& first = saved["variables"][0];
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"var_name", "var_type_str", "data_structure", "value", "selected",
                                             "unique_id", "is_readonly", "description"}));
  EXPECT_EQ(first["value"], 5);
  EXPECT_EQ(saved["variables"][1]["value"], json::parse("[1.5, 2.5]"));

  VariablesModel other;
  other.add_variable(typed("string", "single"), "stale");
  other.load_sidebar_from_json(saved);
  ASSERT_EQ(other.get_variable_names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(other.get_variable_by_name("x")->description, "the x");
  EXPECT_EQ(other.get_variable_by_name("y")->description, "");
  EXPECT_NE(other.get_variable_by_name("x")->unique_id(), x->unique_id());
  EXPECT_EQ(other.var_counter(), saved["var_counter"]);
  json reloaded = other.get_sidebar_json();
  for (size_t i = 0; i < 2; ++i) {
    reloaded["variables"][i].erase("unique_id");
    saved["variables"][i].erase("unique_id");
  }
  EXPECT_EQ(reloaded, saved);
}

TEST(VariablesModel, LoadingNothingChangesNothingAndBadInputLosesNoRow) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  model.add_variable(typed("int", "single"), "keep");
  for (const char* nothing : {"null", "{}", "false", "0", "\"\"", "[]"}) {
    model.load_sidebar_from_json(json::parse(nothing));
    EXPECT_EQ(model.get_variable_count(), 1) << nothing;
  }
  EXPECT_THROW(model.load_sidebar_from_json(json::parse("[1]")), std::invalid_argument);
  EXPECT_EQ(model.get_variable_names(), (std::vector<std::string>{"keep"}));
  // Variables that are not a list: the rows of the project before go, the
  // member is named and written back.
  model.load_sidebar_from_json(json::parse(R"({"variables": 3})"));
  EXPECT_EQ(model.get_variable_count(), 0);
  EXPECT_EQ(model.get_sidebar_json()["variables"], json::array({3}));
  ASSERT_EQ(model.load_problems().size(), 1u);
  EXPECT_NE(model.load_problems()[0].find("'variables' is not a list"), std::string::npos);
  model.load_sidebar_from_json(json::parse(R"({"variables": []})"));
  EXPECT_EQ(model.get_variable_count(), 0);
  EXPECT_EQ(model.var_counter(), -1);
}

TEST(VariablesModel, OneBadRecordIsSkippedWithItsName) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  CoutCapture out;
  model.load_sidebar_from_json(json::parse(R"({"variables": [
      {"var_name": "bad", "var_type_str": "int"},
      {"var_name": "odd", "var_type_str": "qwzx", "data_structure": "single", "value": {"k": 1}},
      {"var_name": "arr", "var_type_str": "int", "data_structure": "array"}], "var_counter": 3})"));
  EXPECT_NE(out.text().find("Error loading variable bad: "), std::string::npos) << out.text();
  // A type this program does not know keeps its record, value and all.
  EXPECT_NE(out.text().find("Error loading variable odd: its type 'qwzx' is not known"), std::string::npos)
      << out.text();
  EXPECT_EQ(model.get_variable_names(), (std::vector<std::string>{"arr"}));
  EXPECT_EQ(model.get_variable_by_name("arr")->get_variable_json()["value"], json::array());
  EXPECT_EQ(model.get_sidebar_json()["variables"].back(),
            json::parse(R"({"var_name": "odd", "var_type_str": "qwzx", "data_structure": "single", "value": {"k": 1}})"));
  EXPECT_EQ(model.load_problems().size(), 2u);
  EXPECT_EQ(model.var_counter(), 3);
}

TEST(VariablesModel, NamesStayUnique) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  EXPECT_EQ(model.add_variable(typed("int", "single"))->name(), "Variable_0");
  model.add_variable(typed("int", "single"), "Variable_2");
  EXPECT_EQ(model.add_variable(typed("int", "single"))->name(), "Variable_3");
  EXPECT_THROW(model.add_variable(typed("int", "single"), "Variable_0"), std::invalid_argument);
  EXPECT_EQ(model.free_name("Variable_0"), "Variable_0_1");
  EXPECT_EQ(model.get_variable_by_name("variable_0"), nullptr);
  model.clear_all_variables();
  EXPECT_EQ(model.add_variable(typed("int", "single"))->name(), "Variable_0");
}

TEST(VariablesModel, ValueUpdatesReportTheirFailures) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  model.add_variable(typed("int", "single", "1"), "n");
  CoutCapture out;
  model.update_variable_value("missing", py::int_(3));
  model.update_variable_value("n", py::dict());
  model.update_variable_value("n", py::int_(4));
  EXPECT_NE(out.text().find("Variable 'missing' not found."), std::string::npos);
  EXPECT_NE(out.text().find("Failed to update value for variable 'n': "), std::string::npos);
  EXPECT_EQ(model.get_variable_by_name("n")->var_type()->get_value().cast<int>(), 4);
}

TEST(VariablesModel, RowSignalsReachTheModel) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  auto v = model.add_variable(typed("int", "single"), "n");
  QSignalSpy types(&model, &VariablesModel::variable_type_changed);
  QSignalSpy structures(&model, &VariablesModel::variable_structure_changed);
  QSignalSpy destroyed(&model, &VariablesModel::variable_destroyed);
  v->set_type("float");
  v->set_structure("array");
  ASSERT_EQ(types.count(), 1);
  EXPECT_EQ(types[0][1].toString(), "int");
  EXPECT_EQ(types[0][2].toString(), "float");
  EXPECT_EQ(structures[0][1].toString(), "array");
  model.delete_variable(v);
  EXPECT_EQ(destroyed.count(), 1);
  EXPECT_EQ(model.get_variable_count(), 0);
}

}  // namespace
}  // namespace quorvel
