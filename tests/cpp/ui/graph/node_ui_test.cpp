// The node item built from a node model: header row and columns, port
// groups, the reroute knot, in-place inserts and removals, the banner and
// bounds, theme and title, and removal from the scene.

#include "ui/graph/node_ui.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QGraphicsLinearLayout>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <memory>

#include "core/connection.h"
#include "core/field_logic.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "core/port_logic.h"
#include "foundation/data_manager.h"
#include "../paint_recorder.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/port_ui.h"
#include "test_support.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = nlohmann::ordered_json;

// The authorised types list holds the port's own type alone, so port_def("a") gives type int with
// ["int"]. json::array is named outright so that a list of one string is sure to become an array.
json port_def(const std::string& name, const std::string& type = "int") {
  return {{"name", name}, {"type", type}, {"authorized_types", json::array({type})}};
}

// The keys of `extra` are written over the base record one at a time, so a test can add a key or
// replace one: field_def("hidden", {{"visible", false}}) is a string field that also carries
// visible = false.
json field_def(const std::string& name, json extra = json::object()) {
  json def = {{"name", name}, {"type", "str"}, {"display_name", name}};
  for (auto& [key, value] : extra.items()) def[key] = value;
  return def;
}

// `main_ports` switches the main input and the main output together; a test that wants one of the
// two passes false and sets the other key on the result. The three arrays are taken by value and
// moved in, in the order parameters, fields, outputs.
json node_def(json parameters, json fields, json outputs, bool main_ports = true) {
  return {{"id", "item_node"},         {"name", "Item"},          {"type", "default.testing.item_node"},
          {"main_input", main_ports},  {"main_output", main_ports}, {"parameters", std::move(parameters)},
          {"fields", std::move(fields)}, {"outputs", std::move(outputs)}};
}

// The graphics items of a column, in order (nullptr for nested layouts).
std::vector<QGraphicsLayoutItem*> items_of(QGraphicsLayout* layout) {
  std::vector<QGraphicsLayoutItem*> items;
  // A null layout gives an empty list, since the condition tests it before asking for a count; an
  // item without an output column can be passed straight in.
  for (int i = 0; layout && i < layout->count(); ++i) items.push_back(layout->itemAt(i));
  return items;
}

// The filler at a column's end is told from port and field items by its expanding vertical policy
// alone, so an item under test that expanded vertically would be taken for one. A null item is no
// spacer.
bool is_spacer(QGraphicsLayoutItem* item) { return item && item->sizePolicy().verticalPolicy() == QSizePolicy::Expanding; }

// Builds node items in a scene of its own, from models that the fixture keeps alive in `nodes`.
// The scene owns the items and the fixture owns the models, so a test may hold plain pointers to
// items for as long as it does not delete them or let the event loop do so.
class NodeUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The scene goes first, and its items with it, so that their destructors still find the models
    // they are views of. Left to the members' own destruction the order would be the reverse, as
    // `nodes` is declared after `scene`.
    scene.reset();
    for (auto& node : nodes) node->destroy();
    // A test may write into the cached theme in place, as the theme test below does; clearing the
    // cache keeps such an edit from reaching the next test.
    DataManager::clear_cache("theme");
  }

  // Makes the model, then its item, and lays the item out at once. `before_item` runs between the
  // two, for a state of the model that a definition cannot give but that the item has to be built
  // from. The ids count up from 1 with the number of models held.
  NodeUI* build(const json& definition, double x = 0, double y = 0,
               const std::function<void(NodeLogic&)>& before_item = {}) {
    auto node = NodeLogic::create(static_cast<int>(nodes.size()) + 1, definition, x, y);
    // Held before the item is made, so that TearDown destroys the model even when building its
    // item throws.
    nodes.push_back(node);
    if (before_item) before_item(*node);
    auto* item = new NodeUI(node);
    scene->addItem(item);
    // A graphics layout is otherwise activated by a posted event; doing it here lets the tests
    // read sizes and places without running the event loop.
    item->layout()->activate();
    return item;
  }

  static QGraphicsWidget* item(const std::shared_ptr<PortLogic>& port) { return item_of(*port); }
  static QGraphicsWidget* item(const std::shared_ptr<FieldLogic>& field) { return item_of(*field); }

  // A port or field item's rectangle in node item coordinates.
  static QRectF in_node(NodeUI* node, QGraphicsItem* child) {
    // Children may sit inside nested containers such as the header or a group, so their rectangles
    // can be compared with each other only once mapped to the node item.
    return child->mapRectToItem(node, child->boundingRect());
  }

  // Held by pointer so that TearDown can destroy it ahead of the models.
  std::unique_ptr<QGraphicsScene> scene = std::make_unique<QGraphicsScene>();
  std::vector<std::shared_ptr<NodeLogic>> nodes;
};

TEST_F(NodeUITest, BuiltNodeHasHeaderAboveParameterFieldAndOutputColumns) {
  NodeUI* ui = build(node_def(json::array({port_def("a"), port_def("b")}), json::array({field_def("mode")}),
                              json::array({port_def("out")})),
                     30, 40);
  auto& ports = ui->node_logic()->ports();
  EXPECT_EQ(ui->pos(), QPointF(30, 40));
  EXPECT_TRUE(ui->flags() & QGraphicsItem::ItemIsSelectable);
  EXPECT_TRUE(ui->flags() & QGraphicsItem::ItemIsMovable);

  auto header = items_of(ui->top_widget()->layout());
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[0], item(ports.entry[0]));
  EXPECT_EQ(header[1], ui->title_label());
  EXPECT_EQ(header[2], item(ports.exit[0]));
  EXPECT_EQ(ui->title_label()->text(), "Item");

  auto parameters = items_of(ui->parameters_layout());
  // Two ports and the expanding spacer that closes a filled column make three; the field and
  // output columns below come to two in the same way.
  ASSERT_EQ(parameters.size(), 3u);
  EXPECT_EQ(parameters[0], item(ports.parameters[0]));
  EXPECT_EQ(parameters[1], item(ports.parameters[1]));
  EXPECT_TRUE(is_spacer(parameters[2]));
  auto fields = items_of(ui->fields_layout());
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0], item(ports.fields[0]));
  auto outputs = items_of(ui->outputs_layout());
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0], item(ports.outputs[0]));

  // Laid out: header on top, parameters above the field, outputs to the right.
  const QRectF header_rect = in_node(ui, ui->top_widget());
  const QRectF a = in_node(ui, item(ports.parameters[0]));
  const QRectF b = in_node(ui, item(ports.parameters[1]));
  const QRectF mode = in_node(ui, item(ports.fields[0]));
  const QRectF out = in_node(ui, item(ports.outputs[0]));
  // The comparisons allow half a pixel, so they test the order of the parts and leave the spacing
  // between them free.
  EXPECT_LE(header_rect.bottom(), a.top() + 0.5);
  EXPECT_LE(a.bottom(), b.top() + 0.5);
  EXPECT_LE(b.bottom(), mode.top() + 0.5);
  EXPECT_GE(out.left(), a.right() - 0.5);
  EXPECT_NEAR(out.top(), a.top(), 0.5);
  // The field is the lowest part of the left column, so its lying inside the item's rectangle
  // shows that the item grew to hold its content.
  EXPECT_TRUE(QRectF(QPointF(0, 0), ui->size()).contains(mode));
  EXPECT_EQ(ui->boundingRect(), QRectF(QPointF(0, 0), ui->size()));
  // The bounds follow every later size of the item.
  ui->resize(ui->size() + QSizeF(40, 30));
  EXPECT_EQ(ui->boundingRect(), QRectF(QPointF(0, 0), ui->size()));
  ui->adjustSize();
  EXPECT_EQ(ui->boundingRect(), QRectF(QPointF(0, 0), ui->size()));
}

