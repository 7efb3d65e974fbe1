// The theme editor inside the assembled editor, driven as a user drives it:
// Configuration > "Appearance Settings..." from the menu bar, a page chosen
// in the dialog's sidebar, colours picked in the colour dialog, values typed
// into fields, Apply / Cancel / a saved theme's double click. Every item on
// every open tab follows an applied theme at once: the ports' inline editors
// (colours and scrub step), field editors, port-group headers, wires (which
// stay on their ports when the ports move), sidebar rows and the properties
// panel; a cancelled edit reaches neither the canvas nor the theme file.

#include <QLineEdit>
#include <QColorDialog>
#include <QClipboard>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <fstream>
#include <regex>
#include <QDir>
#include <algorithm>
#include <map>
#include <QDialogButtonBox>
#include <QGraphicsRectItem>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include "core/connection.h"
#include "core/undo_commands.h"
#include "editor_fixture.h"
#include "ui/graph/painted_label.h"
#include "foundation/constants.h"
#include "json_compare.h"
#include "private_environment.h"
#include "qt_test_main.h"
#include "../ui/ui_test_support.h"
#include "services/plugin_installer.h"
#include "ui/appearance/appearance_window.h"
#include "ui/graph/connection_ui.h"
#include "ui/graph/field_ui.h"
#include "ui/graph/node_ui.h"
#include "ui/graph/port_group_ui.h"
#include "ui/node_widgets/base.h"
#include "ui/node_widgets/numeric_widget.h"
#include "ui/sidebar/custom_line_edit.h"
#include "ui/sidebar/variable_ui.h"
#include "ui/shell/top_app_menu.h"

using namespace quorvel;
using namespace quorvel::ui;
using namespace quorvel::ui::editor_test;

using quorvel::testing::read_text;
using quorvel::testing::each_box;
using quorvel::testing::when_box;

namespace {

// A node of the test's own: an editable int and text parameter, two
// parameters in a port group, an int field, one output.
json styled_definition() {
  return json::parse(R"({
    "id": 9200, "name": "Styled", "type": "default.tests.styled", "category": "Tests",
    "main_input": true, "main_output": true,
    "parameters": [
      {"name": "Count", "type": "int", "data_structure": "single", "authorized_types": ["int"],
       "editable": true, "editable_default": 3},
      {"name": "A", "type": "int", "data_structure": "single", "authorized_types": ["int"]},
      {"name": "B", "type": "int", "data_structure": "single", "authorized_types": ["int"]},
      {"name": "Text", "type": "string", "data_structure": "single", "authorized_types": ["string"],
       "editable": true}
    ],
    "fields": [{"name": "Steps", "display_name": "Steps", "type": "int", "default": 4}],
    "outputs": [{"name": "Out", "type": "string", "data_structure": "single", "authorized_types": ["string"]}],
    "port_groups": [{"name": "G", "port_side": "parameters", "collapsed": false, "members": ["A", "B"]}]
  })");
}

ValuePath path_of(std::initializer_list<const char*> keys) {
  ValuePath path;
  for (const char* key : keys) path.emplace_back(std::string(key));
  return path;
}

const ValuePath EDITOR_BG = path_of({"components", "node_graph", "node", "field", "editor_defaults", "bg_color"});
const ValuePath SCRUB_STEP = path_of({"components", "node_graph", "node", "field", "editor_int", "scrub_step"});
const ValuePath GROUP_BG = path_of({"components", "node_graph", "node", "port_group", "header_background"});
const ValuePath LABEL_SIZE = path_of({"components", "node_graph", "node", "port", "label", "font_size"});
const ValuePath ROW_TEXT = path_of({"components", "sidebar", "variable", "text_color"});
const ValuePath PANEL_HEADER = path_of({"components", "panels", "details", "header", "background_color"});
const ValuePath GRID_BACKGROUND = path_of({"components", "node_graph", "grid", "background_color"});
const ValuePath GRID_LINES = path_of({"components", "node_graph", "grid", "line_color"});
const ValuePath WINDOW_BACKGROUND = path_of({"components", "main_window", "background_color"});
const ValuePath SHADOWS = path_of({"components", "node_graph", "rendering", "enable_shadows"});
const ValuePath BAND_BORDER = path_of({"components", "node_graph", "selection_rectangle", "rect_border_color"});
const ValuePath BAND_FILL = path_of({"components", "node_graph", "selection_rectangle", "rect_color"});
const ValuePath NODE_COLOR = path_of({"components", "node_graph", "node", "color"});

std::filesystem::path theme_file() {
  const char* settings = std::getenv("QUORVEL_SETTINGS_DIR");
  if (!settings) throw std::runtime_error("QUORVEL_SETTINGS_DIR is not set");
  return std::filesystem::path(settings) / "theme.json";
}

