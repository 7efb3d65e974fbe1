// The workspace's variables: the save/load dictionary, naming, and the lines
// a bad record or a failed value prints.

#include <QSignalSpy>
#include <functional>
#include <sstream>

#include "core/variables_model.h"
#include "foundation/json_writer.h"
#include "cout_capture.h"
#include "test_support.h"

namespace quorvel {
namespace {

using json = ordered_json;
namespace py = pybind11;

using testing::CoutCapture;

// Follows VariablesModel from adding rows to writing them: the sidebar dictionary and its reload,
// unique names, reported failures, row signals, and the record texts that a project save reuses.
// typed() makes the value for a row; without an expression it passes a null object, and the type
// supplies its default. The later tests produce the same text in two ways, from the records the
// rows keep and from a fresh dump, so that a kept text gone stale shows as a difference. Where a
// printed line is checked, a CoutCapture is set up before the call that prints it.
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
  // The keys are collected in sequence because ordered_json keeps insertion order, which is the
  // order they have in the file. Comparing the vector pins that order, not just the set of names.
  std::vector<std::string> keys;
  for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"var_name", "var_type_str", "data_structure", "value", "selected",
                                             "unique_id", "is_readonly", "description"}));
  EXPECT_EQ(first["value"], 5);
  EXPECT_EQ(saved["variables"][1]["value"], json::parse("[1.5, 2.5]"));

  VariablesModel other;
  // A row that must be gone after the load, which replaces the rows and does not add to them.
  other.add_variable(typed("string", "single"), "stale");
  other.load_sidebar_from_json(saved);
  ASSERT_EQ(other.get_variable_names(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(other.get_variable_by_name("x")->description, "the x");
  EXPECT_EQ(other.get_variable_by_name("y")->description, "");
  // The saved unique_id is not taken over: a loaded row has an identity of its own. That is why
  // the ids are erased on both sides before the comparison below.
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
  // Each of these is empty or false as a Python value and counts as nothing to load, so the
  // existing row stays.
  for (const char* nothing : {"null", "{}", "false", "0", "\"\"", "[]"}) {
    model.load_sidebar_from_json(json::parse(nothing));
    EXPECT_EQ(model.get_variable_count(), 1) << nothing;
  }
  // A list with content is not a sidebar. It throws before any row is removed, as the next check
  // shows.
  EXPECT_THROW(model.load_sidebar_from_json(json::parse("[1]")), std::invalid_argument);
  EXPECT_EQ(model.get_variable_names(), (std::vector<std::string>{"keep"}));
  // Variables that are not a list: the rows of the project before go, the
  // member is named and written back.
  model.load_sidebar_from_json(json::parse(R"({"variables": 3})"));
  EXPECT_EQ(model.get_variable_count(), 0);
  // The unreadable 3 is kept as a record and written back inside a list, so saving again does not
  // lose it.
  EXPECT_EQ(model.get_sidebar_json()["variables"], json::array({3}));
  ASSERT_EQ(model.load_problems().size(), 1u);
  EXPECT_NE(model.load_problems()[0].find("'variables' is not a list"), std::string::npos);
  // A proper load also drops the record kept by the load before, and without a saved counter it
  // stands at -1.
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
  // The first record has neither a structure nor a value. Its failure does not end the load, since
  // the two after it report lines of their own.
  EXPECT_NE(out.text().find("Error loading variable bad: "), std::string::npos) << out.text();
  // A type this program does not know keeps its record, value and all.
  EXPECT_NE(out.text().find("Error loading variable odd: its type 'qwzx' is not known"), std::string::npos)
      << out.text();
  // A record without its value is kept as it is too: no value is made up.
  EXPECT_NE(out.text().find("Error loading variable arr: its 'value' is missing"), std::string::npos) << out.text();
  // None of the three became a row, yet all three are written back below in their old order.
  EXPECT_TRUE(model.get_variable_names().empty());
  const json kept = model.get_sidebar_json()["variables"];
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1],
            json::parse(R"({"var_name": "odd", "var_type_str": "qwzx", "data_structure": "single", "value": {"k": 1}})"));
  EXPECT_EQ(kept[2], json::parse(R"({"var_name": "arr", "var_type_str": "int", "data_structure": "array"})"));
  EXPECT_EQ(model.load_problems().size(), 3u);
  // The counter is taken from the file even though no row could be made.
  EXPECT_EQ(model.var_counter(), 3);
}

