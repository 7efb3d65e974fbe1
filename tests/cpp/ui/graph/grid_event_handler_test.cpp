// The canvas input handler on a real workspace tab, driven by synthetic mouse
// and key events on an offscreen view: shortcuts, selection and
// rubber band, moves as one undo step, the right click.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QGraphicsProxyWidget>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "grid_event_handler_fixture.h"

namespace quorvel::ui::testing {
namespace {

// The table takes each binding from "current"; "default" is no fallback, so paste with an empty
// current text stays in the table with an empty key sequence.
TEST(ShortcutTableTest, BuiltFromCurrentTextsOrNotAtAll) {
  const auto table = build_shortcut_table(json::parse(
      R"({"delete": {"display_name": "Delete", "current": "Del", "default": "Del"},
          "copy": {"display_name": "Copy", "current": "Ctrl+C", "default": "Ctrl+C"},
          "paste": {"display_name": "Paste", "current": "", "default": "Ctrl+V"}})"));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->at("delete"), QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(table->at("copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
  EXPECT_TRUE(table->at("paste").isEmpty());
  // A missing "current", one that is not a string, and a null document each give no table at all.
  EXPECT_FALSE(build_shortcut_table(json::parse(R"({"copy": {"display_name": "Copy"}})")));
  EXPECT_FALSE(build_shortcut_table(json::parse(R"({"copy": {"current": 3}})")));
  EXPECT_FALSE(build_shortcut_table(json()));
}

using GridEventHandlerTest = GridEventHandlerFixture;

// Before the first event there is no press, drag, rubber band, ghost or waiting drop, while the
// drag threshold and the shortcuts already hold their configured values.
TEST_F(GridEventHandlerTest, StartsIdleWithTheSettingsBindings) {
  EXPECT_FALSE(handler().left_button_pressed());
  EXPECT_FALSE(handler().right_button_pressed());
  EXPECT_FALSE(handler().drag_started());
  EXPECT_FALSE(handler().press_pos());
  EXPECT_EQ(handler().selection_rect(), nullptr);
  EXPECT_EQ(handler().ghost_item(), nullptr);
  EXPECT_TRUE(handler().pending_variables().empty());
  EXPECT_FALSE(handler().pending_drop_position());
  EXPECT_EQ(handler().drag_threshold(), 5);
  EXPECT_EQ(handler().shortcuts().at("copy"), QKeySequence(Qt::CTRL | Qt::Key_C));
  EXPECT_EQ(handler().shortcuts().at("delete"), QKeySequence(Qt::Key_Delete));
}

// Each row sends one wheel event and counts both signals. A negative vertical delta zooms out; a
// zero one zooms in, as does a positive one. Ctrl alone stops the zoom, while Ctrl with Shift lets
// it through, so it is not enough for the handler to see that Ctrl is down.
TEST_F(GridEventHandlerTest, WheelChoosesTheZoomSignal) {
  struct Case {
    int delta_y;
    Qt::KeyboardModifiers modifiers;
    int zoom_in, zoom_out;
  };
  const std::vector<Case> cases = {
      {120, Qt::NoModifier, 1, 0},
      {-120, Qt::NoModifier, 0, 1},
      {0, Qt::NoModifier, 1, 0},
      {120, Qt::ControlModifier, 0, 0},
      {120, Qt::ControlModifier | Qt::ShiftModifier, 1, 0},
  };
  for (const auto& c : cases) {
    QSignalSpy in(&handler(), &GridEventHandler::zoom_in);
    QSignalSpy out(&handler(), &GridEventHandler::zoom_out);
    // A row with delta_y 0 scrolls sideways: the angle is (120, 0), so the event is a real wheel
    // turn without a vertical part.
    QWheelEvent event(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(c.delta_y == 0 ? 120 : 0, c.delta_y),
                      Qt::NoButton, c.modifiers, Qt::NoScrollPhase, false);
    handler().handle_wheel_event(&event);
    EXPECT_EQ(in.count(), c.zoom_in) << c.delta_y;
    EXPECT_EQ(out.count(), c.zoom_out) << c.delta_y;
  }
}

TEST_F(GridEventHandlerTest, PressOnANodeSelectsItAndShowsItsDetails) {
  auto a = add("default.math.addition", 100, 100);
  auto b = add("default.math.addition", 400, 100);
  canvas->node_item(b->id_in_grid)->setSelected(true);
  // Selecting b may already have announced something; after this, front() is what the press on a
  // brought.
  details.clear();
  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, canvas->at_item(canvas->node_item(a->id_in_grid), {60, 5}));
  EXPECT_TRUE(canvas->node_item(a->id_in_grid)->isSelected());
  EXPECT_FALSE(canvas->node_item(b->id_in_grid)->isSelected());
  QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier,
                      canvas->at_item(canvas->node_item(a->id_in_grid), {60, 5}));
  ASSERT_FALSE(details.empty());
  EXPECT_EQ(details.front().kind, DetailElement::Kind::Node);
  EXPECT_EQ(details.front().model, a);
  EXPECT_EQ(stack().count(), 0) << "a click moves nothing";
}

