// Undo of a change that re-types ports, on the real main window with the
// real graph process: a value picked with the mouse from a node's own list
// (every shipped value that shapes ports: Create Channel's Data Type to each
// type, Write Value's and Read Value's Data Mode, From String's Type), then
// Ctrl+Z and Ctrl+Y on the canvas. One Ctrl+Z gives back the value, every
// port's type and the wires (the saved tab is the one before the change) and
// the run prints what it printed before; Ctrl+Y takes them again and the run
// still works. An undo that a port re-typed since stands in the way of is
// refused with a word and leaves the graph as it is. A type change reaches
// every port that follows it: From String's Type, a Batch chain's channel
// Data Type, an int array wired with the mouse into a For Each whose element
// is wired already; For Each's element follows its array, a wire that no
// longer fits goes in the same step (named on the node's banner), an input
// left typed by that wire takes its own type again, and the graph compiles
// and runs. DDS runs use a loopback-only configuration and a domain of this
// program's own.

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "../run_layout_support.h"
#include "core/field_logic.h"
#include "core/undo_commands.h"
#include "dds/dds_test_support.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "named_scene.h"
#include "saved_tabs.h"
#include "services/execution_manager.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/node_widgets/base.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// Begin -> Open Network -> Create Channel -> Write Value -> Read Value ->
// Print -> For Each Loop, whose body prints each value From String reads; a
// Round (float) gives Write Value its value.
const std::vector<NodeRow> NODES = {
    {"net", "default.dds_core.varduskel", {250, 0}},  {"ch", "default.dds_core.vostriam", {550, 0}},
    {"w", "default.dds_core.dastrevo", {900, 0}},     {"r", "default.dds_core.ostavin", {1250, 0}},
    {"p", PRINT, {1600, 0}},                          {"each", "default.flow_control.zembrosk", {1900, 0}},
    {"p2", PRINT, {2250, 0}},                         {"round", "default.math.round", {550, 800}},
    {"fs", "default.text.telmorvash", {1600, 800}},
};

const std::vector<WireRow> WIRES = {
    {"begin", "exec_out", "net", "exec_in"},   {"net", "exec_out", "ch", "exec_in"},
    {"ch", "exec_out", "w", "exec_in"},        {"w", "exec_out", "r", "exec_in"},
    {"r", "exec_out", "p", "exec_in"},         {"p", "exec_out", "each", "exec_in"},
    {"each", "Loop Body", "p2", "exec_in"},    {"net", "Network", "ch", "Network"},
    {"ch", "Channel", "w", "Channel"},         {"w", "Channel", "r", "Channel"},
    {"r", "Value", "p", "ToPrint"},            {"round", "result", "w", "Value"},
    {"fs", "Array", "each", "Array"},          {"each", "Array Element", "p2", "ToPrint"},
};
// Indices into WIRES.
constexpr int ROUND_TO_VALUE = 11;
constexpr int READ_TO_PRINT = 10;

// One change the table makes, and the wires it removes.
struct Change {
  const char* node;
  const char* control;  // a parameter, else a field
  const char* value;
  QList<int> removed;
};

std::vector<Change> changes() {
  std::vector<Change> rows;
  // A whole-number, truth or text channel takes no fractional value.
  for (const char* type : {"float32", "int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8",
                           "bool", "string"})
    rows.push_back({"ch", "Data Type", type,
                    std::string(type) == "float32" ? QList<int>{} : QList<int>{ROUND_TO_VALUE}});
  rows.push_back({"w", "Data Mode", "Batch", {ROUND_TO_VALUE}});
  rows.push_back({"r", "Data Mode", "Batch", {READ_TO_PRINT}});
  for (const char* type : {"int", "float", "bool"}) rows.push_back({"fs", "Type", type, {}});
  return rows;
}

// Every port of a node as it stands: type, structure, visibility.
std::string shapes_of(const NodeLogic& node) {
  std::string text;
  for (const char* category : {"parameters", "outputs"})
    for (const auto& port : *node.ports().port_list(category))
      text += port->name() + ":" + port->type_str() + "/" + port->data_structure_str() +
              (port->is_shown() ? "" : "/hidden") + " ";
  return text;
}

