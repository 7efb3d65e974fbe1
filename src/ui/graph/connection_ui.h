#pragma once
// The wire item of the canvas. It draws one model wire (core/connection.h)
// from the anchor of its start port through its bend points to the anchor of
// its end port, or to the pointer while it is dragged, in the bezier,
// electrical or straight style of the wire settings, coloured by the port
// type of the wire. The model owns the wire (ends, bend-point positions,
// connect and break); this item attaches as the model's ConnectionView and
// keeps one BendPointUI per bend-point position of the model.
//
// Who makes the item: whoever puts a model wire on a canvas, through
// ConnectionUI::attach (the canvas for every wire its graph completes, a port
// item for the wire it drags). When the model retires the wire
// (check_if_destroy), the item leaves its scene with its bend points and is
// deleted from the event loop.
//
// Port items, port-group headers and the canvas are reached through the three
// small interfaces below, which they implement.

#include <QGraphicsPathItem>
#include <QLineF>
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/connection.h"
#include "ui/graph/wire_settings.h"

class QGraphicsScene;
class QGraphicsSceneHoverEvent;
class QGraphicsSceneMouseEvent;

namespace quorvel {
class PortLogic;
}

namespace quorvel::ui {

class BendPointUI;
class SearchableNodeMenu;

// A port item as the wires see it. Implemented by the port items; a wire
// finds the one of a port model by a cast of the port's view (PortView).
class WirePortItem {
 public:
  virtual ~WirePortItem() = default;
  // The port model the item shows.
  virtual std::shared_ptr<PortLogic> wire_port_logic() const = 0;
  // The item that shows the port (its shape, spanning (0, 0) to (size, size)
  // in its own coordinates); null while there is none. A wire anchors at its
  // scene position plus half its bounding rectangle.
  virtual QGraphicsItem* wire_anchor_item() const = 0;
};

// The header of a port group, where the wires of a collapsed group's ports
// end. Implemented by the group item; found by a cast of PortGroup::group_ui.
class WireGroupHeader {
 public:
  virtual ~WireGroupHeader() = default;
  // The middle of the header's left edge ("left") or right edge (any other
  // side) in scene coordinates; nullopt once the header item is gone.
  virtual std::optional<QPointF> get_header_port_anchor(const std::string& side) const = 0;
};

// The canvas, as a bend point's branch needs it. Implemented by the canvas
// view; found by a cast of the first view of the scene.
class WireCanvas {
 public:
  virtual ~WireCanvas() = default;
  // Opens a new node palette at (x, y) of the canvas widget.
  virtual void trigger_add_node_menu(int x, int y) = 0;
  // The palette last opened on this canvas, null once it has closed.
  virtual SearchableNodeMenu* searchable_node_menu() const = 0;
};

class ConnectionUI : public QGraphicsPathItem, public ConnectionView {
 public:
  enum { Type = UserType + 15 };
  int type() const override { return Type; }

  // The item of `connection` in `scene` (else the scene of the start port's
  // item): the one it already has, or a new one added to that scene. Throws
  // WireSettingsError when the settings lack the wire's colour or width.
  static ConnectionUI* attach(const std::shared_ptr<Connection>& connection, QGraphicsScene* scene = nullptr);
  // The item drawing `connection`, or null.
  static ConnectionUI* of(const Connection& connection);

  // Attaches to `connection` (the model's view) and adds itself to `scene`
  // (else the start port item's scene) when there is one. z -1, hover
  // events, no item flags, the pen of the type colour at `line_width`.
  explicit ConnectionUI(const std::shared_ptr<Connection>& connection, QGraphicsScene* scene = nullptr);
  ~ConnectionUI() override;

  // ---- model --------------------------------------------------------------
  // The model wire (null once it was retired).
  std::shared_ptr<Connection> connection() const;
  std::shared_ptr<PortLogic> start_port() const;
  std::shared_ptr<PortLogic> end_port() const;
  std::shared_ptr<PortLogic> get_other_port(const PortLogic* port) const;
  // The model's connect: end port set, the end port told, then the drawing:
  // with is_auto_connect or apply_delay the path follows once the nodes
  // have settled, with the canvas's other wires that wait (at once on no
  // canvas; the glow is refreshed), otherwise one segment is drawn at once
  // between the two anchors.
  void connect_ports(const std::shared_ptr<PortLogic>& to_port, bool is_auto_connect = false,
                     bool apply_delay = false);
  // Takes the wire off the canvas's wires that wait and draws now; nothing
  // unless the wire is still being auto-connected.
  void finalize_auto_connect();
  void unconnect_port(PortLogic& port_to_unconnect);
  void check_if_destroy();
  // The saved form of the wire: type, start_port, end_port,
  // intermediate_points.
  ordered_json get_connection_json() const;

  // ---- bend points ----------------------------------------------------------
  // The items of the wire's bend points, start side first (index k is the
  // model's bend point k).
  const std::vector<BendPointUI*>& intermediate_points() const { return points_; }
  // A new bend point at `scene_pos`, inserted at `index` of the list (the
  // end when out of range); the path is not redrawn.
  BendPointUI* add_point_marker(QPointF scene_pos, int index = -1);
  // A new bend point at `scene_pos` on the segment nearest to it (the first
  // of equally near ones); the path is redrawn. No undo step.
  BendPointUI* insert_point_marker_at_best_segment(QPointF scene_pos);
  // The list index a bend point at `scene_pos` goes to.
  int best_segment_index(QPointF scene_pos) const;
  // Takes the bend point off the wire and redraws; not on the wire: nothing.
  void _remove_point(BendPointUI* point);

