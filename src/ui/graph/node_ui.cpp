#include "ui/graph/node_ui.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsSceneResizeEvent>
#include <QGraphicsView>
#include <QPainter>
#include <QPointer>
#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "core/field_logic.h"
#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "foundation/json_truth.h"
#include "ui/graph/canvas_item_work.h"
#include "ui/graph/field_ui.h"
#include "ui/graph/grid_view.h"
#include "ui/graph/port_group_ui.h"
#include "ui/graph/port_ui.h"
#include "ui/graph/painted_label.h"
#include "ui/graph/reroute_port_ui.h"
#include "ui/painters/level_of_detail.h"
#include "ui/painters/painter_theme.h"
#include "ui/painters/painter_font.h"

namespace quorvel::ui {

namespace {

using Json = nlohmann::ordered_json;

constexpr double REROUTE_SIZE = 20;
constexpr double HEADER_SPACER_MIN_WIDTH = 10;
constexpr double INSERTED_MIN_HEIGHT = 24;
// Taller than any text a banner holds: the measure never cuts it.
constexpr int MEASURE_BOX_HEIGHT = 1 << 20;

NodeItemFactory default_factory() {
  NodeItemFactory factory;
  factory.port_item = [](const std::shared_ptr<PortLogic>& port) -> QGraphicsWidget* { return new PortUI(port); };
  factory.reroute_port_item = [](const std::shared_ptr<PortLogic>& port) -> QGraphicsWidget* {
    return new ReroutePortUI(port);
  };
  factory.field_item = [](const std::shared_ptr<FieldLogic>& field) -> QGraphicsWidget* { return new FieldUI(field); };
  factory.group_item = [](const std::shared_ptr<PortGroup>& group,
                          const std::shared_ptr<NodeLogic>& node) -> QGraphicsWidget* {
    return new PortGroupUI(group, node);
  };
  return factory;
}

// ---- layout helpers ---------------------------------------------------------------

LinearLayout* new_linear_layout(Qt::Orientation orientation, double spacing) {
  auto* layout = new LinearLayout(orientation);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

LinearLayout* new_column() { return new_linear_layout(Qt::Vertical, 2); }

// A bare QGraphicsWidget prefers 50 x 50 (Qt's default); a spacer that kept
// that would make a relayout give a node room a fresh one does not have.
QGraphicsWidget* new_column_spacer() {
  auto* spacer = new QGraphicsWidget();
  spacer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  spacer->setPreferredSize(0, 0);
  return spacer;
}

QGraphicsWidget* new_header_spacer() {
  auto* spacer = new QGraphicsWidget();
  spacer->setMinimumWidth(HEADER_SPACER_MIN_WIDTH);
  spacer->setPreferredSize(HEADER_SPACER_MIN_WIDTH, 0);
  return spacer;
}

bool is_column_spacer(const QGraphicsLayoutItem* item) {
  return item && item->sizePolicy().verticalPolicy() == QSizePolicy::Expanding;
}

// Removes the first entry of `item` from the layout it sits in.
void take_out_of_parent_layout(QGraphicsLayoutItem* item) {
  QGraphicsLayoutItem* parent = item->parentLayoutItem();
  if (!parent || !parent->isLayout()) return;
  auto* layout = static_cast<QGraphicsLayout*>(parent);
  for (int i = 0; i < layout->count(); ++i)
    if (layout->itemAt(i) == item) {
      layout->removeAt(i);
      return;
    }
}

// Appends to a column, keeping its column spacer last.
void append_before_spacer(LinearLayout* column, QGraphicsLayoutItem* item) {
  QGraphicsLayoutItem* spacer = nullptr;
  const int count = column->count();
  if (count > 0 && is_column_spacer(column->itemAt(count - 1))) {
    spacer = column->itemAt(count - 1);
    column->removeAt(count - 1);
  }
  column->addItem(item);
  if (spacer) column->addItem(spacer);
}

// A layout that sits in no other layout is ours to delete.
void delete_if_loose(LinearLayout* layout, const QGraphicsLayout* root) {
  if (layout && layout != root && !layout->parentLayoutItem()) delete layout;
}

// The layouts of the item and of every widget under it ask for no relayout
// from now on: a closed canvas of thousands of nodes posted five layout
// requests a node as their items went, and each object that went scanned
// the thread's queue of posted events for its own.
void hold_relayout_requests_below(QGraphicsItem& top) {
  std::vector<QGraphicsItem*> open{&top};
  while (!open.empty()) {
    QGraphicsItem* item = open.back();
    open.pop_back();
    if (item->isWidget())
      if (auto* layout = dynamic_cast<LinearLayout*>(static_cast<QGraphicsWidget*>(item)->layout()))
        layout->hold_relayout_requests();
    for (QGraphicsItem* child : item->childItems()) open.push_back(child);
  }
}

bool is_descendant_of(const QGraphicsItem* item, const QGraphicsItem* ancestor) {
  for (const QGraphicsItem* at = item ? item->parentItem() : nullptr; at; at = at->parentItem())
    if (at == ancestor) return true;
  return false;
}

QString title_value(const std::string& key) {
  const Json* value = painters::find_member(*DataManager::get_data("theme"),
                                            {"components", "node_graph", "node", "title", key});
  if (!value) value = painters::find_member(painters::shipped_theme(), {"components", "node_graph", "node", "title", key});
  if (!value) {
    painters::warn_once("Warning: the theme has no components.node_graph.node.title." + key);
    return {};
  }
  return QString::fromStdString(value->is_string() ? value->get<std::string>() : value->dump());
}

std::optional<QString> present_message(const std::optional<std::string>& message) {
  if (!message || message->empty()) return std::nullopt;
  return QString::fromStdString(*message);
}

}  // namespace

// ---- factory and look-ups ------------------------------------------------------------

NodeItemFactory& node_item_factory() {
  static NodeItemFactory factory = default_factory();
  return factory;
}

QGraphicsWidget* item_of(const PortLogic& port) { return dynamic_cast<QGraphicsWidget*>(port.view()); }
QGraphicsWidget* item_of(const FieldLogic& field) { return dynamic_cast<QGraphicsWidget*>(field.view()); }
QGraphicsWidget* item_of(const PortGroup& group) { return dynamic_cast<QGraphicsWidget*>(group.group_ui); }
NodeUI* node_ui_of(const NodeLogic& node) { return dynamic_cast<NodeUI*>(node.view()); }

// ---- header background ------------------------------------------------------------------

CustomGraphicsWidget::CustomGraphicsWidget(QColor color, QGraphicsItem* parent)
    : QGraphicsWidget(parent), color(std::move(color)) {}

void CustomGraphicsWidget::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  painter->setPen(Qt::NoPen);
  painter->setBrush(color);
  painter->drawRoundedRect(rect(), 10, 10);
}

// ---- construction -------------------------------------------------------------------------

NodeUI::NodeUI(std::shared_ptr<NodeLogic> node_logic) : QGraphicsWidget(nullptr), node_logic_(std::move(node_logic)) {
  if (!node_logic_) throw std::invalid_argument("A node item needs a node model");
  parameters_layout_ = new LinearLayout();
  fields_layout_ = new LinearLayout();
  parm_out_layout_ = new LinearLayout();
  left_side_layout_ = new LinearLayout();
  try {
    painter_.initialize_node(*this);

    const NodeVisuals visuals = node_visuals_of(this_node_json());
    cached_border_color_ = visuals.border_color;
    cached_glow_color_ = visuals.glow_color;
    has_node_color_ = visuals.has_node_color;

    setFlag(ItemIsSelectable);
    setFlag(ItemIsMovable);
    setFlag(ItemSendsScenePositionChanges);
    // A movable item would take the right press, which the canvas needs for
    // a pan or, without a drag, the node's menu.
    setAcceptedMouseButtons(Qt::LeftButton);
    layout_ = new_linear_layout(Qt::Vertical, 0);
    setLayout(layout_);

    node_logic_->set_view(this);
    ensure_child_items();
    build_ui();
    // A layout only grows its widget to the minimum size; every later
    // relayout gives the preferred one. Starting there keeps a node one size.
    adjustSize();
  } catch (...) {
    // A port item refused its port (an unknown type, a theme gap): the
    // model must not keep pointing at an item that was never made, and no
    // destructor runs for the layouts not yet in the item's own.
    if (node_logic_->view() == this) node_logic_->set_view(nullptr);
    for (auto* layout : {parameters_layout_, fields_layout_, outputs_layout_, left_side_layout_, parm_out_layout_})
      delete_if_loose(layout, layout_);
    throw;
  }
  setPos(node_logic_->x, node_logic_->y);
  connect(&DataManager::signals(), &DataSignals::data_updated, this, &NodeUI::on_theme_updated);
  if (node_logic_->error_state) update_error_display();
}

NodeUI::~NodeUI() {
  if (node_logic_->view() == this) node_logic_->set_view(nullptr);
  // Out of the scene before the children go: each child widget would
  // otherwise pass through the scene's top-level list on its way out, which
  // the scene renumbers whole once an earlier item has left it (a closing
  // tab of thousands of nodes turned quadratic).
  if (QGraphicsScene* in_scene = scene()) in_scene->removeItem(this);
  for (auto* layout : {parameters_layout_, fields_layout_, outputs_layout_, left_side_layout_, parm_out_layout_})
    delete_if_loose(layout, layout_);
  hold_relayout_requests_below(*this);
}

bool NodeUI::is_reroute() const { return is_reroute_record(this_node_json()); }

void NodeUI::ensure_child_items() {
  NodeItemFactory& factory = node_item_factory();
  const bool reroute = is_reroute();
  auto adopt = [this](QGraphicsWidget* item) {
    if (item && !item->parentItem()) item->setParentItem(this);
  };
  auto make_port_items = [&](const std::vector<std::shared_ptr<PortLogic>>& ports, bool knots) {
    for (const auto& port : ports) {
      if (port->view()) continue;
      const auto& maker = knots ? factory.reroute_port_item : factory.port_item;
      QGraphicsWidget* item = maker ? maker(port) : nullptr;
      if (!item) continue;
      if (!port->view())
        if (auto* view = dynamic_cast<PortView*>(item)) port->set_view(view);
      adopt(item);
    }
  };
  PortCategories& ports = node_logic_->ports();
  make_port_items(ports.entry, false);
  make_port_items(ports.exit, false);
  make_port_items(ports.parameters, reroute);
  for (const auto& field : ports.fields) {
    if (field->view() || !factory.field_item) continue;
    QGraphicsWidget* item = factory.field_item(field);
    if (!item) continue;
    if (!field->view())
      if (auto* view = dynamic_cast<FieldView*>(item)) field->set_view(view);
    adopt(item);
  }
  make_port_items(ports.outputs, reroute);
}

void NodeUI::build_ui() {
  if (is_reroute()) {
    // The root layout stays empty: without a size of its own a relayout
    // would shrink the knot to nothing.
    setPreferredSize(REROUTE_SIZE, REROUTE_SIZE);
    resize(REROUTE_SIZE, REROUTE_SIZE);
    auto place_knots = [this](const std::vector<std::shared_ptr<PortLogic>>& ports, double z) {
      for (const auto& port : ports) {
        QGraphicsWidget* knot = item_of(*port);
        if (!knot) continue;
        knot->setParentItem(this);
        knot->resize(REROUTE_SIZE, REROUTE_SIZE);
        knot->setPos(0, 0);
        knot->setZValue(z);
        // The knot is the port's own item: a rebuild finds it again instead
        // of stacking another one.
        auto known = std::find_if(knots_.begin(), knots_.end(), [&](const auto& entry) { return entry.first == port; });
        if (known == knots_.end()) knots_.emplace_back(port, knot);
        else known->second = knot;
      }
    };
    place_knots(node_logic_->ports().parameters, 1);
    place_knots(node_logic_->ports().outputs, 2);
    return;
  }
  create_top_section();
  delete_if_loose(parm_out_layout_, layout_);
  delete_if_loose(left_side_layout_, layout_);
  parm_out_layout_ = new_linear_layout(Qt::Horizontal, 0);
  left_side_layout_ = new_linear_layout(Qt::Vertical, 0);
  delete_if_loose(parameters_layout_, layout_);
  parameters_layout_ = create_parameters();
  delete_if_loose(fields_layout_, layout_);
  fields_layout_ = create_fields();
  left_side_layout_->addItem(parameters_layout_);
  left_side_layout_->addItem(fields_layout_);
  delete_if_loose(outputs_layout_, layout_);
  outputs_layout_ = create_outputs();
  parm_out_layout_->addItem(left_side_layout_);
  if (outputs_layout_) parm_out_layout_->addItem(outputs_layout_);
  layout_->addItem(parm_out_layout_);
}

QString NodeUI::title_style_sheet() const {
  return QString(
             "background-color: transparent;\n"
             "color: %1;\n"
             "font-family: %2;\n"
             "font-size: %3;\n"
             "font-weight: %4;\n"
             "border: none;")
      .arg(title_value("text_color"), title_value("font_family"), title_value("font_size"),
           title_value("font_weight"));
}

void NodeUI::create_top_section() {
  top_widget_ = new CustomGraphicsWidget(QColor(0, 0, 0, 0));
  auto* top_layout = new LinearLayout(Qt::Horizontal);
  top_layout->setContentsMargins(0, 5, 0, 5);
  top_layout->setSpacing(0);

  auto header_item = [](const std::vector<std::shared_ptr<PortLogic>>& ports, const char* missing) -> QGraphicsWidget* {
    if (ports.empty()) return new_header_spacer();
    QGraphicsWidget* item = item_of(*ports.front());
    if (!item) throw std::logic_error(missing);
    return item;
  };
  top_layout->addItem(header_item(node_logic_->ports().entry, "Entry port UI is None"));

  // A node name is the user's text: shown as it is, never as markup.
  title_label_ = new PaintedLabel(QString::fromStdString(node_logic_->display_name()),
                                  PaintedLabel::Look{title_style_sheet(), Qt::PlainText, true}, Qt::AlignCenter);
  title_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  title_label_->adjust_label_size();
  title_label_->keep_drawing(true);
  top_layout->addItem(title_label_);

  top_layout->addItem(header_item(node_logic_->ports().exit, "Exit port UI is None"));
  top_widget_->setLayout(top_layout);
  layout_->addItem(top_widget_);
}

QGraphicsWidget* NodeUI::make_group_item(const std::shared_ptr<PortGroup>& group) {
  const auto& maker = node_item_factory().group_item;
  QGraphicsWidget* group_item = maker ? maker(group, node_logic_) : nullptr;
  if (group_item) group_items_.emplace_back(group_item);
  return group_item;
}

QGraphicsLayoutItem* NodeUI::group_or_port_item(const std::shared_ptr<PortLogic>& port, const std::string& category,
                                                std::vector<std::string>& added_groups) {
  QGraphicsWidget* item = item_of(*port);
  if (!item) throw std::logic_error("Port UI is None");
  auto group = node_logic_->get_port_group_for_port(port->port_id);
  if (!group || group->port_side != category) return item;
  // Groups are told apart by name; an unnamed one prints as None.
  const std::string key = port_group_label(group->name);
  if (std::find(added_groups.begin(), added_groups.end(), key) != added_groups.end()) return nullptr;
  QGraphicsWidget* group_item = make_group_item(group);
  if (!group_item) return item;
  added_groups.push_back(key);
  return group_item;
}

LinearLayout* NodeUI::create_parameters() {
  const auto& ports = node_logic_->ports().parameters;
  if (ports.empty()) return new LinearLayout();
  auto* column = new_column();
  std::vector<std::string> added_groups;
  for (const auto& port : ports)
    if (QGraphicsLayoutItem* item = group_or_port_item(port, "parameters", added_groups)) column->addItem(item);
  column->addItem(new_column_spacer());
  return column;
}

LinearLayout* NodeUI::create_fields() {
  const auto& fields = node_logic_->ports().fields;
  if (fields.empty()) return new LinearLayout();
  auto* column = new_column();
  for (const auto& field : fields) {
    QGraphicsWidget* item = item_of(*field);
    if (!json_truth(std::as_const(*field).field_def().value("visible", Json(true)))) {
      if (item) item->hide();
      continue;
    }
    if (!item) throw std::logic_error("Field UI is None");
    column->addItem(item);
  }
  column->addItem(new_column_spacer());
  return column;
}

LinearLayout* NodeUI::create_outputs() {
  const auto& ports = node_logic_->ports().outputs;
  if (ports.empty()) return nullptr;
  auto* column = new_column();
  std::vector<std::string> added_groups;
  for (const auto& port : ports)
    if (QGraphicsLayoutItem* item = group_or_port_item(port, "outputs", added_groups)) column->addItem(item);
  column->addItem(new_column_spacer());
  return column;
}

// ---- rebuilding ------------------------------------------------------------------------------

void NodeUI::clear_layout_recursively(LinearLayout* layout) {
  if (!layout) return;
  while (layout->count() > 0) {
    QGraphicsLayoutItem* item = layout->itemAt(0);
    layout->removeAt(0);
    if (!item) continue;
    if (item->isLayout()) clear_layout_recursively(static_cast<LinearLayout*>(item));
    item->setParentLayoutItem(nullptr);
    if (QGraphicsItem* graphics = item->graphicsItem()) graphics->setParentItem(nullptr);
  }
}

void NodeUI::rebuild_layouts() {
  prepareGeometryChange();
  // The items of ports and fields survive a rebuild; the containers made
  // around them (header, spacers, group items) are replaced.
  std::unordered_set<const QGraphicsItem*> content;
  auto note_items = [&](const auto& list) {
    for (const auto& entry : list)
      if (QGraphicsWidget* item = item_of(*entry)) content.insert(item);
  };
  const PortCategories& ports = node_logic_->ports();
  note_items(ports.entry);
  note_items(ports.exit);
  note_items(ports.parameters);
  note_items(ports.fields);
  note_items(ports.outputs);
  std::vector<QPointer<QGraphicsWidget>> containers;
  std::function<void(QGraphicsLayout*)> note_containers = [&](QGraphicsLayout* layout) {
    for (int i = 0; i < layout->count(); ++i) {
      QGraphicsLayoutItem* item = layout->itemAt(i);
      if (item->isLayout()) note_containers(static_cast<QGraphicsLayout*>(item));
      else if (auto* widget = dynamic_cast<QGraphicsWidget*>(item); widget && !content.count(widget))
        containers.emplace_back(widget);
    }
  };
  note_containers(layout_);
  // A dissolved group's item has already left the layout.
  for (const auto& made : group_items_)
    if (made && std::find(containers.begin(), containers.end(), made) == containers.end()) containers.push_back(made);
  group_items_.clear();

  clear_layout_recursively(layout_);
  for (auto* layout : {parameters_layout_, fields_layout_, outputs_layout_, left_side_layout_, parm_out_layout_})
    delete_if_loose(layout, layout_);
  top_widget_ = nullptr;
  title_label_ = nullptr;
  parameters_layout_ = new LinearLayout();
  fields_layout_ = new LinearLayout();
  parm_out_layout_ = new LinearLayout();
  left_side_layout_ = new LinearLayout();
  outputs_layout_ = nullptr;
  recreate_port_uis();
  ensure_child_items();
  build_ui();

  for (const auto& container : containers) {
    if (!container) continue;
    for (const QGraphicsItem* item : content)
      if (is_descendant_of(item, container)) const_cast<QGraphicsItem*>(item)->setParentItem(this);
    container->hide();
    if (container->scene()) container->scene()->removeItem(container);
    // Later: the rebuild may run inside an event of one of these.
    CanvasItemWork::retire_on(scene(), *container, *container);
  }
  updateGeometry();
  adjustSize();
}

// ---- in-place changes ------------------------------------------------------------------------

bool NodeUI::hand_to_group_item(const std::shared_ptr<PortLogic>& port) {
  // Whatever side the group is on: the group's item lays itself out.
  auto group = node_logic_->get_port_group_for_port(port->port_id);
  auto* group_item = group ? dynamic_cast<PortGroupItem*>(group->group_ui) : nullptr;
  if (!group_item) return false;
  group_item->add_port(port);
  return true;
}

void NodeUI::add_parameter(const std::shared_ptr<PortLogic>& new_parameter_port) {
  ensure_child_items();
  QGraphicsWidget* item = item_of(*new_parameter_port);
  if (!item) throw std::logic_error("Port UI is None");
  if (is_reroute()) {
    build_ui();
    return;
  }
  if (hand_to_group_item(new_parameter_port)) return;
  prepareGeometryChange();
  item->setMinimumHeight(INSERTED_MIN_HEIGHT);
  append_before_spacer(parameters_layout_, item);
  _invalidate_and_update_layouts();
}

void NodeUI::add_output(const std::shared_ptr<PortLogic>& new_output_port) {
  ensure_child_items();
  QGraphicsWidget* item = item_of(*new_output_port);
  if (!item) return;
  if (is_reroute()) {
    build_ui();
    return;
  }
  if (hand_to_group_item(new_output_port)) return;
  prepareGeometryChange();
  item->setMinimumHeight(INSERTED_MIN_HEIGHT);
  if (outputs_layout_) {
    append_before_spacer(outputs_layout_, item);
  } else {
    outputs_layout_ = new_column();
    outputs_layout_->addItem(item);
    outputs_layout_->addItem(new_column_spacer());
    if (parm_out_layout_) parm_out_layout_->addItem(outputs_layout_);
  }
  _invalidate_and_update_layouts();
}

void NodeUI::add_field(const std::shared_ptr<FieldLogic>& new_field) {
  ensure_child_items();
  QGraphicsWidget* item = item_of(*new_field);
  if (!item) return;
  if (!json_truth(std::as_const(*new_field).field_def().value("visible", Json(true)))) {
    item->hide();
    return;
  }
  prepareGeometryChange();
  item->setMinimumHeight(INSERTED_MIN_HEIGHT);
  fields_layout_->addItem(item);
  _invalidate_and_update_layouts();
}

void NodeUI::remove_port_by_id(const std::shared_ptr<PortLogic>& port, const std::shared_ptr<FieldLogic>& field) {
  if (!port && !field) return;
  const int port_id = port ? port->port_id : field->port_id;
  if (port)
    if (auto group = node_logic_->get_port_group_for_port(port_id); group && group->group_ui)
      if (auto* group_item = dynamic_cast<PortGroupItem*>(group->group_ui)) group_item->remove_port(port);
  // The model drops the port or field right after this; its item goes with
  // it, once control is back in the event loop.
  if (QGraphicsWidget* item = port ? item_of(*port) : nullptr) {
    take_out_of_parent_layout(item);
    item->setParentItem(nullptr);
    item->hide();
    knots_.erase(std::remove_if(knots_.begin(), knots_.end(), [&](const auto& entry) { return entry.first == port; }),
                 knots_.end());
    CanvasItemWork::retire_on(scene(), *item, *item);
  }
  if (QGraphicsWidget* item = field ? item_of(*field) : nullptr) {
    take_out_of_parent_layout(item);
    if (item->scene()) item->setParentItem(nullptr);
    CanvasItemWork::retire_on(scene(), *item, *item);
  }
  _invalidate_and_update_layouts();
}

void NodeUI::_move_port_to_group_ui(const std::shared_ptr<PortGroup>& group, const std::shared_ptr<PortLogic>& port) {
  if (!group || !port) return;
  QGraphicsWidget* item = item_of(*port);
  if (!item) return;
  LinearLayout* target = group->port_side == "parameters" ? parameters_layout_
                                  : group->port_side == "outputs"  ? outputs_layout_
                                                                   : nullptr;
  if (!target) return;
  // A port already shown by its group's item stays where it is (taking it
  // out would leave it in no layout at all).
  if (QGraphicsWidget* group_widget = item_of(*group); group_widget && is_descendant_of(item, group_widget)) {
    _invalidate_and_update_layouts();
    return;
  }
  take_out_of_parent_layout(item);
  if (!group->group_ui) {
    QGraphicsWidget* group_item = make_group_item(group);
    if (!group_item) {
      append_before_spacer(target, item);
    } else {
      const int count = target->count();
      if (count > 0 && is_column_spacer(target->itemAt(count - 1))) target->insertItem(count - 1, group_item);
      else target->addItem(group_item);
    }
  } else if (auto* group_item = dynamic_cast<PortGroupItem*>(group->group_ui)) {
    group_item->add_port(port);
  }
  _invalidate_and_update_layouts();
}

// ---- batch mode and re-layout ----------------------------------------------------------------

void NodeUI::end_batch_update() {
  batch_mode_ = false;
  prepareGeometryChange();
  _invalidate_and_update_layouts();
}

bool NodeUI::hold_relayout() {
  if (relayout_held_) return false;
  relayout_held_ = true;
  relayout_wanted_ = false;
  return true;
}

void NodeUI::release_relayout() {
  relayout_held_ = false;
  if (!relayout_wanted_) return;
  relayout_wanted_ = false;
  _invalidate_and_update_layouts();
}

void NodeUI::_invalidate_and_update_layouts() {
  if (batch_mode_) return;
  if (relayout_held_) {
    relayout_wanted_ = true;
    return;
  }
  for (auto* layout : {parameters_layout_, fields_layout_, left_side_layout_, outputs_layout_, parm_out_layout_, layout_}) {
    if (!layout) continue;
    layout->invalidate();
    layout->updateGeometry();
  }
  updateGeometry();
  adjustSize();
  update();
}

// ---- banner and bounds --------------------------------------------------------------------------

QFont NodeUI::banner_font() const {
  // What the painter makes of the node's font on the canvas: unset parts
  // come from the viewport's font (a kept image is drawn with it too).
  const QList<QGraphicsView*> views = scene() ? scene()->views() : QList<QGraphicsView*>();
  return painters::painter_font(font(), views.isEmpty() ? QApplication::font() : views.first()->viewport()->font());
}

double NodeUI::banner_text_width(const QString& message) const {
  const double own = std::max(1.0, size().width() - 2 * BANNER_MARGIN_SIDE - 2 * BANNER_TEXT_INSET_SIDE);
  // The text's widest line when laid out no wider than the bound.
  const QFontMetrics metrics(banner_font());
  const double needed = metrics
                            .boundingRect(QRect(0, 0, int(BANNER_MAX_TEXT_WIDTH), MEASURE_BOX_HEIGHT),
                                          Qt::TextWordWrap | Qt::AlignTop, message)
                            .width() +
                        1;
  double width = std::max(own, std::min(needed, BANNER_MAX_TEXT_WIDTH));
  if (banner_room_ > 0) width = std::min(width, std::max(1.0, banner_room_ - 2 * BANNER_TEXT_INSET_SIDE));
  return width;
}

double NodeUI::banner_height(const QString& message) const {
  // Measured in the font and at the width the text is drawn in, so every
  // line of it fits.
  const QFontMetrics metrics(banner_font());
  const int text_width = std::max(1, static_cast<int>(banner_text_width(message)));
  const QRect text_rect = metrics.boundingRect(QRect(0, 0, text_width, MEASURE_BOX_HEIGHT),
                                               Qt::TextWordWrap | Qt::AlignTop, message);
  return std::max(text_rect.height() + BANNER_PADDING_VERTICAL, 2.0 * metrics.height() + BANNER_PADDING_VERTICAL);
}

QRectF NodeUI::boundingRect() const {
  // The size as the last resize left it: the scene asks for the bounds of
  // every node on every repaint, and the layout's own record of it lies
  // elsewhere in memory.
  const QSizeF own = known_size_;
  double extra_top = 0;
  // The bounds make room for the error first; the banner shows a warning
  // first (both as the canvas has always had them).
  std::optional<QString> message;
  if (node_logic_->error_state) message = present_message(node_logic_->error_message);
  else if (node_logic_->warning_state) message = present_message(node_logic_->warning_message);
  if (message) {
    const double top_height = top_widget_ ? top_widget_->boundingRect().height() : 0;
    extra_top = BANNER_MARGIN_TOP + banner_height(*message) + top_height;
  }
  const QRectF bounds(0, -extra_top, own.width(), own.height() + extra_top);
  // A banner wider than the node, or moved into the view, lies beyond them.
  const std::optional<QString> shown = shown_banner_message();
  return shown ? bounds.united(banner_rect(*shown)) : bounds;
}

std::optional<QString> NodeUI::shown_banner_message() const {
  if (node_logic_->warning_state) return present_message(node_logic_->warning_message);
  if (node_logic_->error_state) return present_message(node_logic_->error_message);
  return std::nullopt;
}

QRectF NodeUI::banner_rect(const QString& message) const {
  const double height = banner_height(message);
  const double width = banner_text_width(message) + 2 * BANNER_TEXT_INSET_SIDE;
  return QRectF(size().width() / 2 - width / 2, -(BANNER_MARGIN_TOP + height), width, height).translated(banner_shift_);
}

void NodeUI::place_banner() {
  const std::optional<QString> message = shown_banner_message();
  const QList<QGraphicsView*> views = scene() ? scene()->views() : QList<QGraphicsView*>();
  QGraphicsView* view = message && !views.isEmpty() ? views.first() : nullptr;
  // It follows the view while it has a banner to show there.
  if (view != banner_view_) {
    if (auto* canvas = qobject_cast<GridView*>(banner_view_.data()))
      disconnect(canvas, &GridView::seen_area_changed, this, &NodeUI::place_banner);
    banner_view_ = view;
    if (auto* canvas = qobject_cast<GridView*>(view))
      connect(canvas, &GridView::seen_area_changed, this, &NodeUI::place_banner, Qt::UniqueConnection);
  }
  QPointF shift;
  double room = 0;
  if (view) {
    // A few pixels clear of the view's edges.
    const double zoom = std::max(view->transform().m11(), 1e-6);
    const double inset = 4.0 / zoom;
    const QRectF seen =
        view->mapToScene(view->viewport()->rect()).boundingRect().adjusted(inset, inset, -inset, -inset);
    room = std::max(1.0, seen.width());
    const QPointF old_shift = std::exchange(banner_shift_, QPointF());
    const double old_room = std::exchange(banner_room_, room);
    const QRectF node = mapRectToScene(QRectF(QPointF(0, 0), size()));
    const QRectF above = mapRectToScene(banner_rect(*message));
    banner_shift_ = old_shift;
    banner_room_ = old_room;
    // A node out of view keeps its banner where it belongs; one in view shows
    // it whole: above the node, else below it, else as near as the view lets.
    if (seen.intersects(node.united(above))) {
      QRectF placed = above;
      if (placed.top() < seen.top()) {
        placed.moveTop(node.bottom() + BANNER_MARGIN_TOP);
        if (placed.bottom() > seen.bottom()) placed.moveTop(seen.top());
      } else if (placed.bottom() > seen.bottom()) {
        placed.moveBottom(seen.bottom());
      }
      if (placed.left() < seen.left()) placed.moveLeft(seen.left());
      if (placed.right() > seen.right()) placed.moveRight(seen.right());
      shift = placed.topLeft() - above.topLeft();
    }
  }
  if (shift == banner_shift_ && room == banner_room_) return;
  prepareGeometryChange();
  banner_shift_ = shift;
  banner_room_ = room;
  update();
}

void NodeUI::paint_error_banner(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  if (!node_logic_->error_state && !node_logic_->warning_state) return;
  const bool warning = node_logic_->warning_state;
  const std::optional<QString> message =
      present_message(warning ? node_logic_->warning_message : node_logic_->error_message);
  if (!message) return;
  const QRectF banner_rect = this->banner_rect(*message);
  painter->setBrush(warning ? QColor(Qt::yellow) : QColor(Qt::red));
  painter->setPen(Qt::NoPen);
  painter->drawRoundedRect(banner_rect, 6, 6);
  painter->setPen(warning ? QColor(Qt::black) : QColor(Qt::white));
  painter->setFont(banner_font());
  painter->drawText(banner_rect.adjusted(BANNER_TEXT_INSET_SIDE, BANNER_PADDING_VERTICAL / 4, -BANNER_TEXT_INSET_SIDE,
                                         -BANNER_PADDING_VERTICAL / 4),
                    Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, *message);
}

void NodeUI::update_error_display() {
  prepareGeometryChange();
  place_banner();
  update();
}

// ---- painting, selection, moves ----------------------------------------------------------------

void NodeUI::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
  // The node is painted before its children, so they follow in this pass.
  if (const bool low = is_low_detail(*painter); low != low_detail_) set_low_detail(low);
  painter_.paint(*this, painter, option, widget);
}

