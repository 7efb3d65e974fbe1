// Edit-time ports and fields, removal, port groups, write-back and reload,
// version upgrade and node-wide wire breaks, headless, against the node's
// saved definition.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QUndoCommand>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "core/port_logic.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace py = pybind11;
using json = ordered_json;

// Builds a minimal port entry. The keys of extra are written last, so they replace a default of
// the same name or are appended after the three base keys. With extra {"editable": true} the keys
// run name, type, authorized_types, editable.
json port(const std::string& name, const std::string& type, json extra = json::object()) {
  json def = {{"name", name}, {"type", type}, {"authorized_types", json::array({type})}};
  for (auto& [key, value] : extra.items()) def[key] = value;
  return def;
}

// The type is JSON rather than a string because a field's type may also be an object, such as
// {"type": "dropdown", "options": ["a", "b"]}. The display_name is filled in because a field
// definition without one is refused with MissingKeyError. As in port(), extra overrides the base
// keys.
json field(const std::string& name, json type, json extra = json::object()) {
  json def = {{"name", name}, {"type", type}, {"display_name", name + " label"}};
  for (auto& [key, value] : extra.items()) def[key] = value;
  return def;
}

// Both main ports are switched on, so a node built from this has the entry port at id 1 and the
// exit port at id 2. Parameters follow from id 3, then fields, then outputs. The id tables in the
// tests below depend on this order.
json node_def(json parameters = json::array(), json fields = json::array(), json outputs = json::array()) {
  return {{"id", "ports_node"}, {"name", "Ports"},       {"type", "default.testing.ports_node"},
          {"main_input", true}, {"main_output", true},   {"parameters", parameters},
          {"fields", fields},   {"outputs", outputs}};
}

// Holds the Python lock for the length of a test, since port values may be Python objects, as with
// py::int_(7) below. The interpreter must already be running when the fixture is constructed.
class NodePortsTest : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of the test body, so nodes and ports declared there are
  // destroyed while the lock is still held.
  py::gil_scoped_acquire gil;
};

// "id:name" of every registered item, in id order.
std::vector<std::string> id_table(const NodeLogic& node) {
  std::vector<std::string> labels;
  for (int id : node.get_all_port_ids()) {
    // Dereferenced without a check because the id comes from the node's own id list. The item is a
    // variant: it holds either a port or a field.
    auto item = *node.get_port_by_id(id);
    std::string name = std::visit([](const auto& p) { return p->name(); }, item);
    // The main ports have an empty name, so their port type stands in for it and they read
    // "1:entry" and "2:exit". Fields have no such fallback.
    if (auto* p = std::get_if<std::shared_ptr<PortLogic>>(&item); p && name.empty()) name = (*p)->port_type();
    labels.push_back(std::to_string(id) + ":" + name);
  }
  return labels;
}

// Takes the names in list order, with "?" for an entry that has no name key, so a comparison shows
// both wrong order and unexpected entries.
std::vector<std::string> entry_names(const json& list) {
  std::vector<std::string> names;
  for (const auto& entry : list) names.push_back(entry.value("name", "?"));
  return names;
}

// Categories and definition lists correspond one to one, and every port's
// own definition is its entry.
void expect_aligned(NodeLogic& node) {
  // The sizes are asserted first because the loops below index both lists with the same i. A
  // failed ASSERT returns from this helper, not from the test that called it.
  ASSERT_EQ(node.ports().parameters.size(), node.parameters_list().size());
  ASSERT_EQ(node.ports().fields.size(), node.fields_list().size());
  ASSERT_EQ(node.ports().outputs.size(), node.outputs_list().size());
  // Compares addresses, not contents: an equal copy would fail. Inserting into or erasing from a
  // JSON array can move its elements, so a port left pointing at its old place would show up here.
  for (size_t i = 0; i < node.ports().parameters.size(); ++i)
    EXPECT_EQ(&node.ports().parameters[i]->port_def(), &node.parameters_list()[i]);
  for (size_t i = 0; i < node.ports().fields.size(); ++i)
    EXPECT_EQ(&node.ports().fields[i]->field_def(), &node.fields_list()[i]);
  for (size_t i = 0; i < node.ports().outputs.size(); ++i)
    EXPECT_EQ(&node.ports().outputs[i]->port_def(), &node.outputs_list()[i]);
}

// The position is clamped into the list. None and 99 append, while 0 and -1 insert at the front,
// so a negative position does not count from the end as it would in Python.
TEST_F(NodePortsTest, AddParameterPositionTable) {
  struct Case {
    std::optional<long long> position;
    std::vector<std::string> definition;
    std::vector<std::string> ids;
  };
  // Ids are renumbered over the whole node after an insertion. For position 1 the new port takes
  // id 4, b moves from 4 to 5, c from 5 to 6, the field f from 6 to 7 and the output r from 7 to
  // 8.
  const std::vector<Case> cases = {
      {std::nullopt, {"a", "b", "c", "new"}, {"1:entry", "2:exit", "3:a", "4:b", "5:c", "6:new", "7:f", "8:r"}},
      {0, {"new", "a", "b", "c"}, {"1:entry", "2:exit", "3:new", "4:a", "5:b", "6:c", "7:f", "8:r"}},
      {-1, {"new", "a", "b", "c"}, {"1:entry", "2:exit", "3:new", "4:a", "5:b", "6:c", "7:f", "8:r"}},
      {1, {"a", "new", "b", "c"}, {"1:entry", "2:exit", "3:a", "4:new", "5:b", "6:c", "7:f", "8:r"}},
      {99, {"a", "b", "c", "new"}, {"1:entry", "2:exit", "3:a", "4:b", "5:c", "6:new", "7:f", "8:r"}},
  };
  for (const auto& c : cases) {
    auto node = NodeLogic::create(1, node_def(json::array({port("a", "int"), port("b", "int"), port("c", "int")}),
                                              json::array({field("f", "str")}), json::array({port("r", "int")})));
    // The editable_default of 5 is there to show that an added port gets its starting value
    // written into its entry as "default", as the check on port_def() below expects.
    auto added = node->add_parameter(port("new", "int", {{"editable", true}, {"editable_default", 5}}), c.position);
    // Names the row in a failure message, since an empty optional has no text of its own.
    const std::string label = c.position ? std::to_string(*c.position) : "none";
    EXPECT_EQ(entry_names(node->parameters_list()), c.definition) << label;
    EXPECT_EQ(id_table(*node), c.ids) << label;
    EXPECT_EQ(added->port_type(), "parameters");
    EXPECT_EQ(added->port_def()["default"], 5) << label;
    expect_aligned(*node);
  }
}