constexpr const char* FOR_EACH = "default.flow_control.zembrosk";
constexpr const char* FROM_STRING = "default.text.telmorvash";
constexpr const char* SUBSTRING = "default.text.substring";

// Begin -> For Each, whose body prints what Substring cuts from each element
// of From String's array.
const std::vector<NodeRow> TEXT_CHAIN = {
    {"fs", FROM_STRING, {0, 300}}, {"each", FOR_EACH, {350, 0}}, {"sub", SUBSTRING, {700, 300}}, {"p", PRINT, {1050, 0}}};
const std::vector<WireRow> TEXT_WIRES = {
    {"begin", "exec_out", "each", "exec_in"}, {"each", "Loop Body", "p", "exec_in"}, {"fs", "Array", "each", "Array"},
    {"each", "Array Element", "sub", "String"}, {"sub", "Result", "p", "ToPrint"}};

// Begin -> Open Network -> Create Channel (int32) -> Write Value (a batch
// from Make Array) -> Read Value (Batch) -> For Each, whose body prints
// Round(2.5) to as many digits as each element read.
const std::vector<NodeRow> BATCH_CHAIN = {
    {"net", "default.dds_core.varduskel", {250, 0}}, {"ch", "default.dds_core.vostriam", {550, 0}},
    {"w", "default.dds_core.dastrevo", {900, 0}},    {"r", "default.dds_core.ostavin", {1250, 0}},
    {"each", FOR_EACH, {1600, 0}},                   {"round", "default.math.round", {1600, 800}},
    {"p", PRINT, {1950, 0}},                         {"values", "default.containers.make", {550, 800}}};
const std::vector<WireRow> BATCH_WIRES = {
    {"begin", "exec_out", "net", "exec_in"},  {"net", "exec_out", "ch", "exec_in"},
    {"ch", "exec_out", "w", "exec_in"},       {"w", "exec_out", "r", "exec_in"},
    {"r", "exec_out", "each", "exec_in"},     {"each", "Loop Body", "p", "exec_in"},
    {"net", "Network", "ch", "Network"},      {"ch", "Channel", "w", "Channel"},
    {"w", "Channel", "r", "Channel"},         {"each", "Array Element", "round", "digits"},
    {"round", "result", "p", "ToPrint"}};
// Made once the write and the read are in batches (arrays).
const std::vector<WireRow> BATCH_ARRAY_WIRES = {{"values", "Array", "w", "Value"}, {"r", "Value", "each", "Array"}};
constexpr int ELEMENT_TO_DIGITS = 9;


}  // namespace

class EditorDdsUndoTest : public QObject, protected NamedScene {
  Q_OBJECT

  QTemporaryDir tmp_;
  RunLayout layout_;
  int domain_ = 0;

  using NamedScene::joined;
  bool joined(int wire) { return joined(WIRES[size_t(wire)]); }
  std::string value_of(const Change& change) {
    NodePtr n = node(change.node);
    if (auto field = n->get_field_by_name(change.control)) return field->get_current_value().get<std::string>();
    py::gil_scoped_acquire gil;
    return n->get_parameter_by_name(change.control)->get_value().cast<std::string>();
  }
  std::string all_shapes() {
    std::string text;
    for (const auto& [name, each] : nodes) text += name + "{" + shapes_of(*each) + "} ";
    return text;
  }

  void place_scene() {
    for (const NodeRow& row : NODES) nodes[row.name] = editor->place(row.type, row.at);
    for (const WireRow& row : WIRES)
      QVERIFY2(connect_directly(port_of(row.from, row.from_port, true), port_of(row.to, row.to_port, false)),
               row.to_port);
    {
      py::gil_scoped_acquire gil;
      set_value(node("net"), "Domain ID", py::int_(domain_));
      set_value(node("ch"), "Name", py::str("/undo/" + std::to_string(QCoreApplication::applicationPid())));
      set_value(node("round"), "val", py::float_(2.5));
      set_value(node("fs"), "String", py::str("1,0,1"));
    }
    wait_for_deferred_calls();
    Editor::settle();
    editor->forget_history();
  }

