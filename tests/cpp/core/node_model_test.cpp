// The node and port model headless: construction and port ids, connection
// validity, wiring rules, one-step type propagation, renaming.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QUndoCommand>
#include <functional>
#include <utility>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/node_graph_host.h"
#include "core/field_logic.h"
#include "core/node_logic.h"
#include "core/node_manager.h"
#include "core/port_logic.h"
#include "foundation/json_reader.h"
#include "foundation/json_writer.h"
#include "test_support.h"

namespace quorvel {
namespace {

namespace py = pybind11;
using json = ordered_json;

json port(const std::string& name, const std::string& type, json extra = json::object()) {
  json def = {{"name", name}, {"type", type}, {"authorized_types", json::array({type})}};
  for (auto& [key, value] : extra.items()) def[key] = value;
  return def;
}

json node_def(json parameters = json::array(), json fields = json::array(), json outputs = json::array(),
              bool main_input = true, bool main_output = true) {
  return {{"id", "test_node"},      {"name", "Test"},         {"type", "default.testing.test_node"},
          {"main_input", main_input}, {"main_output", main_output}, {"parameters", parameters},
          {"fields", fields},       {"outputs", outputs}};
}

class NodeModelTest : public ::testing::Test {
 protected:
  py::gil_scoped_acquire gil;
};

std::vector<std::string> ids_in_order(const NodeLogic& node) {
  std::vector<std::string> labels;
  for (int id : node.get_all_port_ids()) {
    auto item = *node.get_port_by_id(id);
    if (auto* p = std::get_if<std::shared_ptr<PortLogic>>(&item))
      labels.push_back(std::to_string(id) + ":" + ((*p)->name().empty() ? (*p)->port_type() : (*p)->name()));
    else
      labels.push_back(std::to_string(id) + ":" + std::get<std::shared_ptr<FieldLogic>>(item)->name());
  }
  return labels;
}

TEST_F(NodeModelTest, PortIdsFollowCreationOrder) {
  const json params = json::array({port("go", "execution", {{"is_execution_parameter", true}}), port("a", "int")});
  const json fields = json::array({{{"name", "f"}, {"type", "str"}, {"display_name", "F"}}});
  const json outputs = json::array({port("r", "int"), port("done", "execution", {{"is_execution_output", true}})});
  struct Case {
    const char* label;
    json def;
    std::vector<std::string> expected;
  };
  json deferred = node_def(params, fields, outputs);
  deferred["_force_deferred_main_output"] = true;
  json deferred_no_exit = node_def(params, fields, outputs, true, false);
  deferred_no_exit["_force_deferred_main_output"] = true;
  const std::vector<Case> cases = {
      {"both main ports", node_def(params, fields, outputs),
       {"1:entry", "2:exit", "3:go", "4:a", "5:f", "6:r", "7:done"}},
      {"deferred main exit", deferred, {"1:entry", "2:go", "3:a", "4:f", "5:r", "6:done", "7:exit"}},
      {"deferred without main exit", deferred_no_exit, {"1:entry", "2:go", "3:a", "4:f", "5:r", "6:done"}},
      {"no main input", node_def(params, fields, outputs, false, true),
       {"1:exit", "2:go", "3:a", "4:f", "5:r", "6:done"}},
      {"empty lists", node_def(), {"1:entry", "2:exit"}},
  };
  for (const auto& c : cases) {
    auto node = NodeLogic::create(7, c.def);
    EXPECT_EQ(ids_in_order(*node), c.expected) << c.label;
  }
}

TEST_F(NodeModelTest, CategoriesAndExecutionFlags) {
  const json params = json::array({port("a", "int"), port("go", "execution", {{"is_execution_parameter", true}}),
                                   port("b", "int", {{"is_execution_parameter", false}}), port("c", "execution")});
  auto node = NodeLogic::create(1, node_def(params, json::array(), json::array({port("done", "execution")}), false));
  ASSERT_EQ(node->ports().parameters.size(), 4u);
  EXPECT_EQ(node->ports().parameters[0]->port_type(), "parameters");
  EXPECT_EQ(node->ports().parameters[1]->port_type(), "entry");
  EXPECT_TRUE(node->ports().parameters[1]->is_execution_parameter());
  EXPECT_EQ(node->ports().parameters[1]->var_type()->get_type_str(), "execution");
  EXPECT_EQ(node->ports().parameters[2]->port_type(), "parameters");
  // The type "execution" alone makes an execution input.
  EXPECT_EQ(node->ports().parameters[3]->port_type(), "entry");
  EXPECT_FALSE(node->has_entry());
  EXPECT_EQ(node->get_main_entry_port(), nullptr);
  EXPECT_TRUE(node->has_parameters());
  ASSERT_EQ(node->ports().outputs.size(), 1u);
  EXPECT_TRUE(node->ports().outputs[0]->is_execution_output());
  EXPECT_TRUE(node->ports().exit.size() == 1);
  EXPECT_EQ(node->get_all_exec_ports().size(), 2u);
  EXPECT_EQ(node->get_all_exec_ports().front(), node->get_main_exit_port());
}

TEST_F(NodeModelTest, RegistryGapsAndRenumbering) {
  auto node = NodeLogic::create(1, node_def(json::array({port("a", "int"), port("b", "int")})));
  node->remove_port_from_registry(4);
  EXPECT_FALSE(node->get_port_by_id(4).has_value());
  EXPECT_FALSE(node->get_port_by_id(0).has_value());
  EXPECT_EQ(node->_get_next_port_id(), 5);
  node->_reassign_port_ids();
  EXPECT_EQ(node->get_all_port_ids(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(node->find_port_by_id(4)->name(), "b");
}

TEST_F(NodeModelTest, DefinitionIsOwnCopyAndPortsReferToIt) {
  json def = node_def(json::array({port("a", "int")}));
  def["port_groups"] = nullptr;
  auto node = NodeLogic::create(1, def);
  def["name"] = "changed";
  EXPECT_EQ(node->node_definition()["name"], "Test");
  EXPECT_EQ(node->description(), "");
  auto a = node->get_parameter_by_name("a");
  a->port_def()["tooltip"] = "shared";
  EXPECT_EQ(node->node_definition()["parameters"][0]["tooltip"], "shared");
  // The two main ports own separate definitions outside the node's lists.
  node->get_main_entry_port()->port_def()["name"] = "x";
  EXPECT_EQ(node->get_main_exit_port()->port_def()["name"], "");
}

// Nodes built from one definition share it: a change made through any
// mutable path of one node reaches that node only, and a node built later
// from the same definition starts from it as it was.
TEST_F(NodeModelTest, AChangeToOneOfNodesBuiltAlikeStaysWithIt) {
  json all = port("a", "int");
  all["authorized_types"] = json::array({"all"});
  const json def = node_def(json::array({all}));
  const std::string original = def.dump();
  struct Case {
    const char* label;
    std::function<void(NodeLogic&)> change;
  };
  const std::vector<Case> cases = {
      {"value", [](NodeLogic& n) { n.get_parameter_by_name("a")->set_value(py::int_(5)); }},
      {"port definition", [](NodeLogic& n) { n.get_parameter_by_name("a")->port_def()["tooltip"] = "mine"; }},
      {"main entry definition", [](NodeLogic& n) { n.get_main_entry_port()->port_def()["name"] = "x"; }},
      {"accepted types", [](NodeLogic& n) { n.get_parameter_by_name("a")->authorized_var_types().push_back("x"); }},
      {"node definition", [](NodeLogic& n) { n.node_definition()["name"] = "Mine"; }},
      {"parameters list", [](NodeLogic& n) { n.parameters_list()[0]["name"] = "b"; }},
  };
  for (const auto& c : cases) {
    auto changed = NodeLogic::create(1, def);
    auto other = NodeLogic::create(2, def);
    const std::string before = std::as_const(*other).node_definition().dump();
    c.change(*changed);
    const auto later = NodeLogic::create(3, def);
    for (const auto* node : {other.get(), later.get()}) {
      EXPECT_EQ(node->node_definition().dump(), before) << c.label;
      EXPECT_EQ(node->get_main_entry_port()->port_def()["name"], "") << c.label;
      const auto& accepted = std::as_const(*node->get_parameter_by_name("a")).authorized_var_types();
      EXPECT_EQ(accepted.size(), all_port_types().size()) << c.label;
    }
    EXPECT_EQ(def.dump(), original) << c.label;
  }
  // What the change leaves on the node that made it.
  auto node = NodeLogic::create(1, def);
  node->get_parameter_by_name("a")->set_value(py::int_(5));
  EXPECT_EQ(std::as_const(*node).node_definition()["parameters"][0]["default"], 5);
  EXPECT_EQ(NodeLogic::create(2, def)->node_definition()["parameters"][0].count("default"), 0u);
}

// A definition that differs from another only in how a number is written
// (1 against 1.0) is not taken for it: each node keeps its own form.
TEST_F(NodeModelTest, DefinitionsAlikeButForANumbersFormStayApart) {
  json as_int = node_def(json::array({port("a", "float", {{"default", 1}})}));
  json as_float = node_def(json::array({port("a", "float", {{"default", 1.0}})}));
  auto first = NodeLogic::create(1, as_int);
  auto second = NodeLogic::create(2, as_float);
  EXPECT_EQ(std::as_const(*first).node_definition().dump(), as_int.dump());
  EXPECT_EQ(std::as_const(*second).node_definition().dump(), as_float.dump());
}

// Nodes read from a file keep sharing their definition when they write back
// the whole numbers they read (a port's value is a signed integer, the
// reader's an unsigned one; the save writes both alike), and part from it
// at a real change.
TEST_F(NodeModelTest, NodesReadAlikeShareTheirDefinitionAfterWritingBackWholeNumbers) {
  // As a load holds it: every value its port writes back, as the file has it.
  const auto held = [](const char* name, const char* type, const char* value) {
    return port(name, type, parse_ordered_json(std::string(R"({"default": )") + value + R"(, "editable_default": )" +
                                               value + R"(, "data_structure": "single"})"));
  };
  const json def = node_def(json::array({held("a", "int", "0"), held("b", "float", "0.0")}), json::array(),
                            json::array({held("r", "int", "0")}));
  ASSERT_TRUE(def["parameters"][0]["default"].is_number_unsigned());
  auto first = NodeLogic::create(1, def);
  auto second = NodeLogic::create(2, def);
  for (auto* node : {first.get(), second.get()}) node->update_json();
  EXPECT_EQ(&std::as_const(*first).node_definition(), &std::as_const(*second).node_definition());
  EXPECT_EQ(dump_json(std::as_const(*first).node_definition(), JSON_PROJECT_FILE), dump_json(def, JSON_PROJECT_FILE));
  first->get_parameter_by_name("a")->set_value(py::int_(4));
  first->update_json();
  EXPECT_NE(&std::as_const(*first).node_definition(), &std::as_const(*second).node_definition());
  EXPECT_EQ(std::as_const(*first).node_definition()["parameters"][0]["default"], 4);
  EXPECT_EQ(std::as_const(*second).node_definition()["parameters"][0]["default"], 0);
}

// Nodes whose ports change alike (a type-following node's inputs taking the
// type of what feeds them) share what they wrote back; the nodes left as
// they were keep the definition they were built from.
TEST_F(NodeModelTest, NodesThatChangeAlikeShareWhatTheyWroteBack) {
  const json def = node_def(json::array({port("a", "int", {{"authorized_types", json::array({"int", "float"})}})}));
  std::vector<NodeLogic::Ptr> changed;
  for (int id = 1; id <= 3; ++id) {
    changed.push_back(NodeLogic::create(id, def));
    changed.back()->get_parameter_by_name("a")->change_port_type("float");
  }
  auto kept = NodeLogic::create(4, def);
  const auto definition_of = [](const NodeLogic::Ptr& node) { return &std::as_const(*node).node_definition(); };
  for (const auto& node : changed) {
    EXPECT_EQ(std::as_const(*node).node_definition()["parameters"][0]["type"], "float");
    EXPECT_EQ(definition_of(node), definition_of(changed.front()));
  }
  EXPECT_NE(definition_of(kept), definition_of(changed.front()));
  EXPECT_EQ(std::as_const(*kept).node_definition()["parameters"][0]["type"], "int");
  // A change to one of them is still its own.
  changed[1]->get_parameter_by_name("a")->change_port_type("int");
  EXPECT_EQ(std::as_const(*changed[0]).node_definition()["parameters"][0]["type"], "float");
  EXPECT_EQ(std::as_const(*changed[2]).node_definition()["parameters"][0]["type"], "float");
}

TEST_F(NodeModelTest, DefinitionsFollowTheirPortsThroughInsertions) {
  auto node = NodeLogic::create(1, node_def(json::array({port("a", "int"), port("b", "int")})));
  auto a = node->get_parameter_by_name("a");
  auto b = node->get_parameter_by_name("b");
  // Grow the list far enough to move its storage, then insert in front the
  // way an edit-time addition does: entry and port at the same position.
  for (int i = 0; i < 64; ++i) node->parameters_list().push_back(port("pad" + std::to_string(i), "int"));
  node->parameters_list().insert(node->parameters_list().begin(), port("new", "float"));
  auto added = PortLogic::create(node, "parameters", "parameters", 0);
  node->ports().parameters.insert(node->ports().parameters.begin(), added);
  EXPECT_EQ(added->port_def()["name"], "new");
  EXPECT_EQ(a->port_def()["name"], "a");
  EXPECT_EQ(b->port_def()["name"], "b");
  b->port_def()["tooltip"] = "b's";
  EXPECT_EQ(node->node_definition()["parameters"][2]["tooltip"], "b's");
  node->destroy();
  EXPECT_EQ(b->port_def()["tooltip"], "b's");  // kept as its own copy
}

TEST_F(NodeModelTest, ErrorMarkersFromTheSavedRecord) {
  json both = node_def();
  both["_missing_package_error"] = "Missing package definition";
  both["_outdated_version_warning"] = "outdated 1.0 < 2.0";
  auto node = NodeLogic::create(1, both);
  EXPECT_TRUE(node->error_state);
  EXPECT_EQ(node->error_message, std::optional<std::string>("outdated 1.0 < 2.0"));
  EXPECT_FALSE(node->warning_state);
  auto plain = NodeLogic::create(2, node_def());
  EXPECT_FALSE(plain->error_state);
  EXPECT_FALSE(plain->error_message.has_value());
}

TEST_F(NodeModelTest, MissingKeysAndUnknownPortTypesFailClearly) {
  for (const char* key : {"id", "name", "type", "main_input", "main_output", "parameters", "fields", "outputs"}) {
    json def = node_def();
    def.erase(key);
    try {
      NodeLogic::create(1, def);
      ADD_FAILURE() << "no error for missing " << key;
    } catch (const MissingKeyError& e) {
      EXPECT_EQ(e.key(), key);
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos);
    }
  }
  for (const char* key : {"name", "type", "authorized_types"}) {
    json p = port("a", "int");
    p.erase(key);
    try {
      NodeLogic::create(1, node_def(json::array({p})));
      ADD_FAILURE() << "no error for missing port key " << key;
    } catch (const MissingKeyError& e) {
      EXPECT_EQ(e.key(), key);
    }
  }
  try {
    NodeLogic::create(1, node_def(json::array({port("a", "no_such_type")})));
    ADD_FAILURE() << "no error for an unknown port type";
  } catch (const PortTypeNotFoundError& e) {
    EXPECT_STREQ(e.what(), "Port type no_such_type was not found in port type config. Please add it.");
  }
}

TEST_F(NodeModelTest, AllExpandsToThePortTypeTable) {
  json all = port("a", "int");
  all["authorized_types"] = json::array({"all"});
  json mixed = port("b", "int");
  mixed["authorized_types"] = json::array({"all", "int"});
  auto node = NodeLogic::create(1, node_def(json::array({all, mixed})));
  const auto& expanded = node->get_parameter_by_name("a")->authorized_var_types();
  ASSERT_EQ(expanded.size(), all_port_types().size());
  EXPECT_EQ(expanded[0], all_port_types()[0]);
  EXPECT_EQ(node->get_parameter_by_name("b")->authorized_var_types(), json::array({"all", "int"}));
  EXPECT_EQ(node->get_all_parameters_of_possible_var_type("float").size(), 1u);
}

TEST_F(NodeModelTest, InlineEditorSeedsTheValueFromEditableDefault) {
  json editable = port("n", "int", {{"editable", true}, {"editable_default", 5}});
  json plain = port("m", "int");
  json array = port("k", "int", {{"editable", true}, {"data_structure", "array"}});
  auto node = NodeLogic::create(1, node_def(json::array({editable, plain, array})));
  auto n = node->get_parameter_by_name("n");
  EXPECT_TRUE(n->has_inline_editor());
  EXPECT_EQ(n->get_value().cast<int>(), 5);
  EXPECT_EQ(n->compile_value().cast<int>(), 5);
  EXPECT_FALSE(node->get_parameter_by_name("m")->has_inline_editor());
  EXPECT_TRUE(node->get_parameter_by_name("m")->compile_value().is_none());
  EXPECT_FALSE(node->get_parameter_by_name("k")->has_inline_editor());
  n->set_value(py::int_(9));
  EXPECT_EQ(node->node_definition()["parameters"][0]["default"], 9);
  EXPECT_EQ(node->node_definition()["parameters"][0]["editable_default"], 9);
  EXPECT_TRUE(n->is_shown());
  n->set_hidden_by_group(true);
  EXPECT_FALSE(n->is_shown());
}

// ---- validity --------------------------------------------------------------------

struct Pair {
  NodeLogic::Ptr a;
  NodeLogic::Ptr b;
};

Pair two_nodes() {
  json params = json::array({port("i", "int", {{"authorized_types", json::array({"int", "float"})}}),
                             port("f", "float"), port("w", "wildcard", {{"authorized_types", json::array({"any"})}}),
                             port("arr", "int", {{"data_structure", "array"}}),
                             port("anyds", "int", {{"data_structure", "all"}}),
                             port("go", "execution", {{"is_execution_parameter", true}})});
  json outputs = json::array({port("o", "int"), port("ow", "wildcard"), port("oarr", "int", {{"data_structure", "array"}}),
                              port("done", "execution", {{"is_execution_output", true}}), port("late", "int")});
  return {NodeLogic::create(1, node_def(params, json::array(), outputs)),
          NodeLogic::create(2, node_def(params, json::array(), outputs))};
}

std::shared_ptr<PortLogic> named(const NodeLogic::Ptr& node, const std::string& name) {
  if (name == "entry") return node->get_main_entry_port();
  if (name == "exit") return node->get_main_exit_port();
  if (auto p = node->get_parameter_by_name(name)) return p;
  return node->get_output_by_name(name);
}

TEST_F(NodeModelTest, ValidityRuleTable) {
  Pair g = two_nodes();
  g.b->get_output_by_name("late")->change_port_type("execution");
  struct Case {
    const char* start;
    bool same_node;
    const char* end;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"o", false, "o", false},            // outputs to outputs
      {"i", false, "i", false},            // parameters to parameters
      {"entry", false, "entry", false},    // entry to entry
      {"exit", false, "exit", false},      // exit to exit
      {"o", true, "i", false},             // same node
      {"exit", false, "entry", true},      // main pair
      {"entry", false, "exit", true},      // main pair reversed
      {"exit", false, "go", true},         // exit to an execution parameter
      {"done", false, "entry", true},      // execution output (port type exit) to entry
      {"exit", false, "i", false},         // exit to a data parameter
      {"o", false, "i", true},             // int into [int, float]
      {"i", false, "o", true},             // i is int, o accepts int
      {"f", false, "o", false},            // float start, o accepts only int
      {"o", false, "f", false},            // int into [float]
      {"ow", false, "f", true},            // wildcard output, any parameter
      {"f", false, "ow", true},            // wildcard pair in the other order
      {"o", false, "w", true},             // wildcard parameter
      {"oarr", false, "i", false},         // array into single
      {"oarr", false, "anyds", true},      // "all" lets any structure pass
      {"o", false, "anyds", true},         // single into "all"
      {"oarr", false, "arr", true},        // array into array
  };
  for (const auto& c : cases) {
    auto start = named(g.a, c.start);
    auto end = named(c.same_node ? g.a : g.b, c.end);
    ASSERT_TRUE(start && end) << c.start << " -> " << c.end;
    EXPECT_EQ(start->is_valid_end_port(*end), c.expected) << c.start << " -> " << c.end;
  }
  auto self = named(g.a, "o");
  EXPECT_FALSE(self->is_valid_end_port(*self));
  // An output retyped to execution later is no execution output for rule 6.
  EXPECT_FALSE(g.b->get_output_by_name("late")->is_valid_end_port(*g.a->get_main_entry_port()));
}

// ---- wiring --------------------------------------------------------------------------------

Connection::Ptr wire(const std::shared_ptr<PortLogic>& from, const std::shared_ptr<PortLogic>& to) {
  auto connection = from->set_connection(true);
  connection->connect_ports(to);
  return connection;
}

TEST_F(NodeModelTest, SingleAndMultiConnectionRules) {
  Pair g = two_nodes();
  auto c = NodeLogic::create(3, g.a->node_definition());
  auto o = g.a->get_output_by_name("o");
  auto w1 = wire(o, g.b->get_parameter_by_name("i"));
  auto w2 = wire(o, c->get_parameter_by_name("i"));
  EXPECT_EQ(o->connections().size(), 2u);  // a data output starts several wires
  // A parameter that receives a second wire lets the first go.
  ::testing::internal::CaptureStdout();
  wire(c->get_output_by_name("o"), g.b->get_parameter_by_name("i"));
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                "[PortLogic] WARNING: Auto-clearing 1 existing connections on i to enforce single-connection rule."),
            std::string::npos);
  EXPECT_EQ(g.b->get_parameter_by_name("i")->connections().size(), 1u);
  EXPECT_EQ(o->connections().size(), 1u);
  EXPECT_FALSE(w1->is_alive());
  EXPECT_EQ(w1->start_port(), nullptr);
  // The entry port keeps several wires.
  wire(g.a->get_main_exit_port(), g.b->get_main_entry_port());
  wire(c->get_main_exit_port(), g.b->get_main_entry_port());
  EXPECT_EQ(g.b->get_main_entry_port()->connections().size(), 2u);
  EXPECT_EQ(g.a->get_exec_connected_node(), g.b);
  EXPECT_EQ(g.b->get_connected_parameters().size(), 1u);
  // Unconnecting headless detaches both ends at once.
  w2->unconnect_port(*o);
  EXPECT_TRUE(o->connections().empty());
  EXPECT_TRUE(c->get_parameter_by_name("i")->connections().empty());
  EXPECT_FALSE(w2->is_alive());
}