TEST_F(NodePortsTest, AddOutputDefinitionTable) {
  struct Case {
    const char* name;
    std::optional<std::string> type;
    const char* port_type;
    // The order of the keys matters here, because the comparison is made on dumped text and the
    // JSON type keeps insertion order.
    json entry;
  };
  const std::vector<Case> cases = {
      {"Then 2", "execution", "exit",
       {{"name", "Then 2"}, {"type", "execution"}, {"is_execution_output", true},
        {"authorized_types", {"execution"}}, {"default", nullptr}}},
      {"x", std::nullopt, "outputs",
       {{"name", "x"}, {"type", "any"}, {"is_execution_output", false}, {"authorized_types", {"any"}},
        {"default", nullptr}}},
  };
  for (const auto& c : cases) {
    auto node = NodeLogic::create(1, node_def(json::array({port("a", "int")}), json::array(),
                                              json::array({port("r", "int")})));
    const auto before = id_table(*node);
    // A row without a type calls the one-argument form, so the default type is what gets tested;
    // the second row expects it to be "any" and the port to be an ordinary output.
    auto added = c.type ? node->add_output(c.name, *c.type) : node->add_output(c.name);
    EXPECT_EQ(added->port_type(), c.port_type) << c.name;
    // The write-back adds the port's value, type and structure after the keys
    // the addition built.
    json entry = node->outputs_list()[1];
    // Keeps just the keys named in the expected entry, in the order the node stored them.
    // Comparing the dumps then checks values and key order, while keys added by the write-back are
    // ignored.
    json built;
    for (auto& [key, value] : entry.items())
      if (c.entry.contains(key) && key != "default") built[key] = value;
    json expected = c.entry;
    // "default" is left out on both sides, so its value is not part of this comparison.
    expected.erase("default");
    EXPECT_EQ(built.dump(), expected.dump()) << c.name;
    EXPECT_EQ(entry_names(node->outputs_list()), (std::vector<std::string>{"r", c.name}));
    // Appending an output leaves every existing id as it was.
    std::vector<std::string> kept = id_table(*node);
    // Outputs come last in id order, so the appended port is the last label. Starting from entry,
    // exit, a and r with ids 1 to 4, the new one is 5, and dropping it must give back the old
    // table.
    kept.pop_back();
    EXPECT_EQ(kept, before) << c.name;
    expect_aligned(*node);
  }
}

TEST_F(NodePortsTest, ExecOutputTypeIsRefusedWithoutChange) {
  // "Exec" stays the entry's type, which no port type names: the port
  // cannot be built, and the node keeps its definition.
  auto node = NodeLogic::create(1, node_def(json::array(), json::array(), json::array({port("r", "int")})));
  // Declared by value, so this is a snapshot that later changes to the node cannot touch.
  const json before = node->node_definition();
  EXPECT_THROW(node->add_output("go", "Exec"), PortTypeNotFoundError);
  EXPECT_EQ(node->node_definition(), before);
  EXPECT_EQ(node->ports().outputs.size(), 1u);
}

// What makes a parameter an execution input is its is_execution_parameter flag. A parameter whose
// type is merely "execution" stays in the ordinary "parameters" port type.
TEST_F(NodePortsTest, ExecutionParameterByFlagOnlyAndRebuildKeepsIds) {
  auto node = NodeLogic::create(1, node_def(json::array({port("a", "int")}), json::array({field("f", "int")}),
                                            json::array({port("r", "int")})));
  auto by_flag = node->add_parameter(port("go", "execution", {{"is_execution_parameter", true}}), 0);
  auto by_type = node->add_parameter(port("typed", "execution"));
  EXPECT_EQ(by_flag->port_type(), "entry");
  EXPECT_EQ(by_type->port_type(), "parameters");
  // The entry category holds just the main entry port. A flagged parameter has port type "entry"
  // but lives in the parameters category, so that category still lines up with the definition's
  // parameter list.
  EXPECT_EQ(node->ports().entry.size(), 1u);
  EXPECT_EQ(node->ports().parameters[0], by_flag);
  // A node rebuilt from the written-back definition has the same ids.
  auto rebuilt = NodeLogic::create(1, node->node_definition());
  // Checks that the write-back keeps enough to rebuild the node: positions give the same ids, and
  // the flag survives so that the first parameter becomes an entry port again.
  EXPECT_EQ(id_table(*rebuilt), id_table(*node));
  EXPECT_EQ(rebuilt->ports().parameters[0]->port_type(), "entry");
}

TEST_F(NodePortsTest, FailedAdditionLeavesTheNodeAsItWas) {
  auto node = NodeLogic::create(1, node_def(json::array({port("a", "int")})));
  const json before = node->node_definition();
  // Three incomplete definitions: a parameter without a name, a field without a display_name, and
  // a field whose type object has options but no type. The checks after them show that neither the
  // definition nor the ids moved, so a failed addition leaves no half-built port behind.
  EXPECT_THROW(node->add_parameter(json{{"type", "int"}, {"authorized_types", {"int"}}}), MissingKeyError);
  EXPECT_THROW(node->add_field(json{{"name", "f"}, {"type", "int"}}), MissingKeyError);
  EXPECT_THROW(node->add_field(json{{"name", "f"}, {"type", {{"options", {"x"}}}}, {"display_name", "F"}}),
               MissingKeyError);
  EXPECT_EQ(node->node_definition(), before);
  EXPECT_EQ(id_table(*node), (std::vector<std::string>{"1:entry", "2:exit", "3:a"}));
}