 private Q_SLOTS:
  void initTestCase() {
    domain_ = dds::testing::claim_domain();
    QVERIFY(tmp_.isValid());
    testing::init_test_layout(layout_, tmp_.path().toStdString());
    QCOMPARE(testing::make_test_venv(layout_), 0);
  }
  void init() { open_editor(layout_); }
  void cleanup() { close_editor(); }

  void one_undo_gives_back_the_value_the_types_and_the_wires() {
    place_scene();
    const json tab_before = editor->saved_tab();
    const std::string shapes_before = all_shapes();
    const QString first_run = compile_and_run();
    const QStringList printed_before = printed(first_run);
    QVERIFY2(printed_before == (QStringList{"Print node : 2.0", "Print node : 1", "Print node : 0", "Print node : 1"}),
             qPrintable(first_run));

    for (const Change& change : changes()) {
      const QString row = QString("%1 %2 to %3").arg(change.node, change.control, change.value);
      const std::string was = value_of(change);
      pick_on_node(node(change.node), change.control, change.value);
      QCOMPARE(value_of(change), std::string(change.value));
      // One step.
      QVERIFY2(editor->stack().count() == 1 && editor->stack().index() == 1, qPrintable(row));
      for (int wire = 0; wire < int(WIRES.size()); ++wire)
        QVERIFY2(joined(wire) != change.removed.contains(wire), qPrintable(row + " wire " + QString::number(wire)));

      // One Ctrl+Z: the value, every port's shape, every wire; the run as
      // before.
      press(Qt::Key_Z);
      QVERIFY2(value_of(change) == was, qPrintable(row));
      QVERIFY2(all_shapes() == shapes_before, qPrintable(row + "\n" + QString::fromStdString(all_shapes())));
      for (int wire = 0; wire < int(WIRES.size()); ++wire)
        QVERIFY2(joined(wire), qPrintable(row + " wire " + QString::number(wire)));
      for (const auto& [name, each] : nodes) QVERIFY2(!each->warning_state, qPrintable(row + " " + name.c_str()));
      QVERIFY2(same_tab(editor->saved_tab(), tab_before), qPrintable(row));
      const QString after_undo = compile_and_run();
      QVERIFY2(printed(after_undo) == printed_before, qPrintable(row + "\n" + after_undo));

      // Ctrl+Y: taken again; the run works (no wire is left that does not
      // fit: the compile takes the graph).
      press(Qt::Key_Y);
      QCOMPARE(value_of(change), std::string(change.value));
      for (int wire = 0; wire < int(WIRES.size()); ++wire)
        QVERIFY2(joined(wire) != change.removed.contains(wire), qPrintable(row + " wire " + QString::number(wire)));
      const QString after_redo = compile_and_run();
      QVERIFY2(after_redo.contains("[SUCCESS] Execution finished with code 0"), qPrintable(row + "\n" + after_redo));
      QVERIFY2(!after_redo.contains("Error"), qPrintable(row + "\n" + after_redo));

      // Back to the scene for the next row, through the same undo.
      press(Qt::Key_Z);
      QVERIFY2(same_tab(editor->saved_tab(), tab_before), qPrintable(row));
      editor->forget_history();
    }
  }

  // Each re-typing change, picked with the mouse, leaves the project as a
  // save and load gives it back: saved, opened again and saved, the tab is
  // the same; Write Value's Value in batches holds an empty array at once.
  void a_retyped_port_holds_a_value_of_its_new_shape_at_once() {
    place_scene();
    const json scene = editor->saved_project();
    QStringList differing;
    for (const Change& change : changes()) {
      const QString row = QString("%1 %2 to %3").arg(change.node, change.control, change.value);
      QVERIFY2(editor->open_project(scene), qPrintable(row));
      // The opened nodes by their type (each changed node's type is its own).
      nodes.clear();
      for (const auto& each : editor->graph().get_all_nodes())
        for (const NodeRow& wanted : NODES)
          if (each->node_type() == wanted.type && std::string(wanted.type) != PRINT) nodes[wanted.name] = each;
      pick_on_node(node(change.node), change.control, change.value);
      QCOMPARE(value_of(change), std::string(change.value));
      const json changed = editor->saved_tab();
      if (std::string(change.node) == "w") {
        py::gil_scoped_acquire gil;
        const py::object value = node("w")->get_parameter_by_name("Value")->get_value();
        QVERIFY2(py::isinstance<py::list>(value) && py::len(value) == 0, qPrintable(row));
      }
      QVERIFY2(editor->open_project(editor->saved_project()), qPrintable(row));
      const json again = editor->saved_tab();
      if (!same_tab(again, changed)) differing << row + ": " + QString::fromStdString(first_difference(changed, again));
    }
    QVERIFY2(differing.isEmpty(), qPrintable(differing.join("\n")));
  }

