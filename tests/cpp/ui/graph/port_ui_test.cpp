// Port items over real node models on a workspace tab: geometry by data
// structure, the inline editor's visibility, wires dragged between ports with
// scene mouse events (one undo step each), Alt+click breaking, the port menu
// and the reroute knot rebuilt in place.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QCursor>
#include <QGraphicsEllipseItem>
#include <QGraphicsLinearLayout>
#include <QGraphicsPolygonItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QLabel>
#include <QMenu>
#include <QGraphicsSceneHoverEvent>
#include <QUndoStack>
#include <memory>
#include <vector>

#include "core/connection.h"
#include "services/context_sensitive.h"
#include "foundation/data_manager.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "core/tab_graph.h"
#include "core/undo_commands.h"
#include "core/workspace.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/reroute_port_ui.h"
#include "ui/palette/node_menu.h"
#include "ui/node_widgets/base.h"
#include "ui/variable_types/variable_type_editors.h"

namespace quorvel::ui {
namespace {

// The shapes the port item holds (one: a new shape replaces the old).
int shapes_of(const QGraphicsItem& port_item) {
  // Looks at direct children only. The tests call it after a change of type or structure, where 1
  // means that the old shape was taken away and 2 would mean that it was left under the new one.
  int shapes = 0;
  for (QGraphicsItem* child : port_item.childItems())
    if (dynamic_cast<QAbstractGraphicsShapeItem*>(child)) ++shapes;
  return shapes;
}

namespace py = pybind11;
using json = ordered_json;

// The node items of a test build the real port items; other tests of the
// process keep what they had.
class PortItemsInstalled {
 public:
  // The initializer runs before the body, so saved_ holds the factory as it was before
  // install_port_items() changed it. The destructor writes the copy back through the reference the
  // function returns.
  PortItemsInstalled() : saved_(node_item_factory()) { install_port_items(); }
  ~PortItemsInstalled() { node_item_factory() = saved_; }

 private:
  NodeItemFactory saved_;
};

// A node's item as the canvas made it; its port items are the views of its
// ports.
struct PlacedNode {
  NodeUI* ui = nullptr;
  // Goes from the port's model to its view, and is null when the port has no view or one that is
  // not a PortUI. The pointer belongs to the canvas, so it must not be used once the node item is
  // gone.
  PortUI* item_of(const std::shared_ptr<PortLogic>& port) const { return dynamic_cast<PortUI*>(port->view()); }
};

// Keys in `extra` are written last and so replace the ones set here. Passing authorized_types, for
// instance, widens the single type that the port would otherwise allow.
json port(const std::string& name, const std::string& type, json extra = json::object()) {
  json def = {{"name", name}, {"type", type}, {"authorized_types", json::array({type})}};
  for (auto& [key, value] : extra.items()) def[key] = value;
  return def;
}

// Main ports are on unless a test turns them off, so most nodes here also have an execution entry
// and exit beside the listed ports. Those two are not among the given parameters and outputs,
// which is why the tests can take index 0 for their first own port.
json node_definition(const std::string& type, json parameters, json outputs, bool main_ports = true) {
  return {{"id", 9000}, {"name", type}, {"type", type}, {"category", "Tests"},
          {"main_input", main_ports}, {"main_output", main_ports}, {"parameters", std::move(parameters)},
          {"fields", json::array()},  {"outputs", std::move(outputs)}};
}

class PortUITest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_variable_type_editors();
    workspace = std::make_shared<Workspace>();
    workspace->add_new_tab();
    // The real canvas of the tab: it makes the node items (with their port
    // items) as the model announces the nodes.
    view = std::make_unique<GridView>(nullptr, workspace->tab(0));
    view->resize(800, 600);
    scene = view->_scene();
  }
  void TearDown() override {
    // Palettes left open by a test are children of the view and go first. The view follows while
    // the tab it displays still exists, and the scene pointer is cleared because it came from the
    // view. Only then are the tabs closed.
    for (auto* palette : view->findChildren<SearchableNodeMenu*>()) delete palette;
    items.clear();
    view.reset();
    scene = nullptr;
    workspace->close_all_tabs();
    workspace.reset();
  }
  TabGraph& tab() { return *workspace->tab(0); }
  QUndoStack& stack() { return workspace->stack(); }

  // A node on the tab and its item in the scene at `at`.
  std::pair<std::shared_ptr<NodeLogic>, PlacedNode*> place(const json& definition, QPointF at) {
    auto node = tab()._create_node_internal(definition, at.x(), at.y());
    // The canvas lays its new item out from the event loop.
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
    // Each record sits in its own allocation, so the pointer handed to the test remains valid when
    // placing further nodes makes the vector grow.
    items.push_back(std::make_unique<PlacedNode>(PlacedNode{node_ui_of(*node)}));
    return {node, items.back().get()};
  }

  // Scene mouse events as the view would deliver them.
  void send(QEvent::Type type, QPointF scene_pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = {}) {
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(scene_pos);
    if (view) event.setScreenPos(view->mapToGlobal(view->mapFromScene(scene_pos)));
    event.setButton(button);
    // Qt reports in buttons() what is held after the event, so a release of the only button
    // carries none, while a press or a move carries the button itself.
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::MouseButtons(button));
    event.setButtonDownScenePos(button, scene_pos);
    event.setModifiers(modifiers);
    QApplication::sendEvent(scene, &event);
  }
  // One press, one move straight to the target and one release, all with the same modifiers. The
  // cursor is moved before the release because the target is taken from there and not from the
  // event's own position.
  void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {}) {
    send(QEvent::GraphicsSceneMousePress, from, Qt::LeftButton, modifiers);
    send(QEvent::GraphicsSceneMouseMove, to, Qt::LeftButton, modifiers);
    // The drop is read from the cursor.
    QCursor::setPos(view->mapToGlobal(view->mapFromScene(to)));
    send(QEvent::GraphicsSceneMouseRelease, to, Qt::LeftButton, modifiers);
  }
  // Wire items drawn in the scene.
  int wire_items() const {
    // A wire still being dragged has an item in the scene and counts too, so during a drag this is
    // one more than the number of finished wires.
    int drawn = 0;
    for (QGraphicsItem* item : scene->items())
      if (dynamic_cast<ConnectionUI*>(item)) ++drawn;
    return drawn;
  }
  // A press has to hit the shape itself to start a wire. The centre is mapped through the shape,
  // so it holds for every kind of shape and wherever the node stands.
  static QPointF shape_centre(PortUI* item) {
    return item->port_shape()->mapToScene(item->port_shape()->boundingRect().center());
  }

  // Members are built from top to bottom and destroyed from bottom to top. The interpreter lock is
  // therefore taken before anything else is made and released last, and the previous factory comes
  // back only after the workspace, the view and the records are gone.
  py::gil_scoped_acquire gil;
  PortItemsInstalled installed;
  std::shared_ptr<Workspace> workspace;
  QGraphicsScene* scene = nullptr;
  std::unique_ptr<GridView> view;
  std::vector<std::unique_ptr<PlacedNode>> items;
};