// Nodes of one type share their definition; the items built for them read
// it (their fields' looks and visibility, the reroute check) and leave it
// shared: a tab's shown nodes would otherwise each copy their type's.
TEST_F(NodeUITest, BuildingItemsLeavesTheDefinitionShared) {
  const json definition = node_def(json::array({port_def("a")}), json::array({field_def("mode")}),
                                   json::array({port_def("out")}));
  auto plain = NodeLogic::create(90, definition);
  nodes.push_back(plain);
  // The address is compared, since a copy with equal content would pass a comparison by value. The
  // definition is read through a const node, here and in the loop, so that the check itself does
  // not ask for a definition it could write to.
  const json* shared = &std::as_const(*plain).node_definition();
  for (NodeUI* ui : {build(definition), build(definition)}) {
    EXPECT_FALSE(ui->is_reroute());
    EXPECT_EQ(&std::as_const(*ui->node_logic()).node_definition(), shared);
  }
  // The identity check above would miss a write made in place to the shared definition; comparing
  // the text with the one passed in catches that.
  EXPECT_EQ(std::as_const(*plain).node_definition().dump(), definition.dump());
}

TEST_F(NodeUITest, NodeWithoutPortsHasHeaderSpacersAndNoColumns) {
  NodeUI* ui = build(node_def(json::array(), json::array(), json::array(), false));
  auto header = items_of(ui->top_widget()->layout());
  ASSERT_EQ(header.size(), 3u);
  // Without main ports the header still has three entries: a widget at least 10 wide stands on
  // each side of the title in place of the port item.
  for (size_t side : {0u, 2u}) {
    auto* spacer = dynamic_cast<QGraphicsWidget*>(header[side]);
    ASSERT_NE(spacer, nullptr);
    EXPECT_GE(spacer->minimumWidth(), 10);
  }
  // An empty column has no spacer either, so its count is 0 and not 1. The output column differs
  // from the other two in that its layout does not exist at all until there is an output.
  EXPECT_EQ(ui->parameters_layout()->count(), 0);
  EXPECT_EQ(ui->fields_layout()->count(), 0);
  EXPECT_EQ(ui->outputs_layout(), nullptr);
  EXPECT_EQ(items_of(ui->parm_out_layout()).size(), 1u);  // the left column alone
}

TEST_F(NodeUITest, TitleShowsTheNodeNameAsPlainText) {
  json definition = node_def(json::array(), json::array(), json::array());
  // The name holds both a tag and an entity, so a label that took it as rich text would show
  // something else. Renaming goes through a separate path and is checked for the same, and it
  // writes the new name to the model too.
  definition["name"] = "<b>bold</b> &amp;";
  NodeUI* ui = build(definition);
  EXPECT_EQ(ui->title_label()->look().format, Qt::PlainText);
  EXPECT_EQ(ui->title_label()->text(), "<b>bold</b> &amp;");
  ui->update_node_title("<i>renamed</i>");
  EXPECT_EQ(ui->title_label()->look().format, Qt::PlainText);
  EXPECT_EQ(ui->title_label()->text(), "<i>renamed</i>");
  EXPECT_EQ(ui->node_logic()->name, "<i>renamed</i>");
}



// Once the node item is built, a change of a label alone (its text
// reversed, the same size) reaches the shown canvas through the label's
// cached picture.
TEST_F(NodeUITest, LabelsRepaintOnTheCanvasAfterTheItemIsBuilt) {
  // The parameter is called "ab" because the test reverses each label's text: a one-letter name
  // would read the same reversed and the pictures could not differ. "Item" becomes "metI" and
  // "out" becomes "tuo".
  NodeUI* ui = build(node_def(json::array({port_def("ab")}), json::array(), json::array({port_def("out")})));
  auto* parameter = dynamic_cast<PortUI*>(item(ui->node_logic()->ports().parameters[0]));
  auto* output = dynamic_cast<PortUI*>(item(ui->node_logic()->ports().outputs[0]));
  ASSERT_TRUE(parameter && output);
  QGraphicsView view(scene.get());
  view.resize(600, 400);
  view.centerOn(ui);
  view.show();
  // Lets the view paint once, so that each label has a drawing to keep before its text changes.
  QCoreApplication::processEvents();

  struct Case {
    const char* what;
    PaintedLabel* label;
  };
  const std::vector<Case> cases = {{"title", ui->title_label()},
                                   {"parameter label", parameter->label_item()},
                                   {"output label", output->label_item()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.label);
    EXPECT_TRUE(c.label->keeps_drawing());
    const QRectF geometry = c.label->geometry();
    // The area is worked out afresh from the label's scene rectangle at each call and covers that
    // label alone, so a repaint elsewhere on the canvas cannot make two shots differ.
    auto shot = [&] {
      const QRect area = view.mapFromScene(c.label->sceneBoundingRect()).boundingRect();
      return view.viewport()->grab(area).toImage();
    };
    const QImage before = shot();
    QString reversed = c.label->text();
    std::reverse(reversed.begin(), reversed.end());
    ASSERT_NE(reversed, c.label->text());
    c.label->set_text(reversed);
    QCoreApplication::processEvents();
    // With the geometry unchanged both shots cover the same area, so a difference between them
    // comes from the text and not from a label that moved or grew.
    ASSERT_EQ(c.label->geometry(), geometry);
    EXPECT_NE(shot(), before);
  }
}

