/*
 * Builds and runs the row that stands for one port in a node: a coloured shape in a layout cell, a
 * label and, where allowed, an inline value editor. The port model holds the truth: user edits go
 * to it or onto the undo stack, while set_value, change_type and change_structure bring the row
 * alone up to date. A wire drag lives in current_connection_: the press makes a half-open wire,
 * moves redraw it, and the release discards it before a command creates the lasting one. A change
 * of size is settled from the inside out: the row's layout, the row's own size, then the layouts
 * around it and the node item.
 */
#include "ui/graph/port_ui.h"
#include "ui/graph/canvas_item_work.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/reroute_port_ui.h"

#include <QCursor>
#include <QGraphicsEllipseItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMenu>
#include <QPen>
#include <QPointer>
#include <QSignalBlocker>
#include <QToolTip>
#include <QUndoStack>
#include <algorithm>
#include <iostream>

#include "core/command_collection_context.h"
#include "core/connection.h"
#include "core/node_graph_host.h"
#include "core/node_logic.h"
#include "core/undo_commands.h"
#include "core/value_edit_step.h"
#include "foundation/color_utils.h"
#include "foundation/diagnostic_line.h"
#include "foundation/data_manager.h"
#include "foundation/localization_manager.h"
#include "services/context_sensitive.h"
#include "ui/common/theme_values.h"
#include "ui/graph/grid_view.h"
#include "ui/node_widgets/base.h"
#include "ui/node_widgets/field_factory.h"
#include "ui/palette/node_menu.h"