TEST(VariablesModel, NamesStayUnique) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  EXPECT_EQ(model.add_variable(typed("int", "single"))->name(), "Variable_0");
  model.add_variable(typed("int", "single"), "Variable_2");
  // The next automatic name goes past the one given by hand; the gap at 1 is not filled.
  EXPECT_EQ(model.add_variable(typed("int", "single"))->name(), "Variable_3");
  EXPECT_THROW(model.add_variable(typed("int", "single"), "Variable_0"), std::invalid_argument);
  // A name already in use gets a numbered suffix; asking for it adds no row.
  EXPECT_EQ(model.free_name("Variable_0"), "Variable_0_1");
  // Lookup minds upper and lower case, and a miss gives null.
  EXPECT_EQ(model.get_variable_by_name("variable_0"), nullptr);
  model.clear_all_variables();
  // Clearing starts the numbering over.
  EXPECT_EQ(model.add_variable(typed("int", "single"))->name(), "Variable_0");
}

TEST(VariablesModel, ValueUpdatesReportTheirFailures) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  model.add_variable(typed("int", "single", "1"), "n");
  CoutCapture out;
  // A wrong name is reported in a printed line, not by an exception.
  model.update_variable_value("missing", py::int_(3));
  // A dict cannot become an int. The failure is caught and printed, and the row takes the 4 that
  // follows.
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
  // The spies are attached after the row is added, so they count only what the calls below cause.
  QSignalSpy types(&model, &VariablesModel::variable_type_changed);
  QSignalSpy structures(&model, &VariablesModel::variable_structure_changed);
  QSignalSpy destroyed(&model, &VariablesModel::variable_destroyed);
  v->set_type("float");
  v->set_structure("array");
  ASSERT_EQ(types.count(), 1);
  // For a type change, argument 1 is the old type and argument 2 the new one.
  EXPECT_EQ(types[0][1].toString(), "int");
  EXPECT_EQ(types[0][2].toString(), "float");
  EXPECT_EQ(structures[0][1].toString(), "array");
  // The test still holds `v`, so the signal comes from the removal and not from the end of the
  // object.
  model.delete_variable(v);
  EXPECT_EQ(destroyed.count(), 1);
  EXPECT_EQ(model.get_variable_count(), 0);
}

// The text of the sidebar rows in a document laid out as a project file: from
// the records each row keeps (as a save writes them) or built afresh.
std::string sidebar_file_text(const VariablesModel& model, bool kept) {
  if (!kept) {
    json sidebar = {{"variables", model.get_sidebar_json()["variables"]}};
    // Counts the rows here as the kept side does, so the two texts can differ only in what the
    // rows write.
    sidebar["var_counter"] = sidebar["variables"].size();
    return dump_json(json{{"sidebar", sidebar}}, JSON_PROJECT_FILE);
  }
  // In "variables" of "sidebar": three levels deep.
  auto records = model.get_file_records(3);
  // spliced_value() marks the place in the frame where the callback below writes the array.
  const json sidebar = {{"variables", spliced_value()}, {"var_counter", records.count()}};
  const std::string frame = dump_json(json{{"sidebar", sidebar}}, JSON_PROJECT_FILE, [&](std::string& out, int depth) {
    records.array.write_frame(out, JSON_PROJECT_FILE, depth);
  });
  // Puts the frame and the row texts together into the complete document.
  return join_pieces(text_pieces(frame, records.array));
}

