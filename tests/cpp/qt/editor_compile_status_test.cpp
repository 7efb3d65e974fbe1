// The Compile button of the assembled editor (editor_fixture.h) follows the
// workspace: once a compile made the program, every change of what a compile
// reads puts the button back to "Needs Compilation (F5)" and makes the
// program old, whichever road the change took (a gesture on the canvas, the
// tab bar or a key, or the model calls the interfaces make); moving nodes
// changes no program and leaves it compiled.

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "../run_layout_support.h"
#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/field_logic.h"
#include "core/undo_commands.h"
#include "core/undo_commands_nodes.h"
#include "core/undo_commands_workspace.h"
#include "core/variable_types/VariableType.h"
#include "editor_fixture.h"
#include "qt_test_main.h"
#include "services/execution_manager.h"
#include "ui/node_widgets/base.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

// Runs two table-driven tests against a whole editor window that init() builds anew for every data
// row and cleanup() takes down. A row brings the program to the compiled state with compile(),
// makes one step picked by the row's text, then checks the button's tooltip and the execution
// manager's own flag together. Whatever a step needs beforehand (history, a spare tab, wires) has
// to be made before compile(), since making it would itself count as a change. The first test
// covers single roads into the workspace; the second takes one undoable step through done, undone
// and redone, compiling again before each key.
class EditorCompileStatusTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;
  NodePtr print;
  NodePtr timer;

  ExecutionManager& runs() const { return *editor->window().execution_manager(); }
  QString compile_tooltip() const { return editor->window().menu_bar()->compile_action_btn()->toolTip(); }
  Variable::Ptr variable(const std::string& name) const {
    return editor->workspace().variables().get_variable_by_name(name);
  }
  void select_print() { editor->click(editor->title_pos(*print)); }
  // The cursor goes 200 px left of and 150 px above the fixture's empty position, in screen
  // coordinates. Duplicating and pasting call this after the click that selects the node and just
  // before the key.
  void pointer_on_empty_canvas() { QCursor::setPos(editor->global(editor->empty_pos() - QPoint(200, 150))); }

  // The user's compile: the Compile button, then the program stands.
  void compile() {
    QTest::mouseClick(editor->window().menu_bar()->compile_action_btn(), Qt::LeftButton);
    // Both conditions are needed: "not compiling" alone also holds before a compile has begun, and
    // a program that is current is what the following step must be seen to change.
    QVERIFY(testing::wait_until([&] { return !runs().is_compiling() && runs().is_compile_current(); }));
    QTRY_COMPARE(compile_tooltip(), QString("Compiled (F5)"));
  }
  // After a step: old (and the button says so) when the step changes the
  // program, else still compiled.
  void expect_old(bool changes, const char* when) {
    // Pending events run first. The unchanged case below depends on this: its tooltip already has
    // the expected text, so a late change would go unnoticed if the check came at once.
    Editor::settle();
    if (changes) {
      QTRY_COMPARE(compile_tooltip(), QString("Needs Compilation (F5)"));
      QVERIFY2(!runs().is_compile_current(), when);
    } else {
      // A plain comparison, not a retried one: a retry would succeed on its first look at the old
      // text and add nothing.
      QCOMPARE(compile_tooltip(), QString("Compiled (F5)"));
      QVERIFY2(runs().is_compile_current(), when);
    }
  }

 private Q_SLOTS:
  void init() {
    // Written before the Editor exists, so whatever an earlier row left in this setting is
    // replaced by the time the window is built.
    DataManager::update_data(data_keys::APP_CONFIG, {"window", "last_opened_project"}, "");
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
    print = editor->place(PRINT, {300, 0});
    timer = editor->place("default.timing.quellin", {300, 300});
    {
      // Variables carry Python values, so the GIL is held while one is made, and only for this
      // block. The type "int" is also the old type that the sidebar type step hands to its
      // command.
      py::gil_scoped_acquire gil;
      editor->workspace().variables().add_variable(variable_type_factory().create("int"), "count");
    }
    // Placing the nodes and the variable must not stay on the undo stack: the tests compare its
    // count and index with exact numbers such as 1.
    editor->forget_history();
  }
  void cleanup() {
    // The node pointers are dropped before the editor, so these members hold no node while the
    // window and its graph are destroyed.
    print.reset();
    timer.reset();
    editor.reset();
  }

  void every_change_makes_the_compiled_program_old_data() {
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("changes");
    // Each text must equal a branch of the test's if chain letter for letter. A row that matches
    // no branch makes no step, so a row expecting a change then fails on a button that still says
    // compiled.
    for (const char* road :
         {"a value typed into a node", "a value set through an interface", "a field set through an interface",
          "a node duplicated", "a paste", "a node deleted", "undo", "redo", "a tab added", "a tab renamed",
          "a tab closed", "a variable created", "a variable's value set", "a variable renamed",
          "a variable's type changed", "a variable deleted", "File > New", "a project opened"})
      QTest::newRow(road) << QString(road) << true;
    QTest::newRow("a node moved") << QString("a node moved") << false;
  }
  void every_change_makes_the_compiled_program_old() {
    QFETCH(QString, road);
    // Ctrl+D leaves one step on the stack (count 1, index 1). For "redo", Ctrl+Z takes it back to
    // index 0 here, and Ctrl+Y after the compile must bring the index to 1 again.
    QFETCH(bool, changes);
    // Steps that need a history to undo or redo, made before the compile.
    if (road == "undo" || road == "redo") {
      select_print();
      pointer_on_empty_canvas();
      editor->key(Qt::Key_D, Qt::ControlModifier);
      QCOMPARE(editor->stack().count(), 1);
      if (road == "redo") editor->key(Qt::Key_Z, Qt::ControlModifier);
    }
    // The spare tab is added before the compile because adding a tab makes the program old by
    // itself, which would hide the effect of closing it.
    if (road == "a tab closed") {
      editor->window().add_new_tab("Spare");
      Editor::settle();
    }
    compile();

    if (road == "a value typed into a node") {
      PortUI* port = editor->port_item(*print->get_all_parameters().at(0));
      QVERIFY(port && port->editor_widget());
      QVERIFY(editor->type_into_field(port->editor_widget(), "changed"));
    } else if (road == "a value set through an interface") {
      py::gil_scoped_acquire gil;
      print->get_parameter_by_name("ToPrint")->set_value_checked(py::str("changed"));
    } else if (road == "a field set through an interface") {
      py::gil_scoped_acquire gil;
      // Calls the change handler of the timer's first field with the new text, so no widget takes
      // part.
      timer->get_all_fields().at(0)->_on_value_changed("Duration");
    } else if (road == "a node duplicated") {
      select_print();
      pointer_on_empty_canvas();
      editor->key(Qt::Key_D, Qt::ControlModifier);
    } else if (road == "a paste") {
      select_print();
      editor->key(Qt::Key_C, Qt::ControlModifier);
      pointer_on_empty_canvas();
      editor->key(Qt::Key_V, Qt::ControlModifier);
    } else if (road == "a node deleted") {
      select_print();
      editor->key(Qt::Key_Delete);
    } else if (road == "undo") {
      editor->key(Qt::Key_Z, Qt::ControlModifier);
    } else if (road == "redo") {
      editor->key(Qt::Key_Y, Qt::ControlModifier);
      QCOMPARE(editor->stack().index(), 1);
    } else if (road == "a tab added") {
      // The last entry of the tab bar is the one that adds a tab when clicked.
      editor->click_tab(editor->tabs().count() - 1);
    } else if (road == "a tab renamed") {
      editor->double_click_tab(0);
      EditableTabBar& bar = editor->tab_bar();
      // The name editor opens on the double click; the keys are sent only once it exists and has
      // the focus, and Return then commits the name.
      QTRY_VERIFY(bar.edit_widget() && bar.edit_widget()->hasFocus());
      QTest::keyClicks(bar.edit_widget(), "Main");
      QTest::keyClick(bar.edit_widget(), Qt::Key_Return);
      QTRY_COMPARE(bar.tabText(0), QString("Main"));
    } else if (road == "a tab closed") {
      // The answer is set up before the click, because the question comes up as a result of it.
      // The bar goes from three entries (the first tab, "Spare" and the adding entry) to two.
      Editor::answer_next_question("Yes");
      editor->click_close_button(1);
      QTRY_COMPARE(editor->tabs().count(), 2);
    } else if (road == "a variable created") {
      py::gil_scoped_acquire gil;
      editor->workspace().variables().add_variable(variable_type_factory().create("float"), "speed");
    } else if (road == "a variable's value set") {
      py::gil_scoped_acquire gil;
      variable("count")->set_value(py::int_(7));
    } else if (road == "a variable renamed") {
      variable("count")->set_name("total");
    } else if (road == "a variable's type changed") {
      py::gil_scoped_acquire gil;
      variable("count")->set_type("float");
    } else if (road == "a variable deleted") {
      py::gil_scoped_acquire gil;
      editor->workspace().variables().delete_variable(variable("count"));
    } else if (road == "File > New") {
      // Nothing in this branch answers a question about unsaved changes, so the workspace is
      // marked saved before Ctrl+N. One node left in the graph shows that the nodes placed in
      // init() are gone from it.
      editor->workspace().mark_saved();
      editor->key(Qt::Key_N, Qt::ControlModifier);
      QTRY_COMPARE(int(editor->graph().get_all_nodes().size()), 1);
    } else if (road == "a project opened") {
      // The project comes from this same editor, so the opening itself, not a difference in
      // content, has to make the program old.
      json project = editor->saved_project();
      QVERIFY(editor->open_project(project));
    } else if (road == "a node moved") {
      const QPoint from = editor->title_pos(*print);
      editor->drag(from, from + QPoint(80, 40));
      // Proves that the drag really moved the node. Without it this row, which expects no change,
      // would also pass if the drag had done nothing.
      QCOMPARE(editor->stack().text(editor->stack().count() - 1), QString("Move items"));
    }
    Editor::settle();

    if (changes) {
      QTRY_COMPARE(compile_tooltip(), QString("Needs Compilation (F5)"));
      QVERIFY(!runs().is_compile_current());
    } else {
      QCOMPARE(compile_tooltip(), QString("Compiled (F5)"));
      QVERIFY(runs().is_compile_current());
    }
  }

  // Each kind of undoable step, made as the interfaces and node behaviours
  // make it, and then undone and redone with the keys: every one but moves
  // and comment boxes makes the compiled program old each time.
  void every_kind_of_step_makes_the_compiled_program_old_done_undone_and_redone_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("changes");
    // As in the first table, the texts select the branch of the test. The two rows added after the
    // loop are the steps that must leave the program compiled.
    for (const char* step :
         {"a node added", "a variable node added", "a node removed", "a wire made", "a wire broken",
          "a bend point added", "a bend point removed", "a reroute knot added", "a port's type changed",
          "a port's structure changed", "an input added with a node's Add field", "an input removed",
          "a variable renamed in the sidebar", "a variable's type changed in the sidebar",
          "a variable's structure changed in the sidebar", "a variable deleted in the sidebar"})
      QTest::newRow(step) << QString(step) << true;
    QTest::newRow("a comment box added") << QString("a comment box added") << false;
    QTest::newRow("nodes moved") << QString("nodes moved") << false;
  }
  void every_kind_of_step_makes_the_compiled_program_old_done_undone_and_redone() {
    QFETCH(QString, step);
    QFETCH(bool, changes);
    TabGraph& graph = editor->graph();
    // These nodes serve single steps: second_print stays unwired so that it can be removed or
    // wired, the two additions carry the data wire, and make supplies the numbered inputs.
    NodePtr second_print = editor->place(PRINT, {600, 0});
    NodePtr sum = editor->place("default.math.addition", {0, 300});
    NodePtr total = editor->place("default.math.addition", {0, 500});
    NodePtr make = editor->place("default.containers.make", {600, 300});
    {
      py::gil_scoped_acquire gil;
      create_connection_with_undo(editor->begin()->get_main_exit_port(), print->get_main_entry_port());
      // The wire is made with one bend point at (100, 420), so the step that removes a bend point
      // has a point at index 0.
      create_connection_with_undo(sum->get_output_by_name("result"), total->get_parameter_by_name("A"),
                                  {QPointF(100, 420)});
    }
    editor->forget_history();
    // Finds the wire from the sum to the total when a step asks for it, as the first connection on
    // input "A"; only the steps that work on this wire call it.
    auto data_wire = [&] { return total->get_parameter_by_name("A")->connections().at(0); };
    compile();

    {
      // The GIL is held for the step alone. The block ends before the checks, the compiles and the
      // undo and redo keys, so none of their waiting is done with it held.
      py::gil_scoped_acquire gil;
      QUndoStack& stack = editor->stack();
      Workspace& workspace = editor->workspace();
      if (step == "a node added") {
        // No command is pushed here: the call has to put its own step on the stack, as the count
        // of 1 checked after the chain demands. The same holds for the other branches without
        // push_undo_command.
        graph.create_node(definition(PRINT), 900, 0);
      } else if (step == "a variable node added") {
        graph.create_variable_node({.is_get = true, .x = 900, .y = 300, .var_name = "count", .var_type = "int"});
      } else if (step == "a node removed") {
        push_undo_command(stack, new RemovedNodeCommand(graph, second_print->id_in_grid));
      } else if (step == "a wire made") {
        create_connection_with_undo(print->get_main_exit_port(), second_print->get_main_entry_port());
      } else if (step == "a wire broken") {
        push_undo_command(stack, create_break_connection_command(data_wire()));
      } else if (step == "a bend point added") {
        push_undo_command(stack, new AddPointCommand(*data_wire(), QPointF(100, 460)));
      } else if (step == "a bend point removed") {
        push_undo_command(stack, new RemovePointCommand(*data_wire(), 0));
      } else if (step == "a reroute knot added") {
        push_undo_command(stack, new AddQuindravelCommand(graph, *data_wire(), QPointF(100, 440),
                                                          definition("default.utilities.reroute")));
      } else if (step == "a port's type changed") {
        auto port = sum->get_parameter_by_name("B");
        // The command takes the old type as well as the new one; the old is read from the port, so
        // undoing returns to what was really there.
        push_undo_command(stack, new ChangePortTypeCommand(port, port->type_str(), "int"));
      } else if (step == "a port's structure changed") {
        push_undo_command(stack, new ChangePortStructureCommand(make->get_parameter_by_name("[0]"), "single", "array"));
      } else if (step == "an input added with a node's Add field") {
        // Pressing the button of the node's first field must add the next input: the node starts
        // with "[0]" and "[1]", so "[2]" appears.
        make->get_all_fields().at(0)->_on_button_clicked();
        QVERIFY(make->get_parameter_by_name("[2]"));
      } else if (step == "an input removed") {
        make->remove_port_undoable(make->get_parameter_by_name("[1]")->port_id);
      } else if (step == "a variable renamed in the sidebar") {
        push_undo_command(stack, new LineEditUndoCommand(workspace, "count", "total"));
      } else if (step == "a variable's type changed in the sidebar") {
        push_undo_command(stack, new ChangeVariableTypeCommand(workspace, "count", "int", "float"));
      } else if (step == "a variable's structure changed in the sidebar") {
        push_undo_command(stack, new ChangeVariableStructureCommand(workspace, "count", "single", "array"));
      } else if (step == "a variable deleted in the sidebar") {
        QVERIFY(remove_variables_with_undo(workspace, {"count"}));
      } else if (step == "a comment box added") {
        push_undo_command(stack, new AddCommentBoxCommand(graph, "Comment", "#3f3f46",
                                                          {{"x", 80}, {"y", 10}, {"width", 400}, {"height", 150}}));
      } else if (step == "nodes moved") {
        // Each node id maps to its old and new position. The old one, (300, 0), is where init()
        // placed the node, so undoing puts it back there.
        push_undo_command(stack, new MoveNodesCommand(GraphRef::of(&graph),
                                                      {{print->id_in_grid, {QPointF(300, 0), QPointF(320, 40)}}}));
      }
    }
    // Exactly one step must have been recorded, otherwise the single Ctrl+Z below would not reach
    // index 0. For the rows that expect no change this also shows that something was done.
    QCOMPARE(editor->stack().count(), 1);
    QCOMPARE(editor->stack().index(), 1);
    expect_old(changes, "done");

    // Compiled again so that the undo starts from a current program; otherwise the button would
    // still be old from the first step and the check would pass whatever the undo did. The compile
    // before the redo serves the same end.
    compile();
    editor->key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(editor->stack().index(), 0);
    expect_old(changes, "undone");

    compile();
    editor->key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(editor->stack().index(), 1);
    expect_old(changes, "redone");
  }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output is included after it; without
// that the meta-object code would be missing at link time.
QUORVEL_EDITOR_TEST_MAIN(EditorCompileStatusTest)
#include "editor_compile_status_test.moc"