namespace quorvel::ui {

namespace {

QString qt_text(const std::string& text) { return QString::fromStdString(text); }

// Theme values go into style sheets as written: a text as it stands, any
// other JSON value in its JSON form.
std::string style_value(const ordered_json& value) {
  // dump() on a text would keep its JSON quotes, and the style sheet would then hold "12px" with
  // quotes instead of 12px. A number such as 12 has no quotes to lose and comes out as 12.
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// Throws when the document is absent, and at() throws as well when it has no "types" member, so
// callers get a usable table or an exception.
const ordered_json& port_type_table() {
  DataDocument document = DataManager::get_data(data_keys::PORT_TYPES);
  if (!document) throw std::out_of_range("the port type table could not be loaded");
  return document->at("types");
}

const ordered_json& default_port_sizes() {
  DataDocument document = DataManager::get_data(data_keys::APP_CONFIG);
  if (!document) throw std::out_of_range("the application settings could not be loaded");
  return document->at("default_port");
}

// "main" is the one type with a size of its own; every other type shares parameter_port_size.
// change_type makes the same choice for itself, so a new size class has to be added in both
// places.
double diameter_for(const std::string& type_str) {
  const ordered_json& sizes = default_port_sizes();
  return sizes.at(type_str == "main" ? "main_port_size" : "parameter_port_size").get<double>();
}

// Every key is read with at(), so a label section lacking one of them throws instead of giving a
// partly styled label. A text_color of "white" becomes the line "color: white;".
QString label_style_sheet(const ordered_json& label) {
  std::string sheet;
  sheet += "color: " + style_value(label.at("text_color")) + ";\n";
  sheet += "background-color: transparent;\n";
  sheet += "font-family: " + style_value(label.at("font_family")) + ";\n";
  sheet += "font-size: " + style_value(label.at("font_size")) + ";\n";
  sheet += "font-weight: " + style_value(label.at("font_weight")) + ";\n";
  sheet += "padding: " + style_value(label.at("padding")) + ";";
  return qt_text(sheet);
}

// How a wire's end names a port: its shown name, else what it is.
std::string port_title(const PortLogic& port) {
  // A port shown as Count gives 'Count' in quotes; one without a shown name is told by its kind,
  // and any kind not listed here, "parameters" among them, reads as "the input".
  std::string name = port.display_name();
  if (!name.empty()) return "'" + name + "'";
  const std::string& kind = port.port_type();
  if (kind == "entry") return "the execution entry";
  if (kind == "exit") return "the execution exit";
  return kind == "outputs" ? "the output" : "the input";
}

// A port's side of a wire: an execution output counts as an exit.
std::string wire_kind(const PortLogic& port) {
  if (port.is_execution_output()) return "exit";
  return port.port_type();
}

std::string kind_plural(const std::string& kind) {
  if (kind == "entry") return "execution entries";
  if (kind == "exit") return "execution exits";
  return kind == "outputs" ? "outputs" : "inputs";
}

// Expects the result of wire_kind, not the raw port type: an execution output whose port type is
// "outputs" would otherwise count as a data port.
bool is_execution_kind(const std::string& kind) { return kind == "entry" || kind == "exit"; }

// Why `to` refuses a wire from `from`, which is_valid_end_port refused: the
// checks in the order the model makes them.
std::string refusal_reason(const PortLogic& from, const PortLogic& to) {
  // Two ports without a parent would compare equal as null pointers, hence the test that there is
  // a node at all.
  auto from_node = from.parent_node();
  if (from_node && from_node == to.parent_node()) return "both ports are on the same node";
  const std::string& from_structure = from.data_structure_str();
  const std::string& to_structure = to.data_structure_str();
  // "all" fits every structure, so a mismatch needs two definite ones: "array" against "single" is
  // reported, "array" against "all" goes on to the next check.
  if (from_structure != to_structure && from_structure != "all" && to_structure != "all")
    return "their data structures differ (" + from_structure + " and " + to_structure + ")";
  const std::string from_kind = wire_kind(from);
  const std::string to_kind = wire_kind(to);
  // Comparing the two booleans is an exclusive or: it holds when exactly one end is an execution
  // port. Two execution ports or two data ports pass on to the direction check below.
  if (is_execution_kind(from_kind) != is_execution_kind(to_kind))
    return "an execution port joins only an execution port";
  if (from_kind == to_kind) return "both are " + kind_plural(to_kind);
  // Reached when structure, execution kind and direction all fit, so the refusal is put down to
  // the type.
  return port_title(to) + " does not accept the type " + from.type_str();
}

const ordered_json& label_section(const ordered_json& theme) {
  return theme::required_member(theme, {"components", "node_graph", "node", "port", "label"});
}

// Public through the layout item; the widgets keep it protected.
void refresh_geometry(QGraphicsLayoutItem* item) { item->updateGeometry(); }

// Tells on which side of the node a port sits. The label's alignment and the horizontal place of
// the context menu both follow from it.
bool is_left_side(const std::string& category) { return category == "entry" || category == "parameters"; }

// activate() returns at once for a layout it has already activated, so without invalidate() first
// the changed size hints would not be used. A null layout is accepted because relayout_node_item
// passes on whatever the node item has.
void invalidate_and_activate(QGraphicsLayout* layout) {
  if (!layout) return;
  layout->invalidate();
  layout->activate();
}

// "plain_text" shows as "Plain_text", "int" as "Int".
QString menu_text(const std::string& value) {
  QString text = qt_text(value).toLower();
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

}  // namespace

// ---- construction ---------------------------------------------------------------------

PortUI::PortUI(std::shared_ptr<PortLogic> logic_port) : PortUI(std::move(logic_port), DeferredBuild{}) { build(); }

// Leaves an item with its model, its colours and an empty layout that is not installed: no shape,
// no label, no link from the model. build() must follow before the item is used. The model may not
// be null, as init_members reads its type straight away.
PortUI::PortUI(std::shared_ptr<PortLogic> logic_port, DeferredBuild) : QGraphicsWidget(nullptr) {
  port_logic_ = std::move(logic_port);
  init_members();
}

void PortUI::init_members() {
  const ordered_json& types = port_type_table();
  const std::string type = port_logic_->type_str();
  auto entry = types.find(type);
  // Looked up with find() so that an unknown type is reported by name as PortTypeNotFoundError
  // instead of as a JSON error.
  if (entry == types.end()) throw PortTypeNotFoundError(type);
  port_type_config_ = *entry;
  normal_color_str_ = style_value(port_type_config_.at("normal_color"));
  hover_color_str_ = style_value(port_type_config_.at("hover_color"));
  port_color_normal_ = ColorUtils::parse_color(normal_color_str_);
  port_color_hover_ = ColorUtils::parse_color(hover_color_str_);
  setZValue(2);
  // Created last on purpose of order: the lookups and colour parsing above can throw, and until
  // build() installs it no one else would free the layout.
  _layout = new LinearLayout(Qt::Horizontal);
}

// Fills the layout first and installs it afterwards; setLayout() then makes the item its owner. A
// failure in between has to free the layout by hand, and the model has not yet been told of this
// item.
void PortUI::build() {
  try {
    _init_graphics();
  } catch (...) {
    // The layout is not installed yet, so nothing else owns it.
    delete _layout;
    _layout = nullptr;
    throw;
  }
  setLayout(_layout);
  setAcceptHoverEvents(true);
  // Qt does not deliver a press of any other button to this item but offers it to what lies
  // beneath.
  setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
  port_logic_->set_view(this);
  // A port its manager hid before the node had items (they are built when
  // the node first comes into view) starts hidden.
  if (!port_logic_->visible()) setVisible(false);
  // Comes after the layout is installed and the model is linked, since it may lay out the row and
  // the node. A parameter that already has wires at this point starts with its editor hidden.
  update_editor_visibility();
}

PortUI::~PortUI() {
  // The connected lambda uses members of this class, while the base destructors delete child items
  // after those members are gone. Cutting the connection here keeps a late value_changed from
  // calling into a half-destroyed item.
  if (editor_widget_) QObject::disconnect(editor_widget_, nullptr, this, nullptr);
  // The model may by now be linked to another item, or never have been linked because build()
  // threw, so the link is cleared just when it still points here.
  if (port_logic_ && port_logic_->view() == this) port_logic_->set_view(nullptr);
}

// Lays the row out by side. Entry and parameter ports read cell, label, editor; exit and output
// ports read stretch, label, editor, cell, so the stretch pushes everything to the right edge. A
// plain entry or exit gets the cell alone, and label_ then stays null, which later methods check
// for.
void PortUI::_init_graphics() {
  const double diameter = diameter_for(port_logic_->type_str());
  cell_ = std::make_unique<PortCell>(diameter);
  // The shape is a child of this item and is owned by it; the cell is a mere layout place that
  // moves the shape and never deletes it.
  port_shape_ = _create_port_shape(diameter, this);
  cell_->set_shape(port_shape_);

  const std::string& category = port_logic_->port_type();
  auto label_block = [&](bool with_stretch) {
    _create_label();
    if (with_stretch) _layout->addStretch(1);
    _layout->addItem(label_);
    if (_is_editable_allowed()) _add_editable_widget();
  };
  if (category == "entry" || category == "parameters") {
    _layout->addItem(cell_.get());
    if (category == "parameters" || port_logic_->is_execution_parameter()) label_block(false);
  } else if (category == "exit" || category == "outputs") {
    if (category == "outputs" || port_logic_->is_execution_output()) label_block(true);
    _layout->addItem(cell_.get());
  }
  // Otherwise no place for the cell in the layout: the shape stays at the
  // item's corner.
}

// Draws a square for "array", a diamond for "map" and a circle for anything else. With a diameter
// of 12, h is 6 and the diamond's corners are (6,0), (12,6), (6,12) and (0,6). Each outline starts
// at (0,0), so the cell can place the shape by its top left corner. It starts in the normal
// colour, without a pen, so a replaced shape loses any hover or glow look.
QAbstractGraphicsShapeItem* PortUI::_create_port_shape(double diameter, QGraphicsItem* parent) {
  const double d = diameter;
  const double h = d / 2.0;
  QAbstractGraphicsShapeItem* shape = nullptr;
  const std::string& structure = port_logic_->data_structure_str();
  if (structure == "array") {
    shape = new QGraphicsRectItem(QRectF(0, 0, d, d), parent);
  } else if (structure == "map") {
    shape = new QGraphicsPolygonItem(QPolygonF({QPointF(h, 0), QPointF(d, h), QPointF(h, d), QPointF(0, h)}),
                                     parent);
  } else {
    shape = new QGraphicsEllipseItem(QRectF(0, 0, d, d), parent);
  }
  shape->setBrush(QBrush(port_color_normal_));
  shape->setPen(Qt::NoPen);
  shape->setAcceptHoverEvents(true);
  shape->setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
  return shape;
}

// Makes label_ without placing it; the caller has to add it to _layout. The theme is checked
// before the label is allocated, so a missing theme leaves nothing behind.
void PortUI::_create_label() {
  DataDocument theme = DataManager::get_data(data_keys::THEME);
  if (!theme) throw std::out_of_range("the theme could not be loaded");
  const ordered_json& label = label_section(*theme);
  // Port names are shown as they are written, never read as markup.
  PaintedLabel::Look look{label_style_sheet(label), Qt::PlainText, true};
  const Qt::Alignment alignment =
      Qt::AlignVCenter | (is_left_side(port_logic_->port_type()) ? Qt::AlignLeft : Qt::AlignRight);
  label_ = new PaintedLabel(qt_text(port_logic_->display_name()), std::move(look), alignment);
  label_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // What the proxy of a label took from it: the label's size (its layout
  // then gives it its own) and the cache of its drawing.
  label_->adjust_label_size();
  label_->keep_drawing(true);
}

// Gives the cell a real rectangle before any layout has run, because set_shape and
// anchor_scene_pos read geometry(). A side of 12 puts the first anchor at (6,6). side_ is set
// beforehand since the base call asks sizeHint for its limits.
PortCell::PortCell(double side) : side_(side) { QGraphicsLayoutItem::setGeometry(QRectF(0, 0, side, side)); }

// Changes the room reserved and not the drawing: the shape keeps its old size until the caller
// hands over a new one through set_shape.
void PortCell::set_side(double side) {
  side_ = side;
  // As a widget's new size reaches the layout it is in.
  updateGeometry();
  if (QGraphicsLayoutItem* layout = parentLayoutItem(); layout && layout->isLayout()) layout->updateGeometry();
}

void PortCell::set_shape(QGraphicsItem* shape) {
  shape_ = shape;
  // Puts a replacement where the cell is now, so a swapped shape does not sit at the row's corner
  // until the next layout pass.
  if (shape_) shape_->setPos(geometry().topLeft());
}

// The base class clamps the size to the hints, so the cell stays side_ by side_ even when a taller
// row offers more. What reaches the shape is therefore just the position.
void PortCell::setGeometry(const QRectF& rect) {
  QGraphicsLayoutItem::setGeometry(rect);
  if (shape_) shape_->setPos(geometry().topLeft());
}

QSizeF PortCell::sizeHint(Qt::SizeHint which, const QSizeF&) const {
  // Equal minimum, preferred and maximum make the cell a fixed square that a layout can neither
  // stretch nor squeeze. The negative size is Qt's way of saying that no hint is given.
  if (which == Qt::MinimumSize || which == Qt::PreferredSize || which == Qt::MaximumSize) return {side_, side_};
  return {-1, -1};
}

QGraphicsItem* PortUI::wire_anchor_item() const { return port_shape_; }

// Wires meet the port at the middle of its cell, whatever outline is drawn there. A port whose
// cell is in no layout keeps the cell at the corner, and the anchor is the middle of the shape
// there.
QPointF PortUI::anchor_scene_pos() const {
  if (cell_) return mapToScene(cell_->geometry().center());
  return mapToScene(rect().center());
}

void PortUI::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
  QGraphicsWidget::paint(painter, option, widget);
}

void PortUI::setSelected(bool selected) {
  QGraphicsWidget::setSelected(selected);
  update();
}

GridView* PortUI::canvas() const { return GridView::of_scene(scene()); }

// Null when the port has no node, the node no host or the host no stack. Breaking and creating
// wires then still happen, without undo; changing type or structure is dropped.
QUndoStack* PortUI::undo_stack() const {
  auto node = port_logic_->parent_node();
  NodeGraphHost* host = node ? node->graph_host() : nullptr;
  return host ? host->undo_stack() : nullptr;
}

// ---- inline editor ----------------------------------------------------------------------

bool PortUI::_is_editable_allowed() const {
  return port_logic_->is_editable() && port_logic_->data_structure_str() == "single";
}

void PortUI::_add_editable_widget() {
  DataDocument theme = DataManager::get_data(data_keys::THEME);
  // A lasting empty object, so that the call below has something to refer to when no theme is
  // loaded.
  static const ordered_json no_theme = ordered_json::object();
  // The Python lock is needed from here on: the starting value and the editor's values are Python
  // objects.
  py::gil_scoped_acquire gil;
  NodeEditorWidget* editor = nullptr;
  try {
    editor = port_logic_->var_type()->create_editor_widget(theme ? *theme : no_theme, std::as_const(*port_logic_).port_def());
  } catch (const NotImplementedError&) {
    // No editor builder registered: the port shows no editor.
    editor = nullptr;
  }
  if (!editor) return;
  // The model already holds the port's starting value (seeded from
  // "editable_default" as an editor converts it); the editor mirrors it.
  {
    QSignalBlocker quiet(editor);
    editor->set_value(port_logic_->get_value());
  }
  // Connected after the starting value is in place, so filling the editor cannot reach
  // _on_value_changed and turn into an undo step.
  QObject::connect(editor, &NodeEditorWidget::value_changed, this,
                   [this](const py::object& value) { _on_value_changed(value); });
  editor_widget_ = editor;
  _layout->addItem(editor);
}

// Wraps the model change so that everything it sets off is undone together. Should the model hand
// the value back through set_value, the signal block there keeps it from counting as a second
// edit.
void PortUI::_on_value_changed(const py::object& value) {
  // The user's edit: with what it re-types and removes, one undo step.
  edit_port_value(*port_logic_, [&] { port_logic_->set_value(value); });
  if (GridView* view = canvas()) Q_EMIT view->values_edited();
}

// Takes no Python lock itself, so the caller must hold it: even returning None touches a reference
// count. None also stands for a port without an editor.
py::object PortUI::get_current_value() const {
  if (!editor_widget_) return py::none();
  return editor_widget_->get_value();
}

// The inner scope ends before the visibility update, so neither the lock taken here nor the signal
// block spans the relayout. Without an editor the call does nothing.
void PortUI::set_value(py::object value) {
  if (!editor_widget_) return;
  {
    // The model plays the editor's echo itself; the widget only mirrors.
    py::gil_scoped_acquire gil;
    QSignalBlocker quiet(editor_widget_);
    editor_widget_->set_value(std::move(value));
  }
  update_editor_visibility();
}

// On a parameter a wire replaces the typed value, so the editor is hidden and read-only while the
// port has any connection and returns with the last one gone. An editor on any other port stays
// visible and editable. Wires are moved at the end in every case, with or without an editor,
// because the row or its neighbours may have shifted.
void PortUI::update_editor_visibility() {
  if (editor_widget_) {
    if (port_logic_->port_type() == "parameters") {
      const bool connected = port_logic_->has_connections();
      editor_widget_->setVisible(!connected);
      editor_widget_->set_read_only(connected);
      invalidate_and_activate(_layout);
      adjustSize();
      relayout_node_item();
    } else {
      editor_widget_->setVisible(true);
      editor_widget_->set_read_only(false);
    }
  }
  if (auto node = port_logic_->parent_node()) node->move_connected_ports();
}

void PortUI::relayout_node_item() {
  // The layouts that hold this item, from the inside out (its column, a
  // port group, the row of columns), then the node item itself.
  for (QGraphicsLayoutItem* holder = parentLayoutItem(); holder; holder = holder->parentLayoutItem()) {
    // The chain alternates between layouts and the widgets that carry them. Widgets are passed
    // through to reach the next layout, and the cast is valid because isLayout() has just said
    // what the holder is.
    if (holder->isLayout()) static_cast<QGraphicsLayout*>(holder)->invalidate();
  }
  auto node = port_logic_->parent_node();
  if (!node) return;
  // A NodeUI does its own relayout, which can wait for the end of a batch; laying it out directly
  // here would bypass that. The lines after this block serve node views of another class.
  if (NodeUI* node_ui = node_ui_of(*node)) {
    // The node item's one relayout step (it waits while the item batches).
    node_ui->_invalidate_and_update_layouts();
    return;
  }
  auto* node_item = dynamic_cast<QGraphicsWidget*>(node->view());
  if (!node_item) return;
  invalidate_and_activate(node_item->layout());
  node_item->adjustSize();
}

// ---- appearance ------------------------------------------------------------------------------

void PortUI::update_theme() {
  // Kept for the whole method, because port_section refers into this document.
  DataDocument theme = DataManager::get_data(data_keys::THEME);
  if (!theme) throw std::out_of_range("the theme could not be loaded");
  const ordered_json& types = port_type_table();
  const ordered_json& port_section = theme::required_member(*theme, {"components", "node_graph", "node", "port"});
  const std::string type = port_logic_->type_str();
  port_type_config_ = types.at(type);
  normal_color_str_ = style_value(port_type_config_.at("normal_color"));
  hover_color_str_ = style_value(port_type_config_.at("hover_color"));
  port_color_normal_ = ColorUtils::parse_color(normal_color_str_);
  port_color_hover_ = ColorUtils::parse_color(hover_color_str_);
  if (port_shape_) port_shape_->setBrush(QBrush(port_color_normal_));
  if (label_) {
    label_->set_style_sheet(label_style_sheet(port_section.at("label")));
    label_->adjust_label_size();
    // The hint is read after the new style is applied and the label resized, so the minimum fits
    // the new font and padding.
    label_->setMinimumSize(QSizeF(label_->label_size_hint()));
  }
  if (editor_widget_) {
    // The inline editor takes the theme's editor styles and scrub settings
    // again, merged with the port's own, the way it was built.
    static const ordered_json no_definition = ordered_json::object();
    // A definition that is not an object is treated as an empty one, so the merge has no port
    // settings of its own to add.
    const ordered_json& definition = std::as_const(*port_logic_).port_def().is_object() ? std::as_const(*port_logic_).port_def() : no_definition;
    py::gil_scoped_acquire gil;
    const NodeEditorSpec spec = port_logic_->var_type()->node_editor_spec(definition);
    // An editor without a style key keeps its looks. Logic settings need two yeses: the type must
    // merge them and this editor must take them.
    if (!spec.style_key.empty()) editor_widget_->apply_styles(_merged_styles(spec.style_key, definition, *theme));
    if (spec.merges_logic && editor_widget_->offers_logic())
      editor_widget_->apply_logic(_merged_logic(spec.style_key, definition, *theme));
  }
  update();
}

void PortUI::update_localization() {
  // Translations are looked up by node type, so a port without a node keeps its present texts.
  auto node = port_logic_->parent_node();
  if (!node) return;
  auto& translations = LocalizationManager::get_instance();
  const std::string& category = port_logic_->port_type();
  // A missing or empty translation leaves the label as it is; the name and the tooltip are treated
  // separately, so one may change without the other.
  auto name = translations.get_port_name(node->node_type(), port_logic_->name(), category);
  if (name && !name->empty() && label_) {
    label_->set_text(qt_text(*name));
    label_->adjust_label_size();
    const QSizeF hint(label_->label_size_hint());
    // Equal minimum, preferred and maximum pin the label to the width of the translated text.
    // Unlike set_label_text, this method does not relayout the node itself; it merely reports the
    // label's new geometry.
    label_->setMinimumSize(hint);
    label_->setPreferredSize(hint);
    label_->setMaximumSize(hint);
    refresh_geometry(label_);
    label_->update();
  }
  auto tooltip = translations.get_port_tooltip(node->node_type(), port_logic_->name(), category);
  if (tooltip && !tooltip->empty()) {
    setToolTip(qt_text(*tooltip));
    if (label_) label_->setToolTip(qt_text(*tooltip));
  }
}

// Differs from plain setVisible() in that the row and the whole node are laid out again at once.
void PortUI::set_visible(bool visible) {
  setVisible(visible);
  invalidate_and_activate(_layout);
  adjustSize();
  relayout_node_item();
}

// No value means the port has no label, as with a plain entry or exit; an empty text means it has
// one that shows nothing.
std::optional<std::string> PortUI::get_label_text() const {
  if (!label_) return std::nullopt;
  return label_->text().toStdString();
}

// Changes what is shown and leaves the model's name alone.
void PortUI::set_label_text(const std::string& text) {
  if (!label_) return;
  label_->set_text(qt_text(text));
  invalidate_and_activate(_layout);
  adjustSize();
  relayout_node_item();
}

// Entry and exit ports are passed over even when they carry a label.
void PortUI::change_name(const std::string& new_name) {
  const std::string& category = port_logic_->port_type();
  if ((category != "parameters" && category != "outputs") || !label_) return;
  label_->set_text(qt_text(new_name));
  label_->adjust_label_size();
  refresh_geometry(label_);
  _force_size_recalculation();
}

// Works outward in a fixed order: the label's minimum, the row, the node, then the repaint and the
// wires. The repaint takes the node's rectangle after the relayout so that it covers the new size,
// and the wires move last because their anchors come from the finished row. Without a node item it
// stops once the row has its size.
void PortUI::_force_size_recalculation() {
  if (label_) {
    label_->adjust_label_size();
    label_->set_label_minimum_size(label_->label_size_hint());
    refresh_geometry(label_);
    label_->setMinimumSize(QSizeF(label_->label_size_hint()));
  }
  invalidate_and_activate(_layout);
  updateGeometry();
  adjustSize();
  auto node = port_logic_->parent_node();
  auto* node_item = node ? dynamic_cast<QGraphicsWidget*>(node->view()) : nullptr;
  if (!node_item) return;
  relayout_node_item();
  refresh_geometry(node_item);
  if (node_item->scene()) node_item->scene()->update(node_item->sceneBoundingRect());
  node->move_connected_ports();
}

// ---- hover and glow ---------------------------------------------------------------------------

void PortUI::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
  // Guarded by the item: a port deleted meanwhile drops the call.
  CanvasItemWork::follow_up_on(scene(), this, [this] { _apply_hover_state(true); });
  QGraphicsWidget::hoverEnterEvent(event);
}

void PortUI::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
  CanvasItemWork::follow_up_on(scene(), this, [this] { _apply_hover_state(false); });
  QGraphicsWidget::hoverLeaveEvent(event);
}

