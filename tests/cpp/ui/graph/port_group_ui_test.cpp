// Port groups on a real node item: the header, collapse and expand with the
// members' visibility, the node's relayout and batch mode, the anchor the
// wire item gives the wires of collapsed members, membership changes and
// dissolving.

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsLinearLayout>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <stdexcept>

#include "../ui_test_support.h"
#include "core/connection.h"
#include "foundation/color_utils.h"
#include "core/node_logic.h"
#include "core/port_group.h"
#include "core/port_logic.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_group_ui.h"

namespace quorvel::ui {
namespace {

namespace py = pybind11;
using json = nlohmann::ordered_json;

// The type is also the only authorized type, so a port made here has no other type to change to.
// The tests look ports up by this name afterwards, so the names within one node must differ.
json port(const std::string& name) {
  return {{"name", name}, {"type", "int"}, {"authorized_types", json::array({"int"})}};
}

// Main input and main output are off and the fields are empty, so the two arrays alone describe
// the ports a test works with. Leaving the outputs out gives an empty array, not a missing key.
json node_def(json parameters, json outputs = json::array()) {
  return {{"id", "grouped"},      {"name", "Grouped"},       {"type", "default.testing.grouped"},
          {"main_input", false},  {"main_output", false},    {"parameters", parameters},
          {"fields", json::array()}, {"outputs", outputs}};
}

// A wire item that notes where the wire item would end it on the grouped node.
class TestWire : public ConnectionView {
 public:
  // The wire shares ownership of the port, so the raw pointer it passes on in update_path() stays
  // valid for as long as the wire exists.
  explicit TestWire(std::shared_ptr<PortLogic> grouped_end) : end_(std::move(grouped_end)) {}
  void update_path() override {
    // Counted before the throw below, so a wire that is told to fail still shows that it was asked
    // to update. The broken-wire test relies on this when it expects one more update from the
    // failing wire too.
    ++updates;
    if (fails) throw std::runtime_error("broken wire");
    last_end = ConnectionUI::get_port_center(end_.get());
  }
  void change_type(const std::string&) override {}
  void remove_from_scene() override {}
  int updates = 0;
  bool fails = false;
  QPointF last_end;

