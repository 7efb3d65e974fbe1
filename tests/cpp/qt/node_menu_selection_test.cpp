// Choosing a palette row: the node handed to the canvas, the create-variable
// path with its free names and SET definition, header rows.

#include <QTest>

#include "../plain_qtest_main.h"
#include "node_menu_fixture.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::test;

namespace {

// Drives the node palette as a user would, by making a row current and triggering the choice, then
// checks what the canvas received. record_choices() appends each chosen node, its position, source
// port, points and auto-connect flag to a vector, while the Canvas keeps the open palette, the
// closings and the sidebar's variables. CatalogueScope puts the small catalogue in place before a
// palette is built and is dropped in cleanup() after pending deletions have run. Several tests
// share one vector between palettes, so their expected sizes add up.
std::shared_ptr<Port> output(const std::string& name, const std::string& type = "int",
                             const std::string& structure = "single",
                             std::optional<PaletteSourcePort::ParentNode> parent = std::nullopt) {
  return std::make_shared<Port>(name, "outputs", type, structure, std::move(parent));
}

// Gives -1 when no row has exactly this text, star prefix included. Passing that on to
// setCurrentRow() clears the current item, so a misspelt row shows up as a missing choice and not
// as a wrong one.
int row_with_text(const SearchableNodeMenu* menu, const QString& text) {
  for (int row = 0; row < menu->node_list_widget()->count(); ++row)
    if (menu->node_list_widget()->item(row)->text() == text) return row;
  return -1;
}

}  // namespace

class NodeMenuSelectionTest : public QObject {
  Q_OBJECT

 private:
  // Lives from init() to cleanup(), so every palette of a test is built and destroyed while the
  // catalogue is in place.
  std::unique_ptr<CatalogueScope> catalogue_;

  // Opens a palette from `port` on `canvas` and chooses the create-variable row.
  std::vector<Choice> create_variable(Canvas& canvas, std::shared_ptr<PaletteSourcePort> port) {
    // The palette writes into this local through a pointer, so the choice has to arrive during the
    // trigger call below, before the function returns.
    std::vector<Choice> choices;
    auto* menu = new SearchableNodeMenu(3, 4, &canvas, true, "default.math.addition", port->type_str(), port);
    record_choices(menu, &choices);
    // With a source port in the context the create-variable row stands first, above the nodes.
    menu->node_list_widget()->setCurrentRow(0);
    menu->_trigger_selection_from_list_item();
    return choices;
  }

 private Q_SLOTS:
  void init() { catalogue_ = std::make_unique<CatalogueScope>(small_catalogue()); }
  void cleanup() {
    // Palettes made with new are not deleted by the tests. Their pending deletions run here, while
    // the catalogue they were built from still exists.
    flush_deletions();
    catalogue_.reset();
  }

  void a_node_row_is_handed_over_then_the_palette_closes() {
    Canvas canvas;
    std::vector<Choice> choices;
    auto* plain = new SearchableNodeMenu(12.5, -3.0, &canvas);
    record_choices(plain, &choices);
    // The canvas still holds the palette while it creates the node.
    QObject::connect(plain, &SearchableNodeMenu::node_selected, [&] { QCOMPARE(canvas.open_menu, plain); });
    plain->node_list_widget()->setCurrentRow(row_with_text(plain, "Addition"));
    plain->_trigger_selection_from_list_item();
    QCOMPARE(choices.size(), size_t(1));
    // Index 1 of the small catalogue is Addition, the row chosen above. The whole definition is
    // compared, so a field lost on the way to the canvas fails here.
    QCOMPARE_JSON(choices[0].node_json, small_catalogue()[1]);
    QCOMPARE(choices[0].x, 12.5);
    QCOMPARE(choices[0].y, -3.0);
    QVERIFY(!choices[0].auto_connect);
    QVERIFY(!choices[0].from_port);
    QVERIFY(choices[0].points.isEmpty());
    // One entry means the palette closed exactly once, and its value true is what the canvas was
    // told about that closing.
    QCOMPARE(canvas.closings, std::vector<bool>({true}));

    const auto port = output("Out", "float");
    auto* context = new SearchableNodeMenu(1, 2, &canvas, true, "default.mandatory.get", "float", port,
                                           {QPointF(5, 5)});
    record_choices(context, &choices);
    // In the context of a float port the Print row carries a star before its name. The star is
    // spelt as UTF-8 bytes, so the row text must be built with fromUtf8.
    context->node_list_widget()->setCurrentRow(row_with_text(context, QString::fromUtf8("\u2605 Print")));
    context->_trigger_selection_from_list_item();
    // The vector still holds the choice of the first palette, so this one is at index 1.
    QCOMPARE(choices.size(), size_t(2));
    QCOMPARE_JSON(choices[1].node_json["name"], json("Print"));
    QVERIFY(choices[1].auto_connect);
    QCOMPARE(choices[1].from_port, std::shared_ptr<PaletteSourcePort>(port));
    QCOMPARE(choices[1].points, QList<QPointF>({QPointF(5, 5)}));
  }