// The tooltip is fetched at each entry, so it shows the model's current text. An empty one leaves
// an earlier tooltip, such as a translated one, in place.
void PortUI::_apply_hover_state(bool is_hover) {
  if (is_hover) {
    if (port_shape_) port_shape_->setBrush(QBrush(port_color_hover_));
    const std::string tooltip = port_logic_ ? port_logic_->display_tooltip() : std::string();
    if (!tooltip.empty()) setToolTip(qt_text(tooltip));
  } else if (port_shape_) {
    port_shape_->setBrush(QBrush(port_color_normal_));
  }
}

// lighter(150) makes the colour half as bright again: a brightness of 100 becomes 150. The pen is
// 3 wide and centred on the outline, so a shape of 12 is drawn 15 across. The raised z value, 3
// with the row's own 2, draws the glow over the row's other child items.
void PortUI::update_glow_effect(bool is_glowing) {
  if (!port_shape_) return;
  if (is_glowing) {
    const QColor glow = port_color_normal_.lighter(150);
    port_shape_->setPen(QPen(QBrush(glow), 3.0, Qt::SolidLine));
    port_shape_->setBrush(QBrush(glow));
    port_shape_->setZValue(zValue() + 1);
  } else {
    port_shape_->setPen(Qt::NoPen);
    port_shape_->setBrush(QBrush(port_color_normal_));
    port_shape_->setZValue(zValue());
  }
  port_shape_->update();
}