  // Read Value in batches took the wire into Print; then something outside
  // the history (set up here through the model, as a package's manager or
  // a driver's wiring would) made that undo impossible: Print's input took
  // another shape, or Read Value went. Ctrl+Z says why and leaves the value,
  // the ports and the wires as they are; the step stays to be taken back.
  void an_undo_that_cannot_go_is_refused_data() {
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("said");
    QTest::newRow("a port re-typed") << "reshape"
                                     << "Cannot undo 'Change 'Data Mode' of 'Read Value' to 'Batch'': the connection from "
                                        "'Value' of 'Read Value' (float) to 'ToPrint' of 'Print' (float (array)) would not fit: a "
                                        "port was re-typed since.";
    QTest::newRow("a node gone") << "remove"
                                 << "Cannot undo 'Change 'Data Mode' of 'Read Value' to 'Batch'': the node 'Read "
                                    "Value' (%1) is gone.";
  }
  void an_undo_that_cannot_go_is_refused() {
    QFETCH(QString, since);
    QFETCH(QString, said);
    place_scene();
    const NodeId read_id = node("r")->id_in_grid;
    pick_on_node(node("r"), "Data Mode", "Batch");
    QVERIFY(!joined(READ_TO_PRINT));
    if (since == "reshape") {
      node("p")->get_parameter_by_name("ToPrint")->change_port_structure("array");
    } else {
      QVERIFY(editor->graph().remove_node(read_id));
    }
    Editor::settle();
    const json tab_before = editor->saved_tab();
    const QStringList told = refused_undo_words();
    const QString expected = said.contains("%1") ? said.arg(read_id) : said;
    QVERIFY2(told.join(" ").contains(expected), qPrintable(told.join(" | ")));
    QVERIFY(same_tab(editor->saved_tab(), tab_before));
    if (since == "reshape") {
      QCOMPARE(value_of({"r", "Data Mode", "", {}}), std::string("Batch"));
      QCOMPARE(node("r")->get_output_by_name("Value")->data_structure_str(), std::string("array"));
    }
    QCOMPARE(editor->stack().index(), 1);
  }

  void from_string_type_reaches_the_for_each_element_data() {
    QTest::addColumn<QString>("type");
    for (const char* type : {"int", "float", "bool"}) QTest::newRow(type) << type;
  }
  void from_string_type_reaches_the_for_each_element() {
    QFETCH(QString, type);
    place(TEXT_CHAIN, TEXT_WIRES);
    set_value(node("fs"), "String", py::str("1,0,1"));
    settled_scene();
    const QStringList before = printed(compile_and_run());
    QCOMPARE(before, (QStringList{"Print node : 1", "Print node : 0", "Print node : 1"}));

    pick_on_node(node("fs"), "Type", type);
    const std::string picked = type.toStdString();
    for (const PortPtr& port : {output("fs", "Array"), input("each", "Array")})
      QCOMPARE(kind(port), picked + "/array");
    QCOMPARE(kind(output("each", "Array Element")), picked + "/single");
    // The element's wire into a text goes, in the same step, and is named;
    // the text input is a text again.
    QVERIFY(!joined(TEXT_WIRES[3]));
    QCOMPARE(kind(input("sub", "String")), std::string("string/single"));
    QVERIFY(notice_names(*node("each"), "String"));
    QCOMPARE(editor->stack().count(), 1);
    const QString after = compile_and_run();
    QVERIFY2(ran_cleanly(after), qPrintable(after));
    QCOMPARE(printed(after).size(), 3);

    press(Qt::Key_Z);
    QVERIFY(joined(TEXT_WIRES[3]));
    QCOMPARE(kind(output("each", "Array Element")), std::string("string/single"));
    QCOMPARE(printed(compile_and_run()), before);
  }

