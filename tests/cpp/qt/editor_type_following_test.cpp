// A type change reaches every port that follows it, through every node, as a
// user makes it on the real main window with the real graph process: a
// Type picked with the mouse on From String's own list reaches a For Each's
// element and the reroutes behind it, and the wire that no longer fits goes,
// named; an array dragged with the mouse onto a For Each re-types its element
// and what the element fed. Each is one step: one Ctrl+Z gives back every
// port's type and value and every wire (the saved tab is the one before) and
// the graph compiles and runs as before; Ctrl+Y takes it all again, the
// values the re-typed ports took included. The automation interfaces' wire
// is one step the same way. An undo that cannot give everything back as it
// was is refused with a box, and changes nothing.

#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "../run_layout_support.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "saved_tabs.h"
#include "services/execution_manager.h"
#include "ui/graph/graph_edit_steps.h"
#include "ui/run/console_view.h"
#include "ui/run/execution_window.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

constexpr const char* FOR_EACH = "default.flow_control.zembrosk";
constexpr const char* FROM_STRING = "default.text.telmorvash";
constexpr const char* SUBSTRING = "default.text.substring";
constexpr const char* REROUTE = "default.utilities.reroute";
constexpr const char* ADDITION = "default.math.addition";

std::string kind(const PortPtr& port) { return port->type_str() + "/" + port->data_structure_str(); }

bool ran_cleanly(const QString& output) {
  return output.contains("[SUCCESS] Execution finished with code 0") && !output.contains("Error");
}

bool notice_names(const NodeLogic& node, const std::string& port) {
  return node.warning_state && node.warning_message &&
         node.warning_message->find("Connection removed: ") != std::string::npos &&
         node.warning_message->find("'" + port + "'") != std::string::npos;
}

}  // namespace