// ---- press, move, release -------------------------------------------------------------------------

void PortUI::break_connections(bool all) {
  QUndoStack* stack = undo_stack();
  // Creating the break commands changes nothing; the push breaks them all.
  const std::vector<std::shared_ptr<Connection>> wires = port_logic_->connections();
  // Leaves before a command is collected, so a port without wires adds no empty undo step.
  if (wires.empty()) return;
  CommandCollectionContext context;
  {
    // The break commands are gathered under one main command: three wires broken together come
    // back with a single undo. With `all` false the loop ends after the first wire in the port's
    // list.
    CommandCollectionScope scope(context);
    const GraphRef graph = GraphRef::of_port(*port_logic_);
    for (const auto& wire : wires) {
      context.get_main_command()->add_command(
          new BreakConnectionCommand(wire, graph, QStringLiteral("Break connection"), false));
      if (!all) break;
    }
    if (stack)
      context.push_main_command(*stack);
    else
      context.redo_main_command();
  }
}

// The wire made here has a start and no end. It is never an undo step; the release throws it away
// whatever comes of the drag.
void PortUI::start_connection_drag() {
  current_connection_ = port_logic_->set_connection(true);
  show_dragged_connection();
}

void PortUI::show_dragged_connection() {
  if (!current_connection_ || !scene()) return;
  try {
    ConnectionUI::attach(current_connection_, scene());
  } catch (const std::exception& error) {
    // Without its wire settings the wire is not drawn; the drag still works.
    diagnostic_error() << "[PortUI] " << error.what();
  }
}