TEST_F(PortUITest, ShapeFollowsDataStructureAndKeepsItsCell) {
  struct Case {
    std::string structure;
    std::string kind;
  };
  const std::vector<Case> cases = {{"single", "circle"}, {"array", "square"}, {"map", "diamond"}};
  const double d = 11;  // parameter_port_size of the shipped settings
  for (const auto& c : cases) {
    SCOPED_TRACE(c.structure);
    auto [node, item] = place(node_definition("tests.shape", json::array({port("In", "int", {{"data_structure", c.structure}})}),
                                              json::array()),
                              {0, 0});
    PortUI* port_item = item->item_of(node->get_all_parameters().at(0));
    ASSERT_TRUE(port_item);
    QAbstractGraphicsShapeItem* shape = port_item->port_shape();
    ASSERT_TRUE(shape);
    // At the corner of its cell in the port's row.
    EXPECT_EQ(shape->parentItem(), port_item);
    // The shape is a child of the port item but not the layout's own cell, so it must be moved to
    // where the layout put the cell. Wires are aimed at the shape, and a shape left behind would
    // take their ends with it.
    EXPECT_EQ(shape->pos(), port_item->port_cell()->geometry().topLeft());
    EXPECT_EQ(port_item->port_cell()->geometry().size(), QSizeF(d, d));
    EXPECT_EQ(shape->pen().style(), Qt::NoPen);
    EXPECT_EQ(shape->brush().color(), port_item->port_color_normal());
    if (c.kind == "circle") {
      auto* circle = dynamic_cast<QGraphicsEllipseItem*>(shape);
      ASSERT_TRUE(circle);
      EXPECT_EQ(circle->rect(), QRectF(0, 0, d, d));
    } else if (c.kind == "square") {
      auto* square = dynamic_cast<QGraphicsRectItem*>(shape);
      ASSERT_TRUE(square);
      EXPECT_EQ(square->rect(), QRectF(0, 0, d, d));
    } else {
      auto* diamond = dynamic_cast<QGraphicsPolygonItem*>(shape);
      ASSERT_TRUE(diamond);
      // The corners are the middles of the cell's sides, clockwise from the top. With d = 11 they
      // are (5.5, 0), (11, 5.5), (5.5, 11) and (0, 5.5), so the diamond fills the same cell as the
      // circle and the square.
      EXPECT_EQ(diamond->polygon(), QPolygonF({QPointF(d / 2, 0), QPointF(d, d / 2), QPointF(d / 2, d), QPointF(0, d / 2)}));
    }
    // Only the left and the right button reach a port.
    EXPECT_EQ(port_item->acceptedMouseButtons(), Qt::LeftButton | Qt::RightButton);
    EXPECT_EQ(shape->acceptedMouseButtons(), Qt::LeftButton | Qt::RightButton);
  }
}

TEST_F(PortUITest, LabelsTakeTheirLookFromTheirOwnStyleSheet) {
  auto [node, item] = place(node_definition("tests.look", json::array({port("In", "int")}),
                                            json::array({port("Out", "int")})),
                            {0, 0});
  const json& theme = DataManager::get_data("theme")->at("components").at("node_graph").at("node").at("port").at("label");
  // Theme values may be text or numbers, and both come out as text here. std::stoi then reads the
  // leading digits, so 11, "11" and "11px" would all give 11.
  auto text_of = [&](const char* key) {
    const json& value = theme.at(key);
    return value.is_string() ? value.get<std::string>() : value.dump();
  };
  const int padding = std::stoi(text_of("padding"));
  for (const auto& model : {node->get_all_parameters().at(0), node->get_all_outputs().at(0)}) {
    PortUI* port_item = item->item_of(model);
    ASSERT_TRUE(port_item && port_item->label_item());
    PaintedLabel* item_label = port_item->label_item();
    const QLabel& label = item_label->styled_label();
    // Counting the semicolons notices a property added to or lost from the sheet, even one that
    // the separate checks of font, colour and margins below do not look at.
    EXPECT_EQ(item_label->look().style_sheet.count(';'), 6);
    EXPECT_EQ(label.styleSheet(), item_label->look().style_sheet);
    EXPECT_EQ(label.font().pixelSize(), std::stoi(text_of("font_size")));
    EXPECT_EQ(label.font().weight(), std::stoi(text_of("font_weight")));
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(QString::fromStdString(text_of("text_color"))));
    EXPECT_EQ(label.contentsMargins(), QMargins(padding, padding, padding, padding));
    // The label item takes the label's size as the sheet makes it.
    EXPECT_EQ(item_label->preferredSize(), QSizeF(label.sizeHint()));
    EXPECT_TRUE(item_label->isVisible());
  }
}

TEST_F(PortUITest, LabelsSideBySideWithTheShapeAndPlainText) {
  auto [node, item] = place(node_definition("tests.sides", json::array({port("<b>In</b>", "int")}),
                                            json::array({port("Out", "int")})),
                            {0, 0});
  PortUI* input = item->item_of(node->get_all_parameters().at(0));
  PortUI* output = item->item_of(node->get_all_outputs().at(0));
  ASSERT_TRUE(input->label_item() && output->label_item());
  // Parameter: shape at the left edge, then its label.
  EXPECT_LT(input->port_cell()->geometry().x(), input->label_item()->geometry().x());
  EXPECT_TRUE(input->label_item()->alignment() & Qt::AlignLeft);
  // Output: label first, shape at the right edge.
  EXPECT_LT(output->label_item()->geometry().x(), output->port_cell()->geometry().x());
  qreal left, top, right, bottom;
  output->port_layout()->getContentsMargins(&left, &top, &right, &bottom);
  // The shape ends at the layout's right margin, not at the item's edge. In an item whose rect
  // ends at 100 with a right margin of 4, the cell would have to end at 96.
  EXPECT_DOUBLE_EQ(output->port_cell()->geometry().right(), output->rect().right() - right);
  EXPECT_TRUE(output->label_item()->alignment() & Qt::AlignRight);
  // A name is never read as markup.
  EXPECT_EQ(input->label_item()->look().format, Qt::PlainText);
  // The text comes back with its tags, so the name is neither stripped nor escaped on its way to
  // the label.
  EXPECT_EQ(input->get_label_text(), "<b>In</b>");
  // The main execution entry: its shape and an empty label, no editor.
  PortUI* entry = item->item_of(node->get_main_entry_port());
  ASSERT_TRUE(entry);
  // The fallback "?" keeps two states apart: a port item without any label would give "?", while
  // the entry port has a label whose text is empty.
  EXPECT_EQ(entry->get_label_text().value_or("?"), "");
  EXPECT_FALSE(entry->editor_widget());
}