void NodeUI::resizeEvent(QGraphicsSceneResizeEvent* event) {
  QGraphicsWidget::resizeEvent(event);
  known_size_ = event->newSize();
  if (banner_view_) place_banner();
  // Once the layout has sized the node it keeps every child inside it: the
  // scene may then skip the children of a node out of view instead of
  // testing each one. Before that the children lie outside the empty node.
  setFlag(ItemContainsChildrenInShape, !event->newSize().isEmpty());
}

void NodeUI::set_low_detail(bool low) {
  if (low == low_detail_ && (low || dimmed_.empty())) return;
  low_detail_ = low;
  if (!low) {
    // Each child this node dimmed gets its own opacity back.
    auto restored = std::move(dimmed_);
    dimmed_.clear();
    for (const auto& [child, opacity] : restored) child->setOpacity(opacity);
    return;
  }
  for (QGraphicsItem* child : childItems()) apply_detail(child, true);
}

void NodeUI::apply_detail(QGraphicsItem* child, bool low) {
  auto it = std::find_if(dimmed_.begin(), dimmed_.end(), [child](const auto& entry) { return entry.first == child; });
  if (low && it == dimmed_.end()) {
    dimmed_.emplace_back(child, child->opacity());
    child->setOpacity(0.0);
  } else if (!low && it != dimmed_.end()) {
    const qreal opacity = it->second;
    dimmed_.erase(it);
    child->setOpacity(opacity);
  }
}