  void header_rows_pass_the_choice_down() {
    Canvas canvas;
    std::vector<Choice> choices;
    auto* menu = new SearchableNodeMenu(0, 0, &canvas);
    record_choices(menu, &choices);
    QListWidget* list = menu->node_list_widget();
    // The list's own header skipping is what the user meets; the choice
    // itself also copes with a header that is current.
    QObject::disconnect(list, &QListWidget::currentItemChanged, menu, &SearchableNodeMenu::_on_current_item_changed);
    // The last row is Wait at count - 1, so its header is at count - 2. Triggering on the header
    // has to hand over the node one row below.
    list->setCurrentRow(list->count() - 2);  // [Timing], then Wait
    QCOMPARE(list->currentItem()->text(), QString("Timing"));
    menu->_trigger_selection_from_list_item();
    QCOMPARE(choices.size(), size_t(1));
    QCOMPARE_JSON(choices[0].node_json["name"], json("Wait"));

    auto* last = new SearchableNodeMenu(0, 0, &canvas);
    record_choices(last, &choices);
    // One definition gives two rows, its header at 0 and the node at 1. Taking the flags from row
    // 1 leaves a header with nothing beneath it to pass the choice to.
    last->_populate_list_from_definitions(json::parse(R"([{"name": "Only", "type": "z.only"}])"));
    QObject::disconnect(last->node_list_widget(), &QListWidget::currentItemChanged, last,
                        &SearchableNodeMenu::_on_current_item_changed);
    last->node_list_widget()->item(1)->setFlags(Qt::NoItemFlags);  // a header as the last row
    last->node_list_widget()->setCurrentRow(1);
    last->_trigger_selection_from_list_item();
    // Row -1 leaves the list without a current item, the other case in which a trigger must do
    // nothing.
    last->node_list_widget()->setCurrentRow(-1);
    last->_trigger_selection_from_list_item();
    // The single entry is Wait from the first palette; neither trigger on the second one added to
    // it.
    QCOMPARE(choices.size(), size_t(1));
    QVERIFY(!last->was_item_selected());
    QCOMPARE(canvas.open_menu, last);
  }

  void created_variables_take_the_first_free_name() {
    using Parent = PaletteSourcePort::ParentNode;
    // One row of the table: `what` names it in a failure message, `taken` fills the sidebar's
    // existing names, and `expected` is both the name the sidebar gets and the one in the SET
    // node.
    struct Case {
      const char* what;
      std::shared_ptr<Port> port;
      std::vector<std::string> taken;
      std::string expected;
    };
    // The bare name is tried first, then _0, _1 and so on. With Result and Result_0 taken, the
    // second row arrives at Result_1. An empty base name follows the same rule: with "" and "_0"
    // taken the result is "_1".
    const Case cases[] = {
        {"port name", output("Result"), {}, "Result"},
        {"port name taken twice", output("Result"), {"Result", "Result_0"}, "Result_1"},
        {"counter goes on", output("Result"), {"Result", "Result_0", "Result_1", "Result_2"}, "Result_3"},
        {"SET node's value input", output("", "int", "single", Parent{"default.mandatory.set", "SET", {"speed"}}),
         {"speed"}, "speed_0"},
        {"SET node without parameters", output("", "int", "single", Parent{"default.mandatory.set", "SET", {}}),
         {}, ""},
        {"GET node named after its variable",
         output("", "int", "single", Parent{"default.mandatory.get", "GET speed", {}}), {}, "speed"},
        {"GET node named GET", output("", "int", "single", Parent{"default.mandatory.get", "GET", {}}), {"x"},
         ""},
        {"other node", output("", "int", "single", Parent{"default.math.addition", "Addition", {"A"}}), {"", "_0"},
         "_1"},
        {"types are compared in full", output("", "int", "single", Parent{"plugins.mandatory.set", "SET", {"v"}}),
         {}, ""},
    };
    for (const auto& c : cases) {
      // A fresh canvas for each case keeps `added` at one entry and the taken names of one case
      // out of the next.
      Canvas canvas;
      canvas.sidebar.names = c.taken;
      const auto choices = create_variable(canvas, c.port);
      QVERIFY2(choices.size() == 1, c.what);
      QVERIFY2(canvas.sidebar.added.size() == 1 && canvas.sidebar.added[0].name == c.expected, c.what);
      QVERIFY2(choices[0].node_json["parameters"][0]["name"] == json(c.expected), c.what);
    }
  }

