/*
 * Shows a named group of a node's ports as a header over a column of port items that folds away. A
 * press on the header goes to the group item, which asks the node model to change the shared
 * PortGroup record; the model calls set_collapsed back, and that brings the items in line with the
 * record. Changes of members or of the fold end in _invalidate, which lays out the group, then the
 * node item, and has the wires follow. The port items are borrowed: they outlive the group and go
 * back to the node when it is dissolved or destroyed.
 */
#include "ui/graph/port_group_ui.h"

#include <QCursor>
#include <QFont>
#include <QFontMetrics>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/connection.h"
#include "core/node_logic.h"
#include "core/port_logic.h"
#include "foundation/color_utils.h"
#include "foundation/data_manager.h"
#include "foundation/diagnostic_line.h"
#include "ui/common/theme_values.h"
#include "ui/graph/canvas_item_work.h"
#include "ui/graph/field_ui.h"
#include "ui/painters/painter_font.h"

namespace quorvel::ui {

using ordered_json = nlohmann::ordered_json;

namespace {

// The port groups' theme as its readers see it: the theme's own members,
// the defaults for those it lacks. It holds the document it reads and
// copies none of it, so a paint costs look-ups only.
// The theme's own port-group members (an empty record where it has none).
const ordered_json& own_members(const ordered_json& document) {
  return theme::section(document, {"components", "node_graph", "node", "port_group"});
}

// own_ is worked out from document_ and refers to what it holds, so document_ must stay declared
// first: members are initialised in the order of their declaration.
class GroupTheme {
 public:
  GroupTheme() : document_(DataManager::get_data("theme")), own_(document_ ? &own_members(*document_) : nullptr) {}
  const ordered_json& at(const char* key) const {
    if (own_)
      if (auto it = own_->find(key); it != own_->end()) return *it;
    // A key that neither the theme nor the defaults hold throws here.
    return _default_port_group_theme().at(key);
  }
  QColor colour(const char* key) const { return ColorUtils::parse_color(at(key)); }