void NodeUI::setSelected(bool selected) {
  QGraphicsWidget::setSelected(selected);
  update();
}

void NodeUI::position_changed() {
  const QPointF target(node_logic_->x, node_logic_->y);
  if (pos() != target) setPos(target);
}

QVariant NodeUI::itemChange(GraphicsItemChange change, const QVariant& value) {
  if (change == ItemPositionHasChanged) {
    node_logic_->move_connected_ports();
    if (banner_view_) place_banner();
  }
  // A node made where its message already stands shows it placed.
  if (change == ItemSceneHasChanged && shown_banner_message())
    CanvasItemWork::follow_up_on(scene(), this, [this] { place_banner(); });
  // A child that leaves the node (into a group item, out of the node) takes
  // its own opacity with it.
  if (change == ItemChildAddedChange || change == ItemChildRemovedChange)
    if (auto* child = value.value<QGraphicsItem*>())
      apply_detail(child, change == ItemChildAddedChange && low_detail_);
  return QGraphicsWidget::itemChange(change, value);
}

// ---- theme, language, title, removal -------------------------------------------------------------

void NodeUI::on_theme_updated(const QString& key) {
  // An item its node let go of (its canvas gone, the item waiting to be
  // freed with its scene) is not restyled.
  if (key == "theme" && node_logic_->view() == this) update_theme();
}