TEST_F(NodePortsTest, RemoveTable) {
  struct Case {
    const char* label;
    // A function rather than a number, because the id exists only once the node of that row has
    // been built.
    std::function<int(NodeLogic&)> pick;
    std::vector<std::string> parameters, fields, outputs, ids;
  };
  // Removal closes the gap in the ids. Without b, c drops from 5 to 4, f from 6 to 5 and r from 7
  // to 6. Removing the main entry port shifts everything down by one, so the exit port becomes 1,
  // and it leaves the three definition lists alone. An id nobody has, 42, is ignored without an
  // error.
  const std::vector<Case> cases = {
      {"second of three parameters", [](NodeLogic& n) { return n.ports().parameters[1]->port_id; },
       {"a", "c"}, {"f"}, {"r"}, {"1:entry", "2:exit", "3:a", "4:c", "5:f", "6:r"}},
      {"the field", [](NodeLogic& n) { return n.ports().fields[0]->port_id; },
       {"a", "b", "c"}, {}, {"r"}, {"1:entry", "2:exit", "3:a", "4:b", "5:c", "6:r"}},
      {"the output", [](NodeLogic& n) { return n.ports().outputs[0]->port_id; },
       {"a", "b", "c"}, {"f"}, {}, {"1:entry", "2:exit", "3:a", "4:b", "5:c", "6:f"}},
      {"the main entry port", [](NodeLogic& n) { return n.get_main_entry_port()->port_id; },
       {"a", "b", "c"}, {"f"}, {"r"}, {"1:exit", "2:a", "3:b", "4:c", "5:f", "6:r"}},
      {"an unknown id", [](NodeLogic&) { return 42; },
       {"a", "b", "c"}, {"f"}, {"r"}, {"1:entry", "2:exit", "3:a", "4:b", "5:c", "6:f", "7:r"}},
  };
  for (const auto& c : cases) {
    auto node = NodeLogic::create(1, node_def(json::array({port("a", "int"), port("b", "int"), port("c", "int")}),
                                              json::array({field("f", "str")}), json::array({port("r", "int")})));
    // The id is read before the removal, since renumbering may give the same number to another
    // port afterwards.
    const int id = c.pick(*node);
    node->remove_port_by_id(id);
    EXPECT_EQ(entry_names(node->node_definition()["parameters"]), c.parameters) << c.label;
    EXPECT_EQ(entry_names(node->node_definition()["fields"]), c.fields) << c.label;
    EXPECT_EQ(entry_names(node->node_definition()["outputs"]), c.outputs) << c.label;
    EXPECT_EQ(id_table(*node), c.ids) << c.label;
    expect_aligned(*node);
  }
}

// Two parameters share the name "ch", so a port must be tied to its entry by position or identity.
// Finding the entry by name would send the second port's value, or its removal, to the first one.
TEST_F(NodePortsTest, SameNamedPortsKeepTheirOwnEntries) {
  auto node = NodeLogic::create(
      1, node_def(json::array({port("ch", "int", {{"editable", true}, {"editable_default", 1}}),
                               port("ch", "int", {{"editable", true}, {"editable_default", 2}}), port("z", "int")})));
  auto first = node->ports().parameters[0];
  auto second = node->ports().parameters[1];
  // The value 7 must land in entry 1 and leave the 1 in entry 0 alone.
  second->set_value(py::int_(7));
  EXPECT_EQ(node->parameters_list()[0]["default"], 1);
  EXPECT_EQ(node->parameters_list()[1]["default"], 7);
  // After this the list is ch, z: the entry with default 1 stays and z moves up to index 1.
  node->remove_port_by_id(second->port_id);
  ASSERT_EQ(node->parameters_list().size(), 2u);
  EXPECT_EQ(node->parameters_list()[0]["default"], 1);
  EXPECT_EQ(node->parameters_list()[1]["name"], "z");
  EXPECT_EQ(node->ports().parameters[0], first);
  // The removed port keeps a definition of its own.
  EXPECT_EQ(second->port_def()["default"], 7);
  // Uses the id that first has now. The removal before it renumbered the node, so ids noted
  // earlier would not be reliable in general.
  node->remove_port_by_id(first->port_id);
  EXPECT_EQ(entry_names(node->parameters_list()), (std::vector<std::string>{"z"}));
  expect_aligned(*node);
}

TEST_F(NodePortsTest, RemovabilityTable) {
  struct Case {
    const char* label;
    // Extra top-level keys copied onto the node definition; an empty object means the node allows
    // no dynamic ports.
    json flags;
    json parameters;
    // Selects the port to ask about: the first parameter, the main entry port, the first field,
    // the first output, or the first parameter of a second node.
    const char* which;
    bool removable;
  };
  const json two = json::array({port("a", "int"), port("b", "int")});
  const json exec_and_data =
      json::array({port("go", "execution", {{"is_execution_parameter", true}}), port("b", "int")});
  // A parameter is removable if allow_dynamic_inputs is truthy, so 0 counts as unset, and the node
  // has at least two parameter entries. Execution parameters count towards the two. The main entry
  // port follows the same flag, and outputs need allow_dynamic_outputs instead.
  const std::vector<Case> cases = {
      {"no flag", json::object(), two, "param", false},
      {"flag, one entry", {{"allow_dynamic_inputs", true}}, json::array({port("a", "int")}), "param", false},
      {"flag, two entries", {{"allow_dynamic_inputs", true}}, two, "param", true},
      {"flag 0", {{"allow_dynamic_inputs", 0}}, two, "param", false},
      {"execution entry counts", {{"allow_dynamic_inputs", true}}, exec_and_data, "param", true},
      {"main entry port", {{"allow_dynamic_inputs", true}}, two, "entry", true},
      {"field", {{"allow_dynamic_inputs", true}, {"allow_dynamic_outputs", true}}, two, "field", false},
      {"output without flag", {{"allow_dynamic_inputs", true}}, two, "output", false},
      {"outputs flag, two outputs", {{"allow_dynamic_outputs", true}}, two, "output", true},
      {"port of another node", {{"allow_dynamic_inputs", true}}, two, "other", false},
  };
  for (const auto& c : cases) {
    json def = node_def(c.parameters, json::array({field("f", "str")}),
                        json::array({port("r", "int"), port("s", "int")}));
    for (auto& [key, value] : c.flags.items()) def[key] = value;
    auto node = NodeLogic::create(1, def);
    // Built from the same definition, so its ports have the same names and ids as those of the
    // first node. The "other" row therefore passes only if the node recognises its own port
    // objects rather than matching ids.
    auto other = NodeLogic::create(2, def);
    const std::string which = c.which;
    bool result = false;
    if (which == "param") result = node->is_port_removable(*node->ports().parameters[0]);
    if (which == "entry") result = node->is_port_removable(*node->get_main_entry_port());
    if (which == "output") result = node->is_port_removable(*node->ports().outputs[0]);
    if (which == "other") result = node->is_port_removable(*other->ports().parameters[0]);
    if (which == "field") {
      // A field is no port; no port with its id is removable either.
      result = node->find_port_by_id(node->ports().fields[0]->port_id) != nullptr;
    }
    EXPECT_EQ(result, c.removable) << c.label;
  }
}