 private:
  std::shared_ptr<PortLogic> end_;
};

// A node with the parameters a, b, c and the output r on a scene, its group
// "G" shown by a PortGroupUI that the node item made.
class PortGroupUITest : public ::testing::Test {
 protected:
  // The factory is one object shared by the process, reached by reference. It has to be copied
  // before the install call changes it, or TearDown() would have nothing older to put back for the
  // tests that run next.
  void SetUp() override {
    saved_factory = node_item_factory();
    install_node_content_items();
  }
  void TearDown() override {
    // Each connection was handed a plain pointer to a view that the unique_ptr in `wires` owns.
    // The pointer is taken back first, so that nothing done below to the scene or the nodes can
    // still call a test wire.
    for (auto& wire : wires) wire.first->set_view(nullptr);
    // The scene owns the node item and deletes it here, while the models it displays still exist.
    // The events queued by then are delivered next, and only after that are the nodes destroyed.
    // From this line on node_ui points to nothing.
    scene.reset();
    QCoreApplication::processEvents();
    for (auto& n : {node, source})
      if (n) n->destroy();
    node_item_factory() = saved_factory;
  }
  // The group and its members are put into the model first and the node item is made over the
  // finished model, so the group item comes from the node item's own building and not from later
  // membership calls. Returns null when the group has no PortGroupUI as its item.
  PortGroupUI* build(const std::vector<std::string>& members, bool collapsed, const std::string& side = "parameters") {
    node = NodeLogic::create(1, node_def(json::array({port("a"), port("b"), port("c")}), json::array({port("r")})),
                             200, 100);
    source = NodeLogic::create(2, node_def(json::array(), json::array({port("out")})));
    node->create_port_group("G", side, collapsed);
    for (const auto& name : members)
      node->add_port_to_group("G", side == "parameters" ? param(name) : node->get_output_by_name(name));
    node_ui = new NodeUI(node);
    scene->addItem(node_ui);
    // The layout is forced now, so the sizes a test reads right after build() are settled. Wires
    // are made later with wire_to(), so the refreshes flushed here are not in their counts.
    node_ui->layout()->activate();
    QCoreApplication::processEvents();  // the node item's own layout requests
    return group_ui();
  }
  PortGroupUI* group_ui() const { return dynamic_cast<PortGroupUI*>(node->find_port_group("G")->group_ui); }
  std::shared_ptr<PortLogic> param(const std::string& name) const { return node->get_parameter_by_name(name); }
  // Parameters are searched before outputs, so a name used on both sides would give the
  // parameter's item. The name must belong to a port of the node, since the output found is
  // dereferenced directly.
  QGraphicsWidget* item(const std::string& name) const {
    auto p = param(name);
    return item_of(p ? *p : *node->get_output_by_name(name));
  }
  QPointF centre_of(const std::string& name) const {
    return ConnectionUI::get_port_center(param(name).get());
  }
  // The view is attached only after both ends are connected, so connecting is not counted and
  // `updates` starts at 0 for the test. Every call adds another connection to the same output
  // "out" of the second node.
  TestWire* wire_to(const std::string& name) {
    auto end = param(name);
    auto connection = source->get_output_by_name("out")->set_connection(true);
    connection->connect_ports(end);
    auto view = std::make_unique<TestWire>(end);
    connection->set_view(view.get());
    wires.emplace_back(connection, std::move(view));
    // The returned pointer stays good when later calls make the vector grow: growing moves the
    // unique_ptr, not the wire it owns.
    return wires.back().second.get();
  }
  void settle() { QCoreApplication::processEvents(); }
  // The point is given in the header's own coordinates and mapped to the scene, so the click lands
  // wherever the node stands. Both events go to the scene, which picks the receiving item itself.
  // The release reuses the position of the press, because the press may already have changed the
  // layout.
  void click_header(PortGroupUI* ui, Qt::MouseButton button, bool* accepted = nullptr) {
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setButton(button);
    press.setButtons(button);
    press.setScenePos(ui->header()->mapToScene(QPointF(30, 5)));
    QApplication::sendEvent(scene.get(), &press);
    if (accepted) *accepted = press.isAccepted();
    QGraphicsSceneMouseEvent release(QEvent::GraphicsSceneMouseRelease);
    release.setButton(button);
    release.setScenePos(press.scenePos());
    QApplication::sendEvent(scene.get(), &release);
  }