// A label's kept drawing depends on where the label is drawn alone: of two
// like nodes, the one drawn half a pixel off first shows, once both are
// drawn at the same place within a pixel, what the other shows (Qt's device
// coordinate cache moved the image it held by any fraction of a pixel).
TEST_F(NodeUITest, KeptLabelDrawingsDependOnlyOnWhereTheLabelIsDrawn) {
  const json definition = node_def(json::array({port_def("ab")}), json::array(), json::array({port_def("out")}));
  // The two nodes share one definition and stand 400 apart, far enough that neither shows in the
  // picture taken of the other.
  NodeUI* first = build(definition, 0, 0);
  NodeUI* second = build(definition, 0, 400);
  ASSERT_TRUE(first->title_label()->keeps_drawing());
  // Eight pixels more than the node each way, with the corner taken 4 up and left of it below,
  // leaves a border of 4 on every side.
  const QSize size = first->sceneBoundingRect().size().toSize() + QSize(8, 8);
  // The scene from `corner` on, as the canvas draws it.
  const auto drawn = [&](QPointF corner) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // Source and target have the same size, so the scene is drawn at scale 1 and the fraction in
    // `corner` is the one at which the labels meet the pixel grid.
    scene->render(&painter, QRectF(image.rect()), QRectF(corner, QSizeF(size)));
    return image;
  };
  const QPointF one = first->sceneBoundingRect().topLeft() - QPointF(4, 4);
  const QPointF other = second->sceneBoundingRect().topLeft() - QPointF(4, 4);
  for (const QPointF off : {QPointF(0.5, 0.5), QPointF(0.25, 0.75), QPointF(0.5, 0)}) {
    SCOPED_TRACE(::testing::Message() << "first drawn " << off.x() << ", " << off.y() << " off");
    // Makes the first node's labels draw at the fraction before the second's have. If a kept
    // drawing were reused at another fraction, the whole-pixel pictures compared next would
    // differ.
    drawn(one + off);
    EXPECT_EQ(drawn(one), drawn(other));
    // And back to the fraction, where the first was drawn before and the
    // other never.
    EXPECT_EQ(drawn(one + off), drawn(other + off));
  }
}

TEST_F(NodeUITest, GroupItemStandsWhereItsFirstMemberWould) {
  json definition = node_def(json::array({port_def("p1"), port_def("p2"), port_def("p3"), port_def("p4")}),
                             json::array(), json::array({port_def("o1")}));
  // p4's group lies on the other side: p4 stays in the parameter column.
  definition["port_groups"] = {{{"name", "G"}, {"port_side", "parameters"}, {"collapsed", false}, {"members", {"p3", "p1"}}},
                               {{"name", "Out"}, {"port_side", "outputs"}, {"collapsed", false}, {"members", {"o1"}}}};
  NodeUI* ui = build(definition, 0, 0, [](NodeLogic& node) {
    // Points the output-side group at p4, the fourth parameter, in place of o1. It has to happen
    // before the item is built, since the test is about how building treats a member on the wrong
    // side.
    node.find_port_group(std::string("Out"))->port_ids = {node.ports().parameters[3]->port_id};
  });
  auto node = ui->node_logic();
  auto& ports = node->ports();
  auto group = node->find_port_group(std::string("G"));
  ASSERT_NE(group->group_ui, nullptr);
  QGraphicsWidget* group_item = item_of(*group);
  auto column = items_of(ui->parameters_layout());
  // Of p1 to p4, p1 and p3 are inside the group, so the column is the group at p1's place, then
  // p2, p4 and the spacer. That the group names p3 first does not move it to p3's place.
  ASSERT_EQ(column.size(), 4u);
  EXPECT_EQ(column[0], group_item);
  EXPECT_EQ(column[1], item(ports.parameters[1]));
  EXPECT_EQ(column[2], item(ports.parameters[3]));
  EXPECT_TRUE(is_spacer(column[3]));
  EXPECT_TRUE(group_item->isAncestorOf(item(ports.parameters[0])));
  EXPECT_TRUE(group_item->isAncestorOf(item(ports.parameters[2])));
  // Inside the group, the group's own order: p3 above p1.
  EXPECT_LT(in_node(ui, item(ports.parameters[2])).top(), in_node(ui, item(ports.parameters[0])).top());
  // The group's one member is no output, so nothing of it belongs in the output column and no
  // group item is made.
  EXPECT_EQ(node->find_port_group(std::string("Out"))->group_ui, nullptr);
}

TEST_F(NodeUITest, RerouteNodeIsAKnotWhoseItemsAreThePortsOwn) {
  json definition = node_def(json::array({port_def("in")}), json::array(), json::array({port_def("out")}), false);
  definition["node_visuals"] = {{"style", "reroute"}};
  NodeUI* ui = build(definition);
  auto& ports = ui->node_logic()->ports();
  EXPECT_EQ(ui->size(), QSizeF(20, 20));
  EXPECT_EQ(ui->top_widget(), nullptr);
  EXPECT_EQ(ui->title_label(), nullptr);
  EXPECT_EQ(ui->outputs_layout(), nullptr);
  EXPECT_EQ(ui->root_layout()->count(), 0);
  ASSERT_EQ(ui->ports().size(), 2u);
  // Each port with the z value of its knot. Both knots lie at (0, 0), so the z value decides which
  // is on top: the output's, with 2 over the input's 1.
  const std::vector<std::pair<std::shared_ptr<PortLogic>, double>> expected = {{ports.parameters[0], 1},
                                                                               {ports.outputs[0], 2}};
  for (size_t i = 0; i < expected.size(); ++i) {
    auto [port, z] = expected[i];
    QGraphicsWidget* knot = ui->ports()[i].second;
    EXPECT_EQ(ui->ports()[i].first, port);
    EXPECT_EQ(knot, item(port));  // wires anchor on the knot
    EXPECT_EQ(knot->parentItem(), ui);
    EXPECT_EQ(knot->pos(), QPointF(0, 0));
    // Wires of either port meet at the knot's centre.
    auto* wire_end = dynamic_cast<WirePortItem*>(knot);
    ASSERT_NE(wire_end, nullptr);
    QGraphicsItem* anchor = wire_end->wire_anchor_item();
    // The knot is 20 by 20, so its centre is at (10, 10). The anchor's rectangle is mapped to the
    // node item first because the anchor may be a child of the knot with coordinates of its own.
    EXPECT_EQ(anchor->mapRectToItem(ui, anchor->boundingRect()).center(), QPointF(10, 10));
    EXPECT_EQ(knot->zValue(), z);
  }
  // Rebuilding places the same knots again instead of stacking new ones.
  const auto children_before = ui->childItems();
  ui->rebuild_layouts();
  ui->update_node_title("renamed");
  // A knot has no title label and no columns, so a rename and a rebuild must both get by without
  // them and leave the number of children as it was.
  EXPECT_EQ(ui->childItems().size(), children_before.size());
  EXPECT_EQ(ui->ports().size(), 2u);
  EXPECT_EQ(ui->ports()[0].second, item(ports.parameters[0]));

  json other = definition;
  // The style is compared with its case: "Reroute" is not "reroute", so this node gets a header
  // like any other.
  other["node_visuals"]["style"] = "Reroute";
  EXPECT_NE(build(other)->top_widget(), nullptr);
}