TEST_F(NodeModelTest, ReceivingPortAdoptsTypeAndStructure) {
  json producer_outputs = json::array({port("o", "float", {{"data_structure", "array"}})});
  json consumer_params = json::array({port("i", "int", {{"authorized_types", json::array({"int", "float"})}})});
  auto producer = NodeLogic::create(1, node_def(json::array(), json::array(), producer_outputs));
  auto consumer = NodeLogic::create(2, node_def(consumer_params));
  auto in = consumer->get_parameter_by_name("i");
  wire(producer->get_output_by_name("o"), in);
  EXPECT_EQ(in->type_str(), "float");
  EXPECT_EQ(in->data_structure_str(), "array");
  EXPECT_EQ(consumer->node_definition()["parameters"][0]["type"], "float");
  EXPECT_EQ(producer->get_output_by_name("o")->type_str(), "float");  // the start never changes
}

TEST_F(NodeModelTest, TypeChangePropagatesOneStep) {
  // a.o -> b.i, b.o -> c.i: changing a.o retypes b.i (one step) but not c.i.
  json any_int = json::array({"int", "float", "string"});
  json params = json::array({port("i", "int", {{"authorized_types", any_int}})});
  json outputs = json::array({port("o", "int", {{"authorized_types", any_int}})});
  auto a = NodeLogic::create(1, node_def(params, json::array(), outputs));
  auto b = NodeLogic::create(2, node_def(params, json::array(), outputs));
  auto c = NodeLogic::create(3, node_def(params, json::array(), outputs));
  auto ab = wire(a->get_output_by_name("o"), b->get_parameter_by_name("i"));
  auto bc = wire(b->get_output_by_name("o"), c->get_parameter_by_name("i"));
  a->get_output_by_name("o")->change_port_type("float");
  EXPECT_EQ(b->get_parameter_by_name("i")->type_str(), "float");
  EXPECT_EQ(ab->type_str(), "float");
  EXPECT_EQ(c->get_parameter_by_name("i")->type_str(), "int");
  EXPECT_EQ(bc->type_str(), "int");
  // A type the other end does not accept breaks the wire instead.
  a->get_output_by_name("o")->change_port_type("bool");
  EXPECT_FALSE(ab->is_alive());
  EXPECT_TRUE(b->get_parameter_by_name("i")->connections().empty());
  EXPECT_EQ(b->get_parameter_by_name("i")->type_str(), "float");
  // Same type without force: nothing at all (no write-back).
  auto port_b = b->get_parameter_by_name("i");
  b->node_definition()["parameters"][0]["type"] = "marker";
  port_b->change_port_type("float");
  EXPECT_EQ(b->node_definition()["parameters"][0]["type"], "marker");
  port_b->change_port_type("float", false, true);
  EXPECT_EQ(b->node_definition()["parameters"][0]["type"], "float");
}

