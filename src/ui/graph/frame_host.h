#pragma once
// What the canvas's kept images (kept_images.h) ask of the canvas: for the
// zoomed-out view's frames, its size and scales, the scene drawn into a
// painter the way the viewport's repaint draws it, what the viewport's edges
// may cut, and the scene's changes passed on; for the node images drawn
// ahead, the nodes near a view and each one's drawing. Nothing of the images
// themselves.

#include <QLineF>
#include <QPainter>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>
#include <QTransform>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace quorvel {
class NodeLogic;
}

namespace quorvel::ui {

class FrameHost {
 public:
  virtual ~FrameHost() = default;

  // What the frames show beyond the scene's items: the light layers'
  // drawing, and the marks of their nodes over a scene area. The frames
  // drawn before something else showed are drawn again.
  struct Content {
    std::uint64_t light = 0;
    std::uint64_t marks = 0;
    bool operator==(const Content&) const = default;
  };
  virtual Content frames_content(const QRectF& area) = 0;
  // Changes whenever what the light layers draw may have changed (the
  // frames' cuts at the edges are found anew).
  virtual std::uint64_t light_generation() const = 0;

  // The viewport's size in device pixels (the frames serve at one device
  // pixel per pixel), and the scales a frame is kept for.
  virtual QSize frame_size() const = 0;
  virtual std::vector<double> frame_scales() const = 0;
  // The scene rectangle a repaint of `pixels` under `view` exposes, as the
  // view works it out.
  virtual QRectF exposed_scene_rect(const QTransform& view, const QRect& pixels) const = 0;

  // The grid over `seen` (the whole view), on the device pixels of `part`,
  // from the layer of the scale shown, or from the one readied for the view
  // after the next notch out (0) or in (1).
  virtual void draw_frame_grid(QPainter& painter, const QRectF& seen, const QRegion& part,
                               std::optional<int> ahead) = 0;
  // One step of the readying of that layer for `view` over `seen`, with
  // `hints`; true once it is ready (false: the slice's time is up).
  virtual bool ready_grid_ahead(int way, const QTransform& view, const QRectF& seen,
                                QPainter::RenderHints hints) = 0;
  // The scene's items that meet one of `areas`, as the view draws them;
  // with `out_of_time`, asked before each few items, which are not drawn
  // once it says so.
  virtual void draw_frame_items(QPainter& painter, const std::vector<QRectF>& areas,
                                const std::function<bool()>& out_of_time) = 0;
  // How many nodes and wires a scene area holds (what drawing a part of a
  // frame over it costs besides its pixels).
  virtual size_t items_over(const QRectF& area) = 0;

  // What the viewport's edges may cut: the wires that meet one of `edges`
  // (scene rectangles), each once, as their lines (drawn `half_width` to
  // each side) and their bend points (drawn `radius` around), and the
  // comment boxes' bounds.
  struct Crossings {
    std::function<void(const QLineF& line, double half_width)> line;
    std::function<void(QPointF centre, double radius)> knot;
    std::function<void(const QRectF& bounds)> box;
  };
  virtual void each_crossing(const std::vector<QRectF>& edges, const Crossings& visit) = 0;

  // The scene's changes made so far reach the frames and the view now.
  // `unseen`: they are changes no picture shows (a node's children hidden
  // or shown again for its level of detail).
  virtual void take_scene_changes(bool unseen) = 0;

  // ---- the node images drawn ahead ----
  // A view the nodes' images are drawn ahead for: the view after a pan
  // (`this_scale`, the band `area` around the view, what it shows now
  // `skipped`: its own repaints draw that) or after a notch (`in`: in).
  struct AheadTarget {
    QTransform view;
    QRectF area;
    QRectF skipped;
    bool this_scale = false;
    bool in = false;
    bool operator==(const AheadTarget&) const = default;
  };
  // Changes whenever the view was repainted, or the items or the tab
  // changed: what a list of the nodes near a target holds for.
  virtual std::uint64_t ahead_generation() = 0;
  // The nodes with items whose bounds (given) meet `area` and not
  // `skipped`.
  struct AheadNode {
    const NodeLogic* node;
    QRectF bounds;
  };
  virtual std::vector<AheadNode> ahead_nodes_in(const QRectF& area, const QRectF& skipped) = 0;
  // What the node's image for `target` asks: nothing where its item is
  // gone, keeps no drawings, is hidden, lies outside the target or in its
  // skipped part, or keeps an image for it already (within `viewport`
  // where given); else a drawing, in low detail again after it (`dimmed`).
  enum class AheadDraw { none, draw, dimmed };
  virtual AheadDraw ahead_draw_of(const NodeLogic* node, const AheadTarget& target, const QRect* viewport) = 0;
  // The node's item drawn on `painter` (the image it keeps is what counts);
  // `dimmed`: switched back to low detail after.
  virtual void draw_node_ahead(QPainter& painter, const NodeLogic* node, bool dimmed) = 0;
  // Before a target's nodes are drawn, the items it needs and lacks (zoomed
  // out, those a notch into detail makes), a step at a time within the
  // slice (`stepped`: a step was taken); true once none is lacking.
  virtual bool make_items_ahead(const QRectF& area, bool& stepped) = 0;
};

}  // namespace quorvel::ui
