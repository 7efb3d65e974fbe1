// Port gestures in the assembled editor: wires dragged from port to port,
// to empty canvas (the palette in context mode) and onto a port that refuses
// them; Alt+click; the port menu. Real mouse and key events on the canvas
// viewport; results from the model, the undo stack and the saved project.

#include <QSignalSpy>
#include <QTest>

#include "editor_fixture.h"
#include "ui/graph/painted_label.h"
#include "qt_test_main.h"
#include "core/field_logic.h"
#include "ui/graph/connection_ui.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

namespace {

// Plays mouse and key gestures on the ports of nodes in a freshly built Editor, then compares the
// model, the undo stack, the palette and the saved tab with what the gesture should leave. Qt Test
// runs init and cleanup around each test function and each row of its data table, so no graph or
// history passes between cases. Tests that count undo steps first fix a baseline: forget_history,
// so counts start at zero, or a count kept in steps. Slots ending in _data fill the table that the
// slot of the same name reads with QFETCH. The palette comes and goes through the event loop, so
// tests await it with QTRY macros.
PortPtr exit_of(const NodePtr& node) { return node->get_main_exit_port(); }
PortPtr entry_of(const NodePtr& node) { return node->get_main_entry_port(); }

// A node definition of the tests' own with one port of each choice the port
// menu offers: a type choice, a structure choice.
json chooser_definition() {
  // The type starts as int and float is also authorized, so choosing Float is a real change and
  // undo has int to go back to. The port menu test relies on these values: its menu paths and the
  // strings it compares must change with them.
  return json::parse(R"({
    "id": 9100, "name": "Chooser", "type": "default.tests.chooser", "category": "Tests",
    "main_input": true, "main_output": true, "fields": [],
    "parameters": [{"name": "Shape", "type": "int", "authorized_types": ["int", "float"],
                    "data_structure": "all"}],
    "outputs": []
  })");
}

}  // namespace

class EditorPortsTest : public QObject {
  Q_OBJECT

  std::unique_ptr<Editor> editor;

 private Q_SLOTS:
  void init() {
    editor = std::make_unique<Editor>();
    // The gestures are aimed at viewport positions, so the window has to be on screen first. A
    // failure here makes Qt Test skip the test function instead of running it against a window
    // that is not there.
    QVERIFY(editor->exposed());
  }
  // Releases the old editor before init makes the next. Without this the assignment in init would
  // build the new window while the old one was still alive.
  void cleanup() { editor.reset(); }