TEST_F(NodePortsTest, GroupMembersFollowAddRemoveRenumberSaveAndReload) {
  json def = node_def(json::array({port("a", "int"), port("b", "int"), port("c", "int")}),
                      json::array({field("f", "str")}), json::array({port("r", "int"), port("s", "int")}));
  // This is the form grouped by side, an object with one list per side. The write-back turns it
  // into a flat list in which each group carries its own port_side. "Results" gives no collapsed
  // key, and a missing key means collapsed.
  def["port_groups"] = {{"parameters", {{{"name", "Inputs"}, {"members", {"b", "c"}}, {"collapsed", false}}}},
                        {"outputs", {{{"name", "Results"}, {"members", {"s"}}}}}};
  auto node = NodeLogic::create(1, def);
  auto b = node->get_parameter_by_name("b");
  auto c = node->get_parameter_by_name("c");
  auto s = node->get_output_by_name("s");
  // Ids at the start: entry 1, exit 2, a 3, b 4, c 5, f 6, r 7, s 8. The group "Inputs" thus holds
  // 4 and 5.
  EXPECT_EQ(node->find_port_group("Inputs")->port_ids, (std::vector<int>{b->port_id, c->port_id}));
  EXPECT_TRUE(s->is_shown() == false);  // "Results" starts collapsed

  auto groups_text = [&] { return node->get_port_groups_serialization().dump(); };
  // Members are saved by name, not by id, because ids shift whenever something is inserted in
  // front of them. The expected text also fixes the order of the keys.
  const std::string saved_form =
      R"([{"name":"Inputs","port_side":"parameters","collapsed":false,"members":["b","c"]},)"
      R"({"name":"Results","port_side":"outputs","collapsed":true,"members":["s"]}])";
  EXPECT_EQ(groups_text(), saved_form);

  // An insertion in front moves every id; the groups follow their ports.
  node->add_parameter(port("new", "int"), 0);
  EXPECT_EQ(groups_text(), saved_form);
  // No update_json() call is needed here: adding the parameter has already written the groups into
  // the definition.
  EXPECT_EQ(node->node_definition()["port_groups"].dump(), saved_form);
  // The new port took id 3, so b and c are now 5 and 6. A group that kept its old numbers 4 and 5
  // would hold a and b.
  EXPECT_EQ(node->find_port_group("Inputs")->port_ids, (std::vector<int>{b->port_id, c->port_id}));
  EXPECT_EQ(node->get_port_group_for_port(s->port_id), node->find_port_group("Results"));
  // Fields come before outputs in id order, so adding one moves s from 9 to 10, and the group on
  // the output side must follow.
  node->add_field(field("g", "int"), 0);
  EXPECT_EQ(node->get_port_group_for_port(s->port_id), node->find_port_group("Results"));

  // Removing a member drops it from its group only.
  node->remove_port_by_id(b->port_id);
  EXPECT_EQ(node->find_port_group("Inputs")->port_ids, (std::vector<int>{c->port_id}));
  // The written-back definition must lose the member too, or b would be looked up again on the
  // next load.
  EXPECT_EQ(node->node_definition()["port_groups"][0]["members"], json::array({"c"}));
  // Removing a port in front of a member keeps the member.
  node->remove_port_by_id(node->get_parameter_by_name("new")->port_id);
  EXPECT_EQ(node->find_port_group("Inputs")->port_ids, (std::vector<int>{c->port_id}));
  EXPECT_EQ(node->find_port_group("Results")->port_ids, (std::vector<int>{s->port_id}));

  // Save and reload: the saved list restores the same groups and ids.
  auto reloaded = NodeLogic::create(1, node->node_definition());
  // Compares the serialized groups first and the id table next, because the group's stored ids in
  // the last check mean the same port only if both nodes number their ports alike.
  EXPECT_EQ(reloaded->get_port_groups_serialization(), node->get_port_groups_serialization());
  EXPECT_EQ(id_table(*reloaded), id_table(*node));
  EXPECT_EQ(reloaded->find_port_group("Results")->port_ids, node->find_port_group("Results")->port_ids);
}