 private:
  DataDocument document_;
  const ordered_json* own_;
};

// A size in whole pixels: a number, or a text of one with or without "px".
int whole_pixels(const ordered_json& value, const char* key) {
  // Throws rather than falling back to the default: a bad header_height stops the header from
  // being built, while bad values met in paint are caught there.
  if (const auto pixels = theme::whole_pixels(value)) return *pixels;
  throw std::invalid_argument(std::string("port group theme: ") + key + " is not a whole number: " + value.dump());
}

qreal real_number(const ordered_json& value, const char* key) {
  if (const auto number = theme::number(value)) return *number;
  throw std::invalid_argument(std::string("port group theme: ") + key + " is not a number: " + value.dump());
}

// header_font_size is text with "px" removed: "11px" is 11 points.
QFont header_font(const GroupTheme& theme) {
  const ordered_json& size = theme.at("header_font_size");
  // Tested before the conversion, which takes bare numbers as well (header_height is one by
  // default): a size of 11 is refused, "11px" gives 11.
  if (!size.is_string())
    throw std::invalid_argument("port group theme: header_font_size is not text: " + size.dump());
  const std::optional<int> points = theme::whole_pixels(size);
  if (!points) throw std::invalid_argument("port group theme: header_font_size is not a whole number: " + size.dump());
  QFont font;
  const ordered_json& family = theme.at("header_font_family");
  QStringList families;
  // The default gives three families, "Inter", "-apple-system" and "sans-serif", which Qt tries in
  // that order. Trimming drops the blank left after each comma.
  for (const QString& name : QString::fromStdString(family.is_string() ? family.get<std::string>() : family.dump())
                                 .split(u',', Qt::SkipEmptyParts))
    families << name.trimmed();
  font.setFamilies(families);
  font.setPointSize(*points);
  font.setWeight(QFont::Medium);
  return font;
}

// Counts the ids in the record, including any that _populate_ports finds no port or item for.
QString count_text(const PortGroup& group) { return QStringLiteral("(%1)").arg(group.port_ids.size()); }

}  // namespace

// ---- the node items' makers -------------------------------------------------------

void install_node_content_items() {
  // The makers capture nothing and return a new item on each call; the group item is made without
  // a parent, so the caller has to place it.
  NodeItemFactory& factory = node_item_factory();
  factory.group_item = [](const std::shared_ptr<PortGroup>& group, const std::shared_ptr<NodeLogic>& node) {
    return new PortGroupUI(group, node);
  };
  factory.field_item = [](const std::shared_ptr<FieldLogic>& field) { return new FieldUI(field); };
}

// ---- theme ------------------------------------------------------------------------

const ordered_json& _default_port_group_theme() {
  // Each key read through GroupTheme::at needs an entry here, or a theme without it makes the
  // look-up throw. Built once, so the references handed out stay good.
  static const ordered_json defaults = {
      {"header_background", "rgba(96, 165, 250, 0.08)"},
      {"header_hover_background", "rgba(96, 165, 250, 0.15)"},
      {"header_text_color", "#a1a1aa"},
      {"header_font_family", "Inter, -apple-system, sans-serif"},
      {"header_font_size", "11px"},
      {"header_height", 22},
      {"content_indent", 8},
      {"border_radius", 4},
      {"badge_color", "rgba(255, 255, 255, 0.3)"},
      {"arrow_color", "#aaaaaa"},
  };
  return defaults;
}

ordered_json _get_theme() {
  ordered_json theme = _default_port_group_theme();
  DataDocument document = DataManager::get_data("theme");
  if (!document) return theme;
  const ordered_json& own = own_members(*document);
  // Merged one level deep: a theme with only header_height 30 changes that value and keeps the
  // other defaults, while a member that is itself a record replaces the default whole.
  for (auto it = own.begin(); it != own.end(); ++it) theme[it.key()] = it.value();
  return theme;
}

// ---- PortGroupHeader -----------------------------------------------------------------

PortGroupHeader::PortGroupHeader(std::shared_ptr<PortGroup> group, PortGroupUI* parent)
    : QGraphicsWidget(parent), _group(std::move(group)), _group_ui(parent) {
  const GroupTheme theme;
  _header_height = whole_pixels(theme.at("header_height"), "header_height");
  // Minimum, preferred and maximum are the same, so no layout can stretch or squeeze the header's
  // height.
  setMinimumHeight(_header_height);
  setPreferredHeight(_header_height);
  setMaximumHeight(_header_height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QFontMetrics metrics(header_font(theme));
  const QString name = QString::fromStdString(_group->name.value_or(""));
  const int name_width = metrics.horizontalAdvance(name);
  const int count_width = metrics.horizontalAdvance(count_text(*_group));
  // Room for the arrow, the whole name and the count, so that a layout keeping to this minimum
  // does not run the name into the count.
  setMinimumWidth(_arrow_space + name_width + _badge_margin + count_width + _badge_margin);
  setAcceptHoverEvents(true);
  setAcceptedMouseButtons(Qt::LeftButton);
  setCursor(QCursor(Qt::PointingHandCursor));
}

void PortGroupHeader::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
  // The theme readers throw on bad values, and Qt's painting code is not made for exceptions
  // passing through it, so none may leave this method.
  try {
    const GroupTheme theme;
    const QRectF rect(0, 0, size().width(), size().height());
    const qreal radius = real_number(theme.at("border_radius"), "border_radius");
    const QColor background = theme.colour(_hovered ? "header_hover_background" : "header_background");
    painter->setPen(Qt::NoPen);
    painter->setBrush(background);
    painter->drawRoundedRect(rect, radius, radius);

    QPen arrow(theme.colour("arrow_color"), 1.2);
    arrow.setCapStyle(Qt::RoundCap);
    painter->setPen(arrow);
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal cy = rect.height() / 2;
    // With a height of 22, cy is 11. Collapsed, the strokes run (6,7), (10,11), (6,15) and point
    // right; expanded, they run (5,9), (9,13), (13,9) and point down.
    if (_group->collapsed) {
      painter->drawLine(QPointF(6, cy - 4), QPointF(10, cy));
      painter->drawLine(QPointF(10, cy), QPointF(6, cy + 4));
    } else {
      painter->drawLine(QPointF(5, cy - 2), QPointF(9, cy + 2));
      painter->drawLine(QPointF(9, cy + 2), QPointF(13, cy - 2));
    }

    const QFont font = header_font(theme);
    painter->setFont(painters::painter_font(font, *painter));
    painter->setPen(theme.colour("header_text_color"));
    const QString count = count_text(*_group);
    // The margin is part of the count's rectangle, and the count is aligned right in it, so the
    // gap falls between name and count. In a header 200 wide with 24 for count and margin, the
    // name gets 200 - 20 - 24 = 156.
    const qreal count_width = QFontMetrics(font).horizontalAdvance(count) + _badge_margin;
    const QRectF name_rect(20, 0, rect.width() - 20 - count_width, rect.height());
    painter->drawText(name_rect, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(_group->name.value_or("")));
    painter->setPen(theme.colour("badge_color"));
    const QRectF count_rect(rect.width() - count_width, 0, count_width, rect.height());
    painter->drawText(count_rect, Qt::AlignRight | Qt::AlignVCenter, count);
  } catch (const std::exception& error) {
    // A bad theme value ends this pass only; the next one tries again.
    diagnostic() << "[ERROR] port group header: " << error.what();
  }
}

void PortGroupHeader::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
  // The lambda holds a bare pointer to this header, so the header must also be passed as the guard
  // that drops the work once it is deleted.
  CanvasItemWork::follow_up_on(scene(), this, [this] { _set_hover_state(true); });
  QGraphicsWidget::hoverEnterEvent(event);
}