TEST_F(PortUITest, InlineEditorOnlyForEditableSingleValuedPorts) {
  struct Case {
    const char* name;
    json extra;
    bool has_editor;
  };
  const std::vector<Case> cases = {
      {"editable single", {{"editable", true}, {"editable_default", 5}}, true},
      {"editable array", {{"editable", true}, {"data_structure", "array"}}, false},
      {"not editable", {{"editable_default", 5}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [node, item] = place(node_definition("tests.editor", json::array({port("In", "int", c.extra)}), json::array()),
                              {0, 0});
    PortUI* port_item = item->item_of(node->get_all_parameters().at(0));
    EXPECT_EQ(port_item->editor_widget() != nullptr, c.has_editor);
    if (!c.has_editor) {
      // Without an editor there is no value to read from the item, and it answers with Python's
      // None and not with the port's default. The second and third cases each lack one condition:
      // a single value, or being editable.
      EXPECT_TRUE(port_item->get_current_value().is_none());
      continue;
    }
    EXPECT_TRUE(port_item->editor_widget()->isVisible());
    EXPECT_FALSE(port_item->editor_widget()->read_only());
    // The default from the definition must arrive in two places, the editor that shows it and the
    // model that a run would read.
    EXPECT_EQ(port_item->get_current_value().cast<int>(), 5);
    EXPECT_EQ(node->get_all_parameters().at(0)->get_value().cast<int>(), 5);
  }
}

TEST_F(PortUITest, ParameterEditorHidesWhileFedAndComesBackWithItsValue) {
  auto [source, source_item] = place(node_definition("tests.source", json::array(), json::array({port("Out", "int")})), {0, 0});
  auto [target, target_item] = place(
      node_definition("tests.target", json::array({port("In", "int", {{"editable", true}, {"editable_default", 3}})}),
                      json::array({port("Shown", "int", {{"editable", true}})})),
      {300, 0});
  auto in = target->get_all_parameters().at(0);
  auto shown = target->get_all_outputs().at(0);
  PortUI* in_item = target_item->item_of(in);
  PortUI* shown_item = target_item->item_of(shown);
  ASSERT_TRUE(in_item->editor_widget());
  ASSERT_TRUE(shown_item->editor_widget());

  // A value entered in the editor goes into the model, with no undo step.
  const int steps = stack().count();
  // The signal is emitted by hand in place of typing. The value must reach both the port and the
  // default in its definition, so 9 replaces the 3 the port was placed with.
  Q_EMIT in_item->editor_widget()->value_changed(py::int_(9));
  EXPECT_EQ(in->get_value().cast<int>(), 9);
  EXPECT_EQ(in->port_def()["editable_default"], 9);
  EXPECT_EQ(stack().count(), steps);

  create_connection_with_undo(source->get_all_outputs().at(0), in);
  EXPECT_FALSE(in_item->editor_widget()->isVisible());
  EXPECT_TRUE(in_item->editor_widget()->read_only());
  // Undoing the connection must give the editor back visible and writable, and with the 9 entered
  // earlier, not the 3 of the definition: hiding it may not reset it.
  stack().undo();
  EXPECT_FALSE(in->has_connections());
  EXPECT_TRUE(in_item->editor_widget()->isVisible());
  EXPECT_FALSE(in_item->editor_widget()->read_only());
  EXPECT_EQ(in_item->get_current_value().cast<int>(), 9);

  // An output's editor stays whatever its wires.
  auto [sink, sink_item] = place(node_definition("tests.sink", json::array({port("In", "int")}), json::array()), {600, 0});
  // A wire into a parameter supplies its value, so an editor there would have no effect. An
  // output's wires only carry its value away, so here the editor has to stay visible and writable.
  create_connection_with_undo(shown, sink->get_all_parameters().at(0));
  ASSERT_TRUE(shown->has_connections());
  EXPECT_TRUE(shown_item->editor_widget()->isVisible());
  EXPECT_FALSE(shown_item->editor_widget()->read_only());
}

TEST_F(PortUITest, DragFromOutputToParameterMakesOneUndoableConnection) {
  auto [source, source_item] = place(node_definition("tests.source", json::array(), json::array({port("result", "int")})), {0, 0});
  auto [target, target_item] = place(
      node_definition("tests.target", json::array({port("A", "int", {{"editable", true}})}), json::array()), {300, 0});
  auto out = source->get_all_outputs().at(0);
  auto a = target->get_all_parameters().at(0);
  PortUI* out_item = source_item->item_of(out);
  PortUI* a_item = target_item->item_of(a);
  const int steps = stack().count();

  // Pressing the label starts nothing: only the shape counts.
  send(QEvent::GraphicsSceneMousePress, out_item->label_item()->mapToScene(out_item->label_item()->rect().center()),
       Qt::LeftButton);
  send(QEvent::GraphicsSceneMouseRelease, out_item->label_item()->mapToScene(out_item->label_item()->rect().center()),
       Qt::LeftButton);
  // A press that had begun a wire would have left a connection on the port, as a press on the
  // shape does.
  EXPECT_FALSE(out->has_connections());

  drag(shape_centre(out_item), shape_centre(a_item));
  ASSERT_EQ(a->connections().size(), 1u);
  auto wire = a->connections().front();
  EXPECT_EQ(wire->start_port(), out);
  EXPECT_EQ(wire->end_port(), a);
  EXPECT_EQ(out->connections(), std::vector<std::shared_ptr<Connection>>{wire});
  EXPECT_EQ(stack().count(), steps + 1);
  // The index is the count taken before the drag: with two steps on the stack beforehand, the new
  // one is number 2, counted from 0.
  EXPECT_EQ(stack().text(steps), "Connect result to A");
  EXPECT_EQ(wire_items(), 1);  // the finished wire, drawn by the canvas; the dragged one is gone
  EXPECT_FALSE(out_item->current_connection());
  EXPECT_FALSE(a_item->editor_widget()->isVisible());

  stack().undo();
  EXPECT_FALSE(a->has_connections());
  EXPECT_FALSE(out->has_connections());
  EXPECT_TRUE(a_item->editor_widget()->isVisible());
  stack().redo();
  // Compares the port at the other end and not the connection, so it does not matter whether redo
  // brings back the same Connection object or a new one.
  EXPECT_EQ(a->get_connected_port(), out);
}

TEST_F(PortUITest, DragInReverseAndBendPointsCarryOver) {
  auto [source, source_item] = place(node_definition("tests.source", json::array(), json::array({port("result", "int")})), {0, 0});
  auto [target, target_item] = place(node_definition("tests.target", json::array({port("A", "int")}), json::array()), {300, 0});
  auto out = source->get_all_outputs().at(0);
  auto a = target->get_all_parameters().at(0);
  PortUI* a_item = target_item->item_of(a);
  send(QEvent::GraphicsSceneMousePress, shape_centre(a_item), Qt::LeftButton);
  ASSERT_TRUE(a_item->current_connection());
  EXPECT_EQ(wire_items(), 1);
  // Set on the unfinished connection, as though bends had been added during the drag. The finished
  // wire must have both points in the same order, although the drag runs from the parameter back
  // to the output.
  a_item->current_connection()->bend_points = {QPointF(150, 40), QPointF(160, 50)};
  const QPointF drop = shape_centre(source_item->item_of(out));
  send(QEvent::GraphicsSceneMouseMove, drop, Qt::LeftButton);
  ASSERT_TRUE(ConnectionUI::of(*a_item->current_connection()));
  // The loose end follows the mouse during the move, before any release, and stands exactly at the
  // given scene position.
  EXPECT_EQ(ConnectionUI::of(*a_item->current_connection())->end_pos(), drop);
  QCursor::setPos(view->mapToGlobal(view->mapFromScene(drop)));
  send(QEvent::GraphicsSceneMouseRelease, drop, Qt::LeftButton);
  ASSERT_EQ(a->connections().size(), 1u);
  EXPECT_EQ(a->connections().front()->bend_points, (std::vector<QPointF>{QPointF(150, 40), QPointF(160, 50)}));
  EXPECT_EQ(a->get_connected_port(), out);
}

TEST_F(PortUITest, DropWithoutTakerLeavesNoWireAndOpensPaletteOrSaysWhy) {
  auto [source, source_item] = place(node_definition("tests.source", json::array(), json::array({port("result", "int")})), {0, 0});
  auto [busy, busy_item] = place(node_definition("tests.busy", json::array({port("A", "int", {{"editable", true}})}),
                                                 json::array({port("B", "int")})),
                                 {300, 0});
  auto [other, other_item] = place(node_definition("tests.other", json::array(), json::array({port("C", "int")})), {0, 300});
  auto a = busy->get_all_parameters().at(0);
  // Feeds A from a third node before the drags begin, which makes A refuse another wire. This step
  // is on the stack before `steps` is taken, and its wire is the one item every case must leave in
  // the scene.
  create_connection_with_undo(other->get_all_outputs().at(0), a);
  const int steps = stack().count();
  PortUI* out_item = source_item->item_of(source->get_all_outputs().at(0));

  struct Case {
    const char* name;
    QPointF drop;
    std::string refusal;  // empty: the palette opens
  };
  // The first two drops meet no other port, and that opens the palette. The last two do meet one
  // that cannot take the wire, and that gives a reason and no palette. The start port counts as no
  // target at all, so dropping there is not refused.
  const std::vector<Case> cases = {
      {"empty canvas", QPointF(600, 500), ""},
      {"the start port itself", shape_centre(out_item), ""},
      {"a parameter that is already fed", shape_centre(busy_item->item_of(a)),
       "Cannot connect 'result' to 'A': 'A' already has a wire."},
      {"a port of the wrong kind", shape_centre(busy_item->item_of(busy->get_all_outputs().at(0))),
       "Cannot connect 'result' to 'B': both are outputs."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reason for a refusal is printed, so the output is captured around the drag alone. The
    // capture has to end before the checks, or their own messages would be swallowed with it.
    testing::internal::CaptureStdout();
    drag(shape_centre(out_item), c.drop);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stack().count(), steps);
    EXPECT_FALSE(source->get_all_outputs().at(0)->has_connections());
    EXPECT_EQ(a->get_connected_port(), other->get_all_outputs().at(0));
    EXPECT_EQ(wire_items(), 1);  // the wire that feeds A
    auto palettes = view->findChildren<SearchableNodeMenu*>();
    if (!c.refusal.empty()) {
      EXPECT_TRUE(palettes.isEmpty());
      EXPECT_NE(printed.find(c.refusal), std::string::npos) << printed;
      // The text printed and the one returned by find_drop_target() must be the same, so the
      // lookup can be asked without a drag.
      EXPECT_EQ(out_item->find_drop_target(c.drop).refusal, c.refusal);
      continue;
    }
    ASSERT_EQ(palettes.size(), 1);
    // The palette opens where the cursor is (whole screen pixels).
    const QPointF cursor = view->mapToScene(view->mapFromScene(c.drop));
    EXPECT_DOUBLE_EQ(palettes.front()->initial_scene_pos_x(), cursor.x());
    EXPECT_DOUBLE_EQ(palettes.front()->initial_scene_pos_y(), cursor.y());
    // Deleted inside the loop, because the next case counts the palettes under the view and would
    // otherwise find this one as well.
    delete palettes.front();
  }
}

TEST_F(PortUITest, AbandonedDragFromParameterGivesItsEditorBack) {
  auto [node, item] = place(node_definition("tests.lone", json::array({port("A", "int", {{"editable", true}})}), json::array()), {0, 0});
  PortUI* a_item = item->item_of(node->get_all_parameters().at(0));
  send(QEvent::GraphicsSceneMousePress, shape_centre(a_item), Qt::LeftButton);
  // The press alone hides the editor, before the wire has reached any other port. That is why an
  // abandoned drag has something to restore.
  EXPECT_FALSE(a_item->editor_widget()->isVisible());
  // Cancelling has to undo the start completely: the item and the model both forget the
  // connection, its drawing leaves the scene, the mouse is let go and the editor returns. If the
  // grab stayed, the port would keep receiving the mouse events meant for other items.
  a_item->cancel_drag();
  EXPECT_FALSE(a_item->current_connection());
  EXPECT_FALSE(node->get_all_parameters().at(0)->has_connections());
  EXPECT_FALSE(node->get_all_parameters().at(0)->current_connection());
  EXPECT_EQ(wire_items(), 0);
  EXPECT_NE(scene->mouseGrabberItem(), a_item);
  EXPECT_TRUE(a_item->editor_widget()->isVisible());
}

TEST_F(PortUITest, AltClickBreaksEveryWireAsOneStep) {
  auto [source, source_item] = place(node_definition("tests.source", json::array(), json::array({port("result", "int")})), {0, 0});
  std::vector<std::shared_ptr<PortLogic>> inputs;
  for (int i = 0; i < 3; ++i) {
    auto [node, item] = place(node_definition("tests.sink", json::array({port("In", "int")}), json::array()), {300, 100.0 * i});
    inputs.push_back(node->get_all_parameters().at(0));
    create_connection_with_undo(source->get_all_outputs().at(0), inputs.back());
  }
  auto out = source->get_all_outputs().at(0);
  PortUI* out_item = source_item->item_of(out);
  // Taken after the three connections, each of which went on the stack as a step of its own. The
  // click must add one step for all three wires together.
  const int steps = stack().count();

  send(QEvent::GraphicsSceneMousePress, shape_centre(out_item), Qt::LeftButton, Qt::AltModifier);
  EXPECT_FALSE(out->has_connections());
  EXPECT_EQ(wire_items(), 0);
  // The press leaves a mark that lasts until the release. Without it the release would look like
  // the end of a drag over empty canvas, where a palette opens.
  EXPECT_TRUE(out_item->alt_click_pending());
  // The release that follows is consumed: no palette, no wire.
  QCursor::setPos(view->mapToGlobal(view->mapFromScene(QPointF(600, 500))));
  send(QEvent::GraphicsSceneMouseRelease, shape_centre(out_item), Qt::LeftButton, Qt::AltModifier);
  EXPECT_FALSE(out_item->alt_click_pending());
  EXPECT_TRUE(view->findChildren<SearchableNodeMenu*>().isEmpty());
  EXPECT_EQ(stack().count(), steps + 1);
  stack().undo();
  // A single undo restores all three wires, which shows that the break was recorded as one step
  // and not as one per wire.
  for (const auto& in : inputs) EXPECT_EQ(in->get_connected_port(), out);

  // Without wires nothing goes on the stack.
  auto [lone, lone_item] = place(node_definition("tests.lone", json::array(), json::array({port("X", "int")})), {0, 400});
  const int before = stack().count();
  send(QEvent::GraphicsSceneMousePress, shape_centre(lone_item->item_of(lone->get_all_outputs().at(0))), Qt::LeftButton,
       Qt::AltModifier);
  EXPECT_EQ(stack().count(), before);
}

TEST_F(PortUITest, PressOnFedParameterBreaksItsWireAsOneStepAndOutputsKeepTheirs) {
  auto [source, source_item] = place(node_definition("tests.source", json::array(), json::array({port("result", "int")})), {0, 0});
  auto [target, target_item] = place(node_definition("tests.target", json::array({port("A", "int")}), json::array()), {300, 0});
  auto out = source->get_all_outputs().at(0);
  auto a = target->get_all_parameters().at(0);
  create_connection_with_undo(out, a);
  const int steps = stack().count();

  // A data output keeps its wires and starts another.
  send(QEvent::GraphicsSceneMousePress, shape_centre(source_item->item_of(out)), Qt::LeftButton);
  // The two counts differ on purpose. The connection being dragged is already in the output's list
  // but has no port at its other end, so there are two connections and one connected port.
  EXPECT_EQ(out->get_connected_ports().size(), 1u);
  EXPECT_EQ(out->connections().size(), 2u);
  EXPECT_EQ(stack().count(), steps);
  source_item->item_of(out)->cancel_drag();
  EXPECT_EQ(out->connections().size(), 1u);

  PortUI* a_item = target_item->item_of(a);
  send(QEvent::GraphicsSceneMousePress, shape_centre(a_item), Qt::LeftButton);
  // A parameter holds one wire, so pressing a fed one first breaks that wire, as a step that can
  // be undone, and then begins a new one. Cancelling the new wire does not bring the old one back;
  // only the undo below does.
  EXPECT_EQ(stack().count(), steps + 1);
  EXPECT_FALSE(a->get_connected_port());
  EXPECT_TRUE(a_item->current_connection());
  a_item->cancel_drag();
  stack().undo();
  EXPECT_EQ(a->get_connected_port(), out);
}

TEST_F(PortUITest, ContextMenuOffersSortedTypesAndChangesTypeUndoably) {
  auto [node, item] = place(
      node_definition("tests.menu",
                      json::array({port("In", "int",
                                        {{"authorized_types", json::array({"string", "int", "float"})},
                                         {"editable", true}})}),
                      json::array()),
      {0, 0});
  auto in = node->get_all_parameters().at(0);
  PortUI* in_item = item->item_of(in);
  // The caller owns the menu that build_context_menu() returns, hence the unique_ptr. A null
  // result means that there is nothing to offer.
  std::unique_ptr<QMenu> menu(in_item->build_context_menu());
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().at(0)->text(), "Change Type To");
  QMenu* types = menu->actions().at(0)->menu();
  QStringList type_texts;
  for (QAction* action : types->actions()) type_texts << action->text();
  // The definition lists string, int, float. The menu sorts them and shows them with a capital
  // letter, so Int, the current type, stands at index 1 and String at index 2.
  EXPECT_EQ(type_texts, (QStringList{"Float", "Int", "String"}));
  QAction* current = types->actions().at(1);
  EXPECT_TRUE(current->isChecked());
  // The current type is ticked but cannot be chosen, while the others are no check items at all.
  EXPECT_FALSE(current->isEnabled());
  EXPECT_FALSE(types->actions().at(0)->isCheckable());

  const QColor int_colour = in_item->port_color_normal();
  ASSERT_TRUE(in_item->editor_widget());
  const int steps = stack().count();
  types->actions().at(2)->trigger();  // String
  EXPECT_EQ(stack().count(), steps + 1);
  EXPECT_EQ(in->type_str(), "string");
  EXPECT_NE(in_item->port_color_normal(), int_colour);
  EXPECT_EQ(in_item->port_shape()->brush().color(), in_item->port_color_normal());
  ASSERT_TRUE(in_item->editor_widget());
  EXPECT_EQ(in_item->editor_widget()->kind(), NodeEditorKind::string_editor);
  // A change of type swaps the editor for one of the new kind. It has to go back to the end of the
  // row, where the old one stood, and not merely be added to the item.
  EXPECT_EQ(in_item->port_layout()->itemAt(in_item->port_layout()->count() - 1), in_item->editor_widget());
  // The current type again pushes nothing.
  in_item->_change_type_action("string");
  EXPECT_EQ(stack().count(), steps + 1);
  stack().undo();
  EXPECT_EQ(in->type_str(), "int");
  EXPECT_EQ(in_item->port_color_normal(), int_colour);
  ASSERT_TRUE(in_item->editor_widget());
  EXPECT_EQ(in_item->editor_widget()->kind(), NodeEditorKind::int_editor);

  // A port open to every structure is offered Single and Array.
  auto [free_node, free_item] = place(
      node_definition("tests.free", json::array({port("S", "int", {{"data_structure", "all"}, {"editable", true}})}),
                      json::array()),
      {0, 300});
  auto s = free_node->get_all_parameters().at(0);
  PortUI* s_item = free_item->item_of(s);
  // The port is editable, but its structure is still open and not "single", so it gets no editor
  // yet.
  EXPECT_FALSE(s_item->editor_widget());
  menu.reset(s_item->build_context_menu());
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);
  QMenu* structures = menu->actions().at(0)->menu();
  ASSERT_EQ(structures->actions().size(), 2);
  EXPECT_EQ(structures->actions().at(0)->text(), "Single");
  EXPECT_EQ(structures->actions().at(1)->text(), "Array");
  // Neither entry is greyed out, because "all" is the current structure and is not itself on
  // offer.
  EXPECT_TRUE(structures->actions().at(0)->isEnabled());
  EXPECT_TRUE(structures->actions().at(1)->isEnabled());
  structures->actions().at(0)->trigger();  // Single: the editor comes
  EXPECT_EQ(s->data_structure_str(), "single");
  EXPECT_TRUE(s_item->editor_widget());
  EXPECT_TRUE(dynamic_cast<QGraphicsEllipseItem*>(s_item->port_shape()));
  // Called directly, without the menu. The shape and the editor both depend on the structure, so
  // both must change, and the single undo below must bring both back.
  s_item->_change_struct_action("array");  // leaving "single" drops it and squares the shape
  EXPECT_FALSE(s_item->editor_widget());
  EXPECT_TRUE(dynamic_cast<QGraphicsRectItem*>(s_item->port_shape()));
  EXPECT_EQ(shapes_of(*s_item), 1);
  EXPECT_EQ(s_item->port_cell()->geometry().size(), QSizeF(11, 11));
  stack().undo();
  EXPECT_TRUE(s_item->editor_widget());
  EXPECT_TRUE(dynamic_cast<QGraphicsEllipseItem*>(s_item->port_shape()));

  // A port with one type, no structure choice and no removal offers no menu.
  auto [plain, plain_item] = place(node_definition("tests.plain", json::array({port("P", "int")}), json::array()), {0, 600});
  // Null, not an empty menu: one authorized type leaves nothing to change to, and the node does
  // not allow its ports to be removed.
  EXPECT_FALSE(plain_item->item_of(plain->get_all_parameters().at(0))->build_context_menu());
}