TEST_F(NodePortsTest, GroupOperations) {
  auto node = NodeLogic::create(1, node_def(json::array({port("a", "int"), port("b", "int")}), json::array(),
                                            json::array({port("r", "int")})));
  auto a = node->get_parameter_by_name("a");
  auto r = node->get_output_by_name("r");
  node->create_port_group("P", "parameters");
  // Caught by hand instead of with EXPECT_THROW because the message text is checked as well. Group
  // names are unique across the whole node: "P" is taken even for the other side.
  try {
    node->create_port_group("P", "outputs");
    FAIL() << "a name in use must fail";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Port group 'P' already exists");
  }
  try {
    node->add_port_to_group("nope", a);
    FAIL() << "an unknown group must fail";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Port group 'nope' does not exist");
  }
  node->add_port_to_group("P", a);
  // Adding the same port again is ignored, so the group still lists its id once.
  node->add_port_to_group("P", a);
  EXPECT_EQ(node->find_port_group("P")->port_ids, std::vector<int>{a->port_id});
  // A group created without the third argument starts collapsed, and a port that joins a collapsed
  // group is hidden at once.
  EXPECT_FALSE(a->is_shown());
  node->set_group_collapsed("P", false);
  EXPECT_TRUE(a->is_shown());
  node->create_port_group("Q", "outputs", false);
  node->add_port_to_group("Q", r);
  // A parameter may be added to a group of the output side; the side is not enforced here. The
  // port is then looked up in a node where two groups were given it.
  node->add_port_to_group("Q", a);
  // The first group in creation order holds it.
  EXPECT_EQ(node->get_port_group_for_port(a->port_id)->name, "P");
  // With a side given, just the groups of that side go, so "Q" is dropped and "P" remains.
  node->remove_all_port_groups("outputs");
  EXPECT_EQ(node->port_groups().size(), 1u);
  // Collapsed again on purpose, so that a is hidden when its group is removed. The removal has to
  // show it again, since no group would be left to expand.
  node->set_group_collapsed("P", true);
  node->remove_all_port_groups();
  EXPECT_TRUE(node->port_groups().empty());
  EXPECT_TRUE(a->is_shown());
  EXPECT_EQ(node->ports().parameters.size(), 2u);
  // Removing or collapsing an unknown group does nothing, unlike add_port_to_group(), which throws
  // for one.
  node->remove_port_group("gone");
  node->set_group_collapsed("gone", true);

  // Write-back: one empty group is a one-element list; no group, no key.
  node->create_port_group("Empty", "parameters");
  node->update_json();
  EXPECT_EQ(node->node_definition()["port_groups"].dump(),
            R"([{"name":"Empty","port_side":"parameters","collapsed":true,"members":[]}])");
  // Once the last group is gone the write-back must delete the port_groups key; merely skipping it
  // would leave the old list in the definition.
  node->remove_port_group("Empty");
  node->update_json();
  EXPECT_FALSE(node->node_definition().contains("port_groups"));
}

TEST_F(NodePortsTest, RestoreTable) {
  const json params = json::array({port("x", "int"), port("x", "int"), port("y", "int")});
  const json outputs = json::array({port("o", "int")});
  struct Case {
    const char* label;
    json data;
    std::string serialized;
  };
  // Members are matched to ports by name, and a port is handed out once per restore. With two
  // ports named x, group A takes the first, B takes the second, and B's other x finds nothing and
  // is dropped. A group's own port_side beats the side it is listed under, so A finds y among the
  // parameters while B, on the output side, drops y and keeps o. Any side other than "parameters"
  // searches the outputs, as "top" shows.
  const std::vector<Case> cases = {
      {"empty list", json::array(), "[]"},
      {"empty object", json::object(), "[]"},
      {"number", 3, "[]"},
      {"name only", json::array({{{"name", "G"}}}),
       R"([{"name":"G","port_side":"parameters","collapsed":true,"members":[]}])"},
      {"same name handed out in port order",
       json::array({{{"name", "A"}, {"members", {"x"}}}, {{"name", "B"}, {"members", {"x", "x"}}}}),
       R"([{"name":"A","port_side":"parameters","collapsed":true,"members":["x"]},)"
       R"({"name":"B","port_side":"parameters","collapsed":true,"members":["x"]}])"},
      {"package form, own side wins, non-list skipped",
       {{"outputs", {{{"name", "A"}, {"port_side", "parameters"}, {"members", {"y"}}},
                     {{"name", "B"}, {"members", {"y", "o"}}}}},
        {"parameters", "not a list"}},
       R"([{"name":"A","port_side":"parameters","collapsed":true,"members":["y"]},)"
       R"({"name":"B","port_side":"outputs","collapsed":true,"members":["o"]}])"},
      {"other side searches the outputs", json::array({{{"name", "C"}, {"port_side", "top"}, {"members", {"o", "y"}}}}),
       R"([{"name":"C","port_side":"top","collapsed":true,"members":["o"]}])"},
      {"no name", json::array({{{"members", {"y"}}}}),
       R"([{"name":null,"port_side":"parameters","collapsed":true,"members":["y"]}])"},
  };
  for (const auto& c : cases) {
    auto node = NodeLogic::create(1, node_def(params, json::array(), outputs));
    // Data that is neither a list nor an object, such as 3, is treated as no groups rather than as
    // an error.
    node->restore_port_groups(c.data);
    EXPECT_EQ(node->get_port_groups_serialization().dump(), c.serialized) << c.label;
  }
  auto node = NodeLogic::create(1, node_def(params, json::array(), outputs));
  try {
    // Groups are created one after another without a rollback: the first "A" is made with its
    // member, then the second one fails on the name.
    node->restore_port_groups(json::array({{{"name", "A"}, {"members", {"y"}}}, {{"name", "A"}}}));
    FAIL() << "a repeated name must fail";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Port group 'A' already exists");
  }
  // The groups made before the failure stay.
  EXPECT_EQ(node->port_groups().size(), 1u);
  // An element that is not an object, here 5, fails with the same exception type as a repeated
  // name.
  EXPECT_THROW(node->restore_port_groups(json::array({{{"name", "B"}}, 5})), std::invalid_argument);
  json bad = node_def(params, json::array(), outputs);
  // The constructor does not swallow the failure, so a definition with repeated group names cannot
  // be turned into a node.
  bad["port_groups"] = json::array({{{"name", "A"}}, {{"name", "A"}}});
  EXPECT_THROW(NodeLogic::create(1, bad), std::invalid_argument);
}