void PortGroupHeader::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
  CanvasItemWork::follow_up_on(scene(), this, [this] { _set_hover_state(false); });
  QGraphicsWidget::hoverLeaveEvent(event);
}

// Guarded by this object: a deleted header never gets here.
void PortGroupHeader::_set_hover_state(bool is_hover) {
  // paint picks the background by this flag, so a change shows only with the repaint asked for
  // next.
  _hovered = is_hover;
  update();
}

void PortGroupHeader::mousePressEvent(QGraphicsSceneMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QGraphicsWidget::mousePressEvent(event);
    return;
  }
  // Folds on the press, not the release. Accepting the event keeps Qt from offering the press to
  // the items underneath, such as the node.
  _group_ui->toggle_collapsed();
  event->accept();
}

// ---- PortGroupUI ------------------------------------------------------------------------

PortGroupUI::PortGroupUI(std::shared_ptr<PortGroup> group, std::shared_ptr<NodeLogic> node_logic,
                         QGraphicsItem* parent)
    : QGraphicsWidget(parent), _group(std::move(group)), _node_logic(node_logic) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  _layout = new LinearLayout(Qt::Vertical);
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(0);
  setLayout(_layout);
  _header = new PortGroupHeader(_group, this);
  _layout->addItem(_header);
  _content_layout = new LinearLayout(Qt::Vertical);
  _content_layout->setContentsMargins(0, 0, 0, 0);
  _content_layout->setSpacing(2);
  // A wrapper of its own lets the whole column be folded to nothing and hidden as one item, while
  // the header keeps its place in _layout.
  _content_wrapper = new QGraphicsWidget();
  _content_wrapper->setLayout(_content_layout);
  _layout->addItem(_content_wrapper);
  // Set last: a header that failed to build leaves the record untouched.
  _group->group_ui = this;
  _populate_ports();
  // Applied directly, not through set_collapsed, which would go on to _invalidate and reach for
  // the node item while this one is still being built.
  if (_group->collapsed) _apply_collapsed();
}

PortGroupUI::~PortGroupUI() {
  // A group rebuilt from the same record may have entered itself already; only this item's own
  // entry is cleared. After dissolve the entry is gone and _port_uis is empty, so nothing is left
  // to do here.
  if (_group && _group->group_ui == this) _group->group_ui = nullptr;
  // Member port items belong to their ports, not to the group: those still
  // in the content go back to the node item before the wrapper goes (a
  // group made anew by a rebuild may hold them already).
  for (auto& item : _port_uis)
    if (item && item->parentItem() == _content_wrapper) {
      _remove_from_content(item);
      item->setParentItem(parentItem());
    }
}