void NodeUI::update_theme() {
  painter_.update_theme();
  if (title_label_) title_label_->set_style_sheet(title_style_sheet());
  auto refresh = [](QGraphicsWidget* item) {
    if (auto* content = dynamic_cast<NodeContentItem*>(item)) content->update_theme();
    // Its new size now, not at the next layout pass, so the node's layout
    // below places it where it ends up.
    if (item && item->layout()) item->layout()->activate();
  };
  const PortCategories& ports = node_logic_->ports();
  for (const auto* list : {&ports.entry, &ports.exit, &ports.parameters}) {
    for (const auto& port : *list) refresh(item_of(*port));
  }
  for (const auto& field : ports.fields) refresh(item_of(*field));
  for (const auto& port : ports.outputs) refresh(item_of(*port));
  // The theme's sizes (label fonts, paddings) move the ports: the node takes
  // its new size now and its wires follow their ports.
  _invalidate_and_update_layouts();
  if (layout_) layout_->activate();
  node_logic_->move_connected_ports();
  // Layout passes the restyle posted (the inline editors' new sizes) still
  // move ports: the wires follow once they ran.
  CanvasItemWork::follow_up_on(scene(), this, [this] { node_logic_->move_connected_ports(); });
  update();
}

void NodeUI::update_localization() {
  const QString name = QString::fromStdString(node_logic_->display_name());
  if (title_label_ && title_label_->text() != name) {
    title_label_->set_text(name);
    relayout_for_title();
  }
  setToolTip(QString::fromStdString(node_logic_->display_description()));
  const PortCategories& ports = node_logic_->ports();
  for (const auto* list : ports.port_lists())
    for (const auto& port : *list)
      if (auto* content = dynamic_cast<NodeContentItem*>(item_of(*port))) content->update_localization();
}