TEST_F(NodeModelTest, ATypeGoesOnTheWayTheValueFlows) {
  // a.o (int) feeds b.i, c.i and d.i, each taking whole and fractional numbers.
  json both = json::array({"int", "float"});
  json params = json::array({port("i", "int", {{"authorized_types", both}})});
  auto a = NodeLogic::create(1, node_def(json::array(), json::array(), json::array({port("o", "int")})));
  auto b = NodeLogic::create(2, node_def(params));
  auto c = NodeLogic::create(3, node_def(json::array({port("i", "float", {{"authorized_types", both}})})));
  auto o = a->get_output_by_name("o");
  auto b_in = b->get_parameter_by_name("i");
  auto c_in = c->get_parameter_by_name("i");
  auto ab = wire(o, b_in);
  // An input's new type never re-types the output that feeds it.
  b_in->change_port_type("float");
  EXPECT_TRUE(ab->is_alive());
  EXPECT_EQ(o->type_str(), "int");
  EXPECT_EQ(ab->type_str(), "float");
  // A port whose type is its node's: a new wire leaves it as it is, and so
  // does a type coming along a wire; a type it does not take breaks the wire.
  c_in->set_keeps_own_type(true);
  auto ac = wire(o, c_in);
  EXPECT_EQ(c_in->type_str(), "float");
  o->change_port_type("float");
  o->change_port_type("int");
  EXPECT_EQ(c_in->type_str(), "float");
  EXPECT_EQ(b_in->type_str(), "int");  // an ordinary input follows
  EXPECT_TRUE(ac->is_alive());
  o->change_port_type("bool");
  EXPECT_FALSE(ac->is_alive());
  EXPECT_EQ(c_in->type_str(), "float");
  // Named, headless too: a line for callers and a notice on the re-typed port's node.
  EXPECT_TRUE(a->warning_state);
  ASSERT_TRUE(a->warning_message);
  EXPECT_NE(a->warning_message->find("Connection removed: 'o' of 'Test' (bool) -> 'i' of 'Test' (float)"),
            std::string::npos)
      << *a->warning_message;
  EXPECT_FALSE(c->warning_state);
}