TEST_F(NodeUITest, InsertedPortsAndFieldsJoinTheEndOfTheirColumn) {
  NodeUI* ui = build(node_def(json::array({port_def("a"), port_def("b")}), json::array({field_def("f1")}),
                              json::array()));
  auto node = ui->node_logic();
  const double height_before = ui->size().height();
  EXPECT_EQ(ui->outputs_layout(), nullptr);

  auto c = node->add_parameter(port_def("c"), 0);  // at the head of the list, the end of the column
  auto column = items_of(ui->parameters_layout());
  ASSERT_EQ(column.size(), 4u);
  // The model's list is now c, a, b while the column reads a, b, c and the spacer, so index 1 of
  // the model is the port at place 0 of the column. A rebuild is not part of this: the insert
  // touches the column in place.
  EXPECT_EQ(column[0], item(node->ports().parameters[1]));
  EXPECT_EQ(column[2], item(c));
  EXPECT_TRUE(is_spacer(column[3]));
  EXPECT_EQ(item(c)->minimumHeight(), 24);
  // The new port is at least 24 high, and the node grows by that much within the call, without the
  // event loop running.
  EXPECT_GE(ui->size().height(), height_before + 24);

  auto o1 = node->add_output("o1", "int");
  auto o2 = node->add_output("go", "execution");
  // The node was built without outputs and had no output column; the first output added makes it,
  // as the second entry of the row beside the left column. The second output joins the same
  // column.
  ASSERT_NE(ui->outputs_layout(), nullptr);
  auto row = items_of(ui->parm_out_layout());
  ASSERT_EQ(row.size(), 2u);
  EXPECT_EQ(row[1], ui->outputs_layout());
  auto outputs = items_of(ui->outputs_layout());
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[0], item(o1));
  EXPECT_EQ(outputs[1], item(o2));
  EXPECT_TRUE(is_spacer(outputs[2]));
  EXPECT_EQ(ui->outputs_layout()->spacing(), 2);
  ui->layout()->activate();  // what the event loop does next
  EXPECT_GE(in_node(ui, item(o1)).left(), in_node(ui, item(c)).right() - 0.5);
  // An output of type execution added this way goes to the output column like any other; the right
  // end of the header still belongs to the main output.
  EXPECT_EQ(items_of(ui->top_widget()->layout())[2], item(node->ports().exit[0]));

  // A hidden field gets an item, so that it has a view, but takes no place in the column: the
  // count stays at 2, for f1 and the spacer.
  auto hidden = node->add_field(field_def("hidden", {{"visible", false}}));
  EXPECT_FALSE(item(hidden)->isVisible());
  EXPECT_EQ(ui->fields_layout()->count(), 2);
  auto f2 = node->add_field(field_def("f2"));
  auto fields = items_of(ui->fields_layout());
  ASSERT_EQ(fields.size(), 3u);
  // A field added later goes behind the spacer, at the very end, whereas a parameter or an output
  // added later goes in front of its spacer.
  EXPECT_TRUE(is_spacer(fields[1]));
  EXPECT_EQ(fields[2], item(f2));
}

TEST_F(NodeUITest, RemovedPortsLeaveTheirColumnAndTheNodeShrinks) {
  NodeUI* ui = build(node_def(json::array({port_def("a"), port_def("b"), port_def("c")}),
                              json::array({field_def("f")}), json::array({port_def("o")})));
  auto node = ui->node_logic();
  auto a = node->ports().parameters[0];
  auto b = node->ports().parameters[1];
  auto c = node->ports().parameters[2];
  // A QPointer turns null when its widget is deleted, which is how the test tells an item that is
  // merely detached from one that is gone.
  QPointer<QGraphicsWidget> b_item = item(b);
  // Settles the layout before the height is taken, so that the drop measured below is due to the
  // removal alone.
  ui->_invalidate_and_update_layouts();
  const double height_before = ui->size().height();

  node->remove_port_by_id(b->port_id);
  auto column = items_of(ui->parameters_layout());
  ASSERT_EQ(column.size(), 3u);
  EXPECT_EQ(column[0], item(a));
  EXPECT_EQ(column[1], item(c));
  // Right after the removal the item still exists, out of the node and hidden. Its deletion waits
  // for the event loop, since the removal may have been called from code of that very item.
  ASSERT_TRUE(b_item);
  EXPECT_EQ(b_item->parentItem(), nullptr);
  EXPECT_FALSE(b_item->isVisible());
  EXPECT_LT(ui->size().height(), height_before);

  auto f = node->ports().fields[0];
  QPointer<QGraphicsWidget> f_item = item(f);
  node->remove_port_by_id(f->port_id);
  EXPECT_EQ(ui->fields_layout()->count(), 1);  // the spacer
  EXPECT_EQ(f_item->parentItem(), nullptr);    // in a scene: detached

  // Once control is back in the event loop the items are gone, and their
  // models no longer point at them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(b_item);
  EXPECT_FALSE(f_item);
  // The test still holds the removed port's model, so its view can be read: it must be null by
  // now, or it would point at the deleted item.
  EXPECT_EQ(b->view(), nullptr);
}

TEST_F(NodeUITest, PortJoiningAGroupLaterMovesIntoANewGroupItemBeforeTheSpacer) {
  NodeUI* ui = build(node_def(json::array({port_def("a"), port_def("b"), port_def("c")}), json::array(),
                              json::array()));
  auto node = ui->node_logic();
  auto c = node->ports().parameters[2];
  node->create_port_group(std::string("G"), "parameters", false);
  node->add_port_to_group(std::string("G"), c);
  auto group = node->find_port_group(std::string("G"));
  ASSERT_NE(group->group_ui, nullptr);
  auto column = items_of(ui->parameters_layout());
  ASSERT_EQ(column.size(), 4u);
  EXPECT_EQ(column[0], item(node->ports().parameters[0]));
  EXPECT_EQ(column[1], item(node->ports().parameters[1]));
  // The group's item takes the place c had, so the column keeps its length of four: a, b, the
  // group and the spacer.
  EXPECT_EQ(column[2], item_of(*group));
  EXPECT_TRUE(is_spacer(column[3]));
  EXPECT_TRUE(item_of(*group)->isAncestorOf(item(c)));

  // Moving it into the group that already shows it leaves it there.
  ui->_move_port_to_group_ui(group, c);
  // Calling the move again for a port already in place must neither take it out of the group nor
  // drop it from the group's layout; the second check would fail for a port left as a child that
  // nothing lays out.
  EXPECT_TRUE(item_of(*group)->isAncestorOf(item(c)));
  EXPECT_NE(item(c)->parentLayoutItem(), nullptr);

  // A group on the output side of a node without outputs: nothing moves.
  node->create_port_group(std::string("O"), "outputs", false);
  // a is a parameter and the group lies on the output side, where this node has no column. The
  // model takes the port into the group, but its item stays first among the parameters.
  auto a = node->ports().parameters[0];
  node->add_port_to_group(std::string("O"), a);
  EXPECT_EQ(items_of(ui->parameters_layout())[0], item(a));
}