void NodeUI::update_node_title(const std::string& new_title) {
  node_logic_->name = new_title;
  if (!title_label_) {
    rebuild_layouts();
    return;
  }
  title_label_->set_text(QString::fromStdString(new_title));
  relayout_for_title();
}

void NodeUI::relayout_for_title() {
  // The title's new size hint reaches the header and the node's layout only
  // when they are told. (updateGeometry is public as a layout item's,
  // protected as a widget's.)
  static_cast<QGraphicsLayoutItem*>(title_label_)->updateGeometry();
  if (top_widget_)
    if (QGraphicsLayout* header = top_widget_->layout()) {
      header->invalidate();
      static_cast<QGraphicsLayoutItem*>(top_widget_)->updateGeometry();
    }
  _invalidate_and_update_layouts();
}

void NodeUI::prepare_for_removal() {
  disconnect(&DataManager::signals(), &DataSignals::data_updated, this, &NodeUI::on_theme_updated);
  if (QGraphicsScene* in_scene = scene()) in_scene->update(mapRectToScene(boundingRect()));
  setEnabled(false);
  setFlag(ItemIsMovable, false);
  setFlag(ItemIsSelectable, false);
  if (QGraphicsScene* in_scene = scene(); in_scene && in_scene->mouseGrabberItem() == this) ungrabMouse();
}

}  // namespace quorvel::ui