TEST_F(NodeModelTest, AStructureChangeKeepsAWireToAPortOfAnyStructure) {
  // The input takes the output's structure "all" with the wire.
  auto a = NodeLogic::create(1, node_def(json::array(), json::array(),
                                         json::array({port("o", "int", {{"data_structure", "all"}})})));
  auto b = NodeLogic::create(2, node_def(json::array({port("i", "int")})));
  auto ab = wire(a->get_output_by_name("o"), b->get_parameter_by_name("i"));
  ASSERT_EQ(b->get_parameter_by_name("i")->data_structure_str(), "all");
  a->get_output_by_name("o")->change_port_structure("array");
  EXPECT_TRUE(ab->is_alive());
  EXPECT_FALSE(a->warning_state);
}

TEST_F(NodeModelTest, StructureChangeBreaksMismatchedWires) {
  json params = json::array({port("i", "int")});
  json outputs = json::array({port("o", "int")});
  auto a = NodeLogic::create(1, node_def(params, json::array(), outputs));
  auto b = NodeLogic::create(2, node_def(params, json::array(), outputs));
  auto ab = wire(a->get_output_by_name("o"), b->get_parameter_by_name("i"));
  a->get_output_by_name("o")->change_port_structure("single");
  EXPECT_TRUE(ab->is_alive());
  a->get_output_by_name("o")->change_port_structure("array");
  EXPECT_FALSE(ab->is_alive());
  EXPECT_EQ(b->get_parameter_by_name("i")->data_structure_str(), "single");
}