TEST_F(GridEventHandlerTest, PressOnEmptyCanvasClearsAndOpensARubberBandThatSelectsWhatItTouches) {
  auto a = add("default.math.addition", 100, 100);
  auto b = add("default.math.addition", 400, 100);
  canvas->node_item(b->id_in_grid)->setSelected(true);
  details.clear();
  const QPoint start = canvas->at({50, 150});
  // The press alone clears the selection, announces one empty detail and creates the band; no move
  // is needed first.
  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_FALSE(canvas->node_item(b->id_in_grid)->isSelected());
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].kind, DetailElement::Kind::None);
  ASSERT_NE(handler().selection_rect(), nullptr);
  EXPECT_EQ(handler().selection_rect()->zValue(), 100);
  // Touching only the corner of a's rectangle selects it.
  QTest::mouseMove(viewport(), canvas->at({102, 152}));
  // The band runs from (50, 150) to (102, 152), and a starts at x = 100, so they overlap by 2.
  EXPECT_TRUE(canvas->node_item(a->id_in_grid)->isSelected());
  EXPECT_FALSE(canvas->node_item(b->id_in_grid)->isSelected());
  // Moving back off it: the band selects exactly what it touches.
  QTest::mouseMove(viewport(), canvas->at({90, 160}));
  // The band's right edge is now at 90, 10 short of a, so the selection made a moment ago is taken
  // back.
  EXPECT_FALSE(canvas->node_item(a->id_in_grid)->isSelected());
  QTest::mouseMove(viewport(), canvas->at({450, 160}));
  EXPECT_TRUE(canvas->node_item(a->id_in_grid)->isSelected());
  EXPECT_TRUE(canvas->node_item(b->id_in_grid)->isSelected());
  QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, canvas->at({450, 160}));
  EXPECT_EQ(handler().selection_rect(), nullptr);
  EXPECT_EQ(stack().count(), 0);
}

TEST_F(GridEventHandlerTest, DragThresholdIsAManhattanDistanceAboveFive) {
  const QPoint start = canvas->at({-500, -500});
  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, start);
  // 3 + 2 = 5 is not above the threshold; 3 + 3 = 6 is. The straight-line distances, about 3.6 and
  // 4.2, are both below 5, so the second move would not start a drag if those were measured.
  QTest::mouseMove(viewport(), start + QPoint(3, 2));
  EXPECT_FALSE(handler().drag_started());
  QTest::mouseMove(viewport(), start + QPoint(3, 3));
  EXPECT_TRUE(handler().drag_started());
  QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(3, 3));
  EXPECT_FALSE(handler().drag_started());
}