// Shows the page and the scroll position where `widget` lies, with the
// sidebar row a user clicks.
void reveal(AppearanceWindow& dialog, QWidget* widget) {
  QStackedWidget* pages = dialog.stacked_widget();
  for (int index = 0; index < pages->count(); ++index) {
    if (!pages->widget(index)->isAncestorOf(widget)) continue;
    QListWidget* sidebar = dialog.sidebar_list();
    const QRect row = sidebar->visualItemRect(sidebar->item(index));
    QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, row.center());
    QTRY_COMPARE(pages->currentIndex(), index);
    auto* scroll = pages->widget(index)->findChild<QScrollArea*>();
    if (scroll) scroll->ensureWidgetVisible(widget, 20, 40);
    Editor::settle();
    return;
  }
  QFAIL("the editor is on no page");
}

// A colour picked for the button of `path`: the button clicked, the colour
// typed into the colour dialog's HTML field, OK clicked.
void pick(AppearanceWindow& dialog, const ValuePath& path, const QColor& colour) {
  auto* button = qobject_cast<ColorButton*>(dialog.find_editor(path));
  QVERIFY(button);
  reveal(dialog, button);
  bool picked = false;
  each_box(&dialog, [&picked, colour](QWidget* box) {
    auto* colours = qobject_cast<QColorDialog*>(box);
    if (!colours) {
      box->close();
      return false;
    }
    for (auto* field : colours->findChildren<QLineEdit*>()) {
      if (!field->text().startsWith('#')) continue;
      field->setFocus();
      field->selectAll();
      QTest::keyClicks(field, colour.name());
    }
    auto* buttons = colours->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    picked = true;
    return true;
  });
  QTest::mouseClick(button, Qt::LeftButton);
  QVERIFY(picked);
}

// A value typed over the field of `path` (select all, type, Return).
void type_into(AppearanceWindow& dialog, const ValuePath& path, const QString& text) {
  auto* field = qobject_cast<QLineEdit*>(dialog.find_editor(path));
  QVERIFY(field);
  reveal(dialog, field);
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(field, text);
  QTest::keyClick(field, Qt::Key_Return);
}

QString shown(AppearanceWindow& dialog, const ValuePath& path) {
  QWidget* editor = dialog.find_editor(path);
  if (auto* button = qobject_cast<ColorButton*>(editor)) return button->color();
  if (auto* field = qobject_cast<QLineEdit*>(editor)) return field->text();
  return "<no editor>";
}

NodeEditorWidget* port_editor(const NodePtr& node, const std::string& name) {
  auto* item = dynamic_cast<PortUI*>(item_of(*node->get_parameter_by_name(name)));
  return item ? item->editor_widget() : nullptr;
}

NodeEditorWidget* field_editor(const NodePtr& node) {
  auto* item = dynamic_cast<FieldUI*>(item_of(*node->ports().fields.at(0)));
  return item ? item->editor_widget() : nullptr;
}