  // ---- a wire dragged from a port onto a port that takes it ---------------------------
  void drag_from_port_to_port_connects_in_one_step_data() {
    // The from and to texts are keys that the point lambda of the test turns into positions; step
    // is the exact undo text.
    QTest::addColumn<QString>("from");  // "begin exit", "format output"
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("step");
    // The undo text names the output and then the input. Both names are empty for these execution
    // ports, which leaves two spaces in the middle and one at the end.
    QTest::newRow("execution exit to entry") << "begin exit" << "print entry" << "Connect  to ";
    // The drag starts at the entry, yet the test still checks exit and entry in the same order and
    // expects the same undo text, so the direction of the gesture must not matter.
    QTest::newRow("entry back to exit") << "print entry" << "begin exit" << "Connect  to ";
    QTest::newRow("data output to parameter") << "format output" << "print parameter"
                                              << "Connect Formatted Text to ToPrint";
    QTest::newRow("drop on the port's label") << "format output" << "print label"
                                              << "Connect Formatted Text to ToPrint";
  }
  void drag_from_port_to_port_connects_in_one_step() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, step);
    NodePtr begin = editor->begin_at({-300, 0});
    NodePtr print = editor->place(PRINT, {100, 0});
    NodePtr format = editor->place("default.text.ulvadine", {-300, 150});
    editor->forget_history();
    auto point = [&](const QString& name) -> QPoint {
      if (name == "begin exit") return editor->port_pos(*exit_of(begin));
      if (name == "print entry") return editor->port_pos(*entry_of(print));
      if (name == "format output") return editor->port_pos(*format->get_all_outputs().at(0));
      if (name == "print parameter") return editor->port_pos(*print->get_all_parameters().at(0));
      // Any name not matched above ends up here and means the label of Print's parameter, so a new
      // kind of row needs a branch of its own.
      PortUI* item = editor->port_item(*print->get_all_parameters().at(0));
      QGraphicsItem* label = item->label_item();
      return editor->view_pos(label->mapToScene(label->boundingRect().center()));
    };
    // Picks the pair to check, whichever end the drag began at. "format output" gives the data
    // output and parameter; "begin exit" and "print entry" both give the execution exit and entry.
    const bool data = from.startsWith("format");
    const PortLogic& a = data ? *format->get_all_outputs().at(0) : *exit_of(begin);
    const PortLogic& b = data ? *print->get_all_parameters().at(0) : *entry_of(print);

    editor->drag(point(from), point(to));
    QVERIFY(editor->joined(a, b));
    QCOMPARE(int(editor->wires().size()), 1);
    QCOMPARE(editor->stack().count(), 1);
    QCOMPARE(editor->stack().text(0), step);
    QVERIFY(!editor->palette());
    // The saved tab is read besides the model because the wire has to reach the project data too,
    // and leave it again on undo.
    QCOMPARE(int(editor->saved_tab().at("connections").size()), 1);

    editor->stack().undo();
    QVERIFY(editor->wires().empty());
    QCOMPARE(int(editor->saved_tab().at("connections").size()), 0);
    editor->stack().redo();
    QVERIFY(editor->joined(a, b));
  }

  // ---- the live wire follows the pointer and shows a refusing port ------------------------
  void the_dragged_wire_follows_the_pointer_and_shows_a_refusal() {
    NodePtr begin = editor->begin_at({-300, 0});
    NodePtr print = editor->place(PRINT, {100, 0});
    editor->forget_history();
    const QPoint from = editor->port_pos(*exit_of(begin));
    const QPoint over_parameter = editor->port_pos(*print->get_all_parameters().at(0));
    const QPoint free = editor->empty_pos();
    // Leaves the button down, so the wire is still in hand while it is examined. The end_hold call
    // further on makes the release.
    editor->press_and_move(from, free, free);
    PortUI* start = editor->port_item(*exit_of(begin));
    QVERIFY(start->current_connection());
    ConnectionUI* wire = ConnectionUI::of(*start->current_connection());
    QVERIFY(wire && wire->scene() == editor->canvas().scene());
    QVERIFY(wire->end_pos().has_value());
    // Scene positions are mapped back to whole pixels, so a small rounding difference is allowed:
    // one pixel off on both axes gives 2 and still passes.
    QVERIFY((editor->view_pos(*wire->end_pos()) - free).manhattanLength() <= 2);
    QVERIFY(!wire->is_refused_drop());
    // Over a data parameter an execution wire is refused: it shows.
    editor->move_held(free, over_parameter);
    QVERIFY(wire->is_refused_drop());
    QCOMPARE(wire->pen().color(), ConnectionUI::refused_drop_color());
    // Moving off the parameter has to clear the refusal, or the wire would keep the refused colour
    // over free canvas.
    editor->move_held(over_parameter, free);
    QVERIFY(!wire->is_refused_drop());
    editor->end_hold(free);
    // The palette took over; dismissing it leaves nothing behind.
    QTRY_VERIFY(editor->palette());
    QTest::keyClick(editor->palette()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!editor->palette());
    QVERIFY(!start->current_connection());
    QVERIFY(exit_of(begin)->connections().empty());
    // A wire that was drawn and then given up is not an edit, so it must leave no undo step.
    QCOMPARE(editor->stack().count(), 0);
  }

  // ---- a release on a port that cannot take the wire says why ---------------------------------
  void release_on_a_refusing_port_says_why_data() {
    // Each reason is a part of the printed message, searched for within the whole text and not
    // compared with it.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("execution onto data") << "print parameter" << "an execution port joins only an execution port";
    QTest::newRow("two exits") << "print exit" << "both are execution exits";
    QTest::newRow("own node") << "own parameter" << "both ports are on the same node";
    QTest::newRow("fed parameter") << "fed parameter" << "'ToPrint' already has a wire";
  }
  void release_on_a_refusing_port_says_why() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    NodePtr begin = editor->begin_at({-300, 0});
    NodePtr print = editor->place(PRINT, {100, 0});
    NodePtr format = editor->place("default.text.ulvadine", {-300, 200});
    NodePtr other = editor->place("default.text.ulvadine", {-300, 350});
    // The start for the first two rows. The "own parameter" and "fed parameter" rows replace it
    // with a data output below.
    QPoint from = editor->port_pos(*exit_of(begin));
    QPoint to;
    if (target == "print parameter") to = editor->port_pos(*print->get_all_parameters().at(0));
    if (target == "print exit") to = editor->port_pos(*exit_of(print));
    if (target == "own parameter") {
      from = editor->port_pos(*format->get_all_outputs().at(0));
      to = editor->port_pos(*format->get_all_parameters().at(0));
    }
    if (target == "fed parameter") {
      // The parameter is fed by one output; a second output is refused.
      editor->drag(editor->port_pos(*format->get_all_outputs().at(0)),
                   editor->port_pos(*print->get_all_parameters().at(0)));
      QCOMPARE(int(editor->wires().size()), 1);
      from = editor->port_pos(*other->get_all_outputs().at(0));
      to = editor->port_pos(*print->get_all_parameters().at(0));
    }
    // Counted after the set-up, since the "fed parameter" row has already drawn a wire. There the
    // wire count is 1 before the refused drag and must still be 1 after it.
    const int steps = editor->stack().count();
    const size_t wires = editor->wires().size();
    // Starts only now, so that the text holds what the refused drag prints and nothing from the
    // set-up.
    CoutCapture out;
    editor->drag(from, to);
    const std::string printed = out.text();
    QVERIFY2(printed.find(reason.toStdString()) != std::string::npos, printed.c_str());
    QVERIFY2(printed.find("Cannot connect") != std::string::npos, printed.c_str());
    // A refused drop on a port ends the gesture; unlike a drop on empty canvas, it must not open
    // the palette.
    QVERIFY(!editor->palette());
    QCOMPARE(editor->stack().count(), steps);
    QCOMPARE(editor->wires().size(), wires);
  }

  // ---- a wire dropped on empty canvas: the palette in context mode -----------------------------
  void drop_on_empty_canvas_opens_the_palette_and_wires_the_choice() {
    NodePtr begin = editor->begin_at({-300, 0});
    editor->forget_history();
    const QPoint drop = editor->empty_pos();
    editor->drag(editor->port_pos(*exit_of(begin)), drop);
    QTRY_VERIFY(editor->palette());
    // Use this pointer only up to the choice below, which closes the palette.
    SearchableNodeMenu* palette = editor->palette();
    // Context mode: opened for Begin's exit, and saying so in words, not by
    // the node's type id.
    QVERIFY(palette->node_filter().source_port_logic);
    QVERIFY(!palette->search_bar()->placeholderText().contains("default."));
    QVERIFY((palette->mapToGlobal(QPoint(0, 0)) - editor->global(drop)).manhattanLength() <= 2);
    editor->choose_in_palette("Print");
    QTRY_VERIFY(!editor->palette());
    NodePtr print;
    // The palette does not hand back the node it made, so it is looked up by type. Begin is the
    // only other node on the tab, so the match is unambiguous.
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->node_type() == PRINT) print = node;
    QVERIFY(print);
    QTRY_VERIFY(editor->joined(*exit_of(begin), *entry_of(print)));
    const QPointF at = editor->item_of(*print)->pos();
    const QPointF wanted = editor->scene_pos(drop);
    // The drop is a whole pixel mapped into the scene, so the node may stand up to 1.5 scene units
    // away on each axis.
    QVERIFY2(std::abs(at.x() - wanted.x()) <= 1.5 && std::abs(at.y() - wanted.y()) <= 1.5,
             qPrintable(QString("node at %1,%2; drop at %3,%4").arg(at.x()).arg(at.y()).arg(wanted.x()).arg(wanted.y())));
    // One step makes the node and its wire; one undo takes both.
    QCOMPARE(editor->stack().count(), 1);
    editor->stack().undo();
    // The node that remains is Begin.
    QCOMPARE(int(editor->graph().get_all_nodes().size()), 1);
    QVERIFY(exit_of(begin)->connections().empty());
  }

  void the_palette_opened_from_a_data_output_names_that_output() {
    NodePtr adder = editor->place("default.math.addition", {-300, 0});
    editor->forget_history();
    const PortPtr result = adder->ports().outputs.at(0);
    editor->drag(editor->port_pos(*result), editor->empty_pos());
    QTRY_VERIFY(editor->palette());
    QCOMPARE(editor->palette()->search_bar()->placeholderText(),
             "Search nodes (context: " + QString::fromStdString(result->display_name()) + ")...");
    // With an empty display name the comparison above would still hold while the placeholder named
    // nothing, so the name itself is checked too.
    QVERIFY(!result->display_name().empty());
    QTest::keyClick(editor->palette()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!editor->palette());
  }

  void a_click_on_an_output_opens_the_palette_and_escape_keeps_every_wire() {
    NodePtr format = editor->place("default.text.ulvadine", {-300, 0});
    NodePtr print = editor->place(PRINT, {100, 0});
    const PortPtr out = format->get_all_outputs().at(0);
    editor->drag(editor->port_pos(*out), editor->port_pos(*print->get_all_parameters().at(0)));
    QCOMPARE(int(editor->wires().size()), 1);
    const int steps = editor->stack().count();
    // A press on an output keeps its wires (it feeds many); the click drops
    // the new wire on its own port, so the palette opens.
    editor->click(editor->port_pos(*out));
    QTRY_VERIFY(editor->palette());
    QTest::keyClick(editor->palette()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!editor->palette());
    QCOMPARE(int(editor->wires().size()), 1);
    QCOMPARE(editor->stack().count(), steps);
  }

  void a_press_on_an_entry_breaks_its_earliest_wire() {
    NodePtr begin = editor->begin_at({-300, 0});
    NodePtr print = editor->place(PRINT, {100, 0});
    editor->drag(editor->port_pos(*exit_of(begin)), editor->port_pos(*entry_of(print)));
    const int steps = editor->stack().count();
    editor->click(editor->port_pos(*entry_of(print)));
    QTRY_VERIFY(editor->palette());
    QTest::keyClick(editor->palette()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!editor->palette());
    QVERIFY(editor->wires().empty());
    // Breaking the old wire is the one new step; the wire dropped on its own port and dismissed
    // with Escape adds none.
    QCOMPARE(editor->stack().count(), steps + 1);
    editor->stack().undo();
    QVERIFY(editor->joined(*exit_of(begin), *entry_of(print)));
  }

  // ---- a reroute placed from the catalogue takes the kind of its first wire -------------------
  void a_placed_knot_joins_an_execution_chain() {
    NodePtr first = editor->place(PRINT, {-400, 0});
    NodePtr knot = editor->place("default.utilities.reroute", {-50, 40});
    NodePtr second = editor->place(PRINT, {150, 0});
    editor->forget_history();
    // Both ports are fetched before the first wire and read again after it, so the knot has to
    // change the kind of these same objects, not replace them.
    const PortPtr input = knot->get_parameter_by_name("Input");
    const PortPtr output = knot->get_output_by_name("Output");
    editor->drag(editor->port_pos(*exit_of(first)), editor->port_pos(*input));
    QVERIFY(editor->joined(*exit_of(first), *input));
    // The wire touched the input alone, yet the output must change with it, or the knot could not
    // pass the execution chain on.
    QCOMPARE(QString::fromStdString(input->port_type() + " " + output->port_type()), QStringLiteral("entry exit"));
    QVERIFY(input->is_execution_parameter() && output->is_execution_output());
    // Drawn from the next node's entry back onto the knot, which is where a
    // knot's outgoing wire starts from.
    editor->drag(editor->port_pos(*entry_of(second)), editor->port_pos(*output));
    QVERIFY(editor->joined(*output, *entry_of(second)));
    QCOMPARE(int(editor->wires().size()), 2);
    // One step for each drag: the knot's change of kind belongs to the step of its first wire and
    // is not recorded separately.
    QCOMPARE(editor->stack().count(), 2);
    const json saved = editor->saved_tab();
    QCOMPARE(int(saved.at("connections").size()), 2);
    for (const auto& record : saved.at("nodes"))
      if (record.at("id_in_grid") == knot->id_in_grid)
        QCOMPARE(QString::fromStdString(record.at("parameters").at(0).at("type").get<std::string>()),
                 QStringLiteral("execution"));
  }

  // ---- Alt+click breaks every wire of the port as one step --------------------------------------
  void alt_click_breaks_every_wire_in_one_step() {
    NodePtr format = editor->place("default.text.ulvadine", {-300, 0});
    NodePtr first = editor->place(PRINT, {100, -100});
    NodePtr second = editor->place(PRINT, {100, 150});
    const PortPtr out = format->get_all_outputs().at(0);
    editor->drag(editor->port_pos(*out), editor->port_pos(*first->get_all_parameters().at(0)));
    editor->drag(editor->port_pos(*out), editor->port_pos(*second->get_all_parameters().at(0)));
    QCOMPARE(int(editor->wires().size()), 2);
    const int steps = editor->stack().count();

    editor->click(editor->port_pos(*out), Qt::LeftButton, Qt::AltModifier);
    QVERIFY(editor->wires().empty());
    QVERIFY(!editor->palette());
    QVERIFY(!editor->port_item(*out)->current_connection());
    // Two wires go but the count rises by one, so a single undo brings both back.
    QCOMPARE(editor->stack().count(), steps + 1);
    QCOMPARE(int(editor->saved_tab().at("connections").size()), 0);
    editor->stack().undo();
    QCOMPARE(int(editor->wires().size()), 2);
    // Alt+click on a port without wires records nothing.
    editor->click(editor->port_pos(*entry_of(first)), Qt::LeftButton, Qt::AltModifier);
    // The index is compared, not the count. After the undo the undone step stays on the stack for
    // redo, so the count is still steps + 1 while the index is back at steps; a newly recorded
    // step would move the index on.
    QCOMPARE(editor->stack().index(), steps);
    QVERIFY(!editor->palette());
  }

  void a_press_on_a_fed_parameter_breaks_its_wire_first() {
    NodePtr format = editor->place("default.text.ulvadine", {-300, 0});
    NodePtr print = editor->place(PRINT, {100, 0});
    const PortPtr in = print->get_all_parameters().at(0);
    editor->drag(editor->port_pos(*format->get_all_outputs().at(0)), editor->port_pos(*in));
    const int steps = editor->stack().count();
    // Dragged from the parameter onto empty canvas: the old wire is one
    // step, the palette then opens; Escape leaves the parameter free.
    editor->drag(editor->port_pos(*in), editor->empty_pos());
    QTRY_VERIFY(editor->palette());
    QTest::keyClick(editor->palette()->search_bar(), Qt::Key_Escape);
    QTRY_VERIFY(!editor->palette());
    QVERIFY(in->connections().empty());
    QCOMPARE(editor->stack().count(), steps + 1);
    editor->stack().undo();
    QCOMPARE(int(editor->wires().size()), 1);
  }

  // ---- the port menu ---------------------------------------------------------------------------
  void port_menu_actions_are_undo_steps_data() {
    QTest::addColumn<QStringList>("path");
    // A path lists the menu texts from the outside in: the submenu's title, then the entry. Remove
    // Port is an entry of the top menu, so its path has one text.
    QTest::newRow("change type") << QStringList{"Change Type To", "Float"};
    QTest::newRow("change structure") << QStringList{"Change Data Structure To", "Array"};
    QTest::newRow("remove port") << QStringList{"Remove Port"};
  }
  void port_menu_actions_are_undo_steps() {
    QFETCH(QStringList, path);
    NodePtr node;
    PortPtr port;
    if (path.front() == "Remove Port") {
      node = editor->place("default.flow_control.sequence", {0, 0});
      port = node->get_all_outputs().back();
    } else {
      // The chooser is not in the catalogue, so it is created from its definition and not by type
      // name as place does.
      node = editor->graph()._create_node_internal(chooser_definition(), 0, 0);
      Editor::settle();
      port = node->get_all_parameters().at(0);
    }
    editor->forget_history();
    // Read from the port because the definition says "all", which is not taken here as the
    // structure the port reports.
    const std::string before_structure = port->data_structure_str();
    const size_t exits = node->get_all_outputs().size();
    // Set up before the press, because the press opens the menu and the choice has to be made
    // while it is open.
    Editor::choose_in_menu(path);
    editor->press_for_menu(editor->port_pos(*port));
    QTRY_COMPARE(editor->stack().count(), 1);
    if (path.front() == "Change Type To") QCOMPARE(port->type_str(), std::string("float"));
    if (path.front() == "Change Data Structure To") QCOMPARE(port->data_structure_str(), std::string("array"));
    if (path.front() == "Remove Port") QCOMPARE(node->get_all_outputs().size(), exits - 1);
    editor->stack().undo();
    if (path.front() == "Change Type To") QCOMPARE(port->type_str(), std::string("int"));
    if (path.front() == "Change Data Structure To") QCOMPARE(port->data_structure_str(), before_structure);
    if (path.front() == "Remove Port") QCOMPARE(node->get_all_outputs().size(), exits);
  }

  // A node placed from the palette hides, from its first paint, the ports
  // its manager hides: Read Value in single mode shows Timestamp, not
  // Timestamps, and its outputs close up around the hidden one.
  void read_value_placed_from_the_palette_shows_its_single_mode_ports() {
    editor->click(editor->empty_pos() - QPoint(250, 150), Qt::RightButton);
    QTRY_VERIFY(editor->palette());
    editor->choose_in_palette("Read Value");
    QTRY_VERIFY(!editor->palette());
    NodePtr read;
    for (const auto& node : editor->graph().get_all_nodes())
      if (node->node_type() == "default.dds_core.ostavin") read = node;
    QVERIFY(read);
    editor->settle();
    // The cast gives null when a port has no view or its view is no QGraphicsWidget, so the three
    // items are verified before their geometry is used.
    auto item = [&](const char* name) { return dynamic_cast<QGraphicsWidget*>(read->get_output_by_name(name)->view()); };
    QVERIFY(item("Timestamp") && item("Timestamps") && item("Quality"));
    QVERIFY(item("Timestamp")->isVisible());
    QVERIFY(!item("Timestamps")->isVisible());
    QVERIFY(!read->get_output_by_name("Timestamps")->is_shown());
    // The distance between the tops of the two rows shows whether the hidden port still takes up
    // space. With rows 20 high, neighbours are about 20 apart and pass the limit of 30; an empty
    // row between them would make it about 40 and fail.
    const qreal row = item("Quality")->geometry().top() - item("Timestamp")->geometry().top();
    QVERIFY2(row < item("Timestamp")->geometry().height() * 1.5, qPrintable(QString::number(row)));
    QVERIFY(read->get_field_by_name("Data Mode")->get_current_value() == json("Single"));
  }

  void a_port_without_choices_opens_no_menu() {
    NodePtr print = editor->place(PRINT, {0, 0});
    bool menu_seen = false;
    // The watcher writes to menu_seen by reference. It is declared after that variable and so
    // destroyed before it, which keeps the callback from outliving what it writes to. It closes a
    // menu that does appear, so that an open menu does not hold up the test.
    std::unique_ptr<QTimer> watch(Editor::when_menu([&](QMenu& menu) {
      menu_seen = true;
      menu.close();
    }));
    editor->click(editor->port_pos(*entry_of(print)), Qt::RightButton);
    // There is no event to wait for when nothing should happen, so the test gives a menu 100 ms to
    // show up before it checks that none did.
    QTest::qWait(100);
    QVERIFY(!menu_seen);
    // A right click on empty canvas opens the palette; on a port it must not, even when the port
    // has no menu to offer.
    QVERIFY(!editor->palette());
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorPortsTest)
#include "editor_ports_test.moc"