TEST_F(NodePortsTest, UpgradeVersion) {
  json def = node_def();
  def["package_version"] = "1.0";
  def["_outdated_version_warning"] = "Outdated node: package updated";
  def["_outdated_fresh_version"] = "2.0";
  auto node = NodeLogic::create(1, def);
  // The warning key in the definition is enough to put a new node into the error state.
  EXPECT_TRUE(node->error_state);
  // Clears the error, moves _outdated_fresh_version into package_version and drops both helper
  // keys, so a node reloaded from this definition does not start out with the old warning.
  node->upgrade_version();
  EXPECT_FALSE(node->error_state);
  EXPECT_FALSE(node->error_message.has_value());
  EXPECT_EQ(node->node_definition()["package_version"], "2.0");
  EXPECT_FALSE(node->node_definition().contains("_outdated_version_warning"));
  EXPECT_FALSE(node->node_definition().contains("_outdated_fresh_version"));
  json missing = node_def();
  missing["package_version"] = "1.0";
  missing["_missing_package_error"] = "Missing package";
  // An empty fresh version offers nothing to upgrade to. The error state is still cleared, but
  // package_version stays "1.0" and the missing-package message stays in the definition.
  missing["_outdated_fresh_version"] = "";
  auto other = NodeLogic::create(1, missing);
  other->upgrade_version();
  EXPECT_FALSE(other->error_state);
  EXPECT_EQ(other->node_definition()["package_version"], "1.0");
  EXPECT_EQ(other->node_definition()["_missing_package_error"], "Missing package");
}

// ---- fields -------------------------------------------------------------------------------

TEST_F(NodePortsTest, FieldDefaultsPerType) {
  struct Case {
    json type;
    json extra;
    json expected;
  };
  // A dropdown with options starts on the first one unless a default is given, and on empty text
  // without options. A whole number given to a float field becomes 2.0. A null default reads as
  // empty text for "str" but as the text "None" for "file_path".
  const std::vector<Case> cases = {
      {"str", json::object(), ""},
      {"int", json::object(), 0},
      {"float", json::object(), 0.0},
      {"bool", json::object(), false},
      {"button", json::object(), ""},
      {"dropdown", json::object(), ""},
      {"plain_text", json::object(), ""},
      {"select", json::object(), ""},
      {"string", json::object(), ""},
      {"file_path", json::object(), ""},
      {{{"type", "dropdown"}, {"options", {"a", "b"}}}, json::object(), "a"},
      {{{"type", "dropdown"}, {"options", {"a", "b"}}}, {{"default", "b"}}, "b"},
      {"int", {{"default", 7}}, 7},
      {"float", {{"default", 2}}, 2.0},
      {"str", {{"default", nullptr}}, ""},
      {"file_path", {{"default", nullptr}}, "None"},
  };
  for (const auto& c : cases) {
    auto node = NodeLogic::create(1, node_def(json::array(), json::array({field("f", c.type, c.extra)})));
    auto f = node->get_field_by_name("f");
    const std::string label = c.type.dump() + c.extra.dump();
    // Compared as text because JSON equality treats 2 and 2.0 as the same number, while their
    // dumps differ. The next check states the integer or float requirement directly.
    EXPECT_EQ(f->get_current_value().dump(), c.expected.dump()) << label;
    EXPECT_EQ(f->get_current_value().is_number_float(), c.expected.is_number_float()) << label;
  }
  // A null default is kept as the initial value before the editor reports.
  json def = field("f", "button", {{"default", nullptr}});
  auto node = NodeLogic::create(1, node_def(json::array(), json::array({def})));
  // default_value() returns the stored default, while get_current_value() returns what the field
  // would show. The two can differ, as they do for null.
  EXPECT_TRUE(node->get_field_by_name("f")->default_value().is_null());
  // The type object is the definition's own.
  auto dropdown = NodeLogic::create(
      1, node_def(json::array(), json::array({field("d", {{"type", "dropdown"}, {"options", {"x"}}})})));
  auto d = dropdown->get_field_by_name("d");
  (*d->type_config())["extra"] = 1;
  // type_config() gives access to the object inside the definition, so a key set through it must
  // appear in the node's field list. A copy would leave the list unchanged.
  EXPECT_EQ(dropdown->fields_list()[0]["type"]["extra"], 1);
}

// Records the value/notification order through the listeners and the
// definition write-back.
struct FlowRecorder {
  std::vector<std::string> events;
  // The listeners capture this recorder by address, so it has to exist for as long as the field
  // may still notify.
  void attach(const FieldLogic::Ptr& f) {
    f->add_value_changed_listener(
        [this](const std::string& name, const ordered_json& v) { events.push_back("changed " + name + "=" + v.dump()); });
    f->add_button_clicked_listener([this](const std::string& name) { events.push_back("clicked " + name); });
  }
};