// Takes the wire out of the member first, so nothing called from here on sees a drag still going.
// The wire must also leave the port's list before the editor is updated, since has_connections()
// would otherwise still count it and keep the editor hidden.
void PortUI::discard_current_connection() {
  std::shared_ptr<Connection> wire = std::move(current_connection_);
  current_connection_.reset();
  if (!wire) return;
  auto& wires = port_logic_->connections();
  wires.erase(std::remove(wires.begin(), wires.end(), wire), wires.end());
  if (port_logic_->current_connection() == wire) port_logic_->set_current_connection(nullptr);
  // The wire never got an end: its item and bend points leave the scene and
  // the wire is dead.
  wire->set_start_port(nullptr);
  wire->check_if_destroy();
  // Attaching the dragged wire hid a parameter's editor; without it the
  // port is unconnected again and its editor must come back.
  update_editor_visibility();
}

void PortUI::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  GridView* owner = canvas();
  if (!owner) return;
  // The row's rectangle also covers the label, where a press should not start a wire; ignoring it
  // lets Qt offer it to the item beneath. The test follows the outline and not its box: in a
  // circle of 12, the point (1,1) lies about 7.1 from the centre, beyond the radius of 6, and
  // misses.
  if (!port_shape_ || !port_shape_->contains(port_shape_->mapFromScene(mapToScene(event->pos())))) {
    event->ignore();
    return;
  }
  // Clears a drag whose release never arrived, so that at most one half-open wire exists for this
  // port.
  if (current_connection_) discard_current_connection();

  // Must come before the plain left press, which would match as well and start a drag. The flag is
  // set even when there was no wire to break, so that the matching release is swallowed too.
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::AltModifier)) {
    if (port_logic_->has_connections()) break_connections(true);
    _alt_click = true;
    event->accept();
    return;
  }
  if (event->button() == Qt::LeftButton) {
    // A port that cannot start a second wire gives up its present one before the drag. That break
    // is an undo step of its own and stays in force if the drag then ends on nothing.
    if (port_logic_->has_connections() && !port_logic_->can_start_multi_connection()) break_connections(false);
    start_connection_drag();
    event->accept();
    return;
  }
  if (event->button() == Qt::RightButton) {
    std::unique_ptr<QMenu> menu(build_context_menu());
    if (!menu || !scene() || scene()->views().isEmpty()) {
      QGraphicsWidget::mousePressEvent(event);
      return;
    }
    QGraphicsView* view = owner;
    const QRectF bounds = boundingRect();
    const QPoint centre = view->mapToGlobal(view->mapFromScene(mapToScene(bounds.center())));
    const double half = bounds.width() / 2.0;
    // The menu opens at the outer edge of the row: with a width of 80 and the centre at x 500, a
    // left-side port opens it at 460 and a right-side one at 540, both 10 above the centre.
    const double x = is_left_side(port_logic_->port_type()) ? centre.x() - half : centre.x() + half;
    const QPoint target_pos(static_cast<int>(x), static_cast<int>(centre.y() - 10.0));
    // exec() returns after the chosen action has been started, and that action may have removed
    // this port. Keep the lines after it free of any use of this item.
    menu->exec(target_pos);
    event->accept();
    return;
  }
  QGraphicsWidget::mousePressEvent(event);
}