TEST_F(NodeUITest, BatchModeHoldsTheRelayoutUntilItsEnd) {
  NodeUI* ui = build(node_def(json::array({port_def("a")}), json::array(), json::array()));
  auto node = ui->node_logic();
  const QSizeF before = ui->size();
  ui->begin_batch_update();
  // Begun twice on purpose: batch mode is a switch and not a count, so the single end below has to
  // be enough.
  ui->begin_batch_update();
  node->add_parameter(port_def("b"));
  node->add_parameter(port_def("c"));
  // The column holds a, b, c and the spacer at once; only the size of the node waits for the end
  // of the batch.
  EXPECT_EQ(ui->parameters_layout()->count(), 4);  // the column changes at once
  EXPECT_EQ(ui->size(), before);
  ui->end_batch_update();  // one end ends it, however many begins
  EXPECT_FALSE(ui->_batch_mode());
  // Two added ports of at least 24 each make 48.
  EXPECT_GE(ui->size().height(), before.height() + 48);
}

TEST_F(NodeUITest, AHeldRelayoutRunsOnceOnReleaseAndEndsAsAnUnheldOne) {
  json definition = node_def(json::array({port_def("a")}), json::array(), json::array({port_def("o")}));
  NodeUI* held = build(definition);
  // The twin gets the same changes without a hold and serves as the measure: held and released,
  // the first node must end up exactly like it.
  NodeUI* twin = build(definition, 0, 300);
  const QSizeF before = held->size();

  // True tells the caller that the hold is its own and that it is the one to release it. With a
  // hold already in place the answer is false, and the first holder's release still ends it.
  ASSERT_TRUE(held->hold_relayout());
  EXPECT_FALSE(held->hold_relayout()) << "a second holder puts nothing off";
  EXPECT_FALSE(held->_batch_mode()) << "group items go on laying themselves out";
  for (NodeUI* ui : {held, twin}) {
    ui->node_logic()->add_parameter(port_def("b"));
    ui->node_logic()->add_parameter(port_def("c"));
  }
  EXPECT_EQ(held->size(), before);
  // Batch mode inside the hold: its end is put off as well.
  held->begin_batch_update();
  // The end of a batch normally lays the node out; under the hold the size must not change here
  // either.
  held->end_batch_update();
  EXPECT_EQ(held->size(), before);

  held->release_relayout();
  EXPECT_GE(held->size().height(), before.height() + 48);
  EXPECT_EQ(held->size(), twin->size());
  // Equal sizes could hide ports in different places, so each of the three parameters, the old one
  // and the two added, is compared by its rectangle too.
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(in_node(held, item(held->node_logic()->ports().parameters[i])),
              in_node(twin, item(twin->node_logic()->ports().parameters[i])))
        << "parameter " << i;

  // A hold that nothing asked to relayout releases without a relayout: a
  // size set by hand stays.
  held->resize(400, 400);
  ASSERT_TRUE(held->hold_relayout());
  held->release_relayout();
  EXPECT_EQ(held->size(), QSizeF(400, 400));
  // The node still has the 400 by 400 set by hand; a relayout asked for now is no longer put off
  // and brings it back to its twin's size.
  held->_invalidate_and_update_layouts();
  EXPECT_EQ(held->size(), twin->size()) << "released, the step runs at once again";
}

TEST_F(NodeUITest, RebuildKeepsThePortItemsAndMakesNewContainers) {
  json definition = node_def(json::array({port_def("p1"), port_def("p2")}), json::array({field_def("f")}),
                             json::array({port_def("o")}));
  definition["port_groups"] = {{{"name", "G"}, {"port_side", "parameters"}, {"collapsed", false}, {"members", {"p2"}}}};
  NodeUI* ui = build(definition);
  auto node = ui->node_logic();
  // The old header is watched through the rebuild: the port items in it have to be taken out
  // before it is deleted, or they would go with it as its children.
  QPointer<CustomGraphicsWidget> old_header = ui->top_widget();
  QGraphicsWidget* p1 = item(node->ports().parameters[0]);
  QGraphicsWidget* entry = item(node->ports().entry[0]);
  ui->rebuild_layouts();
  EXPECT_NE(ui->top_widget(), old_header.data());
  EXPECT_EQ(items_of(ui->top_widget()->layout())[0], entry);
  EXPECT_EQ(items_of(ui->parameters_layout())[0], p1);
  // The port items are taken over as they are and not made anew, so p1 must be a child of the node
  // again and not of a container that was thrown away.
  EXPECT_EQ(p1->parentItem(), ui);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(old_header);  // discarded, without the port items it held
  EXPECT_EQ(item(node->ports().entry[0]), entry);
  EXPECT_TRUE(item_of(*node->find_port_group(std::string("G")))->isAncestorOf(item(node->ports().parameters[1])));

  // Removing the group puts its member back into the column; the group's
  // item goes.
  QPointer<QGraphicsWidget> group_item = item_of(*node->find_port_group(std::string("G")));
  node->remove_port_group(std::string("G"));
  auto column = items_of(ui->parameters_layout());
  // p1, p2 and the spacer: p2 stands in the column itself again, where the group's item stood.
  ASSERT_EQ(column.size(), 3u);
  EXPECT_EQ(column[1], item(node->ports().parameters[1]));
  EXPECT_TRUE(item(node->ports().parameters[1])->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(group_item);
  // Checked after the deferred deletion has run: had p2 still been a child of the group's item, it
  // would have been deleted along with it.
  EXPECT_EQ(item(node->ports().parameters[1])->parentItem(), ui);
}

// Adds helpers that put a message on a node and work out, from the banner's font alone, how large
// its banner must be. The tests compare these figures both with the bounds reported and with what
// is painted.
class BannerTest : public NodeUITest {
 protected:
  // The state follows from whether a message is given and not from its text: an empty string sets
  // the error state with nothing to show, while no value leaves the state off. The width is set
  // before the refresh because the banner's size depends on it.
  NodeUI* node_with(double width, std::optional<std::string> error, std::optional<std::string> warning) {
    NodeUI* ui = build(node_def(json::array({port_def("a")}), json::array(), json::array()));
    auto node = ui->node_logic();
    node->error_state = error.has_value();
    node->error_message = error;
    node->warning_state = warning.has_value();
    node->warning_message = warning;
    ui->resize(width, ui->size().height());
    ui->update_error_display();
    return ui;
  }
  // The width a banner's text is laid out in: the node's less margins and
  // insets, or that of the text's widest line when it wraps at the widest a
  // banner gets (no view limits it here).
  static double expected_text_width(NodeUI* ui, const QString& text) {
    const QFontMetrics metrics(ui->banner_font());
    // 24 for the margins and 12 for the insets: a node 400 wide leaves 364 for the text, one 150
    // wide leaves 114.
    const double own = ui->size().width() - 24 - 12;
    const int widest = int(NodeUI::BANNER_MAX_TEXT_WIDTH);
    // The rectangle is 1 << 20 high so that the height never limits the text and the width alone
    // decides where it wraps. What counts is the widest line after wrapping, with one pixel to
    // spare.
    const double needed =
        metrics.boundingRect(QRect(0, 0, widest, 1 << 20), Qt::TextWordWrap | Qt::AlignTop, text).width() + 1;
    return std::max(own, needed);
  }
  // The banner's height, the whole text at that width.
  static double expected_height(NodeUI* ui, const QString& text) {
    const QFontMetrics metrics(ui->banner_font());
    const int width = int(expected_text_width(ui, text));
    const QRect rect = metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::AlignTop, text);
    // A banner is at least two lines of its font high plus 12, so a one-word message gets the same
    // height as one of two lines.
    return std::max(rect.height() + 12.0, 2.0 * metrics.height() + 12);
  }
  // Paints the banner alone onto a recording device and returns the operations in the order they
  // came; an empty list means that nothing was painted.
  static std::vector<testing::PaintOp> banner_ops(NodeUI* ui) {
    testing::RecordingDevice device(QSize(600, 600));
    QPainter painter(&device);
    ui->paint_error_banner(&painter, nullptr);
    // The painter is ended before the operations are read, so that all it drew has reached the
    // device.
    painter.end();
    return device.ops();
  }
};