TEST_F(NodePortsTest, FieldSetValueTable) {
  struct Case {
    json type;
    json start;
    json incoming;
    // Whether the value listener is called, which goes together with the new value being stored in
    // the definition.
    bool reports;
    json after;
  };
  // Input is converted to the field's type before it is compared. "12" becomes 12, 4.9 is cut to
  // 4, and "2,5" is read with a decimal comma as 2.5. Text that is no number and a dropdown value
  // that is not listed are ignored, and an equal value is not reported: 1 into 1.0, or 1 into
  // true. The exception is plain_text, which reports even an unchanged text. A dropdown matches
  // the number 2 with its option "2".
  const std::vector<Case> cases = {
      {"int", 3, 3, false, 3},
      {"int", 3, "abc", false, 3},
      {"int", 3, "12", true, 12},
      {"int", 3, 4.9, true, 4},
      {"float", 1.5, "2,5", true, 2.5},
      {"float", 1.0, 1, false, 1.0},
      {"float", 1.0, "x", false, 1.0},
      {"str", "a", nullptr, true, ""},
      {"str", "a", 12, true, "12"},
      {"bool", false, "yes", true, true},
      {"bool", true, 1, false, true},
      {{{"type", "dropdown"}, {"options", {"a", "b", "2"}}}, "a", "b", true, "b"},
      {{{"type", "dropdown"}, {"options", {"a", "b", "2"}}}, "a", "zz", false, "a"},
      {{{"type", "dropdown"}, {"options", {"a", "b", "2"}}}, "a", 2, true, "2"},
      {"plain_text", "t", "t", true, "t"},
      {"file_path", "p", "p", false, "p"},
      {"file_path", "p", 1.5, true, "1.5"},
  };
  for (const auto& c : cases) {
    auto node =
        NodeLogic::create(1, node_def(json::array(), json::array({field("f", c.type, {{"default", c.start}})})));
    auto f = node->get_field_by_name("f");
    FlowRecorder recorder;
    // Attached after the field is built, so the events counted come from set_value() and not from
    // setting the start value.
    recorder.attach(f);
    f->set_value(c.incoming);
    const std::string label = c.type.dump() + " <- " + c.incoming.dump();
    EXPECT_EQ(recorder.events.size(), c.reports ? 1u : 0u) << label;
    EXPECT_EQ(f->get_current_value().dump(), c.after.dump()) << label;
    // An input that is not reported must leave the stored default exactly as it was given.
    EXPECT_EQ(node->fields_list()[0]["default"].dump(), (c.reports ? c.after : c.start).dump()) << label;
  }
  // A button takes the value only as its caption.
  auto node = NodeLogic::create(1, node_def(json::array(), json::array({field("b", "button", {{"button_text", "Go"}})})));
  auto b = node->get_field_by_name("b");
  EXPECT_EQ(b->button_caption(), "Go");
  FlowRecorder recorder;
  recorder.attach(b);
  // Setting 3 changes the caption to "3" but sends no change event, and the current value stays
  // empty. A button speaks through its click listener alone.
  b->set_value(3);
  EXPECT_EQ(b->button_caption(), "3");
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(b->get_current_value(), "");
  b->_on_button_clicked();
  EXPECT_EQ(recorder.events, std::vector<std::string>{"clicked b"});
  auto captioned = NodeLogic::create(
      1, node_def(json::array(), json::array({field("b", {{"type", "button"}, {"text", "T"}}, {{"button_text", "Go"}})})));
  // The text inside the type object takes precedence over the field's button_text.
  EXPECT_EQ(captioned->get_field_by_name("b")->button_caption(), "T");
}

TEST_F(NodePortsTest, DropdownOptionsTable) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    // The value to select after the options are replaced; no value means that just the options
    // change.
    std::optional<json> wanted;
    std::string current;
    int reports;
    // What the definition holds afterwards. It can differ from the current value, because the
    // fallback to the first option is not stored.
    json stored;
  };
  // The selection starts at "b". If the new list lacks it, the first option is shown, or empty
  // text for an empty list, without a report, and "b" stays stored. A wanted value that is listed
  // is then set as an edit. With options x, y and wanted "x", the fallback has already landed on
  // x, so nothing changes, nothing is reported and "b" remains stored. An unlisted wanted value is
  // ignored.
  const std::vector<Case> cases = {
      {"still listed", {"b", "a"}, std::nullopt, "b", 0, "b"},
      {"no longer listed", {"x", "y"}, std::nullopt, "x", 0, "b"},
      {"empty list", {}, std::nullopt, "", 0, "b"},
      {"listed default", {"a", "b", "c"}, json("c"), "c", 1, "c"},
      {"default is the fallback", {"x", "y"}, json("x"), "x", 0, "b"},
      {"unlisted default", {"a", "b"}, json("q"), "b", 0, "b"},
      {"number matched by text", {"1", "2"}, json(2), "2", 1, "2"},
  };
  for (const auto& c : cases) {
    auto node = NodeLogic::create(
        1, node_def(json::array(),
                    json::array({field("d", {{"type", "select"}, {"options", {"a", "b"}}}, {{"default", "b"}})})));
    auto d = node->get_field_by_name("d");
    FlowRecorder recorder;
    recorder.attach(d);
    d->update_dropdown_options(c.options, c.wanted);
    EXPECT_EQ(d->get_current_value(), c.current) << c.label;
    EXPECT_EQ(static_cast<int>(recorder.events.size()), c.reports) << c.label;
    EXPECT_EQ(d->default_value(), c.stored) << c.label;
    EXPECT_EQ(node->fields_list()[0]["default"], c.stored) << c.label;
  }
  auto node = NodeLogic::create(1, node_def(json::array(), json::array({field("i", "int", {{"default", 4}})})));
  // On a field that is not a dropdown the call has no effect, so the value 4 stays.
  node->get_field_by_name("i")->update_dropdown_options({"a"}, json("a"));
  EXPECT_EQ(node->get_field_by_name("i")->get_current_value(), 4);
}

TEST_F(NodePortsTest, FieldValuesSurviveSaveAndReload) {
  const json fields = json::array({field("i", "int"), field("x", "float"), field("s", "str"), field("t", "bool"),
                                   field("d", {{"type", "dropdown"}, {"options", {"p", "q"}}}),
                                   field("m", "plain_text"), field("path", "file_path")});
  auto node = NodeLogic::create(1, node_def(json::array(), fields));
  // Each value differs from what its field starts with, such as "q" where the dropdown would begin
  // at "p". A value lost in the save would therefore show up as the default after the reload.
  const std::vector<std::pair<std::string, json>> edits = {{"i", 42},   {"x", 2.25},        {"s", "text"},
                                                           {"t", true}, {"d", "q"},         {"m", "line 1\nline 2"},
                                                           {"path", "/tmp/data.csv"}};
  for (const auto& [name, value] : edits) node->get_field_by_name(name)->set_value(value);
  auto reloaded = NodeLogic::create(1, node->node_definition());
  for (const auto& [name, value] : edits)
    EXPECT_EQ(reloaded->get_field_by_name(name)->get_current_value(), value) << name;
}