// Returns null when there is nothing to choose; otherwise the caller owns the menu. A single
// authorised type is no choice, since it could offer just itself. Structures are offered when the
// definition says "all", whatever structure the port has at present.
QMenu* PortUI::build_context_menu() {
  std::vector<std::string> allowed_types;
  const ordered_json& authorized = std::as_const(*port_logic_).authorized_var_types();
  if (authorized.is_array())
    for (const auto& item : authorized)
      if (item.is_string()) allowed_types.push_back(item.get<std::string>());
  std::vector<std::string> allowed_structures;
  const ordered_json& def = std::as_const(*port_logic_).port_def();
  if (auto it = def.find("data_structure"); it != def.end() && it->is_string() && it->get<std::string>() == "all")
    allowed_structures = {"single", "array"};
  auto node = port_logic_->parent_node();
  const bool port_removable = node && node->is_port_removable(*port_logic_);
  const bool type_choice = allowed_types.size() > 1;
  if (!type_choice && allowed_structures.empty() && !port_removable) return nullptr;

  auto* menu = new QMenu();
  // The menu can outlive the port, so each action goes through this guarded pointer and does
  // nothing once the item is gone.
  QPointer<PortUI> self(this);
  if (port_removable) {
    QAction* remove = menu->addAction(QStringLiteral("Remove Port"));
    QObject::connect(remove, &QAction::triggered, menu, [self](bool) {
      if (self) self->_remove_port_action();
    });
    if (type_choice || !allowed_structures.empty()) menu->addSeparator();
  }
  if (type_choice) {
    std::sort(allowed_types.begin(), allowed_types.end());
    QMenu* types = menu->addMenu(QStringLiteral("Change Type To"));
    const std::string current = port_logic_->type_str();
    for (const std::string& type : allowed_types) {
      QAction* action = types->addAction(menu_text(type));
      // The current type is shown ticked but disabled, which tells the user the state without
      // offering a change to the same type.
      if (type == current) {
        action->setCheckable(true);
        action->setChecked(true);
        action->setEnabled(false);
      }
      QObject::connect(action, &QAction::triggered, menu, [self, type](bool) {
        if (self) self->_change_type_action(type);
      });
    }
  }
  if (!allowed_structures.empty()) {
    QMenu* structures = menu->addMenu(QStringLiteral("Change Data Structure To"));
    for (const std::string& structure : allowed_structures) {
      QAction* action = structures->addAction(menu_text(structure));
      if (structure == port_logic_->data_structure_str()) {
        action->setCheckable(true);
        action->setChecked(true);
        action->setEnabled(false);
      }
      QObject::connect(action, &QAction::triggered, menu, [self, structure](bool) {
        if (self) self->_change_struct_action(structure);
      });
    }
  }
  if (menu->isEmpty()) {
    delete menu;
    return nullptr;
  }
  return menu;
}