TEST_F(PortUITest, HoverAndGlowRecolourTheShape) {
  auto [node, item] = place(node_definition("tests.glow", json::array({port("In", "int", {{"tooltip", "What goes in"}})}),
                                            json::array()),
                            {0, 0});
  PortUI* in_item = item->item_of(node->get_all_parameters().at(0));
  in_item->update_glow_effect(true);
  // In Qt, lighter(150) makes a colour 50 percent brighter. The expected value is derived from the
  // port's normal colour, so the test holds for whatever colour the theme gives this type.
  const QColor glow = in_item->port_color_normal().lighter(150);
  EXPECT_EQ(in_item->port_shape()->pen().color(), glow);
  EXPECT_DOUBLE_EQ(in_item->port_shape()->pen().widthF(), 3.0);
  EXPECT_EQ(in_item->port_shape()->brush().color(), glow);
  // Raised by one relative to the port item, so the thick outline is not covered by items on the
  // port's own level. Switching the glow off must lower it again, or the shape would stay on top.
  EXPECT_EQ(in_item->port_shape()->zValue(), in_item->zValue() + 1);
  in_item->update_glow_effect(false);
  EXPECT_EQ(in_item->port_shape()->pen().style(), Qt::NoPen);
  EXPECT_EQ(in_item->port_shape()->brush().color(), in_item->port_color_normal());
  EXPECT_EQ(in_item->port_shape()->zValue(), in_item->zValue());
}