TEST_F(BannerTest, BoundsGrowUpwardOverBannerAndHeader) {
  const std::string long_text(400, 'x');
  struct Case {
    double width;
    std::optional<std::string> error, warning;
    // The message whose height the bounds reserve. Where there is an error it is the error's, even
    // with a warning shown in front of it, and an empty error reserves nothing.
    std::optional<std::string> sized_for;  // none: the node's own rectangle
  };
  for (const Case& c : std::vector<Case>{{150, std::nullopt, std::nullopt, std::nullopt},
                                         {150, "", std::nullopt, std::nullopt},
                                         {150, "short", std::nullopt, "short"},
                                         {400, "a b c d e f g h i j k l m n o p q r s t u v w x y z " + long_text,
                                          std::nullopt, "a b c d e f g h i j k l m n o p q r s t u v w x y z " + long_text},
                                         {400, "the error", "w", "the error"},
                                         {400, "", "warned", std::nullopt}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " " << c.error.value_or("-") << " " << c.warning.value_or("-"));
    NodeUI* ui = node_with(c.width, c.error, c.warning);
    const QSizeF size = ui->size();
    // How far the bounds reach above the node: the gap of 10, the banner's height and the header's
    // height. With a banner 40 high and a header 30 high that is 80, so the rectangle runs from
    // -80 down to the node's own lower edge.
    double extra = 0;
    if (c.sized_for)
      extra = 10 + expected_height(ui, QString::fromStdString(*c.sized_for)) + ui->top_widget()->boundingRect().height();
    QRectF expected(0, -extra, size.width(), size.height() + extra);
    // A banner wider than the node widens the bounds by what passes its sides.
    if (const auto shown = ui->shown_banner_message()) expected = expected.united(ui->banner_rect(*shown));
    EXPECT_EQ(ui->boundingRect(), expected);
  }
}

// A message longer than its node is wide gets a banner wider than the node,
// centred over it, up to the widest a banner gets; one that fits in the
// node's width keeps the node's width.
TEST_F(BannerTest, ABannerIsAsWideAsItsTextNeedsCentredOnItsNode) {
  const QString longest = "Tab 'Group 1' has 2 Begin nodes; a program starts at one. Delete all but one of them.";
  struct Case {
    double width;
    QString message;
  };
  // In turn: a text that fits, one too long for a narrow node, the same on a wider node, and one
  // twice as long, to be wrapped within the widest a banner gets.
  for (const Case& c : std::vector<Case>{{100, "short"}, {100, longest}, {400, longest}, {150, longest + " " + longest}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " " << c.message.toStdString());
    NodeUI* ui = node_with(c.width, c.message.toStdString(), std::nullopt);
    const QRectF banner = ui->banner_rect(c.message);
    EXPECT_NEAR(banner.width(), expected_text_width(ui, c.message) + 12, 0.5);
    EXPECT_NEAR(banner.center().x(), ui->size().width() / 2, 0.5);
    // The upper limit is the larger of two widths: the node less its margins, or the widest text
    // plus 12 for the insets. A wide node may thus have a banner wider than the text limit alone
    // would allow.
    EXPECT_LE(banner.width(), std::max(c.width - 24, NodeUI::BANNER_MAX_TEXT_WIDTH + 12) + 0.5);
    EXPECT_NEAR(banner.bottom(), -10, 0.5);
    EXPECT_TRUE(ui->boundingRect().contains(banner));
  }
}