// Gives one of three answers: a port to connect to, a refusal text, or neither when no other port
// lies there. Items come topmost first. A port that refuses is remembered while the search goes
// on, so an accepting port beneath it still wins.
PortUI::DropTarget PortUI::find_drop_target(QPointF scene_pos) const {
  DropTarget found;
  if (!scene()) return found;
  PortUI* refusing = nullptr;
  for (QGraphicsItem* item : scene()->items(scene_pos)) {
    auto* port_item = dynamic_cast<PortUI*>(item);
    if (!port_item || port_item == this) continue;
    const auto& end = port_item->port_logic();
    if (port_logic_->is_valid_end_port(*end)) {
      // The drop never replaces a wire the target holds.
      if (end->can_receive_multi_connection() || !end->has_connections()) {
        found.port = port_item;
        return found;
      }
      // A fitting port that is already full ends the search at once, and its reason replaces that
      // of any refusing port found above it.
      refusing = port_item;
      found.refusal = port_title(*end) + " already has a wire";
      break;
    }
    if (!refusing) refusing = port_item;
  }
  if (!refusing) return found;
  if (found.refusal.empty()) found.refusal = refusal_reason(*port_logic_, *refusing->port_logic());
  // The finished sentence reads, for two parameters, Cannot connect 'A' to 'B': both are inputs.
  found.refusal =
      "Cannot connect " + port_title(*port_logic_) + " to " + port_title(*refusing->port_logic()) + ": " + found.refusal + ".";
  return found;
}

void PortUI::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
  // A wire that could not be drawn has no item, and the drag then goes on unseen. Each move asks
  // find_drop_target again, so the mark shows what a release at this point would do; over empty
  // canvas the refusal is empty and the wire looks normal.
  if (current_connection_)
    if (ConnectionUI* wire = ConnectionUI::of(*current_connection_)) {
      const QPointF scene_pos = mapToScene(event->pos());
      wire->update_end_position(scene_pos);
      wire->set_refused_drop(!find_drop_target(scene_pos).refusal.empty());
    }
  QGraphicsWidget::mouseMoveEvent(event);
}

void PortUI::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
  // Belongs to the Alt press that broke wires: no drag was started, so this release must not be
  // taken for the end of one.
  if (_alt_click) {
    _alt_click = false;
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton || !current_connection_) {
    QGraphicsWidget::mouseReleaseEvent(event);
    return;
  }
  GridView* owner = canvas();
  if (!owner) {
    QGraphicsWidget::mouseReleaseEvent(event);
    return;
  }
  QGraphicsView* view = owner;
  // One cursor position serves all outcomes: in scene coordinates for the target and the new node,
  // in global ones for the tooltip and the palette.
  const QPoint global_pos = QCursor::pos();
  const QPointF scene_pos = view->mapToScene(view->mapFromGlobal(global_pos));

  const DropTarget drop = find_drop_target(scene_pos);
  if (PortUI* target = drop.port) {
    // Copied before the discard, which clears current_connection_; the bend points drawn during
    // the drag would be out of reach afterwards.
    std::vector<QPointF> points = current_connection_->bend_points;
    // The half-open wire goes first, so the command starts from the port as it was before the drag
    // and not with a leftover wire in its list.
    discard_current_connection();
    const auto& end = target->port_logic();
    const QString description =
        QStringLiteral("Connect ") + qt_text(port_logic_->name()) + QStringLiteral(" to ") + qt_text(end->name());
    if (undo_stack()) {
      // What the wire sets off (ports it re-types, wires elsewhere that no
      // longer fit, taken away) is the same step.
      const GraphRef graph = GraphRef::of_port(*port_logic_);
      record_wire_step(graph.host(), description, [&] {
        new CreateConnectionCommand(port_logic_, end, graph, std::move(points), description, true);
      });
    } else {
      // With no stack to take it over, the command is run once and deleted here, and the new wire
      // cannot be undone.
      auto* command = new CreateConnectionCommand(port_logic_, end, GraphRef::of_port(*port_logic_),
                                                  std::move(points), description, false);
      command->redo();
      delete command;
    }
    event->accept();
    return;
  }
  if (!drop.refusal.empty()) {
    // A port that refuses the wire says why; the palette would hide it.
    discard_current_connection();
    std::cout << "[Canvas] " << drop.refusal << std::endl;
    QToolTip::showText(global_pos, qt_text(drop.refusal), view);
    event->accept();
    return;
  }
  // Dropped on empty canvas: the loose wire is removed before the palette opens, and the palette
  // is told of the start port instead.
  discard_current_connection();
  open_node_palette(*owner, scene_pos, global_pos);
  QGraphicsWidget::mouseReleaseEvent(event);
}

// The palette is given the port's model and not this item, and its choice goes straight to the
// view, so making the node does not depend on this row. A port without a node passes an empty node
// type.
void PortUI::open_node_palette(GridView& view, QPointF scene_pos, const QPoint& global_pos) {
  auto node = port_logic_->parent_node();
  auto* palette = new SearchableNodeMenu(scene_pos.x(), scene_pos.y(), &view, true, node ? node->node_type() : "",
                                         port_logic_->port_type(), std::make_shared<PortLogicSource>(port_logic_));
  QObject::connect(palette, &SearchableNodeMenu::node_selected, &view, &GridView::create_node_from_menu_selection);
  palette->show_menu(global_pos);
}