// On empty canvas the right button has two meanings, told apart by distance: once a drag has begun
// it pans, otherwise the release is a click that asks for the palette.
TEST_F(GridEventHandlerTest, RightDragPansFromThePressAndRightClickAsksForThePalette) {
  QSignalSpy pan(&handler(), &GridEventHandler::pan_view);
  QSignalSpy palette(&handler(), &GridEventHandler::add_node);
  const QPoint start = canvas->at({-500, -500});
  QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, start);
  QTest::mouseMove(viewport(), start + QPoint(5, 0));
  EXPECT_EQ(pan.count(), 0);
  QTest::mouseMove(viewport(), start + QPoint(7, 0));
  ASSERT_EQ(pan.count(), 1);
  // The first pan covers the whole way from the press, 7 and not the 2 beyond the threshold, so
  // the view does not lag behind the pointer.
  EXPECT_EQ(pan[0][0].toInt(), 7);
  QTest::mouseMove(viewport(), start + QPoint(17, 4));
  ASSERT_EQ(pan.count(), 2);
  // Later pans carry the step since the previous move: (17, 4) - (7, 0) = (10, 4).
  EXPECT_EQ(pan[1][0].toInt(), 10);
  EXPECT_EQ(pan[1][1].toInt(), 4);
  QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, start + QPoint(17, 4));
  EXPECT_EQ(palette.count(), 0) << "a pan is no click";
  EXPECT_FALSE(handler().right_button_pressed());
  EXPECT_FALSE(handler().press_pos());

  const QPoint click = canvas->at({-400, -300});
  QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, click);
  QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, click);
  ASSERT_EQ(palette.count(), 1);
  // The palette request carries the position in view coordinates, not the scene's (-400, -300).
  EXPECT_EQ(palette[0][0].toInt(), click.x());
  EXPECT_EQ(palette[0][1].toInt(), click.y());
  EXPECT_EQ(menus_shown, 0);
}

TEST_F(GridEventHandlerTest, DraggingSelectedNodesIsOneMoveStep) {
  auto a = add("default.math.addition", 100, 100);
  auto b = add("default.math.addition", 300, 100);
  canvas->node_item(a->id_in_grid)->setSelected(true);
  canvas->node_item(b->id_in_grid)->setSelected(true);
  const QPoint grab = canvas->at_item(canvas->node_item(a->id_in_grid), {60, 5});
  QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, grab);
  EXPECT_TRUE(canvas->node_item(b->id_in_grid)->isSelected()) << "a press on one selected node keeps the others";
  // The first move is already 15 away and starts the drag; the fourth ends at (40, 20), the
  // release point.
  for (int step = 1; step <= 4; ++step) QTest::mouseMove(viewport(), grab + QPoint(10 * step, 5 * step));
  QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, grab + QPoint(40, 20));
  ASSERT_EQ(stack().count(), 1);
  EXPECT_EQ(stack().text(0), "Move items");
  const QPointF a_new = canvas->node_item(a->id_in_grid)->pos();
  EXPECT_NE(a_new, QPointF(100, 100));
  EXPECT_EQ(QPointF(a->x, a->y), a_new);
  // b must shift by just as much as a: if a lands at (140, 120), b must be at (340, 120).
  EXPECT_EQ(QPointF(b->x, b->y), QPointF(300, 100) + (a_new - QPointF(100, 100)));
  stack().undo();
  EXPECT_EQ(QPointF(a->x, a->y), QPointF(100, 100));
  EXPECT_EQ(QPointF(b->x, b->y), QPointF(300, 100));
  stack().redo();
  EXPECT_EQ(QPointF(a->x, a->y), a_new);
}

TEST_F(GridEventHandlerTest, RightClickOnANodeOpensItsMenuAndDeleteRemovesOnlyIt) {
  auto a = add("default.math.addition", 100, 100);
  auto b = add("default.math.addition", 300, 100);
  canvas->node_item(b->id_in_grid)->setSelected(true);
  QStringList entries;
  // Stands in for the user: it notes the texts in menu order and then picks Delete. Returning null
  // would mean that nothing was chosen.
  handler().set_menu_runner([&](QMenu& menu, const QPoint&) -> QAction* {
    for (QAction* action : menu.actions())
      if (!action->isSeparator()) entries << action->text();
    for (QAction* action : menu.actions())
      if (action->text() == "Delete") return action;
    return nullptr;
  });
  QSignalSpy palette(&handler(), &GridEventHandler::add_node);
  const QPoint on_a = canvas->at_item(canvas->node_item(a->id_in_grid), {60, 40});
  QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, on_a);
  QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, on_a);
  EXPECT_EQ(entries, QStringList({"Copy", "Cut", "Duplicate", "Delete"}));
  EXPECT_EQ(palette.count(), 0);
  // b was the selected node, yet the menu acts on a, the one under the pointer.
  EXPECT_FALSE(graph->find_node(a->id_in_grid));
  EXPECT_TRUE(graph->find_node(b->id_in_grid));
  ASSERT_EQ(stack().count(), 1);
  EXPECT_EQ(stack().text(0), "Delete Selection");
}