  NodeItemFactory saved_factory;
  std::unique_ptr<QGraphicsScene> scene = std::make_unique<QGraphicsScene>();
  std::shared_ptr<NodeLogic> node, source;
  NodeUI* node_ui = nullptr;
  std::vector<std::pair<std::shared_ptr<Connection>, std::unique_ptr<TestWire>>> wires;
};

TEST_F(PortGroupUITest, CollapsedGroupStartsWithMembersHidden) {
  PortGroupUI* ui = build({"a", "b"}, true);
  ASSERT_TRUE(ui);
  EXPECT_EQ(ui->port_items(), (std::vector<QGraphicsWidget*>{item("a"), item("b")}));
  EXPECT_FALSE(item("a")->isVisible());
  EXPECT_FALSE(item("b")->isVisible());
  EXPECT_TRUE(item("c")->isVisible());
  EXPECT_FALSE(ui->content_wrapper()->isVisible());
  // Hiding the wrapper is not the whole of a collapse: its height is capped at 0 as well, so it
  // takes no room in the layout and the group comes out exactly as high as its header, as checked
  // below.
  EXPECT_EQ(ui->content_wrapper()->maximumHeight(), 0);
  EXPECT_EQ(item("a")->parentItem(), ui->content_wrapper());
  EXPECT_EQ(ui->size().height(), ui->header()->header_height());
}

TEST_F(PortGroupUITest, HeaderClickTogglesThroughTheModelAndRelaysOutTheNode) {
  PortGroupUI* ui = build({"a", "b"}, false);
  ASSERT_TRUE(item("a")->isVisible());
  const qreal expanded_height = node_ui->size().height();
  bool accepted = false;
  click_header(ui, Qt::LeftButton, &accepted);
  EXPECT_TRUE(accepted) << "the press stays with the header, the node does not move";
  EXPECT_TRUE(ui->group()->collapsed);
  EXPECT_FALSE(item("a")->isVisible());
  EXPECT_FALSE(item("b")->isVisible());
  EXPECT_FALSE(param("a")->is_shown()) << "the model's view of the ports follows the click";
  // No events are processed between the click and this line, so a relayout that was merely queued
  // for the event loop would fail here.
  EXPECT_LT(node_ui->size().height(), expanded_height) << "the node item is laid out again at once";
  EXPECT_EQ(ui->size().height(), ui->header()->header_height());

  ui->toggle_collapsed();
  EXPECT_FALSE(ui->group()->collapsed);
  EXPECT_TRUE(item("a")->isVisible());
  EXPECT_TRUE(param("a")->is_shown());
  // Expanding has to lift the cap that collapsing set. With a maximum of 0 left behind, the
  // members would be visible inside a wrapper without height, and the node would not return to
  // expanded_height.
  EXPECT_EQ(ui->content_wrapper()->maximumHeight(), 16777215);
  EXPECT_EQ(node_ui->size().height(), expanded_height);

  // A right press is not the header's.
  click_header(ui, Qt::RightButton);
  EXPECT_FALSE(ui->group()->collapsed);
}

TEST_F(PortGroupUITest, ModelCollapseReachesTheItemAndTheHeldStateDoesNothing) {
  PortGroupUI* ui = build({"a"}, false);
  TestWire* wire = wire_to("c");
  ui->set_collapsed(false);
  settle();
  EXPECT_EQ(wire->updates, 0) << "no relayout, no wire refresh";
  // This collapse starts at the model and not at the item, so it shows that the model passes the
  // change on. The item must be hidden at once, while the wires are counted after the event loop
  // has run. Setting the same state again below must leave the count at 1.
  node->set_group_collapsed("G", true);
  EXPECT_FALSE(item("a")->isVisible());
  settle();
  EXPECT_EQ(wire->updates, 1);
  ui->set_collapsed(true);
  settle();
  EXPECT_EQ(wire->updates, 1);
}

TEST_F(PortGroupUITest, WiresOfCollapsedMembersEndAtTheHeaderEdge) {
  PortGroupUI* ui = build({"a", "b"}, false);
  TestWire* to_a = wire_to("a");
  TestWire* to_c = wire_to("c");
  // Noted while the member is still visible with its own anchor. After the collapse, the move by
  // (60, 40) and the expand, the wire must end at this point plus (60, 40).
  const QPointF own_a = centre_of("a");
  ui->toggle_collapsed();
  settle();
  const QRectF header = ui->header()->mapRectToScene(ui->header()->boundingRect());
  // The middle of the header's left side in scene coordinates. For a header 22 high whose top lies
  // at y 100, the wires of the hidden members end at y 111.
  const QPointF left_edge(header.left(), header.top() + header.height() / 2);
  EXPECT_EQ(to_a->last_end, left_edge);
  EXPECT_EQ(ui->get_header_port_anchor("left"), left_edge);
  // Only "left" selects the left edge. Any other text tried here, the empty one included, gives
  // the right edge at the same height.
  for (const char* side : {"right", "", "outputs"})
    EXPECT_EQ(ui->get_header_port_anchor(side), QPointF(header.right(), left_edge.y())) << side;
  EXPECT_EQ(to_c->updates, 1) << "every wire of the node follows";
  EXPECT_EQ(to_c->last_end, centre_of("c"));

  // The anchor follows the node as it moves.
  node_ui->moveBy(60, 40);
  EXPECT_EQ(ui->get_header_port_anchor("left"), left_edge + QPointF(60, 40));

  ui->toggle_collapsed();
  settle();
  EXPECT_EQ(to_a->last_end, own_a + QPointF(60, 40));
}

TEST_F(PortGroupUITest, OutputGroupsAnchorOnTheRightAndABrokenWireStopsNoOther) {
  PortGroupUI* ui = build({"r"}, true, "outputs");
  EXPECT_EQ(ConnectionUI::get_port_center(node->get_output_by_name("r").get()), ui->get_header_port_anchor("right"));
  TestWire* broken = wire_to("a");
  TestWire* fine = wire_to("b");
  settle();
  // The counts are taken after settling, so the refreshes caused by building and connecting are
  // left out. One _invalidate() must then add exactly one update to each wire, and the exception
  // thrown by the first may neither reach the test nor cost the second its turn.
  const int broken_before = broken->updates, fine_before = fine->updates;
  broken->fails = true;
  ui->_invalidate();
  settle();
  EXPECT_EQ(broken->updates, broken_before + 1);
  EXPECT_EQ(fine->updates, fine_before + 1);
}

TEST_F(PortGroupUITest, BatchModeChangesMembershipButLaysOutNothing) {
  PortGroupUI* ui = build({"a"}, true);
  TestWire* wire = wire_to("c");
  const qreal height = node_ui->size().height();
  node_ui->begin_batch_update();
  // ui->add_port() is called directly here and not through the node, so the test enters the id in
  // the model's list itself to keep group and item in agreement.
  node->find_port_group("G")->port_ids.push_back(param("c")->port_id);
  ui->add_port(param("c"));
  EXPECT_FALSE(item("c")->isVisible());
  EXPECT_EQ(item("c")->parentItem(), ui->content_wrapper());
  ui->toggle_collapsed();
  EXPECT_TRUE(item("c")->isVisible());
  settle();
  // Visibility changes at once inside a batch, but the relayout and the wire refresh wait. The
  // height moves only when end_batch_update() runs, and it does so without the event loop, since
  // nothing is processed before the last check.
  EXPECT_EQ(wire->updates, 0);
  EXPECT_EQ(node_ui->size().height(), height);
  node_ui->end_batch_update();
  EXPECT_GT(node_ui->size().height(), height);
}

TEST_F(PortGroupUITest, JoiningAndLeavingMembers) {
  PortGroupUI* ui = build({"a"}, true);
  TestWire* wire = wire_to("c");
  ui->add_port(param("b"));
  ui->add_port(param("b"));
  EXPECT_EQ(ui->port_items(), (std::vector<QGraphicsWidget*>{item("a"), item("b")}));
  EXPECT_EQ(ui->content_layout()->count(), 2);
  EXPECT_FALSE(item("b")->isVisible());
  settle();
  // Two add_port() calls before a single settle() give two updates, so the refreshes are not
  // merged into one. The second call for b adds no item and no layout row, yet it still asks for a
  // refresh.
  EXPECT_EQ(wire->updates, 2) << "each change refreshes the node's wires";

  ui->remove_port(param("a"));
  EXPECT_EQ(ui->port_items(), (std::vector<QGraphicsWidget*>{item("b")}));
  EXPECT_EQ(ui->content_layout()->count(), 1);
  EXPECT_EQ(item("a")->scene(), scene.get());
  EXPECT_FALSE(item("a")->isVisible()) << "its visibility is left as it was";
  ui->remove_port(param("c"));  // not a member: still a refresh
  settle();
  EXPECT_EQ(wire->updates, 4);
}

TEST_F(PortGroupUITest, RemovingTheGroupKeepsThePortsOnTheNode) {
  // A QPointer turns null when its object is deleted, which lets the last line tell whether the
  // group item is really gone. The group model is held in a shared_ptr for the same reason: it
  // must outlive its removal from the node to be inspected.
  QPointer<PortGroupUI> ui = build({"a", "b"}, true);
  auto group = node->find_port_group("G");
  node->remove_port_group("G");
  EXPECT_EQ(group->group_ui, nullptr);
  EXPECT_TRUE(group->collapsed);
  for (const char* name : {"a", "b"}) {
    EXPECT_TRUE(item(name)->isVisible()) << name;
    EXPECT_EQ(item(name)->scene(), scene.get()) << name;
    QGraphicsItem* shape = dynamic_cast<WirePortItem*>(item(name))->wire_anchor_item();
    EXPECT_EQ(centre_of(name), shape->scenePos() + shape->boundingRect().center()) << "its own anchor again";
  }
  // An object given to deleteLater() waits for a DeferredDelete event. The test runs no event loop
  // of its own, so that event is delivered by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(ui) << "the dissolved item goes once nothing refers to it";
}

TEST_F(PortGroupUITest, DissolveOnItsOwnPutsTheMembersWhereTheGroupStood) {
  PortGroupUI* ui = build({"a", "b"}, true);
  auto* column = dynamic_cast<LinearLayout*>(ui->parentLayoutItem());
  ASSERT_TRUE(column);
  int at = -1;
  // The group's place in the column is looked up before it dissolves, because afterwards there is
  // nothing left to find. With the group at index 2, a must end up at 2 and b at 3, in their order
  // within the group.
  for (int i = 0; i < column->count(); ++i)
    if (column->itemAt(i) == ui) at = i;
  ui->dissolve();
  EXPECT_EQ(ui->scene(), nullptr);
  EXPECT_EQ(ui->parentItem(), nullptr);
  EXPECT_TRUE(ui->port_items().empty());
  EXPECT_EQ(column->itemAt(at), item("a"));
  EXPECT_EQ(column->itemAt(at + 1), item("b"));
  EXPECT_TRUE(item("a")->isVisible());
  EXPECT_EQ(item("a")->parentItem(), node_ui);
}

TEST_F(PortGroupUITest, GroupsWithoutMemberItemsShowTheHeaderAlone) {
  build({}, false);
  auto group = std::make_shared<PortGroup>();
  group->name = "Empty";
  group->port_side = "parameters";
  group->collapsed = false;
  // Neither id belongs to a port of this node, so there is no item to take in. The group must
  // accept that, stay empty and still switch its collapsed state both ways.
  group->port_ids = {99, param("a")->port_id + 100};
  PortGroupUI ui(group, node);
  EXPECT_TRUE(ui.port_items().empty());
  ui.toggle_collapsed();
  EXPECT_TRUE(group->collapsed);
  ui.toggle_collapsed();
  EXPECT_EQ(ui.content_layout()->count(), 0);
}

TEST(PortGroupTheme, DefaultsMergeWithTheThemeSection) {
  quorvel::testing::ThemeEdit theme;
  theme->erase("components");
  json merged = _get_theme();
  EXPECT_EQ(merged, _default_port_group_theme());
  (*theme)["components"] = {{"node_graph", {{"node", {{"port_group", {{"header_height", 30}, {"extra", 1}}}}}}}};
  merged = _get_theme();
  EXPECT_EQ(merged["header_height"], 30);
  EXPECT_EQ(merged["extra"], 1);
  EXPECT_EQ(merged["header_background"], "rgba(96, 165, 250, 0.08)");
  // The total also pins the number of defaults: a default added or dropped changes it, even when
  // the single values checked above still hold.
  EXPECT_EQ(merged.size(), 11u);
  (*theme)["components"]["node_graph"]["node"]["port_group"] = "not a map";
  EXPECT_EQ(_get_theme(), _default_port_group_theme());
}

// A group on the parameter side holding the ports `ids`.
std::shared_ptr<PortGroup> parameter_group(std::vector<int> ids, std::optional<std::string> name = std::nullopt) {
  auto group = std::make_shared<PortGroup>();
  group->name = std::move(name);
  group->port_side = "parameters";
  group->port_ids = std::move(ids);
  return group;
}

// The header paints each theme colour as the one colour reader reads it
// (texts of every form, and values that are no text), the theme's own over
// the defaults, and a changed theme at its next paint.
TEST(PortGroupTheme, HeaderColoursAreTheThemesAsTheColourReaderReadsThem) {
  py::gil_scoped_acquire gil;
  quorvel::testing::ThemeEdit theme;
  auto node = NodeLogic::create(1, node_def(json::array()));
  auto group = parameter_group({1});
  (*theme)["components"]["node_graph"]["node"]["port_group"] = json::object();
  PortGroupUI ui(group, node);
  PortGroupHeader& header = *ui.header();
  // Sized by hand because the group is in no scene here. The pixel read below, (60, 11), is the
  // middle of this 120 by 22 area.
  header.resize(120, 22);
  // A pixel of the header's face, clear of its arrow and its count.
  const auto face = [&header] {
    QImage image(120, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    header.paint(&painter, nullptr);
    painter.end();
    return image.pixelColor(60, 11);
  };
  // The expected colour goes through the same premultiplied image format as the header's face. A
  // half-transparent colour may be rounded there, so comparing the pixel with the parsed QColor
  // directly could differ slightly.
  const auto painted = [](const QColor& colour) {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 1, 1), QBrush(colour));
    painter.end();
    return image.pixelColor(0, 0);
  };
  EXPECT_EQ(face(), painted(ColorUtils::parse_color(_default_port_group_theme()["header_background"])));
  for (const json& value : {json("#123456"), json("rgba(18, 52, 86, 1)"), json("rgba(18, 52, 86, 0.5)"), json("teal"),
                            json("transparent"), json("#12345"), json(5), json(nullptr), json::array({1, 2})}) {
    SCOPED_TRACE(value.dump());
    (*theme)["components"]["node_graph"]["node"]["port_group"]["header_background"] = value;
    // The same group item is used for all values, so this passes only if the header reads the
    // theme when it paints and keeps no colour from its construction. Values that are no colour
    // have no result spelled out; they must simply match what parse_color() makes of them.
    EXPECT_EQ(face(), painted(ColorUtils::parse_color(value)));
  }
  node->destroy();
}

TEST(PortGroupTheme, HeaderSizeComesFromTheThemeAndBadValuesFailConstruction) {
  py::gil_scoped_acquire gil;
  quorvel::testing::ThemeEdit theme;
  auto node = NodeLogic::create(1, node_def(json::array()));
  auto group = parameter_group({1, 2, 3}, "Inputs");
  (*theme)["components"]["node_graph"]["node"]["port_group"] = json::object();
  {
    PortGroupUI ui(group, node);
    EXPECT_EQ(ui.header()->minimumHeight(), 22);
    QFont font;
    font.setFamilies({"Inter", "-apple-system", "sans-serif"});
    font.setPointSize(11);
    font.setWeight(QFont::Medium);
    const QFontMetrics metrics(font);
    // The count in the text is the number of ids in the group, 3, although the node has no
    // parameters at all. If "Inputs" were 40 wide and "(3)" 15, the minimum width would be 36 + 40
    // + 15 = 91.
    EXPECT_EQ(ui.header()->minimumWidth(), 36 + metrics.horizontalAdvance("Inputs") + metrics.horizontalAdvance("(3)"));
  }
  (*theme)["components"]["node_graph"]["node"]["port_group"] = {{"header_height", "30"}};
  {
    PortGroupUI ui(group, node);
    // A height given as text is read as a number, whereas the font size "11pt" tried next is
    // refused with an exception.
    EXPECT_EQ(ui.header()->maximumHeight(), 30);
  }
  (*theme)["components"]["node_graph"]["node"]["port_group"] = {{"header_font_size", "11pt"}};
  // Cleared beforehand, so that the check after the failed construction shows whether the
  // constructor registered itself with the group before it threw.
  group->group_ui = nullptr;
  EXPECT_THROW((PortGroupUI{group, node}), std::invalid_argument);
  EXPECT_EQ(group->group_ui, nullptr);
  node->destroy();
}

}  // namespace
}  // namespace quorvel::ui