// Every road by which what a row writes can change, each after two saves
// that kept the rows' texts: the next save writes what a fresh one writes.
TEST(VariablesModel, AKeptRecordTextFollowsEveryChangeOfItsVariable) {
  py::gil_scoped_acquire gil;
  // A class defined in Python saves a form of its own, which may change
  // while the stored object stays the same.
  py::dict scope;
  py::exec(R"(
from Quorvel.core.variable_types.int_type import IntType
class Scaled(IntType):
    factor = 1
    def get_json_value(self):
        return self.value * Scaled.factor
)",
           scope);
  struct Road {
    const char* name;
    // Runs after the second save. It must alter something that is written, or the road stops at
    // ASSERT_NE.
    std::function<void(VariablesModel&)> change;
    // What stands before the first save.
    std::function<void(VariablesModel&)> prepare = nullptr;
  };
  // Looks the row up by name at each use, as some roads replace the rows.
  auto row = [](VariablesModel& model, const char* name) { return model.get_variable_by_name(name); };
  // Makes the row write "seven" while its typed value is still 7. Used as `prepare`, it is there
  // from the first save, so setting the very same object again must still change the text.
  const auto keep_seven = [&](VariablesModel& m) { row(m, "n")->keep_stored_value("seven"); };
  // Many roads go round the row's own setters or keep the same object, so neither a flag set in
  // set_value() nor a comparison of object identity would notice them. Comparing values is not
  // enough either: -0.0 equals 0.0 but is written differently. The class factor changes what "p"
  // saves from 7 to 21 without touching any row.
  const std::vector<Road> roads = {
      {"the model's value update", [&](VariablesModel& m) { m.update_variable_value("n", py::int_(8)); }},
      {"the row's value", [&](VariablesModel& m) { row(m, "n")->set_value(py::int_(9)); }},
      {"the typed value's own setter", [&](VariablesModel& m) { row(m, "n")->var_type()->set_value(py::int_(10)); }},
      {"the typed value's raw value", [&](VariablesModel& m) { row(m, "n")->var_type()->set_raw_value(py::int_(11)); }},
      {"Python's value attribute", [&](VariablesModel& m) {
         // The cast hands Python the same typed value, so setting the attribute changes the row's
         // value without a call on the row.
         py::cast(row(m, "s")->var_type()).attr("value") = py::str("other");
       }},
      {"a list grown in place", [&](VariablesModel& m) { row(m, "xs")->var_type()->raw_value().attr("append")(3.5); }},
      {"a list item replaced in place",
       [&](VariablesModel& m) { row(m, "xs")->var_type()->raw_value().attr("__setitem__")(0, 7.25); }},
      {"0.0 to -0.0, equal as JSON", [&](VariablesModel& m) { row(m, "f")->set_value(py::float_(-0.0)); }},
      {"a value without JSON form", [&](VariablesModel& m) {
         // The row can no longer be saved and drops out of the file, so the kept text must lose it
         // as well.
         row(m, "n")->var_type()->set_raw_value(py::eval("object()"));
       }},
      {"the type", [&](VariablesModel& m) { row(m, "n")->set_type("string"); }},
      {"the structure", [&](VariablesModel& m) { row(m, "n")->set_structure("array"); }},
      {"the type string in place", [&](VariablesModel& m) { row(m, "n")->var_type()->set_type_str("float"); }},
      {"the structure string in place",
       [&](VariablesModel& m) { row(m, "n")->var_type()->set_data_structure("array"); }},
      {"the name", [&](VariablesModel& m) { row(m, "n")->set_name("renamed"); }},
      {"the description", [&](VariablesModel& m) { row(m, "s")->description = "now described"; }},
      {"the selection", [&](VariablesModel& m) { row(m, "s")->selected = true; }},
      {"the name's edit", [&](VariablesModel& m) { row(m, "s")->is_readonly = false; }},
      {"a stored value kept by a load", keep_seven},
      {"the same object set again over a kept stored value",
       [&](VariablesModel& m) { row(m, "n")->set_value(row(m, "n")->var_type()->raw_value()); }, keep_seven},
      {"a type class's own saved form", [&](VariablesModel&) { scope["Scaled"].attr("factor") = 3; }},
      {"the order", [&](VariablesModel& m) {
         // Holds the row while it is out of the model. No record changes here, only the order: "s"
         // goes from fourth place to first.
         auto moved = row(m, "s");
         m.take_variable(moved);
         m.insert_variable(moved, 0);
       }},
      {"a row removed", [&](VariablesModel& m) { m.delete_variable(row(m, "f")); }},
      {"a row added", [&](VariablesModel& m) { m.add_variable(typed("bool", "single", "True"), "b"); }},
      {"a load", [&](VariablesModel& m) {
         json saved = m.get_sidebar_json();
         // Changes the first row from 7 to 123 in the saved data. The load then makes new rows, so
         // no text kept by the old ones may be used.
         saved["variables"][0]["value"] = 123;
         m.load_sidebar_from_json(saved);
       }},
      {"a load with a record it cannot read", [&](VariablesModel& m) {
         json saved = m.get_sidebar_json();
         // A type that cannot be read. The record is kept as it is, and the file then has six
         // entries: five rows and this one.
         saved["variables"].push_back({{"var_name", "odd"}, {"var_type_str", "qwzx"}, {"value", {{"k", 1}}}});
         m.load_sidebar_from_json(saved);
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    // The class is shared by all roads, and one of them leaves the factor at 3. Without this reset
    // the roads after it would start from 21.
    scope["Scaled"].attr("factor") = 1;
    // Held while its row lives: its overrides are those of this object.
    const py::object scaled = scope["Scaled"]("int", "single", 7);
    VariablesModel model;
    model.add_variable(typed("int", "single", "7"), "n");
    model.add_variable(typed("float", "array", "[1.5, 2.5]"), "xs");
    model.add_variable(typed("float", "single", "0.0"), "f");
    model.add_variable(typed("string", "single", "'text'"), "s");
    model.add_variable(scaled.cast<VariableType::Ptr>(), "p");
    // Has to come before the first text is taken, so that what it sets belongs to the state the
    // saves keep.
    if (road.prepare) road.prepare(model);
    CoutCapture out;
    const std::string before = sidebar_file_text(model, false);
    // The first save keeps each row's text; the second gives it again.
    ASSERT_EQ(sidebar_file_text(model, true), before);
    // This save can use the texts kept by the first, and it must not differ from it.
    ASSERT_EQ(sidebar_file_text(model, true), before);
    road.change(model);
    const std::string fresh = sidebar_file_text(model, false);
    // A fatal guard: if the fresh text had not changed, a stale kept text would pass the next
    // check.
    ASSERT_NE(fresh, before) << "the road changed nothing that is written";
    EXPECT_EQ(sidebar_file_text(model, true), fresh);
  }
}

// A row's record is written without building its object first: for every
// built-in type and structure, with a name and description that need
// escaping, the text is the dump of its record object at each depth.
TEST(VariablesModel, EveryTypesRecordTextIsTheDumpOfItsRecord) {
  py::gil_scoped_acquire gil;
  const char* structures[] = {"single", "array", "dict"};
  // Paired with `structures` by index. The null for "single" leaves each type its default, and the
  // other two mix nesting, non-ASCII text, None and numbers.
  const char* values[] = {nullptr, "[1, 'd\u00e9j\u00e0', {'k': [None, 2.5]}]", "{'a': {'b': []}, 'c': True}"};
  int written = 0;
  for (const auto& type_str : variable_type_factory().type_strings())
    for (size_t s = 0; s < std::size(structures); ++s) {
      SCOPED_TRACE(type_str + " " + structures[s]);
      VariablesModel model;
      Variable::Ptr row;
      try {
        // typed() runs before add_variable(), so when it throws, no row has been added and the
        // name is still free for the second attempt.
        row = model.add_variable(typed(type_str.c_str(), structures[s], values[s]), "n\u00e4me \"q\"\t" + type_str);
      } catch (const std::exception&) {
        // a type that takes no such value keeps its default
        row = model.add_variable(typed(type_str.c_str(), structures[s]), "n\u00e4me \"q\"\t" + type_str);
      }
      // Holds a newline, a backslash and a control character, which JSON must escape, and a
      // character outside ASCII.
      row->description = "line\nnext \\ \u2603 \x01";
      // True in one round of three, so both forms of the flag are written.
      row->selected = s == 1;
      ordered_json record;
      try {
        // Done first to find the rows without a JSON form. They are skipped and not counted as
        // written.
        record = row->get_variable_json();
      } catch (const std::invalid_argument&) {
        continue;  // no JSON form: left out of the file, tested below
      }
      // Depth 3 is where rows stand in the project file; depth 0 is a record by itself.
      // Indentation depends on the depth, so a text made for one does not fit the other.
      for (int depth : {0, 3}) {
        const std::string dumped = dump_json_at(record, JSON_PROJECT_FILE, depth);
        EXPECT_EQ(row->file_record_text(depth), dumped) << depth;
        // The item form is the record followed by the separator, ready to be joined with the next
        // one.
        EXPECT_EQ(row->file_item_text(depth), dumped + item_separator_at(JSON_PROJECT_FILE, depth)) << depth;
      }
      ++written;
    }
  // Guards against a loop that skips nearly everything. With 22 types and 3 structures there are
  // 66 rounds, and more than 22 written means that more than one structure was covered.
  EXPECT_GT(written, 22);
}

TEST(VariablesModel, ARowWithoutJsonFormIsLeftOutOfTheFileWithItsLine) {
  py::gil_scoped_acquire gil;
  VariablesModel model;
  model.add_variable(typed("int", "single", "1"), "a");
  // The raw setter takes the object without converting it, so an int row ends up with a value that
  // JSON cannot hold.
  model.add_variable(typed("int", "single", "2"), "b")->var_type()->set_raw_value(py::eval("object()"));
  CoutCapture out;
  const auto records = model.get_file_records(1);
  // Fatal, because record(0) is read below.
  ASSERT_EQ(records.count(), 1u);
  EXPECT_NE(out.text().find("Error saving variable b: "), std::string::npos) << out.text();
  // The row that can be saved is unaffected by its neighbour: its text parses back to its sidebar
  // record.
  EXPECT_EQ(json::parse(records.record(0)), model.get_sidebar_json()["variables"][0]);
}

}  // namespace
}  // namespace quorvel