TEST_F(NodeModelTest, RenameWritesTheFirstMatchingEntry) {
  auto node = NodeLogic::create(1, node_def(json::array({port("a", "int"), port("a", "int")})));
  node->ports().parameters[1]->change_port_name("b");
  // Renames by name: the first entry called "a" (the port's own position is not used).
  EXPECT_EQ(node->node_definition()["parameters"][0]["name"], "b");
  EXPECT_EQ(node->node_definition()["parameters"][1]["name"], "a");
  node->get_main_exit_port()->change_port_name("x");
  EXPECT_EQ(node->get_main_exit_port()->name(), "x");
}

TEST_F(NodeModelTest, GenericManagerAndHooksHeadless) {
  auto node = NodeLogic::create(4, node_def(json::array({port("a", "int")})));
  ASSERT_NE(node->manager(), nullptr);
  EXPECT_EQ(node->manager()->id_in_grid(), 4);
  node->id_in_grid = 9;
  EXPECT_EQ(node->manager()->id_in_grid(), 9);
  EXPECT_TRUE(node->manager()->get_main_window().is_none());
  py::object args = py::dict();
  node->manager()->set_graph_passing_args(args);
  EXPECT_TRUE(node->manager()->get_port_graph_passing_args(node->get_parameter_by_name("a")).is(args));
  node->destroy();
  EXPECT_FALSE(node->is_alive());
  EXPECT_FALSE(node->get_parameter_by_name("a")->is_alive());
}