TEST_F(PortUITest, PaletteChoiceGoesToTheCanvasFromTheStartPort) {
  auto [source, source_item] = place(node_definition("tests.source", json::array(), json::array({port("result", "int")})), {0, 0});
  auto out = source->get_all_outputs().at(0);
  PortUI* out_item = source_item->item_of(out);
  drag(shape_centre(out_item), QPointF(500, 400));
  auto palettes = view->findChildren<SearchableNodeMenu*>();
  ASSERT_EQ(palettes.size(), 1);
  // A palette opened by dropping a wire starts out filtered by context, and its filter carries the
  // port the wire came from. Both are needed to offer fitting nodes and to know later what to
  // connect.
  EXPECT_TRUE(palettes.front()->node_filter().context_sensitive);
  auto* source_port = dynamic_cast<PortLogicSource*>(palettes.front()->node_filter().source_port_logic.get());
  ASSERT_TRUE(source_port);
  EXPECT_EQ(source_port->port(), out);
  // The choice reaches the canvas, which makes the node wired to the port.
  Q_EMIT palettes.front()->node_selected(node_definition("tests.picked", json::array({port("In", "int")}), json::array()),
                                         500, 400, true, palettes.front()->node_filter().source_port_logic, {});
  // The signal gives no node back, so the new one is looked for among the tab's nodes by its type,
  // which no other node in this test has.
  std::shared_ptr<NodeLogic> picked;
  for (const auto& node : tab().get_all_nodes())
    if (node->node_type() == "tests.picked") picked = node;
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->get_all_parameters().at(0)->get_connected_port(), out);
  delete palettes.front();
}