TEST_F(BannerTest, BannerShowsTheWarningFirstInsetAboveTheNode) {
  struct Case {
    double width;
    std::optional<std::string> error, warning;
    QColor fill;
    std::string shown;
  };
  // Error alone, both, and an empty error beside a warning. In the last two the warning's colour
  // and text win.
  for (const Case& c : std::vector<Case>{{150, "failed", std::nullopt, Qt::red, "failed"},
                                         {400, "failed", "careful", Qt::yellow, "careful"},
                                         {400, "", "careful", Qt::yellow, "careful"}}) {
    SCOPED_TRACE(c.shown);
    NodeUI* ui = node_with(c.width, c.error, c.warning);
    auto ops = banner_ops(ui);
    ASSERT_FALSE(ops.empty());
    const double height = expected_height(ui, QString::fromStdString(c.shown));
    // The first operation is the banner's background, painted ahead of the text. It has no
    // outline, so its bounds are those of the banner with nothing added for a pen.
    EXPECT_EQ(ops[0].brush.color(), c.fill);
    EXPECT_EQ(ops[0].pen.style(), Qt::NoPen);
    const double width = expected_text_width(ui, QString::fromStdString(c.shown)) + 12;
    // A short text on a node 400 wide is laid out in 364, so the banner is 376 wide and starts at
    // 200 - 188 = 12. Its lower edge is at -10, which puts the top at -10 less the height.
    const QRectF expected(c.width / 2 - width / 2, -10 - height, width, height);
    EXPECT_NEAR(ops[0].bounds.left(), expected.left(), 0.5);
    EXPECT_NEAR(ops[0].bounds.right(), expected.right(), 0.5);
    EXPECT_NEAR(ops[0].bounds.top(), expected.top(), 0.5);
    EXPECT_NEAR(ops[0].bounds.bottom(), expected.bottom(), 0.5);
  }
  // Neither an error state with an empty message nor a node without any state paints a thing.
  EXPECT_TRUE(banner_ops(node_with(300, "", std::nullopt)).empty());
  EXPECT_TRUE(banner_ops(node_with(300, std::nullopt, std::nullopt)).empty());
}

TEST_F(NodeUITest, ThemeChangesReachTheTitleUntilRemoval) {
  NodeUI* ui = build(node_def(json::array(), json::array(), json::array()));
  // A reference into the cached theme itself, so the values written below are what the title finds
  // when it next reads the theme.
  auto& title = (*DataManager::get_data("theme"))["components"]["node_graph"]["node"]["title"];
  EXPECT_TRUE(ui->title_label()->look().style_sheet.contains("font-size: " + QString::fromStdString(title["font_size"].get<std::string>()) + ";"));
  title["font_size"] = "17px";
  title["font_weight"] = 700;
  // The signal names the data that changed. One for other data must leave the title as it is,
  // although the theme already holds the new size.
  Q_EMIT DataManager::signals().data_updated("app_config");
  EXPECT_FALSE(ui->title_label()->look().style_sheet.contains("font-size: 17px;"));
  Q_EMIT DataManager::signals().data_updated("theme");
  EXPECT_TRUE(ui->title_label()->look().style_sheet.contains("font-size: 17px;"));
  EXPECT_TRUE(ui->title_label()->look().style_sheet.contains("font-weight: 700;"));

  ui->setSelected(true);
  // The item holds the mouse as it would in the middle of a drag, so the removal has to let go of
  // it; otherwise the scene would go on sending mouse events to an item on its way out.
  ui->grabMouse();
  ASSERT_EQ(scene->mouseGrabberItem(), ui);
  ui->prepare_for_removal();
  ui->prepare_for_removal();  // twice: no further effect
  EXPECT_EQ(scene->mouseGrabberItem(), nullptr);
  EXPECT_FALSE(ui->isEnabled());
  EXPECT_FALSE(ui->flags() & QGraphicsItem::ItemIsMovable);
  EXPECT_FALSE(ui->flags() & QGraphicsItem::ItemIsSelectable);
  title["font_size"] = "21px";
  Q_EMIT DataManager::signals().data_updated("theme");
  // An item being removed can outlive the call for a while, but theme changes must no longer reach
  // it.
  EXPECT_FALSE(ui->title_label()->look().style_sheet.contains("font-size: 21px;"));
}

TEST_F(NodeUITest, LocalisationSetsTitleAndDescriptionTooltip) {
  json definition = node_def(json::array(), json::array(), json::array());
  definition["description"] = "Adds things";
  NodeUI* ui = build(definition);
  // Set on the model directly, which does not tell the item; the title follows when the
  // localisation update reads the name again.
  ui->node_logic()->name = "Mine";
  ui->update_localization();
  EXPECT_EQ(ui->title_label()->text(), "Mine");
  EXPECT_EQ(ui->toolTip(), "Adds things");
}

// A title changed on a built node (renamed, or a new language's name) gives
// the node the size that a node built with that title has, growing and
// shrinking alike.
TEST_F(NodeUITest, ANewTitleGivesTheSizeOfANodeBuiltWithIt) {
  auto named = [](const std::string& title) {
    json definition = node_def(json::array({port_def("a")}), json::array(), json::array({port_def("out")}));
    definition["name"] = title;
    return definition;
  };
  // The order matters, as one node goes through them all: it grows, shrinks to an empty title,
  // takes text outside ASCII, and ends with the title it was built with. A size left over from an
  // earlier title would show at the next one.
  const std::vector<std::string> titles = {
      "A title much longer than the one the node was built with",
      "",
      "X",
      "\u00dcberpr\u00fcfung der Gr\u00f6\u00dfe \u2014 \u6570\u636e\u5904\u7406 \u2713",
      "Item",
  };
  using Change = std::function<void(NodeUI*, const std::string&)>;
  const std::pair<const char*, Change> changes[] = {
      {"title update", [](NodeUI* ui, const std::string& title) { ui->update_node_title(title); }},
      {"localisation update",
       [](NodeUI* ui, const std::string& title) {
         ui->node_logic()->name = title;
         ui->update_localization();
       }},
  };
  for (const auto& [how, change] : changes) {
    NodeUI* changed = build(named("Item"));
    // One node through every title in turn: longer, then shorter, and back.
    for (const std::string& title : titles) {
      SCOPED_TRACE(std::string(how) + " to '" + title + "'");
      change(changed, title);
      // Lets posted layout work finish, here and after the fresh node is built, so that two
      // settled sizes are compared.
      QCoreApplication::processEvents();
      // The same definition but for the title, so any difference in size comes from how the title
      // was reached.
      NodeUI* fresh = build(named(title));
      QCoreApplication::processEvents();
      EXPECT_EQ(changed->title_label()->text().toStdString(), title);
      EXPECT_EQ(changed->size(), fresh->size());
      EXPECT_EQ(changed->title_label()->size(), fresh->title_label()->size());
    }
  }
}

TEST_F(NodeUITest, DeletingTheItemDetachesItFromItsModels) {
  NodeUI* ui = build(node_def(json::array({port_def("a")}), json::array({field_def("f")}), json::array()));
  auto node = ui->node_logic();
  EXPECT_EQ(node_ui_of(*node), ui);
  // Deleted directly, with no removal prepared. The item takes itself out of the scene, and its
  // children, the port and field items, go with it; each must clear the pointer its model holds.
  delete ui;
  EXPECT_EQ(node->view(), nullptr);
  EXPECT_EQ(node->ports().parameters[0]->view(), nullptr);
  EXPECT_EQ(node->ports().fields[0]->view(), nullptr);
}