// A graph whose break step is a plain command of the open collection.
class RecordingHost : public NodeGraphHost {
 public:
  std::shared_ptr<NodeLogic> get_node_by_id(NodeId) const override { return nullptr; }
  QUndoStack* undo_stack() const override { return nullptr; }
  py::object main_window() const override { return py::none(); }
  void connection_created(const std::shared_ptr<Connection>& c) override { created.push_back(c); }
  void connection_removed(const std::shared_ptr<Connection>& c) override { removed.push_back(c); }
  bool queue_break_connection(const std::shared_ptr<Connection>& connection, PortLogic&) override {
    struct Break : QUndoCommand {
      explicit Break(std::shared_ptr<Connection> c) : wire(std::move(c)) {}
      void redo() override { wire->break_now(); }
      std::shared_ptr<Connection> wire;
    };
    return join_current_context(new Break(connection), true);
  }
  void reset_compile_status() override { ++compile_resets; }
  std::vector<std::shared_ptr<Connection>> created, removed;
  int compile_resets = 0;
};

TEST_F(NodeModelTest, UnconnectOnAGraphJoinsTheOpenCollection) {
  RecordingHost host;
  json params = json::array({port("i", "int")});
  json outputs = json::array({port("o", "int")});
  auto a = NodeLogic::create(1, node_def(params, json::array(), outputs), 0, 0, &host);
  auto b = NodeLogic::create(2, node_def(params, json::array(), outputs), 0, 0, &host);
  auto in = b->get_parameter_by_name("i");
  auto out = a->get_output_by_name("o");
  auto w = wire(out, in);
  ASSERT_EQ(host.created.size(), 1u);
  {
    CommandCollectionContext context(QStringLiteral("Break"));
    CommandCollectionScope scope(context);
    in->remove_connection(w);
    // Queued: the other end still holds the wire until the step runs.
    EXPECT_TRUE(in->connections().empty());
    EXPECT_EQ(out->connections().size(), 1u);
    EXPECT_TRUE(w->is_alive());
    context.redo_main_command();
  }
  EXPECT_TRUE(out->connections().empty());
  EXPECT_FALSE(w->is_alive());
  EXPECT_EQ(host.removed.size(), 1u);
  EXPECT_EQ(host.compile_resets, 1);
  // With no collection open the wire breaks at once, at both ends.
  auto w2 = wire(out, in);
  in->remove_connection(w2);
  EXPECT_TRUE(out->connections().empty());
  EXPECT_FALSE(w2->is_alive());
}

}  // namespace
}  // namespace quorvel