class EditorTypeFollowingTest : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  RunLayout layout_;
  std::unique_ptr<Editor> editor;
  std::map<std::string, NodePtr> nodes;

  ExecutionManager& runs() const { return *editor->window().execution_manager(); }
  NodePtr node(const std::string& name) { return name == "begin" ? editor->begin() : nodes.at(name); }
  PortPtr port_of(const std::string& name, const std::string& port, bool output) {
    NodePtr n = node(name);
    if (port == "exec_out") return n->get_main_exit_port();
    if (port == "exec_in") return n->get_main_entry_port();
    for (const auto& exec : n->get_all_exec_ports())
      if (exec->name() == port) return exec;
    return output ? n->get_output_by_name(port) : n->get_parameter_by_name(port);
  }
  PortPtr output(const std::string& name, const std::string& port) { return port_of(name, port, true); }
  PortPtr input(const std::string& name, const std::string& port) { return port_of(name, port, false); }

  void place(const std::vector<NodeRow>& rows, const std::vector<WireRow>& wires) {
    for (const NodeRow& row : rows) nodes[row.name] = editor->place(row.type, row.at);
    for (const WireRow& row : wires)
      QVERIFY2(connect_directly(output(row.from, row.from_port), input(row.to, row.to_port)), row.to_port);
  }
  void settled_scene() {
    wait_for_deferred_calls();
    Editor::settle();
    editor->forget_history();
  }
  void come_back() {
    editor->window().raise();
    editor->window().activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(&editor->window()));
  }
  void press(Qt::Key key) {
    come_back();
    editor->key(key, Qt::ControlModifier);
  }
  QString console_text() {
    editor->window().execution_window()->text_area->refresh();
    return editor->window().execution_window()->text_area->toPlainText();
  }
  // Compile and run with the menu bar's buttons: what the run printed, or
  // "(the compile failed)".
  QString compile_and_run() {
    come_back();
    const qsizetype mark = console_text().size();
    QTest::mouseClick(editor->window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    if (!testing::wait_until([&] { return !runs().is_compiling(); })) return "(the compile hung)";
    if (!runs().has_execution_context()) return "(the compile failed)";
    const auto click = [&] { QTest::mouseClick(editor->window().menu_bar()->execute_action_btn(), Qt::LeftButton); };
    if (!testing::click_starts_a_run(runs(), click, 60000)) return "(no run)";
    testing::wait_until([&] { return !runs().is_executing() && runs().wait_for_completion(0); }, 120000);
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QString text = console_text();
    return text.mid(std::min(mark, text.size()));
  }
  static QStringList printed(const QString& output) {
    QStringList lines;
    for (const QString& line : output.split('\n'))
      if (line.startsWith("Print node : ")) lines << line;
    return lines;
  }
  // What compile_and_run came to: the failure, or the lines printed.
  static QString outcome(const QString& output) {
    return output.startsWith("(") ? output : printed(output).join("\n");
  }
  // Begin -> For Each, whose body prints what Substring cuts from each
  // element of From String's "1,0,1", through `reroutes` knots in a row.
  std::vector<std::string> reroute_chain(int reroutes) {
    place({{"fs", FROM_STRING, {0, 300}}, {"each", FOR_EACH, {350, 0}}, {"sub", SUBSTRING, {1100, 300}},
           {"p", PRINT, {1450, 0}}},
          {{"begin", "exec_out", "each", "exec_in"}, {"each", "Loop Body", "p", "exec_in"},
           {"fs", "Array", "each", "Array"}, {"sub", "Result", "p", "ToPrint"}});
    std::vector<std::string> knots;
    static const char* names[] = {"r1", "r2", "r3"};
    std::string from = "each", from_port = "Array Element";
    for (int k = 0; k < reroutes; ++k) {
      nodes[names[k]] = editor->place(REROUTE, {700.0 + 120 * k, 320});
      knots.push_back(names[k]);
      if (!connect_directly(output(from, from_port), input(names[k], "Input"))) return {};
      from = names[k];
      from_port = "Output";
    }
    nodes["last"] = node(from);
    if (!connect_directly(output(from, from_port), input("sub", "String"))) return {};
    set_value(node("fs"), "String", py::str("1,0,1"));
    settled_scene();
    return knots;
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    testing::init_test_layout(layout_, tmp_.path().toStdString());
    QCOMPARE(testing::make_test_venv(layout_), 0);
  }
  void init() {
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    runs().set_layout(layout_);
    nodes.clear();
  }
  void cleanup() {
    runs().stop_execution();
    runs().wait_for_completion(60);
    editor.reset();
  }

  void a_type_picked_on_the_list_goes_through_every_reroute_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("reroutes");
    for (int reroutes : {1, 3})
      for (const char* type : {"int", "float", "bool"})
        QTest::newRow((std::string(type) + " through " + std::to_string(reroutes)).c_str()) << type << reroutes;
  }
  void a_type_picked_on_the_list_goes_through_every_reroute() {
    QFETCH(QString, type);
    QFETCH(int, reroutes);
    const std::vector<std::string> knots = reroute_chain(reroutes);
    QCOMPARE(int(knots.size()), reroutes);
    const json before = editor->saved_tab();
    const QString first = compile_and_run();
    QCOMPARE(printed(first), (QStringList{"Print node : 1", "Print node : 0", "Print node : 1"}));

    come_back();
    editor->pick_in_list(*node("fs"), "Type", type);
    const std::string picked = type.toStdString();
    QCOMPARE(kind(output("each", "Array Element")), picked + "/single");
    for (const std::string& knot : knots) {
      QCOMPARE(kind(input(knot, "Input")), picked + "/single");
      QCOMPARE(kind(output(knot, "Output")), picked + "/single");
    }
    // The last knot's wire into a text goes, named, in the same step.
    QVERIFY(!editor->joined(*output("last", "Output"), *input("sub", "String")));
    QCOMPARE(kind(input("sub", "String")), std::string("string/single"));
    QVERIFY(notice_names(*node("last"), "String"));
    QCOMPARE(editor->stack().count(), 1);
    const QString after = compile_and_run();
    QVERIFY2(ran_cleanly(after), qPrintable(after));
    QCOMPARE(printed(after).size(), 3);
    const json changed = editor->saved_tab();

    press(Qt::Key_Z);
    QVERIFY2(same_tab(editor->saved_tab(), before), first_difference(before, editor->saved_tab()).c_str());
    QCOMPARE(printed(compile_and_run()), printed(first));

    press(Qt::Key_Y);
    QVERIFY2(same_tab(editor->saved_tab(), changed), first_difference(changed, editor->saved_tab()).c_str());
    QVERIFY(ran_cleanly(compile_and_run()));

    // Saved, cleared and opened again: the same graph, which compiles.
    const json project = editor->saved_project();
    editor->workspace().clear_workspace();
    QVERIFY(editor->open_project(project));
    QVERIFY2(same_tab(editor->saved_tab(), changed), first_difference(changed, editor->saved_tab()).c_str());
    QVERIFY(ran_cleanly(compile_and_run()));
  }

  void an_array_dragged_onto_a_for_each_is_one_step_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("road");
    QTest::addColumn<QString>("fed");
    for (const char* road : {"mouse", "route"}) {
      for (const char* type : {"int", "float", "bool"})
        QTest::newRow((std::string(type) + " into Substring by " + road).c_str()) << type << road << "sub";
      QTest::newRow((std::string("string into Addition by ") + road).c_str()) << "string" << road << "add";
    }
  }
  void an_array_dragged_onto_a_for_each_is_one_step() {
    QFETCH(QString, type);
    QFETCH(QString, road);
    QFETCH(QString, fed);
    const bool into_text = fed == "sub";
    const std::string fed_port = into_text ? "String" : "A";
    // Begin -> For Each, whose body prints what its element feeds;
    // From String's array stands apart.
    place({{"fs", FROM_STRING, {0, 300}}, {"each", FOR_EACH, {350, 0}},
           {"sub", into_text ? SUBSTRING : ADDITION, {700, 300}}, {"p", PRINT, {1050, 0}}},
          {{"begin", "exec_out", "each", "exec_in"}, {"each", "Loop Body", "p", "exec_in"},
           {"each", "Array Element", "sub", fed_port.c_str()},
           {"sub", into_text ? "Result" : "result", "p", "ToPrint"}});
    {
      py::gil_scoped_acquire gil;
      set_value(node("fs"), "String", py::str("1,0,1"));
      set_value(node("fs"), "Type", py::str(type.toStdString()));
    }
    settled_scene();
    const json before = editor->saved_tab();
    const QString first = compile_and_run();

    if (road == "mouse") {
      come_back();
      editor->drag(editor->port_pos(*output("fs", "Array")), editor->port_pos(*input("each", "Array")));
    } else {
      QVERIFY(connect_undoably(output("fs", "Array"), input("each", "Array")));
      Editor::settle();
    }
    QVERIFY(editor->joined(*output("fs", "Array"), *input("each", "Array")));
    QCOMPARE(kind(output("each", "Array Element")), type.toStdString() + "/single");
    // The element's wire goes, named; the input it fed takes its own type.
    QVERIFY(!editor->joined(*output("each", "Array Element"), *input("sub", fed_port)));
    QVERIFY(notice_names(*node("each"), fed_port));
    QVERIFY(input("sub", fed_port)->accepts_type(input("sub", fed_port)->type_str()));
    QCOMPARE(editor->stack().count(), 1);
    const QString after = compile_and_run();
    QVERIFY2(ran_cleanly(after), qPrintable(after));
    QCOMPARE(printed(after).size(), 3);
    const json changed = editor->saved_tab();

    // One Ctrl+Z: everything as before the wire, and the compile answers as
    // it did then.
    press(Qt::Key_Z);
    QVERIFY2(same_tab(editor->saved_tab(), before), first_difference(before, editor->saved_tab()).c_str());
    QCOMPARE(outcome(compile_and_run()), outcome(first));

    // Ctrl+Y: the wire and what it set off, the re-typed input's value too.
    press(Qt::Key_Y);
    QVERIFY2(same_tab(editor->saved_tab(), changed), first_difference(changed, editor->saved_tab()).c_str());
    QCOMPARE(printed(compile_and_run()), printed(after));
  }

  // The wire's step took the element's wire into a text; then something
  // outside the history (another program's edit, say: set up here through
  // the model) took the text node away, so that wire cannot come back.
  // Ctrl+Z says why in a box and leaves everything as it is.
  void an_undo_that_cannot_give_a_wire_back_is_refused() {
    place({{"fs", FROM_STRING, {0, 300}}, {"each", FOR_EACH, {350, 0}}, {"sub", SUBSTRING, {700, 300}},
           {"p", PRINT, {1050, 0}}},
          {{"begin", "exec_out", "each", "exec_in"}, {"each", "Loop Body", "p", "exec_in"},
           {"each", "Array Element", "sub", "String"}, {"sub", "Result", "p", "ToPrint"}});
    set_value(node("fs"), "Type", py::str("int"));
    settled_scene();
    come_back();
    editor->drag(editor->port_pos(*output("fs", "Array")), editor->port_pos(*input("each", "Array")));
    QCOMPARE(editor->stack().count(), 1);
    const NodeId text_id = node("sub")->id_in_grid;
    QVERIFY(editor->graph().remove_node(text_id));
    Editor::settle();
    const json before = editor->saved_tab();
    QStringList told;
    Editor::when_modal([&told](QWidget& box) {
      for (auto* label : box.findChildren<QLabel*>()) told << label->text();
      for (auto* button : box.findChildren<QPushButton*>())
        if (button->text().remove('&') == "OK") QTest::mouseClick(button, Qt::LeftButton);
    });
    press(Qt::Key_Z);
    QTRY_VERIFY(!told.isEmpty());
    QVERIFY2(told.join(" ").contains("of node " + QString::number(text_id) + ") is gone"), qPrintable(told.join(" | ")));
    QVERIFY2(same_tab(editor->saved_tab(), before), first_difference(before, editor->saved_tab()).c_str());
    QCOMPARE(editor->stack().index(), 1);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorTypeFollowingTest)
#include "editor_type_following_test.moc"
