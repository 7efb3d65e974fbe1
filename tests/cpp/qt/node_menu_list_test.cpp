// The palette popup: construction, look, context switch, closing, the rows
// it lists and the current row while the user searches.

#include <QTest>

#include "../plain_qtest_main.h"
#include "node_menu_fixture.h"
#include "ui/common/theme_values.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::test;

// Builds palettes on a local canvas and checks what their widgets hold, from the first listing
// through searching and a change of source port to closing. Constructing a palette already
// registers it with the canvas and fills its list, so most tests never show it and drive it
// through setText() and setCurrentRow(). rows_of() turns the list into texts, with headers in
// brackets and the current row marked, and these are compared whole. init() serves the small
// catalogue to each test; two tests lay a larger one over it. The style sheet test works on a JSON
// record alone.
class NodeMenuListTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<CatalogueScope> catalogue_;

 private Q_SLOTS:
  void init() { catalogue_ = std::make_unique<CatalogueScope>(small_catalogue()); }
  void cleanup() {
    // Palettes closed during the test are deleted before their catalogue is withdrawn.
    flush_deletions();
    catalogue_.reset();
  }

  void plain_palette_lists_the_catalogue_by_category() {
    Canvas canvas;
    // The constructor registers the palette with the canvas but does not show it; that takes
    // show_menu().
    auto* menu = new SearchableNodeMenu(10.5, -4.0, &canvas);
    QCOMPARE(canvas.open_menu, menu);
    QVERIFY(!menu->isVisible());
    QCOMPARE(menu->objectName(), QString("SearchableNodeMenu"));
    QCOMPARE(menu->search_bar()->objectName(), QString("search_bar"));
    QCOMPARE(menu->node_list_widget()->objectName(), QString("node_list_widget"));
    QCOMPARE(menu->search_bar()->placeholderText(), QString("Search nodes..."));
    // Callers create the palette with new and do not delete it, so closing has to.
    QVERIFY(menu->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(menu->testAttribute(Qt::WA_StyledBackground));
    // Qt adds its own decoration hints to the two flags the palette sets.
    QCOMPARE(menu->windowType(), Qt::Popup);
    QVERIFY(menu->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    // The width is fixed at 260 and there is no horizontal scroll bar, so long names have to wrap
    // to stay readable.
    QVERIFY(menu->node_list_widget()->wordWrap());
    QCOMPARE(menu->node_list_widget()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(menu->width(), 260);
    QCOMPARE(menu->minimumHeight(), 120);
    QCOMPARE(menu->maximumHeight(), 420);
    QVERIFY(menu->intermediate_points().isEmpty());
    // Categories and the names inside them are in alphabetical order: Absolute comes before
    // Addition although the catalogue lists Addition first. The first node row, not the header
    // above it, is current.
    QCOMPARE(rows_of(menu), QStringList({"[Debug]", ">Print", "[Math]", "Absolute", "Addition", "[Text]",
                                         "Concatenate", "[Timing]", "Wait"}));
    QListWidgetItem* header = menu->node_list_widget()->item(0);
    // Without flags a header is neither enabled nor selectable, which is what sets it apart from a
    // node row.
    QCOMPARE(header->flags(), Qt::NoItemFlags);
    QCOMPARE(header->textAlignment(), int(Qt::AlignCenter));
    QVERIFY(header->font().bold());
    // Shown as the category reads, not upper-cased.
    QCOMPARE(header->font().capitalization(), QFont::MixedCase);
    QCOMPARE(header->font().family(), QString("Inter"));
    QCOMPARE(header->font().pointSize(), 11);
    const json* print = SearchableNodeMenu::definition_of(menu->node_list_widget()->item(1));
    // QVERIFY leaves the test function on failure, so the dereference below is not reached with a
    // null pointer.
    QVERIFY(print);
    QCOMPARE((*print)["type"].get<std::string>(), std::string("default.debug.print"));

    menu->show_menu(QPoint(30, 40));
    QVERIFY(menu->isVisible());
    QVERIFY(menu->height() >= 120 && menu->height() <= 420);
  }

  void context_placeholders() {
    Canvas canvas;
    auto* unknown = new SearchableNodeMenu(0, 0, &canvas, true);
    QCOMPARE(unknown->search_bar()->placeholderText(), QString("Search nodes (context: unknown)..."));
    // The port dragged from, by its name; its value type when it has none;
    // never the node's type id.
    auto* named = new SearchableNodeMenu(0, 0, &canvas, true, "default.mandatory.get", "int",
                                         std::make_shared<Port>("Value", "outputs", "int"));
    QCOMPARE(named->search_bar()->placeholderText(), QString("Search nodes (context: Value)..."));
    auto* nameless = new SearchableNodeMenu(0, 0, &canvas, true, "default.mandatory.get", "int",
                                            std::make_shared<Port>("", "outputs", "int"));
    QCOMPARE(nameless->search_bar()->placeholderText(), QString("Search nodes (context: int)..."));
    // With no port and no value type, the node type is what is left to show.
    auto* portless = new SearchableNodeMenu(0, 0, &canvas, true, "default.mandatory.get");
    QCOMPARE(portless->search_bar()->placeholderText(), QString("Search nodes (context: default.mandatory.get)..."));
    QCOMPARE(canvas.open_menu, portless);  // the latest palette is the registered one
  }

  void context_mode_ranks_and_offers_the_variable_row() {
    Canvas canvas;
    // From a GET node's output: math follows first (200), text (190), the
    // print node (180); "float" inputs add 75 each.
    auto* menu = new SearchableNodeMenu(0, 0, &canvas, true, "default.mandatory.get", "float",
                                        std::make_shared<Port>("", "outputs", "float"),
                                        {QPointF(1, 2), QPointF(3, 4)});
    // Addition has two float inputs and scores 200 + 75 + 75 = 350, Absolute 200 + 75 = 275,
    // Concatenate 190 and Print 180. The starred rows follow these scores, and the same nodes
    // appear again under their categories. The categories keep that order too, Math, Text, Debug,
    // with Timing last, instead of the alphabetical one.
    QCOMPARE(rows_of(menu),
             QStringList({QString::fromUtf8(">\u2795 Create variable\u2026"), "[Relevance]",
                          QString::fromUtf8("\u2605 Addition"), QString::fromUtf8("\u2605 Absolute"),
                          QString::fromUtf8("\u2605 Concatenate"), QString::fromUtf8("\u2605 Print"), "[Math]",
                          "Addition", "Absolute", "[Text]", "Concatenate", "[Debug]", "Print", "[Timing]", "Wait"}));
    QListWidgetItem* create = menu->node_list_widget()->item(0);
    // The row is recognised by this value in its user data, not by its visible text.
    QCOMPARE(create->data(Qt::UserRole).toString(), QString("__create_variable__"));
    QCOMPARE(create->foreground().color(), QColor("#00ff88"));
    QCOMPARE(menu->intermediate_points(), QList<QPointF>({QPointF(1, 2), QPointF(3, 4)}));
  }

  // Two conditions have to hold. The port's category is "parameters" or "outputs", and the search
  // text, trimmed and without regard to case, is a beginning of "create variable". So "  CREATE
  // Var " counts, while "variable" is only its end and "create variablex" is too long. "cr" would
  // fit, but not with an "exit" port.
  void variable_row_follows_the_port_and_the_search_text() {
    struct Case {
      const char* category;  // source port category, "" for none
      QString text;
      bool offered;
    };
    const Case cases[] = {
        {"parameters", "", true},        {"outputs", "", true},         {"outputs", "c", true},
        {"outputs", "  CREATE Var ", true}, {"outputs", "create variable", true},
        {"outputs", "variable", false},  {"outputs", "create variablex", false}, {"outputs", "pr", false},
        {"entry", "", false},            {"exit", "cr", false},         {"", "", false},
    };
    for (const auto& c : cases) {
      Canvas canvas;
      std::shared_ptr<PaletteSourcePort> port;
      // An empty category stands for no port at all, which also turns the context mode off in the
      // next line.
      if (*c.category) port = std::make_shared<Port>("Result", c.category, "int");
      auto* menu = new SearchableNodeMenu(0, 0, &canvas, port != nullptr, "", "", port);
      menu->search_bar()->setText(c.text);
      // The count is tested first because item(0) is null in an empty list.
      const bool offered = menu->node_list_widget()->count() > 0 &&
                           menu->node_list_widget()->item(0)->data(Qt::UserRole).toString() == "__create_variable__";
      QVERIFY2(offered == c.offered, qPrintable(QString(c.category) + " '" + c.text + "'"));
    }
  }

  // The variable row compares the trimmed text, while the node filter receives it with its spaces.
  // One search text has to satisfy both here.
  void filter_gets_the_untrimmed_text() {
    json nodes = small_catalogue();
    // Two spaces stand before "create", so "  CREATE Var" is found in this name as typed, ignoring
    // case.
    nodes.push_back({{"name", "Odd  create var name"}, {"type", "default.misc.odd"}});
    // Replaces the catalogue from init() for this test. It is declared before the canvas, so the
    // canvas and its palette are destroyed first.
    CatalogueScope scope(nodes);
    Canvas canvas;
    auto* menu = new SearchableNodeMenu(0, 0, &canvas, true, "", "", std::make_shared<Port>("R", "outputs", "int"));
    menu->search_bar()->setText("  CREATE Var");
    QCOMPARE(rows_of(menu), QStringList({QString::fromUtf8(">\u2795 Create variable\u2026"), "[Misc]",
                                         "Odd  create var name"}));
    // The odd name goes on with " name" after "create var", so it no longer matches and the
    // variable row stands alone.
    menu->search_bar()->setText("create variable");
    QCOMPARE(rows_of(menu), QStringList({QString::fromUtf8(">\u2795 Create variable\u2026")}));
    menu->search_bar()->setText("zzz");
    QCOMPARE(rows_of(menu), QStringList({"[No node matches \"zzz\"]"}));
    // The message is not a selectable row, so nothing may be current.
    QCOMPARE(menu->node_list_widget()->currentRow(), -1);
  }

  // The current node is found again by what it is, not by its row number: Addition is at row 4 at
  // first, at row 2 after "a" and at row 1 after "ad".
  void search_keeps_the_current_definition() {
    Canvas canvas;
    auto* menu = new SearchableNodeMenu(0, 0, &canvas);
    menu->node_list_widget()->setCurrentRow(4);  // Addition
    menu->search_bar()->setText("a");
    QCOMPARE(rows_of(menu), QStringList({"[Math]", "Absolute", ">Addition", "[Text]", "Concatenate",
                                         "[Timing]", "Wait"}));
    menu->search_bar()->setText("ad");
    QCOMPARE(rows_of(menu), QStringList({"[Math]", ">Addition"}));
    // No name has an "x", so the current node is lost here and clearing the text cannot bring
    // Addition back.
    menu->search_bar()->setText("x");
    QCOMPARE(rows_of(menu), QStringList({"[No node matches \"x\"]"}));
    menu->search_bar()->setText("");
    QCOMPARE(rows_of(menu).at(1), QString(">Print"));  // nothing to restore: the first node row
  }

  // The variable row is current from the start. "c" is still a beginning of "create variable", so
  // the mark stays there although Concatenate matches too. "co" is not, so the row disappears and
  // the first node row takes over.
  void variable_row_stays_current_while_it_matches() {
    Canvas canvas;
    auto* menu = new SearchableNodeMenu(0, 0, &canvas, true, "", "", std::make_shared<Port>("R", "outputs", "int"));
    menu->search_bar()->setText("c");
    QCOMPARE(rows_of(menu).at(0), QString::fromUtf8(">\u2795 Create variable\u2026"));
    menu->search_bar()->setText("co");  // ends the prefix, Concatenate matches
    QCOMPARE(rows_of(menu), QStringList({"[Text]", ">Concatenate"}));
  }

  // The same name can stand in the list several times: starred under Relevance, under its own
  // category, and from a second definition with another type. After a search the topmost of them
  // becomes current, even if a lower one was before.
  void restoring_by_name_takes_the_upper_copy() {
    json nodes = small_catalogue();
    nodes.push_back({{"name", "Addition"}, {"type", "default.other.addition"}});
    CatalogueScope scope(nodes);
    Canvas canvas;
    // The context mode is on but there is no port, so no variable row precedes the Relevance
    // header.
    auto* menu = new SearchableNodeMenu(0, 0, &canvas, true, "default.mandatory.get", "", nullptr);
    // Rows: [Relevance], ★ Absolute, ★ Addition, ★ Concatenate, ★ Print, [Math], ...
    int in_category = -1;  // the unmarked copy under MATH
    // The starred copy has a different text and is passed over. The loop ends at the first hit,
    // because in_category is then no longer negative.
    for (int row = 0; row < menu->node_list_widget()->count() && in_category < 0; ++row)
      if (menu->node_list_widget()->item(row)->text() == "Addition") in_category = row;
    menu->node_list_widget()->setCurrentRow(in_category);
    QCOMPARE(menu->node_list_widget()->currentItem()->text(), QString("Addition"));
    menu->search_bar()->setText("Add");
    QCOMPARE(rows_of(menu), QStringList({"[Relevance]", QString::fromUtf8(">\u2605 Addition"), "[Math]",
                                         "Addition", "[Other]", "Addition"}));
  }

  // setCurrentRow() accepts a header although it is disabled, so the palette has to move on by
  // itself. It continues in the direction of the move, judged from the previous row: 1 to 2 ends
  // at 3, but 4 to 2 ends at 1. If that direction has no node row left, it turns round.
  void current_row_skips_headers() {
    Canvas canvas;
    auto* menu = new SearchableNodeMenu(0, 0, &canvas);
    QListWidget* list = menu->node_list_widget();
    // Rows: 0 [DEBUG], 1 Print, 2 [MATH], 3 Absolute, 4 Addition, 5 [TEXT], ...
    list->setCurrentRow(1);
    list->setCurrentRow(2);  // moving down onto a header
    QCOMPARE(list->currentRow(), 3);
    list->setCurrentRow(0);  // moving up onto the top header: nothing above
    QCOMPARE(list->currentRow(), 1);
    list->setCurrentRow(4);
    list->setCurrentRow(2);  // moving up onto a header
    QCOMPARE(list->currentRow(), 1);
    list->setCurrentRow(-1);
    list->setCurrentRow(5);  // from no row counts as moving down
    QCOMPARE(list->currentRow(), 6);
  }

  // A palette opened without a port can be given one later. The value type comes from the port,
  // the node type stays empty, and the text already typed is kept.
  void set_source_port_switches_into_context_mode() {
    Canvas canvas;
    auto* menu = new SearchableNodeMenu(5, 6, &canvas);
    menu->search_bar()->setText("a");
    const auto port = std::make_shared<Port>("Out", "outputs", "float");
    menu->set_source_port(port, {QPointF(7, 8)});
    QVERIFY(menu->node_filter().context_sensitive);
    QCOMPARE(menu->node_filter().source_port_logic, std::shared_ptr<PaletteSourcePort>(port));
    QCOMPARE(menu->node_filter().source_port_type, std::string("float"));
    QVERIFY(menu->node_filter().source_node_type.empty());
    QCOMPARE(menu->search_bar()->placeholderText(), QString("Search nodes (context: Out)..."));
    QCOMPARE(menu->search_bar()->text(), QString("a"));
    QCOMPARE(menu->intermediate_points(), QList<QPointF>({QPointF(7, 8)}));
    // Neither a name nor a value type is available now, so the placeholder falls back to
    // "unknown".
    menu->set_source_port(std::make_shared<Port>("", "outputs", ""));
    QCOMPARE(menu->intermediate_points(), QList<QPointF>({QPointF(7, 8)}));  // kept without new ones
    QCOMPARE(menu->search_bar()->placeholderText(), QString("Search nodes (context: unknown)..."));
    // "a" had made Absolute current. Clearing the text brings in the variable row at the top, but
    // the mark stays on Absolute.
    menu->search_bar()->setText("");  // Absolute stays current below the new row
    QCOMPARE(rows_of(menu).mid(0, 2), QStringList({QString::fromUtf8("\u2795 Create variable\u2026"), "[Debug]"}));
    QCOMPARE(menu->node_list_widget()->currentItem()->text(), QString("Absolute"));
  }

  // The canvas asks was_item_selected() from within the closing call, so the palette has to be
  // alive then and its answer already settled: false after Escape, true after Return. The canvas
  // then drops its pointer, before the object is deleted.
  void every_closing_tells_the_canvas() {
    Canvas canvas;
    // The guarded pointer shows afterwards that the palette really was deleted and not just
    // hidden.
    QPointer<SearchableNodeMenu> escaped = new SearchableNodeMenu(0, 0, &canvas);
    escaped->show_menu(QPoint(0, 0));
    QTest::keyClick(escaped->search_bar(), Qt::Key_Escape);
    QCOMPARE(canvas.closings, std::vector<bool>({false}));
    QCOMPARE(canvas.open_menu, nullptr);
    // Closing only schedules the deletion; this carries it out.
    flush_deletions();
    QVERIFY(escaped.isNull());

    QPointer<SearchableNodeMenu> chosen = new SearchableNodeMenu(0, 0, &canvas);
    chosen->show_menu(QPoint(0, 0));
    QTest::keyClick(chosen->search_bar(), Qt::Key_Return);
    QCOMPARE(canvas.closings, std::vector<bool>({false, true}));
    QCOMPARE(canvas.open_menu, nullptr);
    flush_deletions();
    QVERIFY(chosen.isNull());

    // A parent that is no canvas is neither registered nor told.
    QWidget plain;
    QPointer<SearchableNodeMenu> loose = new SearchableNodeMenu(0, 0, &plain);
    // Stays null when the parent does not implement the host interface, so closing has nobody to
    // tell and still deletes the palette.
    QCOMPARE(loose->grid_view(), nullptr);
    loose->close();
    flush_deletions();
    QVERIFY(loose.isNull());
  }

  void style_sheet_from_the_theme_record() {
    // A copy of the record, so the changes below do not reach other palettes.
    json menu = SearchableNodeMenu::menu_json();
    menu["font_family"] = {"Inter", "DejaVu Sans"};
    menu["border_radius"] = 8;
    menu["search_bar"]["padding_v"] = 6;
    // A whole number beside a fraction: 6 has to come out as "6px" without decimals, and 10.5 has
    // to keep its own.
    menu["search_bar"]["padding_h"] = 10.5;
    // The header's text colour may be missing; the sheet then uses #a1a1aa, as checked below.
    menu["header"].erase("text_color");
    const QString sheet = SearchableNodeMenu::style_sheet_for(menu, "X");
    QVERIFY(sheet.startsWith("X {\n    background-color: " +
                             QString::fromStdString(menu["background_color"].get<std::string>()) + ";\n"));
    QVERIFY(sheet.contains("border-radius: 8px;"));
    QVERIFY(sheet.contains("padding: 6px 10.5px;"));
    QVERIFY(sheet.contains("font-family: \"Inter\", \"DejaVu Sans\";"));
    QVERIFY(sheet.contains("::item:!enabled {\n    background: transparent;\n    border: none;\n"
                           "    color: #a1a1aa;"));
    QVERIFY(sheet.contains("/* Header Styling (Disabled Items) */"));
    QVERIFY(sheet.contains("/* Node Item Styling (Enabled Items - Card Look) */"));
    // Counts the rules by their opening braces, so adding or dropping a rule means changing this
    // number.
    QCOMPARE(sheet.count(" {\n"), 12);
    menu["font_family"] = {"Solo"};
    // A colour in rgba() form is passed through as written.
    menu["header"]["text_color"] = "rgba(1, 2, 3, 0.5)";
    const QString one = SearchableNodeMenu::style_sheet_for(menu, "X");
    QVERIFY(one.contains("font-family: \"Solo\";"));
    QVERIFY(one.contains("color: rgba(1, 2, 3, 0.5);"));
    // A missing section is an error, unlike the header's missing text colour, which has a
    // fallback.
    menu.erase("list_widget");
    QVERIFY_THROWS_EXCEPTION(theme::ThemeKeyError, SearchableNodeMenu::style_sheet_for(menu, "X"));
  }
};

QUORVEL_PLAIN_QTEST_MAIN(NodeMenuListTest)
#include "node_menu_list_test.moc"