  // ---- routing ----------------------------------------------------------------
  // Recomputes the path now (also the model's redraw request). A segment that
  // cannot be built for missing settings leaves the previous path.
  void update_path() override;
  // The free end of a dragged wire follows `end_pos`.
  void update_end_position(QPointF end_pos);
  void update_position_start(const std::shared_ptr<PortLogic>& start_port);
  std::optional<QPointF> end_pos() const { return end_pos_; }
  bool draw_only_last_segment = false;
  bool is_auto_connecting() const { return is_auto_connecting_; }

  // The scene point where wires meet `port`: the centre of its shape, or the
  // header edge of its collapsed group; (0, 0) when it cannot be located.
  static QPointF get_port_center(const PortLogic* port);
  // The path a wire from `s` to `e` through `bend_points` takes (its free
  // end at `end_pos` while dragged, only its last segment for a branch being
  // drawn); throws WireSettingsError for missing settings of the style.
  static QPainterPath route_path(QPointF s, QPointF e, const std::vector<QPointF>& bend_points,
                                 const PortLogic& start, const PortLogic* end,
                                 std::optional<QPointF> end_pos = std::nullopt, bool only_last_segment = false);
  static QPainterPath bezier_segment(QPointF start_center, QPointF end_center, double start_dir_x, double end_dir_x);
  static QPainterPath electrical_segment(const PortLogic* start, const PortLogic* end, QPointF start_center,
                                         QPointF end_center, std::optional<QPointF> mouse_pos, bool is_start_node);
  // The straight lines between a path's on-curve points (its low detail).
  static QList<QLineF> lines_through(const QPainterPath& path);
  // One bezier segment; throws WireSettingsError without bezier settings.
  QPainterPath _create_bezier_segment(QPointF start_center, QPointF end_center, double start_dir_x = 1.0,
                                      double end_dir_x = -1.0) const;
  // One electrical segment; throws WireSettingsError without electrical
  // settings.
  QPainterPath _create_electrical_segment(QPointF start_center, QPointF end_center,
                                          std::optional<QPointF> mouse_pos = std::nullopt,
                                          bool is_start_node = true) const;
  // Manhattan length from `p` to the nearest point of the segment a-b.
  static double _point_line_distance(QPointF p, QPointF a, QPointF b);

  // The hit shape: the path widened by the current pen, kept until the path
  // or the pen changes.
  QPainterPath shape() const override;
  // The path's bounds grown by the farthest the pen reaches past the path
  // (half its width, more at square caps and mitre joins): it holds the hit
  // shape without stroking the path, which the scene would otherwise do for
  // every wire before its first repaint.
  QRectF boundingRect() const override;
  // The path; below the low-detail scale (level_of_detail.h) straight lines
  // between the path's on-curve points, kept until the path changes.
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
  const QList<QLineF>& low_detail_lines() const;

  // ---- appearance ---------------------------------------------------------------
  void set_hover_state(bool is_hovering);
  bool is_hovering() const { return is_hovering_; }
  // Glow pen (colour lighter(150), width line_width x 2.5) or normal pen;
  // the two ports and every bend point glow with the wire.
  void update_glow_effect(bool is_glowing);
  // Recolours the wire and its bend points for `new_type`; a type the table
  // does not know changes nothing.
  void change_type(const std::string& new_type) override;
  const QString& color() const { return color_; }
  const QPen& normal_pen() const { return normal_pen_; }
  // A dragged wire over a port that cannot take it is drawn dashed in the
  // refusal colour until it leaves that port.
  void set_refused_drop(bool refused);
  bool is_refused_drop() const { return refused_drop_; }
  static QColor refused_drop_color() { return QColor(0xe5, 0x48, 0x4d); }
  // The port-type record of the wire; new bend points take it.
  const PortTypeRecordPtr& type_json() const { return type_json_; }
  const PortTypeRecordPtr& conn_json_from_type() const { return type_json_; }

  // ---- model view ---------------------------------------------------------------
  void update_glow() override { update_glow_effect(is_hovering_); }
  void remove_from_scene() override;

  // For deferred calls: null once the item is gone.
  QObject* guard() const { return guard_.get(); }
  QGraphicsScene* home_scene() const { return scene_; }

  // Called by a bend point item.
  void bend_point_moved(BendPointUI* point);
  void bend_point_destroyed(BendPointUI* point);

 protected:
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  void set_wire_path(const QPainterPath& path);
  void set_wire_pen(const QPen& pen);
  // Brings the bend-point items in line with the model's positions.
  void sync_bend_points();
  BendPointUI* make_point(QPointF scene_pos);
  std::vector<QPointF> route_points() const;
  bool insert_reroute(QPointF scene_pos);

  std::weak_ptr<Connection> connection_;
  std::unique_ptr<QObject> guard_;
  QGraphicsScene* scene_ = nullptr;
  std::vector<BendPointUI*> points_;
  std::optional<QPointF> end_pos_;
  PortTypeRecordPtr type_json_;
  QString color_;
  QPen normal_pen_;
  bool is_hovering_ = false;
  bool refused_drop_ = false;
  bool is_auto_connecting_ = false;
  bool was_connected_ = false;
  bool delay_next_connect_ = false;
  bool syncing_ = false;
  bool retired_ = false;
  // Ports lit by the last glow, switched off again even after the wire let
  // go of them.
  std::weak_ptr<PortLogic> lit_start_;
  std::weak_ptr<PortLogic> lit_end_;
  mutable std::optional<QPainterPath> shape_cache_;
  mutable std::optional<QRectF> bounds_cache_;
  mutable std::optional<QList<QLineF>> lines_cache_;
};

}  // namespace quorvel::ui
