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
//
// With QUORVEL_SCREENSHOT_DIR set, the window after each gesture is saved
// there as a picture.

#include <QTemporaryDir>
#include <QTest>

#include "named_scene.h"
#include "qt_test_main.h"
#include "saved_tabs.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

constexpr const char* FOR_EACH = "default.flow_control.zembrosk";
constexpr const char* FROM_STRING = "default.text.telmorvash";
constexpr const char* SUBSTRING = "default.text.substring";
constexpr const char* REROUTE = "default.utilities.reroute";
constexpr const char* ADDITION = "default.math.addition";

// The window with `shown` in the canvas's middle.
void save(Editor& editor, const NodeLogic& shown, const QString& name) {
  const QByteArray folder = qgetenv("QUORVEL_SCREENSHOT_DIR");
  if (folder.isEmpty()) return;
  if (QGraphicsItem* item = editor.item_of(shown)) editor.canvas().centerOn(item);
  Editor::settle();
  editor.window().grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
}

}  // namespace

class EditorTypeFollowingTest : public QObject, protected NamedScene {
  Q_OBJECT

  QTemporaryDir tmp_;
  RunLayout layout_;

  // One Ctrl+Z: the saved tab as `before`, and the compile answers as it
  // did then (`first`); Ctrl+Y: the tab as `changed` (the values the
  // re-typed ports took among it), and the run as `after`.
  void undo_and_redo_whole(const json& before, const QString& first, const json& changed, const QString& after) {
    press(Qt::Key_Z);
    QVERIFY2(same_tab(editor->saved_tab(), before), first_difference(before, editor->saved_tab()).c_str());
    QCOMPARE(outcome(compile_and_run()), outcome(first));
    press(Qt::Key_Y);
    QVERIFY2(same_tab(editor->saved_tab(), changed), first_difference(changed, editor->saved_tab()).c_str());
    QCOMPARE(outcome(compile_and_run()), outcome(after));
  }
  // Begin -> For Each, whose body prints what its element feeds (Substring's
  // String, or Addition's A); From String ("1,0,1", `type`) stands apart.
  void element_feeding(bool into_text, const std::string& type) {
    place({{"fs", FROM_STRING, {0, 300}}, {"each", FOR_EACH, {350, 0}},
           {"sub", into_text ? SUBSTRING : ADDITION, {700, 300}}, {"p", PRINT, {1050, 0}}},
          {{"begin", "exec_out", "each", "exec_in"}, {"each", "Loop Body", "p", "exec_in"},
           {"each", "Array Element", "sub", into_text ? "String" : "A"},
           {"sub", into_text ? "Result" : "result", "p", "ToPrint"}});
    {
      py::gil_scoped_acquire gil;
      set_value(node("fs"), "String", py::str("1,0,1"));
      set_value(node("fs"), "Type", py::str(type));
    }
    settled_scene();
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
  void init() { open_editor(layout_); }
  void cleanup() { close_editor(); }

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
    save(*editor, *node("last"), "picked " + QString(QTest::currentDataTag()).replace(' ', '_'));
    // The last knot's wire into a text goes, named, in the same step.
    QVERIFY(!editor->joined(*output("last", "Output"), *input("sub", "String")));
    QCOMPARE(kind(input("sub", "String")), std::string("string/single"));
    QVERIFY(notice_names(*node("last"), "String"));
    QCOMPARE(editor->stack().count(), 1);
    const QString after = compile_and_run();
    QVERIFY2(ran_cleanly(after), qPrintable(after));
    QCOMPARE(printed(after).size(), 3);
    const json changed = editor->saved_tab();

    undo_and_redo_whole(before, first, changed, after);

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
    element_feeding(into_text, type.toStdString());
    const json before = editor->saved_tab();
    const QString first = compile_and_run();

    if (road == "mouse") {
      come_back();
      editor->drag(editor->port_pos(*output("fs", "Array")), editor->port_pos(*input("each", "Array")));
    } else {
      QVERIFY(connect_undoably(output("fs", "Array"), input("each", "Array")));
      Editor::settle();
    }
    save(*editor, *node("each"), "wired " + QString(QTest::currentDataTag()).replace(' ', '_'));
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

    undo_and_redo_whole(before, first, changed, after);
  }

  // The wire's step took the element's wire into a text; then something
  // outside the history (another program's edit, say: set up here through
  // the model) took the text node away, so that wire cannot come back.
  // Ctrl+Z says why in a box and leaves everything as it is.
  void an_undo_that_cannot_give_a_wire_back_is_refused() {
    element_feeding(true, "int");
    come_back();
    editor->drag(editor->port_pos(*output("fs", "Array")), editor->port_pos(*input("each", "Array")));
    QCOMPARE(editor->stack().count(), 1);
    const NodeId text_id = node("sub")->id_in_grid;
    QVERIFY(editor->graph().remove_node(text_id));
    Editor::settle();
    const json before = editor->saved_tab();
    const QStringList told = refused_undo_words();
    QVERIFY2(told.join(" ").contains("of node " + QString::number(text_id) + ") is gone"), qPrintable(told.join(" | ")));
    QVERIFY2(same_tab(editor->saved_tab(), before), first_difference(before, editor->saved_tab()).c_str());
    QCOMPARE(editor->stack().index(), 1);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorTypeFollowingTest)
#include "editor_type_following_test.moc"