  void variable_set_node_is_typed_like_the_port() {
    Canvas canvas;
    const auto port = std::make_shared<Port>("Items", "parameters", "float", "array");
    // Held as a copy, so that the comparison at the end can show a change made to the shared
    // templates in between.
    const json templates_before = SearchableNodeMenu::mandatory_nodes();
    const auto choices = create_variable(canvas, port);
    QCOMPARE(choices.size(), size_t(1));
    QCOMPARE(canvas.sidebar.added.size(), size_t(1));
    QCOMPARE(canvas.sidebar.added[0].type_str, std::string("float"));
    QCOMPARE(canvas.sidebar.added[0].data_structure, std::string("array"));
    const json& set = choices[0].node_json;
    QCOMPARE_JSON(set["type"], json("default.mandatory.set"));
    QCOMPARE_JSON(set["name"], json("SET"));
    const json& input = set["parameters"][0];
    QCOMPARE_JSON(input["name"], json("Items"));
    QCOMPARE_JSON(input["type"], json("float"));
    QCOMPARE_JSON(input["authorized_types"], json::array({"float"}));
    QCOMPARE_JSON(input["data_structure"], json("array"));
    // The editable default stays as the template has it, while name, type and structure come from
    // the port.
    QCOMPARE_JSON(input["editable_default"], templates_before["nodes"][1]["parameters"][0]["editable_default"]);
    const json& out = set["outputs"][0];
    // The SET output keeps the template's name; only the input is named after the variable.
    QCOMPARE_JSON(out["name"], templates_before["nodes"][1]["outputs"][0]["name"]);
    QCOMPARE_JSON(out["type"], json("float"));
    QCOMPARE_JSON(out["authorized_types"], json::array({"float"}));
    QCOMPARE_JSON(out["data_structure"], json("array"));
    QVERIFY(choices[0].auto_connect);
    QCOMPARE(choices[0].from_port, std::shared_ptr<PaletteSourcePort>(port));
    QCOMPARE(canvas.closings, std::vector<bool>({true}));

    // A second variable: its own definition, the template untouched.
    const auto second = create_variable(canvas, output("Other", "string"));
    QCOMPARE_JSON(second[0].node_json["parameters"][0]["name"], json("Other"));
    // The first result still says Items after the second creation, so the two definitions share no
    // data.
    QCOMPARE_JSON(choices[0].node_json["parameters"][0]["name"], json("Items"));
    QCOMPARE_JSON(SearchableNodeMenu::mandatory_nodes(), templates_before);
  }

  void get_definition_types_its_output() {
    const json get = SearchableNodeMenu::modify_get_var_infos("speed", "float", "map");
    QCOMPARE_JSON(get["type"], json("default.mandatory.get"));
    QCOMPARE_JSON(get["outputs"][0]["name"], json("speed"));
    QCOMPARE_JSON(get["outputs"][0]["authorized_types"], json::array({"float"}));
    QCOMPARE_JSON(get["outputs"][0]["data_structure"], json("map"));
    // The variable's name, type and structure go to the output here, and the parameters stay those
    // of the GET template at index 0.
    QCOMPARE_JSON(get["parameters"], SearchableNodeMenu::mandatory_nodes()["nodes"][0]["parameters"]);
  }

  void nothing_is_chosen_without_a_port_or_a_sidebar() {
    std::vector<Choice> choices;
    Canvas canvas;
    auto* menu = new SearchableNodeMenu(0, 0, &canvas, true, "", "", output("R"));
    record_choices(menu, &choices);
    // The port is taken away after the list was built, so row 0 still offers a variable that can
    // no longer be typed.
    menu->node_filter().source_port_logic = nullptr;  // the row is still there
    menu->node_list_widget()->setCurrentRow(0);
    menu->_trigger_selection_from_list_item();
    QVERIFY(choices.empty());
    QVERIFY(canvas.closings.empty());

    // This canvas has no sidebar to add the variable to. The palette then stays open and counts as
    // unused, so the user can pick another row.
    Canvas no_sidebar(false);
    auto* lonely = new SearchableNodeMenu(0, 0, &no_sidebar, true, "", "", output("R"));
    record_choices(lonely, &choices);
    lonely->node_list_widget()->setCurrentRow(0);
    lonely->_trigger_selection_from_list_item();
    QVERIFY(choices.empty());
    QVERIFY(!lonely->was_item_selected());
    QCOMPARE(no_sidebar.open_menu, lonely);

    lonely->node_list_widget()->setCurrentRow(-1);
    lonely->_trigger_selection_from_list_item();
    QVERIFY(choices.empty());
  }

  void the_choice_carries_the_context_at_that_moment() {
    Canvas canvas;
    std::vector<Choice> choices;
    auto* menu = new SearchableNodeMenu(0, 0, &canvas);
    record_choices(menu, &choices);
    const auto port = output("Start", "string");
    // The palette was built without a port. Setting one later must also turn auto-connect on,
    // because the choice reads the context when it is triggered.
    menu->set_source_port(port, {QPointF(9, 9)});
    menu->node_list_widget()->setCurrentRow(row_with_text(menu, "Print"));
    menu->_trigger_selection_from_list_item();
    QCOMPARE(choices.size(), size_t(1));
    QVERIFY(choices[0].auto_connect);
    QCOMPARE(choices[0].from_port, std::shared_ptr<PaletteSourcePort>(port));
    QCOMPARE(choices[0].points, QList<QPointF>({QPointF(9, 9)}));
  }
};

QUORVEL_PLAIN_QTEST_MAIN(NodeMenuSelectionTest)
#include "node_menu_selection_test.moc"