TEST_F(PortUITest, EntryPortPressBreaksOnlyItsEarliestWire) {
  auto [target, target_item] = place(node_definition("tests.target", json::array(), json::array()), {400, 0});
  auto entry = target->get_main_entry_port();
  std::vector<std::shared_ptr<PortLogic>> exits;
  for (int i = 0; i < 3; ++i) {
    auto [node, item] = place(node_definition("tests.step", json::array(), json::array()), {0, 100.0 * i});
    exits.push_back(node->get_main_exit_port());
    create_connection_with_undo(exits.back(), entry);
  }
  // The entry accepts several wires and lists them in the order they were made. The press below
  // depends on this order, since it breaks the first one.
  ASSERT_EQ(entry->get_connected_ports(), exits);
  const int steps = stack().count();
  PortUI* entry_item = target_item->item_of(entry);
  send(QEvent::GraphicsSceneMousePress, shape_centre(entry_item), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(stack().count(), steps + 1);
  // Only exits[0] is gone, and the two later wires keep their order. The press has also begun a
  // new wire, which has no port at its far end yet and so does not appear in this list.
  EXPECT_EQ(entry->get_connected_ports(), (std::vector<std::shared_ptr<PortLogic>>{exits[1], exits[2]}));
  EXPECT_TRUE(entry_item->current_connection());
  entry_item->cancel_drag();
  stack().undo();
  EXPECT_EQ(entry->get_connected_ports().size(), 3u);
}

TEST_F(PortUITest, RemovePortIsOneUndoStepOfTheNode) {
  json definition = node_definition("tests.dynamic", json::array({port("A", "int"), port("B", "int")}), json::array());
  // Added to the finished definition because node_definition() has no argument for it. This flag
  // is what makes the menu offer the removal: the port has one type and no structure to choose, so
  // the menu would otherwise be null.
  definition["allow_dynamic_inputs"] = true;
  auto [node, item] = place(definition, {0, 0});
  PortUI* b_item = item->item_of(node->get_parameter_by_name("B"));
  std::unique_ptr<QMenu> menu(b_item->build_context_menu());
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1);  // no separator without choices
  EXPECT_EQ(menu->actions().at(0)->text(), "Remove Port");
  const int steps = stack().count();
  menu->actions().at(0)->trigger();
  // `b_item` must not be used from here on, because the port it stood for has left the node. The
  // undo is therefore checked by name on the model.
  EXPECT_FALSE(node->get_parameter_by_name("B"));
  EXPECT_EQ(stack().count(), steps + 1);
  EXPECT_EQ(stack().text(steps), "Remove port");
  stack().undo();
  EXPECT_TRUE(node->get_parameter_by_name("B"));
}