  void a_channel_type_reaches_the_element_of_a_batch_read() {
    place(BATCH_CHAIN, BATCH_WIRES);
    {
      py::gil_scoped_acquire gil;
      set_value(node("net"), "Domain ID", py::int_(domain_));
      set_value(node("ch"), "Name", py::str("/retype/" + std::to_string(QCoreApplication::applicationPid())));
      set_value(node("round"), "val", py::float_(2.25));
      set_value(node("values"), "[0]", py::int_(1));
      set_value(node("values"), "[1]", py::int_(0));
    }
    wait_for_deferred_calls();
    pick_on_node(node("ch"), "Data Type", "int32");
    for (const char* reader : {"w", "r"}) pick_on_node(node(reader), "Data Mode", "Batch");
    for (const WireRow& row : BATCH_ARRAY_WIRES)
      QVERIFY2(connect_directly(output(row.from, row.from_port), input(row.to, row.to_port)), row.to_port);
    settled_scene();
    QCOMPARE(kind(output("each", "Array Element")), std::string("int/single"));
    const QString first = compile_and_run();
    QVERIFY2(printed(first) == (QStringList{"Print node : 2.2", "Print node : 2.0"}), qPrintable(first));

    pick_on_node(node("ch"), "Data Type", "float64");
    QCOMPARE(kind(output("r", "Value")), std::string("float/array"));
    QCOMPARE(kind(input("each", "Array")), std::string("float/array"));
    QCOMPARE(kind(output("each", "Array Element")), std::string("float/single"));
    // A decimal is no number of digits: that wire goes, named, in the step.
    QVERIFY(!joined(BATCH_WIRES[ELEMENT_TO_DIGITS]));
    QVERIFY(notice_names(*node("each"), "digits"));
    QCOMPARE(kind(input("round", "digits")), std::string("int/single"));
    QCOMPARE(editor->stack().count(), 1);
    const QString after = compile_and_run();
    QVERIFY2(ran_cleanly(after), qPrintable(after));
    QCOMPARE(printed(after), (QStringList{"Print node : 2.0", "Print node : 2.0"}));

    press(Qt::Key_Z);
    QVERIFY(joined(BATCH_WIRES[ELEMENT_TO_DIGITS]));
    QCOMPARE(kind(output("each", "Array Element")), std::string("int/single"));
    QCOMPARE(printed(compile_and_run()), printed(first));
  }

  void an_int_array_wired_with_the_mouse_into_a_for_each_whose_element_is_wired() {
    std::vector<WireRow> wires = TEXT_WIRES;
    wires.erase(wires.begin() + 2);  // From String's array: the gesture makes it
    place(TEXT_CHAIN, wires);
    {
      py::gil_scoped_acquire gil;
      set_value(node("fs"), "String", py::str("1,0,1"));
      set_value(node("fs"), "Type", py::str("int"));
    }
    settled_scene();
    QCOMPARE(kind(output("fs", "Array")), std::string("int/array"));
    QCOMPARE(kind(input("sub", "String")), std::string("wildcard/single"));

    come_back();
    editor->drag(editor->port_pos(*output("fs", "Array")), editor->port_pos(*input("each", "Array")));
    QVERIFY(joined(TEXT_WIRES[2]));
    QCOMPARE(kind(input("each", "Array")), std::string("int/array"));
    QCOMPARE(kind(output("each", "Array Element")), std::string("int/single"));
    // The element's wire goes, and the input it had typed is a text again.
    QVERIFY(!joined(TEXT_WIRES[3]));
    QCOMPARE(kind(input("sub", "String")), std::string("string/single"));
    QCOMPARE(editor->stack().count(), 1);
    const QString after = compile_and_run();
    QVERIFY2(ran_cleanly(after), qPrintable(after));
    QCOMPARE(printed(after).size(), 3);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorDdsUndoTest)
#include "editor_dds_undo_test.moc"