TEST_F(GridEventHandlerTest, KeyBindingsRunTheFirstExactMatch) {
  auto a = add("default.math.addition", 100, 100);
  // The text "before" serves as a marker: as long as it stands, copy has not run.
  QGuiApplication::clipboard()->setText("before");
  canvas->node_item(a->id_in_grid)->setSelected(true);
  // Hands the key straight to the handler, so neither window focus nor Qt's own shortcut handling
  // takes part.
  auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    handler().handle_key_press_event(&event);
  };
  // Ctrl+Shift+C contains Ctrl+C but is not equal to it, so nothing is copied.
  press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_NE(QGuiApplication::clipboard()->text(), "before");
  press(Qt::Key_Delete, Qt::KeypadModifier);
  EXPECT_TRUE(graph->find_node(a->id_in_grid)) << "keypad Delete is another key";
  press(Qt::Key_Control, Qt::ControlModifier);
  EXPECT_TRUE(graph->find_node(a->id_in_grid));

  // Copy and delete on one key: delete comes first. A two-chord binding
  // never runs.
  handler().update_shortcuts(json::parse(
      R"({"delete": {"current": "Ctrl+K"}, "copy": {"current": "Ctrl+K"}, "select_all": {"current": "Ctrl+L, Ctrl+A"}})"));
  QGuiApplication::clipboard()->setText("before");
  canvas->node_item(a->id_in_grid)->setSelected(false);
  // Ctrl+L is merely the first chord of select_all here; the node was unselected above so that a
  // run would show.
  press(Qt::Key_L, Qt::ControlModifier);
  EXPECT_FALSE(canvas->node_item(a->id_in_grid)->isSelected());
  canvas->node_item(a->id_in_grid)->setSelected(true);
  // Both bindings match; the node goes and the marker stays, so the search ends at the first match
  // and copy does not run as well.
  press(Qt::Key_K, Qt::ControlModifier);
  EXPECT_FALSE(graph->find_node(a->id_in_grid));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
  // The old bindings are gone with the new table.
  auto begin = graph->get_all_nodes().front();
  canvas->node_item(begin->id_in_grid)->setSelected(true);
  press(Qt::Key_Delete, Qt::NoModifier);
  EXPECT_TRUE(graph->find_node(begin->id_in_grid));
  EXPECT_EQ(stack().count(), 1);
  // A table that cannot be built leaves the one in force.
  handler().update_shortcuts(json::parse(R"({"delete": {"display_name": "no current"}})"));
  EXPECT_EQ(handler().shortcuts().at("delete"), QKeySequence(Qt::CTRL | Qt::Key_K));
}