TEST_F(PortUITest, HoverFillsWithTheHoverColourAfterTheEventLoop) {
  auto [node, item] = place(node_definition("tests.hover", json::array({port("In", "int", {{"tooltip", "What goes in"}}),
                                                                          port("Quiet", "int")}),
                                            json::array()),
                            {0, 0});
  PortUI* in_item = item->item_of(node->get_parameter_by_name("In"));
  PortUI* quiet_item = item->item_of(node->get_parameter_by_name("Quiet"));
  // Qt's scene turns a mouse move without a held button into hover events for the items under it,
  // provided that no item has grabbed the mouse. That makes this one event enough both to enter a
  // port and to leave it.
  auto hover = [&](QPointF at) {
    QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
    move.setScenePos(at);
    move.setButtons(Qt::NoButton);
    QApplication::sendEvent(scene, &move);
  };
  hover(shape_centre(in_item));
  // Still the normal colour straight after the move: the change waits for the event loop, so each
  // check of a colour further down has to process events first.
  EXPECT_EQ(in_item->port_shape()->brush().color(), in_item->port_color_normal());  // deferred
  QCoreApplication::processEvents();
  EXPECT_EQ(in_item->port_shape()->brush().color(), in_item->port_color_hover());
  EXPECT_EQ(in_item->toolTip(), "What goes in");
  hover(QPointF(900, 900));
  QCoreApplication::processEvents();
  EXPECT_EQ(in_item->port_shape()->brush().color(), in_item->port_color_normal());
  // The tooltip stays set after the mouse has left, whereas the colour goes back. A port whose
  // definition has no tooltip ends up with an empty one.
  EXPECT_EQ(in_item->toolTip(), "What goes in");

  hover(shape_centre(quiet_item));
  QCoreApplication::processEvents();
  EXPECT_EQ(quiet_item->port_shape()->brush().color(), quiet_item->port_color_hover());
  EXPECT_TRUE(quiet_item->toolTip().isEmpty());

  // A port gone before the deferred call: nothing happens.
  hover(QPointF(900, 900));
  items.clear();
  QCoreApplication::processEvents();
}

TEST_F(PortUITest, RenamingShowsOnParameterAndOutputLabelsOnly) {
  auto [node, item] = place(node_definition("tests.rename", json::array({port("In", "int")}), json::array({port("Out", "int")})),
                            {0, 0});
  struct Case {
    std::shared_ptr<PortLogic> port;
    std::optional<std::string> label_after;
  };
  const std::vector<Case> cases = {
      {node->get_parameter_by_name("In"), "Renamed"},
      {node->get_output_by_name("Out"), "Renamed"},
      {node->get_main_entry_port(), ""},
  };
  for (const auto& c : cases) {
    PortUI* port_item = item->item_of(c.port);
    ASSERT_TRUE(port_item);
    port_item->change_name("Renamed");
    // The entry port takes the same call as the others but keeps its empty label, so a main port
    // does not show a name given to it.
    EXPECT_EQ(port_item->get_label_text(), c.label_after);
  }
  // The label's new width reaches the node item.
  PortUI* in_item = item->item_of(node->get_parameter_by_name("In"));
  const qreal before = item->ui->size().width();
  in_item->change_name("A much longer parameter name than before");
  // No events are processed after the renaming, so the node item has to be wider at once.
  // Otherwise the longer label would reach past the node's edge until the next layout.
  EXPECT_GT(item->ui->size().width(), before);
}