std::vector<QGraphicsWidget*> PortGroupUI::port_items() const {
  std::vector<QGraphicsWidget*> items;
  // The list holds QPointers, which turn null when a port item is deleted elsewhere; hence the
  // test here and in the other loops over it.
  for (const auto& item : _port_uis)
    if (item) items.push_back(item);
  return items;
}

void PortGroupUI::_populate_ports() {
  auto node = _node_logic.lock();
  if (!node) return;
  // The order of the ids is the order of the items in the column. Ids without a port or an item
  // are passed over; add_port can bring the item in later.
  for (int id : _group->port_ids) {
    auto port = node->find_port_by_id(id);
    if (!port) continue;
    if (QGraphicsWidget* item = item_of(*port)) _add_port_ui(item);
  }
}

void PortGroupUI::_add_port_ui(QGraphicsWidget* port_ui) {
  // An item added twice would stand in the layout twice, and _remove_from_content takes out only
  // the first.
  for (const auto& item : _port_uis)
    if (item == port_ui) return;
  // A port item leaves the layout it stood in before.
  if (auto* owner = dynamic_cast<LinearLayout*>(port_ui->parentLayoutItem())) owner->removeItem(port_ui);
  _port_uis.emplace_back(port_ui);
  _content_layout->addItem(port_ui);
}

void PortGroupUI::_remove_from_content(QGraphicsWidget* port_ui) {
  for (int i = 0; i < _content_layout->count(); ++i)
    if (_content_layout->itemAt(i) == port_ui) {
      // Returns at once, since removing shifts the indexes behind it. The item itself lives on;
      // only its place in the layout is given up.
      _content_layout->removeAt(i);
      return;
    }
}

void PortGroupUI::add_port(const std::shared_ptr<PortLogic>& port) {
  QGraphicsWidget* item = port ? item_of(*port) : nullptr;
  if (!item) return;
  _add_port_ui(item);
  // A port joining a folded group must not show; _apply_expanded shows it along with the others.
  if (_group->collapsed) item->hide();
  _invalidate();
}

void PortGroupUI::remove_port(const std::shared_ptr<PortLogic>& port) {
  QGraphicsWidget* item = port ? item_of(*port) : nullptr;
  if (!item) return;
  _port_uis.erase(std::remove_if(_port_uis.begin(), _port_uis.end(),
                                 [item](const QPointer<QGraphicsWidget>& member) { return member == item; }),
                  _port_uis.end());
  _remove_from_content(item);
  _invalidate();
}

void PortGroupUI::toggle_collapsed() {
  // Through the node model when it holds this record, so that the ports'
  // hidden-by-group state follows; it calls set_collapsed back.
  auto node = _node_logic.lock();
  // Compared by record, not by name alone: after a rebuild the model may hold another group under
  // the same name, and that one must not be folded in this one's stead.
  if (node && node->find_port_group(_group->name) == _group) {
    node->set_group_collapsed(_group->name, !_group->collapsed);
    return;
  }
  set_collapsed(!_group->collapsed);
}

void PortGroupUI::set_collapsed(bool collapsed) {
  // The model writes the record before it asks; what is shown may still
  // lag behind, and only a change of either does anything.
  if (_group->collapsed == collapsed && shown_collapsed_ == collapsed) return;
  _group->collapsed = collapsed;
  if (collapsed) _apply_collapsed();
  else _apply_expanded();
  // The arrow's direction is drawn from the record, which has just changed.
  _header->update();
  _invalidate();
}

void PortGroupUI::_apply_collapsed() {
  for (const auto& item : _port_uis)
    if (item) item->hide();
  _content_wrapper->setMaximumHeight(0);
  _content_wrapper->setPreferredHeight(0);
  _content_wrapper->hide();
  shown_collapsed_ = true;
}

void PortGroupUI::_apply_expanded() {
  _content_wrapper->setMaximumHeight(16777215);  // Qt's widget size maximum
  // A negative height unsets the preferred height in Qt, so the wrapper takes the size its content
  // asks for again instead of the 0 set when folding.
  _content_wrapper->setPreferredHeight(-1);
  _content_wrapper->show();
  // Each member was hidden by its own call, and such an item stays hidden when only its parent is
  // shown.
  for (const auto& item : _port_uis)
    if (item) item->show();
  // Drops the sizes worked out while folded and lays the content out now, not at a later event.
  _content_layout->invalidate();
  _content_layout->activate();
  shown_collapsed_ = false;
}