TEST_F(GridEventHandlerTest, TypingInAnEmbeddedEditorNeverRunsCanvasShortcuts) {
  auto a = add("default.math.addition", 100, 100);
  canvas->node_item(a->id_in_grid)->setSelected(true);
  QGraphicsScene* scene = canvas->scene();
  // Puts the editor into the scene with the focus, sends Delete and tells whether the event came
  // back unaccepted. A new key event starts out accepted, so true means that the handler
  // explicitly ignored it.
  auto try_delete = [&](QWidget* editor) {
    QGraphicsProxyWidget* proxy = scene->addWidget(editor);
    proxy->setPos(-600, -600);
    scene->setFocusItem(proxy);
    EXPECT_EQ(scene->focusItem(), proxy);
    // For the container, focus moves to the line edit inside it. findChild() looks at descendants
    // only, so a plain QLineEdit finds nothing here and the step is skipped.
    if (QWidget* inner = editor->findChild<QLineEdit*>()) inner->setFocus();
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    handler().handle_key_press_event(&event);
    const bool ignored = !event.isAccepted();
    scene->removeItem(proxy);
    // Detaching the widget first matters: a proxy deletes the widget it still holds, and the
    // delete of the editor below would then be a second one.
    proxy->setWidget(nullptr);
    delete proxy;
    delete editor;
    return ignored;
  };
  EXPECT_TRUE(try_delete(new QLineEdit()));
  EXPECT_TRUE(try_delete(new QTextEdit()));
  auto* container = new QWidget();
  auto* layout = new QVBoxLayout(container);
  layout->addWidget(new QLineEdit(container));
  EXPECT_TRUE(try_delete(container));
  // a was selected throughout, so a single leaked Delete would have removed it.
  EXPECT_TRUE(graph->find_node(a->id_in_grid));
  EXPECT_EQ(stack().count(), 0);
}

}  // namespace
}  // namespace quorvel::ui::testing

namespace quorvel::ui::testing {
namespace {

TEST_F(GridEventHandlerTest, DoubleClickReachesTheNodesBehaviourFromAnyOfItsItems) {
  auto a = add("default.math.addition", 100, 300);
  int calls = 0;
  // The counter is placed on this node's Python object under the name that the double click calls.
  a->node_manager().attr("on_node_double_click") = py::cpp_function([&calls] { ++calls; });
  // A double click ends with the button released (QTest leaves it held
  // for the later mouse events of the process otherwise).
  const auto double_click = [&](QPoint at) {
    QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  QGraphicsItem* body = canvas->node_item(a->id_in_grid);
  double_click(canvas->at_item(body, {60, 5}));
  EXPECT_EQ(calls, 1);
  // A port has an item of its own; a double click on it must still lead to the node it belongs to.
  QGraphicsItem* port = canvas->port_item(a->get_all_parameters().front());
  double_click(canvas->at_item(port, {5, 5}));
  EXPECT_EQ(calls, 2);
  double_click(canvas->at({-500, -500}));
  EXPECT_EQ(calls, 2);
}

TEST_F(GridEventHandlerTest, CtrlPressFlipsOneNodeAndSelectAllTakesNodesOnly) {
  auto a = add("default.math.addition", 100, 300);
  auto b = add("default.math.addition", 400, 300);
  // The wire's bend point gives the scene a selectable item that is not a node, which select-all
  // must leave out.
  auto made = a->get_all_outputs().front()->set_connection(true);
  made->bend_points = {QPointF(300, 250)};
  made->connect_ports(b->get_all_parameters().front());
  canvas->sync();
  canvas->node_item(a->id_in_grid)->setSelected(true);
  canvas->node_item(b->id_in_grid)->setSelected(true);
  details.clear();
  // The flag stands for Ctrl: true flips this node and leaves b selected, false further down
  // replaces the selection.
  handler()._handle_item_selection(canvas->node_item(a->id_in_grid), true);
  EXPECT_FALSE(canvas->node_item(a->id_in_grid)->isSelected());
  EXPECT_TRUE(canvas->node_item(b->id_in_grid)->isSelected());
  EXPECT_TRUE(details.empty()) << "a node that became unselected announces nothing";
  // A bend point selected by a click keeps the details panel as it was.
  handler()._handle_item_selection(canvas->point_item(made, 0), false);
  EXPECT_TRUE(canvas->point_item(made, 0)->isSelected());
  EXPECT_FALSE(canvas->node_item(b->id_in_grid)->isSelected());
  EXPECT_TRUE(details.empty());
  handler()._select_all_nodes();
  EXPECT_FALSE(canvas->point_item(made, 0)->isSelected());
  EXPECT_TRUE(canvas->node_item(a->id_in_grid)->isSelected());
  EXPECT_TRUE(canvas->node_item(b->id_in_grid)->isSelected());
  // Select-all announces once with an empty detail, not once for each node.
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].kind, DetailElement::Kind::None);
}

TEST_F(GridEventHandlerTest, AnOutdatedNodesMenuUpgradesItsWholePackageOnEveryTab) {
  // Builds a definition that is marked as outdated. Without with_version it has the warning but no
  // version to move to, which is the case of the node on the second tab.
  auto outdated = [](const std::string& type, bool with_version) {
    json definition = catalogue_definition(type);
    definition["package_version"] = "1.0.0";
    definition["_outdated_version_warning"] = "Outdated node (v1.0.0). Current package is v2.0.0.";
    if (with_version) definition["_outdated_fresh_version"] = "2.0.0";
    return definition;
  };
  // Four nodes part the cases: a is outdated, fresh is of the same package but current,
  // other_package is outdated in another package, and far is outdated on another tab.
  auto a = graph->create_node(outdated("default.math.addition", true), 100, 300);
  auto fresh = graph->create_node(catalogue_definition("default.math.floor"), 300, 300);
  auto other_package = graph->create_node(outdated("default.flow_control.gate", true), 500, 300);
  auto other_tab = workspace->add_new_tab();
  auto far = other_tab->create_node(outdated("default.math.floor", false), 0, 0);
  workspace->stack().clear();
  ASSERT_TRUE(a->error_state);
  QStringList entries;
  handler().set_menu_runner([&](QMenu& menu, const QPoint&) -> QAction* {
    QAction* chosen = nullptr;
    for (QAction* action : menu.actions()) {
      if (action->isSeparator()) continue;
      entries << action->text();
      if (action->text().startsWith("Upgrade all")) chosen = action;
    }
    return chosen;
  });
  const QPoint on_a = canvas->at_item(canvas->node_item(a->id_in_grid), {60, 40});
  // The release alone opens the menu; no press is sent.
  QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, on_a);
  EXPECT_EQ(entries, QStringList({"Copy", "Cut", "Duplicate", "Delete", "Upgrade to v2.0.0", "Upgrade all math nodes"}));
  EXPECT_FALSE(a->error_state);
  // Upgrading a writes the fresh version into its definition and removes the warning, and the
  // error state goes with it.
  EXPECT_EQ(a->node_definition()["package_version"], "2.0.0");
  EXPECT_FALSE(a->node_definition().contains("_outdated_version_warning"));
  EXPECT_FALSE(far->error_state) << "the package's nodes on the other tab too";
  EXPECT_EQ(far->node_definition()["package_version"], "1.0.0") << "no fresh version given: kept";
  EXPECT_TRUE(other_package->error_state);
  EXPECT_FALSE(fresh->error_state);
  EXPECT_EQ(stack().count(), 0) << "upgrades are not undo steps";