QColor header_colour(const NodePtr& node) {
  auto* group = dynamic_cast<PortGroupUI*>(node->find_port_group("G")->group_ui);
  PortGroupHeader* header = group->header();
  QImage image(header->size().toSize(), QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  header->paint(&painter, nullptr, nullptr);
  painter.end();
  // The colour most of the header is filled with.
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  auto most = std::max_element(counts.begin(), counts.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == counts.end() ? QColor() : QColor::fromRgba(most->first);
}

// The pen and brush colours of the rubber band a left drag over the empty
// canvas draws, read while the button is still held.
std::pair<QColor, QColor> band_colours(Editor& editor) {
  const QPoint from = editor.empty_pos() - QPoint(120, 100);
  const QPoint to = editor.empty_pos();
  editor.press_and_move(from, to, to);
  QGraphicsRectItem* band = nullptr;
  for (QGraphicsItem* item : editor.canvas().scene()->items())
    if (auto* rect = qgraphicsitem_cast<QGraphicsRectItem*>(item); rect && rect->zValue() == 100) band = rect;
  std::pair<QColor, QColor> colours;
  if (band) colours = {band->pen().color(), band->brush().color()};
  editor.end_hold(to);
  return colours;
}

// The texts of the message box that comes next (over `except`), answered
// with a click on its OK.
void answer_next_box(QWidget* except, QString* seen) {
  when_box(except, [seen](QWidget* box) {
    for (auto* label : box->findChildren<QLabel*>()) *seen += label->text() + "\n";
    for (auto* button : box->findChildren<QPushButton*>())
      if (button->text() == "OK") return QTest::mouseClick(button, Qt::LeftButton);
    box->close();
  });
}

// The "Saved Themes" page, chosen in the dialog's sidebar.
void open_saved_themes(AppearanceWindow& dialog) {
  QListWidget* sidebar = dialog.sidebar_list();
  const QRect saved_row = sidebar->visualItemRect(sidebar->item(sidebar->count() - 1));
  QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, saved_row.center());
  QTRY_COMPARE(dialog.stacked_widget()->currentIndex(), sidebar->count() - 1);
}

// The row of the theme list whose text holds `search`, found by typing it
// into the list's search field.
QListWidgetItem* search_theme(AppearanceWindow& dialog, const QString& search) {
  QTest::mouseClick(dialog.theme_search(), Qt::LeftButton);
  QTest::keyClick(dialog.theme_search(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(dialog.theme_search(), search);
  QListWidget* list = dialog.themes_list();
  for (int i = 0; i < list->count(); ++i)
    if (!list->item(i)->isHidden()) return list->item(i);
  return nullptr;
}

// A double click on a row of the theme list, as Qt sees one from the mouse.
void double_click(QListWidget* list, QListWidgetItem* item) {
  const QPoint at = list->visualItemRect(item).center();
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at, 0);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
}

// The shipped theme with the member at `pointer` (a JSON pointer) set to
// `value`, as a theme file's text.
std::string shipped_with(const std::string& original, const char* pointer, const json& value) {
  json theme = json::parse(original);
  if (std::string(pointer).empty())
    theme = value;
  else
    theme[json::json_pointer(pointer)] = value;
  return theme.dump(2);
}

bool near(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
}

// The shown canvas's pixels: the middle of an empty grid cell near the
// viewport's bottom-right corner, and the points of the two grid lines (a
// minor and a major one) that pass left of it.
struct GridPixels {
  QColor cell, minor_line, major_line;
};
GridPixels grid_pixels(Editor& editor) {
  GridView& canvas = editor.canvas();
  canvas.viewport()->repaint();
  const QImage shown = canvas.viewport()->grab().toImage();
  const QPointF far = canvas.mapToScene(editor.empty_pos());
  const double spacing = canvas.grid_spacing();
  // A cell whose left edge is a minor line, in the fourth column after a
  // major line.
  const double major_x = std::floor(far.x() / (5 * spacing)) * 5 * spacing;
  const double y = std::floor(far.y() / spacing) * spacing + spacing / 2;
  auto at = [&](QPointF scene, int spread) {
    // A line falls between two device pixels: the pixel most unlike the
    // cell's colour within `spread` of the point.
    const QPoint centre = canvas.mapFromScene(scene);
    const QColor cell = shown.pixelColor(canvas.mapFromScene(QPointF(major_x + 3.5 * spacing, y)));
    QColor best = shown.pixelColor(centre);
    auto distance = [&](const QColor& c) {
      return std::abs(c.red() - cell.red()) + std::abs(c.green() - cell.green()) + std::abs(c.blue() - cell.blue());
    };
    for (int dx = -spread; dx <= spread; ++dx)
      if (distance(shown.pixelColor(centre + QPoint(dx, 0))) > distance(best)) best = shown.pixelColor(centre + QPoint(dx, 0));
    return best;
  };
  return {shown.pixelColor(canvas.mapFromScene(QPointF(major_x + 3.5 * spacing, y))),
          at(QPointF(major_x + 3 * spacing, y), 1), at(QPointF(major_x, y), 1)};
}

}  // namespace

class EditorAppearanceTest : public QObject {
  Q_OBJECT

  std::unique_ptr<testing::PrivateEnvironment> environment_;
  std::string original_theme_;
  std::unique_ptr<Editor> editor;

  // Runs `act` on the theme editor once Configuration > "Appearance
  // Settings..." of the menu bar has opened it; returns when it closed.
  void in_theme_editor(std::function<void(AppearanceWindow&)> act) {
    bool ran = false;
    // Any other box that comes up first is closed, and the watch goes on.
    each_box(nullptr, [&](QWidget* box) {
      auto* dialog = qobject_cast<AppearanceWindow*>(box);
      if (!dialog || dialog != editor->window().appearance_window()) {
        box->close();
        return false;
      }
      // A dialog that never shows fails in what the step does with it.
      (void)QTest::qWaitForWindowExposed(dialog);
      // A box over it that no step waits for (a Return typed into a field
      // clicks the dialog's default button) would hold up the next step.
      quorvel::testing::UnawaitedBoxCloser stray_boxes(dialog);
      act(*dialog);
      ran = true;
      if (dialog->isVisible()) QTest::mouseClick(dialog->close_btn(), Qt::LeftButton);
      return true;
    });
    Editor::choose_in_menu({"Appearance Settings..."});
    QToolButton* configuration = editor->window().menu_bar()->menu_bar()->get_menu_button("Configuration");
    QVERIFY(configuration);
    QTest::mouseClick(configuration, Qt::LeftButton);
    QTRY_VERIFY(ran);
    QTRY_VERIFY(!editor->window().appearance_window()->isVisible());
    Editor::settle();
  }

 private Q_SLOTS:
  void initTestCase() {
    // The settings folder outlives a run: every run starts from the theme
    // the program ships its settings with.
    original_theme_ = read_text(constants().QUORVEL_PATH / "config" / "project_configuration" / "theme.json");
    QVERIFY(!original_theme_.empty());
    environment_ = std::make_unique<testing::PrivateEnvironment>();
    set_plugin_installer_layout(environment_->layout);
  }
  void cleanupTestCase() {
    set_plugin_installer_layout(std::nullopt);
    std::ofstream(theme_file(), std::ios::binary | std::ios::trunc) << original_theme_;
  }
  void init() {
    // Each test starts from the shipped theme.
    std::ofstream(theme_file(), std::ios::binary | std::ios::trunc) << original_theme_;
    DataManager::clear_cache();
    editor = std::make_unique<Editor>();
    QVERIFY(editor->exposed());
  }
  void cleanup() { editor.reset(); }

  void one_apply_restyles_every_item_on_every_tab() {
    MainWindow& window = editor->window();
    // Two tabs, each with a node whose ports, field and group have items;
    // on the first a wire into a parameter below the group.
    std::vector<NodePtr> nodes;
    nodes.push_back(editor->canvas().create_node(styled_definition(), 100, 100));
    NodePtr source = editor->canvas().create_node(styled_definition(), -300, 100);
    create_connection_with_undo(source->get_output_by_name("Out"), nodes[0]->get_parameter_by_name("Text"));
    window.add_new_tab("Second");
    Editor::settle();
    nodes.push_back(editor->canvas().create_node(styled_definition(), 50, 50));
    editor->tabs().setCurrentIndex(0);
    Editor::settle();
    editor->sidebar().add_variable_frame();
    VariableUI* row = editor->sidebar().row_of(editor->sidebar().get_all_variables().at(0));
    editor->details().set_selected_element(DetailElement::node(nodes[0]));
    for (const auto& node : nodes) {
      QVERIFY(port_editor(node, "Count"));
      QVERIFY(field_editor(node));
      QVERIFY(node->find_port_group("G")->group_ui);
    }
    const QColor header_before = header_colour(nodes[0]);
    const PortPtr text_port = nodes[0]->get_parameter_by_name("Text");
    const QPointF port_before = ConnectionUI::get_port_center(text_port.get());
    ConnectionUI* wire = ConnectionUI::of(*text_port->connections().at(0));
    QVERIFY(wire);

    QString feedback;
    in_theme_editor([&](AppearanceWindow& dialog) {
      pick(dialog, EDITOR_BG, QColor("#401080"));
      type_into(dialog, SCRUB_STEP, "5");
      pick(dialog, GROUP_BG, QColor("#208040"));
      type_into(dialog, LABEL_SIZE, "22px");
      pick(dialog, ROW_TEXT, QColor("#c08000"));
      pick(dialog, PANEL_HEADER, QColor("#224466"));
      QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton);
      feedback = dialog.apply_btn()->text();
    });
    QCOMPARE(feedback, QString::fromUtf8("\u2713 Applied!"));
    // The theme file holds the edits.
    const json written = json::parse(read_text(theme_file()));
    auto at = [&](const ValuePath& path) { return *AppearanceWindow::_get_value_from_path(written, path); };
    JSON_COMPARE(at(EDITOR_BG), json("#401080"));
    JSON_COMPARE(at(SCRUB_STEP), json(5));
    JSON_COMPARE(at(LABEL_SIZE), json("22px"));

    for (const auto& node : nodes) {
      NodeEditorWidget* port = port_editor(node, "Count");
      QCOMPARE(port->bg_color, QString("#401080"));
      QCOMPARE(qobject_cast<NumericEditorWidget*>(port)->scrub_step(), 5.0);
      NodeEditorWidget* field = field_editor(node);
      QCOMPARE(field->bg_color, QString("#401080"));
      QCOMPARE(qobject_cast<NumericEditorWidget*>(field)->scrub_step(), 5.0);
      // Drawn translucent over white: tinted the way #208040 is.
      const QColor header = header_colour(node);
      QVERIFY2(header != header_before && header.green() > header.blue() && header.blue() > header.red(),
               qPrintable(header.name()));
      auto* label = dynamic_cast<PortUI*>(item_of(*node->get_parameter_by_name("Text")))->label_item();
      QVERIFY(label->look().style_sheet.contains("font-size: 22px"));
    }
    // The larger labels moved the port; the wire still ends on it.
    const QPointF port_after = ConnectionUI::get_port_center(text_port.get());
    QVERIFY2(port_after.y() > port_before.y() + 2, "the theme edit did not move the port");
    const QPainterPath drawn = wire->path();
    wire->update_path();
    QCOMPARE(drawn, wire->path());
    QVERIFY(QLineF(wire->path().pointAtPercent(1.0), port_after).length() < 1.0);
    // Sidebar row and properties panel.
    QVERIFY2(row->name_edit()->styleSheet().contains("color: #c08000"), qPrintable(row->name_edit()->styleSheet()));
    // The colour as the dialog wrote it (the picked colour keeps the
    // value's transparency).
    const QString panel_header = QString::fromStdString(at(PANEL_HEADER).get<std::string>());
    QVERIFY2(panel_header.contains("34, 68, 102") || panel_header == "#224466", qPrintable(panel_header));
    QVERIFY2(editor->details().header_frame()->styleSheet().contains("background-color: " + panel_header),
             qPrintable(editor->details().header_frame()->styleSheet()));
  }

  // A band drawn before the Apply and one drawn after it: the second takes
  // the applied colours, as the node on the canvas does, without a restart.
  void an_apply_reaches_the_rubber_band_and_the_nodes_at_once() {
    NodePtr node = editor->canvas().create_node(styled_definition(), 0, 0);
    Editor::settle();
    auto* item = dynamic_cast<NodeUI*>(editor->item_of(*node));
    QVERIFY(item);
    const auto [border_before, fill_before] = band_colours(*editor);
    QCOMPARE(border_before, QColor("#22d3ee"));
    QCOMPARE(fill_before.rgb(), QColor(34, 211, 238).rgb());
    QCOMPARE(item->painter().default_bg_color(), QColor("#2b2b31"));

    in_theme_editor([&](AppearanceWindow& dialog) {
      pick(dialog, BAND_BORDER, QColor("#ff8000"));
      pick(dialog, BAND_FILL, QColor("#00ff40"));
      pick(dialog, NODE_COLOR, QColor("#803020"));
      QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton);
    });
    const auto [border_after, fill_after] = band_colours(*editor);
    QCOMPARE(border_after, QColor("#ff8000"));
    QCOMPARE(fill_after.rgb(), QColor("#00ff40").rgb());
    // The fill keeps the theme's transparency.
    QVERIFY2(std::abs(fill_after.alphaF() - 0.12) < 0.01, qPrintable(QString::number(fill_after.alphaF())));
    QCOMPARE(item->painter().default_bg_color(), QColor("#803020"));
  }

  // Every node type of the catalogue, on the tab shown and on one behind it:
  // an Apply that changes nothing leaves each its size.
  void an_apply_that_changes_nothing_leaves_every_node_its_size() {
    std::vector<std::pair<NodePtr, QSizeF>> placed;
    auto place_catalogue = [&] {
      double x = 0;
      for (const auto& record : DataManager::get_data(data_keys::NODES)->at("nodes")) {
        NodePtr node = editor->canvas().create_node(record, x, 0);
        x += 400;
        QVERIFY(node);
        Editor::settle(1);
        auto* item = dynamic_cast<QGraphicsWidget*>(editor->item_of(*node));
        QVERIFY2(item, record.value("type", "").c_str());
        placed.emplace_back(node, item->size());
      }
    };
    place_catalogue();
    editor->window().add_new_tab("Second");
    Editor::settle();
    place_catalogue();
    editor->tabs().setCurrentIndex(0);
    Editor::settle();

    in_theme_editor([](AppearanceWindow& dialog) { QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton); });
    for (const auto& [node, size] : placed) {
      auto* item = dynamic_cast<QGraphicsWidget*>(node->view());
      QVERIFY(item);
      QVERIFY2(item->size() == size, qPrintable(QString::fromStdString(node->node_type()) + ": " +
                                                QString::number(item->size().width()) + " x " +
                                                QString::number(item->size().height())));
    }
  }

  // The grid's Background fills the canvas and its Line Color draws the
  // lines, on the tab shown, on one opened before and on one opened after
  // the Apply; the window's Background shows at once.
  void each_colour_setting_paints_what_its_label_names() {
    MainWindow& window = editor->window();
    window.add_new_tab("Before");
    Editor::settle();
    editor->click_tab(0);
    const QColor canvas_colour("#803020"), line_colour("#20c040"), window_colour("#305070");
    in_theme_editor([&](AppearanceWindow& dialog) {
      pick(dialog, GRID_BACKGROUND, canvas_colour);
      pick(dialog, GRID_LINES, line_colour);
      pick(dialog, WINDOW_BACKGROUND, window_colour);
      QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton);
    });
    const json written = json::parse(read_text(theme_file()));
    auto at = [&](const ValuePath& path) { return *AppearanceWindow::_get_value_from_path(written, path); };
    JSON_COMPARE(at(GRID_BACKGROUND), json("#803020"));
    JSON_COMPARE(at(GRID_LINES), json("#20c040"));
    JSON_COMPARE(at(WINDOW_BACKGROUND), json("#305070"));

    window.add_new_tab("After");
    Editor::settle();
    for (int tab : {0, 1, 2}) {
      editor->click_tab(tab);
      QTRY_COMPARE(editor->tabs().currentIndex(), tab);
      const GridPixels pixels = grid_pixels(*editor);
      const QString seen = QString("tab %1: cell %2, minor line %3, major line %4")
                               .arg(tab)
                               .arg(pixels.cell.name(), pixels.minor_line.name(), pixels.major_line.name());
      QVERIFY2(near(pixels.cell, canvas_colour), qPrintable(seen));
      // The lines lean to the line colour (antialiased between two pixels),
      // every fifth less.
      for (const QColor& line : {pixels.minor_line, pixels.major_line})
        QVERIFY2(line.green() > canvas_colour.green() + 15 && line.red() < canvas_colour.red(), qPrintable(seen));
      QVERIFY2(pixels.minor_line.green() > pixels.major_line.green(), qPrintable(seen));
    }
    // Between the side panes and below them the window's own background.
    QWidget* central = window.centralWidget();
    const QImage shown = central->grab().toImage();
    const QColor margin = shown.pixelColor(3, shown.height() - 3);
    QVERIFY2(near(margin, window_colour), qPrintable(margin.name()));
  }

  // Apply takes the fields only when each holds a value the theme can take;
  // a switch (True or False) stays a switch.
  void apply_takes_the_fields_only_when_each_was_taken() {
    QString feedback, refusal;
    in_theme_editor([&](AppearanceWindow& dialog) {
      QCOMPARE(shown(dialog, SHADOWS), QString("True"));
      type_into(dialog, SCRUB_STEP, "abc");
      type_into(dialog, SHADOWS, "0");
      answer_next_box(&dialog, &refusal);
      QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton);
      QTRY_VERIFY(!refusal.isEmpty());
      feedback = dialog.apply_btn()->text();
    });
    QVERIFY2(refusal.contains("Scrub Step") && refusal.contains("Enable Shadows"), qPrintable(refusal));
    QVERIFY(!feedback.contains("Applied"));
    QCOMPARE(read_text(theme_file()), original_theme_);

    in_theme_editor([&](AppearanceWindow& dialog) {
      type_into(dialog, SCRUB_STEP, "7");
      type_into(dialog, SHADOWS, "False");
      QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton);
      feedback = dialog.apply_btn()->text();
    });
    QCOMPARE(feedback, QString::fromUtf8("\u2713 Applied!"));
    const json written = json::parse(read_text(theme_file()));
    JSON_COMPARE(*AppearanceWindow::_get_value_from_path(written, SHADOWS), json(false));
    JSON_COMPARE(*AppearanceWindow::_get_value_from_path(written, SCRUB_STEP), json(7));
  }

  // Both file dialogs open in the user's folder.
  void import_and_export_start_in_the_users_folder() {
    QStringList seen;
    in_theme_editor([&](AppearanceWindow& dialog) {
      open_saved_themes(dialog);
      for (QPushButton* button : {dialog.export_btn(), dialog.import_btn()}) {
        bool answered = false;
        when_box(&dialog, [&](QWidget* box) {
          auto* files = qobject_cast<QFileDialog*>(box);
          if (files) seen << files->directory().absolutePath() + " | " + files->selectedFiles().join(",");
          box->close();
          answered = true;
        });
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(answered);
      }
    });
    const QString home = QDir(QDir::homePath()).absolutePath();
    QCOMPARE(seen.size(), 2);
    QVERIFY2(seen[0].startsWith(home + " | ") && seen[0].endsWith(home + "/custom_theme.json"), qPrintable(seen[0]));
    QVERIFY2(seen[1].startsWith(home + " | "), qPrintable(seen[1]));
  }

  void cancelled_edits_reach_neither_the_canvas_nor_the_file() {
    NodePtr node = editor->canvas().create_node(styled_definition(), 0, 0);
    Editor::settle();
    QVERIFY(port_editor(node, "Count"));
    const QString bg_before = port_editor(node, "Count")->bg_color;
    QString shown_colour, shown_step;
    in_theme_editor([&](AppearanceWindow& dialog) {
      shown_colour = shown(dialog, EDITOR_BG);
      shown_step = shown(dialog, SCRUB_STEP);
      pick(dialog, EDITOR_BG, QColor("#ff0000"));
      type_into(dialog, SCRUB_STEP, "9");
      QCOMPARE(shown(dialog, SCRUB_STEP), QString("9"));
      QTest::mouseClick(dialog.cancel_btn(), Qt::LeftButton);
    });
    QCOMPARE(port_editor(node, "Count")->bg_color, bg_before);
    QCOMPARE(read_text(theme_file()), original_theme_);
    // Opened again, the dialog shows the applied values; an Apply writes
    // none of the cancelled edits.
    in_theme_editor([&](AppearanceWindow& dialog) {
      QCOMPARE(shown(dialog, EDITOR_BG), shown_colour);
      QCOMPARE(shown(dialog, SCRUB_STEP), shown_step);
      QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton);
    });
    const json written = json::parse(read_text(theme_file()));
    JSON_COMPARE(*AppearanceWindow::_get_value_from_path(written, EDITOR_BG), json(shown_colour.toStdString()));
    QCOMPARE(port_editor(node, "Count")->bg_color, bg_before);
  }

  // The dialog is built at its first opening, yet starts from the theme the
  // editor started with, not from one the store took since.
  void the_first_opening_shows_the_theme_the_editor_started_with() {
    json later = json::parse(original_theme_);
    const json started = *AppearanceWindow::_get_value_from_path(later, EDITOR_BG);
    const std::string other = started == json("#123456") ? "#654321" : "#123456";
    later["components"]["node_graph"]["node"]["field"]["editor_defaults"]["bg_color"] = other;
    std::string error;
    QVERIFY2(DataManager::update_data(data_keys::THEME, {}, later, &error), error.c_str());
    in_theme_editor([&](AppearanceWindow& dialog) {
      QCOMPARE(shown(dialog, EDITOR_BG).toStdString(), started.get<std::string>());
      JSON_COMPARE(*AppearanceWindow::_get_value_from_path(dialog.original_theme(), EDITOR_BG), started);
    });
  }

  void a_saved_theme_applied_by_double_click_restyles_the_canvas() {
    // A user theme whose editor background differs from the shipped one.
    json theme = json::parse(original_theme_);
    json* bg = &theme;
    for (const auto& step : EDITOR_BG) bg = &(*bg)[std::get<std::string>(step)];
    *bg = "#0a3020";
    const auto user_file = constants().THEMES_PATH / "forest night.json";
    std::ofstream(user_file, std::ios::binary | std::ios::trunc) << theme.dump(2);
    NodePtr node = editor->canvas().create_node(styled_definition(), 0, 0);
    Editor::settle();

    QString shown_after, notice;
    in_theme_editor([&](AppearanceWindow& dialog) {
      QListWidget* sidebar = dialog.sidebar_list();
      const QRect saved_row = sidebar->visualItemRect(sidebar->item(sidebar->count() - 1));
      QTest::mouseClick(sidebar->viewport(), Qt::LeftButton, {}, saved_row.center());
      QTRY_COMPARE(dialog.stacked_widget()->currentIndex(), sidebar->count() - 1);
      dialog.refresh_theme_list();
      QListWidget* list = dialog.themes_list();
      QTest::mouseClick(dialog.theme_search(), Qt::LeftButton);
      QTest::keyClicks(dialog.theme_search(), "forest");
      QListWidgetItem* item = nullptr;
      for (int i = 0; i < list->count(); ++i)
        if (!list->item(i)->isHidden()) item = list->item(i);
      QVERIFY(item);
      const QPoint at = list->visualItemRect(item).center();
      // The "Theme Applied" note, answered with its OK.
      when_box(&dialog, [&notice](QWidget* box) {
        for (auto* label : box->findChildren<QLabel*>()) notice += label->text() + "\n";
        for (auto* button : box->findChildren<QPushButton*>())
          if (button->text() == "OK") return QTest::mouseClick(button, Qt::LeftButton);
        box->close();
      });
      // Press, release, the second press that Qt reports as a double click.
      QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at, 0);
      QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
      QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
      QTRY_COMPARE(shown(dialog, EDITOR_BG), QString("#0a3020"));
      shown_after = shown(dialog, EDITOR_BG);
    });
    QCOMPARE(shown_after, QString("#0a3020"));
    QVERIFY2(notice.contains("The theme has been applied."), qPrintable(notice));
    QTRY_COMPARE(port_editor(node, "Count")->bg_color, QString("#0a3020"));
    const json written = json::parse(read_text(theme_file()));
    JSON_COMPARE(*AppearanceWindow::_get_value_from_path(written, EDITOR_BG), json("#0a3020"));
    std::filesystem::remove(user_file);
  }

  // Damaged theme files, imported and opened from the saved themes with real
  // input: each is refused with a box naming what is wrong; nothing is
  // copied, written or applied.
  void damaged_theme_files_are_refused_on_import_and_from_the_list_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("said");  // in the box of both roads
    const std::string shipped = read_text(constants().QUORVEL_PATH / "config" / "project_configuration" / "theme.json");
    auto row = [](const char* name, const std::string& content, const char* said) {
      QTest::newRow(name) << QString::fromStdString(content) << QString(said);
    };
    row("components a number", shipped_with(shipped, "/components", 5),
        "'components' is a number where the theme needs an object");
    row("global a list", shipped_with(shipped, "/global", json::array()),
        "'global' is a list where the theme needs an object");
    row("colors null", shipped_with(shipped, "/global/colors", nullptr),
        "'global.colors' is null where the theme needs an object");
    row("a component as text", shipped_with(shipped, "/components/sidebar", "dark"),
        "'components.sidebar' is a text where the theme needs an object");
    row("a port member as a number", shipped_with(shipped, "/components/node_graph/node/port/label", 11),
        "'components.node_graph.node.port.label' is a number where the theme needs an object");
    row("a metric past int", shipped_with(shipped, "/global/metrics/checkbox_size", 1e300),
        "'global.metrics.checkbox_size' is a number out of range");
    row("a number past the double range",
        std::regex_replace(shipped, std::regex("\"checkbox_size\": [0-9]+"), "\"checkbox_size\": 1e309"),
        "number overflow");
    row("colours the reader cannot read",
        shipped_with(shipped_with(shipped, "/components/node_graph/grid/background_color", "rgba(20, 20, 23, 1.0.0)"),
                     "/components/node_graph/node/color", "#12345"),
        "'components.node_graph.grid.background_color' is \"rgba(20, 20, 23, 1.0.0)\", which is no colour.\n"
        "'components.node_graph.node.color' is \"#12345\", which is no colour.");
    row("a length that is no length", shipped_with(shipped, "/global/fonts/base_size", "13pt"),
        "'global.fonts.base_size' is \"13pt\", which is no length in pixels.");
    row("the document a list", "[]", "File is missing required theme structures.");
    row("the document null", "null", "File is missing required theme structures.");
    row("truncated", shipped.substr(0, shipped.size() / 2), "parse error");
  }
  void damaged_theme_files_are_refused_on_import_and_from_the_list() {
    QFETCH(QString, content);
    QFETCH(QString, said);
    QTemporaryDir elsewhere;
    const std::filesystem::path source = std::filesystem::path(elsewhere.path().toStdString()) / "damaged.json";
    std::ofstream(source, std::ios::binary) << content.toStdString();
    const std::string theme_before = read_text(theme_file());
    const auto imported = constants().THEMES_PATH / "damaged.json";
    std::filesystem::remove(imported);

    QString import_box, list_box;
    json working;
    in_theme_editor([&](AppearanceWindow& dialog) {
      open_saved_themes(dialog);
      working = dialog.theme_data();
      // Import: the path given to the file dialog, then Return.
      when_box(&dialog, [&](QWidget* box) {
        [&] {
          auto* files = qobject_cast<QFileDialog*>(box);
          QVERIFY(files);
          auto* name = files->findChild<QLineEdit*>("fileNameEdit");
          QVERIFY(name);
          // Clicked into, the whole path pasted (typed key by key, each "/"
          // would send the dialog into a folder), then Return.
          QVERIFY(QTest::qWaitForWindowActive(files));
          QTest::mouseClick(name, Qt::LeftButton);
          QTRY_VERIFY(name->hasFocus());
          QApplication::clipboard()->setText(QString::fromStdString(source.string()));
          QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
          QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
          QCOMPARE(name->text(), QString::fromStdString(source.string()));
          answer_next_box(files, &import_box);
          QTest::keyClick(name, Qt::Key_Return);
        }();
        // A step that failed leaves no dialog waiting.
        if (box->isVisible()) static_cast<QDialog*>(box)->reject();
      });
      QTest::mouseClick(dialog.import_btn(), Qt::LeftButton);
      QTRY_VERIFY(!import_box.isEmpty());
      QVERIFY(!std::filesystem::exists(imported));

      // The same file among the saved themes, double-clicked.
      std::ofstream(constants().THEMES_PATH / "damaged_saved.json", std::ios::binary) << content.toStdString();
      dialog.refresh_theme_list();
      QListWidgetItem* item = search_theme(dialog, "Damaged Saved");
      QVERIFY(item);
      answer_next_box(&dialog, &list_box);
      double_click(dialog.themes_list(), item);
      QTRY_VERIFY(!list_box.isEmpty());
      JSON_COMPARE(dialog.theme_data(), working);
      QCOMPARE(dialog.apply_btn()->text(), QString("Apply"));
    });
    std::filesystem::remove(constants().THEMES_PATH / "damaged_saved.json");
    QVERIFY2(import_box.contains(said), qPrintable(import_box));
    QVERIFY2(list_box.contains(said), qPrintable(list_box));
    QVERIFY(!std::filesystem::exists(imported));
    QCOMPARE(read_text(theme_file()), theme_before);
  }

  // Apply checks the working copy before anything is written: a member of
  // the wrong kind is named, the file and the canvas stay as they were.
  void apply_refuses_a_working_copy_with_a_member_of_the_wrong_kind() {
    NodePtr node = editor->canvas().create_node(styled_definition(), 0, 0);
    Editor::settle();
    const QString bg_before = port_editor(node, "Count")->bg_color;
    const std::string theme_before = read_text(theme_file());
    QString box;
    in_theme_editor([&](AppearanceWindow& dialog) {
      pick(dialog, EDITOR_BG, QColor("#ff0000"));
      // The working copy as a script could leave it (set up through the model).
      dialog.update_theme_value(path_of({"components", "node_graph", "node", "title"}), 7);
      answer_next_box(&dialog, &box);
      QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton);
      QTRY_VERIFY(!box.isEmpty());
      QCOMPARE(dialog.apply_btn()->text(), QString("Apply"));
      QTest::mouseClick(dialog.cancel_btn(), Qt::LeftButton);
    });
    QVERIFY2(box.contains("'components.node_graph.node.title' is a number where the theme needs an object"),
             qPrintable(box));
    QCOMPARE(read_text(theme_file()), theme_before);
    QCOMPARE(port_editor(node, "Count")->bg_color, bg_before);
  }

  // A length typed into its text field that the readers cannot read, and a
  // colour a script left unreadable: Apply names both, writes nothing.
  void apply_refuses_colours_and_lengths_the_readers_cannot_read() {
    const std::string theme_before = read_text(theme_file());
    QString box;
    in_theme_editor([&](AppearanceWindow& dialog) {
      const ValuePath base_size = path_of({"global", "fonts", "base_size"});
      auto* field = qobject_cast<QLineEdit*>(dialog.find_editor(base_size));
      QVERIFY(field);
      reveal(dialog, field);
      QTest::mouseClick(field, Qt::LeftButton);
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(field, "13pt");
      QVERIFY(*AppearanceWindow::_get_value_from_path(dialog.theme_data(), base_size) == json("13pt"));
      dialog.update_theme_value(path_of({"components", "node_graph", "grid", "background_color"}),
                                "rgba(20, 20, 23, 1.0.0)");
      answer_next_box(&dialog, &box);
      QTest::mouseClick(dialog.apply_btn(), Qt::LeftButton);
      QTRY_VERIFY(!box.isEmpty());
      QCOMPARE(dialog.apply_btn()->text(), QString("Apply"));
      QTest::mouseClick(dialog.cancel_btn(), Qt::LeftButton);
    });
    QVERIFY2(box.contains("'global.fonts.base_size' is \"13pt\", which is no length in pixels."), qPrintable(box));
    QVERIFY2(box.contains("'components.node_graph.grid.background_color' is \"rgba(20, 20, 23, 1.0.0)\", which is no "
                          "colour."),
             qPrintable(box));
    QCOMPARE(read_text(theme_file()), theme_before);
  }
};

QUORVEL_EDITOR_TEST_MAIN(EditorAppearanceTest)
#include "editor_appearance_test.moc"