void PortUI::cancel_drag() {
  if (!current_connection_) return;
  discard_current_connection();
  // Ends the mouse grab the press began, so later moves and the release no longer come here. Qt
  // warns when an item that is not the grabber lets go, hence the check.
  if (scene() && scene()->mouseGrabberItem() == this) ungrabMouse();
}

// ---- undoable actions -----------------------------------------------------------------------------

void PortUI::_change_type_action(const std::string& new_type) {
  // Without a canvas, a real change or a stack nothing happens, so choosing the same type leaves
  // no undo step. push() runs the command at once.
  if (!canvas()) return;
  const std::string old_type = port_logic_->type_str();
  if (old_type == new_type) return;
  QUndoStack* stack = undo_stack();
  if (!stack) return;
  stack->push(new ChangePortTypeCommand(port_logic_, old_type, new_type));
}

void PortUI::_change_struct_action(const std::string& new_struct) {
  if (!canvas()) return;
  const std::string old_struct = port_logic_->data_structure_str();
  if (old_struct == new_struct) return;
  QUndoStack* stack = undo_stack();
  if (!stack) return;
  stack->push(new ChangePortStructureCommand(port_logic_, old_struct, new_struct));
}

void PortUI::_remove_port_action() {
  if (auto node = port_logic_->parent_node()) node->remove_port_undoable(port_logic_->port_id);
}

// All lookups by name at the top come before any change to the drawing, so an unknown type throws
// with the row still as it was. The model is not written here.
void PortUI::change_type(const std::string& new_type) {
  const ordered_json& sizes = default_port_sizes();
  const ordered_json& types = port_type_table();
  port_type_config_ = types.at(new_type);
  if (!port_type_config_.empty()) {
    normal_color_str_ = style_value(port_type_config_.at("normal_color"));
    hover_color_str_ = style_value(port_type_config_.at("hover_color"));
    port_color_normal_ = ColorUtils::parse_color(normal_color_str_);
    port_color_hover_ = ColorUtils::parse_color(hover_color_str_);
    if (port_shape_) port_shape_->setBrush(QBrush(port_color_normal_));
  }
  const double new_diameter = sizes.at(new_type == "main" ? "main_port_size" : "parameter_port_size").get<double>();
  // The shape is rebuilt just when the size class changes, for instance from "main" to another
  // type; otherwise the new brush is enough.
  if (cell_ && new_diameter != cell_->side()) {
    cell_->set_side(new_diameter);
    QAbstractGraphicsShapeItem* old_shape = port_shape_;
    port_shape_ = _create_port_shape(new_diameter, this);
    // The cell gets the new shape before the old one is deleted, so it never holds a pointer to a
    // dead item.
    cell_->set_shape(port_shape_);
    if (old_shape->scene()) old_shape->scene()->removeItem(old_shape);
    delete old_shape;
  }
  if (_is_editable_allowed() && editor_widget_) {
    NodeEditorWidget* old_editor = editor_widget_;
    _layout->removeItem(old_editor);
    // Disconnected before it is handed over, so anything the old editor still emits cannot reach
    // _on_value_changed as an edit of the new type.
    QObject::disconnect(old_editor, nullptr, this, nullptr);
    old_editor->hide();
    CanvasItemWork::retire_on(scene(), *old_editor, *old_editor);
    // Cleared before the new editor is made: a type without an editor builder leaves it untouched,
    // and it must not go on pointing at the retired one.
    editor_widget_ = nullptr;
    _add_editable_widget();
  }
  invalidate_and_activate(_layout);
  adjustSize();
  relayout_node_item();
  // Comes last because a fresh editor starts out visible; on a connected parameter this call hides
  // it again, and it also moves the wires to the new anchor.
  update_editor_visibility();
}

// The model must already hold the new structure: the shape is chosen from the model's value, and
// the argument decides just about the editor. Called too early, it would draw the old outline
// again.
void PortUI::change_structure(const std::string& new_data_structure) {
  if (cell_) {
    const double diameter = static_cast<int>(cell_->side());
    QAbstractGraphicsShapeItem* old_shape = port_shape_;
    if (old_shape->scene()) old_shape->scene()->removeItem(old_shape);
    delete old_shape;
    port_shape_ = _create_port_shape(diameter, this);
    cell_->set_shape(port_shape_);
  }
  // An editor can show a single value, so it goes when the port becomes anything else. On the way
  // back to "single" a new one is built if the port is editable and has none.
  if (new_data_structure != "single" && editor_widget_) {
    NodeEditorWidget* old_editor = editor_widget_;
    _layout->removeItem(old_editor);
    QObject::disconnect(old_editor, nullptr, this, nullptr);
    old_editor->hide();
    CanvasItemWork::retire_on(scene(), *old_editor, *old_editor);
    editor_widget_ = nullptr;
  } else if (new_data_structure == "single" && port_logic_->is_editable() && !editor_widget_) {
    _add_editable_widget();
  }
  invalidate_and_activate(_layout);
  adjustSize();
  relayout_node_item();
}

// Sets the makers through which node items get their port items, so it has to run before the first
// node item is built. The PortUI made here has no parent yet; placing it is up to the caller.
void install_port_items() {
  NodeItemFactory& factory = node_item_factory();
  factory.port_item = [](const std::shared_ptr<PortLogic>& port) -> QGraphicsWidget* { return new PortUI(port); };
  factory.reroute_port_item = [](const std::shared_ptr<PortLogic>& port) -> QGraphicsWidget* {
    return new ReroutePortUI(port);
  };
}

}  // namespace quorvel::ui