  // A node that is not outdated offers the four entries only.
  entries.clear();
  QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier,
                      canvas->at_item(canvas->node_item(fresh->id_in_grid), {60, 40}));
  EXPECT_EQ(entries, QStringList({"Copy", "Cut", "Duplicate", "Delete"}));
}


// The outdated mark is what the node holds, not the sentence it shows: a
// message the node's logic puts in its place, or a new name, leaves the
// upgrade on offer, and the versions go through a save and a load.
TEST_F(GridEventHandlerTest, AnOutdatedNodeStaysMarkedWhateverItsMessageOrNameThroughSaveAndLoad) {
  json old = catalogue_definition("default.math.addition");
  const std::string current = old["package_version"].get<std::string>();
  // The stored version 0.0.1 is not the catalogue's, and so the load marks the node. The
  // catalogue's version was read into a variable first, so the expectations below do not depend on
  // its value.
  old["package_version"] = "0.0.1";
  old["position"] = {{"x", 100.0}, {"y", 300.0}};
  old["id_in_grid"] = 7;
  json floor = catalogue_definition("default.math.floor");
  floor["position"] = {{"x", 400.0}, {"y", 300.0}};
  floor["id_in_grid"] = 8;
  // A wire from a port the node lacks breaks at each load; its report tells
  // the node's versions.
  json tab = {{"nodes", json::array({old, floor})},
              {"connections", json::array({{{"start_port", {{"node_id", 7}, {"port_id", 99}}},
                                            {"end_port", {{"node_id", 8}, {"port_id", 2}}},
                                            {"intermediate_points", json::array()}}})},
              {"comments", json::array()}};
  // Nodes come first because the wires name them by id; restore_pending_connections() then tries
  // the wires and returns the records of those it could not restore.
  auto load = [&](const json& record) {
    graph->load_nodes_from_json(record["nodes"]);
    graph->load_connections_from_json(record["connections"]);
    return graph->restore_pending_connections();
  };
  // Flattens the broken-wire records into "old -> new" texts. Records without outdated_info add
  // nothing, and the single text expected below also shows that node 8, which is current, is not
  // reported.
  auto versions_told = [](const json& broken) {
    json told = json::array();
    for (const auto& record : broken)
      for (const auto& entry : record.value("outdated_info", json::array()))
        told.push_back(entry.value("old", "") + " -> " + entry.value("new", ""));
    return told;
  };
  EXPECT_EQ(versions_told(load(tab)), json::array({"0.0.1 -> " + current}));
  auto node = graph->find_node(7);
  ASSERT_TRUE(node && node->outdated_mark());
  node->error_message = "Division by zero";
  node->name = "Renamed";

  QStringList entries;
  QString upgrade_to;
  // The runner holds upgrade_to by reference, so later steps steer the same runner by changing the
  // text. The entries are cleared at each menu and hold the latest one.
  handler().set_menu_runner([&](QMenu& menu, const QPoint&) -> QAction* {
    entries.clear();
    for (QAction* action : menu.actions())
      if (!action->isSeparator()) entries << action->text();
    for (QAction* action : menu.actions())
      if (action->text() == upgrade_to) return action;
    return nullptr;
  });
  auto right_click = [&] {
    QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier,
                        canvas->at_item(canvas->node_item(7), {60, 40}));
  };
  right_click();
  const QString offered = QString::fromStdString("Upgrade to v" + current);
  EXPECT_EQ(entries, QStringList({"Copy", "Cut", "Duplicate", "Delete", offered, "Upgrade all math nodes"}));

  // Saved, loaded and saved again: the same bytes, the same mark.
  const std::string first = graph->get_tab_record().dump();
  EXPECT_EQ(versions_told(load(json::parse(first))), json::array({"0.0.1 -> " + current}));
  EXPECT_EQ(graph->get_tab_record().dump(), first);
  // The pointer held so far dates from before the load, so the node is looked up again.
  node = graph->find_node(7);
  ASSERT_TRUE(node && node->outdated_mark());
  EXPECT_EQ(node->outdated_mark()->stored_version, "0.0.1");
  EXPECT_EQ(node->outdated_mark()->current_version, current);
  EXPECT_TRUE(node->error_state);
  // The project as a whole is a fixed point of its load as well.
  const json project = workspace->get_project_data(json::object());
  {
    Workspace again;
    again.load_project_data(project);
    EXPECT_EQ(again.get_project_data(json::object()).dump(), project.dump());
  }

  // The upgrade takes the mark away, and the save writes none of it.
  upgrade_to = offered;
  right_click();
  // The mark itself has to go, not just the warning text, and the error state with it.
  EXPECT_FALSE(node->outdated_mark());
  EXPECT_FALSE(node->error_state);
  const json saved = graph->get_tab_record()["nodes"][0];
  EXPECT_EQ(saved["package_version"], current);
  for (const char* key : {OUTDATED_VERSION_MARK, OUTDATED_STORED_VERSION, OUTDATED_FRESH_VERSION})
    EXPECT_FALSE(saved.contains(key)) << key;
  // With the text empty, no named entry is chosen, and the menu is merely listed again.
  upgrade_to.clear();
  right_click();
  EXPECT_EQ(entries, QStringList({"Copy", "Cut", "Duplicate", "Delete"}));
}

}  // namespace
}  // namespace quorvel::ui::testing