// A port or field item that notes the refreshes it receives.
template <typename Model, typename View>
class NotingItem : public QGraphicsWidget, public View, public NodeContentItem {
 public:
  // Makes itself the model's view, as the real items are, so that item_of and the node's refreshes
  // find it. The preferred size gives the layouts something to work with.
  explicit NotingItem(const std::shared_ptr<Model>& model) : model_(model) {
    setPreferredSize(80, 24);
    model->set_view(this);
  }
  ~NotingItem() override {
    // The view is cleared only if the model still lives and still points at this item; if another
    // item has become the view since, it is left in place.
    if (auto model = model_.lock(); model && model->view() == this) model->set_view(nullptr);
  }
  void update_theme() override { themed = true; }
  void update_localization() override { localised = true; }
  bool themed = false;
  bool localised = false;

 private:
  // Held weakly, so that the item does not keep its model alive and can tell in its destructor
  // whether it is still there.
  std::weak_ptr<Model> model_;
};
using NotingPort = NotingItem<PortLogic, PortView>;
using NotingField = NotingItem<FieldLogic, FieldView>;
// Null when the port's item is of another class, that is, when it was built while the factory was
// not replaced.
NotingPort* noted(const std::shared_ptr<PortLogic>& port) { return dynamic_cast<NotingPort*>(item_of(*port)); }
NotingField* noted(const std::shared_ptr<FieldLogic>& field) { return dynamic_cast<NotingField*>(item_of(*field)); }

TEST_F(NodeUITest, ThemeReachesPortAndFieldItemsAndLanguageOnlyPortItems) {
  // The factory is shared by all node items of the process, so a copy is kept and put back as soon
  // as the node is built; the items already made stay as they are.
  NodeItemFactory saved = node_item_factory();
  node_item_factory().port_item = [](const std::shared_ptr<PortLogic>& port) { return new NotingPort(port); };
  node_item_factory().field_item = [](const std::shared_ptr<FieldLogic>& field) { return new NotingField(field); };
  NodeUI* ui = build(node_def(json::array({port_def("a")}), json::array({field_def("f")}), json::array({port_def("o")})));
  node_item_factory() = saved;
  auto& ports = ui->node_logic()->ports();
  ui->update_localization();
  EXPECT_TRUE(noted(ports.entry[0])->localised);
  EXPECT_TRUE(noted(ports.parameters[0])->localised);
  EXPECT_TRUE(noted(ports.outputs[0])->localised);
  // A field item gets no language refresh from the node, though it has the same method as a port
  // item and does get the theme refresh below.
  EXPECT_FALSE(noted(ports.fields[0])->localised);
  Q_EMIT DataManager::signals().data_updated("theme");
  for (const auto& port : {ports.entry[0], ports.exit[0], ports.parameters[0], ports.outputs[0]})
    EXPECT_TRUE(noted(port)->themed);
  EXPECT_TRUE(noted(ports.fields[0])->themed);
}

// A graph that only notes the wires handed to it for a redraw.
class NotingHost : public NodeGraphHost {
 public:
  std::shared_ptr<NodeLogic> get_node_by_id(NodeId) const override { return nullptr; }
  QUndoStack* undo_stack() const override { return nullptr; }
  py::object main_window() const override { return py::none(); }
  // Each call is kept as an entry of its own, so a test can count the requests as well as look at
  // the wires in them.
  void schedule_connection_update(const std::vector<std::shared_ptr<Connection>>& connections) override {
    scheduled.push_back(connections);
  }
  std::vector<std::vector<std::shared_ptr<Connection>>> scheduled;
};

TEST_F(NodeUITest, MovingTheItemRedrawsTheNodesWires) {
  NotingHost host;
  // Made by hand and not through build, which passes no host; without one there would be nobody to
  // note the redraws.
  auto source = NodeLogic::create(1, node_def(json::array(), json::array(), json::array({port_def("o")})), 0, 0, &host);
  auto target = NodeLogic::create(2, node_def(json::array({port_def("i")}), json::array(), json::array()), 0, 0, &host);
  nodes.push_back(source);
  nodes.push_back(target);
  auto* ui = new NodeUI(source);
  scene->addItem(ui);
  auto wire = source->ports().outputs[0]->set_connection(true);
  wire->connect_ports(target->ports().parameters[0]);
  // Connecting the ports may have asked for redraws of its own; they are dropped so that the move
  // alone is counted.
  host.scheduled.clear();
  ui->setPos(50, 60);
  ASSERT_EQ(host.scheduled.size(), 1u);
  EXPECT_EQ(host.scheduled[0], std::vector<std::shared_ptr<Connection>>{wire});
  ui->setSelected(true);  // other changes only pass through
  EXPECT_EQ(host.scheduled.size(), 1u);
  EXPECT_TRUE(ui->isSelected());
}

TEST_F(NodeUITest, HeaderHoldsOnlyTheMainPortsThatExist) {
  json definition = node_def(json::array(), json::array(), json::array(), false);
  definition["main_input"] = true;
  NodeUI* ui = build(definition);
  auto header = items_of(ui->top_widget()->layout());
  ASSERT_EQ(header.size(), 3u);
  EXPECT_EQ(header[0], item(ui->node_logic()->ports().entry[0]));
  EXPECT_EQ(header[1], ui->title_label());
  EXPECT_EQ(header[2]->graphicsItem()->parentItem(), ui->top_widget());
  EXPECT_GE(header[2]->minimumSize().width(), 10);
  // 5 above and below and none at the sides, so that the main ports reach the node's edges.
  const QMargins margins(0, 5, 0, 5);
  qreal left, top, right, bottom;
  ui->top_widget()->layout()->getContentsMargins(&left, &top, &right, &bottom);
  EXPECT_EQ(QMargins(left, top, right, bottom), margins);
}

TEST_F(NodeUITest, AnItemThatCannotBeBuiltLeavesTheModelWithoutAView) {
  auto node = NodeLogic::create(9, node_def(json::array({port_def("a")}), json::array(), json::array()), 0, 0);
  nodes.push_back(node);
  NodeItemFactory saved = node_item_factory();
  node_item_factory().port_item = [](const std::shared_ptr<PortLogic>&) -> QGraphicsWidget* {
    throw std::out_of_range("components.node_graph.node.port");
  };
  // A constructor that throws leaves its object without a destructor call, so the cleanup in the
  // destructor does not happen. The constructor has to take the item off the model itself, or the
  // model would keep a pointer to an item that does not exist.
  EXPECT_THROW(NodeUI{node}, std::out_of_range);
  node_item_factory() = saved;
  EXPECT_EQ(node->view(), nullptr);
}

}  // namespace
}  // namespace quorvel::ui