QPointF PortGroupUI::get_header_scene_center() const {
  return _header->mapToScene(_header->boundingRect().center());
}

std::optional<QPointF> PortGroupUI::get_header_port_anchor(const std::string& side) const {
  const QRectF rect = _header->boundingRect();
  // Any side but "left" means the right edge. For a header of 120 by 22 the anchors are (0,11) and
  // (120,11) before mapping to the scene. The result is never empty.
  const QPointF local = side == "left" ? QPointF(0, rect.height() / 2.0) : QPointF(rect.width(), rect.height() / 2.0);
  return _header->mapToScene(local);
}

void PortGroupUI::dissolve() {
  QGraphicsLayoutItem* holder = parentLayoutItem();
  auto* column = holder && holder->isLayout() ? dynamic_cast<LinearLayout*>(holder) : nullptr;
  int at = -1;
  if (column)
    for (int i = 0; i < column->count(); ++i)
      if (column->itemAt(i) == this) at = i;
  QGraphicsItem* node_item = parentItem();
  // A copy, because _port_uis is emptied before the members are placed again.
  const auto members = _port_uis;
  for (const auto& item : members) {
    if (!item) continue;
    item->show();
    _remove_from_content(item);
  }
  _port_uis.clear();
  // The former members stay on the node, where the group stood.
  for (const auto& item : members) {
    if (!item) continue;
    // With a column of A, group, B and two members, at starts at 1: the members go in at 1 and 2,
    // keeping their order, and the group moves to 3. That is why it is searched for again below
    // and not removed at the old index.
    if (column) column->insertItem(at < 0 ? column->count() : at++, item);
    else item->setParentItem(node_item);
  }
  if (column)
    for (int i = 0; i < column->count(); ++i)
      if (column->itemAt(i) == this) {
        column->removeAt(i);
        break;
      }
  hide();
  if (parentItem()) setParentItem(nullptr);
  // Taken before removeItem, after which scene() gives null; the retiring below still needs it.
  QGraphicsScene* canvas = scene();
  if (canvas) canvas->removeItem(this);
  _group->group_ui = nullptr;
  // Nothing refers to the item any more (the model has let go of it).
  CanvasItemWork::retire_on(canvas, *this, *this);
}

void PortGroupUI::_invalidate() {
  auto node = _node_logic.lock();
  NodeUI* node_ui = node ? node_ui_of(*node) : nullptr;
  // In batch mode nothing is laid out and no wire follows, so that a run of port changes does not
  // cost a layout pass each; whoever holds the batch open has to bring both up to date.
  if (node_ui && node_ui->_batch_mode()) return;
  _content_layout->invalidate();
  _layout->invalidate();
  _layout->activate();
  updateGeometry();
  if (node_ui) {
    // Comes before the node's layouts change, as Qt wants a change of an item's bounds announced
    // ahead of it.
    node_ui->prepare_geometry_change();
    node_ui->_invalidate_and_update_layouts();
  }
  // Bound to the node model only, so it stays harmless once the group is
  // gone; a node dropped meanwhile has no wires left to refresh.
  std::weak_ptr<NodeLogic> weak = node;
  CanvasItemWork::follow_up_on(scene(), nullptr, [weak] {
    if (auto alive = weak.lock()) _update_connection_paths(alive);
  });
}

void PortGroupUI::_update_connection_paths(const std::shared_ptr<NodeLogic>& node) {
  if (!node) return;
  const PortCategories& ports = node->ports();
  // Goes through all the node's ports, not just the group's: folding also moves the ports that
  // stand below the group.
  for (const auto* list : ports.port_lists()) {
    for (const auto& port : *list) {
      if (!port) continue;
      // A copy of the list, so the loop does not depend on the port's own list staying unchanged
      // while paths are updated.
      const auto connections = port->connections();
      for (const auto& connection : connections) {
        try {
          if (connection) connection->update_path();
        } catch (const std::exception&) {
          // One broken wire does not keep the others from following.
        }
      }
    }
  }
}

}  // namespace quorvel::ui