TEST_F(NodePortsTest, RemovedFieldKeepsItsDefinitionAndFieldsStayAligned) {
  auto node = NodeLogic::create(1, node_def(json::array(), json::array({field("a", "int"), field("b", "str")})));
  auto a = node->get_field_by_name("a");
  auto b = node->get_field_by_name("b");
  // Inserted between the two fields: a keeps id 3, c gets 4 and b moves from 4 to 5.
  auto added = node->add_field(field("c", "int", {{"default", 3}}), 1);
  EXPECT_EQ(entry_names(node->fields_list()), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(added->port_id, 4);
  EXPECT_EQ(b->port_id, 5);
  expect_aligned(*node);
  node->remove_port_by_id(a->port_id);
  // The entry is gone from the node's list, so the removed field must hold its own definition to
  // be readable still.
  EXPECT_EQ(a->field_def()["name"], "a");
  EXPECT_EQ(entry_names(node->fields_list()), (std::vector<std::string>{"c", "b"}));
  // After the removal b's entry sits at index 1 instead of 2. The write must reach it there, which
  // fails if the field still refers to its old place.
  b->set_value("after");
  EXPECT_EQ(node->fields_list()[1]["default"], "after");
  expect_aligned(*node);
}

// ---- wires of a whole node -----------------------------------------------------------------

class QueueingHost : public NodeGraphHost {
 public:
  // The lookups return nothing because these tests need the host for one job, taking over wire
  // breaks.
  std::shared_ptr<NodeLogic> get_node_by_id(NodeId) const override { return nullptr; }
  QUndoStack* undo_stack() const override { return nullptr; }
  py::object main_window() const override { return py::none(); }
  bool queue_break_connection(const std::shared_ptr<Connection>& connection, PortLogic&) override {
    // Holds a shared pointer to the wire, so the connection stays alive until the command has run.
    // The break itself happens in redo().
    struct Break : QUndoCommand {
      explicit Break(std::shared_ptr<Connection> c) : wire(std::move(c)) {}
      void redo() override { wire->break_now(); }
      std::shared_ptr<Connection> wire;
    };
    // Counts requests, not finished breaks, which is how the test sees whether a wire was queued
    // twice.
    ++queued;
    return join_current_context(new Break(connection), true);
  }
  int queued = 0;
};

// The first port opens the connection and connect_ports() completes it at the other end. The tests
// pass an output or exit port first and a parameter or entry port second.
std::shared_ptr<Connection> wire(const std::shared_ptr<PortLogic>& from, const std::shared_ptr<PortLogic>& to) {
  auto connection = from->set_connection(true);
  connection->connect_ports(to);
  return connection;
}

TEST_F(NodePortsTest, RemoveAllConnectionsBreaksEachWireOncePerAction) {
  QueueingHost host;
  json params = json::array({port("i", "int")});
  json outputs = json::array({port("o", "int", {{"authorized_types", {"int"}}})});
  auto a = NodeLogic::create(1, node_def(params, json::array(), outputs), 0, 0, &host);
  auto b = NodeLogic::create(2, node_def(params, json::array(), outputs), 0, 0, &host);
  // Both wires run between a and b, so each of them is reachable from either node.
  auto shared = wire(a->get_output_by_name("o"), b->get_parameter_by_name("i"));
  auto exec = wire(a->get_main_exit_port(), b->get_main_entry_port());
  {
    CommandCollectionContext context(QStringLiteral("Delete nodes"));
    // The scope has to be open while the wires are removed, so that the queued breaks join this
    // collection.
    CommandCollectionScope scope(context);
    a->remove_all_connections();
    b->remove_all_connections();
    // Two and not four: a queues both wires, and b must notice that they are already on their way
    // out.
    EXPECT_EQ(host.queued, 2);
    // Runs the collected commands. The checks that the wires are dead come after this.
    context.redo_main_command();
  }
  EXPECT_FALSE(shared->is_alive());
  EXPECT_FALSE(exec->is_alive());
  EXPECT_TRUE(b->get_connected_ports().empty());
  // Without a collection every wire breaks at once, several on one port too.
  auto c = NodeLogic::create(3, node_def(params, json::array(), outputs));
  auto d = NodeLogic::create(4, node_def(params, json::array(), outputs));
  auto e = NodeLogic::create(5, node_def(params, json::array(), outputs));
  wire(c->get_output_by_name("o"), d->get_parameter_by_name("i"));
  wire(c->get_output_by_name("o"), e->get_parameter_by_name("i"));
  // The output o carries two wires. Breaking the first shortens the port's list while the second
  // still waits, so the removal must not lose its place and skip one.
  c->remove_all_connections();
  EXPECT_FALSE(c->get_output_by_name("o")->has_connections());
  EXPECT_FALSE(d->get_parameter_by_name("i")->has_connections());
  EXPECT_FALSE(e->get_parameter_by_name("i")->has_connections());
}

TEST_F(NodePortsTest, RemovingAPortTakesItsWiresDown) {
  json params = json::array({port("i", "int"), port("j", "int")});
  json outputs = json::array({port("o", "int")});
  auto a = NodeLogic::create(1, node_def(params, json::array(), outputs));
  auto b = NodeLogic::create(2, node_def(params, json::array(), outputs));
  auto c = NodeLogic::create(3, node_def(params, json::array(), outputs));
  // Keeps a reference to the port, so its id can be read for the removal and the object outlives
  // its place in the node.
  auto out = a->get_output_by_name("o");
  wire(out, b->get_parameter_by_name("j"));
  wire(out, c->get_parameter_by_name("j"));
  // The wires must go together with the port. Otherwise b and c would still count a connection to
  // a port that its node no longer lists.
  a->remove_port_by_id(out->port_id);
  EXPECT_FALSE(b->get_parameter_by_name("j")->has_connections());
  EXPECT_FALSE(c->get_parameter_by_name("j")->has_connections());
  EXPECT_TRUE(a->ports().outputs.empty());
}

}  // namespace
}  // namespace quorvel