TEST_F(PortUITest, TypeChangeToMainResizesTheCellAndKeepsTheShapesForm) {
  auto [node, item] = place(
      node_definition("tests.main", json::array({port("In", "int", {{"authorized_types", json::array({"int", "main"})},
                                                                    {"data_structure", "array"}})}),
                      json::array()),
      {0, 0});
  PortUI* in_item = item->item_of(node->get_all_parameters().at(0));
  // "main" is a type with a larger port size, so the cell grows from 11 to 14 and the shape has to
  // be built again at that size. The structure is still "array", so it must come back as a square
  // and not as the circle of a single value.
  in_item->_change_type_action("main");
  EXPECT_EQ(in_item->port_cell()->preferredSize(), QSizeF(14, 14));  // main_port_size
  auto* square = dynamic_cast<QGraphicsRectItem*>(in_item->port_shape());
  ASSERT_TRUE(square);
  EXPECT_EQ(square->rect(), QRectF(0, 0, 14, 14));
  EXPECT_EQ(shapes_of(*in_item), 1);
  stack().undo();
  // Undoing the type must shrink the cell as well as the shape, which shows that the size is
  // worked out again from the type and not kept from the change.
  EXPECT_EQ(in_item->port_cell()->preferredSize(), QSizeF(11, 11));
  ASSERT_TRUE(dynamic_cast<QGraphicsRectItem*>(in_item->port_shape()));
  EXPECT_EQ(dynamic_cast<QGraphicsRectItem*>(in_item->port_shape())->rect(), QRectF(0, 0, 11, 11));
}

TEST_F(PortUITest, WithoutACanvasPressesAndMenuActionsChangeNothing) {
  auto [source, source_item] = place(node_definition("tests.source", json::array(), json::array({port("result", "int")})), {0, 0});
  auto out = source->get_all_outputs().at(0);
  PortUI* out_item = source_item->item_of(out);
  // The node item in a scene whose only view is no canvas.
  QGraphicsScene bare;
  QGraphicsView plain(&bare);
  // Adding an item to a second scene takes it out of the first in Qt, so from here on the port has
  // no canvas around it, only a plain view.
  bare.addItem(source_item->ui);
  QGraphicsScene* canvas_scene = scene;
  // send() delivers to whatever `scene` points to, so the pointer is switched for the presses
  // below. The `view` is unchanged and only supplies the screen position of the events.
  scene = &bare;
  const int steps = stack().count();
  send(QEvent::GraphicsSceneMousePress, shape_centre(out_item), Qt::LeftButton);
  send(QEvent::GraphicsSceneMouseRelease, shape_centre(out_item), Qt::LeftButton);
  EXPECT_FALSE(out->has_connections());
  EXPECT_FALSE(out_item->current_connection());
  out_item->_change_type_action("float");
  EXPECT_EQ(out->type_str(), "int");
  EXPECT_EQ(stack().count(), steps);
  scene = canvas_scene;
  // A scene deletes the items it still holds, so the node item has to move back before `bare` goes
  // out of scope. If it stayed, the canvas and the port models would be left with pointers to a
  // deleted item.
  scene->addItem(source_item->ui);
}

TEST_F(PortUITest, RerouteKnotRebuiltInPlaceAndWiresMeetAtItsCentre) {
  json knot_def = node_definition(
      "tests.knot", json::array({port("Input", "wildcard", {{"authorized_types", json::array({"all"})}})}),
      json::array({port("Output", "wildcard", {{"authorized_types", json::array({"all"})}})}), false);
  knot_def["node_visuals"] = {{"style", "reroute"}};
  auto knot = tab()._create_node_internal(knot_def, 200, 50);
  NodeUI* knot_item = node_ui_of(*knot);
  ASSERT_TRUE(knot_item);
  // Rebuilt (the model reshaped the node) and built again: still one item per port.
  knot_item->node_updated();
  // The item is built twice more on top of its first build. Each build must replace the port items
  // of the one before: with two ports, the count below would be higher than 2 if any were left
  // over.
  knot_item->build_ui();

  std::vector<ReroutePortUI*> port_items;
  for (QGraphicsItem* child : knot_item->childItems())
    if (auto* port_item = dynamic_cast<ReroutePortUI*>(child)) port_items.push_back(port_item);
  ASSERT_EQ(port_items.size(), 2u);
  EXPECT_EQ(knot_item->size(), QSizeF(20, 20));
  for (auto* port_item : port_items) {
    EXPECT_EQ(port_item->port_logic()->view(), port_item);
    // The knot stands at (200, 50) and measures 20 by 20, so its centre is (210, 60). Input and
    // output share that point, which lets a wire run through the knot without a visible step.
    EXPECT_EQ(port_item->anchor_scene_pos(), QPointF(210, 60));
    EXPECT_EQ(ConnectionUI::get_port_center(port_item->port_logic().get()), QPointF(210, 60));
    auto* cover = dynamic_cast<QGraphicsRectItem*>(port_item->port_shape());
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->rect(), QRectF(0, 0, 20, 20));
    // The cover spans the whole knot and is fully transparent, so the port can be hit anywhere on
    // the knot while the knot's own drawing stays visible.
    EXPECT_EQ(cover->brush().color().alpha(), 0);
  }
  ReroutePortUI* output_item = dynamic_cast<ReroutePortUI*>(item_of(*knot->get_all_outputs().at(0)));
  ASSERT_TRUE(output_item);

  // A plain press goes through to the knot, which is selected.
  send(QEvent::GraphicsSceneMousePress, QPointF(210, 60), Qt::LeftButton);
  // Both port items lie over the knot, yet a press without a modifier must end up with the knot,
  // or it could not be selected or moved. Only the Alt press below is meant for the port.
  EXPECT_EQ(scene->mouseGrabberItem(), knot_item);
  EXPECT_TRUE(knot_item->isSelected());
  send(QEvent::GraphicsSceneMouseRelease, QPointF(210, 60), Qt::LeftButton);
  EXPECT_FALSE(output_item->current_connection());

  // Alt+press branches a wire off the knot's output, drawn in the scene.
  send(QEvent::GraphicsSceneMousePress, QPointF(210, 60), Qt::LeftButton, Qt::AltModifier);
  ASSERT_TRUE(output_item->current_connection());
  // Both covers lie under the press, so this makes sure that the new wire starts at the output and
  // not at the input.
  EXPECT_EQ(output_item->current_connection()->start_port(), knot->get_all_outputs().at(0));
  EXPECT_EQ(wire_items(), 1);
  output_item->cancel_drag();
  EXPECT_EQ(wire_items(), 0);
  EXPECT_FALSE(knot->get_all_outputs().at(0)->has_connections());
}

}  // namespace
}  // namespace quorvel::ui
